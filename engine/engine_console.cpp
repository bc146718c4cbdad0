#include "engine/engine_console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/tsly_debug.h"
#include "platform/platform.h"

void printfWrapper(const char* format, ...) {
  if (!format) return;
  char buf[5200];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) buf[0] = '\0';
  TslyDebug::Print("%s", buf);
  try {
    // The same file as the upgrade-library log, written without its lock
    // (the path is read under it): appended to, never followed through a
    // link, a regular file only.
    const std::string path = TslyDebug::LogFile();
    if (path.empty()) return;
    platform::current().write_file(path, std::string(buf) + "\n",
                                   platform::WriteMode::append_log);
  } catch (...) {
    // The text is lost; the caller goes on.
  }
}
