// The user block (grows only, keeps its old contents at its start) and the
// VLAN table image of 10G line adapters.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tcl_diag/diag/commands/usrblk_cmd.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm_tool_fixture.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;

constexpr uint32_t kSize = 64 * 1024;
constexpr uint32_t kExtDirBytes = 780;  // the record and its CRC word
constexpr uint32_t kUsrBlk = 0xB0000003, kVlanTable = 0x80800001, kVpd = 0xA0000001;

// The boot code, a VPD image and a user block of user_block_data bytes
// (none for 0), the extended directory after them; or, with
// block_last, the extended directory before the user block, which then has
// free room right behind it.
NvmBytes nvm_with(NvmGen gen, uint32_t user_block_data, bool block_last = false) {
  testsupport::Nvm46020Builder b(gen, kSize);
  b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
  const uint32_t vpd = b.add_ext_image(kVpd, 0x01000000, nvm_payload(256, "", 0, 5));
  uint32_t at = 0;
  if (block_last) {
    b.place_ext_dir_at(vpd + 260);
    at = vpd + 260 + kExtDirBytes;
  }
  if (user_block_data)
    b.add_ext_image(kUsrBlk, 0x01000000, nvm_payload(user_block_data, "", 0, 9), 0, at);
  return b.build();
}

class UserBlock : public testsupport::NvmTool46020 {
 protected:
  int usrblk(const std::vector<std::string>& args) {
    std::vector<std::string> words{"usrblk"};
    words.insert(words.end(), args.begin(), args.end());
    Tcl_ResetResult(interp_);
    testsupport::TclWords w(words);
    return in_engine([&] { return tcl_al_nvm_usrblk_cmd(nullptr, interp_, w.objc(), w.objv()); });
  }
  // The user block's data (CRC word left out) as the engine reads it.
  std::vector<uint8_t> block() {
    return in_engine([&] {
      uint32_t present = 0, start = 0, length = 0;
      std::vector<uint8_t> out;
      if (common_nvm_nvm_find_image_in_extended_dir(&present, kUsrBlk, &start, &length, nullptr) !=
              0 ||
          !present || length < 4)
        return out;
      out.resize(length - 4);
      common_nvm_engine_read_nvram(start, reinterpret_cast<uint32_t*>(out.data()), length - 4,
                                   true);
      return out;
    });
  }
  // Makes the n-th NVM write from now on fail (and, with and_later, every
  // one after it); a torn one lands the first half of its words before it
  // fails.
  void fail_write(uint32_t n, bool torn, bool and_later = false) {
    auto write = api_->WriteFirmware;
    auto count = std::make_shared<uint32_t>(0);
    api_->WriteFirmware = [=](uint32_t h, uint32_t off, uint32_t* w, uint32_t words,
                              const char* key) {
      ++*count;
      if (*count < n || (*count > n && !and_later)) return write(h, off, w, words, key);
      if (torn) write(h, off, w, words / 2, key);
      return uint32_t(OVMAPI_E_WRITE_FAILED);
    };
  }
};

