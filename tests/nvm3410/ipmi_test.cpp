// The IPMI configuration image: its cfg and crc sub-commands and the
// console display routines.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "nvm3410/ipmi.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;
using namespace nvm3410;

// Runs the IPMI commands with real Tcl objects on an in-memory NVM and checks the image they keep
// under directory entry 0x70000000. The commands create that image when it is absent, change its
// settings byte at offset 214 and keep its checksums right. Tests find the image through the
// directory after a command and then look at its bytes, the Tcl result and the console text. The
// last test makes each write of a store fail in turn.
int run(Nvm3410Rig& rig, int (*cmd)(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]),
        std::vector<std::string> words) {
  std::vector<Tcl_Obj*> objv;
  for (const std::string& w : words) {
    objv.push_back(Tcl_NewStringObj(w.c_str(), -1));
    // The reference keeps each object alive while the command uses it; the matching release
    // follows the call.
    Tcl_IncrRefCount(objv.back());
  }
  // Text left by an earlier command would otherwise mix with this one's result.
  rig.reset_result();
  const int rc = cmd(nullptr, rig.interp(), static_cast<int>(objv.size()), objv.data());
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  return rc;
}

// The image is looked up on each call, so the answer holds wherever the last store has put it.
uint8_t config_byte(const Nvm3410Rig& rig) {
  uint32_t at = 0;
  EXPECT_TRUE(find_entry(rig.nvm, 0x70000000, &at, nullptr));
  return rig.nvm[at + 214];
}

// Each test gets a fresh sealed NVM with no IPMI image in it, so the first command that needs the
// image has to create it.
struct IpmiTest : ::testing::Test {
  EngineCapture cap;
  Nvm3410Rig rig{Nvm3410Builder(0x4000).seal().bytes()};
};

TEST_F(IpmiTest, CrcOfAMissingImageCreatesItAndReportsOk) {
  ASSERT_EQ(run(rig, toe_ipmi_crc_cmd, {"crc"}), 0);
  uint32_t at = 0, count = 0, sram = 0;
  ASSERT_TRUE(find_entry(rig.nvm, 0x70000000, &at, &count, &sram));
  EXPECT_EQ(count, 556u);
  EXPECT_EQ(sram, 0x08000000u);
  EXPECT_EQ(get_be32(rig.nvm, at), 0x06000000u);
  // The image carries two checksums, one inside the other: the first 552 bytes end in their own at
  // offset 548, and the whole 556 bytes end in a second one.
  EXPECT_TRUE(block_ok(rig.nvm, at, 552));
  EXPECT_TRUE(block_ok(rig.nvm, at, 556));
  // The command prints the checksum in decimal.
  const std::string crc = std::to_string(get_be32(rig.nvm, at + 548));
  EXPECT_EQ(rig.result(), "OK " + crc);
  EXPECT_EQ(validate_nvm(rig.nvm), std::vector<std::string>{});
}

// A directory entry placing the image off a word boundary is a damaged
// NVM: both commands refuse it, read nothing past the image and change
// nothing.
TEST(IpmiImage, AnImageOffAWordBoundaryIsRefused) {
  EngineCapture cap;
  const Bytes nvm = Nvm3410Builder(0x4000).image(0, 0x70000000, 0, 0x1C02, counting_image(552, 4)).seal().bytes();
  Nvm3410Rig rig(nvm);
  EXPECT_EQ(run(rig, toe_ipmi_crc_cmd, {"crc"}), 1);
  EXPECT_EQ(run(rig, toe_ipmi_cfg_cmd, {"cfg", "1=2", "save"}), 1);
  EXPECT_EQ(rig.nvm, nvm);
}

