// The HW_SET register file: the image a file gives, every refusal with its
// message, the writer's text, and the limits on lines and image words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/hw_set.h"
#include "tests/support/engine_capture.h"

namespace {

using testsupport::EngineCapture;

// The reader hands over a buffer that the caller must release with free(), so the default delete
// of unique_ptr would be wrong here.
struct Freer {
  void operator()(uint8_t* p) const { free(p); }
};
using Image = std::unique_ptr<uint8_t, Freer>;

// Copies the words in host byte order, which is how the reader returns them. len must be a
// multiple of 4, because the vector size is rounded down while memcpy copies all len bytes.
std::vector<uint32_t> words(const uint8_t* p, uint32_t len) {
  std::vector<uint32_t> w(len / 4);
  memcpy(w.data(), p, len);
  return w;
}

// The writer expects big-endian words, unlike the image the reader returns, so its input is built
// here: 0x1000 becomes 00 00 10 00.
std::vector<uint8_t> big_endian(const std::vector<uint32_t>& w) {
  std::vector<uint8_t> b;
  for (uint32_t v : w) {
    b.push_back(static_cast<uint8_t>(v >> 24));
    b.push_back(static_cast<uint8_t>(v >> 16));
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  }
  return b;
}

class HwSet : public testing::Test {
 protected:
  Image read(const std::string& text) {
    // A value no image can have, so the lengths checked later must have been set by the reader.
    length = 99;
    return Image(tcl_al_read_hw_set_text_file(cap.write("hw_set.txt", text).c_str(), &length));
  }
  EngineCapture cap;
  uint32_t length = 0;
};

TEST_F(HwSet, EmptyOrCommentOnlyFileGivesEightBytes) {
  for (const char* text : {"", "# comment\n; another\nno separators here\n"}) {
    Image img = read(text);
    ASSERT_TRUE(img);
    EXPECT_EQ(length, 8u);
    // The smallest image is two words: a leading 1 and the entry count, here 0. The line without
    // separators is skipped, not refused.
    EXPECT_EQ(words(img.get(), 8), (std::vector<uint32_t>{1, 0}));
  }
}

TEST_F(HwSet, EntriesInFileOrderAndLowerCaseAccepted) {
  Image img = read(
      "GRC, 1, 0, 0x1000, 0xFF, 0x1, W\n"
      "phy , 2 , 8 , 0xabc , 0x0 , 0xf , rmw_set extra\n"
      "PCI,0,3,0x4,0x10,0xC,RMW_CLR\n"
      "GRC, 7, 1, 0x2000, 0x1, 0x2, R\n");
  ASSERT_TRUE(img) << cap.messages();
  // Two header words, then seven words or 28 bytes per entry. The operation is the last field in
  // the text but the fourth word in the image: R, W, RMW_SET and RMW_CLR become 1 to 4. GRC, PHY
  // and PCI become 1, 2 and 4. Text after the operation, like "extra", is ignored.
  ASSERT_EQ(length, 8u + 4 * 28);
  EXPECT_EQ(words(img.get(), length),
            (std::vector<uint32_t>{1, 4,                                    //
                                   1, 1, 0, 2, 0x1000, 0xFF, 0x1,           //
                                   2, 2, 8, 3, 0xABC, 0x0, 0xF,             //
                                   4, 0, 3, 4, 0x4, 0x10, 0xC,              //
                                   1, 7, 1, 1, 0x2000, 0x1, 0x2}));
  EXPECT_EQ(cap.messages(), "");
}

// Cases with an empty message get only the general line, such as a missing operation, an address
// without 0x, or data wider than 32 bits.
TEST_F(HwSet, RefusalsGiveTheFieldMessageThenTheLine) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"XYZ, 1, 0, 0x1, 0x1, 0x1, W", "Parsing HW_SET.TXT file failed! reg_type XYZ is not allowed\n"},
      {"revision = 1", "Parsing HW_SET.TXT file failed! reg_type REVISION = 1 is not allowed\n"},
      {"GRC, x1, 0, 0x1, 0x1, 0x1, W", "Parsing HW_SET.TXT file failed! bank_no is not a number\n"},
      {"GRC, 1, p, 0x1, 0x1, 0x1, W", "Parsing HW_SET.TXT file failed! PF is not a number\n"},
      {"GRC, 1, 9, 0x1, 0x1, 0x1, W", "Parsing HW_SET.TXT file failed! PF number 9 is not allowed\n"},
      {"GRC, 1, 0, 0x1, 0x1, 0x10, W",
       "Parsing HW_SET.TXT file failed! Reset type 0x10 is not allowed\n"},
      {"GRC, 1, 0, 0x1, 0x1, 0x1, X", "Parsing HW_SET.TXT file failed! operation X is not allowed\n"},
      {"GRC, 1, 0, 0x1, 0x1, 0x1,", ""},
      {"GRC, 1, 0, 0x1, 0x1, 0x1", ""},
      {"GRC, 1, 0, 10, 0x1, 0x1, W", ""},  // no 0x prefix
      {"GRC, 1, 0, 0x1, 0x1FFFFFFFF, 0x1, W", ""},
      // A comma inside a field shifts the fields.
      {"GRC, 1, 0, 0x1,0, 0x1, 0x1, W", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    cap.clear();
    // A valid entry comes first, so each case also shows that one bad line refuses the whole file.
    EXPECT_FALSE(read(std::string("GRC, 1, 0, 0x1, 0x1, 0x1, W\n") + c.line + "\n"));
    EXPECT_EQ(cap.messages(),
              std::string(c.message) + "HW_SET file incorrect format: in line [" + c.line + "]\n");
  }
  cap.clear();
  EXPECT_FALSE(Image(tcl_al_read_hw_set_text_file(cap.path("none.txt").c_str(), &length)));
  // A file that does not exist gives null without a message.
  EXPECT_EQ(cap.messages(), "");
}

