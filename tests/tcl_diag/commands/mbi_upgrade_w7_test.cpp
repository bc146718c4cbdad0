// "_upgrade -mbi" on a simulated W7 adapter, the whole way: the package's
// members run through the interpreter's single-image commands and reach
// the NVM through the management API and the velkx driver's EEPROM
// requests; the package version lands in the extended shared image. The
// fourth-generation steps stay away: no CRC check, no dump-file mode, no
// configuration merge. An independent validator checks the NVM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "foundation/tsly_debug.h"
#include "oem/commands/interp.h"
#include "platform/linux/linux_platform.h"
#include "sim/memory.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tests/support/engine_sim_road.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/package_builder.h"
#include "tests/support/real_member_folders.h"
#include "tests/support/upgrade_file_builder.h"
#include "tests/support/w7_upgrade_board.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::Bytes;
using testsupport::member;
using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_payload;
using testsupport::upgrade_file;
using testsupport::upgrade_record;
using testsupport::upgrade_tag_of_row;
using testsupport::upgrade_versioned_image;
using testsupport::upgraded_image;

constexpr uint32_t kKcf = testsupport::kW7BoardKcf, kMfw1 = testsupport::kW7BoardMfw1,
                   kSwim1 = testsupport::kW7BoardSwim1;
constexpr uint32_t kShared = 0xE0000003, kMdump = 0xD0800003;
// The package's 8.50.3 as a W7 NVM keeps it (shifted left by 8), and its
// date (12/25/2019).
constexpr uint32_t kPackageVersion = (8u << 16 | 50u << 8 | 3u) << 8;
constexpr uint16_t kVid = 0x1F5B, kSvid = 0x1F6A, kSsid = 0x1F21;
constexpr const char* kConsole = "/var/log/mbi_w7_console.log";

struct NvmSetup {
  uint32_t mbi_version = 0x07000000;  // 7.0.0 as the NVM keeps it
  bool mdump_in_primary = false;
};

class MbiUpgradeW7 : public testsupport::EngineSimRoad {
 protected:
  MbiUpgradeW7()
      : EngineSimRoad({"0000:08:00.0", 0xEA, family46020::kChip46040,
                       family46020::chip_id_of(family46020::kChip46040)}) {}

  static NvmBytes build_nvm(const NvmSetup& s) {
    testsupport::Nvm46020Builder b = testsupport::w7_board_images();
    if (s.mdump_in_primary) b.add_dir_image(kMdump, 0x01000000, nvm_payload(256, "", 0, 4));
    NvmBytes shared = nvm_payload(96, "", 0, 11);
    testsupport::nvm_put_be32(shared, 72, s.mbi_version);
    testsupport::nvm_put_be32(shared, 76, 0x01010000);
    b.add_ext_image(kShared, 0x02000000, shared);
    return testsupport::w7_board_nvm(b);
  }
  void fill_nvm(std::vector<uint8_t>& nvm) override { nvm = build_nvm(NvmSetup{}); }

  void SetUp() override {
    EngineSimRoad::SetUp();
    g_TslyAdapterInfoEx.eedump_len = testsupport::kW7BoardNvmSize;
    regs_ = adapter_->registers;
    ASSERT_NE(regs_, nullptr);
    testsupport::w7_board_registers(*regs_);
    Tcl_SetVar2(interp_, "::toe", "CHIP_REV", "B0", TCL_GLOBAL_ONLY);
    // A Tessel board of the server maker: on W7 no downgrade is blocked
    // all the same.
    g_AdapterInfoEx.subsystem_vendor_id = kSvid;
    g_AdapterInfoEx.subsystem_id = kSsid;
    base_ = ::testing::TempDir() + "mbi_w7_" + std::to_string(getpid());
    ::mkdir(base_.c_str(), 0700);
    // The members are extracted where the engine's own commands open them.
    members_ = std::make_unique<testsupport::RealMemberFolders>(host_, base_ + "/mbi.XXXXXX");
    use_members_ = std::make_unique<platform::ScopedPlatform>(*members_);
    host_.add_dir("/var/log");
    TslyDebug::SetLogFile(kConsole);
    w8state::g_is_in_upgrade = false;
    w8state::g_use_dump_files = false;
  }
  void TearDown() override {
    TslyDebug::SetLogFile("");
    use_members_.reset();
    EngineSimRoad::TearDown();
    for (const std::string& f : files_) ::unlink(f.c_str());
    for (const std::string& f : members_->made) {
      std::vector<std::string> names;
      if (platform::linux_platform().list_dir(f, names) == 0)
        for (const auto& n : names) ::unlink((f + "/" + n).c_str());
      ::rmdir(f.c_str());
    }
    ::rmdir(base_.c_str());
  }

