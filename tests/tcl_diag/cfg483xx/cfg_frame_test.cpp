// The dump-mode frame of the configuration operations: it leaves an MBI
// upgrade's dump mode alone and, when it ran the probe, ends dump mode and
// removes the VPD copy on the way out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tcl_diag/diag/cfg483xx/cfg_frame.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

class W8Frame : public w8test::W8EngineTest {
 protected:
  void TearDown() override {
    ::unlink(copy().c_str());
    w8test::W8EngineTest::TearDown();
  }
  // The VPD copy of dump mode, in the dump's private folder.
  static std::string copy() { return w8store::vpd_copy_file(); }
  static void place_copy() { std::ofstream(copy()) << "copy"; }
  test_support::ScopedTempDir dir;
  test_support::ScopedCwd cwd{dir.path()};
};

TEST_F(W8Frame, AFrameThatRanTheProbeEndsDumpModeAndRemovesTheVpdCopy) {
  {
    w8cfg::DumpFrame frame(interp, w8cfg::kDumpCfgMeta, true, w8cfg::FrameUse::read);
    // As the probe leaves it when the driver gives no NVM access.
    w8state::g_use_dump_files = true;
    place_copy();
  }
  EXPECT_FALSE(w8state::g_use_dump_files);
  EXPECT_NE(access(copy().c_str(), F_OK), 0);
}

TEST_F(W8Frame, AnMbiUpgradeKeepsItsDumpModeThroughEveryFrame) {
  w8state::g_is_in_upgrade = true;
  w8state::g_use_dump_files = true;
  place_copy();
  for (bool always : {false, true}) {
    w8cfg::DumpFrame frame(interp, w8cfg::kDumpCfgDefault, false, w8cfg::FrameUse::write, always);
  }
  EXPECT_TRUE(w8state::g_use_dump_files);
  EXPECT_EQ(access(copy().c_str(), F_OK), 0);
  EXPECT_EQ(w8cfg::vpd_file_in_dump_mode(), copy());
}

}  // namespace