TEST_F(IpmiTest, CrcFixRepairsABadWordAndOtherWordsAreRefused) {
  run(rig, toe_ipmi_crc_cmd, {"crc"});
  uint32_t at = 0;
  find_entry(rig.nvm, 0x70000000, &at, nullptr);
  const uint32_t good = get_be32(rig.nvm, at + 548);
  // The stored checksum is damaged, not the data, so the value computed by the command is still
  // the good one.
  put_be32(rig.nvm, at + 548, 0x12345678);
  ASSERT_EQ(run(rig, toe_ipmi_crc_cmd, {"crc"}), 0);
  // Without -fix the command succeeds and gives the computed value followed by the stored one, and
  // repairs nothing.
  EXPECT_EQ(rig.result(), std::to_string(good) + " " + std::to_string(0x12345678));
  ASSERT_EQ(run(rig, toe_ipmi_crc_cmd, {"crc", "-fix"}), 0);
  EXPECT_EQ(rig.result(), "Fixed " + std::to_string(good));
  // The repair may have written the image elsewhere, so its address is fetched again.
  find_entry(rig.nvm, 0x70000000, &at, nullptr);
  EXPECT_EQ(get_be32(rig.nvm, at + 548), good);
  EXPECT_EQ(run(rig, toe_ipmi_crc_cmd, {"crc", "-fixx"}), 1);
  EXPECT_EQ(rig.result(), "wrong # args: should be \"crc ?-fix?\"");
}

TEST_F(IpmiTest, SpeedThreeIsSavedIntoByte214) {
  // Arguments have the form item=value, and item 1 is the speed. No image exists yet, so this call
  // also creates one.
  ASSERT_EQ(run(rig, toe_ipmi_cfg_cmd, {"cfg", "1=3", "save"}), 0);
  EXPECT_EQ(config_byte(rig), 3);
  EXPECT_NE(cap.console().find("Saving config...\n"), std::string::npos);
  EXPECT_NE(cap.console().find("Config saved.\n"), std::string::npos);
  uint32_t at = 0;
  find_entry(rig.nvm, 0x70000000, &at, nullptr);
  EXPECT_TRUE(block_ok(rig.nvm, at, 552));
}

TEST_F(IpmiTest, OutOfRangeSpeedLeavesTheValueButStillSaves) {
  run(rig, toe_ipmi_cfg_cmd, {"cfg", "1=2", "save"});
  cap.clear();
  // 7 is not an accepted speed: the earlier 2 stays, the command still succeeds, and it saves even
  // though "save" is not given.
  ASSERT_EQ(run(rig, toe_ipmi_cfg_cmd, {"cfg", "1=7"}), 0);
  EXPECT_EQ(config_byte(rig), 2);
  EXPECT_NE(cap.console().find("Saving config...\n"), std::string::npos);
}

TEST_F(IpmiTest, EmptyValuesAskForTheItemsNumbers) {
  run(rig, toe_ipmi_cfg_cmd, {"cfg", "2=1", "4=1", "save"});
  cap.clear();
  ASSERT_EQ(run(rig, toe_ipmi_cfg_cmd, {"cfg", "2=", "3=", "4="}), 0);
  // The answers come in the order asked, separated by spaces. Item 3 was never set, so it reads 0.
  EXPECT_EQ(rig.result(), "1 0 1");
  EXPECT_NE(cap.console().find("Config not saved.\n"), std::string::npos);
}

TEST_F(IpmiTest, DefaultsAreSpeedAllAndTheOtherBitsClear) {
  run(rig, toe_ipmi_cfg_cmd, {"cfg", "1=1", "2=1", "3=1", "4=1", "save"});
  // Speed 1 sits in the low bits, and items 2 to 4 together set the top three bits: 0xE0 + 1 =
  // 0xE1.
  EXPECT_EQ(config_byte(rig), 0xE1);
  ASSERT_EQ(run(rig, toe_ipmi_cfg_cmd, {"cfg", "default", "save"}), 0);
  // The default speed is 4, and the three upper bits set above are cleared again.
  EXPECT_EQ(config_byte(rig), 4);
  _ipmi_cfg_t cfg{0x07};
  // A last argument of 0 asks for the item's text and 1 for its number. An unnamed speed still
  // gives a text with the number in it, while an item past the last one gives null.
  EXPECT_STREQ(extract_ipmi_cfg_value(&cfg, 1, 0), "Unknown(7)");
  EXPECT_STREQ(extract_ipmi_cfg_value(&cfg, 1, 1), "7");
  EXPECT_EQ(extract_ipmi_cfg_value(&cfg, 5, 0), nullptr);
}

