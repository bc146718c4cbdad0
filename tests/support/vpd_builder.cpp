/*
 * Lays out VPD blocks and images in byte vectors, and imitates an NVM with another vector plus a
 * presence flag and a length for one stored image. Both builders write the keywords through one
 * moving offset, then let RV fill the rest and close it with a checksum from byte_sum. In the
 * fake, storing an image sets the flag and length that later lookups and reads rely on. Plain NVM
 * programming changes bytes only, so it neither creates nor resizes the image.
 */
#include "tests/support/vpd_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {
// Leaves at on the first free byte, where the next keyword or RV goes: "PN" with four data bytes
// moves it by 7. The length field is one byte, so data can be 255 bytes at most.
void put_keyword(VpdBytes& b, size_t& at, const VpdKeyword& k) {
  b[at] = static_cast<uint8_t>(k.first[0]);
  b[at + 1] = static_cast<uint8_t>(k.first[1]);
  b[at + 2] = static_cast<uint8_t>(k.second.size());
  std::memcpy(&b[at + 3], k.second.data(), k.second.size());
  at += 3 + k.second.size();
}
}  // namespace

// Both ends are included, so callers pass the byte just before the checksum as to.
uint8_t byte_sum(const VpdBytes& b, size_t from, size_t to) {
  uint8_t s = 0;
  for (size_t i = from; i <= to; ++i) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

VpdBytes vpd_block(const std::string& name, const std::vector<VpdKeyword>& keywords,
                   VpdChecksum checksum) {
  VpdBytes b(256, 0);
  const size_t L = name.size() + 1;
  b[0] = 0x82;
  b[1] = static_cast<uint8_t>(L);
  b[2] = 0;
  std::memcpy(&b[3], name.data(), name.size());
  const size_t ro = 3 + L;
  b[ro] = 0x90;
  // VPD-R data runs from ro + 3 to byte 126. For the name "ABC", L is 4 and ro is 7, so the length
  // is 117 and covers bytes 10 to 126.
  b[ro + 1] = static_cast<uint8_t>(121 - L);
  b[ro + 2] = 0;
  size_t at = ro + 3;
  for (const auto& k : keywords) put_keyword(b, at, k);
  // RV needs its three header bytes and at least the checksum byte before the end tag at 127, so
  // 123 is the last offset that fits.
  if (at + 4 > 127) throw std::length_error("VPD block fixture too long");
  b[at] = 'R';
  b[at + 1] = 'V';
  b[at + 2] = static_cast<uint8_t>(124 - at);
  const size_t cs = at + 3;
  switch (checksum) {
    case VpdChecksum::from_start:
      // Makes the sum from byte 0 through the checksum zero modulo 256. A sum of 0 gives 0x100,
      // which the cast turns into 0.
      b[cs] = static_cast<uint8_t>(0x100 - byte_sum(b, 0, cs - 1));
      break;
    case VpdChecksum::from_vpd_r:
      b[cs] = static_cast<uint8_t>(0x100 - byte_sum(b, ro, cs - 1));
      break;
    case VpdChecksum::wrong:
      b[cs] = static_cast<uint8_t>(0x100 - byte_sum(b, 0, cs - 1) + 1);
      break;
  }
  b[127] = 0x78;
  return b;
}

VpdBytes vpd_image(const std::string& name, const std::vector<VpdKeyword>& keywords, uint32_t size,
                   uint32_t revision) {
  VpdBytes b(size + 4, 0);
  std::memcpy(&b[0], &revision, 4);
  const size_t n = name.size();
  b[4] = 0x82;
  b[5] = static_cast<uint8_t>(n);
  b[6] = static_cast<uint8_t>(n >> 8);
  std::memcpy(&b[7], name.data(), n);
  const size_t ro = 7 + n;
  // Counts the bytes from ro + 3 to size + 2. With size 64 and a three-letter name, ro is 10 and
  // the length 54, so the data covers bytes 13 to 66 and the end tag sits at 67.
  const size_t ro_len = size - n - 7;
  b[ro] = 0x90;
  b[ro + 1] = static_cast<uint8_t>(ro_len);
  b[ro + 2] = static_cast<uint8_t>(ro_len >> 8);
  size_t at = ro + 3;
  for (const auto& k : keywords) put_keyword(b, at, k);
  b[at] = 'R';
  b[at + 1] = 'V';
  const size_t left = size + 3 - (at + 3);  // up to the end tag at 3 + S
  b[at + 2] = static_cast<uint8_t>(left);
  // The sum starts at byte 4, which keeps the revision word out of the checksum.
  b[at + 3] = static_cast<uint8_t>(0x100 - byte_sum(b, 4, at + 2));
  b[size + 3] = 0x78;
  return b;
}

FakeVpdNvm::FakeVpdNvm() : nvm(0x10000, 0xFF) {}

void FakeVpdNvm::set_block(const VpdBytes& block) {
  std::copy(block.begin(), block.end(), nvm.begin() + 0x540);
}

VpdBytes FakeVpdNvm::block() const {
  return VpdBytes(nvm.begin() + 0x540, nvm.begin() + 0x540 + 256);
}

void FakeVpdNvm::set_image(const VpdBytes& image) {
  std::copy(image.begin(), image.end(), nvm.begin() + kVpdImageOffset);
  // The trailing word the engine keeps behind an image.
  std::fill(nvm.begin() + kVpdImageOffset + image.size(),
            nvm.begin() + kVpdImageOffset + image.size() + 4, 0xA5);
  image_length_ = static_cast<uint32_t>(image.size() + 4);
  image_present_ = true;
}

VpdBytes FakeVpdNvm::image() const {
  if (!image_present_) return {};
  return VpdBytes(nvm.begin() + kVpdImageOffset,
                  nvm.begin() + kVpdImageOffset + image_length_ - 4);
}

int FakeVpdNvm::read_nvram(uint32_t offset, uint32_t* buf, uint32_t byte_cnt, bool swap) {
  // The swap flag is only recorded for tests to check; the bytes are returned in stored order
  // either way.
  read_swap_flags.push_back(swap);
  if (++read_nvram_calls == fail_read_nvram) return -1;
  // Adding in 64 bits keeps an offset near the 32-bit limit from wrapping round and passing the
  // check.
  if (static_cast<uint64_t>(offset) + byte_cnt > nvm.size()) return -1;
  std::memcpy(buf, &nvm[offset], byte_cnt);
  return 0;
}

int FakeVpdNvm::program_nvm(const uint8_t* data, uint32_t byte_cnt, uint32_t offset, uint32_t,
                            uint32_t*) {
  if (++program_nvm_calls == fail_program_nvm) return 1;
  if (static_cast<uint64_t>(offset) + byte_cnt > nvm.size()) return 1;
  std::memcpy(&nvm[offset], data, byte_cnt);
  return 0;
}

int FakeVpdNvm::get_image_in_extended_dir_info(const char* name, uint32_t* offset,
                                               uint32_t* length, uint32_t* table_index) {
  // On failure the output arguments are left untouched.
  if (no_vpd_row || !image_present_ || std::strstr("VPD", name) == nullptr) return -1;
  *offset = kVpdImageOffset;
  *length = image_length_;
  *table_index = kImageTableVpdRow;
  return 0;
}

int FakeVpdNvm::dump_nvm_into_buf(uint8_t* buf, int convert, uint32_t byte_cnt, uint32_t offset,
                                  uint32_t* count) {
  // Rounds down to a word boundary, so a read at 0x542 starts at 0x540.
  const uint32_t start = offset & ~3u;
  if (static_cast<uint64_t>(start) + byte_cnt > nvm.size()) return 1;
  std::memcpy(buf, &nvm[start], byte_cnt);
  if (convert) {
    // Each 32-bit word handed out big-endian (the bytes of a little-endian host word reversed).
    for (uint32_t i = 0; i + 4 <= ((byte_cnt + 3) & ~3u); i += 4) std::reverse(buf + i, buf + i + 4);
  }
  if (count) *count = byte_cnt;
  return 0;
}

int FakeVpdNvm::delete_vpd_image() {
  if (++delete_calls == fail_delete) return -1;
  // Only the flag is cleared: the old bytes stay in nvm, but image() and the directory lookup both
  // test the flag first.
  image_present_ = false;
  return 0;
}

int FakeVpdNvm::prog_image_in_extended_dir(const uint8_t* image, uint32_t byte_cnt,
                                           uint32_t table_index, uint32_t, uint32_t, uint32_t,
                                           uint32_t) {
  prog_image_sizes.push_back(byte_cnt);
  prog_image_rows.push_back(table_index);
  // The counter goes up before either test, so calls are counted even while every write fails. A
  // failure changes neither the flag nor the length, so an image already present is still found,
  // with its bytes overwritten.
  if (++prog_image_calls_ == fail_prog_image || prog_image_always_fails) {
    // A failed write leaves garbage where it was going.
    std::fill(nvm.begin() + kVpdImageOffset, nvm.begin() + kVpdImageOffset + byte_cnt, 0x00);
    return 1;
  }
  // Going through set_image updates the length too, so the next lookup reports the new size.
  set_image(VpdBytes(image, image + byte_cnt));
  return 0;
}

}  // namespace testsupport