TEST_F(UserBlock, ANewBlockOfZeros) {
  use_nvm(nvm_with(NvmGen::W7, 0), NvmGen::W7);
  EXPECT_EQ(usrblk({"-s", "32"}), 0) << result();
  EXPECT_EQ(block(), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_F(UserBlock, GrowingKeepsTheOldContentsAtTheStart) {
  use_nvm(nvm_with(NvmGen::W7, 64), NvmGen::W7);
  const std::vector<uint8_t> old = block();
  ASSERT_EQ(old.size(), 64u);
  EXPECT_EQ(usrblk({"-s", "64"}), 1);
  EXPECT_EQ(result(), "A bigger user block exists.");
  EXPECT_EQ(usrblk({"-s", "128"}), 0) << result();
  std::vector<uint8_t> expected = old;
  expected.resize(128, 0);
  EXPECT_EQ(block(), expected);
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

TEST_F(UserBlock, AFileFillsTheBlockBehindTheOldContents) {
  use_nvm(nvm_with(NvmGen::W7, 64), NvmGen::W7);
  const std::vector<uint8_t> old = block();
  std::string content(128, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(0x80 + i);
  const std::string path = capture.write("blk.bin", content);
  EXPECT_EQ(usrblk({"-f", capture.write("odd.bin", std::string(102, 'x'))}), 1);
  EXPECT_EQ(result(), "Byte count must be a multiple of four bytes.");
  EXPECT_EQ(usrblk({"-f", path}), 0) << result();
  std::vector<uint8_t> expected = old;
  expected.insert(expected.end(), content.begin() + 64, content.end());
  EXPECT_EQ(block(), expected);
}

// Room beside the old block exists only once the search closes the hole
// behind it: another image and the extended directory move down and the
// new block goes into the room that joins at the top. The directory written
// last is the one the moves left, with the new block in it.
TEST_F(UserBlock, GrowingBesideAfterTheSearchMovesOtherImages) {
  testsupport::Nvm46020Builder b(NvmGen::W7, kSize);
  b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
  b.add_ext_image(kVpd, 0x01000000, nvm_payload(256, "", 0, 5));
  const uint32_t old_at = b.add_ext_image(kUsrBlk, 0x01000000, nvm_payload(64, "", 0, 9));
  // A 500-byte hole behind the block, the filler, the extended directory
  // and 500 free bytes at the end: neither gap holds the 900 bytes of the
  // new block.
  const uint32_t filler_at = old_at + 68 + 500;
  const uint32_t filler = kSize - 500 - kExtDirBytes - filler_at - 4;
  b.add_ext_image(kVlanTable, 0x01000000, nvm_payload(filler, "", 0, 3), 0, filler_at);
  b.place_ext_dir_at(filler_at + filler + 4);
  const NvmBytes image = b.build();
  ASSERT_EQ(testsupport::validate_nvm46020(image, NvmGen::W7), std::vector<std::string>{});
  use_nvm(image, NvmGen::W7);
  std::vector<uint8_t> grown = block();
  grown.resize(896, 0);
  ASSERT_EQ(usrblk({"-s", "896"}), 0) << result();
  EXPECT_EQ(faults(), std::vector<std::string>{});
  EXPECT_EQ(block(), grown);
  EXPECT_EQ(testsupport::nvm_locate(nvm(), kVlanTable).start, old_at + 68) << "the filler moved";
  EXPECT_EQ(testsupport::nvm_image_bytes(nvm(), kVlanTable),
            testsupport::nvm_image_bytes(image, kVlanTable));
  EXPECT_EQ(testsupport::nvm_image_bytes(nvm(), kVpd), testsupport::nvm_image_bytes(image, kVpd));
}

struct Refusal {
  std::vector<std::string> args;
  std::string result;
};

class UserBlockRefusal : public UserBlock, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UserBlockRefusal, WritesNothing) {
  use_nvm(nvm_with(NvmGen::W7, 64), NvmGen::W7);
  const NvmBytes before = nvm();
  EXPECT_EQ(usrblk(GetParam().args), 1);
  EXPECT_EQ(result(), GetParam().result);
  EXPECT_EQ(nvm(), before);
}

const char* const kUsage = "wrong # args: should be \"usrblk -s <size> or -f <file name>\"";

INSTANTIATE_TEST_SUITE_P(
    Words, UserBlockRefusal,
    ::testing::Values(Refusal{{"-s", "10"}, "Byte count must be a multiple of four bytes."},
                      Refusal{{"-s", "ten"}, "expected integer but got \"ten\""},
                      Refusal{{"-f", "/nonexistent/blk.bin"}, "File does not exist."},
                      Refusal{{"-s", "8", "-f", "x"}, kUsage}, Refusal{{"-x", "8"}, kUsage},
                      Refusal{{}, kUsage}));

TEST_F(UserBlock, OnlyThirdGenerationChipsHaveIt) {
  use_nvm(nvm_with(NvmGen::W6, 0), NvmGen::W6);
  const NvmBytes before = nvm();
  EXPECT_EQ(usrblk({"-s", "32"}), 60);
  EXPECT_EQ(nvm(), before);
}

// What a failed growth says: a block is still named, or none is.
const char* const kKept = "Failed to program user block !!\n";
const char* const kLost = "Failed to program user block !!\nThe old user block was lost.\n";

// A block of old_data bytes grown to grow bytes, before the extended
// directory or last before free room (where the room finder would put the
// new block over the old one), or too big to sit beside the old one (it
// then takes the old one's place).
struct GrowthLayout {
  const char* name;
  uint32_t old_data;
  bool block_last;
  uint32_t grow;
  bool beside;  // the new block is written beside the old one
};

// The n-th NVM write of a growth fails, whole or torn (the first half of
// its words land), for every n of a clean run: the command reports it, and
// the extended directory names the old block or the new one, each whole,
// never neither (in place, the old block is programmed again from the
// bytes read before). A torn request over a record the engine rewrites in
// place (the directory or the extended directory) leaves that one record
// failing its CRC, the hardware having no atomic write of it; beside, the
// old block's bytes are then still whole where they were.
class UserBlockFaultPlan : public UserBlock, public ::testing::WithParamInterface<GrowthLayout> {};

TEST_P(UserBlockFaultPlan, LeavesTheOldBlockOrTheNew) {
  const GrowthLayout& l = GetParam();
  const NvmBytes image = nvm_with(NvmGen::W7, l.old_data, l.block_last);
  const std::string grow = std::to_string(l.grow);
  use_nvm(image, NvmGen::W7);
  const std::vector<uint8_t> old = block();
  ASSERT_EQ(usrblk({"-s", grow}), 0) << result();
  const uint32_t total = writes_;
  std::vector<uint8_t> grown = old;
  grown.resize(l.grow, 0);
  ASSERT_EQ(block(), grown);
  ASSERT_GE(total, 2u);
  // Each block with its CRC word, as the NVM holds it.
  const NvmBytes old_bytes = testsupport::nvm_image_bytes(image, kUsrBlk);
  const NvmBytes new_bytes = testsupport::nvm_image_bytes(nvm(), kUsrBlk);
  const testsupport::NvmPlace old_place = testsupport::nvm_locate(image, kUsrBlk);
  const testsupport::NvmPlace new_place = testsupport::nvm_locate(nvm(), kUsrBlk);
  ASSERT_EQ(old_bytes.size(), l.old_data + 4u);
  ASSERT_EQ(new_bytes.size(), l.grow + 4u);
  EXPECT_EQ(new_place.start == old_place.start, !l.beside) << "where the new block went";
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    for (uint32_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n) + " of " +
                   std::to_string(total));
      use_nvm(image, NvmGen::W7);
      fail_write(n, f.partial != 0);
      EXPECT_EQ(usrblk({"-s", grow}), 1);
      const std::vector<std::string> found = faults();
      if (f.partial && testsupport::torn_record(found)) {
        // In place, whether a block is still named depends on where the
        // record tore.
        if (!l.beside) {
          EXPECT_TRUE(result() == kKept || result() == kLost) << result();
          continue;
        }
        EXPECT_EQ(result(), kKept);
        const NvmBytes now(nvm().begin() + old_place.start,
                           nvm().begin() + old_place.start + old_bytes.size());
        EXPECT_EQ(now, old_bytes);
        continue;
      }
      EXPECT_EQ(result(), kKept);
      EXPECT_EQ(found, std::vector<std::string>{});
      const NvmBytes now = testsupport::nvm_image_bytes(nvm(), kUsrBlk);
      EXPECT_TRUE(now == old_bytes || now == new_bytes) << now.size();
    }
  }
}

