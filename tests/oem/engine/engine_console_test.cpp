// The engine console text goes to the upgrade-library log file only while
// its path is set, one line per call, cut at 5,200 bytes.
#include <gtest/gtest.h>

#include <string>

#include "foundation/tsly_debug.h"
#include "engine/engine_console.h"
#include "platform/platform.h"
#include "sim/host.h"

namespace {

// The log path is process-wide, so the destructor clears it; a path left set would let a later
// test write to the log unasked.
class EngineConsole : public testing::Test {
 protected:
  EngineConsole() : use(host) { host.add_dir("/tmp"); }
  ~EngineConsole() override { TslyDebug::SetLogFile(""); }
  // Declared before the scoped platform, which is built over it, so the host exists first and is
  // destroyed last.
  sim::Host host;
  platform::ScopedPlatform use;
};

TEST_F(EngineConsole, NothingIsWrittenWhileTheLogIsOff) {
  TslyDebug::SetLogFile("");
  printfWrapper("text %d", 1);
  EXPECT_FALSE(host.exists("/tmp/KVFwUpgDbgLog.log"));
}

TEST_F(EngineConsole, EachCallAppendsTheTextAndALineEnd) {
  TslyDebug::SetLogFile("/tmp/KVFwUpgDbgLog.log");
  printfWrapper("first %s", "line");
  printfWrapper("second\n");
  // The line end is added even when the text brings its own, so "second\n" leaves an empty line
  // behind it.
  EXPECT_EQ(host.file_content("/tmp/KVFwUpgDbgLog.log"), "first line\nsecond\n\n");
}

TEST_F(EngineConsole, LongTextIsCutAt5200Bytes) {
  TslyDebug::SetLogFile("/tmp/KVFwUpgDbgLog.log");
  printfWrapper("%s", std::string(6000, 'x').c_str());
  // Of 6,000 characters 5,199 stay, and the line end makes 5,200 bytes.
  EXPECT_EQ(host.file_content("/tmp/KVFwUpgDbgLog.log"), std::string(5199, 'x') + "\n");
}

TEST_F(EngineConsole, UnopenablePathLosesTheText) {
  TslyDebug::SetLogFile("/no/such/folder/log");
  printfWrapper("lost");
  EXPECT_FALSE(host.exists("/no/such/folder/log"));
}

}  // namespace
