// The upgrade-library log, the timestamp routines and the stopwatch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_console.h"
#include "foundation/sync.h"
#include "foundation/tsly_debug.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/child_process.h"
#include "tests/support/log_match.h"
#include "tests/support/scoped_env.h"
#include "tests/support/timer_cases.h"

namespace {

using testsupport::log_match;
using testsupport::match_at;
using testsupport::ScopedEnv;

constexpr const char* kLog = "/tmp/KVFwUpgDbgLog.log";

// The library keeps its log path in a global that outlives each fixture, so the destructor body
// resets it while host_ still exists. Otherwise a later test would begin with the path of an
// earlier one.
class UpgradeLogTest : public ::testing::Test {
 protected:
  UpgradeLogTest() : use_(host_) { host_.add_dir("/tmp"); }
  ~UpgradeLogTest() override { TslyDebug::SetLogFile(""); }

  std::string log() const { return host_.file_content(kLog); }
  // Every regular file the library wrote under the simulated root.
  std::vector<std::string> files() const {
    // Real paths come back, not simulated ones. Folders are skipped, so the /tmp created by the
    // constructor does not count and an empty result means that no file was written.
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(host_.root()))
      if (e.is_regular_file()) out.push_back(e.path().string());
    return out;
  }

  // Must stay declared before use_: members are built in declaration order and destroyed in
  // reverse, so the platform override gets a finished host and goes away before it.
  sim::Host host_;
  platform::ScopedPlatform use_;
  const std::string pid_ = std::to_string(getpid());
};

TEST_F(UpgradeLogTest, WithoutPathNothingIsWritten) {
  ASSERT_EQ(KVFWLibLogFile[0], '\0');
  TslyDebug::PrintToFile(4, "step %d", 1);
  TslyDebug::PrintToFile(1, "step %d", 2);
  EXPECT_TRUE(files().empty());
}

TEST_F(UpgradeLogTest, OneCallAppendsOneLineEndingInCrLf) {
  TslyDebug::SetLogFile(kLog);
  TslyDebug::PrintToFile(4, "oem_do_discovery_with_files %s rc=%d", "start", 7);
  // In these patterns %T stands for the timestamp. The label is padded to 11 characters, the
  // length of INFORMATION, and one space follows, which gives DEBUG seven spaces before the
  // process id.
  EXPECT_TRUE(log_match(log(), "%T DEBUG       " + pid_ +
                                   " oem_do_discovery_with_files start rc=7\r\n"))
      << log();

  TslyDebug::PrintToFile(1, "second");
  std::string two = log();
  // Two line ends show that the second call appended instead of replacing the file. This also has
  // to hold before the text after the first line end is taken as the second line.
  ASSERT_EQ(std::count(two.begin(), two.end(), '\n'), 2);
  EXPECT_TRUE(log_match(two.substr(two.find('\n') + 1), "%T INFORMATION " + pid_ + " second\r\n"));
}

TEST_F(UpgradeLogTest, LabelIsTheFirstKindBitAndEveryKindIsWritten) {
  TslyDebug::SetLogFile(kLog);
  // The lowest known bit decides: 0x05 holds both 0x01 and 0x04 and is labelled INFORMATION. Kinds
  // 0x08 and 0x00 have no label, yet their line is still written, with two spaces between
  // timestamp and process id.
  const std::pair<unsigned, const char*> cases[] = {
      {0x01, "INFORMATION"}, {0x02, "WARNING    "}, {0x04, "DEBUG      "},
      {0x10, "DIAG_ERROR "}, {0x05, "INFORMATION"}, {0x08, ""}, {0x00, ""}};
  for (const auto& c : cases) {
    // Each case needs a fresh file, because log() returns the whole content and the pattern
    // describes one line. In the first round there is nothing to remove, so a failed removal is
    // accepted when the file is absent.
    ASSERT_TRUE(host_.remove_file(kLog) == 0 || !host_.exists(kLog));
    TslyDebug::PrintToFile(c.first, "m");
    EXPECT_TRUE(log_match(log(), std::string("%T ") + c.second + " " + pid_ + " m\r\n"))
        << "kind " << c.first << ": " << log();
  }
}

// The limit covers label, process id and text, but not the timestamp. With a four-digit process id
// the prefix takes 12 + 4 + 1 = 17 characters, which leaves room for 1007 of the 2000 x's and none
// for CR LF.
TEST_F(UpgradeLogTest, ComposedTextIsCutAt1024AndLosesItsLineEnd) {
  TslyDebug::SetLogFile(kLog);
  TslyDebug::PrintToFile(4, "%s", std::string(2000, 'x').c_str());
  TslyDebug::PrintToFile(4, "next");
  std::string text = log();
  size_t pos = 0;
  // Moves pos past the timestamp, so that first starts at the label, where the 1024 characters are
  // counted from.
  ASSERT_TRUE(match_at(text, pos, "%T "));
  std::string first = text.substr(pos);
  std::string composed = "DEBUG       " + pid_ + " ";
  composed += std::string(1024 - composed.size(), 'x');
  // Fatal on purpose: with a shorter text, substr(1024) below would throw.
  ASSERT_GE(first.size(), 1024u);
  EXPECT_EQ(first.substr(0, 1024), composed);
  // The next line starts right after the cut.
  EXPECT_TRUE(log_match(first.substr(1024), "%T DEBUG       " + pid_ + " next\r\n"))
      << first.substr(1024);
}

