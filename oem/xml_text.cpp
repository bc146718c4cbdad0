#include "oem/xml_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "formats/new_file.h"

namespace oem_xml {

namespace {

StepFault& step_fault() {
  static StepFault fault;
  return fault;
}

bool fails(int step) { return step_fault() && step_fault()(step); }

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t utf8_length(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates, non-characters XML refuses and the end of Unicode.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
    return 0;
  return n;
}

}  // namespace

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&apos;"; ++i; continue;
      default: break;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += '?';
      ++i;
      continue;
    }
    const size_t n = utf8_length(text, i);
    if (n == 0) {
      out += '?';
      ++i;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

namespace {

// Gives the new file at fd the permission bits, and where this process may
// the owner and group, of the regular file it replaces; a link or a new
// name keeps the private mode. False when the bits cannot be set.
bool take_over_mode(int fd, const std::string& path) {
  struct stat old;
  if (::lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return true;
  // Only root may give the file away; others may still keep its group.
  const bool owned = ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                     ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
  (void)owned;
  // The permission bits, set after the owner (whose change may clear them).
  return ::fchmod(fd, old.st_mode & 0777) == 0;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& text) {
  if (path.empty() || path.back() == '/') return false;
  std::string temp = path + ".XXXXXX";
  if (fails(1)) return false;
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = take_over_mode(fd, path);
  ok = ok && !fails(2) && formats::write_all(fd, text.data(), text.size());
  ok = ok && !fails(3) && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && !fails(4) && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

ScopedStepFault::ScopedStepFault(StepFault fault) { step_fault() = std::move(fault); }
ScopedStepFault::~ScopedStepFault() { step_fault() = nullptr; }

}  // namespace oem_xml
