/*
 * Parses two upgrade file formats through ByteView, whose checked reads fail at the end of the
 * data. The NC-SI scan steps from record to record and notes the kinds it meets, while the
 * boot-agent check follows an offset to one generation list. Neither keeps state between calls.
 */
#include "tcl_diag/diag/upgrade46020/package_checks.h"

#include "formats/byte_view.h"

namespace upgrade46020 {

namespace {

constexpr uint32_t kRecordMagic = 0x669955AA;
constexpr uint64_t kRecordHeader = 20;

constexpr uint32_t kTagCommon = record_tag(0x6E, 0x63, 0x63, 0x6D);
constexpr uint32_t kTagLibrary = record_tag(0x6E, 0x63, 0x6C, 0x65);
constexpr uint32_t kTagOtherLine = record_tag(0x6E, 0x63, 0x6C, 0x78);

}  // namespace

NcsiScan scan_ncsi_package(const uint8_t* data, uint64_t length) {
  NcsiScan scan;
  const formats::ByteView file(data, length);
  // The 64-bit position cannot wrap on a 32-bit payload, and even an empty payload advances 20
  // bytes, so the walk ends. An empty file gives ok with no kind seen.
  for (uint64_t p = 0; p < length;) {
    uint32_t magic = 0, format = 0, t = 0, payload = 0;
    if (!file.le32(p, magic) || !file.le32(p + 4, format) || !file.le32(p + 8, t) ||
        !file.le32(p + 16, payload)) {
      scan.verdict = NcsiVerdict::truncated;
      return scan;
    }
    if (magic != kRecordMagic) {
      scan.verdict = NcsiVerdict::no_magic;
      return scan;
    }
    if (format != 1 && format != 2) {
      scan.verdict = NcsiVerdict::bad_format;
      return scan;
    }
    if (t == kTagCommon) {
      // Set before the payload is checked, so the flags can be true under a truncated verdict.
      scan.common = true;
    } else if (t == kTagLibrary) {
      scan.library = true;
    } else if (t == kTagOtherLine) {
      scan.other_line = true;
    } else {
      scan.verdict = NcsiVerdict::bad_type;
      return scan;
    }
    // A record that claims more bytes than the file has ends the walk.
    if (!file.has(p + kRecordHeader, payload)) {
      scan.verdict = NcsiVerdict::truncated;
      return scan;
    }
    p += kRecordHeader + payload;
  }
  return scan;
}

bool uba_image_suits(const uint8_t* image, uint64_t length, ChipGen gen) {
  const formats::ByteView view(image, length);
  uint16_t signature = 0, at = 0;
  uint8_t generations = 0, list = 0;
  if (!view.le16(0, signature) || signature != 0xAA55 || !view.le16(8, at) ||
      !view.u8(at, generations) || !view.u8(uint64_t(at) + 1, list))
    return false;
  // Big-endian word: bit 0 says a generation list is present, bits 8-15
  // (the first byte) list the generations (bit 12 W6, bit 13 W7).
  if (!(list & 1) || generations == 0) return true;
  // The list is the word's high byte, so bits 12 and 13 become 4 and 5: 0x20 suits W7, not W6.
  switch (gen) {
    case ChipGen::w5x: return false;
    case ChipGen::w6: return generations & (1u << 4);
    case ChipGen::w7: return generations & (1u << 5);
    default: return true;
  }
}

}  // namespace upgrade46020
