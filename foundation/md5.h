// MD5 (RFC 1321) folded to 32 bits: the key every process derives from an
// adapter's MAC address text or interface name for its diagnostic-mode
// semaphore set.
#pragma once

#include <cstdint>

#include "orvn/export.h"

// MD5 of length bytes, digest read as four little-endian u32 words; returns
// word 0 ^ word 1 ^ word 2. A negative length hashes no bytes.
ORVN_C_EXPORT uint32_t md_32(const char* data, int32_t length);
