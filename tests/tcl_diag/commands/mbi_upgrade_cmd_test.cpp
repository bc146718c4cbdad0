// "_upgrade -F -mbi" on a simulated Rook and FinchP through the library's
// interpreter: every member of a PLDM-wrapped package runs through the
// single-image commands, the package version lands in NVM_CFG1 and
// DEFAULT_CFG, the configuration is merged and checked; the refusals, the
// FinchP whole-package write and the cleanup of every scratch file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "host/w8_products.h"
#include "oem/model/kv_products.h"
#include "oem/engine/engine_bridge.h"
#include "oem/commands/interp.h"
#include "formats/monolithic_image.h"
#include "tcl_diag/diag/commands/mbi_upgrade_cmd.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/mbi_sim_road.h"
#include "tests/support/reg_dump_builder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/w8_nvm_check.h"
#include "tests/support/xml_check.h"

namespace {

using testsupport::Bytes;
using testsupport::member;

// A run that went through: Rook answers 95 (a restart is due).
bool went_through(uint32_t code) { return code == 0 || code == 95; }

class MbiUpgrade : public testsupport::MbiSimRoad {
 protected:
  void SetUp() override { begin(sim::w8::Chip::rook); }
  void TearDown() override {
    mbi_set_scratch_parent("/var/tmp");
    testsupport::MbiSimRoad::TearDown();
  }

  void begin(sim::w8::Chip chip, const std::string& folder = "mbi.") {
    // A scratch parent of this test's own: other test processes make theirs
    // in /var/tmp at the same time.
    mbi_set_scratch_parent(scratch_.path());
    sim::w8::Setup s;
    s.chip = chip;
    start_mbi(s, 0xEA, folder);
    g_VelkHelper.SetSelectedNIC(nvm_interface_internal(interp_, nullptr), 0);
    live_meta_ = sim::w8::add_nvm_image(fn_, kTypeMeta, text_bytes(kMeta));
    set_nvm_mbi(0x080102);  // 8.1.2
  }

  bool placed(uint32_t type) const {
    for (const auto& e : fn_.mcp->placed)
      if (e.type == type) return true;
    return false;
  }

  // Scratch left behind: extracted packages and member folders.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const std::string& f : members_->made)
      if (::access(f.c_str(), F_OK) == 0) out.push_back(f);
    std::vector<std::string> names;
    platform::linux_platform().list_dir(scratch_.path(), names);
    for (const auto& n : names)
      if (n != "." && n != "..") out.push_back(scratch_.file(n));
    return out;
  }

  void set_live_word(uint32_t at, uint32_t value) {
    for (const auto& e : fn_.mcp->directory())
      if (e.type == kTypeNvmCfg1) nvm_cfg1::store_word(fn_.adapter->nvm.data(), e.offset + at, value);
  }
  // The package's version and date words as the package reader gives them.
  static void version_of(const Bytes& mbi, uint32_t& version, uint32_t& date) {
    const std::string path = ::testing::TempDir() + "mbi_version_" + std::to_string(getpid());
    testsupport::write_bytes(path, mbi);
    ZEDirIda_Internal::MonolithicImage image(path.c_str());
    image.getVersionAndDate(version, date);
    ::unlink(path.c_str());
  }
  // The configuration images placed, in order, with their MBI words.
  struct Placed {
    uint32_t type, version, date;
  };
  std::vector<Placed> placed_cfgs() const {
    std::vector<Placed> out;
    for (const auto& e : fn_.mcp->placed)
      if (e.type == kTypeNvmCfg1 || e.type == kTypeDefaultCfg || e.type == kTypeMeta)
        out.push_back({e.type, nvm_cfg1::load_word(fn_.adapter->nvm.data(), e.offset + 0x7C) & 0xFFFFFF,
                       nvm_cfg1::load_word(fn_.adapter->nvm.data(), e.offset + 0x80)});
    return out;
  }
  bool bundle_placed() const {
    for (const auto& e : fn_.mcp->placed)
      // 64 bytes and the CRC word the MCP seals an image with.
      if (e.length == 64 + 4 && fn_.adapter->nvm[e.offset] == 0x3C) return true;
    return false;
  }

  uint32_t live_meta_ = 0;
  test_support::ScopedTempDir scratch_;
};


