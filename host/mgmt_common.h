// Small helpers shared by the management API's sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/mgmt_log.h"

// Levels of the management-API log as its callers use them.
enum : uint32_t {
  kLogInfo = 0x01,
  kLogWarning = 0x02,
  kLogError = 0x04,
  kLogDiag = 0x10,
};

// Copies at most cap-1 bytes of src into dst and terminates it; the rest of
// dst is left as it was.
inline void CopyText(char* dst, size_t cap, const char* src) {
  if (cap == 0) return;
  size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

template <size_t N>
inline void CopyText(char (&dst)[N], const char* src) {
  CopyText(dst, N, src);
}
