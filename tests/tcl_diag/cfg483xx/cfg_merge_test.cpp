// The configuration upgrade merge: the rule table over live, factory and
// incoming values, the images stored and their order, the META taken from
// an MFW bundle, the version check, the port count from the port mode, and
// the refusals of images and metadata that do not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tcl_diag/diag/cfg483xx/cfg_merge.h"
#include "tests/support/temp_dir.h"
#include "tests/support/w8_cfg_fixture.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using w8test::get_word;
using w8test::func_at;
using w8test::port_at;
using w8test::put_word;

// NVM_CFG1 and DEFAULT_CFG end at 0x5090 and 0x7090, inside their 0x2000-byte slots. META comes
// last, so its length can change from test to test without reaching another image.
constexpr uint32_t kCfgAt = 0x4000, kDefAt = 0x6000, kMetaAt = 0x8000;

// Options by the rule they exercise; offsets in bits.
const char* const kMeta =
    "array set nvm_cfg { \\\n"
    " 1,name {Plain} 1,offset 256 1,size 8 1,entity_name glob 1,configType sw \\\n"
    " 2,name {Hardware} 2,offset 264 2,size 8 2,entity_name glob 2,configType hw \\\n"
    " 69,name {Boot Protocol} 69,offset 272 69,size 8 69,entity_name glob 69,configType hw \\\n"
    " 4,name {Serial Number} 4,offset 280 4,size 8 4,entity_name glob 4,configType sw \\\n"
    " 5,name {Func MAC} 5,offset 0 5,size MAC 5,entity_name func 5,configType sw \\\n"
    " 6,name {Link} 6,offset 64 6,size 8 6,entity_name port 6,configType sw \\\n"
    " 7,name {Gated} 7,offset 288 7,size 8 7,entity_name glob 7,exChipNumAttrs 48342 \\\n"
    "}\n";
// Option 8 is described only by the incoming metadata, at bit 296 (byte 37), so the board does not
// know it yet.
const char* const kIncomingOnly = " 8,name {New} 8,offset 296 8,size 8 8,entity_name glob \\\n";

std::string incoming_meta() {
  std::string m = kMeta;
  // The first closing brace directly before a newline ends the whole array, as the braces around
  // option names are followed by a space. The inserted line ends in a backslash and so continues
  // the list.
  m.insert(m.find("}\n"), kIncomingOnly);
  return m;
}

// Each test shapes the live, factory and incoming images, calls install() for the board's side and
// run() for the files' side, then reads the stored images from uploads. A test that runs the
// command more than once clears uploads.pieces when it needs to count from the first image again.
class W8Merge : public w8test::W8EngineTest {
 protected:
  void SetUp() override {
    W8EngineTest::SetUp();
    live.assign(4240, 0);
    factory.assign(4240, 0);
    incoming.assign(4240, 0);
    // This is the port mode, not a count: mode 1 stands for two ports.
    put_word(live, 0x2C, 1);  // two ports
    // The live version stays 0, so the two differ and the version check lets the upgrade through
    // unless a test makes them equal.
    put_word(incoming, 0x9C, 2);  // a newer configuration version
  }
  void install(bool with_default = true, bool with_meta = true, const std::string& m = kMeta) {
    put(kCfgAt, live);
    std::vector<w8test::DirEntry> entries{{10, kCfgAt, 4240}};
    if (with_default) {
      put(kDefAt, factory);
      entries.push_back({26, kDefAt, 4240});
    }
    if (with_meta) {
      put(kMetaAt, std::vector<uint8_t>(m.begin(), m.end()));
      entries.push_back({28, kMetaAt, uint32_t(m.size())});
    }
    put_dir(0, 3, entries);
  }
  // The incoming image as the file holds it: big-endian words.
  std::string incoming_file() const {
    // Each word is reversed, so the version word 02 00 00 00 at 0x9C is written to the file as 00
    // 00 00 02. Bytes past the last whole word would stay zero.
    std::string f(incoming.size(), '\0');
    for (size_t i = 0; i + 4 <= incoming.size(); i += 4)
      for (size_t b = 0; b < 4; ++b) f[i + b] = char(incoming[i + 3 - b]);
    return f;
  }
  // Both files are written afresh on each call, from incoming as it is at that moment. The words
  // CFG and META are replaced by the paths of these files and other words are passed on unchanged;
  // leaving one out tests a missing argument.
  int run(std::vector<std::string> words, const std::string& meta_file_bytes = incoming_meta()) {
    dir.write("nvm_cfg.bin", incoming_file());
    dir.write("meta.bin", meta_file_bytes);
    std::vector<Tcl_Obj*> objs;
    for (const std::string& w : words) {
      const std::string text = w == "CFG" ? dir.file("nvm_cfg.bin") : w == "META" ? dir.file("meta.bin") : w;
      objs.push_back(Tcl_NewStringObj(text.c_str(), -1));
      // The test holds its own reference to each object across the direct command call and gives
      // it up afterwards, which frees those nobody else kept.
      Tcl_IncrRefCount(objs.back());
    }
    const int rc = tcl_al_nvm_cfg_upgrade_cmd(nullptr, interp, int(objs.size()), objs.data());
    for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
    return rc;
  }
  // The data of the n-th stored image (0: NVM_CFG1, 1: DEFAULT_CFG, 2: META).
  const std::vector<uint8_t>& stored(size_t n) const { return uploads.pieces.at(2 * n + 1); }
  // An upload is recorded as two pieces, the header and then the data, so image n has its header
  // at 2n and its data at 2n + 1. The image type is the word at byte 8 of the header.
  uint32_t stored_type(size_t n) const { return get_word(uploads.pieces.at(2 * n), 8); }
  // This suits options of eight bits that start on a byte boundary: bit 264 is byte 33.
  static uint32_t byte_at(const std::vector<uint8_t>& image, uint32_t bit) { return image[bit / 8]; }