TEST_F(HwSet, LimitsOfPfAndResetType) {
  Image img = read("GRC, 1, 8, 0x1, 0x1, 0xF, W\n");
  ASSERT_TRUE(img);
  // Two header words come first, so word 4 is the PF and word 8 the reset type of the first entry.
  // Both hold the largest accepted value; 9 and 0x10 are refused above.
  EXPECT_EQ(words(img.get(), length)[4], 8u);
  EXPECT_EQ(words(img.get(), length)[8], 0xFu);
}

TEST_F(HwSet, MoreThanEightyLinesAreRefused) {
  std::string text;
  for (int i = 0; i < 80; ++i) text += "GRC, 1, 0, 0x1, 0x1, 0x1, W\n";
  Image img = read(text);
  ASSERT_TRUE(img);
  EXPECT_EQ(length, 8u + 80 * 28);
  // The 81st entry is refused even though it is valid, and the message carries no line text.
  EXPECT_FALSE(read(text + "PHY, 1, 0, 0x1, 0x1, 0x1, R\n"));
  EXPECT_EQ(cap.messages(), "Parsing HW_SET.TXT file failed! more than 80 entries\n");
}

std::string header() {
  const char* const lines[] = {
      "#",
      "#  Example HW_SET text file",
      "#",
      "#",
      "#  Notes:",
      "#",
      "#  1. Each Comment line starts with either # or ;",
      "#",
      "#  2. Each line includes:",
      "#     Register type, Bank no., PF no., Address, Data, Reset type, Operation",
      "#",
      "#  3. Register types allowed: GRC, PHY, PCI",
      "#",
      "#  4. Reset types: 0x1-POR, 0x2-HARD, 0x4-CORE, 0x8-MCP RESET",
      "#     Image supports combined types, e.g. 0xC for CORE and MCP RESET",
      "#",
      "#  5. Operations allowed: R-read, W-write, RMW_SET-read, modify write set, ",
      "#                         RMW_CLR-read, modify write clear",
  };
  // Fills each line with spaces to 75 characters. A longer line would make the unsigned
  // subtraction wrap, so none may exceed 75.
  auto pad = [](const std::string& s) { return s + std::string(75 - s.size(), ' ') + "\n"; };
  std::string h = pad(std::string(75, '#'));
  for (const char* l : lines) h += pad(l);
  return h + pad(std::string(75, '#')) + "\n";
}

