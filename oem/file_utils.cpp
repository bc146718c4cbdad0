/*
 * Answers questions about paths with lstat, lists firmware and XML files one directory deep, and
 * joins or copies C strings within a stated buffer size. The path functions do not follow a link
 * at the end of a path. The string functions report trouble by return code and leave the check to
 * the caller.
 */
#include "oem/file_utils.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "foundation/tsly_debug.h"

namespace {

bool ends_with_nocase(const std::string& text, size_t from, const char* suffix) {
  return strcasecmp(text.c_str() + from, suffix) == 0;
}

}  // namespace

bool FileExists(const TslyString& path) {
  struct stat st;
  bool ok = lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
  if (ok)
    TslyDebug::PrintForFwUpg("%s(): file existed at given location", __func__);
  else
    TslyDebug::PrintForFwUpg("%s(): file not existed at given location !!!", __func__);
  return ok;
}

bool IsDir(const TslyString& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ExtractFilename(const TslyString& path, TslyString& out) {
  const std::string& p = path.str();
  size_t slash = p.rfind('/');
  // "/fw/a.bin" gives "a.bin", while "a.bin" and "/fw/" are refused.
  if (p.empty() || slash == std::string::npos || slash + 1 == p.size()) return false;
  out = TslyString(p.substr(slash + 1));
  return true;
}

uint32_t EnumFiles(const TslyString& path, std::vector<TslyString>& list) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 9;
  if (!S_ISDIR(st.st_mode)) {
    list.clear();
    list.push_back(path);
    return 0;
  }
  DIR* dir = opendir(path.c_str());
  if (!dir) return 9;
  while (struct dirent* entry = readdir(dir)) {
    std::string joined = path.str() + "/" + entry->d_name;
    struct stat est;
    // Subdirectories, "." and ".." among them, are skipped, so the listing never descends; a link
    // is kept if its name matches.
    if (lstat(joined.c_str(), &est) != 0 || S_ISDIR(est.st_mode)) continue;
    size_t dot = joined.rfind('.');
    if (dot == std::string::npos || dot < 1) continue;
    if (ends_with_nocase(joined, dot, ".bin") || ends_with_nocase(joined, dot, ".xml"))
      list.push_back(TslyString(joined));
  }
  closedir(dir);
  return 0;
}

uint32_t strcat_s(char* destination, size_t size, const char* source) {
  if (!destination || !source || static_cast<int32_t>(size) <= 0) return 22;
  size_t have = strnlen(destination, size);
  // No terminator within size bytes means there is no end to append to.
  if (have == size) return 22;
  size_t add = strlen(source);
  if (size < static_cast<uint64_t>(have) + add + 1) return 34;
  memcpy(destination + have, source, add + 1);
  return 0;
}

uint32_t strncpy_s(char* destination, size_t size, const char* source, size_t count) {
  if (!destination || !source || size == 0) return 22;
  size_t n = strlen(source);
  if (count != kTruncate && count < n) n = count;
  // With size 4 and source "abcdef", kTruncate stores "abc" and returns 0, and a count of 3 does
  // the same. A count of 5 needs 6 bytes, so the destination becomes empty and the result is 22.
  if (static_cast<uint64_t>(n) + 1 > size) {
    if (count != kTruncate) {
      destination[0] = 0;
      return 22;
    }
    n = size - 1;
  }
  memcpy(destination, source, n);
  destination[n] = 0;
  return 0;
}
