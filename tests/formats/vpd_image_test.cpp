// The VPD image and table: the bytes of a built image, the size and RV room
// checks, the table reader's limits, the NVM reader and the keyword printer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/vpd_image.h"
#include "tests/support/engine_capture.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::EngineCapture;
using testsupport::FakeVpdNvm;
using testsupport::VpdBytes;

// Images from the builders are C allocations, so they must go back through free and not delete.
// unique_ptr skips the deleter for null, which is what a refused build returns.
struct Freer {
  void operator()(uint8_t* p) const { free(p); }
};
using Image = std::unique_ptr<uint8_t, Freer>;

// Fills a table by hand, without a limit check: the name, the number of keywords and each value
// must fit the arrays. Zeroing first leaves the texts ended by a zero.
_vpd_table_t table(const std::string& name, const std::vector<testsupport::VpdKeyword>& kws) {
  _vpd_table_t t;
  memset(&t, 0, sizeof t);
  memcpy(t.product_name, name.data(), name.size());
  t.product_name_len = static_cast<uint16_t>(name.size());
  for (const auto& k : kws) {
    _vpd_keyword_t& s = t.keywords[t.num_keywords++];
    s.keyword[0] = k.first[0];
    s.keyword[1] = k.first[1];
    s.length = static_cast<uint8_t>(k.second.size());
    memcpy(s.data, k.second.data(), k.second.size());
  }
  return t;
}

TEST(VpdImage, AdapterImageOfSize40) {
  const _vpd_table_t t = table("ADAPTER", {{"PN", "123"}});
  EXPECT_EQ(calc_vpd_info_total_length(&t), 25u);
  Image img(create_vpd_image(&t, 40, 1));
  ASSERT_TRUE(img);
  const uint8_t* b = img.get();
  uint32_t rev;
  memcpy(&rev, b, 4);
  EXPECT_EQ(rev, 1u);
  // Counted out for size 40: the name takes 3 + 7, the VPD-R head 3 and the end tag 1, which
  // leaves 26 for VPD-R. PN uses 6 of them and the RV head 3, so RV is 17 long.
  const uint8_t head[] = {0x82, 7, 0, 'A', 'D', 'A', 'P', 'T', 'E', 'R', 0x90, 26, 0,
                          'P',  'N', 3, '1', '2', '3', 'R', 'V', 17};
  EXPECT_EQ(VpdBytes(b + 4, b + 4 + sizeof head), VpdBytes(head, head + sizeof head));
  uint8_t sum = 0;
  // The sum runs from the ID tag at 4, behind the revision word, to the checksum byte at 26, the
  // first byte of RV's data. The other 16 bytes of RV are zero fill up to the end tag.
  for (size_t i = 4; i <= 26; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  EXPECT_EQ(sum, 0);
  for (size_t i = 27; i < 43; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(b[43], 0x78);
  // The fixture builder lays out the same bytes.
  EXPECT_EQ(VpdBytes(b, b + 44), testsupport::vpd_image("ADAPTER", {{"PN", "123"}}, 40));
  Image w8(create_vpd_image_w8(&t, 40, 1));
  ASSERT_TRUE(w8);
  EXPECT_EQ(memcmp(w8.get(), b, 44), 0);
}

TEST(VpdImage, SizeBelowTheTableIsRefused) {
  EngineCapture cap;
  const _vpd_table_t t = table("ADAPTER", {{"PN", "123"}});
  // One byte short of the 25 the table needs. Both forms refuse, but the w8 form alone prints the
  // reason.
  EXPECT_FALSE(Image(create_vpd_image(&t, 24, 1)));
  EXPECT_EQ(cap.console(), "");
  EXPECT_FALSE(Image(create_vpd_image_w8(&t, 24, 1)));
  EXPECT_EQ(cap.console(), "ERROR: vpd_table_size is too small !\n\n");
}

TEST(VpdImage, RvLongerThan255IsRefused) {
  EngineCapture cap;
  const _vpd_table_t t = table("ADAPTER", {{"PN", "123"}});
  // RV has to fill what the table leaves: 512 - 23 = 489 bytes, more than its one-byte length can
  // tell.
  EXPECT_FALSE(Image(create_vpd_image(&t, 512, 1)));
  EXPECT_EQ(cap.messages(), "VPD file parsing error: remaining length at RV TAG exceeds 255\n");
  cap.clear();
  EXPECT_FALSE(Image(create_vpd_image_w8(&t, 512, 1)));
  EXPECT_EQ(cap.messages(),
            "VPD file parsing error: remaining length at RV TAG exceeds 255\n"
            "Please reduce size in tag [REGION=VPD-R, 512]\n");
  // The largest size whose RV still fits: 255 bytes behind the RV head.
  Image fits(create_vpd_image(&t, 7 + 7 + 6 + 3 + 255, 1));
  // The sum is the name, two 3-byte heads with the end tag, PN, the RV head and its data; one byte
  // more would need an RV of 256.
  EXPECT_TRUE(fits);
}

TEST(VpdImage, EmptyNameAndEmptyKeywordsInW8Form) {
  const _vpd_table_t t = table("", {{"V1", ""}});
  Image img(create_vpd_image_w8(&t, 32, 7));
  ASSERT_TRUE(img);
  EXPECT_EQ(img.get()[4], 0x82);
  EXPECT_EQ(img.get()[5], 0);
  EXPECT_EQ(img.get()[7], 0x90);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(img.get() + 10), 3), std::string("V1\0", 3));
}

