// "_upgrade" on a simulated Rook in the library's interpreter: the command
// runs inside diagnostic mode through the facade, the bridge and the
// management API, and the management processor places what it receives.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "foundation/md5.h"
#include "formats/reg_dump.h"
#include "oem/engine/engine_bridge.h"
#include "oem/commands/interp.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "sim/family483xx/w8_adapter.h"
#include "tests/support/child_process.h"
#include "tests/support/reg_dump_builder.h"
#include "tests/support/w8_sim_road.h"
#include "tests/support/w8_image_builder.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"

namespace {

class W8UpgradeRoad : public testsupport::W8SimRoad {
 protected:
  void SetUp() override {
    sim::w8::Setup s;
    s.chip = sim::w8::Chip::rook;
    start(s, 0xE9);
    g_VelkHelper.SetSelectedNIC(nvm_interface_internal(interp_, nullptr), 0);
    folder_ = ::testing::TempDir() + "w8_upgrade_" + std::to_string(getpid());
    ::mkdir(folder_.c_str(), 0700);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    testsupport::W8SimRoad::TearDown();
  }

  std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder_ + "/" + name;
    ::unlink(path.c_str());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path;
  }
  bool placed(uint32_t type) const {
    for (const auto& e : fn_.mcp->placed)
      if (e.type == type) return true;
    return false;
  }

  std::string folder_;
};

TEST_F(W8UpgradeRoad, AnImageIsPlacedByTheMcpAndTheMbiVersionCleared) {
  std::vector<uint8_t>& nvm = fn_.adapter->nvm;
  nvm_cfg1::store_word(nvm.data(), sim::w8::kNvmCfgAt + 0x7C, 0x00123456);
  const std::string path = file("kcf.bin", std::vector<uint8_t>(64, 0x4B));
  upgrade({"-kcf", path});
  EXPECT_TRUE(placed(20));
  EXPECT_TRUE(placed(10));
  // The MCP placed the new NVM_CFG1 through the directory it keeps.
  uint32_t at = 0;
  for (const auto& e : fn_.mcp->directory())
    if (e.type == 10) at = e.offset;
  ASSERT_NE(at, 0u);
  EXPECT_EQ(nvm_cfg1::load_word(nvm.data(), at + 0x7C) & 0xFFFFFF, 0u);
}

TEST_F(W8UpgradeRoad, ABootAgentThatIsNotNewerNeedsForce) {
  // First a boot agent on the adapter, then the same one again.
  const std::vector<uint8_t> rom = w8test::rom_image(0, 3, 0x1234, true);
  const std::string path = file("uba.bin", rom);
  upgrade({"-uba", path});
  ASSERT_TRUE(placed(5));
  fn_.mcp->placed.clear();
  upgrade({"-uba", path});
  EXPECT_FALSE(placed(5));
  upgrade({"-F", "-uba", path});
  EXPECT_TRUE(placed(5));
}

// The header's length word of an image that carries its own header is the
// file's: one asking for more than the file holds is refused before any
// byte goes out (a word of 4 GiB never becomes an allocation).
TEST_F(W8UpgradeRoad, AnImageHeaderAskingForMoreThanItsFileIsRefused) {
  for (uint32_t claimed : {0x200u, 0xFFFFFFE0u}) {
    SCOPED_TRACE(claimed);
    // A VPD image with its own 32-byte header and 32 bytes of data.
    std::vector<uint8_t> image(64, 0x56);
    w8test::put_word(image, 0, 0x669955AA);
    w8test::put_word(image, 4, 3);
    w8test::put_word(image, 8, 7);
    w8test::put_word(image, 24, claimed);
    fn_.mcp->placed.clear();
    fn_.mcp->mbi.clear();
    upgrade({"-F", "-vpd", file("vpd.bin", image)});
    EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
    EXPECT_FALSE(placed(7));
  }
}

// Directory lengths are NVM data: an image entry running past the NVM is
// never sized into a buffer nor read (the CRC check's peak memory stays
// far below the 128 MiB the entry claims), and the check fails.
TEST_F(W8UpgradeRoad, ADirectoryImageLengthPastTheNvmIsNeverRead) {
  uint32_t sequence = 0;
  std::vector<sim::w8::DirEntry> entries = fn_.mcp->directory(&sequence);
  for (auto& e : entries)
    if (e.type == 10) e.length = 0x08000000;
  sim::w8::put_dir(fn_.adapter->nvm, 0, sequence, entries);
  sim::w8::put_dir(fn_.adapter->nvm, 1, sequence, entries);
  // In a child of its own, so its peak memory is its own.
  const int grew = testsupport::run_in_child([&] {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    g_uUpgRetCode = 0;
    EXPECT_TRUE(BuildUpgCommand({"_crc"}));
    ProcessCommand(interp_);
    getrusage(RUSAGE_SELF, &after);
    if (g_uUpgRetCode == 0 && !g_bIsEEPROMUpdateFailed) return 2;
    return after.ru_maxrss - before.ru_maxrss > 32 * 1024 ? 1 : 0;
  });
  EXPECT_EQ(grew, 0);
}