  test_support::ScopedTempDir dir;
  std::vector<uint8_t> live, factory, incoming;
  w8test::UploadRecorder uploads{mgmt};
};

// A user change is a live value that differs from the factory one. With live 4, factory 3 and
// incoming 9, a plain option keeps 4 in NVM_CFG1 while DEFAULT_CFG moves on to 9; a hardware
// option takes 9 in both.
TEST_F(W8Merge, OptionsFollowTheRuleTable) {
  struct Case {
    const char* what;
    uint32_t bit;
    uint8_t live, factory, incoming;
    uint8_t new_cfg, new_default;
  } cases[] = {
      {"unchanged by the user: incoming", 256, 3, 3, 9, 9, 9},
      {"changed by the user: live, factory gets incoming", 256 + 0, 4, 3, 9, 4, 9},
      {"hardware class: incoming even when changed", 264, 4, 3, 9, 9, 9},
      {"option 69 keeps a user change", 272, 4, 3, 9, 4, 9},
      {"serial number: live in both", 280, 3, 3, 9, 3, 3},
      {"new to the board: incoming", 296, 4, 4, 9, 9, 9},
  };
  // Each case in its own run: the first two share their option.
  for (const Case& c : cases) {
    // stored() counts from the front of the list, so pieces of the previous case would be read in
    // place of the new ones. Bytes set by earlier cases stay in the images, but each case sets and
    // checks only its own byte.
    uploads.pieces.clear();
    live[c.bit / 8] = c.live;
    factory[c.bit / 8] = c.factory;
    incoming[c.bit / 8] = c.incoming;
    install();
    ASSERT_EQ(run({"update_cfg", "-F", "CFG", "META"}), 0) << c.what;
    ASSERT_EQ(uploads.pieces.size(), 6u);
    EXPECT_EQ(byte_at(stored(0), c.bit), c.new_cfg) << c.what;
    EXPECT_EQ(byte_at(stored(1), c.bit), c.new_default) << c.what;
  }
}

// The factory MAC is zero, so the plain rule for a user change would put the incoming value into
// DEFAULT_CFG. Finding the live MAC in both images shows that it is preserved instead. Function 3
// shows that the merge goes beyond the first function.
TEST_F(W8Merge, FunctionMacsKeepTheLiveValueInBothImages) {
  put_word(live, func_at(3, 0), 0x0011);
  put_word(live, func_at(3, 4), 0x22334455);
  put_word(incoming, func_at(3, 4), 0x99999999);
  install();
  ASSERT_EQ(run({"update_cfg", "-F", "CFG", "META"}), 0);
  for (size_t n : {0u, 1u}) {
    EXPECT_EQ(get_word(stored(n), func_at(3, 0)), 0x0011u) << n;
    EXPECT_EQ(get_word(stored(n), func_at(3, 4)), 0x22334455u) << n;
  }
}

TEST_F(W8Merge, TheThreeImagesAreStoredInOrderWithTheIncomingMeta) {
  install();
  ASSERT_EQ(run({"update_cfg", "-F", "CFG", "META"}), 0);
  ASSERT_EQ(uploads.pieces.size(), 6u);
  EXPECT_EQ(stored_type(0), 10u);
  EXPECT_EQ(stored_type(1), 26u);
  EXPECT_EQ(stored_type(2), 28u);
  EXPECT_EQ(stored(0).size(), 4240u);
  EXPECT_EQ(stored(1).size(), 4240u);
  const std::string meta = incoming_meta();
  // Only the leading bytes are compared, since the stored META may be longer than the text through
  // padding to whole words.
  EXPECT_EQ(std::string(stored(2).begin(), stored(2).begin() + meta.size()), meta);
  EXPECT_NE(capture.console().find("Upgraded META image successfully."), std::string::npos);
}

