// VPD keywords of a fourth-generation adapter: the keyword table, single
// keywords, keyword changes and additions with their image size, the
// firmware-version keywords of the server maker's boards and the VPD show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tcl_diag/diag/cfg483xx/vpd_keywords.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "tests/support/vpd_builder.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using testsupport::VpdBytes;
using testsupport::VpdKeyword;

// NVM offset that holds the VPD image in these tests. A directory entry has to name it before the
// code under test can find it.
constexpr uint32_t kVpdAt = 0x8000;

// Fixture for the VPD tests. A test builds an image, puts it into the NVM behind a directory entry
// and calls the engine through the Tcl interpreter. The recorder keeps what the engine then
// uploads: for one keyword write that is a header piece followed by a data piece. The data piece
// is parsed again with the engine's own table reader, so checks compare keywords and not raw
// offsets.
class W8Vpd : public w8test::W8EngineTest {
 protected:
  // Puts a VPD image (revision word first) into the NVM as image 7.
  void put_vpd(const VpdBytes& image) {
    put(kVpdAt, image);
    // The entry carries type 7, the offset and the full image length, revision word included. The
    // reader learns the size from here, so it has to follow the image.
    put_dir(0, 3, {{7, kVpdAt, uint32_t(image.size())}});
  }
  // The size leaves out the four-byte revision word in front: the default of 124 gives an image of
  // 128 bytes.
  static VpdBytes image_of(const std::vector<VpdKeyword>& keywords, uint32_t size = 124) {
    return testsupport::vpd_image("ADAPTER", keywords, size);
  }
  // The table of the VPD image last uploaded.
  _vpd_table_t uploaded_table() {
    _vpd_table_t t{};
    std::string why;
    EXPECT_GE(uploads.pieces.size(), 2u);
    // The header goes up first and the data last, so the last piece is the one that starts with
    // the revision word and holds the keywords.
    const VpdBytes& data = uploads.pieces.back();
    EXPECT_EQ(vpd_table_from_image(data.data(), data.size(), &t, why), 0) << why;
    return t;
  }
  static std::string text_of(const _vpd_table_t& t, const char* keyword) {
    for (uint32_t i = 0; i < t.num_keywords; ++i)
      if (std::string(t.keywords[i].keyword, 2) == keyword)
        return std::string(reinterpret_cast<const char*>(t.keywords[i].data), t.keywords[i].length);
    // A value no test writes, so a missing keyword can be told from one with an empty text.
    return "<absent>";
  }
  w8test::UploadRecorder uploads{mgmt};
};

TEST_F(W8Vpd, TheReadOnlyAreaGivesOneSlotPerKeywordBeforeRv) {
  put_vpd(image_of({{"PN", "P123"}, {"SN", "S456"}, {"V0", "hello"}}));
  _vpd_table_t t;
  uint32_t length = 0;
  ASSERT_EQ(get_vpd_info_from_image_w8(interp, &t, &length, nullptr), 0);
  EXPECT_EQ(t.num_keywords, 3u);
  EXPECT_STREQ(t.product_name, "ADAPTER");
  EXPECT_EQ(text_of(t, "V0"), "hello");
  // The reported length counts the revision word: 124 + 4.
  EXPECT_EQ(length, 128u);
}

