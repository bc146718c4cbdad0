// The engine log, its console routines and its stopwatch.
#include "Log/qndl_debug.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/log_match.h"
#include "tests/support/scoped_env.h"
#include "tests/support/timer_cases.h"

namespace {

using testsupport::log_match;
using testsupport::ScopedEnv;

// Checks the engine log against a simulated host: which level writes, where the line goes, and how
// it is laid out. A test sets the level in the environment, initialises the log, prints lines and
// then compares the simulated file or the captured standard output with the expected text. Level,
// file name and module name are static state of the log that outlives a single call, so the order
// of the initialise calls within a test matters. The last tests cover the console routines and run
// the shared stopwatch cases on the engine's timer.
constexpr const char* kLog = "/var/log/Qnfwliblin.log";
constexpr const char* kModule = "ZEDIRIDA";

// Installs the simulated host as the platform and starts with the level variable unset. Both
// folders are needed: the log goes to /var/log, and the debug copy of wide lines to /tmp.
class EngineLogTest : public ::testing::Test {
 protected:
  EngineLogTest() : use_(host_), level_("QNDL_FWUPG_DEBUG_LEVEL", nullptr) {
    host_.add_dir("/var/log");
    host_.add_dir("/tmp");
  }
  // The body runs before the members are destroyed, so the log is shut down while the simulated
  // host is still installed.
  ~EngineLogTest() override { QndlDebug::UnInitialize(); }

  // What a command handler does when it starts.
  void start(const char* level) {
    // Must come before Initialize, which takes the level from the environment.
    level_.set(level);
    QndlDebug::Initialize(nullptr, kModule);
  }

  // Logs one line of each kind and returns what reached standard output.
  std::string log_kinds() {
    testing::internal::CaptureStdout();
    // Kind 0 has no label and is expected to stay unwritten; the other four each have their own.
    // The path and line used here are what engine_line expects to find, with the folder removed.
    for (unsigned kind : {0u, 1u, 2u, 4u, 0x10u})
      LogLineno("tcl_diag/diag/engine.cpp", 10).Print(kind, "kind %u", kind);
    return testing::internal::GetCapturedStdout();
  }