// An image with its own header travels as two uploads; the MCP refusing
// the second begin (busy, its first upload still open) ends the upgrade as
// a failure: the image is never sent into the upload that is still open.
TEST_F(W8UpgradeRoad, AnUploadWhoseBeginIsRefusedIsNotWritten) {
  std::vector<uint8_t> image(64, 0x56);
  w8test::put_word(image, 0, 0x669955AA);
  w8test::put_word(image, 4, 3);
  w8test::put_word(image, 8, 7);
  w8test::put_word(image, 24, 32);
  const std::string path = file("vpd.bin", image);
  fn_.mcp->refuse_begin = 2;
  upgrade({"-F", "-vpd", path});
  EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
  EXPECT_FALSE(placed(7));
  // The same upload with the MCP free goes through.
  fn_.mcp->refuse_begin = 0;
  upgrade({"-F", "-vpd", path});
  EXPECT_FALSE(g_bIsEEPROMUpdateFailed);
  EXPECT_TRUE(placed(7));
}

// A driver without NVM access that flashes files: the boot agent goes to
// the MCP all the same, the configuration images come from the register
// dump, and the working files are gone afterwards.
TEST_F(W8UpgradeRoad, ABootAgentThroughDumpFileMode) {
  fn_.driver->eedump_len = 0;
  gDrvNvmAccess = -1;  // ask the driver again
  host_.script_command({"ethtool", "-f", "eth0", "xxtestdummy.bin"},
                       sim::ScriptedCommand(1, "", true, "No such file or directory\n"));
  std::vector<uint8_t> cfg(4240, 0);
  host_.script_command({"ethtool", "-d", "eth0"},
                       sim::ScriptedCommand(0, testsupport::dump_text({{0x09, cfg}, {0x0A, cfg}})));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  const std::string path = file("uba.bin", w8test::rom_image(0, 3, 0x1234, true));
  upgrade({"-uba", path});
  EXPECT_TRUE(placed(5));
  // The boot agent's size code recorded in the dump's NVM_CFG1, uploaded.
  EXPECT_TRUE(placed(10));
  EXPECT_FALSE(w8state::g_use_dump_files);
  EXPECT_NE(access("ofwupg.bin", F_OK), 0);
  EXPECT_NE(access("vpd", F_OK), 0);
  ASSERT_EQ(chdir(cwd), 0);
}

// The dump-file road keeps its working files (the register dump, the VPD
// copy) in its private folder: a user's files of those names in the
// current folder stay as they were, and nothing of the road is left
// afterwards, whether the dump was taken or not.
TEST_F(W8UpgradeRoad, TheDumpFileRoadLeavesTheCallersFolderAlone) {
  fn_.driver->eedump_len = 0;
  host_.script_command({"ethtool", "-f", "eth0", "xxtestdummy.bin"},
                       sim::ScriptedCommand(1, "", true, "No such file or directory\n"));
  const std::vector<uint8_t> cfg(4240, 0);
  const std::string dump = testsupport::dump_text({{0x09, cfg}, {0x0A, cfg}});
  const std::string path = file("uba.bin", w8test::rom_image(0, 3, 0x1234, true));
  const std::string caller = folder_ + "/caller";
  ::mkdir(caller.c_str(), 0700);
  const std::string user_dump = caller + "/ofwupg.bin", user_vpd = caller + "/vpd";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(caller.c_str()), 0);
  struct Case {
    const char* name;
    int dump_status;
  } cases[] = {{"dump taken", 0}, {"dump failed", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(user_dump) << "the user's own file";
    std::ofstream(user_vpd) << "the user's vpd";
    host_.script_command({"ethtool", "-d", "eth0"}, sim::ScriptedCommand(c.dump_status, dump));
    gDrvNvmAccess = -1;
    fn_.mcp->placed.clear();
    upgrade({"-F", "-uba", path});
    if (c.dump_status == 0) {
      EXPECT_TRUE(placed(5));
    }
    std::stringstream d, v;
    d << std::ifstream(user_dump).rdbuf();
    v << std::ifstream(user_vpd).rdbuf();
    EXPECT_EQ(d.str(), "the user's own file");
    EXPECT_EQ(v.str(), "the user's vpd");
    const char* scratch = reg_dump_folder();
    ASSERT_NE(scratch, nullptr);
    EXPECT_NE(access((std::string(scratch) + "/ofwupg.bin").c_str(), F_OK), 0);
    EXPECT_NE(access((std::string(scratch) + "/vpd").c_str(), F_OK), 0);
    std::vector<std::string> names;
    platform::linux_platform().list_dir(caller, names);
    for (const auto& n : names) EXPECT_TRUE(n == "ofwupg.bin" || n == "vpd") << n;
  }
  ASSERT_EQ(chdir(cwd), 0);
  ::unlink(user_dump.c_str());
  ::unlink(user_vpd.c_str());
  ::rmdir(caller.c_str());
}

}  // namespace