TEST_F(MbiUpgrade, APldmPackageRunsEveryMemberThenRecordsItsVersionAndMergesTheConfiguration) {
  const testsupport::MbiPackage p = package(8, 50, 3);
  uint32_t version = 0, date = 0;
  version_of(p.build(), version, date);
  ASSERT_EQ(version, 0x083203u);
  const std::string path = pldm_file(p);
  EXPECT_TRUE(went_through(upgrade({"-F", "-mbi", path}))) << console();
  EXPECT_NE(console().find("Upgrading PLDM file having version 8.50.3"), std::string::npos);
  EXPECT_NE(console().find("Upgrading MBI from version 8.1.2 to version 8.50.3"), std::string::npos);
  EXPECT_TRUE(placed(kTypeUba));
  EXPECT_TRUE(bundle_placed());
  // The version goes into NVM_CFG1 and then DEFAULT_CFG; the merge stores
  // NVM_CFG1, DEFAULT_CFG and the package's META after it.
  const std::vector<Placed> cfgs = placed_cfgs();
  size_t at = 0;
  while (at + 1 < cfgs.size() && !(cfgs[at].type == kTypeNvmCfg1 && cfgs[at].version == version &&
                                   cfgs[at + 1].type == kTypeDefaultCfg))
    ++at;
  ASSERT_LT(at + 1, cfgs.size()) << "no version write";
  EXPECT_EQ(cfgs[at].date, date);
  EXPECT_EQ(cfgs[at + 1].version, version);
  EXPECT_EQ(cfgs[at + 1].date, date);
  ASSERT_LT(at + 4, cfgs.size());
  EXPECT_EQ(cfgs[at + 2].type, kTypeNvmCfg1);
  EXPECT_EQ(cfgs[at + 3].type, kTypeDefaultCfg);
  EXPECT_EQ(cfgs[at + 4].type, kTypeMeta);
  EXPECT_EQ(cfg_word(kTypeNvmCfg1, 0x7C) & 0xFFFFFF, version);
  // Serial number and MACs checked against the copy saved before.
  EXPECT_NE(console().find("MAC and Serial Number validation passed"), std::string::npos);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(w8state::g_is_in_upgrade);
}

