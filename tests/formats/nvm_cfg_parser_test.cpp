// The nvm-cfg metadata text: lists, dictionaries with composite keys,
// hexadecimal keys, braces and quotes, continuation lines, and the position
// text of syntax errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/nvm_cfg_parser.h"

namespace {

// Lets unique_ptr release a tree through the parser's own nvmcfg_delete. unique_ptr skips the
// deleter for null, so a failed parse needs no special case.
struct TreeDeleter {
  void operator()(VAL* v) const { nvmcfg_delete(v); }
};
using Tree = std::unique_ptr<VAL, TreeDeleter>;

// Returns an empty Tree on a syntax error, with the reason left in nvmcfg_error_string. The
// callers' text is often a temporary that is gone before the tree is read, so the tree must not
// point into it.
Tree parse(const std::string& text) { return Tree(nvmcfg_create(text.c_str())); }

// Copies the entries in iteration order, so the result does not depend on the tree's lifetime. The
// entries must be strings: nvmcfg_str answers null for a list, and a std::string cannot be made
// from null.
std::vector<std::string> items(const VAL* list) {
  std::vector<std::string> out;
  for (VAL_NODE* n = nvmcfg_begin(list); n != nvmcfg_end(list); n = nvmcfg_it_next(n)) {
    out.push_back(nvmcfg_str(nvmcfg_it_get(n)));
  }
  return out;
}

// Takes dictionaries only, because nodes of a list have a null key.
std::vector<std::string> keys(const VAL* dict) {
  std::vector<std::string> out;
  for (VAL_NODE* n = nvmcfg_begin(dict); n != nvmcfg_end(dict); n = nvmcfg_it_next(n)) {
    out.push_back(nvmcfg_it_get_key(n));
  }
  return out;
}

TEST(NvmCfgParser, SetLineGivesAListOfStringsInTextOrder) {
  Tree t = parse("set opts { a b \"c d\" {e {f}} }\n");
  ASSERT_TRUE(t);
  const VAL* opts = nvmcfg_find(t.get(), "opts");
  ASSERT_TRUE(opts);
  EXPECT_EQ(opts->type, TYPE_LIST);
  // Quotes and the outermost braces are removed, and what they enclose is one item: {e {f}}
  // becomes "e {f}", with the inner pair kept as text.
  EXPECT_EQ(items(opts), (std::vector<std::string>{"a", "b", "c d", "e {f}"}));
  EXPECT_EQ(nvmcfg_size(opts), 4u);
  EXPECT_STREQ(nvmcfg_str(array_get(opts, 1)), "b");
  // Index 4 equals the size and is the first one out of range. A null list, as from a failed
  // lookup, is accepted as well.
  EXPECT_EQ(array_get(opts, 4), nullptr);
  EXPECT_EQ(array_get(opts, -1), nullptr);
  EXPECT_EQ(array_get(nvmcfg_find(t.get(), "none"), 0), nullptr);
}

TEST(NvmCfgParser, ClosingBraceRightBehindAWordBelongsToTheWord) {
  EXPECT_FALSE(parse("set opts {a b}"));
  // "b}" is read as one word, so the list never closes and the parser looks for another entry at
  // the end of the text. All 14 characters are used up by then, which leaves eight blanks in the
  // excerpt.
  EXPECT_STREQ(nvmcfg_error_string, "pos <1,14> ... '        ' - key expected error");
}

TEST(NvmCfgParser, CompositeKeysMakeNestedDictionariesAndHexKeysBecomeDecimal) {
  Tree t = parse("array set d { 0x10 x 3,name Link 3,size 8 }");
  ASSERT_TRUE(t);
  const VAL* d = nvmcfg_find(t.get(), "d");
  ASSERT_TRUE(d);
  // 3,name and 3,size share one entry "3", placed where the first of them appeared. Keys are not
  // sorted: "16" comes before "3" as in the text.
  EXPECT_EQ(keys(d), (std::vector<std::string>{"16", "3"}));
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find_int(d, 16)), "x");
  const VAL* three = nvmcfg_find_int(d, 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->type, TYPE_DICT);
  EXPECT_EQ(keys(three), (std::vector<std::string>{"name", "size"}));
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(three, "name")), "Link");
  EXPECT_EQ(nvmcfg_int(nvmcfg_find(three, "size")), 8u);
  EXPECT_STREQ(nvmcfg_find_int_key(d, 3), "3");
}

