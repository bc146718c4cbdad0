/*
 * Prepares image bytes in memory, in two independent parts. flatten_sectioned sizes one zeroed
 * buffer from a sectioned file's head, and copy_section places each section at its load address
 * less that of the first section. The ROM functions serve a caller's walk along a chain:
 * read_rom_image fills a RomImage, rom_next_ok approves the step to its next offset, and
 * rom_set_ids patches at the positions found by that read, so it needs the same buffer.
 */
#include "formats/nvm46020_image_prep.h"

#include <cstring>
#include <new>

namespace nvm46020 {

namespace {

// What a directory entry's byte count can hold.
constexpr uint64_t kMaxFlat = kByteCntMask;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

uint32_t load_addr_of_env(uint32_t exec_env) {
  switch (exec_env) {
    case 0x03000000: return 0x1C0000;
    case 0x04000000: return 0x240000;
    case 0x05000000: return 0x2C0000;
    case 0x06000000: return 0x340000;
    default: return 0x8000010;
  }
}

bool is_sectioned_file(const uint8_t* file, uint64_t size) {
  return file && size >= kSectionedHeadSize &&
         (uint32_t(file[0]) | file[1] << 8 | file[2] << 16 | uint32_t(file[3]) << 24) ==
             kSectionedMagic;
}

bool copy_section(const DIR_ENTRY& section, const uint8_t* file, uint64_t file_size, uint8_t* flat,
                  uint64_t flat_size, uint32_t image_load_addr) {
  // A skipped section counts as success. This test also keeps the subtraction below from going
  // negative.
  if (section.load_addr < image_load_addr || section.offset == 0) return true;
  const uint64_t to = uint64_t(section.load_addr) - image_load_addr;
  // The sums are 64-bit: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits and
  // pass.
  if (uint64_t(section.offset) + section.length > file_size) return false;
  if (to + section.length > flat_size) return false;
  memcpy(flat + to, file + section.offset, section.length);
  return true;
}

FlattenResult flatten_sectioned(const uint8_t* file, uint32_t size,
                                std::unique_ptr<uint8_t[]>* flat, uint32_t* flat_len,
                                uint32_t* load_addr) {
  SectionedHead head{};
  if (!parse_sectioned_head(file, size, &head)) return FlattenResult::kRefused;
  const uint32_t base = head.sections[0].load_addr;
  // The sixth entry counts for the size whatever its flag; the first of
  // several with the highest load address decides.
  const DIR_ENTRY* top = &head.sections[0];
  for (const DIR_ENTRY& s : head.sections)
    if (s.load_addr > top->load_addr) top = &s;
  // The search starts at section 0, so top never lies below base. With base 0x1000 and a top
  // section at 0x3000 of length 0x200, len is 0x2200.
  const uint64_t len = uint64_t(top->load_addr) - base + top->length;
  if (len == 0 || len > kMaxFlat) return FlattenResult::kRefused;
  // Zeroing gives gaps between sections, and the 4 bytes after the image, a defined value.
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[len + 4]());
  if (!out) return FlattenResult::kNoMemory;
  for (int i = 0; i < 6; ++i) {
    if (i == 5 && head.sixth_used == 0) continue;
    if (!copy_section(head.sections[i], file, size, out.get(), len, base))
      return FlattenResult::kRefused;
  }
  *flat = std::move(out);
  *flat_len = static_cast<uint32_t>(len);
  *load_addr = base;
  return FlattenResult::kOk;
}

RomRead read_rom_image(const uint8_t* rom, uint64_t size, uint64_t start, RomImage* out) {
  // The 0x1A bytes reach just past the 16-bit pointer at 0x18.
  if (!rom || start > size || size - start < 0x1A || le16(rom + start) != 0xAA55)
    return RomRead::kBadSignature;
  const uint16_t pcir = le16(rom + start + 0x18);
  // 0x16 bytes cover the last field read below, the byte at 0x15.
  if (pcir == 0 || start + pcir + 0x16 > size) return RomRead::kNoImage;
  const uint8_t* p = rom + start + pcir;
  out->start = start;
  out->pcir = start + pcir;
  out->vendor = le16(p + 4);
  out->device = le16(p + 6);
  out->code_type = p[0x14];
  out->last = (p[0x15] & 0x80) != 0;
  out->next = start + uint64_t(le16(p + 0x10)) * 512;
  return RomRead::kImage;
}

bool rom_next_ok(const RomImage& image, uint64_t size) {
  return image.next > image.start && image.next < size;
}

bool rom_set_ids(uint8_t* rom, uint64_t size, const RomImage& image, uint16_t vendor,
                 uint16_t device) {
  const uint64_t len = uint64_t(rom[image.start + 2]) * 512;
  const bool x86 = image.code_type == 0;
  // len is a multiple of 512, so the lower bound rejects a size byte of 0, which would leave byte
  // 7 outside the summed range.
  if (x86 && (image.start + len > size || len < 8)) return false;
  put_le16(rom + image.pcir + 4, vendor);
  put_le16(rom + image.pcir + 6, device);
  if (x86) {
    uint8_t* at = rom + image.start;
    // The old checksum must not enter the sum. A sum of 0x3C then stores 0xC4, and the whole range
    // adds up to 0 modulo 256.
    at[7] = 0;
    uint8_t sum = 0;
    for (uint64_t i = 0; i < len; ++i) sum = uint8_t(sum + at[i]);
    at[7] = uint8_t(0x100 - sum);
  }
  return true;
}

}  // namespace nvm46020
