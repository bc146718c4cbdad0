// The management API's log: the mask from DebugLevel, where lines go, their
// form, and the parameter file table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/mgmt_log.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/log_match.h"
#include "tests/support/scoped_env.h"

namespace {

using testsupport::log_match;
using testsupport::ScopedEnv;

// Looked up inside the simulated host, so tests read and remove it through host_ instead of the
// machine's own folder.
constexpr const char* kLog = "/var/tmp/ovmapilnx.log";

// Gives each test its own simulated host and starts it with DebugLevel and HOME unset, so settings
// of the machine running the tests have no influence. The logger and the parameter table live
// outside the fixture, which is why the destructor has to shut both down.
class MgmtLogTest : public ::testing::Test {
 protected:
  MgmtLogTest() : use_(host_), level_("DebugLevel", nullptr), home_("HOME", nullptr) {
    // With the folder in place, a missing log file means that nothing was logged, not that the
    // file could not be created.
    host_.add_dir("/var/tmp");
  }
  ~MgmtLogTest() override {
    // The destructor body runs before the members are destroyed, so both calls still find the
    // simulated host in place.
    UnInitializeLogFile();
    UnInitializeParams();
  }

  // Logs one message of each kind and returns what reached stderr.
  std::string log_each_kind() {
    // The text carries the kind in decimal, so kind 0x10 appears as "kind 16". Capturing also
    // takes the lines off the test's own stderr.
    testing::internal::CaptureStderr();
    LogMsg(0x01, "kind %d", 1);
    LogMsg(0x02, "kind %d", 2);
    LogMsg(0x04, "kind %d", 4);
    LogMsg(0x10, "kind %d", 16);
    return testing::internal::GetCapturedStderr();
  }

  std::string log_file() const { return host_.file_content(kLog); }