// The incoming image takes the factory's part in the comparison, so a live 4 against an incoming 9
// counts as a user change and is kept. A DEFAULT_CFG is stored all the same, with the incoming 9
// and the preserved 7.
TEST_F(W8Merge, WithoutDefaultCfgTheIncomingImageStandsInForIt) {
  live[256 / 8] = 4;       // differs from the incoming value: kept
  incoming[256 / 8] = 9;
  live[280 / 8] = 7;       // preserved: live in both
  install(false);
  ASSERT_EQ(run({"update_cfg", "-F", "CFG", "META"}), 0);
  EXPECT_EQ(byte_at(stored(0), 256), 4u);
  EXPECT_EQ(byte_at(stored(1), 256), 9u);
  EXPECT_EQ(byte_at(stored(0), 280), 7u);
  EXPECT_EQ(byte_at(stored(1), 280), 7u);
}

TEST_F(W8Merge, AnExcludedOptionIsNotTouchedOnWren) {
  set_toe("CHIP_TYPE", "16");
  live[288 / 8] = 5;
  incoming[288 / 8] = 9;
  install();
  ASSERT_EQ(run({"update_cfg", "-F", "CFG", "META"}), 0);
  EXPECT_EQ(byte_at(stored(0), 288), 5u);
}

// Option 6 lies 64 bits, or 8 bytes, into each port's section. Live and factory are both zero
// there, so a merged port takes 0x40 + p and a port beyond the count keeps 0. The mode is set in
// the live image; mode 7 is one of those that give two ports.
TEST_F(W8Merge, PortOptionsAreMergedOnThePortsThePortModeGives) {
  struct Case {
    uint32_t mode, ports;
  } cases[] = {{14, 4}, {2, 1}, {1, 2}, {7, 2}};
  for (const Case& c : cases) {
    uploads.pieces.clear();
    put_word(live, 0x2C, c.mode);
    for (uint32_t p = 0; p < 4; ++p) incoming[port_at(p, 8)] = uint8_t(0x40 + p);
    install();
    ASSERT_EQ(run({"update_cfg", "-F", "CFG", "META"}), 0);
    for (uint32_t p = 0; p < 4; ++p)
      EXPECT_EQ(stored(0)[port_at(p, 8)], p < c.ports ? 0x40 + p : 0u) << c.mode << " " << p;
  }
}

// Both versions are 2 here. Without the force word the command returns 1 and stores nothing; with
// it all three images are written.
TEST_F(W8Merge, TheSameConfigurationVersionIsStoredOnlyWhenForced) {
  put_word(live, 0x9C, 2);
  install();
  EXPECT_EQ(run({"update_cfg", "CFG", "META"}), 1);
  EXPECT_TRUE(uploads.pieces.empty());
  EXPECT_NE(capture.console().find("Skiped updating NVM_CFG firmware"), std::string::npos);
  EXPECT_EQ(run({"update_cfg", "-f", "CFG", "META"}), 0);
  EXPECT_EQ(uploads.pieces.size(), 6u);
}

TEST_F(W8Merge, TheMetaOfAnMfwBundleIsRoundedUpToWholeWords) {
  install();
  std::string text = incoming_meta();
  // The text is padded with spaces to 1021 bytes, which is not a multiple of four, so three more
  // bytes are needed to reach 1024. In the bundle it follows an image of type 1, so it must be
  // found by its type, 28.
  text.resize(1021, ' ');
  std::vector<uint8_t> member(text.begin(), text.end());
  const std::vector<uint8_t> b = w8test::bundle(
      {w8test::sub_image(1, std::vector<uint8_t>(64, 0)), w8test::sub_image(28, member)});
  ASSERT_EQ(run({"update_cfg", "-F", "CFG", "META"}, std::string(b.begin(), b.end())), 0);
  ASSERT_EQ(uploads.pieces.size(), 6u);
  EXPECT_EQ(stored(2).size(), 1024u);

  uploads.pieces.clear();
  const std::vector<uint8_t> none = w8test::bundle({w8test::sub_image(1, std::vector<uint8_t>(64, 0))});
  EXPECT_EQ(run({"update_cfg", "-F", "CFG", "META"}, std::string(none.begin(), none.end())), 1);
  EXPECT_NE(capture.console().find("MFW bundle is missing META image."), std::string::npos);
  EXPECT_TRUE(uploads.pieces.empty());
}

