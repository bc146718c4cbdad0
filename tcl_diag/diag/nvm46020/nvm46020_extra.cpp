/*
 * Adds two kinds of image to the extended directory on boards whose subsystem ids call for them,
 * and rewrites a damaged BDN block on one board type. Both entry points first read the ids from
 * shared memory and quietly stop if they cannot, then look the image up and create an empty one if
 * it is absent. Neither returns a status.
 */
#include "tcl_diag/diag/nvm46020/nvm46020_extra.h"

#include <vector>

#include "foundation/crc32.h"
#include "host/adapter.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "formats/nvm46020_image_table.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"

namespace {

using namespace nvm46020;

constexpr uint32_t kShmemBaseReg = 0xA2B4;
constexpr uint32_t kBdnType = 0xC0800003, kShadowType = 0x10800001;
constexpr uint32_t kDamageMarks[] = {13, 78, 115, 148, 202};

struct Board {
  uint32_t sub_vendor, sub_id;
};

// The base register must be read first, and a base of 0 counts as failure. The word at base + 56
// holds both ids: 0x12345678 gives sub_vendor 0x5678 and sub_id 0x1234. On failure b is unchanged.
bool read_board(Board* b) {
  const NVM_INTERFACE* rec = gpIVm2Nvm;
  uint32_t base = 0, word = 0;
  if (!rec || !rec->td_read_reg32 || rec->td_read_reg32(rec->dev_selector, kShmemBaseReg, &base) ||
      base == 0 || rec->td_read_reg32(rec->dev_selector, base + 56, &word))
    return false;
  *b = {word & 0xFFFF, word >> 16};
  return true;
}

// Creates an empty image of the row's kind, without version check.
void create_empty(const char* name, uint32_t size) {
  const ImageKind* kind = find_kind_by_name(name);
  if (!kind) return;
  std::vector<uint8_t> zeros(size, 0);
  // The result is dropped and messages are off, so a failed creation shows only as an image still
  // absent on the next call.
  common_nvm_engine_prog_image_in_extended_dir(zeros.data(), size, kind->index, 0, 1, 0, 0);
}

// A failed lookup counts as absent, so callers then try to create the image.
bool ext_dir_has(uint32_t type, uint32_t* start) {
  uint32_t present = 0, cnt = 0;
  int32_t index = -1;
  return common_nvm_nvm_find_image_in_extended_dir(&present, type, start, &cnt, &index) == 0 &&
         present;
}

}  // namespace

void add_bdn_image() {
  Board b{};
  if (!read_board(&b)) return;
  if (b.sub_vendor != kServerMakerSubVendorId && b.sub_vendor != kServerMakerSubVendorId2) return;
  uint32_t start = 0;
  if (!ext_dir_has(kBdnType, &start)) {
    create_empty("BDN", kBdnImageSize);
    return;
  }
  // On other boards an existing block is left as it is, whatever it contains.
  if (b.sub_id != kBdnRepairSubsystemId) return;
  std::vector<uint8_t> block(kBdnBlockSize);
  uint32_t got = 0;
  if (common_nvm_engine_dump_nvm_into_buf(block.data(), 1, kBdnBlockSize, start, &got) != 0) {
    printfWrapper("NVM read failed for BDN !");
    return;
  }
  bool damaged = false;
  // One 0xFF at any of the marked offsets is enough to condemn the block.
  for (uint32_t at : kDamageMarks) damaged |= block[at] == 0xFF;
  if (!damaged) return;
  // The block and its CRC word in one write.
  std::vector<uint32_t> words(kBdnBlockSize / 4 + 1, 0);
  // The length word must be in place before the CRC runs, since the CRC covers it. The rest of the
  // block stays zero, so the old contents are not kept, and the extra last word, outside the CRC
  // range, receives the result.
  words[0] = kBdnBlockSize;
  uint32_t reg = 0xFFFFFFFF;
  common_nvm_compute_crc(words.data(), kBdnBlockSize, false, &reg);
  words[kBdnBlockSize / 4] = ~SwapByteU32(reg);
  if (common_nvm_write_nvram(start, words.data(), kBdnBlockSize + 4, true) != 0)
    printfWrapper("NVM write failed for BDN !");
}

void add_shadow_pelk_ncsi_image() {
  Board b{};
  if (!read_board(&b)) return;
  // One vendor id qualifies alone; the earlier vendor's boards also need a listed subsystem id.
  bool listed = b.sub_vendor == kShadowOemSubVendorId;
  if (b.sub_vendor == kEarlierVendorId)
    for (uint32_t id : kShadowOemSubsystemIds) listed |= b.sub_id == id;
  if (!listed) return;
  uint32_t start = 0;
  if (ext_dir_has(kShadowType, &start)) return;
  create_empty("BOOT_CFG_SHADOW", kShadowImageSize);
}