TEST_F(UpgradeLogTest, LongPathKeepsItsFirst259Characters) {
  // The folder part is 5 + 200 + 1 = 206 characters long and the file name fills the path up to
  // 300. Cutting at 259 removes only part of the name and leaves 53 f's, so the folder still
  // exists and the shortened path can be opened.
  std::string dir = "/tmp/" + std::string(200, 'd') + "/";
  std::string path = dir + std::string(300 - dir.size(), 'f');
  host_.add_dir(dir);
  TslyDebug::SetLogFile(path.c_str());
  EXPECT_EQ(std::string(KVFWLibLogFile), path.substr(0, 259));
  TslyDebug::PrintToFile(4, "kept");
  EXPECT_NE(host_.file_content(path.substr(0, 259)).find(" kept\r\n"), std::string::npos);
}

// A usable path is set first, so a missing file at the end shows that these calls discard their
// text, not that they had nowhere to write it. The narrow, wide and kind-taking overloads are each
// called, once with a null file name.
TEST_F(UpgradeLogTest, DiscardingMembersLeaveTheFileUntouched) {
  TslyDebug::SetLogFile(kLog);
  TslyDebug::Initialize();
  TslyDebug::Print("a %d", 1);
  TslyDebug::Print(L"a %d", 1);
  TslyDebug::Print(4, "a %d", 1);
  TslyDebug::Print(4, L"a %d", 1);
  TslyDebug::PrintForFwUpg("a %d", 1);
  TslyDebug::LogXmlOVmapiRequest(4, "<xml/>");
  LinenoLog(__FILE__, __LINE__).Print("a %d", 1);
  LinenoLog(__FILE__, __LINE__).Print(L"a %d", 1);
  LinenoLog(__FILE__, __LINE__).Print(4, "a %d", 1);
  LinenoLog(nullptr, __LINE__).Print(4, L"a %d", 1);
  TslyTimer timer;
  timer.Start();
  timer.PrintMemory("timer");
  TslyDebug::UnInitialize();
  EXPECT_FALSE(host_.exists(kLog));
}

TEST_F(UpgradeLogTest, UnopenablePathLosesTheLineAndReleasesTheLock) {
  TslyDebug::SetLogFile("/tmp/no/such/folder/log");
  TslyDebug::PrintToFile(4, "lost");
  EXPECT_TRUE(files().empty());
  // Another thread can still take the lock.
  TslyDebug::SetLogFile(kLog);
  // The second thread matters: if the failed write had left the lock held by this thread, the
  // other one would block and join() would not return.
  std::thread other([] { TslyDebug::PrintToFile(4, "from another thread"); });
  other.join();
  EXPECT_NE(log().find(" from another thread\r\n"), std::string::npos);
}

TEST_F(UpgradeLogTest, LogFileBehindASymlinkIsNotWritten) {
  host_.add_file("/etc/shadow", "secret\n");
  // The link target is the real path inside the simulated root. A plain /etc/shadow would be
  // resolved by the operating system against the machine's own root.
  host_.add_symlink(kLog, host_.real_path("/etc/shadow"));
  TslyDebug::SetLogFile(kLog);
  TslyDebug::PrintToFile(4, "line");
  EXPECT_EQ(host_.file_content("/etc/shadow"), "secret\n");
}

TEST_F(UpgradeLogTest, ThreadsWriteWholeLines) {
  TslyDebug::SetLogFile(kLog);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) TslyDebug::PrintToFile(4, "thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  std::string text = log();
  // Ends in CR alone because the loop below splits the text at LF. Mixed output from two threads
  // would break this pattern, and a lost line would show in the count of 4 * 50 = 200.
  const std::string line = "%T DEBUG       " + pid_ + " thread %u line %u\r";
  size_t n = 0;
  for (size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1, ++n)
    EXPECT_TRUE(log_match(text.substr(p, e - p), line)) << text.substr(p, e - p);
  EXPECT_EQ(n, 200u);
}

// A path changed while another thread logs: each line and each console
// text lands in one of the two files given, never at a mix of both names.
TEST_F(UpgradeLogTest, APathChangedWhileAnotherThreadLogsIsSeenWhole) {
  host_.add_dir("/logs");
  // The names differ greatly in length, 11 against 210 characters, but share the /logs/ prefix. A
  // path read halfway through a change would therefore name a third file in the same folder, where
  // the listing at the end finds it.
  const std::string shorter = "/logs/a.log", longer = "/logs/" + std::string(200, 'b') + ".log";
  TslyDebug::SetLogFile(shorter.c_str());
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; !done.load(); ++i)
      TslyDebug::SetLogFile(i % 2 ? shorter.c_str() : longer.c_str());
  });
  for (int i = 0; i < 2000; ++i) {
    TslyDebug::PrintToFile(4, "line");
    printfWrapper("console");
  }
  // The setter loops until this flag is set, so it must come before join().
  done = true;
  setter.join();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(host_.real_path("/logs")))
    names.push_back("/logs/" + e.path().filename().string());
  for (const std::string& n : names) EXPECT_TRUE(n == shorter || n == longer) << n;
}

