/*
 * Builds PCI option-ROM images in zeroed vectors and appends them to one chain. The chain builder
 * takes an EFI payload from the PE builder, compresses it on request and puts it behind a 64-byte
 * header, where other code types get 64 bytes of 0x90. The little-endian writers do not grow a
 * vector, so each buffer has its final size before its fields are set.
 */
#include "tests/support/option_rom_builder.h"

#include "tests/support/efi_test_encoder.h"

namespace testsupport {
namespace {

void le16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  le16(b, at, v);
  le16(b, at + 2, v >> 16);
}

constexpr size_t kPcir = 0x1C;

}  // namespace

// size must reach past the last header field, which ends at 0xC7; the filler pattern starts at
// 0x140, so a shorter image has none.
std::vector<uint8_t> tiny_pe(uint16_t minor_version, bool pe32plus, uint32_t size) {
  std::vector<uint8_t> pe(size, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  le32(pe, 0x3C, 0x80);
  le32(pe, 0x80, 0x00004550);
  const size_t opt = 0x80 + 24;
  le16(pe, opt, pe32plus ? 0x020B : 0x010B);
  le16(pe, opt + 44, 1);
  le16(pe, opt + 46, minor_version);
  for (size_t i = 0x140; i < size; ++i) pe[i] = uint8_t(i * 5);
  return pe;
}

std::vector<uint8_t> option_rom_chain(const std::vector<RomImage>& images) {
  std::vector<uint8_t> out;
  for (size_t n = 0; n < images.size(); ++n) {
    const RomImage& r = images[n];
    std::vector<uint8_t> payload;
    size_t header = 0x40;
    if (r.code_type == 3) {
      payload = tiny_pe(r.efi_version);
      if (r.compressed) payload = efi_test_compress(payload);
    } else {
      payload.assign(64, 0x90);
    }
    size_t len = header + payload.size();
    // Rounds up to whole units: a 64-byte payload gives 128 bytes and 1 block, a 512-byte one 576
    // bytes and 2.
    uint32_t blocks = r.blocks ? r.blocks : uint32_t((len + 511) / 512);
    std::vector<uint8_t> img(size_t(blocks) * 512, 0);
    img[0] = 0x55;
    img[1] = 0xAA;
    img[2] = uint8_t(blocks);
    if (r.code_type == 3) {
      le32(img, 4, 0x0EF1);
      le16(img, 8, 0x0B);
      le16(img, 0x0A, r.machine);
      le16(img, 0x0C, r.compressed ? 1 : 0);
      le16(img, 0x16, uint32_t(header));
    }
    le16(img, 0x18, kPcir);
    img[kPcir] = 'P';
    img[kPcir + 1] = 'C';
    img[kPcir + 2] = 'I';
    img[kPcir + 3] = 'R';
    img[kPcir + 0x0C] = r.ds_revision;
    le16(img, kPcir + 0x10, blocks);
    le16(img, kPcir + 0x12, r.code_revision);
    img[kPcir + 0x14] = r.code_type;
    img[kPcir + 0x15] = n + 1 == images.size() ? 0x80 : 0;
    if (r.ds_revision == 3) le16(img, kPcir + 0x1A, r.clp_entry);
    // A blocks override too small for the payload cuts it off here.
    for (size_t i = 0; i < payload.size() && header + i < img.size(); ++i) img[header + i] = payload[i];
    out.insert(out.end(), img.begin(), img.end());
  }
  return out;
}

}  // namespace testsupport
