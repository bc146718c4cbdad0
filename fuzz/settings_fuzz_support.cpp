// What the settings fuzz targets need of the rest of the library: the log
// is dropped, and the release-file helpers answer through the platform as
// the management API's do.
#include <cerrno>
#include <cstdarg>
#include <string>

#include "foundation/mgmt_log.h"
#include "host/host_text.h"
#include "host/net_interfaces.h"
#include "ovmapi_host_report.h"
#include "platform/platform.h"

void LogMsg(uint32_t, const char*, ...) {}

int Ioctl(int, unsigned long, void*, const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

int DoesPathFileExists(const char* folder, const char* name) {
  if (!folder || !name || !host::IsSafePathComponent(name)) return 0;
  platform::FileInfo info;
  return platform::current().stat(std::string(folder) + "/" + name, info, true) == 0;
}

int ReadLineInternal(const char* folder, const char* name, char* buffer, uint32_t size) {
  std::string content;
  if (!folder || !name || !buffer || size == 0 ||
      platform::current().read_file(std::string(folder) + "/" + name, content) != 0)
    return 0;
  const auto lines = host::SplitLines(content);
  if (lines.empty()) return 0;
  std::string line = lines[0];
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.pop_back();
  host::CopyBounded(buffer, size, line);
  return 1;
}