TEST_F(HwSet, WriterGivesTheFileBackAndStopsAtABadWord) {
  const std::string out = cap.path("out.txt");
  // The header gives 1 and a count of 2, then come two entries of seven words. Word 9 is therefore
  // the register type of the second entry and word 12 its operation; the changes below rely on
  // that.
  std::vector<uint32_t> w = {1, 2, 1, 3, 8, 3, 0x1000, 0xFF, 0xC, 4, 0, 0, 1, 0x4, 0x0, 0x1};
  std::vector<uint8_t> image = big_endian(w);
  ASSERT_EQ(tcl_al_write_hw_set_text_file(out.c_str(), image.data(), image.size()), 0);
  EXPECT_EQ(cap.read("out.txt"), header() +
                                     "GRC, 3, 8, 0x1000, 0xff, 0xc, RMW_SET\n"
                                     "PCI, 0, 0, 0x4, 0x0, 0x1, R\n");
  EXPECT_EQ(cap.console(), "HW_SET image was parsed succesfully into " + out + "\n\n");
  uint32_t len = 0;
  Image back(tcl_al_read_hw_set_text_file(out.c_str(), &len));
  ASSERT_TRUE(back) << cap.messages();
  // The round trip also crosses byte orders: big-endian words went into the writer, and the reader
  // returns the same values in host order.
  EXPECT_EQ(words(back.get(), len), w);

  cap.clear();
  w[9] = 3;  // register type 3
  image = big_endian(w);
  EXPECT_EQ(tcl_al_write_hw_set_text_file(cap.path("bad.txt").c_str(), image.data(), image.size()),
            1);
  // The message shows the word as stored: 00 00 00 03 read on a little-endian host prints as
  // 0x3000000.
  EXPECT_EQ(cap.messages(), "Reading HW_SET image failed! reg_type 0x3000000 is not allowed\n");
  // Entries are written as they are read, so the header and the first entry are already in the
  // file when the second one is refused.
  EXPECT_EQ(cap.read("bad.txt"), header() + "GRC, 3, 8, 0x1000, 0xff, 0xc, RMW_SET\n");
  cap.clear();
  // Puts the valid type back, so the operation is the only thing left to refuse.
  w[9] = 4;
  w[12] = 5;
  image = big_endian(w);
  EXPECT_EQ(tcl_al_write_hw_set_text_file(cap.path("op.txt").c_str(), image.data(), image.size()), 1);
  EXPECT_EQ(cap.messages(), "Reading HW_SET image failed! operation 0x5000000 is not allowed\n");
}

TEST_F(HwSet, WriterRefusesExistingFilesAndCountsBeyondTheImage) {
  std::vector<uint8_t> image = big_endian({1, 0});
  cap.write("out.txt", "keep");
  EXPECT_EQ(tcl_al_write_hw_set_text_file(cap.path("out.txt").c_str(), image.data(), 8), 1);
  EXPECT_EQ(cap.messages(), "Parsing HW_SET image failed ! output file allready exists\n");
  // The refusal must come before the file is opened for writing, or its old content would be lost.
  EXPECT_EQ(cap.read("out.txt"), "keep");
  cap.clear();
  // Claims a million entries in an image that holds only the 8-byte header, so the count has to be
  // checked against the size before any entry is read.
  image = big_endian({1, 1000000});
  EXPECT_EQ(tcl_al_write_hw_set_text_file(cap.path("n.txt").c_str(), image.data(), 8), 1);
  EXPECT_EQ(cap.messages(), "Parsing HW_SET image failed ! entry count exceeds the image\n");
  // Four bytes cannot hold even the two header words.
  EXPECT_EQ(tcl_al_write_hw_set_text_file(cap.path("e.txt").c_str(), image.data(), 4), 1);
}

}  // namespace
