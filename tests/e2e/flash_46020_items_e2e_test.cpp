// Family 46020 NVM items the way the update tool flashes them: discovery
// over a real firmware folder on the simulated server, then the
// flash-from-file entry point with the discovery file it wrote, down to
// the simulated W7's NVM. A 46020 adapter is offered its single images
// inside its package item (discovery gives it package and PHY items only);
// the upgrade runs inside a dump of the NVM, so with the n-th NVM write
// failing the NVM ends old (restored) or new, never a mix.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "oem/engine/interp.h"
#include "oem/flash/flash_commands.h"
#include "orvn_oem.h"
#include "sim/family46020/fixtures.h"
#include "sim/host.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server.h"
#include "tests/support/real_member_folders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upgrade_file_builder.h"
#include "tests/support/xml_check.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::Bytes;
using testsupport::NvmGen;
using testsupport::W7Member;

// The adapter's own words in the hardware blocks of its two paths: each
// port's MAC, and its PCI ids.
constexpr uint32_t kMacAt[] = {316 + 2, 316 + 400 + 2, 2084 + 2, 2084 + 400 + 2};
constexpr uint32_t kPciIdsAt[] = {256 + 44, 256 + 400 + 44, 2024 + 44, 2024 + 400 + 44};
// Images no package member touches.
constexpr uint32_t kOtherImages[] = {0x10000000, 0x40000000, 0xD0000000};

bool same_range(const Bytes& a, const Bytes& b, uint32_t at, uint32_t n) {
  return a.size() >= at + n && b.size() >= at + n &&
         std::equal(a.begin() + at, a.begin() + at + n, b.begin() + at);
}

class Flash46020Items : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.add_dir("/var/tmp");
    server_ = testsupport::build_oem_server(host_, (static_cast<unsigned>(getpid()) + 0x4600) & 0xFFFFFF);
    w7_ = server_.w7[0];
    old_ = w7_->nvm;
    ASSERT_EQ(testsupport::validate_nvm46020(old_, NvmGen::W7), std::vector<std::string>{});
    fw_ = dir_.file("fw");
    ASSERT_EQ(mkdir(fw_.c_str(), 0700), 0);
    xml_ = dir_.file("discovery.xml");
  }
  void TearDown() override {
    ForgetWrittenAdapters();
    testsupport::remove_oem_server_sets(server_);
  }

  void put(const std::string& name, const Bytes& bytes) {
    testsupport::write_bytes(fw_ + "/" + name, bytes);
  }
  uint32_t discover() {
    const uint32_t rc = oem_do_discovery_with_files(xml_.c_str(), fw_.c_str());
    written_ = testsupport::read_whole_file(xml_);
    return rc;
  }
  uint32_t flash() {
    const uint32_t rc = oem_do_flash_with_file(xml_.c_str(), fw_.c_str());
    written_ = testsupport::read_whole_file(xml_);
    return rc;
  }
  std::string status() const {
    return testsupport::item_value(written_, "MBI", "action_status", "eth6");
  }
  void reset_nvm() {
    for (sim::Adapter* a : server_.w7) a->nvm = old_;
  }
  size_t restarts() const {
    size_t n = 0;
    for (const auto& r : host_.net_requests()) n += r.request == SIOCSIFFLAGS;
    return n;
  }
  bool dump_left() const {
    char mac[13];
    snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", w7_->mac[0], w7_->mac[1], w7_->mac[2],
             w7_->mac[3], w7_->mac[4], w7_->mac[5]);
    const std::string dump = oem::UpgradeDumpPath(mac);
    struct stat st;
    return host_.exists(dump) || lstat(dump.c_str(), &st) == 0;
  }

  test_support::ScopedTempDir dir_;
  sim::Host host_;
  testsupport::OemServer server_;
  // The package's members are opened by the engine's own commands: they
  // live on the real file system.
  testsupport::RealMemberFolders members_{host_, dir_.file("mbi.XXXXXX")};
  platform::ScopedPlatform use_{members_};
  sim::Adapter* w7_ = nullptr;
  Bytes old_;
  std::string fw_, xml_, written_;
};