// Every write from the n-th on fails (the NVM stops taking writes): when the
// old block's entry went and neither block could be programmed after, the
// command says the old block was lost; otherwise the old block or the new
// one is still named and whole.
TEST_P(UserBlockFaultPlan, SaysWhenTheOldBlockWasLost) {
  const GrowthLayout& l = GetParam();
  const NvmBytes image = nvm_with(NvmGen::W7, l.old_data, l.block_last);
  const std::string grow = std::to_string(l.grow);
  use_nvm(image, NvmGen::W7);
  ASSERT_EQ(usrblk({"-s", grow}), 0) << result();
  const uint32_t total = writes_;
  const NvmBytes old_bytes = testsupport::nvm_image_bytes(image, kUsrBlk);
  const NvmBytes new_bytes = testsupport::nvm_image_bytes(nvm(), kUsrBlk);
  uint32_t lost = 0;
  for (uint32_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("writes from " + std::to_string(n) + " of " + std::to_string(total));
    use_nvm(image, NvmGen::W7);
    fail_write(n, false, true);
    EXPECT_EQ(usrblk({"-s", grow}), 1);
    EXPECT_EQ(faults(), std::vector<std::string>{});
    const NvmBytes now = testsupport::nvm_image_bytes(nvm(), kUsrBlk);
    if (now.empty()) {
      ++lost;
      EXPECT_EQ(result(), kLost);
    } else {
      EXPECT_TRUE(now == old_bytes || now == new_bytes) << now.size();
      EXPECT_EQ(result(), kKept);
    }
  }
  EXPECT_EQ(lost > 0, !l.beside) << "only a block that gave up its place can be lost";
}

