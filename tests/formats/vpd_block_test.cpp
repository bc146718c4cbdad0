// The 256-byte VPD block: both RV checksum forms, an over-long keyword cut
// with the walk going on, unknown keywords and bad checksums falling back to
// defaults, and the writer's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/vpd_block.h"
#include "tests/support/engine_capture.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::EngineCapture;
using testsupport::VpdChecksum;
using testsupport::vpd_block;

// Blocks built by vpd_block, or by hand, are run through the reader, and records through the
// writer, with the text fields and printed messages compared. Two families share the record type:
// the dg_ functions report on the engine console, which EngineCapture collects, while get_vpd_info
// prints on standard output and has other defaults. This helper fills the record with 0x5A before
// reading, so a field the reader fails to set shows up as rubbish instead of passing as empty. The
// reader separates two kinds of failure: a bad checksum or unknown keyword brings in defaults,
// whereas a missing header or an overrunning field does not.
_vpd_info_t read10g(const testsupport::VpdBytes& b, int verbose = 1) {
  _vpd_info_t r;
  memset(&r, 0x5A, sizeof r);
  dg_get_vpd_info(&r, b.data(), verbose);
  return r;
}

TEST(VpdBlock, BothChecksumFormsAreAccepted) {
  for (VpdChecksum form : {VpdChecksum::from_start, VpdChecksum::from_vpd_r}) {
    EngineCapture cap;
    // The YB value contains a zero byte, so it is built with an explicit length and compared
    // through yb_len rather than as a C string.
    const auto b = vpd_block("Board", {{"PN", "P1"}, {"EC", "E2"}, {"SN", "S3"}, {"MN", "M4"},
                                       {"V0", "v0"}, {"YB", std::string("\x01\x00\xff", 3)}},
                             form);
    const _vpd_info_t r = read10g(b);
    EXPECT_STREQ(r.product_name, "Board");
    EXPECT_STREQ(r.part_number, "P1");
    EXPECT_STREQ(r.ec_number, "E2");
    EXPECT_STREQ(r.serial_number, "S3");
    EXPECT_STREQ(r.manufacturing_id, "M4");
    EXPECT_STREQ(r.v0, "v0");
    EXPECT_EQ(r.yb_len, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.yb), 3), std::string("\x01\x00\xff", 3));
    EXPECT_STREQ(r.asset_tag, "");
    EXPECT_EQ(cap.console(), "");
  }
}

TEST(VpdBlock, BadChecksumAppliesTheDefaultsButKeepsTheName) {
  EngineCapture cap;
  const auto b = vpd_block("Board", {{"PN", "P1"}, {"V0", "v0"}}, VpdChecksum::wrong);
  const _vpd_info_t r = read10g(b);
  EXPECT_NE(cap.console().find("** Error: Invalid checksum in RV field\n"), std::string::npos);
  EXPECT_STREQ(r.product_name, "Board");
  // P1 was read correctly but is replaced all the same: after a checksum failure none of the
  // keyword values are kept. The name comes from the ID string in front of them and stays.
  EXPECT_STREQ(r.part_number, "RB46020-A01");
  EXPECT_STREQ(r.ec_number, "220197-2");
  EXPECT_STREQ(r.serial_number, "0123456789");
  EXPECT_STREQ(r.manufacturing_id, "1f5a");
  EXPECT_STREQ(r.v0, "");
}

