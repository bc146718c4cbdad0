// Small reads of a named file in a folder, as the sysfs and procfs readers
// make them.
#include "host/sysfs_files.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_text.h"
#include "ovmapi_host_report.h"
#include "platform/platform.h"

namespace {

// Fixed-size text that need not be terminated.
std::string field(const char* text, size_t capacity) {
  // strnlen ends the text at the first NUL, so the capacity matters only when there is none.
  return std::string(text, strnlen(text, capacity));
}

}  // namespace

// The read's status and byte count are not passed on, so the caller can judge the outcome from the
// buffer alone.
void ReadFileData(const char* folder, const char* name, char* buffer, size_t size) {
  if (!folder || !name || !buffer || size == 0) return;
  char path[256];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  size_t got = 0;
  platform::current().read_at(path, 0, buffer, size, got);
}

// The whole file is read, but only its first line counts, cut at an embedded NUL and stripped of
// trailing white space. A line of blanks thus gives an empty string and still returns 1.
int ReadLineInternal(const char* folder, const char* name, char* buffer, uint32_t size) {
  try {
    if (!folder || !name || !buffer || size == 0) return 0;
    if (!host::IsSafePathComponent(name)) return 0;
    std::string content;
    if (platform::current().read_file(std::string(folder) + "/" + name, content) != 0) return 0;
    std::vector<std::string> lines = host::SplitLines(content);
    if (lines.empty()) return 0;
    std::string line = field(lines[0].data(), lines[0].size());
    while (!line.empty() && isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    host::CopyBounded(buffer, size, line);
    return 1;
  } catch (...) {
    return 0;
  }
}

// 0 also covers a null argument, a refused name and an exception, so it does not prove that the
// file is absent.
int DoesPathFileExists(const char* folder, const char* name) {
  try {
    if (!folder || !name || !host::IsSafePathComponent(name)) return 0;
    platform::FileInfo info;
    return platform::current().stat(std::string(folder) + "/" + name, info, true) == 0 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