TEST(NvmCfgParser, HexadecimalBareWordsBecomeSignedDecimalQuotedOnesStay) {
  // Conversion goes through a signed 32-bit number: 0xFFFFFFFF becomes -1, and 0x1FFFFFFFF, which
  // needs 33 bits, ends up as -1 too. "017" has no 0x prefix and "0x" has no digits, so both stay
  // as written.
  Tree t = parse("array set d { a 0xFFFFFFFF b \"0xFFFFFFFF\" c -0x10 d 0x1FFFFFFFF e 017 f 0x }");
  ASSERT_TRUE(t);
  const VAL* d = nvmcfg_find(t.get(), "d");
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(d, "a")), "-1");
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(d, "b")), "0xFFFFFFFF");
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(d, "c")), "-16");
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(d, "d")), "-1");
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(d, "e")), "017");
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(d, "f")), "0x");
  EXPECT_EQ(nvmcfg_int(nvmcfg_find(d, "e")), 15u);  // base 0: octal
  // Quoting only delays the conversion: the stored text is unchanged, but nvmcfg_int still reads
  // the hexadecimal number from it.
  EXPECT_EQ(nvmcfg_int(nvmcfg_find(d, "b")), 0xFFFFFFFFu);
}

TEST(NvmCfgParser, BracedValueKeepsInnerBracesAndSkipsQuotedBraces) {
  Tree t = parse("array set d { k {a {b} c} q {x \"}\" y} }");
  ASSERT_TRUE(t);
  const VAL* d = nvmcfg_find(t.get(), "d");
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(d, "k")), "a {b} c");
  // The brace inside quotes does not close the value. Unlike the quotes around a whole item, those
  // inside a braced value remain part of the text.
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(d, "q")), "x \"}\" y");
}

