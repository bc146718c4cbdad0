// "_upgrade -mbi" on a W7 chip: the members run as words through the
// interpreter's commands (recorded here), and the fourth-generation steps
// stay away: no CRC check, no dump-file mode, no configuration merge.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "tcl_diag/diag/commands/mbi_upgrade_cmd.h"
#include "tcl_diag/diag/commands/w8_engine_state.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_engine_fixture.h"
#include "tests/support/nvm46020_fixtures.h"
#include "tests/support/package_builder.h"

namespace {

using testsupport::Bytes;
using testsupport::member;

// A Tessel subsystem id: on W7 no downgrade is blocked all the same.
constexpr uint16_t kVid = 0x1F5B, kDid = 0x46B6, kSvid = 0x1F6A, kSsid = 0x1F21;

class MbiUpgradeW7 : public testsupport::Nvm46020Engine {
 protected:
  void SetUp() override {
    Nvm46020Engine::SetUp();
    capture_.host().add_dir("/var/tmp");
    use_nvm(testsupport::fixture_nvm46020(testsupport::NvmGen::W7), testsupport::NvmGen::W7);
    set_toe("VID", std::to_string(kVid));
    set_toe("DID", std::to_string(kDid));
    set_toe("SVID", std::to_string(kSvid));
    set_toe("SSID", std::to_string(kSsid));
    for (const char* name : {"upgrade", "crc", "update_cfg", "phy"})
      Tcl_CreateObjCommand(interp_, name, &MbiUpgradeW7::record, this, nullptr);
    w8state::g_is_in_upgrade = false;
    w8state::g_use_dump_files = false;
  }

  static int record(ClientData self, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    auto* t = static_cast<MbiUpgradeW7*>(self);
    std::vector<std::string> words;
    for (int i = 0; i < objc; ++i) words.push_back(Tcl_GetString(objv[i]));
    // The member file is there while its command runs.
    t->present.push_back(t->capture_.host().exists(words.back()));
    t->commands.push_back(words);
    return TCL_OK;
  }

  int run(const std::vector<std::string>& words) {
    std::vector<Tcl_Obj*> objs;
    for (const auto& w : words) {
      objs.push_back(Tcl_NewStringObj(w.c_str(), -1));
      Tcl_IncrRefCount(objs.back());
    }
    const int rc = in_engine(
        [&] { return tcl_al_nvm_mbi_upgrade_cmd(nullptr, interp_, int(objs.size()), objs.data()); });
    for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
    return rc;
  }

  testsupport::EngineCapture capture_;
  std::vector<std::vector<std::string>> commands;
  std::vector<bool> present;
};

TEST_F(MbiUpgradeW7, MembersRunAsWordsWithoutTheFourthGenerationSteps) {
  testsupport::MbiPackage p;
  p.members = {member(testsupport::kTagUba, Bytes(512, 0x55)),
               member(testsupport::kTagMfw, testsupport::mfw_member_46020("MFW1 7.14.3")),
               member(testsupport::kTagNvmCfg, Bytes(200, 0)),
               member(testsupport::kTagMeta, Bytes(20, 'm'))};
  p.rows = {testsupport::row_for(kVid, kDid, kSvid, kSsid)};
  const Bytes bytes = p.build();
  const std::string path = capture_.write("pkg $a [b].mbi", std::string(bytes.begin(), bytes.end()));

  // The fixture NVM's MBI word reads 240.0.0 (shifted): the package is older.
  g_uUpgRetCode = 0;
  EXPECT_EQ(run({"_upgrade", "-mbi", path}), 1);
  EXPECT_EQ(g_uUpgRetCode, 35u);
  EXPECT_NE(capture_.console().find("Given version(8.50.3) is older than NVRAM version(240.0.0)."),
            std::string::npos);
  EXPECT_TRUE(commands.empty());

  EXPECT_EQ(run({"_upgrade", "-F", "-mbi", path}), 0) << capture_.console();
  ASSERT_EQ(commands.size(), 2u);
  ASSERT_EQ(commands[0].size(), 4u);
  EXPECT_EQ((std::vector<std::string>{commands[0][0], commands[0][1], commands[0][2]}),
            (std::vector<std::string>{"upgrade", "-F", "-uba"}));
  EXPECT_EQ(commands[1][2], "-mfw");
  EXPECT_EQ(present, (std::vector<bool>{true, true}));
  EXPECT_NE(capture_.console().find("Upgrading MBI from version 240.0.0 to version 8.50.3"),
            std::string::npos);
  EXPECT_FALSE(w8state::g_is_in_upgrade);
  EXPECT_FALSE(w8state::g_use_dump_files);
  // The members' folder is gone.
  EXPECT_FALSE(capture_.host().exists(commands[0][3]));
}

}  // namespace