INSTANTIATE_TEST_SUITE_P(Layouts, UserBlockFaultPlan,
                         ::testing::Values(GrowthLayout{"BlockFirst", 64, false, 128, true},
                                           GrowthLayout{"BlockLast", 64, true, 128, true},
                                           GrowthLayout{"NoRoomBeside", 30000, true, 34000, false}),
                         [](const ::testing::TestParamInfo<GrowthLayout>& p) {
                           return std::string(p.param.name);
                         });

class VlanTable : public UserBlock {
 protected:
  int vlant(const std::vector<std::string>& args) {
    std::vector<std::string> words{"vlant"};
    words.insert(words.end(), args.begin(), args.end());
    return run(&IFwUpgVm2::tcl_al_nvm_vlant_cmd, words);
  }
  bool has_table() {
    return in_engine([&] {
      uint32_t present = 0;
      common_nvm_nvm_find_image_in_extended_dir(&present, kVlanTable, nullptr, nullptr, nullptr);
      return present != 0;
    });
  }
};

TEST_F(VlanTable, SecondGenerationHasNoTableWhateverItsIds) {
  use_nvm(nvm_with(NvmGen::W6, 0), NvmGen::W6);
  set_toe("SVID", "0x1f5b");
  EXPECT_EQ(vlant({}), 60);
  EXPECT_FALSE(has_table());
}

TEST_F(VlanTable, OtherSubsystemVendorsHaveNoTable) {
  use_nvm(nvm_with(NvmGen::W7, 0), NvmGen::W7);
  set_toe("SVID", "0x1234");
  set_toe("SSID", "0x0001");
  EXPECT_EQ(vlant({}), 60);
}

TEST_F(VlanTable, CreatedOnceAndRebuiltOnReset) {
  use_nvm(nvm_with(NvmGen::W7, 0), NvmGen::W7);
  set_toe("SVID", "0x1f5b");
  EXPECT_EQ(vlant({"-RESET"}), 0);
  EXPECT_EQ(console(), "VLAN_TABLE not found.\n\n");
  EXPECT_FALSE(has_table());
  EXPECT_EQ(vlant({}), 0);
  EXPECT_TRUE(has_table());
  EXPECT_EQ(faults(), std::vector<std::string>{});
  EXPECT_EQ(vlant({}), 0);
  EXPECT_EQ(console(), "Skip creating VLAN_TABLE image as it already exists.\n\n");
  EXPECT_EQ(vlant({"-reset"}), 0);
  EXPECT_EQ(console().rfind("VLAN_TABLE image exists, Upgrading to Rev1\n", 0), 0u);
  EXPECT_TRUE(has_table());
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

}  // namespace
