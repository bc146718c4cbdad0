// "_upgrade" on a fourth-generation adapter: the command line, what is
// uploaded, and the MBI version cleared afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/commands/w8_upgrade_cmd.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using w8test::get_word;
using w8test::put_word;

class W8UpgradeCmd : public w8test::W8EngineTest {
 protected:
  void SetUp() override {
    W8EngineTest::SetUp();
    memset(&g_uba_versions, 0, sizeof g_uba_versions);
    gDrvNvmAccess = 1;  // the driver gives NVM access: no dump-file mode
    set_toe("VID", "0x1f5a");
    set_toe("DID", "0x1634");
    std::vector<uint8_t> cfg(4240, 0);
    put_word(cfg, 0x7C, 0x55123456);
    put_word(cfg, 0x80, 0x20240101);
    put(0x4000, cfg);
  }
  void TearDown() override {
    gDrvNvmAccess = -1;
    W8EngineTest::TearDown();
  }
  int run(std::vector<std::string> words) {
    words.insert(words.begin(), "_upgrade");
    std::vector<Tcl_Obj*> objs;
    for (const auto& w : words) {
      objs.push_back(Tcl_NewStringObj(w.c_str(), -1));
      Tcl_IncrRefCount(objs.back());
    }
    int rc = tcl_al_nvm_upgrade_cmd(nullptr, interp, int(objs.size()), objs.data());
    for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
    return rc;
  }
  w8test::UploadRecorder uploads{mgmt};
};

TEST_F(W8UpgradeCmd, ForceMustComeBeforeTheImageType) {
  const std::vector<uint8_t> rom = w8test::rom_image(0, 3, 0x1234, true);
  put(0x8000, rom);
  put_dir(0, 3, {{10, 0x4000, 4240}, {5, 0x8000, uint32_t(rom.size())}});
  const std::string path = capture.write("uba.bin", std::string(rom.begin(), rom.end()));
  // The same boot agent is refused without -F ...
  EXPECT_EQ(run({"-uba", path}), -1);
  EXPECT_NE(capture.console().find("is same as NVRAM version"), std::string::npos);
  EXPECT_EQ(uploads.writes, 0u);
  // ... -uba -F names "-F" as the image type ...
  EXPECT_EQ(run({"-uba", "-F", path}), -1);
  EXPECT_EQ(uploads.writes, 0u);
  // ... and -F -uba uploads it with the adapter's ids.
  EXPECT_EQ(run({"-F", "-uba", path}), 0);
  ASSERT_GE(uploads.pieces.size(), 2u);
  EXPECT_EQ(get_word(uploads.pieces[0], 8), 5u);
  EXPECT_EQ(uploads.pieces[1][0x1C + 4] | (uploads.pieces[1][0x1C + 5] << 8), 0x1f5a);
}

TEST_F(W8UpgradeCmd, ASuccessfulUploadClearsTheMbiVersion) {
  put_dir(0, 3, {{10, 0x4000, 4240}});
  const std::string path = capture.write("kcf.bin", std::string(40, 'k'));
  ASSERT_EQ(run({"-kcf", path}), 0);
  // The image, then NVM_CFG1 with the MBI version and date at 0.
  ASSERT_EQ(uploads.pieces.size(), 4u);
  EXPECT_EQ(get_word(uploads.pieces[0], 8), 20u);
  EXPECT_EQ(get_word(uploads.pieces[2], 8), 10u);
  EXPECT_EQ(get_word(uploads.pieces[3], 0x7C), 0x55000000u);
  EXPECT_EQ(get_word(uploads.pieces[3], 0x80), 0u);
}

// Every upload piece failing in turn: a failed image piece fails the
// command; the MBI clear afterwards is a separate upload whose failure
// leaves the image placed and the command successful (the MCP keeps the old
// NVM_CFG1 whole).
TEST_F(W8UpgradeCmd, EachFailedUploadPieceInTurn) {
  put_dir(0, 3, {{10, 0x4000, 4240}});
  const std::string path = capture.write("kcf.bin", std::string(40, 'k'));
  const int expected[] = {-1, -1, 0, 0};
  for (uint32_t n = 1; n <= 4; ++n) {
    uploads.fail_at = n;
    uploads.writes = 0;
    capture.clear();
    EXPECT_EQ(run({"-kcf", path}), expected[n - 1]) << n;
    if (expected[n - 1] != 0) {
      EXPECT_NE(capture.messages().find("failed"), std::string::npos) << n;
    }
  }
}

TEST_F(W8UpgradeCmd, ABundleIsUploadedWholeWithoutATableLookup) {
  strcpy(VelkHelper::msCmdStr, "-mfw");
  set_toe("ACTIVE_BUNDLE", "1");
  set_toe("RUNNING_MFW_VER", "1");
  const std::vector<uint8_t> b = w8test::bundle({w8test::sub_image(13, std::vector<uint8_t>(8, 1))});
  const std::string path = capture.write("mfw.bin", std::string(b.begin(), b.end()));
  ASSERT_EQ(run({"-mfw", path}), 0);
  EXPECT_EQ(uploads.sequence().front(), "mfw");
  EXPECT_EQ(uploads.pieces[0], b);
}

TEST_F(W8UpgradeCmd, LinesThatNameNoUploadAreRefused) {
  const std::string path = capture.write("x.bin", "xxxx");
  EXPECT_EQ(run({path}), -1);
  EXPECT_NE(interp.result().find("[-F] -<image_type> <filename>"), std::string::npos);
  EXPECT_EQ(run({"-F", path}), -1);
  EXPECT_EQ(run({"-nosuch", path}), -1);
  EXPECT_EQ(run({"-kcf", capture.path("missing.bin")}), -1);
  EXPECT_NE(capture.console().find("Couldn't find file named"), std::string::npos);
  EXPECT_EQ(uploads.writes, 0u);
}

}  // namespace
