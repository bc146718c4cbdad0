// The optics module list: the image a file gives, every refusal, the
// writer's text, and the console colour sequences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/module_list.h"
#include "tests/support/engine_capture.h"

namespace {

using testsupport::EngineCapture;

// The reader's buffer is released with free(), so the default delete of unique_ptr would not
// match. A null result is never passed to the deleter.
struct Freer {
  void operator()(uint8_t* p) const { free(p); }
};
using Image = std::unique_ptr<uint8_t, Freer>;

// Copies the bytes instead of casting the pointer, so p need not be aligned. The result is in the
// host's byte order, the one the reader uses for header words and flags.
uint32_t host_word(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Text fields are 16 bytes filled up with spaces and have no closing zero, so the length must be
// given.
std::string field(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 16); }

// The image as the NVM gives it to the writer: header words big-endian.
std::vector<uint8_t> as_stored(const uint8_t* img, uint32_t len) {
  std::vector<uint8_t> b(img, img + len);
  // Just the two header words, revision and count, are turned round; a count of 4 becomes 00 00 00
  // 04. The flags inside the entries stay in host order.
  for (int w = 0; w < 2; ++w) {
    const uint32_t v = host_word(&b[4 * w]);
    b[4 * w] = static_cast<uint8_t>(v >> 24);
    b[4 * w + 1] = static_cast<uint8_t>(v >> 16);
    b[4 * w + 2] = static_cast<uint8_t>(v >> 8);
    b[4 * w + 3] = static_cast<uint8_t>(v);
  }
  return b;
}

class ModuleList : public testing::Test {
 protected:
  // Starts length at 99 so that a refusal has to set it to 0 to pass. Every call overwrites
  // modules.txt, and the caller's Image owns the result.
  Image read(const std::string& text) {
    length = 99;
    return Image(tcl_al_read_fmodules(cap.write("modules.txt", text).c_str(), &length));
  }
  EngineCapture cap;
  uint32_t length = 0;
};

// The length is 8 for the header plus 40 for one blank entry, which the count includes. In an
// entry the flags are at 0, the name at 4, the OUI at 20 and the part number at 24. Without a
// revision line the ACME entry is not taken.
TEST_F(ModuleList, RevisionAloneGivesTheBlankEntryOnly) {
  for (const char* text : {"revision = 1\n", "# no revision\nACME, *, X1\n"}) {
    SCOPED_TRACE(text);
    Image img = read(text);
    ASSERT_TRUE(img);
    EXPECT_EQ(length, 48u);
    EXPECT_EQ(host_word(img.get()), 1u);
    EXPECT_EQ(host_word(img.get() + 4), 1u);
    EXPECT_EQ(host_word(img.get() + 8), 0u);
    EXPECT_EQ(field(img.get() + 12), std::string(16, ' '));
    EXPECT_EQ(field(img.get() + 32), std::string(16, ' '));
    EXPECT_EQ(img.get()[28], 0);
  }
}

TEST_F(ModuleList, EntriesWithFlagsOuiAndPadding) {
  Image img = read("revision = 1\nACME, *, *\n  Two Words  , 00-01-9c , PN-77 trailing\n");
  ASSERT_TRUE(img) << cap.messages();
  ASSERT_EQ(length, 8u + 3 * 40);
  const uint8_t* e0 = img.get() + 8;
  // A star leaves its flag unset, so just the name bit remains, although the part number still
  // stores the star as text. The second entry sets all three bits, which makes 7.
  EXPECT_EQ(host_word(e0), 1u);
  EXPECT_EQ(field(e0 + 4), "ACME            ");
  EXPECT_EQ(e0[20] | e0[21] | e0[22], 0);
  EXPECT_EQ(field(e0 + 24), "*               ");
  const uint8_t* e1 = e0 + 40;
  EXPECT_EQ(host_word(e1), 7u);
  // Spaces inside a vendor name are kept and those around it dropped, while the part number ends
  // at its first blank, so "trailing" is lost.
  EXPECT_EQ(field(e1 + 4), "Two Words       ");
  EXPECT_EQ(e1[20], 0x00);
  EXPECT_EQ(e1[21], 0x01);
  EXPECT_EQ(e1[22], 0x9c);
  EXPECT_EQ(field(e1 + 24), "PN-77           ");
}

TEST_F(ModuleList, SixteenCharactersFitSeventeenDoNot) {
  EXPECT_TRUE(read("revision = 1\n" + std::string(16, 'N') + ", *, " + std::string(16, 'P') + "\n"));
  EXPECT_EQ(cap.messages(), "");
  EXPECT_FALSE(read("revision = 1\n" + std::string(17, 'N') + ", *, P\n"));
  EXPECT_EQ(cap.messages(), "Module file error: vendor_name string length is longer than 16\n");
  EXPECT_EQ(length, 0u);
  // Messages add up over calls, so they are cleared before the next refusal is compared.
  cap.clear();
  EXPECT_FALSE(read("revision = 1\nN, *, " + std::string(17, 'P') + "\n"));
  EXPECT_EQ(cap.messages(), "Module file error: vendor_pn string length is longer than 16\n");
}

TEST_F(ModuleList, ThirtyTwoModulesFitAThirtyThirdFails) {
  std::string text = "revision = 1\n";
  for (int i = 0; i < 32; ++i) text += "V" + std::to_string(i) + ", *, P\n";
  Image img = read(text);
  ASSERT_TRUE(img);
  // The limit of 32 does not count the blank entry that closes the list, so the largest image has
  // 33 entries: 8 + 1320 = 1328 bytes.
  EXPECT_EQ(length, 8u + 33 * 40);
  EXPECT_FALSE(read(text + "LAST, *, P\n"));
  EXPECT_EQ(cap.messages(), "Module file exceeded number of supported modules\n");
}

TEST_F(ModuleList, Refusals) {
  struct Case {
    const char* text;
    const char* messages;
  } cases[] = {
      {"revision = 2\n", "Module file revision is not supported\n"},
      {"revision = 1\nACME, 00-01-9c\n",
       "Module file incorrect format: in line [ACME, 00-01-9c]\nModule file incorrect format: "
       "should include vendor_name, vendor_oui(xx-xx-xx) , part_number\n"},
      {"revision = 1\nACME, 00-01, P\n",
       "Module file error: vendor_oui incorrect format. Should be XX-XX-XX (in hex)\n"},
      {"revision = 1\nACME, zz-01-02, P\n",
       "Module file error: vendor_oui incorrect format. Should be XX-XX-XX (in hex)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cap.clear();
    EXPECT_FALSE(read(c.text));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(cap.messages(), c.messages);
  }
  cap.clear();
  // This call does not go through read(), so length gets its own non-zero start. A file that is
  // not there is refused without a message.
  length = 5;
  EXPECT_FALSE(Image(tcl_al_read_fmodules(cap.path("none.txt").c_str(), &length)));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(cap.messages(), "");
}

// The exact text the writer puts before the entries. It holds the revision line, and its examples
// start with #, so a written file can be read back without adding modules.
const char* const kHeader =
    "##################################################\n"
    "#           APPROVED SFP+ MODULES LIST           #\n"
    "##################################################\n"
    "# Revision for future enhancements. Currently, only revision 1 is supported\n"
    "revision = 1\n"
    "# Each Comment line starts with \"#\" \n"
    "# Enter the following 3 required fields separated by coma \",\" \n"
    "# 1) Vendor Name [module eeprom Address A0h; 0x14h-0x23h]\n"
    "# 2) OUI: 3 hex single bytes (dual nibble) numbers in xx-xx-xx format; [module eeprom "
    "Address A0h; 0x25h-0x27h]\n"
    "# 3) Vendor Part Number [module eeprom Address A0h; 0x28h-0x37h]\n"
    "#\n"
    "# It is possible to replace a parameter with \"*\" to indicate any value is\n"
    "# acceptable\n"
    "#\n"
    "#examples:\n"
    "# Full description:\n"
    "#JDSU, 00-01-9c, PLRXPLSCS4321N\n"
    "# The same without explicitly stating the OUI:\n"
    "#JDSU, *, PLRXPLSCS4321N\n"
    "# All JDSU modules are acceptable:\n"
    "#JDSU, *, *\n";

TEST_F(ModuleList, WriterGivesTheListBack) {
  Image img = read("revision = 1\nACME, *, *\nBeta Optics, 00-00-00, B-1\nGamma, 0a-0b-0c, G2\n");
  ASSERT_TRUE(img);
  // The reader gives header words in host order but the writer expects them big-endian, so the
  // image must be converted before it is passed on.
  const std::vector<uint8_t> stored = as_stored(img.get(), length);
  const std::string out = cap.path("out.txt");
  cap.clear();
  ASSERT_EQ(tcl_al_write_fmodules(out.c_str(), stored.data(), length), 0);
  EXPECT_EQ(cap.read("out.txt"), std::string(kHeader) +
                                     "ACME , * , *\n"
                                     "Beta Optics , * , B-1\n"
                                     "Gamma , 0a-0b-0c , G2\n");
  // The count of 4 includes the blank entry, for which no line is written.
  EXPECT_EQ(cap.console(),
            "info: modules image revision = 1\n\ninfo: module image includes 4 modules \n\n"
            "Module image was parsed succesfully into " + out + "\n\n");
  // The written file reads back as the same image.
  uint32_t again = 0;
  Image back(tcl_al_read_fmodules(out.c_str(), &again));
  ASSERT_TRUE(back);
  ASSERT_EQ(again, length);
  // An OUI of three zero bytes comes back as "*": its flag is gone.
  std::vector<uint8_t> want(img.get(), img.get() + length);
  // 8 + 40 is the first byte of the second entry, Beta Optics, and holds the low bits of its flags
  // on a little-endian host.
  want[8 + 40] &= static_cast<uint8_t>(~kModuleHasOui);
  EXPECT_EQ(std::vector<uint8_t>(back.get(), back.get() + again), want);
}

TEST_F(ModuleList, WriterRefusesExistingFilesAndShortImages) {
  Image img = read("revision = 1\nACME, *, *\n");
  ASSERT_TRUE(img);
  const std::vector<uint8_t> stored = as_stored(img.get(), length);
  cap.write("out.txt", "keep");
  cap.clear();
  EXPECT_EQ(tcl_al_write_fmodules(cap.path("out.txt").c_str(), stored.data(), length), 1);
  EXPECT_EQ(cap.messages(), "Parsing modules image failed ! output file allready exists\n");
  EXPECT_EQ(cap.read("out.txt"), "keep");
  // An empty file is someone's file too: only a new one is written.
  cap.write("empty.txt", "");
  cap.clear();
  EXPECT_EQ(tcl_al_write_fmodules(cap.path("empty.txt").c_str(), stored.data(), length), 1);
  EXPECT_EQ(cap.messages(), "Parsing modules image failed ! output file allready exists\n");
  EXPECT_EQ(cap.read("empty.txt"), "");
  EXPECT_EQ(tcl_al_write_fmodules(cap.path("new.txt").c_str(), stored.data(), length), 0);
  EXPECT_NE(cap.read("new.txt"), "");
  cap.clear();
  // The count of 2, ACME and the blank entry, needs 8 + 2 * 40 = 88 bytes and just 87 are given,
  // so the image is refused and no text is written.
  EXPECT_EQ(tcl_al_write_fmodules(cap.path("short.txt").c_str(), stored.data(), length - 1), 1);
  EXPECT_EQ(cap.messages(), "Parsing modules image failed ! module count exceeds the image\n");
  EXPECT_EQ(cap.read("short.txt"), "");
}

TEST(ModuleListHelpers, CaseAndColours) {
  char text[] = "MiXeD 1";
  EXPECT_EQ(strtolwr(text), 0);
  EXPECT_STREQ(text, "mixed 1");
  EXPECT_EQ(strtoupr(text), 0);
  EXPECT_STREQ(text, "MIXED 1");
  testing::internal::CaptureStdout();
  os_if_change_color(1, 3);
  dg_os_change_color(2, 4);
  sc_restore_color();
  // The first argument picks the colour, 30 + 1 for the text and 40 + 2 for the background; the
  // second arguments, 3 and 4, leave no trace in the output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[31m\x1b[42m\x1b[0m");
  std::string n, o, p;
  EXPECT_EQ(tcl_al_parse_module_line(" A b , * ,\tP1\tx\n", n, o, p), 0);
  EXPECT_EQ(n, "A b");
  EXPECT_EQ(o, "*");
  EXPECT_EQ(p, "P1");
  // The third field is there but empty once blanks are dropped, and that is refused like a missing
  // one.
  EXPECT_EQ(tcl_al_parse_module_line("A, *, \n", n, o, p), 1);
}

}  // namespace