  std::string file(const std::string& name, const Bytes& bytes) {
    const std::string path = base_ + "/" + name;
    testsupport::write_bytes(path, bytes);
    files_.push_back(path);
    return path;
  }
  // A package for this adapter: an MFW member (MFW1 and SWIM1), a KCF
  // member, and the configuration and META members a W7 never merges.
  testsupport::MbiPackage package(const Bytes& mfw, const Bytes& kcf) const {
    testsupport::MbiPackage p;
    p.members = {member(testsupport::kTagMfw, mfw), member(testsupport::kTagKcf, kcf),
                 member(testsupport::kTagNvmCfg, Bytes(200, 0)),
                 member(testsupport::kTagMeta, Bytes(20, 'm'))};
    p.rows = {testsupport::row_for(kVid, family46020::kChip46040, kSvid, kSsid)};
    return p;
  }
  uint32_t eval(const std::vector<std::string>& line) {
    g_uUpgRetCode = 0;
    g_bIsEEPROMUpdate = false;
    // Each run starts from the NVM as the test left it.
    VelkHelper::InvalidateReadCache();
    ForgetWrittenAdapters();
    host_.add_file(kConsole, "");
    EXPECT_TRUE(BuildUpgCommand(line));
    ProcessCommand(interp_);
    return g_uUpgRetCode;
  }
  std::string console() const {
    return host_.exists(kConsole) ? host_.file_content(kConsole) : std::string();
  }
  uint32_t shared_word(uint32_t at) const {
    const testsupport::NvmPlace p = testsupport::nvm_locate(adapter_->nvm, kShared);
    return p.found() ? testsupport::nvm_be32(adapter_->nvm, p.start + at) : 0xDEADBEEF;
  }
  std::vector<std::string> faults() const {
    return testsupport::validate_nvm46020(adapter_->nvm, NvmGen::W7);
  }
  // Every member folder the runs made is gone.
  bool member_folders_gone() const {
    struct stat st;
    for (const std::string& f : members_->made)
      if (::lstat(f.c_str(), &st) == 0) return false;
    return true;
  }

  const Bytes mfw1_ = upgrade_versioned_image(1024, "MFW1 7.13.2", 51);
  const Bytes swim1_ = upgrade_versioned_image(512, "SWIM1 7.13.2", 52);
  const Bytes kcf_ = nvm_payload(320, "", 0, 41);
  const Bytes mfw_member_ = upgrade_file({upgrade_record(upgrade_tag_of_row("MFW1"), mfw1_),
                                          upgrade_record(upgrade_tag_of_row("SWIM1"), swim1_)});
  const Bytes kcf_member_ = upgrade_file({upgrade_record(upgrade_tag_of_row("KCF"), kcf_)});

  sim::MemRegion* regs_ = nullptr;
  std::string base_;
  std::vector<std::string> files_;
  std::unique_ptr<testsupport::RealMemberFolders> members_;
  std::unique_ptr<platform::ScopedPlatform> use_members_;
};