TEST(VpdBlock, LongPartNumberIsCutAndTheWalkGoesOn) {
  EngineCapture cap;
  const auto b = vpd_block("Board", {{"PN", "ABCDEFGHIJKLMNOPQRST"}, {"EC", "E2"}});
  const _vpd_info_t r = read10g(b);
  // The first 16 of the 20 letters, A to P, are kept. The walk must still advance by the full 20,
  // or it would take "QRST" for the next keyword and miss EC.
  EXPECT_STREQ(r.part_number, "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(r.ec_number, "E2");
  EXPECT_NE(cap.console().find("** Error: The max length for field PN is 16,\nbut found 20 "
                               "instead. Truncated\n"),
            std::string::npos);
}

TEST(VpdBlock, UnknownKeywordGivesDefaultsAndEmptiesV0) {
  EngineCapture cap;
  // ZZ stands between good fields to show that both sides are lost: P1 before it and S3 behind it
  // give way to defaults.
  const auto b = vpd_block("Board", {{"PN", "P1"}, {"V0", "v0"}, {"ZZ", "x"}, {"SN", "S3"}});
  const _vpd_info_t r = read10g(b);
  EXPECT_NE(cap.console().find("** Error: unknow field ZZ found\n"), std::string::npos);
  EXPECT_STREQ(r.product_name, "Board");
  EXPECT_STREQ(r.part_number, "RB46020-A01");
  EXPECT_STREQ(r.ec_number, "220197-2");
  EXPECT_STREQ(r.serial_number, "0123456789");
  EXPECT_STREQ(r.manufacturing_id, "1f5a");
  EXPECT_STREQ(r.v0, "");
}

TEST(VpdBlock, MissingHeaderLeavesEveryFieldEmpty) {
  EngineCapture cap;
  testsupport::VpdBytes b(256, 0);
  b[0] = 0x82;
  b[1] = 49;  // longer than the 48 a block holds
  _vpd_info_t r = read10g(b);
  EXPECT_STREQ(r.product_name, "");
  // Without a valid header the fields are empty, not defaulted.
  EXPECT_STREQ(r.part_number, "");
  EXPECT_EQ(cap.console(), "** Error: No valid VPD header found\n\n");
  cap.clear();
  // Verbose 0 silences the message.
  r = read10g(b, 0);
  EXPECT_EQ(cap.console(), "");
}

TEST(VpdBlock, SecondGenerationSetPrintsOnStandardOutput) {
  EngineCapture cap;
  auto b = vpd_block("Board", {{"ZZ", "x"}});
  testing::internal::CaptureStdout();
  _vpd_info_t r;
  get_vpd_info(&r, b.data(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "** Error: unknow field ZZ found\n");
  EXPECT_STREQ(r.product_name, "Board");
  EXPECT_STREQ(r.part_number, "RB3410-A01");
  // The VPD-R tag follows the 3-byte ID header and the 6 bytes of "Board" with its zero, so it is
  // at offset 9.
  b[3 + 6] = 0x91;  // no VPD-R behind the name
  testing::internal::CaptureStdout();
  get_vpd_info(&r, b.data(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "rRegion vpd_check_region failed");
  EXPECT_STREQ(r.product_name, "Board");
  EXPECT_EQ(cap.console(), "");
}

TEST(VpdBlock, DefaultsByMask) {
  _vpd_info_t r;
  memset(&r, 0, sizeof r);
  // Gives v1 a value first, so that the check below proves it was cleared.
  strcpy(r.v1, "x");
  vpd_set_defaults(&r, 0xFF);
  EXPECT_STREQ(r.product_name, "Tessaly Velmax II Ethernet Controller");
  EXPECT_STREQ(r.asset_tag, "XYZ01234567");
  EXPECT_STREQ(r.v1, "");
  // With only the name bit set, the name changes to the one of the dg_ set, which differs from the
  // other family's.
  dg_vpd_set_defaults(&r, kVpdDefProductName);
  EXPECT_STREQ(r.product_name, "Tessaly TSX46020 Velmax II 10 GigE");
}

TEST(VpdBlock, WriterLaysOutTheBlock) {
  _vpd_info_t r;
  memset(&r, 0, sizeof r);
  strcpy(r.product_name, "0123456789");
  strcpy(r.part_number, "PN1");
  strcpy(r.serial_number, "SN22");
  strcpy(r.v0, "vee");
  uint8_t block[256];
  // A non-zero fill shows any byte the writer leaves untouched.
  memset(block, 0xEE, sizeof block);
  ASSERT_TRUE(dg_set_vpd_info(&r, block));
  EXPECT_EQ(block[0], 0x82);
  // Ten characters plus the zero. The ID header takes 3 bytes, so the VPD-R tag lands at 3 + 11 =
  // 14 and its data starts at 17. A length of 110 then puts the end tag at 17 + 110 = 127.
  EXPECT_EQ(block[1], 11);
  EXPECT_EQ(block[14], 0x90);
  EXPECT_EQ(block[15], 110);
  EXPECT_EQ(block[16], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 17), 6), std::string("PN\x03PN1", 6));
  EXPECT_EQ(block[127], 0x78);
  uint8_t sum = 0;
  size_t rv = 0;
  // Searching for the letters is enough only because no value in this record contains "RV".
  // Starting at 17 keeps the product name out of the search.
  for (size_t i = 17; i < 127; ++i) {
    if (block[i] == 'R' && block[i + 1] == 'V') {
      rv = i;
      break;
    }
  }
  ASSERT_NE(rv, 0u);
  // RV fills the rest of the area: its data runs from rv + 3 to 126, which is 124 - rv bytes.
  EXPECT_EQ(block[rv + 2], 124 - rv);
  // The checksum is the first data byte of RV, at rv + 3. It is chosen so that the bytes from the
  // start of the block through itself add up to 0 modulo 256.
  for (size_t i = 0; i <= rv + 3; ++i) sum = static_cast<uint8_t>(sum + block[i]);
  EXPECT_EQ(sum, 0);
  for (size_t i = rv + 4; i < 127; ++i) EXPECT_EQ(block[i], 0) << i;
  for (size_t i = 128; i < 256; ++i) EXPECT_EQ(block[i], 0) << i;

  // Reading the block back checks that the reader accepts the writer's checksum and layout without
  // a message.
  EngineCapture cap;
  testsupport::VpdBytes bytes(block, block + 256);
  const _vpd_info_t back = read10g(bytes);
  EXPECT_STREQ(back.product_name, "0123456789");
  EXPECT_STREQ(back.part_number, "PN1");
  EXPECT_STREQ(back.ec_number, "");
  EXPECT_STREQ(back.serial_number, "SN22");
  EXPECT_STREQ(back.v0, "vee");
  EXPECT_EQ(cap.console(), "");
}

TEST(VpdBlock, WriterRefusesARecordThatDoesNotFit) {
  _vpd_info_t r;
  memset(&r, 'x', sizeof r);  // no terminators anywhere
  r.yb_len = 128;
  uint8_t block[256];
  memset(block, 0xEE, sizeof block);
  EXPECT_FALSE(set_vpd_info(&r, block));
  // A refused record leaves the block zeroed, not half written: the 0xEE fill is gone too.
  for (uint8_t b : block) ASSERT_EQ(b, 0);
  r.yb_len = 200;  // more than the record holds
  EXPECT_FALSE(dg_set_vpd_info(&r, block));
  // The ID string the reader takes is at most 48 bytes with its zero.
  memset(&r, 0, sizeof r);
  // 48 letters and the zero would need 49 bytes. Cutting the name to 47 letters makes it exactly
  // 48, the longest that is accepted.
  memset(r.product_name, 'n', 48);
  EXPECT_FALSE(dg_set_vpd_info(&r, block));
  r.product_name[47] = '\0';
  EXPECT_TRUE(dg_set_vpd_info(&r, block));
  EngineCapture cap;
  _vpd_info_t back;
  dg_get_vpd_info(&back, block, 1);
  EXPECT_EQ(std::string(back.product_name), std::string(47, 'n'));
  EXPECT_EQ(cap.console(), "");
}

TEST(VpdBlock, FieldRunningPastTheBlockEndsTheWalk) {
  EngineCapture cap;
  testsupport::VpdBytes b(256, 0);
  b[0] = 0x82;
  // An ID string of 48 bytes puts the VPD-R tag at 3 + 48 = 51 and its data at 54. With 74 bytes
  // the area ends just before byte 128.
  b[1] = 48;
  b[51] = 0x90;
  b[52] = 74;
  // Empty V0 fields up to byte 126, then a YB that would need bytes beyond
  // the block.
  size_t at = 54;
  // 24 empty fields of 3 bytes each fill bytes 54 to 125, leaving room for just the two letters of
  // YB inside the area.
  while (at < 126) {
    b[at] = 'V';
    b[at + 1] = '0';
    b[at + 2] = 0;
    at += 3;
  }
  b[126] = 'Y';
  b[127] = 'B';
  // The length byte is already outside the area, and 200 bytes from 129 would run past byte 255.
  b[128] = 200;
  const _vpd_info_t r = read10g(b);
  EXPECT_EQ(r.yb_len, 0);
  EXPECT_STREQ(r.part_number, "");  // no defaults: the walk just ends
}

}  // namespace