TEST(VpdImage, TablesBeyondTheirArraysAreRefused) {
  _vpd_table_t t = table("ADAPTER", {{"PN", "123"}});
  t.num_keywords = 21;
  EXPECT_FALSE(Image(create_vpd_image(&t, 512, 1)));
  t = table("ADAPTER", {{"PN", "123"}});
  // 251 still fits the one-byte length field, so the type alone does not stop it. At size 512 RV
  // would get 241 bytes, so the size and RV rules have no objection here.
  t.keywords[0].length = 251;
  EXPECT_FALSE(Image(create_vpd_image(&t, 512, 1)));
  t = table("ADAPTER", {});
  t.product_name_len = 82;
  EXPECT_FALSE(Image(create_vpd_image(&t, 512, 1)));
}

TEST(VpdImage, TableReaderTakesKeywordsUpToRv) {
  const VpdBytes img = testsupport::vpd_image(
      "ADAPTER", {{"PN", "123"}, {"YB", std::string("\x00\x01", 2)}, {"V5", "five"}}, 64);
  _vpd_table_t t;
  std::string why;
  ASSERT_EQ(vpd_table_from_image(img.data(), img.size(), &t, why), 0) << why;
  EXPECT_EQ(std::string(t.product_name), "ADAPTER");
  EXPECT_EQ(t.product_name_len, 7);
  ASSERT_EQ(t.num_keywords, 3u);
  EXPECT_STREQ(t.keywords[0].keyword, "PN");
  EXPECT_STREQ(reinterpret_cast<char*>(t.keywords[0].data), "123");
  EXPECT_EQ(t.keywords[1].length, 2);
  EXPECT_STREQ(t.keywords[2].keyword, "V5");
}

struct ReaderCase {
  const char* what;
  VpdBytes image;
  const char* result;
};

// V0 to V9 repeat, as the reader does not need unique names. The 21 keywords fit the 120 bytes, so
// the count is the one thing wrong.
VpdBytes too_many_keywords() {
  std::vector<testsupport::VpdKeyword> kws;
  for (int i = 0; i < 21; ++i) kws.push_back({"V" + std::to_string(i % 10), "x"});
  return testsupport::vpd_image("A", kws, 120);
}

VpdBytes long_keyword() {
  VpdBytes b = testsupport::vpd_image("A", {{"V1", std::string(251, 'x')}}, 300);
  return b;
}

// With the one-letter name the ID tag sits at 4, behind the revision word, and the VPD-R tag at 8;
// these are the two values of at used below.
VpdBytes without_tag(size_t at) {
  VpdBytes b = testsupport::vpd_image("A", {{"PN", "1"}}, 32);
  b[at] = 0x11;
  return b;
}

VpdBytes keyword_past_vpd_r() {
  VpdBytes b = testsupport::vpd_image("A", {{"PN", "1"}}, 32);
  // 200 is below the 250 limit, so it is the 24 bytes of VPD-R that stop this keyword.
  b[13] = 200;  // PN's length
  return b;
}

