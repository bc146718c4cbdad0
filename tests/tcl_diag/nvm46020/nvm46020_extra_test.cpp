// Extra images for particular boards: the BDN image of the server maker's
// boards (and its repair), the boot-configuration shadow image of one
// OEM's boards; both only once, and never on another maker's board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "host/adapter.h"
#include "tcl_diag/diag/nvm46020/nvm46020_extra.h"
#include "tests/support/nvm46020_engine_fixture.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_be32;
using testsupport::nvm_payload;

// Runs the two routines that add board-specific images and inspects the NVM they leave behind.
// board() installs an NVM, places the subsystem ids in shared memory and clears the write counter;
// in_engine() runs a routine; ext_entry() then finds the image in the extended directory. Most
// checks rest on writes_ and nvm(), so board() has to come first in each case.
constexpr uint32_t kBdn = 0xC0800003, kShadow = 0x10800001, kShmem = 0x10000;

// Start and byte count of type in the extended directory (0 when absent).
std::pair<uint32_t, uint32_t> ext_entry(const NvmBytes& nvm, uint32_t type) {
  // Directory entries are 12 bytes from offset 20, so entry 15 is at 200, with its type word at +4
  // and its offset at +8. The mask 0xF0800003 keeps the type bits and 0x007FFFFC the byte count:
  // 0xE100030C is type 0xE0000000 with 780 bytes.
  const uint32_t e15 = 20 + 12 * 15;
  if ((nvm_be32(nvm, e15 + 4) & 0xF0800003) != 0xE0000000) return {0, 0};
  const uint32_t x = nvm_be32(nvm, e15 + 8);
  // The word at x is the entry count; the limit of 64 bounds the loop when that word is garbage.
  // Entry i starts at x + 8 + 12 * i, so its type word is at x + 12 + 12 * i and its start 4 bytes
  // later.
  for (uint32_t i = 0; i < nvm_be32(nvm, x) && i < 64; ++i)
    if ((nvm_be32(nvm, x + 12 + 12 * i) & 0xF0800003) == type)
      return {nvm_be32(nvm, x + 16 + 12 * i), nvm_be32(nvm, x + 12 + 12 * i) & 0x007FFFFC};
  return {0, 0};
}

class ExtraImages : public testsupport::Nvm46020Engine {
 protected:
  void board(uint32_t sub_vendor, uint32_t sub_id, const NvmBytes& nvm) {
    use_nvm(nvm, NvmGen::W7);
    writes_ = 0;
    api_.registers[0xA2B4] = kShmem;
    // The subsystem id takes the high half: 0x5678 with sub-vendor 0x1234 is stored as 0x56781234.
    api_.registers[kShmem + 56] = sub_id << 16 | sub_vendor;
    api_.registers[0xA720] = 0;
    api_.registers[0xA750] = 0;
  }
  static NvmBytes plain_nvm(bool with_bdn = false, uint8_t bdn_mark = 0) {
    testsupport::Nvm46020Builder b(NvmGen::W7, 128 * 1024);
    b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(256, "", 0, 5));
    if (with_bdn) {
      NvmBytes p = nvm_payload(nvm46020::kBdnImageSize, "", 0, 6);
      // Has to run before the mark is set, because it also covers byte 78. A mark of 0x11 blends
      // in and counts as sound; 0xFF counts as damaged.
      for (size_t i = 0; i < 300; ++i) p[i] = 0x11;
      p[78] = bdn_mark;
      b.add_ext_image(kBdn, 0x01000000, p);
    }
    return b.build();
  }
};

TEST_F(ExtraImages, AnotherMakersBoardIsLeftAlone) {
  board(0x1234, 0x5678, plain_nvm());
  in_engine([] {
    add_bdn_image();
    add_shadow_pelk_ncsi_image();
    return 0;
  });
  EXPECT_EQ(writes_, 0u);
}