TEST(NvmCfgParser, BackslashJoinsTheNextNonBlankLine) {
  // The empty line and the one holding just a carriage return are skipped before the line is
  // joined. The line end after the first closing brace is not escaped, so "set m" starts a command
  // of its own.
  Tree t = parse("set l { a \\\n\n\r\n b }\nset m { c }");
  ASSERT_TRUE(t);
  EXPECT_EQ(items(nvmcfg_find(t.get(), "l")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(items(nvmcfg_find(t.get(), "m")), (std::vector<std::string>{"c"}));
}

TEST(NvmCfgParser, CommentsOtherCommandsAndEmptyTextAreIgnored) {
  Tree empty = parse("");
  // Empty text is a success with an empty dictionary, not null, which is how a caller tells it
  // from a syntax error.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->type, TYPE_DICT);
  EXPECT_EQ(nvmcfg_size(empty.get()), 0u);
  // The comment contains a complete set command that must not be run, and "trailing" after the
  // closing brace is dropped without an error. Only "a" is left.
  Tree t = parse("# set x { y }\nproc foo {} {}\n\n   \narray set a { k v } trailing\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(keys(t.get()), (std::vector<std::string>{"a"}));
}

TEST(NvmCfgParser, RepeatedNamesAreKeptAndTheFirstIsFound) {
  Tree t = parse("set x { 1 }\nset x { 2 }");
  ASSERT_TRUE(t);
  // A second set does not replace or extend the first. Both entries count towards the size, but a
  // lookup by name stops at the first.
  EXPECT_EQ(nvmcfg_size(t.get()), 2u);
  EXPECT_STREQ(nvmcfg_str(array_get(nvmcfg_find(t.get(), "x"), 0)), "1");
}

TEST(NvmCfgParser, LookupsOnTheWrongKindAnswerEmpty) {
  Tree t = parse("set l { a }");
  ASSERT_TRUE(t);
  const VAL* l = nvmcfg_find(t.get(), "l");
  const VAL* a = array_get(l, 0);
  EXPECT_EQ(nvmcfg_find(l, "a"), nullptr);
  EXPECT_EQ(nvmcfg_find(a, "a"), nullptr);
  EXPECT_EQ(nvmcfg_str(l), nullptr);
  EXPECT_EQ(nvmcfg_int(l), 0u);
  // A string has no size and answers 0xFFFFFFFF, so it differs from an empty container, which
  // answers 0.
  EXPECT_EQ(nvmcfg_size(a), 0xFFFFFFFFu);
  EXPECT_EQ(nvmcfg_begin(a), nullptr);
  EXPECT_EQ(nvmcfg_it_get_key(nvmcfg_begin(l)), nullptr);
  nvmcfg_delete(nullptr);
}

TEST(NvmCfgParser, PlainKeyAndCompositeKeysOfTheSameNameStayApart) {
  Tree t = parse("array set d { 5 plain 5,name n }");
  ASSERT_TRUE(t);
  const VAL* d = nvmcfg_find(t.get(), "d");
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(d, "5")), "plain");
  ASSERT_EQ(nvmcfg_size(d), 2u);
  // nvmcfg_find stops at the plain entry "5", so the nested dictionary is reached by stepping to
  // the second node.
  const VAL* nested = nvmcfg_it_get(nvmcfg_it_next(nvmcfg_begin(d)));
  EXPECT_STREQ(nvmcfg_str(nvmcfg_find(nested, "name")), "n");
}

// Errors: line (of the logical line's start), column, the next 8 characters
// right-aligned, and the rule.
struct ErrorCase {
  const char* text;
  const char* error;
};

class NvmCfgParserErrors : public testing::TestWithParam<ErrorCase> {};

// The error text must be read straight after the failing call, because the next nvmcfg_create
// replaces or clears it.
TEST_P(NvmCfgParserErrors, ReportThePosition) {
  EXPECT_EQ(nvmcfg_create(GetParam().text), nullptr);
  EXPECT_STREQ(nvmcfg_error_string, GetParam().error);
}

// The column is the number of characters already consumed. For "set x y }" these are the six of
// "set x ", and the remaining "y }" is padded with five blanks to eight. In the continued line the
// backslash counts as one blank and the line break as nothing, which makes column 12 while the
// line stays 1.
INSTANTIATE_TEST_SUITE_P(
    Rules, NvmCfgParserErrors,
    testing::Values(
        ErrorCase{"set x y }", "pos <1,6> ... '     y }' - syntax error"},
        ErrorCase{"array list d { }", "pos <1,6> ... 'list d {' - syntax error"},
        ErrorCase{"\n\nset x { \"abc }", "pos <3,8> ... '  \"abc }' - string not ended error"},
        ErrorCase{"set x { {a {b} ", "pos <1,8> ... ' {a {b} ' - braces sequence not ended error"},
        ErrorCase{"set x { {a \"} }",
                  "pos <1,11> ... '    \"} }' - string not ended inside braces erro"},
        ErrorCase{"set \\\n x { a \"b }", "pos <1,12> ... '    \"b }' - string not ended error"},
        ErrorCase{"set", "pos <1,3> ... '        ' - key expected error"}));

TEST(NvmCfgParser, ErrorOnTheFirstLineReportsLineOneAndASuccessClearsTheText) {
  EXPECT_EQ(nvmcfg_create("set {"), nullptr);
  // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(std::string(nvmcfg_error_string).rfind("pos <1,", 0), 0u);
  Tree t = parse("set a { b }");
  EXPECT_TRUE(t);
  EXPECT_STREQ(nvmcfg_error_string, "");
}

TEST(NvmCfgParser, ErrorTextIsCutTo63Characters) {
  EXPECT_EQ(nvmcfg_create("set x { {a \"} }"), nullptr);
  // The full message would be 64 characters long, so just the last "r" of "error" is lost.
  EXPECT_EQ(std::string(nvmcfg_error_string).size(), 63u);
}

TEST(NvmCfgParser, LogicalLineFillsItsBufferBarTheTerminatorAndNoMore) {
  // The buffer holds 98,304 bytes: a logical line of 98,303 characters and
  // its terminator.
  struct Row {
    size_t length;
    bool split;  // continued over two text lines
    bool parses;
  } rows[] = {{98303, false, true}, {98304, false, false}, {98303, true, true},
              {98304, true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.length << (r.split ? " split" : ""));
    const std::string head = "set x { ", tail = " }";
    // The head takes 8 characters and the tail 2, so a row of 98,303 gets 98,293 letters and the
    // logical line has exactly the wanted length.
    std::string text = head + std::string(r.length - head.size() - tail.size(), 'a') + tail;
    // One letter is replaced by two characters, but the line break does not count, so the logical
    // length stays the same. The blank cuts the word in two, hence the two items expected below.
    if (r.split) text.replace(50000, 1, "\\\n");  // the backslash becomes that blank
    VAL* tree = nvmcfg_create(text.c_str());
    EXPECT_EQ(tree != nullptr, r.parses) << nvmcfg_error_string;
    if (!r.parses) {
      EXPECT_NE(std::string(nvmcfg_error_string).find("line too long"), std::string::npos);
    } else {
      EXPECT_EQ(nvmcfg_size(nvmcfg_find(tree, "x")), r.split ? 2u : 1u);
    }
    nvmcfg_delete(tree);
  }
}

TEST(NvmCfgParser, LogicalLineLongerThanItsBufferIsRefused) {
  std::string text = "set x { " + std::string(100000, 'a') + " }";
  EXPECT_EQ(nvmcfg_create(text.c_str()), nullptr);
  EXPECT_NE(std::string(nvmcfg_error_string).find("line too long"), std::string::npos);
  // The same size split over lines parses.
  std::string ok = "set x { " + std::string(50000, 'a') + " \\\n" + std::string(40000, 'b') + " }";
  Tree t = parse(ok);
  ASSERT_TRUE(t);
  EXPECT_EQ(nvmcfg_size(nvmcfg_find(t.get(), "x")), 2u);
}

}  // namespace