// One row per image kind a W7 package carries: discovery lists the package
// item, the flash writes that image and nothing else of the adapter's, the
// CRCs stay sound, and a reboot (not a restart) makes it take effect.
TEST_F(Flash46020Items, EachImageKindOfThePackageItemLandsInTheNvm) {
  const std::vector<W7Member> kinds = testsupport::w7_member_kinds();
  for (const W7Member& kind : kinds) {
    SCOPED_TRACE(kind.row);
    reset_nvm();
    put("pkg.bin", testsupport::oem_server_w7_package({kind}));
    ASSERT_EQ(discover(), 0u) << written_;
    EXPECT_EQ(testsupport::item_value(written_, "MBI", "firmware_file", "eth6"), "pkg.bin")
        << written_;
    EXPECT_EQ(testsupport::item_value(written_, "MBI", "action", "eth6"), "upgrade");
    EXPECT_EQ(written_.find("\"eth4\""), std::string::npos) << "the package is not the W6's";
    host_.clear_net_requests();

    EXPECT_EQ(flash(), 1u) << written_;
    EXPECT_EQ(status(), "1");
    EXPECT_NE(written_.find("<takes_effect value=\"deferred\"/>"), std::string::npos);
    EXPECT_EQ(restarts(), 0u) << "a 46020 adapter is not restarted: a reboot is required";
    const Bytes& nvm = w7_->nvm;
    EXPECT_EQ(testsupport::upgraded_image(nvm, kind.nvm_type), kind.payload);
    EXPECT_EQ(testsupport::validate_nvm46020(nvm, NvmGen::W7), std::vector<std::string>{});
    for (uint32_t at : kMacAt) EXPECT_TRUE(same_range(nvm, old_, at, 6)) << "MAC at " << at;
    for (uint32_t at : kPciIdsAt) EXPECT_TRUE(same_range(nvm, old_, at, 8)) << "ids at " << at;
    for (const W7Member& other : kinds) {
      if (other.nvm_type == kind.nvm_type) continue;
      EXPECT_EQ(testsupport::nvm_image_bytes(nvm, other.nvm_type),
                testsupport::nvm_image_bytes(old_, other.nvm_type))
          << other.row;
    }
    for (uint32_t type : kOtherImages)
      EXPECT_EQ(testsupport::nvm_image_bytes(nvm, type), testsupport::nvm_image_bytes(old_, type))
          << std::hex << type;
    EXPECT_FALSE(dump_left());
    EXPECT_TRUE(testsupport::parses_with_root(xml_, "kv_rom_discovery"));
  }
}

// The tool may name a bare image for the adapter in its discovery file: a
// 46020 adapter's items are its package and its PHY, so no item takes it.
TEST_F(Flash46020Items, ABareImageNamedForTheAdapterIsRefusedAndNothingIsWritten) {
  const W7Member kcf = testsupport::w7_member_kinds()[0];
  put("pkg.bin", testsupport::oem_server_w7_package({kcf}));
  put("kcf.bin", kcf.file());
  ASSERT_EQ(discover(), 0u) << written_;
  const std::string listed = "<firmware_file value=\"pkg.bin\" />";
  const size_t at = written_.find(listed, written_.find("<device_id value=\"eth6\""));
  ASSERT_NE(at, std::string::npos) << written_;
  written_.replace(at, listed.size(), "<firmware_file value=\"kcf.bin\" />");
  dir_.write("discovery.xml", written_);

  EXPECT_EQ(flash(), 106u) << written_;
  EXPECT_EQ(status(), "15");
  EXPECT_EQ(w7_->nvm, old_);
  EXPECT_EQ(w7_->nvm_writes(), 0u);
}

// A W6 is offered a package made for it, but the package upgrade deletes
// the second management-firmware group first, which only a W7 has: the
// upgrade ends there and the dump is written back (14), the NVM as it was.
TEST_F(Flash46020Items, AW6PackageItemIsWrittenBackUnchanged) {
  const Bytes w6_old = server_.w6[0]->nvm;
  put("pkg.bin", testsupport::oem_server_board_package({testsupport::w7_member_kinds()[0]},
                                                       sim::family46020::w6_chip().chip,
                                                       sim::family46020::kW6Subsystem));
  ASSERT_EQ(discover(), 0u) << written_;
  ASSERT_EQ(testsupport::item_value(written_, "MBI", "firmware_file", "eth4"), "pkg.bin")
      << written_;
  EXPECT_EQ(flash(), 106u) << written_;
  EXPECT_EQ(testsupport::item_value(written_, "MBI", "action_status", "eth4"), "14");
  EXPECT_EQ(server_.w6[0]->nvm, w6_old);
  EXPECT_EQ(w7_->nvm, old_) << "the W7 is not the package's";
}

