// CRC-32 (reflected polynomial 0xEDB88320, the CRC of zlib and Ethernet) and
// the 32-bit byte-order helpers used when NVM words move between the
// adapter's order and the host's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvn/export.h"

// Runs the CRC register over count bytes starting from start and returns the
// register after the last byte, not inverted. Callers start from 0xFFFFFFFF
// and store or compare ~result.
ORVN_C_EXPORT uint32_t KQComputeCrc32(const uint8_t* data, uint32_t count, uint32_t start);

ORVN_C_EXPORT uint32_t SwapByteU32(uint32_t value);

// Reverses the bytes of each of count 32-bit words (a word count, not bytes).
ORVN_C_EXPORT void Swap_Buffer(uint32_t* words, uint32_t count);

namespace foundation {
// Stores the count 32-bit words at in into out, each with its bytes
// reversed; either may be unaligned, and out may be in itself (no other
// overlap).
void reverse_word_bytes(void* out, const void* in, size_t count);
}  // namespace foundation

// Brings NVM words (little-endian) into host order: swaps on a big-endian
// host, leaves the buffer as it is on a little-endian one.
ORVN_EXPORT void swap_buffer_if_big_endian_host(uint32_t* words, uint32_t count);
