/*
 * Reads chosen parts of the adapter's NVM and lays them into an image buffer, so that writing the
 * image does not replace them; the NVM itself is only read here. Fixed areas go word by word
 * through carry and put_word, at equal offsets. Boot blocks are looked up by type twice, in the
 * NVM's directory and in the image's own, since the two may place them differently. The calls have
 * to come before the image is written, and checksums over changed blocks are the caller's to
 * renew.
 */
#include "tcl_diag/diag/nvm46020/nvm46020_keep.h"

#include <cstring>
#include <vector>

#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_layout.h"

namespace {

using namespace nvm46020;

constexpr uint32_t kIbCfg = 0xC0000000, kIbCfg2 = 0x50000000, kIbCfg3 = 0x80000001,
                   kIbCfg4 = 0x90000001;
constexpr uint32_t kFebCfg = 0x10000001, kFebCfg2 = 0x30000001, kFebCfg3 = 0x60000001,
                   kFebCfg4 = 0x70000001;
// The port's first three MAC pairs inside its hardware section.
constexpr uint32_t kMacPairsFrom = 16, kMacPairsTo = 40;

uint32_t* image_word(uint32_t* image, uint32_t at) { return image + at / 4; }

// With nvm_order the host value 0x12345678 is laid down as bytes 12 34 56 78, otherwise in the
// host's own order; at has to be a multiple of four.
void put_word(uint32_t* image, uint32_t at, uint32_t host, int nvm_order) {
  if (nvm_order)
    put_be32(reinterpret_cast<uint8_t*>(image_word(image, at)), host);
  else
    *image_word(image, at) = host;
}

// The sum is taken in 64 bits, so an offset near 4 GiB cannot wrap round and appear to fit.
bool fits(uint64_t at, uint64_t n, uint32_t length) { return at + n <= length; }

// Copies the present NVM words of [at, at + n) into the image; the part of
// the span past the image's end is left out.
int carry(uint32_t at, uint32_t n, uint32_t length, uint32_t* image, int nvm_order) {
  for (uint32_t w = at; w < at + n && fits(w, 4, length); w += 4) {
    uint32_t v = 0;
    const int rc = common_nvm_engine_read_nvram(w, &v, 4, true);
    if (rc != 0) return rc;
    put_word(image, w, v, nvm_order);
  }
  return 0;
}

struct BootBlock {
  uint32_t type;
  bool regular_dir;
};

// iSCSI blocks of functions 0 and 1 sit in the regular directory, those of 2 and 3 and all FCoE
// blocks in the extended one. A function above 3 gets function 0's block.
BootBlock boot_block(uint32_t function, int kind) {
  switch (function) {
    case 0: return kind ? BootBlock{kIbCfg, true} : BootBlock{kFebCfg, false};
    case 1: return kind ? BootBlock{kIbCfg2, true} : BootBlock{kFebCfg2, false};
    case 2: return kind ? BootBlock{kIbCfg3, false} : BootBlock{kFebCfg3, false};
    case 3: return kind ? BootBlock{kIbCfg4, false} : BootBlock{kFebCfg4, false};
    default: return kind ? BootBlock{kIbCfg, true} : BootBlock{kFebCfg, false};
  }
}

// The whole image in one buffer.
class FlatImage final : public CarriedImage {
 public:
  FlatImage(uint32_t* image, uint32_t length) : image_(image), length_(length) {}
  uint32_t length() const override { return length_; }
  uint32_t word(uint32_t at) const override { return image_[at / 4]; }
  bool put(uint32_t at, const uint32_t* words, uint32_t count) override {
    if (count) memcpy(image_word(image_, at), words, size_t(count) * 4);
    return true;
  }

 private:
  uint32_t* image_;
  uint32_t length_;
};

uint32_t get_word(const CarriedImage& image, uint32_t at, int nvm_order) {
  const uint32_t w = image.word(at);
  return nvm_order ? load_be32(reinterpret_cast<const uint8_t*>(&w)) : w;
}

// The image's own entry of type among count entries at table (12 bytes
// each); false when none has a length.
bool image_entry(const CarriedImage& image, int nvm_order, uint32_t table, uint32_t count,
                 uint32_t type, uint32_t* start, uint32_t* byte_cnt) {
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t e = table + kDirEntrySize * k;
    if (!fits(e, kDirEntrySize, image.length())) return false;
    const uint32_t code = get_word(image, e + 4, nvm_order);
    // Type and length share one word. A slot of length zero is free, so a type left in it does not
    // count.
    if (code_byte_cnt(code) == 0 || code_type(code) != type) continue;
    *start = get_word(image, e + 8, nvm_order);
    *byte_cnt = code_byte_cnt(code);
    return true;
  }
  return false;
}

// The image's extended directory: offset and count, when all of it lies
// inside the image.
bool image_ext_dir(const CarriedImage& image, int nvm_order, uint32_t* at, uint32_t* count) {
  uint32_t start = 0, cnt = 0;
  if (!image_entry(image, nvm_order, kDirOffset, kDirEntries, kExtDirType, &start, &cnt) ||
      start == 0 || start % 4 || !fits(start, kExtDirRecordSize, image.length()))
    return false;
  *at = start;
  *count = get_word(image, start, nvm_order);
  return *count <= kExtDirMaxImages;
}