// Both hand-made images start with the four-byte revision word 1, 0, 0, 0. The first then has 0x90
// where the name tag belongs. The second has a valid one-character name, "A", and fails at the tag
// after it. A VPD that is found but cannot be used gives 165, while one the directory does not
// list gives 30.
TEST_F(W8Vpd, MalformedOrMissingVpdIsRefused) {
  struct Case {
    const char* name;
    VpdBytes image;
    int expect;
    const char* message;
  } cases[] = {
      {"no id tag", VpdBytes{1, 0, 0, 0, 0x90, 0, 0}, 165, "Expected ID TAG 0x82 is missing! (read 0x90)"},
      {"no read-only tag", VpdBytes{1, 0, 0, 0, 0x82, 1, 0, 'A', 0x91, 0, 0}, 165,
       "Expected VPD-R TAG 0x90 is missing! (read 0x91)"},
      {"larger than the reader takes", VpdBytes(kW8VpdMaxBytes + 4, 0x82), 165, "too large"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a message left by the case before cannot satisfy the search.
    capture.clear();
    put_vpd(c.image);
    _vpd_table_t t;
    EXPECT_EQ(get_vpd_info_from_image_w8(interp, &t, nullptr, nullptr), c.expect) << c.name;
    EXPECT_NE(capture.console().find(c.message), std::string::npos) << c.name << capture.console();
  }
  // Now the directory lists no image at all. Reading gives 30, and a keyword write stops with 1
  // before it uploads anything, as it has no VPD to change.
  put_dir(0, 4, {});
  _vpd_table_t t;
  EXPECT_EQ(get_vpd_info_from_image_w8(interp, &t, nullptr, nullptr), 30);
  EXPECT_EQ(prog_extended_vpd_v0_w8(interp, "V0", "x", nullptr), 1);
  EXPECT_EQ(uploads.writes, 0u);
}

// Keywords cost their text plus three bytes. The 116 bytes in use grow by four to 120, which is
// already a multiple of four, and still the area becomes 124: the rounding moves on to the next
// multiple even then. The revision word brings the uploaded data to 128.
TEST_F(W8Vpd, ANewKeywordIsAppendedAndTheAreaRoundedUpToTheNextFourBytes) {
  // Name 7 + 3, VPD-R 3, PN 11, SN 9, V0 77, end 6: with V9 "X" (4) 120 bytes.
  put_vpd(image_of({{"PN", "12345678"}, {"SN", "SN0001"}, {"V0", std::string(74, 'v')}}, 116));
  ASSERT_EQ(prog_extended_vpd_v0_w8(interp, "V9", "X", nullptr), 0);
  ASSERT_EQ(uploads.pieces.size(), 2u);
  // The word at byte 8 of the uploaded header is the image type, 7 for the VPD.
  EXPECT_EQ(w8test::get_word(uploads.pieces[0], 8), 7u);
  EXPECT_EQ(uploads.pieces[1].size(), 124u + 4u);
  const _vpd_table_t t = uploaded_table();
  EXPECT_EQ(t.num_keywords, 4u);
  EXPECT_EQ(text_of(t, "V9"), "X");
  EXPECT_EQ(text_of(t, "PN"), "12345678");
}

TEST_F(W8Vpd, ChangingAKeywordKeepsTheAreaWhenItFits) {
  // Here the image is 128 bytes long, so the area is 120 and the upload 124. The new text is as
  // long as the old one, so nothing has to grow.
  const VpdBytes image = image_of({{"PN", "P1"}, {"V0", "old"}}, 124);
  put_vpd(image);
  ASSERT_EQ(prog_extended_vpd_v0_w8(interp, "V0", "new", nullptr), 0);
  // The area is the image length less 8; the upload carries its revision word too.
  EXPECT_EQ(uploads.pieces[1].size(), image.size() - 8 + 4);
  const _vpd_table_t t = uploaded_table();
  EXPECT_EQ(text_of(t, "V0"), "new");
  EXPECT_EQ(text_of(t, "PN"), "P1");
}

// A keyword may occur more than once, and each occurrence takes a slot. The lookup returns the
// later one, with its length not counting the terminator. PN lies between the two, so they need
// not be neighbours.
TEST_F(W8Vpd, TheLastOfTwoSlotsOfAKeywordIsRead) {
  put_vpd(image_of({{"SN", "FIRST"}, {"PN", "P"}, {"SN", "SECOND"}}));
  char text[kVpdSlotData] = "";
  uint32_t length = 0;
  ASSERT_EQ(get_vpd_option_from_nvm(interp, "SN", text, &length), 0);
  EXPECT_STREQ(text, "SECOND");
  EXPECT_EQ(length, 6u);
  // An absent keyword is no error. The text and the length must both be reset, as they still hold
  // "SECOND" and 6 from the call before.
  ASSERT_EQ(get_vpd_option_from_nvm(interp, "V4", text, &length), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(length, 0u);
}

TEST_F(W8Vpd, InDumpModeTheVpdCopyIsReadNotTheNvm) {
  // The copy lives in the dump's private folder.
  const std::string copy = w8store::vpd_copy_file();
  // No VPD goes into the NVM here, so this text can come from the file alone. The file holds the
  // image without its revision word, hence the four bytes skipped when it is written.
  const VpdBytes image = image_of({{"SN", "FROMFILE"}});
  std::ofstream(copy, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()) + 4, std::streamsize(image.size() - 4));
  w8state::g_use_dump_files = true;
  char text[kVpdSlotData] = "";
  // The length is optional: a null pointer is accepted.
  ASSERT_EQ(get_vpd_option_from_nvm(interp, "SN", text, nullptr), 0);
  EXPECT_STREQ(text, "FROMFILE");
  EXPECT_EQ(mgmt.count("ReadFirmware"), 0u);
  ::unlink(copy.c_str());
}

TEST_F(W8Vpd, TextsThatDoNotFitAreRefusedBeforeAnyWrite) {
  put_vpd(image_of({{"V0", "x"}}));
  // 251 characters are too many for one keyword, even though V0 already has its slot.
  EXPECT_EQ(prog_extended_vpd_v0_w8(interp, "V0", std::string(251, 'a').c_str(), nullptr), -1);
  std::vector<VpdKeyword> full;
  // Names repeat after Z9, but repeats take slots of their own, so this fills 20. They need 20 * 4
  // = 80 bytes, well inside the 200 of the image, so V9 fails for want of a slot and not of room.
  for (int i = 0; i < 20; ++i) full.push_back({"Z" + std::to_string(i % 10), "d"});
  put_vpd(image_of(full, 200));
  EXPECT_EQ(prog_extended_vpd_v0_w8(interp, "V9", "new", nullptr), -1);
  EXPECT_EQ(uploads.writes, 0u);
}

// Write 1 is the header and write 2 the data. The count is set back for each round because fail_at
// is compared with the running number of writes.
TEST_F(W8Vpd, EveryFailedUploadPieceFailsTheKeywordWrite) {
  put_vpd(image_of({{"V0", "old"}}));
  for (uint32_t n = 1; n <= 2; ++n) {
    uploads.writes = 0;
    uploads.fail_at = n;
    capture.clear();
    EXPECT_EQ(prog_vpd_values_w8(interp, "V0", "new", nullptr), -1) << n;
    EXPECT_NE(capture.console().find("Failed to program updated VPD image !!"), std::string::npos);
  }
}

// With the vendor's own id as subsystem vendor the call succeeds and writes nothing. With the
// server maker's ids it writes three keywords. In 0x00021305 the byte 0x13 is split into its two
// hex digits, giving 2.1.3.5. In 0x1234 the upper byte is split the same way and the lower one
// printed whole, 0x34 being 52, which gives 1.2.52.
TEST_F(W8Vpd, TheServerMakersBoardsGetTheFirmwareVersionKeywords) {
  put_vpd(image_of({{"PN", "P"}}));
  g_uba_versions.uefi_version = 0x00021305;
  g_uba_versions.uba_version = 0x1234;
  const uint32_t mfw[4] = {8, 55, 7, 0};
  std::copy(mfw, mfw + 4, g_mfw_version);
  set_toe("VID", std::to_string(0x1F5A));
  set_toe("SVID", std::to_string(0x1F5A));
  set_toe("SSID", "0");
  EXPECT_EQ(set_vpd_values_if_w8_kv(interp, nullptr), 0);
  EXPECT_EQ(uploads.writes, 0u);

  set_toe("SVID", std::to_string(0x1F6A));
  set_toe("SSID", std::to_string(0x1F11));
  ASSERT_EQ(set_vpd_values_if_w8_kv(interp, nullptr), 0);
  // One upload per keyword, each from the VPD as the NVM holds it.
  ASSERT_EQ(uploads.pieces.size(), 6u);
  std::vector<std::string> written;
  // Odd pieces are the data ones. The recorder does not change the NVM, so every upload starts
  // from PN alone and the added keyword is always in slot 1.
  for (size_t i = 1; i < 6; i += 2) {
    _vpd_table_t t{};
    std::string why;
    ASSERT_EQ(vpd_table_from_image(uploads.pieces[i].data(), uploads.pieces[i].size(), &t, why), 0);
    written.push_back(std::string(t.keywords[1].keyword, 2) + "=" +
                      reinterpret_cast<const char*>(t.keywords[1].data));
  }
  EXPECT_EQ(written, (std::vector<std::string>{"V1=2.1.3.5", "V3=8.55.7.0", "V6=1.2.52"}));
  // The versions are global to the process, so they are cleared for the tests that follow.
  g_uba_versions = {};
}

TEST_F(W8Vpd, TheShowPrintsTheNameTextKeywordsAndYbAsHexBytes) {
  put_vpd(image_of({{"PN", "P1"}, {"YB", std::string("\x01\xab\x10", 3)}}));
  Tcl_Obj* words[2] = {Tcl_NewStringObj("vpd", -1), Tcl_NewStringObj("show", -1)};
  // New Tcl objects start with a reference count of zero. Holding a reference keeps them alive
  // over both calls, and the release at the end frees them.
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  EXPECT_EQ(tcl_al_nvm_vpd_show(nullptr, interp, 1, words), 2);
  ASSERT_EQ(tcl_al_nvm_vpd_show(nullptr, interp, 2, words), 0);
  // The whole console is compared, so the refused call with too few words must have printed
  // nothing. Every hex byte is followed by a space, the last one too.
  EXPECT_EQ(capture.console(),
            "VPD information: \n\nPRODUCT_NAME = ADAPTER\n\nPN = P1\n\nYB = 01 ab 10 \n\n");
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
}

}  // namespace
