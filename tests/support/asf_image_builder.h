// ASF configuration images of a 1G-line adapter as the NVM holds them, for
// the ASF table tests and the fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Bytes no two offsets of a small NVM share by accident.
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0x5A);

// A fresh CRC word at the image's end, least significant byte first.
void seal_asf_image(std::vector<uint8_t>& img);

// The bytes a format spans when its image gives no length (formats 4, 5).
uint32_t asf_format_length(uint8_t format);

// An image of a format with patterned parts; bytes 19 and 117 and bit 0 of
// 188 differ from what a write sets. Format 6 carries its length (the
// format-5 length when 0 is given) big-endian in bytes 2 and 3.
std::vector<uint8_t> asf_image(uint8_t format, uint32_t length = 0);

}  // namespace testsupport
