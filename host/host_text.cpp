/*
 * Splits, parses, matches and copies short texts; no function here keeps state between calls. The
 * splitters hand back copies, so their results do not depend on the input staying alive. The
 * number parsers build the value aside and write the output only on success, so a failed parse
 * leaves the caller's variable as it was. ExpandPattern alone goes outside the program, listing a
 * folder through platform::current(), and a literal name put into its pattern must pass through
 * EscapePattern first.
 */
#include "host/host_text.h"

#include <fnmatch.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace host {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t stop = end;
    // The test against pos keeps a lone '\r' from the line before out of reach. Only one '\r' is
    // dropped, so "a\r\r\n" yields "a\r".
    if (stop > pos && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text, pos, stop - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

std::vector<std::string> SplitFields(const std::string& line, const char* separators) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t start = line.find_first_not_of(separators, pos);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(separators, start);
    if (end == std::string::npos) end = line.size();
    fields.emplace_back(line, start, end - start);
    pos = end;
  }
  return fields;
}

bool HasField(const std::string& line, const std::string& value, const char* separators) {
  // SplitFields yields no empty fields, so an empty value could not match.
  if (value.empty()) return false;
  for (const auto& f : SplitFields(line, separators))
    if (f == value) return true;
  return false;
}

bool ParseHex(const std::string& text, uint64_t& value) {
  // Sixteen digits fill 64 bits, so the shift below cannot lose any. Leading zeros count towards
  // the limit.
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  value = v;
  return true;
}

bool ParseDecimal(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. With v = 1844674407370955161 a digit 5
    // gives exactly UINT64_MAX and passes, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

void CopyBounded(char* dst, size_t cap, const std::string& src) {
  if (!dst || cap == 0) return;
  // Stops at a NUL inside src, so the copied length matches what a C reader sees.
  size_t n = std::min(cap - 1, strnlen(src.c_str(), src.size()));
  if (n) std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

bool ContainsNoCase(const std::string& text, const std::string& needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() &&
           std::tolower(static_cast<unsigned char>(text[i + j])) ==
               std::tolower(static_cast<unsigned char>(needle[j])))
      ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

bool IsSafePathComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

int ExpandPattern(const std::string& pattern, std::vector<std::string>& paths) {
  paths.clear();
  size_t slash = pattern.rfind('/');
  std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash);
  // A pattern such as "/x*" has its only slash at 0, which leaves the folder text empty.
  if (folder.empty()) folder = "/";
  std::string base = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::vector<std::string> names;
  int rc = platform::current().list_dir(folder, names);
  if (rc != 0) return rc;
  for (const auto& n : names) {
    // FNM_PERIOD makes a leading dot match only a literal dot, so "*" skips hidden names.
    if (fnmatch(base.c_str(), n.c_str(), FNM_PERIOD) == 0)
      paths.push_back(folder == "/" ? "/" + n : folder + "/" + n);
  }
  return 0;
}

std::string EscapePattern(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("*?[]\\", c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace host