TEST_F(ExtraImages, ServerBoardGetsOneEmptyBdnImage) {
  board(kServerMakerSubVendorId2, 0x0001, plain_nvm());
  in_engine([] { add_bdn_image(); return 0; });
  const auto bdn = ext_entry(nvm(), kBdn);
  ASSERT_EQ(bdn.second, nvm46020::kBdnImageSize + 4);
  for (uint32_t i = 0; i < nvm46020::kBdnImageSize; ++i) ASSERT_EQ(nvm()[bdn.first + i], 0) << i;
  EXPECT_EQ(faults(), std::vector<std::string>{});
  // Twice: the second run changes nothing.
  const NvmBytes once = nvm();
  const uint32_t w = writes_;
  in_engine([] { add_bdn_image(); return 0; });
  EXPECT_EQ(writes_, w);
  EXPECT_TRUE(nvm() == once);
}

TEST_F(ExtraImages, DamagedBdnOnTheListedBoardIsRewrittenWithAFreshCrc) {
  board(kServerMakerSubVendorId, nvm46020::kBdnRepairSubsystemId, plain_nvm(true, 0xFF));
  in_engine([] { add_bdn_image(); return 0; });
  const auto bdn = ext_entry(nvm(), kBdn);
  EXPECT_EQ(nvm_be32(nvm(), bdn.first), nvm46020::kBdnBlockSize);
  for (uint32_t i = 4; i < nvm46020::kBdnBlockSize; ++i) ASSERT_EQ(nvm()[bdn.first + i], 0) << i;
  const uint8_t* c = nvm().data() + bdn.first + nvm46020::kBdnBlockSize;
  // The checksum is stored lowest byte first, unlike the big-endian size word at the start of the
  // block, so nvm_be32 would read it reversed.
  const uint32_t stored = uint32_t(c[0]) | c[1] << 8 | c[2] << 16 | uint32_t(c[3]) << 24;
  EXPECT_EQ(stored, ~KQComputeCrc32(nvm().data() + bdn.first, nvm46020::kBdnBlockSize, 0xFFFFFFFF));
  // Sound now: a second run leaves it.
  const uint32_t w = writes_;
  in_engine([] { add_bdn_image(); return 0; });
  EXPECT_EQ(writes_, w);
}

TEST_F(ExtraImages, SoundBdnOrAnotherBoardKeepsTheImage) {
  board(kServerMakerSubVendorId, nvm46020::kBdnRepairSubsystemId, plain_nvm(true, 0x11));
  in_engine([] { add_bdn_image(); return 0; });
  EXPECT_EQ(writes_, 0u);
  // The damage alone is not enough: without the listed subsystem id the image stays as it is.
  board(kServerMakerSubVendorId, 0x0002, plain_nvm(true, 0xFF));
  in_engine([] { add_bdn_image(); return 0; });
  EXPECT_EQ(writes_, 0u);
}

TEST_F(ExtraImages, OemBoardsGetOneShadowImage) {
  // A board qualifies by its sub-vendor id alone, or by kEarlierVendorId together with a listed
  // subsystem id. The last case below has that vendor with an unlisted id and gets nothing.
  for (const auto& ids : std::vector<std::pair<uint32_t, uint32_t>>{
           {nvm46020::kShadowOemSubVendorId, 0x0001}, {kEarlierVendorId, nvm46020::kShadowOemSubsystemIds[2]}}) {
    board(ids.first, ids.second, plain_nvm());
    in_engine([] { add_shadow_pelk_ncsi_image(); return 0; });
    EXPECT_EQ(ext_entry(nvm(), kShadow).second, nvm46020::kShadowImageSize + 4);
    const NvmBytes once = nvm();
    in_engine([] { add_shadow_pelk_ncsi_image(); return 0; });
    EXPECT_TRUE(nvm() == once);
    EXPECT_EQ(faults(), std::vector<std::string>{});
  }
  board(kEarlierVendorId, 0x0001, plain_nvm());
  in_engine([] { add_shadow_pelk_ncsi_image(); return 0; });
  EXPECT_EQ(writes_, 0u);
}

}  // namespace