  // Declaration order matters: use_ is built from host_ and must be destroyed before it.
  sim::Host host_;
  platform::ScopedPlatform use_;
  ScopedEnv level_;
  ScopedEnv home_;
};

// The search moves on by one character, so overlapping hits count too: "aa" occurs twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

TEST_F(MgmtLogTest, WithoutDebugLevelNothingIsWrittenAnywhere) {
  InitializeLogFile();
  EXPECT_EQ(OVmapiLogMask(), 0u);
  // Repeated rounds show that logging does not switch itself on after the first message.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log_each_kind(), "");
  EXPECT_FALSE(host_.exists(kLog));
}

struct LevelCase {
  // Read as C writes numbers: 0x or 0X for hexadecimal, a leading 0 for octal, otherwise decimal.
  const char* level;
  uint32_t mask;
  std::vector<int> written;  // kinds that reach the file
  bool to_stderr;            // else syslog
};

class MgmtLogLevelTest : public MgmtLogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(MgmtLogLevelTest, MaskChoosesKindsAndDestination) {
  const LevelCase& c = GetParam();
  level_.set(c.level);
  InitializeLogFile();
  EXPECT_EQ(OVmapiLogMask(), c.mask);
  std::string err = log_each_kind();
  std::string file = log_file();
  for (int kind : {1, 2, 4, 16}) {
    // The leading blank and the line end make the match exact; a bare "kind 1" would also be found
    // in "kind 16".
    std::string text = " kind " + std::to_string(kind) + "\n";
    bool want = std::find(c.written.begin(), c.written.end(), kind) != c.written.end();
    EXPECT_EQ(count_of(file, text), want ? 1 : 0) << "kind " << kind;
    // The file copy depends on the kind alone, while stderr also needs the syslog bits to be
    // clear.
    EXPECT_EQ(count_of(err, text), want && c.to_stderr ? 1 : 0) << "kind " << kind;
  }
  if (c.written.empty()) {
    EXPECT_FALSE(host_.exists(kLog));
  }
}

// The mask mixes kind bits with destination bits. 0x2D is 0x20 + 0x08 + 0x04 + 0x01: kinds 1 and 4
// are logged and the other two bits send them to syslog. 0x28 keeps just those two, so no kind is
// left to write.
INSTANTIATE_TEST_SUITE_P(
    Levels, MgmtLogLevelTest,
    ::testing::Values(LevelCase{"5", 5, {1, 4}, true},
                      // syslog instead of stderr; the file copy stays
                      LevelCase{"0x2D", 0x2D, {1, 4}, false},
                      // syslog opened, but no kind bit
                      LevelCase{"0x28", 0x28, {}, false},
                      // octal: 1, 2, 4 and the syslog bit 0x08
                      LevelCase{"017", 15, {1, 2, 4}, false},
                      LevelCase{"0X10", 0x10, {16}, true},
                      // no digits
                      LevelCase{"abc", 0, {}, true},
                      // the low 32 bits are kept
                      LevelCase{"0x100000001", 1, {1}, true}));

TEST_F(MgmtLogTest, LinesCarryPidLabelAndHexTimeOnStderrAndInTheFile) {
  level_.set("1");
  InitializeLogFile();
  struct timeval before;
  // Read before the message is logged, so it is a lower bound for the time in the line.
  gettimeofday(&before, nullptr);
  testing::internal::CaptureStderr();
  LogMsg(1, "Enter %s()", "OVmapiGetPhyNic");
  std::string err = testing::internal::GetCapturedStderr();
  std::string file = log_file();

  // The process number belongs to the prefix of both copies. The program names before it differ
  // but are both six characters long, so the copies can be compared from position 6 on.
  std::string pid = std::to_string(getpid());
  EXPECT_TRUE(log_match(err, "TSMAPI[" + pid + "]: INFORMATION %X:%X Enter OVmapiGetPhyNic()\n"))
      << err;
  ASSERT_TRUE(log_match(file, "OVMAPI[" + pid + "]: INFORMATION %X:%X Enter OVmapiGetPhyNic()\n"))
      << file;
  // The same clock reading goes into both copies.
  EXPECT_EQ(err.substr(6), file.substr(6));
  unsigned long sec = 0, usec = 0;
  // "INFORMATION " is 12 characters long, so the scan starts at the seconds; both numbers are
  // hexadecimal.
  ASSERT_EQ(sscanf(file.c_str() + file.find("INFORMATION ") + 12, "%lX:%lX", &sec, &usec), 2);
  EXPECT_GE(sec, static_cast<unsigned long>(before.tv_sec));
  // Five seconds of slack allow for a slow machine.
  EXPECT_LE(sec, static_cast<unsigned long>(before.tv_sec) + 5);
  EXPECT_LT(usec, 1000000ul);
}

TEST_F(MgmtLogTest, LabelIsTheFirstKindBitInOrder) {
  level_.set("0xFF");  // every kind; syslog, so stderr stays quiet
  InitializeLogFile();
  // Bits are tried in the order 0x01, 0x02, 0x04, 0x10. 0x16 holds 0x10, 0x04 and 0x02, so it is a
  // WARNING. 0x08 and 0x20 are no kinds: their lines are written with an empty label, without
  // padding. The other labels are padded to 11 characters.
  const std::pair<uint32_t, const char*> cases[] = {
      {0x01, "INFORMATION"}, {0x02, "WARNING    "}, {0x04, "DEBUG      "},
      {0x10, "DIAG_ERROR "}, {0x05, "INFORMATION"}, {0x16, "WARNING    "},
      {0x14, "DEBUG      "}, {0x08, ""},            {0x20, ""}};
  std::string pid = std::to_string(getpid());
  for (const auto& c : cases) {
    // Starting without a file leaves exactly one line to match in each case.
    host_.remove_file(kLog);
    LogMsg(c.first, "k%X", c.first);
    char tail[16];
    snprintf(tail, sizeof tail, "k%X\n", c.first);
    std::string file = log_file();
    EXPECT_TRUE(log_match(file, "OVMAPI[" + pid + "]: " + c.second + " %X:%X " + tail))
        << "kind " << c.first << ": " << file;
  }
}

// Not even a prefix or an empty line may appear, and the file must not be created, although kind 1
// is enabled.
TEST_F(MgmtLogTest, EmptyOrNullFormatWritesNothing) {
  level_.set("5");
  InitializeLogFile();
  const char* empty = "";
  const char* none = nullptr;
  testing::internal::CaptureStderr();
  LogMsg(1, empty);
  LogMsg(1, none);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(host_.exists(kLog));
}

// The cut applies to the message alone. The prefix comes on top, and the line end is added
// afterwards, so a shortened line still ends properly.
TEST_F(MgmtLogTest, LongMessageIsCutTo8191Characters) {
  level_.set("1");
  InitializeLogFile();
  std::string big(10000, 'x');
  testing::internal::CaptureStderr();
  LogMsg(1, "%s", big.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  std::string file = log_file();
  ASSERT_FALSE(file.empty());
  // The prefix has capital letters and uppercase hex digits, so the first small x is where the
  // message begins.
  size_t start = file.find('x');
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(file.substr(start), std::string(8191, 'x') + "\n");
  EXPECT_EQ(err.substr(err.find('x')), std::string(8191, 'x') + "\n");
}

// The logger adds its own line end whatever the message ends with, so "a\n" becomes "a\n\n" and a
// carriage return passes through.
TEST_F(MgmtLogTest, FormatEndingInLineEndGivesAnEmptyLine) {
  level_.set("1");
  InitializeLogFile();
  testing::internal::CaptureStderr();
  LogMsg(1, "a\n");
  LogMsg(1, "b\r\n");
  // The text is not needed, but the capture has to be ended before another can start.
  testing::internal::GetCapturedStderr();
  std::string file = log_file();
  EXPECT_NE(file.find(" a\n\nOVMAPI["), std::string::npos) << file;
  EXPECT_EQ(file.substr(file.size() - 5), " b\r\n\n");
}

TEST_F(MgmtLogTest, AfterLastUninitializeNothingIsWrittenUntilReinitialized) {
  level_.set("1");
  InitializeLogFile();
  UnInitializeLogFile();
  // Shutting down clears the mask even though DebugLevel is still set, so messages are dropped
  // from here on.
  EXPECT_EQ(OVmapiLogMask(), 0u);
  EXPECT_EQ(log_each_kind(), "");
  EXPECT_FALSE(host_.exists(kLog));

  // The next first initialisation reads the variable anew.
  level_.set("4");
  InitializeLogFile();
  EXPECT_EQ(OVmapiLogMask(), 4u);
  std::string err = log_each_kind();
  // Level 4 lets one of the four kinds through. The label checked next is DEBUG padded to 11
  // characters plus the separating blank.
  EXPECT_EQ(count_of(err, "kind"), 1);
  EXPECT_NE(err.find("DEBUG       "), std::string::npos);
}

TEST_F(MgmtLogTest, UnwritableLogFileLosesOnlyTheFileCopy) {
  // A folder cannot be opened for writing, so the file copy fails each time while stderr must
  // still get its line.
  host_.add_dir(kLog);  // a folder where the file should be
  level_.set("1");
  InitializeLogFile();
  EXPECT_EQ(count_of(log_each_kind(), "kind 1"), 1);
}

TEST_F(MgmtLogTest, LogFileBehindASymlinkIsNotFollowed) {
  host_.add_file("/etc/passwd", "root\n");
  // The link has to name the target's real location, because the operating system resolves it and
  // knows nothing of the simulated root.
  host_.add_symlink(kLog, host_.real_path("/etc/passwd"));
  level_.set("1");
  InitializeLogFile();
  EXPECT_EQ(count_of(log_each_kind(), "kind 1"), 1);
  // Had the link been followed, the log line would have been appended here.
  EXPECT_EQ(host_.file_content("/etc/passwd"), "root\n");
}

// The file's content stays the same throughout; its mode alone decides. 0666 lets group and others
// write and is refused, 0644 is accepted. The second InitializeParams comes without a shutdown in
// between, so an attempt that loaded nothing must not block a later one.
TEST_F(MgmtLogTest, AParameterFileOthersCanChangeIsNotRead) {
  host_.add_file("/etc/tsmapi.conf", "OrvnParam=planted\n");
  ASSERT_EQ(chmod(host_.real_path("/etc/tsmapi.conf").c_str(), 0666), 0);
  InitializeParams();
  EXPECT_EQ(OVmapiParamCount(), 0u);
  ASSERT_EQ(chmod(host_.real_path("/etc/tsmapi.conf").c_str(), 0644), 0);
  InitializeParams();
  EXPECT_EQ(OVmapiParamCount(), 1u);
}

TEST_F(MgmtLogTest, AParameterFileOfAnotherUserInHomeIsPassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  home_.set("/home/u");
  host_.add_file("/home/u/.tsmapi.conf", "OrvnParam=theirs\n");
  // The file gets an owner other than the running user, which takes root. The home file would
  // otherwise win, so finding "system" shows that the search went on to /etc.
  ASSERT_EQ(chown(host_.real_path("/home/u/.tsmapi.conf").c_str(), 65534, 65534), 0);
  host_.add_file("/etc/tsmapi.conf", "OrvnParam=system\n");
  InitializeParams();
  ASSERT_EQ(OVmapiParamCount(), 1u);
  EXPECT_STREQ(OVmapiParamTable()[0].value, "system");
}

// The table and the lookup are separate: a name loaded from the file is still not found until the
// environment has it. The result is the very pointer getenv returns, so it follows getenv's
// lifetime rules and must not be freed.
TEST_F(MgmtLogTest, ParameterLookupReadsTheEnvironmentOnly) {
  host_.add_file("/etc/tsmapi.conf", "OrvnParam=from file\n");
  InitializeParams();
  ASSERT_EQ(OVmapiParamCount(), 1u);
  ScopedEnv param("OrvnParam", nullptr);
  EXPECT_EQ(GetOVmapiParameter("OrvnParam"), nullptr);
  param.set("from env");
  EXPECT_STREQ(GetOVmapiParameter("OrvnParam"), "from env");
  EXPECT_EQ(GetOVmapiParameter("OrvnParam"), getenv("OrvnParam"));
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the table into strings in its own order, so a comparison checks names, values and
// sequence together. An empty table is not dereferenced, as the count is 0.
Pairs table_pairs() {
  Pairs out;
  const OVmapiParamPair* t = OVmapiParamTable();
  for (uint32_t i = 0; i < OVmapiParamCount(); ++i) out.emplace_back(t[i].name, t[i].value);
  return out;
}

struct ParamCase {
  // Doubles as the test name suffix, so it is limited to letters, digits and underscores.
  const char* name;
  std::string content;
  Pairs want;
};

class ParamFileTest : public MgmtLogTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(ParamFileTest, LineRules) {
  host_.add_file("/etc/tsmapi.conf", GetParam().content);
  InitializeParams();
  EXPECT_EQ(table_pairs(), GetParam().want);
  // Without a single usable line the pointer must be null, not an empty table.
  if (GetParam().want.empty()) {
    EXPECT_EQ(OVmapiParamTable(), nullptr);
  }
}

// "n=" and 1037 letters make 1039 characters, exactly one piece, so whatever follows begins a new
// one.
const std::string kLongName = std::string("n=") + std::string(1037, 'x');

// A line needs at least four characters, its line end included: "a=b\n" is taken, but "a=b" at the
// end of the file is dropped. The NUL case passes its length, 13, because a string built from the
// bare literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParamFileTest,
    ::testing::Values(
        ParamCase{"Indented", " \t\n name=value\n", {{"name", "value"}}},
        ParamCase{"HashAndEqualsFirst", "#a=b\n=a=b\n", {}},
        // the '#' counts only as the very first character
        ParamCase{"HashAfterIndent", " #a=b\n", {{"#a", "b"}}},
        ParamCase{"NoValue", "a=\nabc=\n", {}},
        ParamCase{"NoEquals", "abcdef\n", {}},
        ParamCase{"ThreeCharsLastLine", "x=yz\na=b", {{"x", "yz"}}},
        ParamCase{"ThreeCharsAndNewline", "a=b\n", {{"a", "b"}}},
        ParamCase{"BlanksAroundEqualsStay", "key = v\n", {{"key ", " v"}}},
        ParamCase{"CarriageReturnStaysInValue", "k=v\r\n", {{"k", "v\r"}}},
        ParamCase{"FirstEqualsSplits", "a=b=c\n", {{"a", "b=c"}}},
        ParamCase{"FileOrderKept", "z=1\n# c\ny=2\n\nx=3\n", {{"z", "1"}, {"y", "2"}, {"x", "3"}}},
        // a long line arrives as pieces of 1039 characters, each a line
        ParamCase{"LongLineInPieces", kLongName + "b=c\n", {{"n", std::string(1037, 'x')},
                                                             {"b", "c"}}},
        // a NUL byte ends the text of its piece
        ParamCase{"NulByteEndsTheLine", std::string("ab\0=cd\nef=gh\n", 13), {{"ef", "gh"}}},
        ParamCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<ParamCase>& i) { return std::string(i.param.name); });

TEST_F(MgmtLogTest, ParamTextsShareOneBlockInFileOrder) {
  host_.add_file("/etc/tsmapi.conf", "ab=c\n#x\nde=fgh\n");
  InitializeParams();
  ASSERT_EQ(OVmapiParamCount(), 2u);
  const OVmapiParamPair* t = OVmapiParamTable();
  const char* block = t[0].name;
  // Names and values lie back to back, each with its own NUL: "ab" at 0, "c" at 3, "de" at 5 and
  // "fgh" at 8, 12 bytes in all. The comment line takes no space. Pointers into the block are
  // therefore not separate allocations.
  EXPECT_EQ(0, memcmp(block, "ab\0c\0de\0fgh\0", 12));
  EXPECT_EQ(t[0].value, block + 3);
  EXPECT_EQ(t[1].name, block + 5);
  EXPECT_EQ(t[1].value, block + 8);
}

// The files are alternatives, not layers: once the home file is used, nothing from /etc is added
// to the table.
TEST_F(MgmtLogTest, HomeFileWinsOverSystemFile) {
  host_.add_file("/home/op/.tsmapi.conf", "who=home\n");
  host_.add_file("/etc/tsmapi.conf", "who=etc\n");
  home_.set("/home/op");
  InitializeParams();
  EXPECT_EQ(table_pairs(), (Pairs{{"who", "home"}}));
}

TEST_F(MgmtLogTest, SystemFileIsReadWhenHomeHasNone) {
  host_.add_dir("/home/op");
  host_.add_file("/etc/tsmapi.conf", "who=etc\n");
  // Covers a home folder without the file and no HOME at all; the cast gives the list one element
  // type.
  for (const char* home : {"/home/op", static_cast<const char*>(nullptr)}) {
    home_.set(home);
    InitializeParams();
    EXPECT_EQ(table_pairs(), (Pairs{{"who", "etc"}})) << (home ? home : "HOME unset");
    // Drops the table, so the second pass cannot succeed on what the first one loaded.
    UnInitializeParams();
  }
}

TEST_F(MgmtLogTest, HomeTooLongForThePathBufferIsNotTried) {
  // 246 + "/.tsmapi.conf" = 259 characters fits; one more does not.
  std::string fits = "/" + std::string(245, 'h');
  std::string too_long = fits + "h";
  host_.add_file(fits + "/.tsmapi.conf", "who=fits\n");
  // This file does exist, so falling back to /etc can only come from the length of its path, 247 +
  // 13 = 260 characters.
  host_.add_file(too_long + "/.tsmapi.conf", "who=long\n");
  host_.add_file("/etc/tsmapi.conf", "who=etc\n");
  home_.set(fits.c_str());
  InitializeParams();
  EXPECT_EQ(table_pairs(), (Pairs{{"who", "fits"}}));
  UnInitializeParams();
  home_.set(too_long.c_str());
  InitializeParams();
  EXPECT_EQ(table_pairs(), (Pairs{{"who", "etc"}}));
}

// Neither place has a file. Initialising must then leave the same state as before it: count 0 and
// a null table.
TEST_F(MgmtLogTest, NoParameterFileGivesNoTable) {
  home_.set("/home/op");
  InitializeParams();
  EXPECT_EQ(OVmapiParamCount(), 0u);
  EXPECT_EQ(OVmapiParamTable(), nullptr);
}

TEST_F(MgmtLogTest, UninitializeDropsTheTableAndTheNextInitReadsAnew) {
  host_.add_file("/etc/tsmapi.conf", "a=1\n");
  InitializeParams();
  ASSERT_EQ(OVmapiParamCount(), 1u);
  UnInitializeParams();
  EXPECT_EQ(OVmapiParamCount(), 0u);
  EXPECT_EQ(OVmapiParamTable(), nullptr);
  // Replaces the earlier content; seeing a=2 and b=3 shows that the file was read again and that
  // no old pair was kept.
  host_.add_file("/etc/tsmapi.conf", "a=2\nb=3\n");
  InitializeParams();
  EXPECT_EQ(table_pairs(), (Pairs{{"a", "2"}, {"b", "3"}}));
}

}  // namespace
