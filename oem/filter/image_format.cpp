/*
 * Recognises firmware image files by their bytes and rewrites NVM dump buffers in place. The
 * recognisers take a pointer and a length, read words through bounded little-endian helpers and
 * answer false when the data is too short. A shared magic gates the upgrade-file kinds, the NCSI
 * walk repeats that test for each record, and the option ROM has a signature of its own.
 * SwapBufHelp and atmel_8B_strip change the caller's buffer, the first putting it back when
 * destroyed.
 */
#include "oem/filter/image_format.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "host/adapter.h"

namespace FwupgVm2 {

namespace {

bool le16(const uint8_t* data, uint64_t size, uint64_t offset, uint16_t* value) {
  if (offset + 2 > size) return false;
  *value = static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
  return true;
}

bool has_magic(const uint8_t* data, uint64_t size, uint64_t at = 0) {
  uint32_t magic = 0;
  return image_le32(data, size, at, &magic) && magic == kUpgradeFileMagic;
}

// Boot-agent device ids of the served chips (code type 0): families 3410,
// 46020 and 483XX.
const uint16_t kUbaPcDeviceIds[] = {0x3410, 0x3411, 0x3412, 0x3413, 0x3414, 0x3415, 0x3416,
                                    0x46A0, 0x46A2, 0x46A3, 0x46A4, 0x46A5, 0x46A6, 0x46A7,
                                    0x46B0, 0x46B2, 0x46B3, 0x46B6, 0x4830, 0x4831};
// Code type 1: the fibre variant of chip 3414 and chip 46020.
const uint16_t kUbaOpenFirmwareDeviceIds[] = {0x3417, 0x46A0};

template <size_t N>
bool listed(const uint16_t (&ids)[N], uint16_t id) {
  for (uint16_t v : ids)
    if (v == id) return true;
  return false;
}

}  // namespace

// Assembled byte by byte, so the offset needs no alignment and the host's byte order does not
// matter. On false the value is left untouched, which is why callers preset theirs to 0.
bool image_le32(const uint8_t* data, uint64_t size, uint64_t offset, uint32_t* value) {
  if (!data || offset + 4 > size) return false;
  *value = static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8 |
           static_cast<uint32_t>(data[offset + 2]) << 16 |
           static_cast<uint32_t>(data[offset + 3]) << 24;
  return true;
}

// The record must reach byte 12 because the tag fills bytes 8 to 11. memcmp rather than a string
// compare, since a tag may hold a zero byte, as the L2T one does.
bool image_tag_is(const uint8_t* data, uint64_t size, uint64_t record, const char tag[4]) {
  return data && record + 12 <= size && memcmp(data + record + 8, tag, 4) == 0;
}

bool IsW6orW7Image(const uint8_t* data, uint64_t size) {
  uint32_t format = 0;
  return has_magic(data, size) && image_le32(data, size, 4, &format) && (format == 1 || format == 2);
}

bool IsL2TImage(const uint8_t* data, uint64_t size) {
  return has_magic(data, size) && image_tag_is(data, size, 0, "\0l2t");
}

// The magic alone decides, so an image accepted by IsW6orW7Image or IsL2TImage passes here too.
bool IsPhyImage(const uint8_t* data, uint64_t size) { return has_magic(data, size); }

// Offsets are 64-bit and bounded by the data, so a record length cannot wrap
// the walk back or carry it outside the file; a record whose data runs past
// the end is a truncated file.
bool IsNCSIImage(const uint8_t* data, uint64_t size) {
  bool common = false, library = false;
  for (uint64_t at = 0; at < size;) {
    uint32_t info = 0, length = 0;
    if (at + kImageHeaderSize > size || !has_magic(data, size, at) ||
        !image_le32(data, size, at + 12, &info) || !image_le32(data, size, at + 16, &length))
      return false;
    // Records with zero in bits 16 to 23 of the info word are walked over but do not count towards
    // the required tags.
    if ((info >> 16) & 0xFF) {
      if (image_tag_is(data, size, at, "nccm")) common = true;
      if (image_tag_is(data, size, at, "nclx") || image_tag_is(data, size, at, "ncle"))
        library = true;
    }
    uint64_t next = at + kImageHeaderSize + static_cast<uint64_t>(length);
    if (next > size) return false;  // a record cut short by the end of the file
    at = next;
  }
  // An empty file skips the loop and ends here false, with neither flag set.
  return IsNCSIFormat2(data, size) ? common : common && library;
}

bool IsNCSIFormat2(const uint8_t* data, uint64_t size) {
  if (!data || size < 144) return false;
  char text[13] = {};
  // The text is stored with each word's bytes reversed: its first four characters come from bytes
  // 127, 126, 125 and 124.
  for (int w = 0; w < 3; ++w)
    for (int b = 0; b < 4; ++b) text[w * 4 + b] = static_cast<char>(data[124 + w * 4 + 3 - b]);
  unsigned major = 0, minor = 0, sub = 0;
  int n = sscanf(text, "NCSI %u.%u.%u", &major, &minor, &sub);
  uint32_t version = 0;
  // Text such as "NCSI 6.2.1" selects the word at 140; a lower major or text that does not parse
  // selects 136. The 144-byte minimum covers both.
  image_le32(data, size, (n == 3 && major >= 6) ? 140 : 136, &version);
  return version > 0x01000605u;
}

bool IsUBAImage(const uint8_t* data, uint64_t size) {
  uint16_t signature = 0, pcir = 0, vendor = 0, device = 0;
  if (!le16(data, size, 0, &signature) || signature != 0xAA55) return false;
  if (!le16(data, size, 24, &pcir)) return false;
  // With pcir 28 the file needs 49 bytes. This one test covers the code type at pcir + 20 and both
  // ids before it, so their reads go unchecked.
  if (static_cast<uint64_t>(pcir) + 21 > size) return false;
  le16(data, size, pcir + 4u, &vendor);
  le16(data, size, pcir + 6u, &device);
  uint8_t code_type = data[pcir + 20u];
  bool known_vendor = vendor == kEarlierVendorId || vendor == kOrvaneVendorId;
  if (!known_vendor) return false;
  switch (code_type) {
    case 0: return listed(kUbaPcDeviceIds, device);
    case 1: return listed(kUbaOpenFirmwareDeviceIds, device);
    // This code type is accepted on the vendor id alone, with no device list.
    case 3: return true;
    default: return false;
  }
}

SwapBufHelp::SwapBufHelp(uint8_t* data, uint32_t length, bool swap)
    : m_words(reinterpret_cast<uint32_t*>(data)), m_length(length), m_swapped(false) {
  if (swap && data) {
    swap_words();
    m_swapped = true;
  }
}

SwapBufHelp::~SwapBufHelp() {
  // Reversing twice restores the words, so the buffer must outlive this object.
  if (m_swapped) swap_words();
}

void SwapBufHelp::swap_words() {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(m_words);
  // A tail shorter than a word stays as it is: with length 10, bytes 8 and 9 are not moved.
  for (uint32_t i = 0; i + 4 <= m_length; i += 4) {
    std::swap(bytes[i], bytes[i + 3]);
    std::swap(bytes[i + 1], bytes[i + 2]);
  }
}

}  // namespace FwupgVm2

int atmel_8B_strip(uint8_t* data, uint32_t length, uint32_t* newLength) {
  if (!data || length == 0) {
    if (newLength) *newLength = 0;
    return 1;
  }
  std::vector<uint8_t> scratch;
  try {
    // The output overwrites the input buffer, so blocks are read from a copy.
    scratch.assign(data, data + length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  uint64_t in = 0, out = 0;
  // Two blocks of 256 bytes, each followed by filler, make 528 bytes and come out as 512. Eight
  // bytes that do not match the filler stay as the start of the next block.
  while (length - in >= 256) {
    memcpy(data + out, scratch.data() + in, 256);
    out += 256;
    in += 256;
    uint32_t a = 0, b = 0;
    if (FwupgVm2::image_le32(scratch.data(), length, in, &a) &&
        FwupgVm2::image_le32(scratch.data(), length, in + 4, &b) && a == b &&
        (a == 0x46304630u || a == 0x34143414u))
      in += 8;
  }
  memcpy(data + out, scratch.data() + in, length - in);
  out += length - in;
  if (newLength) *newLength = static_cast<uint32_t>(out);
  return 1;
}
