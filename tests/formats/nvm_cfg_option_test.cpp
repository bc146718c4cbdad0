// Options of a 4,240-byte configuration image driven by a metadata text:
// bit placement per entity, value checks, chip exclusion, the function
// indexes of an all-functions write, and options that point outside the
// image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/nvm_cfg_option.h"

namespace {

// Each option is a run of "id,attribute value" pairs that make up one nested dictionary per id,
// and the trailing backslashes join the lines into a single "array set" command. Offsets count
// bits from the start of the option's section: bit 0 for glob, 4480 + 4800 * p for port p and
// 23680 + 640 * f for function f. Options 7, 9 and 10 do not fit in the image on purpose, 11 and
// 12 have no section of those three kinds, and 5 and 13 exclude one chip each.
const char* const kMeta =
    "# nvm-cfg metadata\n"
    "array set nvm_cfg { \\\n"
    " 1,name {MAC address} 1,offset 96 1,size mac 1,entity_name port \\\n"
    " 2,name Nibble 2,offset 28 2,size 4 2,entity_name glob \\\n"
    " 3,name Mode 3,offset 0 3,size 2 3,entity_name glob 3,listType enum 3,allowedList "
    "mode_list \\\n"
    " 4,name Caps 4,offset 8 4,size 8 4,entity_name glob 4,listType bitfield 4,allowedList "
    "caps_list \\\n"
    " 5,name Gated 5,offset 40 5,size 1 5,entity_name glob 5,exChipNumAttrs 48342 \\\n"
    " 6,name FuncFlag 6,offset 4 6,size 4 6,entity_name func \\\n"
    " 7,name Far 7,offset 40000 7,size 8 7,entity_name glob \\\n"
    " 8,name Wide 8,offset 0 8,size 32 8,entity_name port \\\n"
    " 9,name Negative 9,offset -64 9,size 8 9,entity_name glob \\\n"
    " 10,name LastWord 10,offset 33888 10,size 64 10,entity_name glob \\\n"
    " 11,name PathOpt 11,offset 64 11,size 8 11,entity_name path \\\n"
    " 12,name NoEntity 12,offset 0 12,size 8 \\\n"
    " 13,name RookOff 13,offset 41 13,size 1 13,entity_name glob 13,exChipNumAttrs 48346 \\\n"
    " 14,name Wide2 14,offset 32 14,size 32 14,entity_name glob \\\n"
    "}\n"
    "array set mode_list { 0 Off 1 On 3 Auto }\n"
    "array set caps_list { 0x1 A 0x2 B 0x8 D }\n";

constexpr size_t kGuard = 4;  // words behind the image that must stay untouched

// Keeps the image and the parser side by side. The parser works directly on the memory of `words`,
// so the tests check a write by reading the vector, with no commit step between. The vector must
// not be resized after init(), as the parser would then hold a dangling pointer.
class NvmCfgOption : public testing::Test {
 protected:
  NvmCfgOption() : words(kNvmCfgImageWords + kGuard, 0) {}
  // The port and function given here become the current ones. Reads without an index and writes
  // that pass a bool use them to choose the section.
  uint32_t init(uint32_t ports, bool notWren, int port, int function) {
    return parser.initialize(kMeta, words.data(), ports, notWren ? 1 : 0, port, function);
  }
  bool guard_intact() const {
    for (size_t i = kNvmCfgImageWords; i < words.size(); ++i) {
      if (words[i] != 0xDEADBEEF) return false;
    }
    return true;
  }
  void SetUp() override {
    // The pattern is not zero, so a stray write of zeros behind the image shows up as well.
    for (size_t i = kNvmCfgImageWords; i < words.size(); ++i) words[i] = 0xDEADBEEF;
  }

