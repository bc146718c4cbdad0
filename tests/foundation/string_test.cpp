/*
 * Pins down how TslyStringT<char> formats, searches, cuts, edits and compares text. Each test
 * builds its own strings and reads them back through str(), c_str(), GetLength() or a comparison,
 * so the tests share no state and can run in any order. Null text counts as empty, a failed search
 * answers -1, and some positions out of range throw while others are clipped. The exact limits
 * matter, because callers can feed one result, such as a -1, straight into the next call.
 */
#include "foundation/tsly_string.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Str = TslyStringT<char>;

TEST(TslyString, FormatKeepsTheFirst1024Characters) {
  std::string long_text(2000, 'x');
  // The marker is the last character that may survive, so a limit that gave up one place to the
  // terminator would fail here.
  long_text[1023] = 'L';
  Str s("old");
  s.Format("%s", long_text.c_str());
  ASSERT_EQ(s.GetLength(), 1024u);
  EXPECT_EQ(s.str(), long_text.substr(0, 1024));
}

TEST(TslyString, AppendFormatCutsEachPieceNotTheWhole) {
  std::string long_text(2000, 'y');
  Str s("0123456789");
  // The limit counts only the new piece: 10 old characters plus 1024 give 1034. The later "7-z"
  // adds three more, so a string already past 1024 still grows.
  s.AppendFormat("%s", long_text.c_str());
  ASSERT_EQ(s.GetLength(), 1034u);
  EXPECT_EQ(s.str(), "0123456789" + std::string(1024, 'y'));
  s.AppendFormat("%d-%s", 7, "z");
  EXPECT_EQ(s.GetLength(), 1037u);
}

TEST(TslyString, FormattedZeroByteEndsTheText) {
  Str s;
  // The zero lands at index 2 and the length is taken up to it, so "de" is lost.
  s.Format("ab%cde", 0);
  EXPECT_EQ(s.GetLength(), 2u);
  EXPECT_EQ(s, "ab");
}

// The caller starts and ends the list. After the V form has read args its value is indeterminate,
// so each call here starts a new one.
void format_v(Str& s, bool append, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  if (append) s.AppendFormatV(fmt, args);
  else s.FormatV(fmt, args);
  va_end(args);
}

TEST(TslyString, VaListFormsBehaveAsTheVariadicOnes) {
  Str s("x");
  format_v(s, false, "%s=%u", "n", 5u);
  EXPECT_EQ(s, "n=5");
  // The leading space counts toward the limit, so 1023 of the 1500 letters remain.
  format_v(s, true, " %s", std::string(1500, 'q').c_str());
  EXPECT_EQ(s.GetLength(), 3u + 1024u);
}

TEST(TslyString, NullTextAndDefaultAreBothEmpty) {
  const char* null_text = nullptr;
  const unsigned char* null_bytes = nullptr;
  // Typed pointers are used so that both the char and the unsigned char form are reached.
  Str from_null(null_text), from_null_bytes(null_bytes), def;
  for (const Str* s : {&from_null, &from_null_bytes, &def}) {
    EXPECT_TRUE(*s == "");
    EXPECT_TRUE(s->IsEmpty());
    EXPECT_EQ(s->GetLength(), 0u);
    EXPECT_STREQ(s->c_str(), "");
  }
  EXPECT_TRUE(from_null == def);
}

TEST(TslyString, NullTextArgumentsActAsEmpty) {
  const char* null_text = nullptr;
  Str s("abc");
  // A null pattern is not found at all, unlike an empty pattern in std::string, which matches at
  // the start.
  EXPECT_EQ(s.Find(null_text, 0), -1);
  EXPECT_FALSE(s == null_text);
  EXPECT_TRUE(Str() == null_text);
  s += null_text;
  s.Append(null_text);
  // Insert answers the resulting length, here still 3, and not a position.
  EXPECT_EQ(s.Insert(1, null_text), 3);
  EXPECT_EQ(s, "abc");
  s = null_text;
  EXPECT_TRUE(s.IsEmpty());
}