// A board without META ends with 0, yet nothing is stored. The recorder is not cleared between the
// runs, so the last check covers that run as well as the refused ones.
TEST_F(W8Merge, WhatCannotBeMergedIsRefusedBeforeAnyStore) {
  install(true, false);
  EXPECT_EQ(run({"update_cfg", "-F", "CFG", "META"}), 0);  // board without META, not listed
  EXPECT_NE(capture.console().find("META image is not present on adapter."), std::string::npos);
  install();
  EXPECT_EQ(run({"update_cfg", "CFG"}), 1);
  EXPECT_EQ(run({"update_cfg", "-F", "CFG"}), 1);
  // One word short of the 4240 bytes of the live image.
  incoming.resize(4236);
  EXPECT_EQ(run({"update_cfg", "-F", "CFG", "META"}), 1);
  EXPECT_TRUE(uploads.pieces.empty());
}

// With unreadable incoming metadata the board's own serves for both sides and the command
// succeeds. When neither side can be parsed, 143 is both returned and left in g_uUpgRetCode.
TEST_F(W8Merge, UnparsableMetadataOnOneSideIsReplacedByTheOtherAndOnBothRefused) {
  install();
  EXPECT_EQ(run({"update_cfg", "-F", "CFG", "META"}, "this is { not metadata"), 0);
  EXPECT_NE(capture.console().find("incoming meta image"), std::string::npos);
  uploads.pieces.clear();
  install(true, true, "set x {");
  EXPECT_EQ(run({"update_cfg", "-F", "CFG", "META"}, "this is { not metadata"), 143);
  EXPECT_TRUE(uploads.pieces.empty());
  EXPECT_EQ(g_uUpgRetCode, 143u);
}

// Option 9 starts 500 bytes into each function's section and option 10 one byte before the start
// of the image. Such entries are skipped one by one, so the merge still succeeds and stores all
// three images.
TEST_F(W8Merge, OptionsOutsideTheImageAreLeftOut) {
  install();
  std::string meta = incoming_meta();
  meta.insert(meta.find("}\n"), " 9,name {Far} 9,offset 4000 9,size 32 9,entity_name func \\\n"
                                " 10,name {Neg} 10,offset -8 10,size 8 10,entity_name glob \\\n");
  EXPECT_EQ(run({"update_cfg", "-F", "CFG", "META"}, meta), 0);
  EXPECT_EQ(uploads.pieces.size(), 6u);
}

// Writes 1 and 2 are the header and data of NVM_CFG1. Unlike the factory restore, the upgrade
// stops there, so DEFAULT_CFG and META are not replaced when the configuration they belong to was
// not stored.
TEST_F(W8Merge, EveryFailedStoreFailsTheCommand) {
  install();
  for (uint32_t n = 1; n <= 6; ++n) {
    uploads.pieces.clear();
    uploads.writes = 0;
    uploads.fail_at = n;
    EXPECT_EQ(run({"update_cfg", "-F", "CFG", "META"}), 1) << n;
    // A failed NVM_CFG1 store stops the other two.
    if (n <= 2) {
      EXPECT_LE(uploads.writes, 2u) << n;
    }
  }
}

// Names must match in full, so a trailing " 2" is enough to lose the protection. Option 69 is
// recognised by its number instead of its name.
TEST(W8MergeRules, PreservedNamesAndPortCounts) {
  EXPECT_TRUE(preserve_option("lldp mac address"));
  EXPECT_TRUE(preserve_option("MBI Version"));
  EXPECT_TRUE(preserve_option("Serial Number"));
  EXPECT_TRUE(preserve_option("manufacturing id"));
  EXPECT_TRUE(preserve_option("69"));
  EXPECT_FALSE(preserve_option("serial number 2"));
  EXPECT_FALSE(preserve_option("70"));
  // Each pair is a port mode and its port count. Modes without a count of their own give two
  // ports, as 16 does.
  const uint32_t counts[][2] = {{0, 2}, {1, 2}, {12, 2}, {15, 2}, {2, 1}, {11, 1}, {13, 1},
                                {3, 4}, {4, 4},  {5, 4},  {14, 4}, {6, 2}, {10, 2}, {16, 2}};
  for (const auto& c : counts) EXPECT_EQ(num_ports_for_port_mode(c[0]), c[1]) << c[0];
  std::vector<uint8_t> image(4240, 0);
  // Setting the low byte is enough because the word is little-endian and the rest of the image is
  // zero: mode 14 gives four ports.
  image[0x2C] = 14;
  uint32_t ports = 0;
  ASSERT_EQ(read_num_ports_from_nvm(image.data(), &ports), 0);
  EXPECT_EQ(ports, 4u);
}

}  // namespace
