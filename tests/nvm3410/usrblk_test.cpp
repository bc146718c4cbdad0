// The user block and VPD show commands and the device switch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/vpd_block.h"
#include "nvm3410/usrblk.h"
#include "tests/support/engine_capture.h"
#include "tests/support/engine_words.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;
// The tests look the block up in the directory by this type word, because an enlargement may move
// it to another address.
constexpr uint32_t kUserBlock = 0xA0000000;

int usrblk(Nvm3410Rig& rig, const std::string& size) {
  return run_engine_cmd(rig, nvm3410::toe_nvm_usrblk_cmd, {"usrblk", size});
}

// Empty data leaves the directory entry out, so the command has to create the block. Otherwise the
// data becomes directory entry 0 at 0x1000.
Bytes with_user_block(const Bytes& data) {
  Nvm3410Builder b(0x4000);
  b.boot_code(counting_image(0x100, 9), 0x600);
  if (!data.empty()) b.image(0, kUserBlock, 1, 0x1000, data, 0xFFFFFFFF);
  return b.seal().bytes();
}

TEST(Nvm3410UserBlock, SizeMustBeAMultipleOfFour) {
  EngineCapture cap;
  Nvm3410Rig rig(with_user_block({}));
  EXPECT_EQ(usrblk(rig, "6"), 1);
  EXPECT_EQ(rig.result(), "Byte count must be a multiple of four bytes.");
  EXPECT_TRUE(rig.writes.empty());
}

TEST(Nvm3410UserBlock, NewBlockIsZeroesWithItsCrcCounted) {
  EngineCapture cap;
  Nvm3410Rig rig(with_user_block({}));
  ASSERT_EQ(usrblk(rig, "256"), 0) << rig.result();
  uint32_t at = 0, count = 0;
  ASSERT_TRUE(find_entry(rig.nvm, kUserBlock, &at, &count));
  // The entry's count takes in the CRC word: 256 bytes of data plus 4 gives 260.
  EXPECT_EQ(count, 260u);
  EXPECT_EQ(file_form(rig.nvm, at, 256), Bytes(256, 0));
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
}

TEST(Nvm3410UserBlock, EnlargingKeepsTheDataAndSmallerSizesAreRefused) {
  EngineCapture cap;
  const Bytes old = counting_image(256, 4);
  Nvm3410Rig rig(with_user_block(old));
  // An equal size is refused as well as a smaller one: 256 against the existing 256 gives the same
  // message as 128.
  for (const char* size : {"256", "128"}) {
    EXPECT_EQ(usrblk(rig, size), 1) << size;
    EXPECT_EQ(rig.result(), "A bigger user block exists.");
  }
  ASSERT_EQ(usrblk(rig, "512"), 0) << rig.result();
  uint32_t at = 0, count = 0;
  ASSERT_TRUE(find_entry(rig.nvm, kUserBlock, &at, &count));
  EXPECT_EQ(count, 516u);
  // The old 256 bytes must stay in front, and the 256 added ones must read as zero.
  Bytes want = old;
  want.resize(512, 0);
  EXPECT_EQ(file_form(rig.nvm, at, 512), want);
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
}

// Each write of an enlargement failing in turn: the command fails and the
// user block still holds the old data.
TEST(Nvm3410UserBlock, FailedEnlargementKeepsTheOldBlock) {
  EngineCapture cap;
  const Bytes old = counting_image(256, 4);
  // A run without failures counts the writes, so that the loop can fail each of them by its
  // number.
  int writes = 0;
  {
    Nvm3410Rig rig(with_user_block(old));
    ASSERT_EQ(usrblk(rig, "512"), 0);
    writes = int(rig.writes.size());
  }
  ASSERT_GT(writes, 2);
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    // A fresh adapter for each n, as a failed run may already have changed the NVM.
    Nvm3410Rig rig(with_user_block(old));
    rig.fail_write_at = n;
    EXPECT_EQ(usrblk(rig, "512"), 1);
    uint32_t at = 0, count = 0;
    // The entry is looked up again, because it may name either the old place or the new one.
    // Comparing the first 256 bytes and checking the CRC over the entry's own count fits both.
    ASSERT_TRUE(find_entry(rig.nvm, kUserBlock, &at, &count));
    EXPECT_EQ(file_form(rig.nvm, at, 256), old);
    EXPECT_TRUE(block_ok(rig.nvm, at, count));
  }
}

TEST(Nvm3410VpdShow, PrintsOnlyTheTextsPresentEachUnderItsLabel) {
  EngineCapture cap;
  _vpd_info_t v;
  // Zeroing makes every text that is not set below an empty string, and those must print no label
  // at all.
  memset(&v, 0, sizeof v);
  strcpy(v.product_name, "Velmax Adapter");
  strcpy(v.serial_number, "SN0042");
  strcpy(v.v0, "V0 text");
  Bytes block(256, 0);
  ASSERT_TRUE(set_vpd_info(&v, block.data()));
  Nvm3410Builder b(0x4000);
  b.boot_code(counting_image(0x100, 9), 0x600).vpd(block);
  Nvm3410Rig rig(b.seal().bytes());
  ASSERT_EQ(nvm3410::toe_nvm_vpd_show_cmd(rig.rec(), 0, nullptr), 0) << rig.result();
  EXPECT_EQ(cap.console(),
            "VPD information :\n\nProduct Name: Velmax Adapter\n\nSerial Number: SN0042\n\n"
            "VPD (V0): V0 text\n\n");
}

TEST(Nvm3410ExecDev, EvaluatesTheDeviceCommandWithoutDisplay) {
  Nvm3410Rig rig(with_user_block({}));
  nvm3410::exec_dev(rig.rec(), 2);
  EXPECT_EQ(rig.scripts, std::vector<std::string>{"device 2 -no_display"});
}

}  // namespace