TEST_F(MbiUpgrade, ABarePackageWithoutForceMustBeNewer) {
  struct Case {
    uint8_t minor;
    bool force;
    uint32_t code;
    const char* said;
  } cases[] = {
      {1, false, 35, "is same as NVRAM version(8.1.2)"},
      {0, false, 35, "is older than NVRAM version(8.1.2)"},
      {0, true, 0, "Upgrading MBI from version 8.1.2 to version 8.0.2"},
      {2, false, 0, "Upgrading MBI from version 8.1.2 to version 8.2.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.minor));
    set_nvm_mbi(0x080102);
    clear_console();
    fn_.mcp->placed.clear();
    const std::string path = file("pkg.mbi", package(8, c.minor, 2).build());
    std::vector<std::string> words = {"-mbi", path};
    if (c.force) words.insert(words.begin(), "-F");
    const uint32_t code = upgrade(words);
    EXPECT_EQ(went_through(code) ? 0u : code, c.code) << console();
    EXPECT_NE(console().find(c.said), std::string::npos) << console();
    EXPECT_EQ(placed(kTypeUba), c.code == 0);
    if (c.code == 35) {
      EXPECT_NE(console().find("Please use \"-F\" option to force upgrade."), std::string::npos);
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(MbiUpgrade, LinesThatNameNoUsablePackageAreRefused) {
  testsupport::MbiPackage p = package(8, 50, 3);
  p.rows = {testsupport::row_for(0x1234, 0x5678, 0x1234, 0x0001)};
  const std::string foreign = file("foreign.mbi", p.build());
  EXPECT_EQ(upgrade({"-mbi"}), 2u);
  EXPECT_EQ(upgrade({"-F", "-mbi", base_ + "/missing.mbi"}), 13u);
  EXPECT_EQ(upgrade({"-F", "-mbi", foreign}), 78u) << "invalid image or file format";
  EXPECT_NE(messages_.find("Improper file format, Not intended for -mbi option."), std::string::npos);
  EXPECT_FALSE(placed(kTypeUba));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(w8state::g_is_in_upgrade);
}

// The package's members run as words: a folder name with script
// characters and blanks reaches the member commands as it stands.
class MbiUpgradeOddFolder : public MbiUpgrade {
 protected:
  void SetUp() override { begin(sim::w8::Chip::rook, "a $x [exit 3];\"{}} b "); }
};

TEST_F(MbiUpgradeOddFolder, MemberPathsStayOneWord) {
  const std::string path = file("pkg $y [x].mbi", package(8, 50, 3).build());
  EXPECT_TRUE(went_through(upgrade({"-mbi", path}))) << console();
  EXPECT_TRUE(placed(kTypeUba));
  EXPECT_TRUE(bundle_placed());
  EXPECT_TRUE(placed(kTypeMeta));
  ASSERT_FALSE(members_->made.empty());
  EXPECT_NE(members_->made[0].find("$x [exit 3];\"{}} b "), std::string::npos);
  EXPECT_TRUE(leftovers().empty());
}

TEST(MbiMemberWords, EachLineSplitsIntoItsCommandAndOnePath) {
  using V = std::vector<std::string>;
  EXPECT_EQ(mbi_member_words("upgrade -F -uba /t/a b/UBA.bin"),
            (V{"upgrade", "-F", "-uba", "/t/a b/UBA.bin"}));
  EXPECT_EQ(mbi_member_words("phy -upg /t/[x]$y;/PHY.bin"), (V{"phy", "-upg", "/t/[x]$y;/PHY.bin"}));
  EXPECT_EQ(mbi_member_words("upgrade -F -ib_ipv4n6 /t/\"{}/IBOOT.bin"),
            (V{"upgrade", "-F", "-ib_ipv4n6", "/t/\"{}/IBOOT.bin"}));
  EXPECT_TRUE(mbi_member_words("eval exit /t/x").empty());
  EXPECT_TRUE(mbi_member_words("upgrade -F -uba ").empty());

  const V files = {"/t/a b/NVM_CFG.bin", "/t/a b/META.bin"};
  EXPECT_EQ(mbi_translation_words("update_cfg -F /t/a b/NVM_CFG.bin /t/a b/META.bin", files),
            (V{"update_cfg", "-F", "/t/a b/NVM_CFG.bin", "/t/a b/META.bin"}));
  EXPECT_TRUE(mbi_translation_words("update_cfg -F /t/a b/NVM_CFG.bin /t/other", files).empty());
  EXPECT_TRUE(mbi_translation_words("", files).empty());
}

// The server maker's Tessel boards: a downgrade that would drop the
// board's FCoE or iSCSI capability is refused, also with -F, unless
// DO_DOWNGRADE_TESSEL is set.
class MbiTesselDowngrade : public MbiUpgrade {
 protected:
  void SetUp() override {
    sim::w8::Setup s;
    s.chip = sim::w8::Chip::rook;
    s.subsystem = 0x1F21;
    start_mbi(s, 0xEB);
    g_VelkHelper.SetSelectedNIC(nvm_interface_internal(interp_, nullptr), 0);
    sim::w8::add_nvm_image(fn_, kTypeMeta, text_bytes(kMeta));
    set_nvm_mbi(0x080102);
    set_live_word(0x88, 0x3);  // Ethernet and FCoE
  }
};

TEST_F(MbiTesselDowngrade, ADowngradeDroppingStorageIsBlocked) {
  struct Case {
    const char* name;
    uint32_t package_caps;
    bool allow_env;
    uint32_t code;
  } cases[] = {
      {"drops storage", 0x1, false, 142},
      {"drops storage, allowed", 0x1, true, 0},
      {"keeps FCoE", 0x3, false, 0},
      {"keeps iSCSI", 0x5, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_nvm_mbi(0x080102);
    clear_console();
    fn_.mcp->placed.clear();
    testsupport::ScopedEnv env("DO_DOWNGRADE_TESSEL", c.allow_env ? "1" : nullptr);
    const std::string path = file("old.mbi", package(8, 0, 1, c.package_caps).build());
    const uint32_t code = upgrade({"-F", "-mbi", path});
    EXPECT_EQ(went_through(code) ? 0u : code, c.code) << console();
    EXPECT_EQ(placed(kTypeUba), c.code == 0);
    if (c.code == 142) {
      EXPECT_NE(console().find("Given version(8.0.1) is older than NVRAM version(8.1.2)."),
                std::string::npos);
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(MbiTesselDowngrade, AConfigurationMemberTooShortForItsCapabilitiesBlocksTheDowngrade) {
  testsupport::MbiPackage p = package(8, 0, 1);
  p.members[2] = member(testsupport::kTagNvmCfg, Bytes(136, 0xFF));
  const std::string path = file("short.mbi", p.build());
  EXPECT_EQ(upgrade({"-F", "-mbi", path}), 142u);
  EXPECT_FALSE(placed(kTypeUba));
  // A newer package never asks.
  p.minor = 9;
  EXPECT_NE(upgrade({"-F", "-mbi", file("short_new.mbi", p.build())}), 142u);
}

// A platform whose member folders cannot be made: the call throws.
class ThrowingFolders : public testsupport::ForwardingPlatform {
 public:
  ThrowingFolders(platform::Platform& to, bool out_of_memory)
      : ForwardingPlatform(to), out_of_memory_(out_of_memory) {}
  int make_temp_dir(std::string&) override {
    if (out_of_memory_) throw std::bad_alloc();
    throw std::runtime_error("no folder");
  }

 private:
  bool out_of_memory_;
};

// An exception inside the run ends it with a failure code, never success.
TEST_F(MbiUpgrade, AnExceptionInTheRunIsAFailure) {
  const std::string path = pldm_file(package(8, 50, 3));
  const struct {
    bool out_of_memory;
    uint32_t code;
  } cases[] = {{false, 161u}, {true, 34u}};
  for (const auto& c : cases) {
    ThrowingFolders throwing(*members_, c.out_of_memory);
    platform::ScopedPlatform use(throwing);
    EXPECT_EQ(upgrade({"-F", "-mbi", path}), c.code);
    EXPECT_FALSE(placed(kTypeUba));
    EXPECT_EQ(cfg_word(kTypeNvmCfg1, 0x7C) & 0xFFFFFF, 0x080102u);
    EXPECT_FALSE(w8state::g_is_in_upgrade);
  }
}

// Member folders that cannot be made, or a package cut short once it was
// checked: at the first member folder.
class SpoiledExtraction : public testsupport::ForwardingPlatform {
 public:
  SpoiledExtraction(platform::Platform& to, std::string cut_package)
      : ForwardingPlatform(to), cut_(std::move(cut_package)) {}
  int make_temp_dir(std::string& t) override {
    if (cut_.empty()) return EACCES;
    if (::truncate(cut_.c_str(), 70000) != 0) return EIO;
    return ForwardingPlatform::make_temp_dir(t);
  }

 private:
  std::string cut_;
};

// A run whose members cannot all be extracted upgrades nothing, records no
// version and reports the extraction's code.
TEST_F(MbiUpgrade, AnExtractionThatFailsStopsTheRun) {
  testsupport::MbiPackage p = package(8, 50, 3);
  // Bytes of no member (an unknown tag) put every member past the first
  // 64 KiB, which are kept when the package is checked.
  p.members.insert(p.members.begin(), member(0x12345678, Bytes(64u << 10, 0)));
  const struct {
    const char* name;
    bool cut;
    uint32_t code;
  } cases[] = {{"no member folder", false, 159u}, {"package cut after its check", true, 126u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = file("pkg.mbi", p.build());
    SpoiledExtraction spoiled(*members_, c.cut ? path : "");
    platform::ScopedPlatform use(spoiled);
    EXPECT_EQ(upgrade({"-F", "-mbi", path}), c.code);
    EXPECT_FALSE(placed(kTypeUba));
    EXPECT_FALSE(bundle_placed());
    EXPECT_EQ(cfg_word(kTypeNvmCfg1, 0x7C) & 0xFFFFFF, 0x080102u);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(w8state::g_is_in_upgrade);
  }
}

TEST_F(MbiUpgrade, AFailingMemberStopsTheRunAndLeavesNoScratch) {
  testsupport::MbiPackage p = package(8, 50, 3);
  // The image filter refuses a boot agent of another maker.
  p.members[0] = member(testsupport::kTagUba, w8test::rom_image(0, 3, 0x1234, true));
  const std::string path = pldm_file(p);
  EXPECT_FALSE(went_through(upgrade({"-F", "-mbi", path})));
  EXPECT_FALSE(placed(kTypeUba));
  EXPECT_FALSE(bundle_placed());
  EXPECT_EQ(cfg_word(kTypeNvmCfg1, 0x7C) & 0xFFFFFF, 0x080102u);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(w8state::g_is_in_upgrade);
}

// The n-th MCP command failing, for every n over one run: the run reports
// a failure unless it went through whole; the directory stays valid with
// every image it held, each image old or as one whole upload placed it; a
// run reported as success carries every member and the new version.
TEST_F(MbiUpgrade, EachFailedNvmCommandInTurn) {
  const std::string path = file("pkg.mbi", package(8, 50, 3).build());
  const Bytes old_nvm = fn_.adapter->nvm;
  const std::vector<sim::w8::DirEntry> old_dir = fn_.mcp->directory();
  const uint64_t before = fn_.mcp->command_count();
  ASSERT_TRUE(went_through(upgrade({"-F", "-mbi", path})));
  const uint64_t commands = fn_.mcp->command_count() - before;
  ASSERT_GT(commands, 4u);
  int failed = 0;
  for (uint64_t n = 1; n <= commands; ++n) {
    SCOPED_TRACE(n);
    fn_.adapter->nvm = old_nvm;
    fn_.mcp->placed.clear();
    fn_.mcp->fail_command(static_cast<unsigned>(n));
    const uint32_t code = upgrade({"-F", "-mbi", path});
    const std::vector<sim::w8::DirEntry> dir = fn_.mcp->directory();
    for (const auto& o : old_dir) {
      bool found = false;
      for (const auto& e : dir) {
        if (e.type != o.type) continue;
        found = true;
        // The directory copies' own entries follow the directory's size.
        if (e.type == 12 || e.type == 19) continue;
        const bool old_image = e.offset == o.offset && e.length == o.length;
        bool whole_upload = false;
        for (const auto& p : fn_.mcp->placed)
          whole_upload = whole_upload || (p.offset == e.offset && p.length == e.length);
        EXPECT_TRUE(old_image || whole_upload) << "type " << e.type;
      }
      EXPECT_TRUE(found) << "type " << o.type;
    }
    if (went_through(code)) {
      EXPECT_TRUE(placed(kTypeUba));
      EXPECT_TRUE(bundle_placed());
      EXPECT_EQ(cfg_word(kTypeNvmCfg1, 0x7C) & 0xFFFFFF, 0x083203u);
    } else {
      ++failed;
    }
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(w8state::g_is_in_upgrade);
  }
  EXPECT_GT(failed, 0);
}

// A driver without NVM access that flashes files: the configuration comes
// from the register dump; every exit ends dump-file mode and removes the
// dump's files and the VPD copy.
TEST_F(MbiUpgrade, DumpFileModeEndsOnEveryExit) {
  fn_.driver->eedump_len = 0;
  gDrvNvmAccess = -1;
  host_.script_command({"ethtool", "-f", "eth0", "xxtestdummy.bin"},
                       sim::ScriptedCommand(1, "", true, "No such file or directory\n"));
  std::vector<uint8_t> cfg(4240, 0);
  host_.script_command({"ethtool", "-d", "eth0"},
                       sim::ScriptedCommand(0, testsupport::dump_text(
                                                   {{0x09, cfg}, {0x0A, cfg}, {0x0B, text_bytes(kMeta)}})));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(base_.c_str()), 0);
  const std::string path = file("pkg.mbi", package(8, 50, 3).build());
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-mbi", path}, std::vector<std::string>{"-F", "-mbi", path},
        std::vector<std::string>{"-F", "-mbi", base_ + "/missing.mbi"}}) {
    SCOPED_TRACE(words.size());
    clear_console();
    fn_.mcp->placed.clear();
    const uint32_t code = upgrade(words);
    // Only the forced run of the package goes through (the dump's NVM_CFG1
    // carries no version, so the same package is newer).
    EXPECT_EQ(went_through(code), words.size() == 2 || words[2] == path) << code << console();
    EXPECT_EQ(placed(kTypeUba), went_through(code));
    EXPECT_NE(messages_.find("Using 'ethtool -f' to upgrade firmwares."), std::string::npos);
    EXPECT_FALSE(w8state::g_use_dump_files);
    EXPECT_FALSE(w8state::g_is_in_upgrade);
    EXPECT_NE(access("ofwupg.bin", F_OK), 0);
    EXPECT_NE(access("vpd", F_OK), 0);
    std::vector<std::string> left;
    platform::linux_platform().list_dir(base_, left);
    for (const auto& n : left) EXPECT_TRUE(n == "pkg.mbi") << n;
    EXPECT_TRUE(leftovers().empty());
  }
  ASSERT_EQ(chdir(cwd), 0);
}

// A server maker's board whose images the CRC check looks at before the
// upgrade: a damaged META and DEFAULT_CFG are repaired from the package's
// own members. Files of the same names in the caller's folder are the
// caller's and stay unused and untouched.
class MbiCrcRepair : public MbiUpgrade {
 protected:
  void SetUp() override {
    mbi_set_scratch_parent(scratch_.path());
    sim::w8::Setup s;
    s.chip = sim::w8::Chip::rook;
    s.device = w8products::kRook2x25G;
    s.subsystem_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
    s.subsystem = 0x1F11;
    start_mbi(s, 0xED);
    g_VelkHelper.SetSelectedNIC(nvm_interface_internal(interp_, nullptr), 0);
    live_meta_ = sim::w8::add_nvm_image(fn_, kTypeMeta, text_bytes(kMeta));
    set_nvm_mbi(0x080102);
  }
  // Flips a byte inside the stored image of the type: its CRC no longer holds.
  void damage(uint32_t type) {
    for (const auto& e : fn_.mcp->directory())
      if (e.type == type) fn_.adapter->nvm[e.offset + 0x40] ^= 0xFF;
  }
  size_t placements(uint32_t type) const {
    size_t n = 0;
    for (const auto& e : fn_.mcp->placed) n += e.type == type;
    return n;
  }
  bool nvm_holds(const Bytes& marker) const {
    const Bytes& nvm = fn_.adapter->nvm;
    return std::search(nvm.begin(), nvm.end(), marker.begin(), marker.end()) != nvm.end();
  }
};

TEST_F(MbiCrcRepair, TheRepairTakesThePackagesMembersNotTheCallersFiles) {
  test_support::ScopedTempDir caller;
  const Bytes meta_marker = text_bytes("array set decoy { caller's own META file }\n");
  // A whole configuration image of one repeated byte: the same whatever
  // word order it is read in.
  const Bytes cfg_marker(64, 0xD5);
  Bytes decoy_cfg(4240, 0xD5);
  caller.write("META.bin", std::string(meta_marker.begin(), meta_marker.end()));
  caller.write("NVM_CFG.bin", std::string(decoy_cfg.begin(), decoy_cfg.end()));
  test_support::ScopedCwd cwd{caller.path()};
  damage(kTypeMeta);
  damage(kTypeDefaultCfg);

  EXPECT_TRUE(went_through(upgrade({"-F", "-mbi", pldm_file(package(8, 50, 3))}))) << console();
  EXPECT_FALSE(nvm_holds(meta_marker));
  EXPECT_FALSE(nvm_holds(cfg_marker));
  // The package's META went in twice: by the repair and by the merge.
  EXPECT_EQ(placements(kTypeMeta), 2u);
  EXPECT_EQ(testsupport::read_whole_file(caller.file("META.bin")),
            std::string(meta_marker.begin(), meta_marker.end()));
  EXPECT_EQ(testsupport::read_whole_file(caller.file("NVM_CFG.bin")),
            std::string(decoy_cfg.begin(), decoy_cfg.end()));
  EXPECT_EQ(testsupport::unsound_w8_images(*fn_.mcp), std::vector<std::string>{});
  EXPECT_TRUE(leftovers().empty());
}

class MbiFinchP : public MbiUpgrade {
 protected:
  void SetUp() override { begin(sim::w8::Chip::finchp); }
};

TEST_F(MbiFinchP, ThePackageGoesToTheAdapterInOneWrite) {
  const Bytes mbi = package(8, 50, 3).build();
  const std::string path = pldm_file(package(8, 50, 3));
  EXPECT_TRUE(went_through(upgrade({"-F", "-mbi", path}))) << console();
  // Sent in whole words, the last padded with zeros.
  Bytes padded = mbi;
  padded.resize((mbi.size() + 3) & ~size_t{3}, 0);
  EXPECT_EQ(fn_.mcp->mbi, padded);
  // No member, version, merge or preset step follows.
  EXPECT_TRUE(fn_.mcp->placed.empty());
  EXPECT_TRUE(leftovers().empty());
  // The version policy holds all the same.
  fn_.mcp->mbi.clear();
  set_nvm_mbi(0x083203);
  EXPECT_EQ(upgrade({"-mbi", path}), 35u);
  EXPECT_TRUE(fn_.mcp->mbi.empty());
}

}  // namespace