  sim::Host host_;
  platform::ScopedPlatform use_;
  ScopedEnv level_;
  const std::string pid_ = std::to_string(getpid());
};

// Builds the expected narrow line. The location "engine.cpp(10)" has 14 characters, so 11 spaces
// fill its field of 25. The %T stands where the time is, for log_match to accept, and the caller
// supplies the label with its padding.
std::string engine_line(const std::string& pid, const char* label, const std::string& msg) {
  return std::string("ZEDIRIDA %T ") + label + " " + pid + " " + "engine.cpp(10)" +
         std::string(25 - 14, ' ') + ": " + msg + "\r\n";
}

TEST_F(EngineLogTest, UnsetLevelWritesNothingAnywhere) {
  start(nullptr);
  EXPECT_EQ(QndlDebug::GetDebugLevel(), 0);
  EXPECT_EQ(log_kinds(), "");
  EXPECT_FALSE(host_.exists(kLog));
}

TEST_F(EngineLogTest, LevelOneWritesEveryKindButZeroToTheDefaultFile) {
  start("1");
  EXPECT_EQ(log_kinds(), "");
  std::string want = engine_line(pid_, "INFO  ", "kind 1") +
                     engine_line(pid_, "WARN  ", "kind 2") +
                     engine_line(pid_, "ERROR ", "kind 4") +
                     engine_line(pid_, "DIAG_ERROR", "kind 16");
  std::string file = host_.file_content(kLog);
  EXPECT_TRUE(log_match(file, want)) << file;
}

TEST_F(EngineLogTest, LevelFromTheEnvironment) {
  // Leading blanks and a sign are accepted, reading stops at the first non-digit ("7x" gives 7),
  // text without a number gives 0, and a value too large stops at 2147483647. Keep that row last:
  // the check after the loop relies on the level it leaves behind.
  const struct {
    const char* text;
    int level;
  } cases[] = {{"1", 1}, {"300", 300}, {"-5", -5}, {"  +42", 42}, {"7x", 7}, {"abc", 0},
               {"", 0},  {"99999999999", 2147483647}};
  for (const auto& c : cases) {
    start(c.text);
    EXPECT_EQ(QndlDebug::GetDebugLevel(), c.level) << c.text;
  }
  // Unset: the level stays as it was.
  level_.set(nullptr);
  EXPECT_FALSE(QndlDebug::CheckEnvVariable("QNDL_FWUPG_DEBUG_LEVEL"));
  EXPECT_EQ(QndlDebug::GetDebugLevel(), 2147483647);
}

TEST_F(EngineLogTest, LevelFrom256GoesToStandardOutput) {
  // At 300 the lines keep the layout they have in the file, but go to standard output, and no log
  // file is created.
  start("300");
  EXPECT_STREQ(QndlDebug::GetLogFileName().c_str(), "stdout");
  std::string out = log_kinds();
  std::string want = engine_line(pid_, "INFO  ", "kind 1") +
                     engine_line(pid_, "WARN  ", "kind 2") +
                     engine_line(pid_, "ERROR ", "kind 4") +
                     engine_line(pid_, "DIAG_ERROR", "kind 16");
  EXPECT_TRUE(log_match(out, want)) << out;
  EXPECT_FALSE(host_.exists(kLog));
}

TEST_F(EngineLogTest, NegativeLevelWritesToTheFile) {
  // A level below zero still counts as on; only zero turns the log off.
  start("-5");
  EXPECT_EQ(log_kinds(), "");
  EXPECT_NE(host_.file_content(kLog).find(": kind 4\r\n"), std::string::npos);
}

TEST_F(EngineLogTest, NonNumberLevelKeepsTheLogOff) {
  start("abc");
  EXPECT_EQ(log_kinds(), "");
  EXPECT_FALSE(host_.exists(kLog));
}

TEST_F(EngineLogTest, LabelIsTheFirstKindBit) {
  start("1");
  // The lowest of the bits 1, 2, 4 and 0x10 picks the label: 6 is 2 and 4, so WARN; 5 is 1 and 4,
  // so INFO; 0x14 is 4 and 0x10, so ERROR. In 0x30 the bit 0x20 has no label and 0x10 decides.
  const std::pair<unsigned, const char*> cases[] = {
      {6, "WARN  "}, {5, "INFO  "}, {0x14, "ERROR "}, {0x30, "DIAG_ERROR"}};
  for (const auto& c : cases) {
    // Each round needs an empty start, since the whole file is compared with one line. In the
    // first round there is nothing to remove, which the second half of the condition accepts.
    ASSERT_TRUE(host_.remove_file(kLog) == 0 || !host_.exists(kLog));
    LogLineno("engine.cpp", 10).Print(c.first, "m");
    std::string file = host_.file_content(kLog);
    EXPECT_TRUE(log_match(file, engine_line(pid_, c.second, "m"))) << c.first << ": " << file;
  }
  // Kinds without any of the four bits are never written.
  host_.remove_file(kLog);
  LogLineno("engine.cpp", 10).Print(8, "m");
  LogLineno("engine.cpp", 10).Print(0x20, "m");
  EXPECT_FALSE(host_.exists(kLog));
}

TEST_F(EngineLogTest, LongMessageIsCutTo1024CharactersBeforeTheLineEnd) {
  start("1");
  LogLineno("engine.cpp", 10).Print(1, "%s", std::string(2000, 'y').c_str());
  std::string file = host_.file_content(kLog);
  ASSERT_GE(file.size(), 2u);
  // The limit covers the whole line, prefix included: 1024 characters, then the two of the line
  // end, make 1026.
  EXPECT_EQ(file.size(), 1026u);
  EXPECT_EQ(file.substr(1024), "\r\n");
  EXPECT_EQ(file[1023], 'y');
}

TEST_F(EngineLogTest, EmptyFormatWritesNothing) {
  start("1");
  const char* empty = "";
  LogLineno("engine.cpp", 10).Print(1, empty);
  LogLineno("engine.cpp", 10).Print(1, L"");
  EXPECT_FALSE(host_.exists(kLog));
}

TEST(LogLinenoTest, LocationFieldIsNameAndLinePaddedTo25) {
  // The first name and line take 24 characters and get one space, the second take 8 and get 17.
  // The third take 31, more than the field, and are neither cut nor padded.
  EXPECT_EQ(LogLineno::GetFilenameLinenoStr("common_nvm_tcl.cpp", 1234),
            "common_nvm_tcl.cpp(1234) ");
  EXPECT_EQ(LogLineno::GetFilenameLinenoStr("a.cpp", 7), "a.cpp(7)" + std::string(17, ' '));
  EXPECT_EQ(LogLineno::GetFilenameLinenoStr("fourth_generation_cfg.cpp", 1234),
            "fourth_generation_cfg.cpp(1234)");
}

TEST_F(EngineLogTest, LocationIsTheBaseNameOfTheSourcePath) {
  start("1");
  LogLineno("tcl_diag/diag/common_nvm_tcl.cpp", 1234).Print(1, "a");
  LogLineno("plain.cpp", 5).Print(1, "b");
  // A null path is allowed and leaves the name empty, so "(6)" is followed by 22 spaces.
  LogLineno(nullptr, 6).Print(1, "c");
  std::string file = host_.file_content(kLog);
  EXPECT_NE(file.find(" common_nvm_tcl.cpp(1234) : a\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find(" plain.cpp(5)" + std::string(13, ' ') + ": b\r\n"), std::string::npos);
  EXPECT_NE(file.find(" (6)" + std::string(22, ' ') + ": c\r\n"), std::string::npos);
}

TEST_F(EngineLogTest, PrintWithoutKindWritesNothingAtAnyLevel) {
  // The two levels cover both destinations, the file and standard output.
  for (const char* level : {"1", "300"}) {
    start(level);
    testing::internal::CaptureStdout();
    LogLineno("engine.cpp", 10).Print("no kind %d", 1);
    LogLineno("engine.cpp", 10).Print(L"no kind %d", 1);
    QndlDebug::Print("x");
    QndlDebug::Print(1, "x");
    QndlDebug::Print(L"x");
    QndlDebug::Print(1, L"x");
    QndlTimer().PrintMemory("timer");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << level;
  }
  EXPECT_FALSE(host_.exists(kLog));
}

TEST_F(EngineLogTest, ModuleAndFileNames) {
  level_.set("1");
  // An empty module name, and then a null one, both give lines that begin with DUP. A bare file
  // name is placed under /var/log.
  QndlDebug::Initialize(nullptr, "");
  LogLineno("engine.cpp", 10).Print(1, "dup");
  EXPECT_EQ(host_.file_content(kLog).rfind("DUP ", 0), 0u);

  QndlDebug::Initialize("engine.log", nullptr);
  LogLineno("engine.cpp", 10).Print(1, "named");
  EXPECT_EQ(host_.file_content("/var/log/engine.log").rfind("DUP ", 0), 0u);

  // A name too long for the path buffer falls back to the default.
  QndlDebug::Initialize(std::string(260, 'n').c_str(), kModule);
  EXPECT_STREQ(QndlDebug::GetLogFileName().c_str(), "Qnfwliblin.log");
  EXPECT_STREQ(QndlDebug::GetLogFilePath(), "/var/log/");
  EXPECT_STREQ(QndlDebug::GetAppPath(), "/var/log/");
}

TEST_F(EngineLogTest, LevelZeroLeavesTheFileNameAlone) {
  start("1");
  QndlDebug::Initialize("engine.log", kModule);
  level_.set("0");
  // With level 0 a null file name does not bring back the default: the name set by the earlier
  // call stays.
  QndlDebug::Initialize(nullptr, kModule);
  EXPECT_STREQ(QndlDebug::GetLogFileName().c_str(), "engine.log");
}

TEST_F(EngineLogTest, WideLineGoesToTheLogAndTheDebugFile) {
  start("1");
  LogLineno("engine.cpp", 10).Print(4, L"wide %d %ls", 5, L"text");
  // The wide layout differs from the narrow one: it has a fixed prefix instead of the module name,
  // no time, and no space between process id and location. The debug copy puts the time in front.
  std::string want = "CIM Provider ERROR  " + pid_ + "engine.cpp(10)" + std::string(11, ' ') +
                     ": wide 5 text";
  EXPECT_EQ(host_.file_content(kLog), want + "\r\n");
  std::string debug = host_.file_content("/tmp/test.log");
  EXPECT_TRUE(log_match(debug, "%T " + want)) << debug;
}

TEST_F(EngineLogTest, WideCharacterTheLocaleCannotShowKeepsTheLine) {
  start("1");
  LogLineno("engine.cpp", 10).Print(1, L"caf\u00e9");
  std::string file = host_.file_content(kLog);
  // Only the text before the accented letter is checked, because what follows may depend on the
  // locale.
  EXPECT_NE(file.find(": caf"), std::string::npos) << file;
}

TEST_F(EngineLogTest, UnwritableFileLosesTheLine) {
  host_.add_dir(kLog);  // a folder where the file should be
  start("1");
  LogLineno("engine.cpp", 10).Print(1, "lost");
  LogLineno("engine.cpp", 10).Print(1, L"lost");
  EXPECT_TRUE(host_.file_content(kLog).empty());
  // The debug copy of the wide line does not depend on the log file.
  EXPECT_NE(host_.file_content("/tmp/test.log").find(": lost"), std::string::npos);
}

TEST_F(EngineLogTest, DebugStringGoesToTestLog) {
  // Called without initialising the log first: the debug file needs neither a level nor a module.
  QndlOutputDebugStringA("engine");
  std::string text = host_.file_content("/tmp/test.log");
  EXPECT_TRUE(log_match(text, "%T engine")) << text;
}

TEST(EngineConsoleTest, PrintWritesPlainTextAndCursorSequences) {
  char text[] = "100% done %s";
  testing::internal::CaptureStdout();
  sc_save_cursor();
  sc_print(text, 3);
  sc_restore_cursor();
  // The text is printed as it stands, so its percent signs survive, and the argument 3 does not
  // shorten it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[s100% done %s\x1b[u");
}

TEST(EngineConsoleTest, Vm2LogMsgWritesNothing) {
  EXPECT_EQ(pFwUpgLogFile, nullptr);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  FwUpgVm2LogMsg(f, "x %d", 1);
  // The log file pointer is null here, so this call also checks that a null stream is accepted.
  FwUpgVm2LogMsg(pFwUpgLogFile, "x %d", 1);
  EXPECT_EQ(ftell(f), 0);
  fclose(f);
}

INSTANTIATE_TYPED_TEST_SUITE_P(Qndl, StopwatchTest, QndlTimer);

}  // namespace