TEST_F(MbiUpgradeW7, MembersReachTheNvmAndThePackageVersionIsRecorded) {
  // A path that would change what runs if it were read as script.
  const std::string path = file("pkg $a [b];x.mbi", package(mfw_member_, kcf_member_).build());
  // A newer package needs no -F.
  EXPECT_EQ(eval({"_upgrade", "-mbi", path}), 95u) << console();

  EXPECT_EQ(upgraded_image(adapter_->nvm, kMfw1), mfw1_);
  EXPECT_EQ(upgraded_image(adapter_->nvm, kSwim1), swim1_);
  EXPECT_EQ(upgraded_image(adapter_->nvm, kKcf), kcf_);
  EXPECT_EQ(shared_word(72), kPackageVersion);
  // Month, day, and the year's two bytes low first (12/25/2019).
  EXPECT_EQ(shared_word(76), 0x0C19E307u);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  // The members ran: the MFW upload set the power-on register.
  EXPECT_EQ(regs_->reg32(0xA470), 1u);

  const std::string text = console();
  EXPECT_NE(text.find("Upgrading MBI from version 7.0.0 to version 8.50.3"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("crc mismatch"), std::string::npos) << text;
  EXPECT_FALSE(w8state::g_is_in_upgrade);
  EXPECT_FALSE(w8state::g_use_dump_files);
  ASSERT_FALSE(members_->made.empty());
  EXPECT_TRUE(member_folders_gone());
}

// The NVM's version is newer: without -F nothing is written; a W7 never
// blocks the downgrade itself, so -F writes it.
TEST_F(MbiUpgradeW7, OlderPackageNeedsForceAndIsNeverBlocked) {
  adapter_->nvm = build_nvm({0x09000000, false});
  const NvmBytes before = adapter_->nvm;
  const std::string path = file("pkg.mbi", package(mfw_member_, kcf_member_).build());
  EXPECT_EQ(eval({"_upgrade", "-mbi", path}), 35u);
  EXPECT_NE(console().find("Given version(8.50.3) is older than NVRAM version(9.0.0)."),
            std::string::npos)
      << console();
  EXPECT_EQ(adapter_->nvm, before);
  EXPECT_TRUE(member_folders_gone());

  EXPECT_EQ(eval({"_upgrade", "-F", "-mbi", path}), 95u) << console();
  EXPECT_EQ(upgraded_image(adapter_->nvm, kKcf), kcf_);
  EXPECT_EQ(shared_word(72), kPackageVersion);
}

// An MDUMP image in the primary directory belongs in the extended one: the
// entry is cleared before the members are written, and the directory stays
// sound.
TEST_F(MbiUpgradeW7, MdumpInThePrimaryDirectoryIsRemoved) {
  adapter_->nvm = build_nvm({0x07000000, true});
  ASSERT_TRUE(testsupport::nvm_locate(adapter_->nvm, kMdump).found());
  ASSERT_EQ(faults(), std::vector<std::string>{});
  const std::string path = file("pkg.mbi", package(mfw_member_, kcf_member_).build());
  EXPECT_EQ(eval({"_upgrade", "-F", "-mbi", path}), 95u) << console();
  EXPECT_FALSE(testsupport::nvm_locate(adapter_->nvm, kMdump).found());
  EXPECT_NE(console().find("Deleting MDUMP from Primary directory as it has to be in the extended "
                           "dir.."),
            std::string::npos)
      << console();
  EXPECT_EQ(upgraded_image(adapter_->nvm, kKcf), kcf_);
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// No version in NVM yet: it is set to 0 first, then to the package's.
TEST_F(MbiUpgradeW7, UnsetNvmVersionIsSetBeforeTheUpgrade) {
  adapter_->nvm = build_nvm({0, false});
  const std::string path = file("pkg.mbi", package(mfw_member_, kcf_member_).build());
  EXPECT_EQ(eval({"_upgrade", "-mbi", path}), 95u) << console();
  EXPECT_NE(console().find("MBI version and date were not configured. Setting to default."),
            std::string::npos);
  EXPECT_EQ(shared_word(72), kPackageVersion);
  EXPECT_EQ(faults(), std::vector<std::string>{});
}

// A member that its command refuses (an MFW file without MFW1) ends the
// command with the code the member's command gives alone: the version is not recorded, and the
// extracted files are gone.
TEST_F(MbiUpgradeW7, FailingMemberStopsTheUpgradeAndCleansUp) {
  const Bytes no_mfw1 = upgrade_file({upgrade_record(upgrade_tag_of_row("SWIM1"), swim1_)});
  const std::string path = file("pkg.mbi", package(no_mfw1, kcf_member_).build());
  const NvmBytes before = adapter_->nvm;
  // The same file through the interpreter's "upgrade" command, as the
  // member runs.
  const uint32_t alone = eval({"upgrade", "-F", "-mfw", file("no_mfw1.bin", no_mfw1)});
  ASSERT_NE(alone, 0u);
  ASSERT_NE(alone, 95u);
  EXPECT_EQ(eval({"_upgrade", "-F", "-mbi", path}), alone) << console();
  EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
  EXPECT_EQ(adapter_->nvm, before);
  EXPECT_FALSE(w8state::g_is_in_upgrade);
  ASSERT_FALSE(members_->made.empty());
  EXPECT_TRUE(member_folders_gone());
}

// The n-th NVM write of the package run fails, for every n: each image is
// old or new, and the version is the new one only when every member was
// written. This command does not restore; the flash road restores from its
// dump. As with the single MFW upgrade, making room for the new MFW1 moves
// the boot agent over part of its old place; when the write that repoints
// it fails, that one image is torn until the dump is written back; in the
// same way the KCF member writes its new image before the extended
// directory names it, and when that directory write fails the old entry
// describes bytes of the new image. The MFW
// member's own closing steps (the second SWIM pass and the option presets
// of the MFW upgrade) are best effort: a failed write there leaves every
// image new and the member reports success, and so does the package. Every
// other failure is reported. A torn request over the bootstrap, the
// directory or the extended directory leaves that one record failing its
// CRC until the dump is written back. The test holds exactly that and
// nothing else.
TEST_F(MbiUpgradeW7, FailedWriteLeavesEachImageOldOrNew) {
  const std::string path = file("pkg.mbi", package(mfw_member_, kcf_member_).build());
  const NvmBytes before = adapter_->nvm;
  const uint64_t start = adapter_->nvm_writes();
  ASSERT_EQ(eval({"_upgrade", "-F", "-mbi", path}), 95u) << console();
  const uint64_t total = adapter_->nvm_writes() - start;
  ASSERT_GE(total, 3u);
  const NvmBytes old_mfw = upgraded_image(before, kMfw1), old_swim = upgraded_image(before, kSwim1),
                 old_kcf = upgraded_image(before, kKcf);
  const std::string moved_agent =
      "image 0x10000000 CRC (start " +
      std::to_string(testsupport::nvm_locate(before, 0x10000000).start) + ")";
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    uint32_t best_effort = 0, torn = 0;
    for (uint64_t n = 1; n <= total; ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n) + " of " + std::to_string(total));
      testsupport::w7_board_fail_write(*adapter_, *regs_, before, n, f);
      const uint32_t code = eval({"_upgrade", "-F", "-mbi", path});
      const std::vector<std::string> found = faults();
      const bool kcf_torn =
          found.size() == 1 && found[0].rfind("image 0x90800003 CRC (start ", 0) == 0;
      if (f.partial && testsupport::torn_record(found)) {
        // The one record a torn request was rewriting in place.
      } else if (!found.empty()) {
        if (!kcf_torn) {
          EXPECT_EQ(found, std::vector<std::string>{moved_agent});
        }
        ++torn;
      }
      const NvmBytes m = upgraded_image(adapter_->nvm, kMfw1),
                     w = upgraded_image(adapter_->nvm, kSwim1),
                     k = upgraded_image(adapter_->nvm, kKcf);
      EXPECT_TRUE(m == old_mfw || m == mfw1_);
      EXPECT_TRUE(w == old_swim || w == swim1_);
      EXPECT_TRUE(kcf_torn || k == old_kcf || k == kcf_);
      const bool all_new = m == mfw1_ && w == swim1_ && k == kcf_;
      const uint32_t version = shared_word(72);
      EXPECT_TRUE(version == 0x07000000u || (all_new && version == kPackageVersion)) << version;
      EXPECT_NE(code, 0u);
      // Every member written but not the version: the command fails.
      if (all_new && version != kPackageVersion) {
        EXPECT_NE(console().find(", uRet=1,"), std::string::npos);
      }
      if (code == 95u) {
        EXPECT_TRUE(all_new);
        EXPECT_EQ(version, kPackageVersion);
        EXPECT_FALSE(g_bIsEEPROMUpdateFailed);
        ++best_effort;
      } else {
        EXPECT_TRUE(g_bIsEEPROMUpdateFailed) << code;
      }
      EXPECT_TRUE(member_folders_gone());
    }
    EXPECT_LE(torn, 3u);
    EXPECT_LE(best_effort, 5u);
  }
}

}  // namespace