TEST(VpdImage, TableReaderRefusals) {
  const ReaderCase cases[] = {
      {"21 keywords", too_many_keywords(),
       "Failed to get VPD info from image: more than 20 keywords!\n"},
      {"251 bytes", long_keyword(),
       "Failed to get VPD info from image: keyword V1 is longer than 250 bytes!\n"},
      {"no ID tag", without_tag(4),
       "Failed to get VPD info from image: Expected ID TAG 0x82 is missing!(read 0x11)\n"},
      {"no VPD-R tag", without_tag(8),
       "Failed to get VPD info from image: Expected VPD-R TAG 0x90 is missing! (read 0x11)\n"},
      {"keyword past VPD-R", keyword_past_vpd_r(),
       "Failed to get VPD info from image: keyword PN runs past VPD-R!\n"},
      {"empty", VpdBytes(),
       "Failed to get VPD info from image: Expected ID TAG 0x82 is missing!(read 0x0)\n"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    _vpd_table_t t;
    std::string why;
    // The empty case passes length 0, where data() may be null: the reader must look at the length
    // first, and it then reports the tag as read 0x0.
    EXPECT_EQ(vpd_table_from_image(c.image.data(), c.image.size(), &t, why), 1);
    EXPECT_EQ(why, c.result);
  }
}

TEST(VpdImage, ReaderFromTheNvm) {
  FakeVpdNvm nvm;
  diag::ScopedCommonNvm use(nvm);
  _vpd_table_t t;
  std::string why;
  EXPECT_EQ(get_vpd_info_from_image(&t, why), 1);
  EXPECT_EQ(why, "Get VPD image offset and length failed!");
  nvm.set_image(testsupport::vpd_image("ADAPTER", {{"SN", "S1"}}, 64));
  why.clear();
  ASSERT_EQ(get_vpd_info_from_image(&t, why), 0) << why;
  EXPECT_EQ(t.num_keywords, 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(t.keywords[0].data), "S1");
}

// No NVM is installed here, and the reader treats that like an NVM without a VPD image, with the
// same text.
TEST(VpdImage, ReaderWithoutTheEngineFails) {
  _vpd_table_t t;
  std::string why;
  EXPECT_EQ(get_vpd_info_from_image(&t, why), 1);
  EXPECT_EQ(why, "Get VPD image offset and length failed!");
}

TEST(VpdImage, KeywordPrinterPrintsDataWithItsLength) {
  EngineCapture cap;
  VpdBytes img = testsupport::vpd_image("ADAPTER", {{"PN", "123"}, {"EC", "A"}, {"PN", ""}}, 60);
  // The printer expects its buffer to start at the ID tag, unlike the table reader, which takes
  // the revision word too.
  img.erase(img.begin(), img.begin() + 4);  // without the revision word
  dg_show_vpd_info(img.data(), img.size(), "PN");
  EXPECT_EQ(cap.console(), "VPD (PN): 123\n\n");
  cap.clear();
  dg_show_vpd_info(img.data(), img.size(), "SN");
  EXPECT_EQ(cap.console(), "");
}

TEST(VpdImage, KeywordPrinterReadsTheWritableArea) {
  EngineCapture cap;
  VpdBytes img = testsupport::vpd_image("ADAPTER", {{"V1", "ro"}}, 508);
  img.erase(img.begin(), img.begin() + 4);
  // The writable area is looked for at offset 512, past the 508 bytes of the read-only one. The
  // resize fills with zeros, so its two length bytes at 513 and 514 stay 0 and the keyword at 515
  // is still found.
  img.resize(700, 0);
  img[512] = 0x91;
  const char rw[] = "V1\x02wwRW\x00";
  memcpy(&img[515], rw, sizeof rw - 1);
  dg_show_vpd_info(img.data(), img.size(), "V1");
  EXPECT_EQ(cap.console(), "VPD (V1): ro\n\nVPD (V1): ww\n");
  // A short buffer is never read past.
  cap.clear();
  // V1's value starts at 16, so 17 bytes hold the r but not the o, and a cut value is not printed.
  // 2 bytes do not even hold the ID tag's head.
  dg_show_vpd_info(img.data(), 17, "V1");
  dg_show_vpd_info(img.data(), 2, "V1");
  EXPECT_EQ(cap.console(), "");
}

}  // namespace