// A fork while another thread holds the log's lock waits for it; the child
// then has a log it can write.
TEST_F(UpgradeLogTest, AForkWhileALineIsBeingWrittenLeavesTheChildALogItCanWrite) {
  TslyDebug::SetLogFile(kLog);
  std::atomic<bool> holding{false}, forked{false};
  std::thread writer([&] {
    {
      // Holds the library's own lock, cs. The main thread waits for the holding flag before it
      // forks, and the sleep keeps the lock taken long enough for the fork to begin in that time.
      SyncHold hold(cs);
      holding = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    while (!forked.load()) std::this_thread::yield();
  });
  while (!holding.load()) std::this_thread::yield();
  // A forked child has only the thread that called fork. A lock copied while the writer held it
  // would have no owner left in the child to release it.
  const int rc = testsupport::run_in_child([] {
    alarm(10);  // a child that waits for the lock for ever is killed
    TslyDebug::PrintToFile(4, "child");
    return 0;
  });
  // Lets the writer finish only after the child has ended, so that thread is still alive at the
  // moment of the fork.
  forked = true;
  writer.join();
  EXPECT_EQ(rc, 0);
  EXPECT_NE(log().find(" child\r\n"), std::string::npos);
}

// The first text has 10 characters, leading space included, and gets 15 spaces. The second has 34
// and is neither cut nor padded.
TEST(LinenoLogTest, LocationFieldIsPaddedTo25Characters) {
  EXPECT_EQ(LinenoLog::GetFilenameLinenoStr("a.cpp", 7), " a.cpp (7)" + std::string(15, ' '));
  std::string longer = " upgrade_orchestration.cpp (12345)";
  EXPECT_EQ(LinenoLog::GetFilenameLinenoStr("upgrade_orchestration.cpp", 12345), longer);
}

class TimeTextTest : public ::testing::Test {
 protected:
  // The C library rereads TZ in tzset(), so the call has to follow each change of the variable.
  // The fixed zone makes the expected texts independent of the machine.
  TimeTextTest() : tz_("TZ", "UTC0") { tzset(); }
  ~TimeTextTest() override {
    tz_.set(nullptr);
    tzset();
  }
  ScopedEnv tz_;
};

TEST_F(TimeTextTest, FormatTimeGivesMonthDayYearAndMilliseconds) {
  TslyStringT<char> s;
  // Microseconds are cut, not rounded: 123999 gives .123. In the second case 6000 gives .006,
  // zero-padded like the clock fields, while month and day stay unpadded.
  FormatTime(timeval{1797727501, 123999}, s);
  EXPECT_STREQ(s.c_str(), "12/20/2026 00:45:01.123");
  FormatTime(timeval{1798859045, 6000}, s);
  EXPECT_STREQ(s.c_str(), "1/2/2027 03:04:05.006");
}

TEST_F(TimeTextTest, GetTimeStampIsTheCurrentTime) {
  // Taken before the call, so the date can be compared afterwards. gmtime_r suits the comparison
  // because the fixture sets the zone to UTC.
  time_t before = time(nullptr);
  TslyStringT<char> s;
  GetTimeStamp(s);
  struct tm t;
  gmtime_r(&before, &t);
  char date[32];
  snprintf(date, sizeof date, "%d/%d/%d ", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  EXPECT_TRUE(log_match(s.c_str(), "%T")) << s.c_str();
  // Unless midnight passed in between.
  if (time(nullptr) / 86400 == before / 86400) {
    EXPECT_EQ(std::string(s.c_str()).rfind(date, 0), 0u) << s.c_str();
  }
}

// This output goes to its own fixed file and needs no SetLogFile. The second timestamp directly
// follows "first", since a line end appears only where the text brings one.
TEST_F(UpgradeLogTest, OutputDebugStringAppendsTimestampAndTextWithoutLineEnd) {
  OutputDebugStringA("first");
  OutputDebugStringA("second\n");
  std::string text = host_.file_content("/tmp/test.log");
  EXPECT_TRUE(log_match(text, "%T first%T second\n")) << text;
}

TEST_F(UpgradeLogTest, OutputDebugStringToAnUnopenableFileWritesNothing) {
  host_.add_dir("/tmp/test.log");  // a folder where the file should be
  OutputDebugStringA("lost");
  EXPECT_TRUE(files().empty());
}

// Runs the shared stopwatch cases with TslyTimer as the type under test.
INSTANTIATE_TYPED_TEST_SUITE_P(Tsly, StopwatchTest, TslyTimer);

}  // namespace