TEST(TslyString, ConstructionFromBytesAndStandardString) {
  const unsigned char bytes[] = {'a', 0xE9, 'b', 0};
  Str b(bytes);
  EXPECT_EQ(b.GetLength(), 3u);
  // Plain char may be signed, in which case 0xE9 would read as a negative number without the cast.
  EXPECT_EQ(static_cast<unsigned char>(b.c_str()[1]), 0xE9);

  std::string with_nul("ab\0cd", 5);
  Str s(with_nul);
  EXPECT_EQ(s.GetLength(), 5u);  // a standard string keeps its full length
  EXPECT_FALSE(s == "ab");       // equality needs the same length
  EXPECT_TRUE(s != "ab");
}

TEST(TslyString, CopiesAreIndependent) {
  Str a("one");
  Str b(a);
  // First the copy changes, then the original, so storage shared between them would show in either
  // direction.
  b += "two";
  b.MakeLower();
  a = "ONE";
  EXPECT_EQ(a, "ONE");
  EXPECT_EQ(b, "onetwo");
}

struct ReplaceCase {
  const char* text;
  const char* pattern;
  const char* replacement;
  int count;
  const char* result;
};

class TslyStringReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(TslyStringReplace, ReplacesEveryOccurrenceOnce) {
  const ReplaceCase& c = GetParam();
  Str s(c.text);
  // The search goes on behind the inserted text, so "aaa" with "aa" for "a" ends after 3. Matches
  // do not overlap: "xyxyx" matches at 0, goes on at 3 and leaves "yx".
  EXPECT_EQ(s.Replace(c.pattern, c.replacement), c.count);
  EXPECT_EQ(s.str(), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TslyStringReplace,
    ::testing::Values(ReplaceCase{"C:\\fw\\nvm\\img.bin", "\\", "/", 3, "C:/fw/nvm/img.bin"},
                      ReplaceCase{"abc", "", "x", 0, "abc"},
                      ReplaceCase{"abc", nullptr, "x", 0, "abc"},
                      ReplaceCase{"aaa", "a", "aa", 3, "aaaaaa"},
                      ReplaceCase{"a-b-c", "-", nullptr, 2, "abc"},
                      ReplaceCase{"xyxyx", "xyx", "Q", 1, "Qyx"},
                      ReplaceCase{"abc", "zz", "y", 0, "abc"}));

TEST(TslyString, FindStartsAtTheGivenIndex) {
  Str s("abcabc");
  EXPECT_EQ(s.Find("bc", 0), 1);
  EXPECT_EQ(s.Find("bc", 2), 4);
  EXPECT_EQ(s.Find("bc", 5), -1);     // occurs only before start
  EXPECT_EQ(s.Find("a", 100), -1);
  EXPECT_EQ(s.Find("zz", 0), -1);
}

TEST(TslyString, ReverseFindAndLeftClip) {
  Str path("dir/sub/file.bin");
  EXPECT_EQ(path.ReverseFind('/'), 7);
  Str plain("file.bin");
  int slash = plain.ReverseFind('/');
  EXPECT_EQ(slash, -1);
  // A missing slash gives -1, and Left(-1) keeps the whole name, so a plain file name needs no
  // special case.
  EXPECT_EQ(plain.Left(slash), "file.bin");
  EXPECT_EQ(plain.Left(4), "file");
  EXPECT_EQ(plain.Left(0), "");
  EXPECT_EQ(plain.Left(100), "file.bin");
}

TEST(TslyString, RightBoundsAndException) {
  Str s("name.xml");
  EXPECT_EQ(s.Right(0), "");
  EXPECT_EQ(s.Right(3), "xml");
  EXPECT_EQ(s.Right(8), "name.xml");
  // Right refuses a count beyond the length, where Left(100) just returns everything.
  EXPECT_THROW(s.Right(9), std::out_of_range);
  EXPECT_THROW(s.Right(-1), std::out_of_range);
}

TEST(TslyString, MidBoundsAndException) {
  Str s("abcdef");
  EXPECT_EQ(s.Mid(2, 3), "cde");
  EXPECT_EQ(s.Mid(4, 100), "ef");  // fewer when the string ends first
  // A start equal to the length is still valid and gives empty text; one further throws.
  EXPECT_EQ(s.Mid(6, 1), "");
  EXPECT_THROW(s.Mid(7, 1), std::out_of_range);
}

TEST(TslyString, InsertBeforeIndexAndAtTheEnd) {
  Str s("bd");
  EXPECT_EQ(s.Insert(0, "a"), 3);
  // The text is "abd" by now, so index 2 stands before the d. Index 4 below equals the length and
  // appends.
  EXPECT_EQ(s.Insert(2, "c"), 4);
  EXPECT_EQ(s.Insert(4, "e"), 5);
  EXPECT_EQ(s, "abcde");
  EXPECT_THROW(s.Insert(6, "x"), std::out_of_range);
  EXPECT_THROW(s.Insert(-1, "x"), std::out_of_range);
  EXPECT_EQ(s, "abcde");
}

TEST(TslyString, MakeLowerTouchesOnlyAsciiCapitals) {
  // The characters @ and [ enclose A to Z in ASCII, and ` and { enclose a to z, so a range one too
  // wide shows.
  const std::string in = "AZaz09 .-_@[`{\xC0\xC9\xFF";
  const std::string want = "azaz09 .-_@[`{\xC0\xC9\xFF";
  Str s(in.c_str());
  s.MakeLower();
  EXPECT_EQ(s.str(), want);
}

TEST(TslyString, CompareNoCase) {
  Str name("Firmware_V2.BIN");
  EXPECT_EQ(name.CompareNoCase("firmware_v2.bin"), 0);
  EXPECT_EQ(name.CompareNoCase("FIRMWARE_V2.BIN"), 0);
  EXPECT_LT(Str("abc").CompareNoCase("ABD"), 0);
  EXPECT_GT(Str("abd").CompareNoCase("ABC"), 0);
  EXPECT_LT(Str("ab").CompareNoCase("ABC"), 0);
  // Bytes above 127 compare as unsigned and are not folded.
  EXPECT_GT(Str("\xC9").CompareNoCase("z"), 0);
  // These two differ by 0x20, just as A and a do, yet must stay distinct.
  EXPECT_NE(Str("\xC9").CompareNoCase("\xE9"), 0);
}

TEST(TslyString, OrderIsByteOrderNotCaseInsensitive) {
  EXPECT_TRUE(Str("B") < Str("a"));
  EXPECT_FALSE(Str("a") < Str("B"));
  EXPECT_TRUE(Str("ab") < Str("abc"));
  EXPECT_TRUE(Str("z") < Str("\x80"));  // unsigned bytes

  // An order that ignored case would merge b with B and a with A, leaving two keys where four are
  // wanted.
  std::map<Str, int> m{{"b", 1}, {"B", 2}, {"a", 3}, {"A", 4}};
  std::vector<std::string> keys;
  for (const auto& kv : m) keys.push_back(kv.first.str());
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "a", "b"}));
}

TEST(TslyString, ConcatenationAndAppend) {
  Str a("fw");
  Str b = a + "_" + Str("nvm");
  EXPECT_EQ(b, "fw_nvm");
  EXPECT_EQ(a, "fw");
  a += b;
  a.Append(".bin");
  EXPECT_EQ(a, "fwfw_nvm.bin");
  EXPECT_TRUE(a == Str("fwfw_nvm.bin"));
  EXPECT_TRUE(a != Str("fwfw_nvm.BIN"));
}

}  // namespace