TEST_F(IpmiTest, TheCommandRefusesTheVirtualDevice) {
  EXPECT_EQ(run(rig, toe_ipmi_cmd, {"ipmi", "crc"}), 1);
  EXPECT_EQ(rig.result(), "Cannot operate on virtual/arbitrary PCI device.");
  // The rig's starting state counts as the virtual device; choosing device 1 lets the same command
  // through.
  rig.set("DEV", 1u);
  EXPECT_EQ(run(rig, toe_ipmi_cmd, {"ipmi", "crc"}), 0);
  EXPECT_EQ(run(rig, toe_ipmi_cmd, {"ipmi"}), 1);
  EXPECT_EQ(rig.result(), "wrong # args: should be \"ipmi option=(cfg|crc) ?arg...?\"");
  char text[1024];
  uint32_t length = 0;
  EXPECT_EQ(toe_ipmi_what_cb(text, nullptr, 0, &length), 0);
  EXPECT_EQ(std::string(text).substr(0, 38), "ipmi            IPMI-PT manipulation.\n");
  EXPECT_EQ(length, std::string(text).size());
  // Asking again from the position just reached means there is no more text, told by -1.
  EXPECT_EQ(toe_ipmi_what_cb(text, nullptr, length, &length), static_cast<int>(0xFFFFFFFF));
}

TEST_F(IpmiTest, ByteDumpLayout) {
  const uint8_t bytes[5] = {'A', 'B', 0x01, 'C', 'D'};
  disp_8bit_array(bytes, 0x12, 5);
  // Rows start on multiples of 16, so data from 0x12 goes in the row of 0x10 behind two ".."
  // cells. Two lead cells and five bytes leave nine blank cells of three characters, plus two for
  // the group gaps. In the text column the byte 0x01 shows as a dot.
  const std::string line = "00000010: .. ..41 42  01 43 44 " + std::string(9 * 3 + 2, ' ') + " " +
                           std::string(2, ' ') + "AB.CD\n";
  EXPECT_EQ(cap.console(), line + "\n");
  cap.clear();
  uint8_t full[20];
  for (int i = 0; i < 20; ++i) full[i] = static_cast<uint8_t>('a' + i);
  disp_8bit_array(full, 0x100, 20);
  EXPECT_EQ(cap.console(),
            "00000100: 61 62 63 64  65 66 67 68  69 6a 6b 6c  6d 6e 6f 70  abcdefghijklmnop\n"
            "00000110: 71 72 73 74 " + std::string(12 * 3 + 3, ' ') + " qrst\n\n");
}

TEST_F(IpmiTest, WordDumpPrintsTheWords) {
  const uint32_t words[5] = {1, 2, 3, 4, 0xDEADBEEF};
  disp_32bit_array(words, 0x200, 5, 4);
  // Four words fill a row of 16 bytes, so the fifth is shown at 0x210.
  EXPECT_EQ(cap.console(), "00000200: 00000001 00000002 00000003 00000004\n00000210: deadbeef\n\n");
}

}  // namespace

namespace {

TEST(Nvm3410IpmiFaults, EveryFailedWriteOfAStoreIsReported) {
  using namespace testsupport;
  using namespace nvm3410;
  EngineCapture cap;
  Bytes start;
  {
    Nvm3410Rig rig(Nvm3410Builder(0x4000).seal().bytes());
    ASSERT_EQ(ipmi_create_cfg(rig.interp()), 0);
    // Keeping the NVM as it is after the image was created lets each round start from the same
    // bytes.
    start = rig.nvm;
  }
  const _ipmi_cfg_t cfg{3};
  int writes = 0;
  {
    Nvm3410Rig clean(start);
    ASSERT_EQ(store_ipmi_cfg(clean.interp(), &cfg), 0);
    // A run without faults tells how many writes a store makes, and so how many failure points
    // there are to try.
    writes = static_cast<int>(clean.writes.size());
  }
  ASSERT_GE(writes, 2);  // the image, then its directory entry (and CRC)
  for (int n = 1; n <= writes; ++n) {
    Nvm3410Rig rig(start);
    rig.fail_write_at = n;
    // An error on the last write matters as much as one on the first, so each must reach the
    // caller.
    EXPECT_NE(store_ipmi_cfg(rig.interp(), &cfg), 0) << n;
    // The directory still names a whole image: the old one or the new one.
    uint32_t at = 0, count = 0;
    ASSERT_TRUE(find_entry(rig.nvm, 0x70000000, &at, &count)) << n;
    EXPECT_EQ(count, 556u);
    EXPECT_TRUE(block_ok(rig.nvm, at, count)) << n;
  }
}

}  // namespace
