// The engine console for the text-format fuzz targets: formatted into the
// same bounded buffer and dropped (the upgrade-library log is not built
// here).
#include <cstdarg>
#include <cstdio>

#include "engine/engine_console.h"

void printfWrapper(const char* format, ...) {
  if (!format) return;
  char buf[5200];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
}