// Copies the present block over the image's block of the same length.
int carry_block(uint32_t present_start, uint32_t present_cnt, uint32_t new_start,
                uint32_t new_cnt, CarriedImage& image, int nvm_order, bool* done) {
  *done = false;
  // A different length is no error: done stays false and the image keeps its own block.
  if (new_cnt != present_cnt || new_start % 4 || !fits(new_start, new_cnt, image.length()))
    return 0;
  // The extra word keeps the buffer non-empty for length 0 and covers a length that is no multiple
  // of four: 10 bytes need 3 words, 10 / 4 + 1.
  std::vector<uint32_t> block(new_cnt / 4 + 1);
  if (new_cnt && common_nvm_engine_read_nvram(present_start, block.data(), new_cnt, true) != 0)
    return -1;
  if (nvm_order)
    for (uint32_t i = 0; i < new_cnt / 4; ++i) put_be32(reinterpret_cast<uint8_t*>(&block[i]), block[i]);
  if (!image.put(new_start, block.data(), new_cnt / 4)) return -1;
  *done = true;
  return 0;
}

}  // namespace

int common_nvm_keep_nvm_config(uint32_t length, uint32_t* image, int nvm_order) {
  if (!image) return -1;
  const uint32_t paths = COMMON_NVM_IS_W5x() ? 1 : 2;
  for (uint32_t p = 0; p < paths; ++p) {
    const uint32_t hw = p ? kPath1MfgCfg : kPath0MfgCfg;
    const uint32_t feat = p ? kPath1FeatCfg : kPath0FeatCfg;
    int rc = carry(feat, kFeatCfgSize, length, image, nvm_order);
    // The first word of the hardware block stays the image's own. As only parts of the block are
    // carried, its checksum has to be computed again afterwards; common_nvm_engine_program_nvm
    // does that.
    if (rc == 0) rc = carry(hw + 4, kPortHwSectionOffset - 4, length, image, nvm_order);
    for (uint32_t port = 0; rc == 0 && port < 2; ++port) {
      const uint32_t section = hw + kPortHwSectionOffset + kPortHwSectionSize * port;
      // Bytes 0 to 15 and those from 40 on are carried; the pairs at 16, 24 and 32 are left, and
      // common_nvm_keep_mac can fill them one by one.
      rc = carry(section, kMacPairsFrom, length, image, nvm_order);
      if (rc == 0)
        rc = carry(section + kMacPairsTo, kPortHwSectionSize - kMacPairsTo, length, image,
                   nvm_order);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

int common_nvm_keep_mac(uint32_t offset, uint32_t length, uint32_t* image, int nvm_order) {
  if (!image) return -1;
  // Below 4 the upper word's offset would wrap. A pair outside the image is skipped and counts as
  // success.
  if (offset < 4 || offset % 4 || !fits(offset, 4, length)) return 0;
  uint32_t lower = 0, upper = 0;
  // Both words are read before either is stored, so a failed read leaves the image's pair whole.
  int rc = common_nvm_engine_read_nvram(offset, &lower, 4, true);
  if (rc == 0) rc = common_nvm_engine_read_nvram(offset - 4, &upper, 4, true);
  if (rc != 0) return rc;
  // Zeros are what common_nvm_is_l2_mac_initialized takes as an unset address; all ones would pass
  // for a real one.
  if (lower == 0xFFFFFFFF && upper == 0xFFFFFFFF) lower = upper = 0;
  put_word(image, offset, lower, nvm_order);
  put_word(image, offset - 4, upper, nvm_order);
  return 0;
}

int common_nvm_keep_iscsi_fcoe_boot_config(uint32_t length, uint32_t* image, int nvm_order,
                                           int kind) {
  if (!image) return -1;
  FlatImage flat(image, length);
  return common_nvm_keep_iscsi_fcoe_boot_config(flat, nvm_order, kind);
}

int common_nvm_keep_iscsi_fcoe_boot_config(CarriedImage& image, int nvm_order, int kind) {
  const uint32_t functions = common_nvm_number_of_morvent_functions();
  for (uint32_t f = 0; f < functions; ++f) {
    const BootBlock b = boot_block(f, kind);
    uint32_t present_start = 0, present_cnt = 0, new_start = 0, new_cnt = 0;
    if (b.regular_dir) {
      uint32_t index = kDirEntries;
      // No block in the NVM, or below none in the image, ends the carry for the remaining
      // functions too, with 0; blocks already carried stay.
      if (common_nvm_nvm_find_dir_entry(b.type, &index, nullptr) != 0) return 0;
      uint32_t sram = 0, type = 0, env = 0;
      if (common_nvm_nvm_get_dir_info(index, &present_start, &present_cnt, &sram, &type, &env) != 0)
        return -1;
      if (!image_entry(image, nvm_order, kDirOffset, kDirEntries, b.type, &new_start, &new_cnt))
        return 0;
    } else {
      uint32_t e_start = 0, e_cnt = 0, sram = 0, type = 0, env = 0;
      if (common_nvm_nvm_get_dir_info(kExtDirEntryIndex, &e_start, &e_cnt, &sram, &type, &env) != 0)
        return -1;
      if (type != kExtDirType || e_cnt == 0) return 0;
      extended_dir_image_t dir;
      if (common_nvm_nvm_parse_extended_dir_image(e_start, e_cnt, &dir) != 0) return -1;
      if (common_nvm_nvm_find_extended_dir_entry(b.type, &dir, nullptr, &present_start, nullptr,
                                                 &present_cnt, nullptr) != 0)
        return 0;
      uint32_t at = 0, count = 0;
      // Unlike the other misses, an image without a usable extended directory passes over this
      // function only.
      if (!image_ext_dir(image, nvm_order, &at, &count)) continue;
      // Entries begin 8 bytes into the record, after the count and one further word.
      if (!image_entry(image, nvm_order, at + 8, count, b.type, &new_start, &new_cnt)) return 0;
    }
    bool done = false;
    if (carry_block(present_start, present_cnt, new_start, new_cnt, image, nvm_order, &done) != 0)
      return -1;
    if (!done) return 0;
  }
  return 0;
}