  std::vector<uint32_t> words;
  NvmCfgParser parser;
};

// The bit position is 4480 + 4800 * 1 + 96 = 9376, and 9376 / 32 = 293 with no remainder. "size
// mac" covers two words, with the upper 32 bits in the lower word.
TEST_F(NvmCfgOption, MacOptionOfPortOneLandsInWords293And294) {
  ASSERT_EQ(init(2, true, 1, 0), 0u);
  uint64_t mac = 0x0011223344556677ull;
  ASSERT_EQ(parser.setOptionValue(1, mac, false), 0u);
  EXPECT_EQ(words[293], 0x00112233u);
  EXPECT_EQ(words[294], 0x44556677u);
  // The 32-bit read of a two-word option returns its lower half, which is the second word. The
  // full value needs the 64-bit call below.
  uint32_t low = 0;
  EXPECT_EQ(parser.getOptionValue(1, low), 0u);
  EXPECT_EQ(low, 0x44556677u);
  uint64_t full = 0;
  char name[32] = "";
  char desc[8] = "";
  EXPECT_EQ(parser.getOptionValueWithDesc(1, full, name, sizeof name, desc, sizeof desc), 0u);
  EXPECT_EQ(full, mac);
  EXPECT_STREQ(name, "MAC address");
  // The explicit index reads port 0, untouched.
  EXPECT_EQ(parser.getOptionValueWithDesc(1, full, nullptr, 0, nullptr, 0, 0), 0u);
  // With index 0 the read goes to (4480 + 96) / 32 = word 143, although port 1 is current.
  EXPECT_EQ(full, 0u);
}

TEST_F(NvmCfgOption, FourBitGlobOptionAtOffset28KeepsTheOtherBits) {
  ASSERT_EQ(init(2, true, 0, 0), 0u);
  // The 28 bits under the field are all set and the field itself is clear, so a write that loses
  // neighbours or fails to shift changes the result: 0xA << 28 | 0x0FFFFFFF = 0xAFFFFFFF.
  words[0] = 0x0FFFFFFF;
  uint64_t v = 0xA;
  ASSERT_EQ(parser.setOptionValue(2, v, false), 0u);
  EXPECT_EQ(words[0], 0xAFFFFFFFu);
  uint32_t back = 0;
  EXPECT_EQ(parser.getOptionValue(2, back), 0u);
  EXPECT_EQ(back, 0xAu);
  // 0x10 needs five bits. It must be refused and not masked to 0, so the word is compared again
  // after the failed write.
  uint64_t too_big = 0x10;
  EXPECT_EQ(parser.setOptionValue(2, too_big, false), kNvmCfgInvalidValue);
  EXPECT_EQ(words[0], 0xAFFFFFFFu);
}

TEST_F(NvmCfgOption, EnumAcceptsOnlyItsKeysAndNamesTheValue) {
  ASSERT_EQ(init(2, true, 0, 0), 0u);
  // 2 fits in the two-bit field but is not a key of mode_list (0, 1, 3), so the refusal comes from
  // the list and not from the width.
  uint64_t two = 2;
  EXPECT_EQ(parser.setOptionValue(3, two, false), kNvmCfgInvalidValue);
  uint64_t three = 3;
  EXPECT_EQ(parser.setOptionValue(3, three, false), 0u);
  uint64_t v = 0;
  char name[8] = "";
  char desc[8] = "";
  EXPECT_EQ(parser.getOptionValueWithDesc(3, v, name, sizeof name, desc, sizeof desc), 0u);
  EXPECT_EQ(v, 3u);
  EXPECT_STREQ(name, "Mode");
  EXPECT_STREQ(desc, "Auto");
  // Buffers too short for the texts with their terminator stay untouched.
  char short_name[4] = "xx";
  char short_desc[4] = "yy";
  EXPECT_EQ(parser.getOptionValueWithDesc(3, v, short_name, 4, short_desc, 4), 0u);
  EXPECT_STREQ(short_name, "xx");
  EXPECT_STREQ(short_desc, "yy");
}

TEST_F(NvmCfgOption, BitfieldAcceptsBitsOfItsKeysOnly) {
  ASSERT_EQ(init(2, true, 0, 0), 0u);
  // 0xB is 0x1 | 0x2 | 0x8, the union of the keys in caps_list. A bitfield value need not be a key
  // itself; it may only have no bit outside that union, which is why 0x4 fails below.
  uint64_t b = 0xB;
  EXPECT_EQ(parser.setOptionValue(4, b, false), 0u);
  EXPECT_EQ(words[0] >> 8 & 0xFF, 0xBu);
  uint64_t four = 0x4;
  EXPECT_EQ(parser.setOptionValue(4, four, false), kNvmCfgInvalidValue);
}

// Options 5 and 13 exclude different chips, so the flag given to initialize() decides which of
// them answers. The exclusion holds for reads and writes alike.
TEST_F(NvmCfgOption, ExcludedChipsAnswer145) {
  ASSERT_EQ(init(2, false, 0, 0), 0u);  // Wren
  uint32_t v = 0;
  uint64_t one = 1;
  EXPECT_EQ(parser.getOptionValue(5, v), kNvmCfgNotApplicable);
  EXPECT_EQ(parser.setOptionValue(5, one, false), kNvmCfgNotApplicable);
  EXPECT_EQ(parser.getOptionValue(13, v), 0u);

  // A second parser over the same image, with the flag turned round, must give the opposite
  // answers.
  NvmCfgParser rook;
  ASSERT_EQ(rook.initialize(kMeta, words.data(), 2, 1, 0, 0), 0u);
  EXPECT_EQ(rook.setOptionValue(5, one, false), 0u);
  // Offset 40 is bit 8 of word 1, since 40 - 32 = 8.
  EXPECT_EQ(words[1] >> 8 & 1, 1u);
  EXPECT_EQ(rook.getOptionValue(13, v), kNvmCfgNotApplicable);
}

// With the last argument true, the write goes to the functions of the current port and not just to
// the current function 3. On this two-port board port 1 has the upper eight of the sixteen
// functions.
TEST_F(NvmCfgOption, RookTwoPortBoardPortOneWritesFunctionIndexes8To15) {
  ASSERT_EQ(init(2, true, 1, 3), 0u);
  uint64_t v = 0x5;
  ASSERT_EQ(parser.setOptionValue(6, v, true), 0u);
  EXPECT_EQ(parser.functionIndexes(), (std::vector<int>{8, 9, 10, 11, 12, 13, 14, 15}));
  for (int f = 0; f < 16; ++f) {
    // Sections start on word boundaries, so offset 4 is bits 4 to 7 of a section's first word. For
    // f = 8 that is (23680 + 5120 + 4) / 32 = word 900. The lower eight functions must still read
    // 0.
    const uint32_t word = (23680 + 640 * f + 4) / 32;
    EXPECT_EQ(words[word] >> 4 & 0xF, f >= 8 ? 5u : 0u) << "function " << f;
  }
}

// One board layout and the function indexes that an all-functions write must choose for it, in
// ascending order.
struct FunctionCase {
  bool notWren;
  uint32_t ports;
  int port;
  std::vector<int> indexes;
};

class NvmCfgAllFunctions : public testing::TestWithParam<FunctionCase> {};

// Sets FuncFlag for all functions of the port and then reads functionIndexes(), which reports the
// sections chosen by that last write. The current function is 0 throughout, so it cannot explain
// the differences between the rows.
TEST_P(NvmCfgAllFunctions, SelectTheFunctionsOfTheCurrentPort) {
  std::vector<uint32_t> words(kNvmCfgImageWords, 0);
  NvmCfgParser p;
  const FunctionCase& c = GetParam();
  ASSERT_EQ(p.initialize(kMeta, words.data(), c.ports, c.notWren, c.port, 0), 0u);
  uint64_t v = 1;
  ASSERT_EQ(p.setOptionValue(6, v, true), 0u);
  EXPECT_EQ(p.functionIndexes(), c.indexes);
}

// With notWren false, the rows give function f to port f % ports: port 1 of 4 gets 1, 5, 9, 13.
// With notWren true, the port also selects a half of the sixteen: on four ports, port 2 gets the
// odd functions of the lower half and port 3 those of the upper half.
INSTANTIATE_TEST_SUITE_P(
    Boards, NvmCfgAllFunctions,
    testing::Values(FunctionCase{true, 2, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
                    FunctionCase{true, 4, 3, {9, 11, 13, 15}},
                    FunctionCase{true, 4, 2, {1, 3, 5, 7}},
                    FunctionCase{false, 4, 1, {1, 5, 9, 13}},
                    FunctionCase{false, 2, 1, {1, 3, 5, 7, 9, 11, 13, 15}},
                    FunctionCase{false, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                               15}}));

TEST_F(NvmCfgOption, AllPortsWriteEveryPortSection) {
  ASSERT_EQ(init(4, true, 0, 0), 0u);
  uint64_t v = 0x12345678;
  ASSERT_EQ(parser.setOptionValue(8, v, true), 0u);
  EXPECT_EQ(parser.portIndexes(), (std::vector<int>{0, 1, 2, 3}));
  // Offset 0 of port p is word 140 + 150 * p, so the four writes land in words 140, 290, 440 and
  // 590.
  for (int p = 0; p < 4; ++p) EXPECT_EQ(words[(4480 + 4800 * p) / 32], 0x12345678u);
}

TEST_F(NvmCfgOption, AllPortsWriteOnABoardWithMorePortsThanTheImageIsRefusedWhole) {
  // Port sections are 4,800 bits apart from bit 4,480: ports 0 to 6 lie in
  // the 4,240-byte image, port 7 does not.
  ASSERT_EQ(init(8, true, 0, 0), 0u);
  uint64_t v = 0x12345678;
  EXPECT_EQ(parser.setOptionValue(8, v, true), kNvmCfgInvalidValue);
  EXPECT_TRUE(guard_intact());
  // Ports 0 to 6 could have been written before port 7 failed. Finding the whole image still zero
  // proves that the positions are checked before the first write.
  for (size_t i = 0; i < kNvmCfgImageWords; ++i) ASSERT_EQ(words[i], 0u) << i;
  // Seven ports fit.
  ASSERT_EQ(init(7, true, 0, 0), 0u);
  ASSERT_EQ(parser.setOptionValue(8, v, true), 0u);
  EXPECT_EQ(words[(4480 + 4800 * 6) / 32], 0x12345678u);
  EXPECT_TRUE(guard_intact());
}

// A 32-bit field needs care because shifting a 32-bit value by 32 is undefined in C++, so the
// usual "(1 << size) - 1" mask does not work at this width. The old content must be replaced
// completely, and 0x100000000, the first value that needs 33 bits, must be refused.
TEST_F(NvmCfgOption, FullWidthFieldUsesAll32Bits) {
  ASSERT_EQ(init(2, true, 0, 0), 0u);
  words[1] = 0x12345678;
  uint64_t v = 0xFFFFFFFF;
  ASSERT_EQ(parser.setOptionValue(14, v, false), 0u);
  EXPECT_EQ(words[1], 0xFFFFFFFFu);
  uint32_t back = 0;
  EXPECT_EQ(parser.getOptionValue(14, back), 0u);
  EXPECT_EQ(back, 0xFFFFFFFFu);
  uint64_t wider = 0x100000000ull;
  EXPECT_EQ(parser.setOptionValue(14, wider, false), kNvmCfgInvalidValue);
}

TEST_F(NvmCfgOption, OptionsOutsideTheImageAreRefusedAndNothingIsWritten) {
  ASSERT_EQ(init(2, true, 0, 0), 0u);
  uint32_t v = 0;
  uint64_t one = 1;
  // The image ends at bit 1060 * 32 = 33920. Option 7 starts behind that, option 9 starts before
  // bit 0, and option 10 starts inside but runs to bit 33951. Reads and writes report this with
  // different codes.
  for (uint32_t id : {7u, 9u, 10u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(parser.getOptionValue(id, v), kNvmCfgUnknownOption);
    EXPECT_EQ(parser.setOptionValue(id, one, false), kNvmCfgInvalidValue);
  }
  // A port or function index past the image's sections.
  uint64_t out = 0;
  EXPECT_EQ(parser.getOptionValueWithDesc(8, out, nullptr, 0, nullptr, 0, 7), kNvmCfgUnknownOption);
  EXPECT_EQ(parser.setOptionValue(8, one, 7, -1), kNvmCfgInvalidValue);
  EXPECT_EQ(parser.setOptionValue(6, one, -1, 100), kNvmCfgInvalidValue);
  // Function -5 would give 23680 - 3200 + 4 = bit 20484, which is inside the image but in a
  // foreign section. A check against the image size alone would let it through, so the sign of the
  // index matters too. The sweep for zeros at the end would show such a write.
  EXPECT_EQ(parser.setOptionValue(6, one, -1, -5), kNvmCfgInvalidValue);
  EXPECT_TRUE(guard_intact());
  // The raw buffer calls have no status to return: a read outside the image gives 0 and a write
  // there is dropped. The write starts at bit 33920, the first one behind the image.
  EXPECT_EQ(parser.getOptFromBuf(40000, 8), 0u);
  parser.setOptInBuf(uint64_t(kNvmCfgImageWords) * 32, 8, 0xFF);
  EXPECT_TRUE(guard_intact());
  for (size_t i = 0; i < kNvmCfgImageWords; ++i) ASSERT_EQ(words[i], 0u) << i;
}

TEST_F(NvmCfgOption, SixtyFourBitFieldEndingInTheLastWordFits) {
  ASSERT_EQ(init(2, true, 0, 0), 0u);
  uint64_t v = 0x0102030405060708ull;
  // Offset 33888 is word 1059, whose next word is outside.
  EXPECT_EQ(parser.setOptionValue(10, v, false), kNvmCfgInvalidValue);
  EXPECT_TRUE(guard_intact());
  // The raw call takes a bit offset and needs no metadata. 33856 + 64 = 33920 ends exactly at the
  // image's last bit, so this is the highest 64-bit field that fits. The upper half goes into the
  // lower word, as with the MAC option.
  parser.setOptInBuf(33856, 64, v);
  EXPECT_EQ(words[1058], 0x01020304u);
  EXPECT_EQ(words[1059], 0x05060708u);
  EXPECT_EQ(parser.getOptFromBuf(33856, 64), v);
}

// The last two arguments are a port and a function, where -1 means none given. A port option needs
// the port and a function option needs the function; a glob option needs neither.
TEST_F(NvmCfgOption, ExplicitEntityWrites) {
  ASSERT_EQ(init(2, true, 0, 0), 0u);
  // A value with all 64 bits set counts as "no value" and is refused with kNvmCfgNoMetadata, even
  // though the port is given and valid.
  uint64_t unset = UINT64_MAX;
  EXPECT_EQ(parser.setOptionValue(8, unset, 1, 0), kNvmCfgNoMetadata);
  uint64_t v = 0x77;
  EXPECT_EQ(parser.setOptionValue(8, v, -1, 0), kNvmCfgNoMetadata);
  uint64_t nibble = 0x7;
  EXPECT_EQ(parser.setOptionValue(6, nibble, 1, -1), kNvmCfgNoMetadata);
  uint64_t seven = 7;
  EXPECT_EQ(parser.setOptionValue(8, seven, 1, -1), 0u);
  EXPECT_EQ(words[(4480 + 4800) / 32], 7u);
  EXPECT_EQ(parser.setOptionValue(6, seven, -1, 2), 0u);
  EXPECT_EQ(words[(23680 + 640 * 2 + 4) / 32] >> 4 & 0xF, 7u);
  EXPECT_EQ(parser.setOptionValue(2, seven, -1, -1), 0u);  // glob: written at its offset
  // The port given became the current one.
  uint32_t cur = 0;
  // init() chose port 0, whose section is still 0, so reading 7 shows that the explicit write
  // moved the current port to 1.
  EXPECT_EQ(parser.getOptionValue(8, cur), 0u);
  EXPECT_EQ(cur, 7u);
}

TEST_F(NvmCfgOption, EntityTypesAndUnknownOptions) {
  ASSERT_EQ(init(2, true, 0, 0), 0u);
  // 99 is none of the entity codes (0 glob, 1 port, 2 func), so a call that succeeds without
  // storing anything can be told apart.
  uint32_t e = 99;
  EXPECT_EQ(parser.getOptionEntityType(2, e), 0u);
  EXPECT_EQ(e, 0u);
  EXPECT_EQ(parser.getOptionEntityType(1, e), 0u);
  EXPECT_EQ(e, 1u);
  EXPECT_EQ(parser.getOptionEntityType(6, e), 0u);
  EXPECT_EQ(e, 2u);
  e = 99;
  EXPECT_EQ(parser.getOptionEntityType(11, e), 0u);
  EXPECT_EQ(e, 99u);  // path options leave it unchanged
  uint32_t v = 0;
  uint64_t one = 1;
  EXPECT_EQ(parser.getOptionValue(999, v), kNvmCfgUnknownOption);
  // For an id that is not in the metadata, the write reports a bad value while the read reports an
  // unknown option. Callers cannot compare both against one code.
  EXPECT_EQ(parser.setOptionValue(999, one, false), kNvmCfgInvalidValue);
  EXPECT_EQ(parser.getOptionValue(12, v), kNvmCfgUnknownOption);  // no entity
}

TEST_F(NvmCfgOption, InitialisationFailures) {
  EXPECT_EQ(parser.initialize(nullptr, words.data(), 2, 1, 0, 0), kNvmCfgBadInput);
  EXPECT_EQ(parser.initialize(kMeta, nullptr, 2, 1, 0, 0), kNvmCfgBadInput);
  // Text that does not parse counts as bad input, while text that parses but has no nvm_cfg array
  // gives kNvmCfgNoMetadata.
  EXPECT_EQ(parser.initialize("set x {", words.data(), 2, 1, 0, 0), kNvmCfgBadInput);
  EXPECT_EQ(parser.initialize("array set other { 1,name x }", words.data(), 2, 1, 0, 0),
            kNvmCfgNoMetadata);
  uint32_t v = 0;
  uint64_t one = 1;
  // After failed initialisation the parser can still be called; reads and writes answer
  // kNvmCfgNoMetadata.
  EXPECT_EQ(parser.getOptionValue(2, v), kNvmCfgNoMetadata);
  EXPECT_EQ(parser.setOptionValue(2, one, false), kNvmCfgNoMetadata);
}

TEST(NvmCfgOptionNames, PreservedOptions) {
  struct Case {
    const char* name;
    bool preserved;
  } cases[] = {{"Port MAC Address", true}, {"MBI version", true}, {"Serial Number", true},
               {"manufacturing ID", true}, {"69", true},          {"serial number 2", false},
               {"Link speed", false}};
  for (const Case& c : cases) {
    // The name is copied because &s[0] gives a writable pointer, which a string literal must not
    // be used for.
    std::string s = c.name;
    EXPECT_EQ(NvmCfgParser::isOptionPreserved(&s[0]), c.preserved) << c.name;
  }
  char text[] = "MiXeD";
  NvmCfgParser::strtolower(text);
  EXPECT_STREQ(text, "mixed");
}

}  // namespace
