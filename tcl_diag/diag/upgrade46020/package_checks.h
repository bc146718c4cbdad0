// The byte checks behind the NC-SI package and boot-agent image checks of
// the 10G line upgrade road, free of the engine so that they can be fuzzed
// on their own. Nothing is read outside the given bytes.
#pragma once

#include <cstdint>

namespace upgrade46020 {

// An upgrade-file record's tag as the little-endian word of its four file
// bytes.
constexpr uint32_t record_tag(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

// The iSCSI records' tags: the IPv4, IPv6 and dual boot images and the
// IPv4 and IPv6 boot configurations.
constexpr uint32_t kTagIscsiBootV4 = record_tag(0x00, 0x00, 0x69, 0x62);
constexpr uint32_t kTagIscsiBootV6 = record_tag(0x00, 0x69, 0x62, 0x36);
constexpr uint32_t kTagIscsiBootV4n6 = record_tag(0x69, 0x62, 0x34, 0x6E);
constexpr uint32_t kTagIscsiCfgV4 = record_tag(0x00, 0x69, 0x62, 0x63);
constexpr uint32_t kTagIscsiCfgV6 = record_tag(0x69, 0x62, 0x63, 0x36);

enum class NcsiVerdict { ok, truncated, no_magic, bad_format, bad_type };

struct NcsiScan {
  NcsiVerdict verdict = NcsiVerdict::ok;
  bool common = false;      // NCSI_CMN
  bool library = false;     // NCSI_ELIB, the library of this chip line
  bool other_line = false;  // the other chip line's library
};

// Walks the upgrade-file records of an NC-SI package (20-byte header, then
// the payload its word 4 counts); the first bad record decides the verdict.
NcsiScan scan_ncsi_package(const uint8_t* data, uint64_t length);

enum class ChipGen { w5x, w6, w7, other };

// Whether a boot-agent image (0xAA55 signature, header at the offset of
// the little-endian word at byte 8) suits a chip of gen.
bool uba_image_suits(const uint8_t* image, uint64_t length, ChipGen gen);

}  // namespace upgrade46020
