// The VPD text file: a good file in both image forms, every rule's message,
// the overrides, the writer's text, and the files it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/vpd_image.h"
#include "formats/vpd_text.h"
#include "tests/support/engine_capture.h"
#include "tests/support/vpd_builder.h"

namespace {

using testsupport::EngineCapture;
using testsupport::VpdBytes;

// The reader hands over a C allocation, to be given back with free; on a refusal it is null and
// the deleter is not run.
struct Freer {
  void operator()(uint8_t* p) const { free(p); }
};
using Image = std::unique_ptr<uint8_t, Freer>;

// Takes in both comment marks, a blank line, blanks around the separators and inside the quotes,
// lower-case names and types, and a binary value in hex. The last line ends with a newline,
// without which the reader refuses it.
const char* const kGoodFile =
    "# comment\n"
    "; another\n"
    "Revision = 1\n"
    "\n"
    "[REGION=VPD-R, 96]\n"
    "Product Name=Text,\"Test Adapter\"\n"
    "PN = Text , \"  P-100  \"\n"
    "sn=text,\"S1\"\n"
    "YB=Binary,\"01 02 ff\"\n"
    "V4=Text,\"four\"\n";

// len counts the revision word too, so callers pass the VPD size plus 4.
_vpd_table_t table_of(const uint8_t* img, size_t len) {
  _vpd_table_t t;
  std::string why;
  EXPECT_EQ(vpd_table_from_image(img, len, &t, why), 0) << why;
  return t;
}

// Returns the first slot with this keyword. Its length sets the end of the string, so binary
// values keep their zeros; a missing keyword gives a text that differs from an empty value.
std::string slot(const _vpd_table_t& t, const char* kw) {
  for (uint32_t i = 0; i < t.num_keywords; ++i) {
    if (strcmp(t.keywords[i].keyword, kw) == 0) {
      return std::string(reinterpret_cast<const char*>(t.keywords[i].data), t.keywords[i].length);
    }
  }
  return "<none>";
}

TEST(VpdText, GoodFileInBothForms) {
  EngineCapture cap;
  const std::string path = cap.write("vpd.txt", kGoodFile);
  uint32_t size = 0;
  Image w8(tcl_al_read_vpd_text_file(path.c_str(), size, nullptr, nullptr, nullptr, 0));
  ASSERT_TRUE(w8) << cap.messages();
  EXPECT_EQ(size, 96u);
  const _vpd_table_t t = table_of(w8.get(), 100);
  EXPECT_EQ(std::string(t.product_name), "Test Adapter");
  EXPECT_EQ(slot(t, "PN"), "P-100");
  EXPECT_EQ(slot(t, "SN"), "S1");
  EXPECT_EQ(slot(t, "YB"), std::string("\x01\x02\xff", 3));
  EXPECT_EQ(slot(t, "V4"), "four");
  uint32_t rev;
  memcpy(&rev, w8.get(), 4);
  EXPECT_EQ(rev, 1u);

  // With the last argument 1 the size counts the 4-byte revision word, 100 and not 96, while the
  // bytes are the same as with 0.
  Image legacy(tcl_al_read_vpd_text_file(path.c_str(), size, nullptr, nullptr, nullptr, 1));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(memcmp(legacy.get(), w8.get(), 100), 0);
  EXPECT_EQ(cap.messages(), "");
}

TEST(VpdText, SerialNumberIsAddedWhenTheFileHasNone) {
  EngineCapture cap;
  const std::string path = cap.write("vpd.txt",
                                     "[REGION=VPD-R, 64]\nProduct Name=Text,\"A\"\nPN=Text,\"1\"\n");
  uint32_t size = 0;
  Image img(tcl_al_read_vpd_text_file(path.c_str(), size, "SER123", nullptr, nullptr, 0));
  ASSERT_TRUE(img) << cap.messages();
  // The new keyword is added on top of the declared size, 3 bytes of head and 6 of SER123, so the
  // result is 73, which is no multiple of 4 as the file's own size must be.
  EXPECT_EQ(size, 64u + 3 + 6);
  const _vpd_table_t t = table_of(img.get(), size + 4);
  EXPECT_EQ(slot(t, "SN"), "SER123");
}

TEST(VpdText, OverridesReplaceTexts) {
  EngineCapture cap;
  const std::string path = cap.write("vpd.txt", kGoodFile);
  uint32_t size = 0;
  Image img(tcl_al_read_vpd_text_file(path.c_str(), size, "NEWSN", "4444", "V4", 0));
  ASSERT_TRUE(img);
  const _vpd_table_t t = table_of(img.get(), size + 4);
  EXPECT_EQ(slot(t, "SN"), "NEWSN");
  EXPECT_EQ(slot(t, "V4"), "4444");
  // PN, SN, YB and V4: an override changes a slot the file has and adds none.
  EXPECT_EQ(t.num_keywords, 4u);
  EXPECT_FALSE(Image(tcl_al_read_vpd_text_file(path.c_str(), size,
                                               std::string(251, 's').c_str(), nullptr, nullptr, 0)));
  EXPECT_EQ(cap.messages(), "VPD file parsing error: field data string length is longer than 250\n");
}

struct RuleCase {
  const char* what;
  std::string file;
  std::string messages;
};

std::string region(int size) { return "[REGION=VPD-R, " + std::to_string(size) + "]\n"; }
const std::string kName = "Product Name=Text,\"A\"\n";

// The messages also fix the order of the checks: 514 is over 512 too but is reported for not being
// a multiple of 4, so 516 is needed to reach the maximum rule. PRODUCT_NAME with an underscore, as
// the vpd commands take it, is refused; the file wants a space. The case of the small size needs 4
// bytes for the name, 3 for the VPD-R head, 6 for PN, 3 for the RV head and 1 for the end tag, 17
// against 16.
std::vector<RuleCase> rule_cases() {
  std::string many = region(512) + kName;
  // RV would get 417 bytes here and be refused as well, but the number of fields is checked first.
  for (int i = 0; i < 21; ++i) many += "V" + std::to_string(i % 10) + "=Text,\"x\"\n";
  return {
      {"revision 2", "Revision = 2\n" + region(64),
       "VPD file parsing error: VPD-R version is not as expected version 1\n"},
      {"size not a number", "[REGION=VPD-R, abc]\n", "VPD file parsing error: VPD-R size invalid\n"},
      {"negative size", "[REGION=VPD-R, -4]\n", "VPD file parsing error: VPD-R size invalid\n"},
      {"size 514", region(514), "VPD file parsing error: VPD-R size should be a multiple of 4\n"},
      {"size 516", region(516),
       "VPD file parsing error: VPD-R size exceed maximum allowed size 512\n"},
      {"unknown region", "[REGION=VPD-X, 64]\n",
       "VPD file parsing error: Unknown region title, should be either VPD-R or VPD-W\n"},
      {"writable field", region(64) + kName + "[REGION=VPD-W, 64]\nV1=Text,\"x\"\n",
       "VPD-W fields are not supported\n"},
      {"no quotes", region(64) + "PN=Text 123\n",
       "VPD file incorrect format: in line [PN=Text]\nShould include "
       "field_name=field_type(Text/Binary), \"field_data\" - as well as newline at end of file\n"},
      {"no final newline", region(64) + kName + "PN=Text,\"123\"",
       "VPD file incorrect format: in line [PN=Text,\"123\"]\nShould include "
       "field_name=field_type(Text/Binary), \"field_data\" - as well as newline at end of file\n"},
      {"name of 14", region(64) + "ABCDEFGHIJKLMN=Text,\"x\"\n",
       "VPD file parsing error: field name (ABCDEFGHIJKLMN) string length is longer than 13\n"},
      {"unknown name", region(64) + "zz=Text,\"x\"\n",
       "VPD file parsing error: field name ZZ is incorrect\nVPD file parsing error: field name "
       "should be PRODUCT NAME/PN/EC/MN/SN/FN/CC/FC/YB/Vx\n"},
      {"three-letter V name", region(64) + "vxy=Text,\"x\"\n",
       "VPD file parsing error: field name (VXY) string length is longer than 2\n"},
      {"PRODUCT_NAME", region(64) + "PRODUCT_NAME=Text,\"x\"\n",
       "VPD file parsing error: field name (PRODUCT_NAME) string length is longer than 2\n"},
      {"bad type", region(64) + "PN=Number,\"x\"\n",
       "VPD file parsing error: field type Number is incorrect\nVPD file parsing error: field "
       "type should be Text or Binary\n"},
      {"data of 251", region(512) + "PN=Text,\"" + std::string(251, 'd') + "\"\n",
       "VPD file parsing error: field data string length is longer than 250\n"},
      {"empty data", region(64) + "PN=Text,\"  \"\n", "VPD file parsing error: field data is empty\n"},
      {"no keywords", region(64) + kName,
       "VPD file parsing error: either empty or doesn't include [REGION=VPD-R] title\n"},
      {"fields outside a region", "PN=Text,\"1\"\n",
       "VPD file parsing error: either empty or doesn't include [REGION=VPD-R] title\n"},
      {"no product name", region(64) + "PN=Text,\"1\"\n",
       "VPD file parsing error: Missing Product Name\n"},
      {"declared size too small", "Revision = 1\n" + region(16) + kName + "PN=Text,\"123\"\n",
       "VPD image size required (17) is less than declared size in file (16)\n"},
      {"RV room", region(512) + kName + "PN=Text,\"1\"\n",
       "VPD file parsing error: remaining length at RV TAG exceeds 255\nPlease reduce size in tag "
       "[REGION=VPD-R, 512]\nFailed to create VPD image!\n"},
      {"21 keywords", many, "VPD file parsing error: number of fields exceeds 20\n"},
      {"product name of 82", region(512) + "Product Name=Text,\"" + std::string(82, 'n') + "\"\n",
       "VPD file parsing error: field data string length is longer than 81\n"},
  };
}

TEST(VpdText, EveryRuleHasItsMessage) {
  for (const RuleCase& c : rule_cases()) {
    SCOPED_TRACE(c.what);
    // A new capture for each case, so its messages and its file stand alone.
    EngineCapture cap;
    const std::string path = cap.write("vpd.txt", c.file);
    // A value other than 0, to show that the reader resets the size on a refusal.
    uint32_t size = 77;
    EXPECT_FALSE(Image(tcl_al_read_vpd_text_file(path.c_str(), size, nullptr, nullptr, nullptr, 0)));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(cap.messages(), c.messages);
    EXPECT_EQ(cap.read("vpd.txt"), c.file);
  }
}

// A file that cannot be opened gives null and no message, unlike a broken rule, so the caller is
// left to report it.
TEST(VpdText, UnreadableFileFailsSilently) {
  EngineCapture cap;
  uint32_t size = 0;
  EXPECT_FALSE(Image(tcl_al_read_vpd_text_file(cap.path("missing.txt").c_str(), size, nullptr,
                                               nullptr, nullptr, 0)));
  EXPECT_EQ(cap.messages(), "");
}

TEST(VpdText, LineHelpers) {
  int size = 0;
  EXPECT_EQ(tcl_al_get_vpd_r_size("[REGION=VPD-R,  128 ]", size), 0);
  EXPECT_EQ(size, 128);
  EXPECT_EQ(tcl_al_get_vpd_r_size("[REGION=VPD-R]", size), 1);
  EXPECT_EQ(tcl_al_get_vpd_r_size("[REGION=VPD-R, 12", size), 1);
  EXPECT_EQ(tcl_al_get_vpd_r_size("[REGION=VPD-R, 99999999999]", size), 1);
  std::string n, t, d;
  // Blanks go from around the name, the type and the quoted data, while the one between a and b
  // stays.
  EXPECT_EQ(tcl_al_parse_vpd_line(" PN = Text , \" a b \"\n", n, t, d), 0);
  EXPECT_EQ(n, "PN");
  EXPECT_EQ(t, "Text");
  EXPECT_EQ(d, "a b");
  // The check puts the name in upper case in place, so it needs a writable array and not a
  // literal.
  char name[] = "product name";
  EXPECT_EQ(verify_vpd_field_name(name), 0);
  EXPECT_STREQ(name, "PRODUCT NAME");
  char out[16];
  remove_white_spaces("  xy  z ", 8, out);
  EXPECT_STREQ(out, "xy  z");
}

// The image as the NVM dump hands it to the writer: host-order words of a
// byte stream whose revision word is big-endian, plus the trailing word.
VpdBytes nvm_words(VpdBytes stream) {
  // The builder's revision word is in host order, so it is written again as a big-endian 1.
  stream[0] = 0;
  stream[1] = 0;
  stream[2] = 0;
  stream[3] = 1;
  stream.resize(stream.size() + 4, 0xA5);
  // The bytes 82 07 00 41 become the word 0x82070041, which a little-endian host stores as 41 00
  // 07 82. Bytes left over at the end would not be turned, so the stream must be a multiple of 4
  // long.
  for (size_t i = 0; i + 4 <= stream.size(); i += 4) {
    const uint32_t w = uint32_t(stream[i]) << 24 | uint32_t(stream[i + 1]) << 16 |
                       uint32_t(stream[i + 2]) << 8 | stream[i + 3];
    memcpy(&stream[i], &w, 4);
  }
  return stream;
}

std::string padded(const std::string& s, size_t width) {
  return s + std::string(width > s.size() ? width - s.size() : 0, ' ') + "\n";
}

// The header is compared byte for byte, trailing blanks included, so a changed width in the writer
// fails the test even where the text looks the same. Two of the lines are padded to 75 and not 77.
std::string expected_text(const std::string& body) {
  const std::string hashes(77, '#');
  return padded(hashes, 77) + padded(";", 77) + padded(";  Example VPD text file", 77) +
         padded(";", 77) + padded(";", 77) + padded(";  Notes:", 77) +
         padded(";  1. Each Comment line starts with either \"#\" or ;", 75) +
         padded(";  2. Text file include VPD-R, VPD-W regions", 77) +
         padded(";  3. Each region starts with the title [REGION=VPD-R] or [REGION=VPD-W]", 77) +
         padded(";  4. Each line includes: Field name=Field_type (Text/Binary), \"Field data\"", 75) +
         padded(";  5. Supports both upper and lower case.", 77) + padded(hashes, 77) + "\n" +
         padded("# Revision for future enhancements. Currently, only revision 1 is supported", 77) +
         body;
}

TEST(VpdText, WriterTextAndRoundTrip) {
  EngineCapture cap;
  VpdBytes img = nvm_words(testsupport::vpd_image("ADAPTER", {{"PN", "123"}, {"SN", "S9"}}, 64));
  const std::string out = cap.path("dump.txt");
  // 72 is the revision word, 64 bytes of VPD and the trailing word; the text names the 64 alone,
  // and reading it back gives the same size.
  ASSERT_EQ(tcl_al_write_vpd_text_file(out.c_str(), img.data(), 72), 0) << cap.messages();
  EXPECT_EQ(cap.read("dump.txt"),
            expected_text("Revision = 1\n\n[REGION=VPD-R, 64]\nProduct Name=Text,\"ADAPTER\"\n"
                          "PN=Text,\"123\"\nSN=Text,\"S9\"\n"));
  EXPECT_EQ(cap.console(), "VPD image was parsed succesfully into " + out + "\n\n");
  uint32_t size = 0;
  Image back(tcl_al_read_vpd_text_file(out.c_str(), size, nullptr, nullptr, nullptr, 0));
  ASSERT_TRUE(back) << cap.messages();
  EXPECT_EQ(size, 64u);
  const _vpd_table_t t = table_of(back.get(), 68);
  EXPECT_EQ(slot(t, "PN"), "123");
  EXPECT_EQ(slot(t, "SN"), "S9");
}

TEST(VpdText, WriterRefusals) {
  EngineCapture cap;
  VpdBytes img = nvm_words(testsupport::vpd_image("ADAPTER", {{"PN", "123"}}, 64));
  const std::string out = cap.path("dump.txt");
  // Each call gets its own copy, so that one which turns words in place cannot spoil the next.
  VpdBytes copy = img;
  EXPECT_EQ(tcl_al_write_vpd_text_file(out.c_str(), copy.data(), 70), 1);
  EXPECT_EQ(cap.messages(), "VPD file dumping error: VPD-R size should be a multiple of 4\n");
  cap.clear();
  // 524 less the 8 bytes of the first and last word is 516: a multiple of 4, but over 512.
  VpdBytes big(524, 0);
  EXPECT_EQ(tcl_al_write_vpd_text_file(out.c_str(), big.data(), 524), 1);
  EXPECT_EQ(cap.messages(), "VPD file dumping error: VPD-R size exceed maximum allowed size 512\n");
  EXPECT_EQ(access(out.c_str(), F_OK), -1);

  cap.clear();
  cap.write("dump.txt", "keep me");
  copy = img;
  EXPECT_EQ(tcl_al_write_vpd_text_file(out.c_str(), copy.data(), 72), 1);
  EXPECT_EQ(cap.messages(), "Dumping VPD image failed ! output file allready exists\n");
  EXPECT_EQ(cap.read("dump.txt"), "keep me");

  // An empty file, or a hard link to another's file, is no new file either:
  // both are refused and left as they were.
  cap.clear();
  cap.write("empty.txt", "");
  copy = img;
  EXPECT_EQ(tcl_al_write_vpd_text_file(cap.path("empty.txt").c_str(), copy.data(), 72), 1);
  EXPECT_EQ(cap.messages(), "Dumping VPD image failed ! output file allready exists\n");
  EXPECT_EQ(cap.read("empty.txt"), "");
  cap.clear();
  const std::string victim = cap.write("victim.txt", "");
  // Both names are one file, so writing through hard.txt would have changed victim.txt.
  ASSERT_EQ(link(victim.c_str(), cap.path("hard.txt").c_str()), 0);
  copy = img;
  EXPECT_EQ(tcl_al_write_vpd_text_file(cap.path("hard.txt").c_str(), copy.data(), 72), 1);
  EXPECT_EQ(cap.read("victim.txt"), "");

  // The output is never followed through a link.
  cap.clear();
  const std::string target = cap.write("target.txt", "");
  ASSERT_EQ(symlink(target.c_str(), cap.path("link.txt").c_str()), 0);
  copy = img;
  EXPECT_EQ(tcl_al_write_vpd_text_file(cap.path("link.txt").c_str(), copy.data(), 72), 1);
  EXPECT_EQ(cap.read("target.txt"), "");

  cap.clear();
  copy = img;
  copy[4] = 0x11;  // the first byte of the ID tag's word, as the NVM hands it
  // Both ends of the word are set, so the tag reads 0x11 whatever the host's byte order.
  copy[7] = 0x11;
  EXPECT_EQ(tcl_al_write_vpd_text_file(cap.path("noid.txt").c_str(), copy.data(), 72), 1);
  EXPECT_EQ(cap.messages(), "VPD file dumping error: Expected ID TAG 0x82 is missing (read 0x11)\n");

  cap.clear();
  VpdBytes stream = testsupport::vpd_image("ADAPTER", {{"PN", "123"}}, 64);
  // Low byte of the VPD-R length: 4 bytes of revision, 3 + 7 of name and the tag at 14 come before
  // it. It is changed before nvm_words so that the index counts in stream order.
  stream[15] = 0xFF;  // VPD-R length 0xFF of 64 bytes
  copy = nvm_words(stream);
  EXPECT_EQ(tcl_al_write_vpd_text_file(cap.path("len.txt").c_str(), copy.data(), 72), 1);
  EXPECT_EQ(cap.messages(), "VPD file dumping error: VPD-R length (0xff) > image size (0x40)\n");
}

TEST(VpdText, DefaultDataFromATemplateLeavesNoFileBehind) {
  EngineCapture cap;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  const std::string work = cap.path("");
  // default_vpd_data.txt is a name without a directory, so the test moves to its own directory to
  // see whether one is left there.
  ASSERT_EQ(chdir(work.c_str()), 0);
  uint32_t size = 0;
  Image img(get_default_vpd_data(
      "[REGION=VPD-R, 64]\nProduct Name=Text,\"Tmpl\"\nSN=Text,\"0\"\nV4=Text,\"v\"\n", size,
      "SER9", "VALUE4"));
  // Looked up before going back and judged after it: an ASSERT that fails returns at once, and
  // must not leave the later tests in this directory.
  const bool leftover = access("default_vpd_data.txt", F_OK) == 0;
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(img) << cap.messages();
  EXPECT_FALSE(leftover);
  // SN is in the template, so it is replaced and the size does not grow.
  EXPECT_EQ(size, 64u);
  const _vpd_table_t t = table_of(img.get(), 68);
  EXPECT_EQ(slot(t, "SN"), "SER9");
  EXPECT_EQ(slot(t, "V4"), "VALUE4");
  EXPECT_FALSE(Image(get_default_vpd_data(nullptr, size, nullptr, nullptr)));
}

TEST(VpdText, WriteTextFileMakesNewFilesOnly) {
  EngineCapture cap;
  EXPECT_EQ(write_text_file(cap.path("new.txt").c_str(), "abc"), 0);
  EXPECT_EQ(cap.read("new.txt"), "abc");
  // The existing file is told by its own code, 50, and is not touched; missing text gives 2.
  EXPECT_EQ(write_text_file(cap.path("new.txt").c_str(), "xyz"), 50);
  EXPECT_EQ(cap.read("new.txt"), "abc");
  EXPECT_EQ(write_text_file(cap.path("other.txt").c_str(), nullptr), 2);
}

}  // namespace