// The n-th NVM write of one package item's run fails, for every n, with
// a configuration-utility package and with a management-firmware one
// (which also changes the bootstrap and drops the NC-SI images): the NVM
// is the old one, written back from the dump (14), or the new one, never
// a mix.
TEST_F(Flash46020Items, EveryFailedWriteLeavesTheOldOrTheNewNvmAndSaysWhich) {
  const std::vector<W7Member> kinds = testsupport::w7_member_kinds();
  for (const W7Member& kind : {kinds[0], kinds[2]}) {
    SCOPED_TRACE(kind.row);
    reset_nvm();
    ForgetWrittenAdapters();
    put("pkg.bin", testsupport::oem_server_w7_package({kind}));
    ASSERT_EQ(discover(), 0u) << written_;
    const std::string discovered = written_;
    const uint64_t before = w7_->nvm_writes();
    ASSERT_EQ(flash(), 1u) << written_;
    const Bytes new_nvm = w7_->nvm;
    const uint64_t writes = w7_->nvm_writes() - before;
    ASSERT_GT(writes, 0u);
    ASSERT_NE(new_nvm, old_);

    // Every n while the run is short; else an even sample that keeps the
    // first, second and last writes (past the last is the clean run).
    std::vector<uint64_t> ns;
    const uint64_t step = writes <= 60 ? 1 : writes / 40;
    for (uint64_t n = 1; n <= writes; n += step) ns.push_back(n);
    for (uint64_t n : {uint64_t{2}, writes})
      if (n <= writes && std::find(ns.begin(), ns.end(), n) == ns.end()) ns.push_back(n);
    std::sort(ns.begin(), ns.end());

    for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
      size_t restored = 0, upgraded = 0;
      for (uint64_t n : ns) {
        SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n) + " of " + std::to_string(writes) +
                     " fails");
        reset_nvm();
        dir_.write("discovery.xml", discovered);
        w7_->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
        // Each run as the tool's own: no earlier write of this process counts.
        ForgetWrittenAdapters();
        host_.clear_net_requests();
        const uint32_t rc = flash();
        if (w7_->nvm == new_nvm) {
          ++upgraded;
          EXPECT_EQ(rc, 1u);
          EXPECT_EQ(status(), "1");
          EXPECT_EQ(restarts(), 0u) << "a reboot, not a restart";
        } else {
          ++restored;
          EXPECT_EQ(w7_->nvm, old_) << "neither old nor new";
          EXPECT_EQ(rc, 106u);
          EXPECT_EQ(status(), "14") << "restored from the dump";
          // A write failed after others had landed: the adapter is left as it
          // is, not restarted, for the reboot.
          EXPECT_EQ(restarts(), 0u);
        }
        EXPECT_NE(written_.find("<takes_effect value=\"deferred\"/>"), std::string::npos);
        EXPECT_FALSE(dump_left());
      }
      EXPECT_EQ(restored, ns.size()) << "every failed write was undone";
      EXPECT_EQ(upgraded, 0u);
    }
  }
}

TEST_F(Flash46020Items, ARestoreThatFailsTooIsNeverReportedAsSuccess) {
  put("pkg.bin", testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}));
  ASSERT_EQ(discover(), 0u) << written_;
  const std::string discovered = written_;
  // A run whose second write fails: the upgrade's writes, then the restore's.
  uint64_t before = w7_->nvm_writes();
  w7_->fail_nvm_write(2, EIO);
  ASSERT_EQ(flash(), 106u) << written_;
  ASSERT_EQ(status(), "14");
  ASSERT_EQ(w7_->nvm, old_);
  const uint64_t with_restore = w7_->nvm_writes() - before;

  // Again, and the restore's last write fails too.
  dir_.write("discovery.xml", discovered);
  before = w7_->nvm_writes();
  w7_->fail_nvm_write(2, EIO);
  w7_->fail_nvm_write(static_cast<unsigned>(with_restore), EIO);
  EXPECT_EQ(flash(), 106u) << written_;
  EXPECT_EQ(w7_->nvm_writes() - before, with_restore);
  EXPECT_EQ(status(), "110") << "upgrade failed and the restore failed too";
  EXPECT_FALSE(dump_left());
}

}  // namespace
