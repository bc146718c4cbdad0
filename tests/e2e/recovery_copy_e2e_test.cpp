// The NVM recovery copy belongs to the adapter, not to one function: all
// functions of a simulated four-port W7 read and write one NVM, and a run
// through one function that is killed midway is brought back by the next
// run through another. A run killed while it removes the copy of a
// finished upgrade never has the old NVM written back. Through the
// exported flash-by-PCI-address call on the simulated server; the same for
// the two functions of a family 3410 dual-port (3414) adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <functional>
#include <map>
#include <vector>

#include "foundation/sha256.h"
#include "host/adapter.h"
#include "oem/commands/recovery_dump.h"
#include "oem/engine/engine_bridge.h"
#include "oem/flash/flash_commands.h"
#include "orvn_oem.h"
#include "sim/family3410/velk_adapter.h"
#include "sim/host.h"
#include "tests/family3410/velk_fixture.h"
#include "tests/support/killed_run.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server.h"
#include "tests/support/package_builder.h"
#include "tests/support/real_member_folders.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::Bytes;
using testsupport::NvmGen;

class RecoveryCopyW7 : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.add_dir("/var/tmp");
    server_ = testsupport::build_oem_server(host_,
                                            (static_cast<unsigned>(getpid()) + 0x7C00) & 0xFFFFFF);
    owner_ = server_.w7[0];
    old_ = owner_->nvm;
    ASSERT_EQ(testsupport::validate_nvm46020(old_, NvmGen::W7), std::vector<std::string>{});
    for (sim::Adapter* fn : server_.w7) ASSERT_EQ(&fn->nvm_owner(), owner_) << "one NVM";
    const std::string fw = dir_.file("fw");
    ASSERT_EQ(mkdir(fw.c_str(), 0700), 0);
    package_ = fw + "/pkg.bin";
    testsupport::write_bytes(
        package_, testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}));
  }
  void TearDown() override {
    ForgetWrittenAdapters();
    testsupport::remove_oem_server_sets(server_);
  }

  // A run of the update tool on one function of the W7.
  uint32_t flash(unsigned fn) {
    ForgetWrittenAdapters();
    const sim::PciAddress& pci = server_.w7.at(fn)->pci;
    return oem_do_full_flash_PCI(package_.c_str(), 1, static_cast<int>(pci.domain),
                                 static_cast<int>(pci.bus), pci.device, pci.function);
  }
  // The copies the folder holds.
  std::vector<std::string> copies() {
    std::vector<std::string> names;
    host_.list_dir(recovery::kDumpFolder, names);
    return names;
  }
  // The copies and their side files by name, with what they hold (the
  // images that killed runs held left aside).
  std::map<std::string, std::string> copy_files() {
    std::map<std::string, std::string> files;
    for (const std::string& name : copies())
      if (name.rfind("Image#_", 0) != 0)
        files[name] = host_.file_content(std::string(recovery::kDumpFolder) + "/" + name);
    return files;
  }
  // How many copies in the folder hold these bytes.
  size_t copies_holding(const Bytes& nvm) {
    size_t n = 0;
    for (const std::string& name : copies())
      if (name.rfind("NVMDump#_", 0) == 0 && name.size() > 4 &&
          name.compare(name.size() - 4, 4, ".BIN") == 0 &&
          host_.file_content(std::string(recovery::kDumpFolder) + "/" + name) ==
              std::string(nvm.begin(), nvm.end()))
        ++n;
    return n;
  }
  // Replaces the side file's line that starts with key (a newline first).
  void edit_side(const std::string& dump, const std::string& key, const std::string& line) {
    std::string side = host_.file_content(recovery::SideName(dump));
    const size_t at = side.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    side.replace(at + 1, side.find('\n', at + 1) - at - 1, line);
    host_.add_file(recovery::SideName(dump), side);
  }
  std::string copy_of_adapter() const {
    char mac[13];
    const auto& m = owner_->mac;
    snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return oem::UpgradeDumpPath(mac);
  }
  // The NVM a clean run through function 0 makes, and its count of writes.
  void clean_run() {
    const uint64_t before = owner_->nvm_writes();
    ASSERT_EQ(flash(0), 1u);
    new_ = owner_->nvm;
    writes_ = owner_->nvm_writes() - before;
    ASSERT_NE(new_, old_);
    ASSERT_GT(writes_, 1u);
    ASSERT_TRUE(copies().empty());
    owner_->nvm = old_;
  }

  test_support::ScopedTempDir dir_;
  sim::Host host_;
  testsupport::OemServer server_;
  testsupport::RealMemberFolders members_{host_, dir_.file("mbi.XXXXXX")};
  platform::ScopedPlatform use_{members_};
  sim::Adapter* owner_ = nullptr;
  Bytes old_, new_;
  uint64_t writes_ = 0;
  std::string package_;
};

// A run through function 0 killed after its n-th write, for every n; then a
// run through function 1 whose first write fails, and a clean run through
// function 2. The second run finds the first's copy: it never upgrades a
// torn NVM nor reports one restored (14 only with the NVM old again, 110
// with the copy kept); the third brings the NVM back and upgrades it.
TEST_F(RecoveryCopyW7, ARunKilledThroughOneFunctionIsBroughtBackThroughAnother) {
  clean_run();
  const std::string nvm_file = dir_.file("w7.nvm");
  for (uint64_t n = 1; n <= writes_; ++n) {
    SCOPED_TRACE("killed after write " + std::to_string(n) + " of " + std::to_string(writes_));
    owner_->nvm = old_;
    ASSERT_TRUE(owner_->keep_nvm_in_file(nvm_file));
    ASSERT_TRUE(testsupport::run_killed_after_nvm_write(*owner_, n, [&] { flash(0); }));
    ASSERT_TRUE(owner_->load_nvm_from_file());
    ASSERT_TRUE(host_.exists(copy_of_adapter())) << "the copy outlives the killed run";
    const bool torn = owner_->nvm != old_;

    owner_->fail_nvm_write(1, EIO);
    const uint32_t rc = flash(1);
    EXPECT_NE(rc, 1u);
    if (rc == 14) {
      EXPECT_EQ(owner_->nvm, old_) << "reported restored";
    }
    if (torn) {
      EXPECT_EQ(rc, 110u) << "the bringing back failed";
      EXPECT_EQ(host_.file_content(copy_of_adapter()), std::string(old_.begin(), old_.end()))
          << "the copy stays while the NVM is not whole";
    }

    EXPECT_EQ(flash(2), 1u);
    EXPECT_EQ(owner_->nvm, new_);
    EXPECT_TRUE(copies().empty()) << ::testing::PrintToString(copies());
  }
}

// Between a killed run and the next, a reboot may list other functions or
// give them other MACs, so the two runs name the copy differently: the
// next run finds it by the adapter its side file records and brings the
// NVM back; it never takes the torn NVM as its own copy nor upgrades it.
TEST_F(RecoveryCopyW7, ACopyIsFoundWhenTheListingOrAMacChangedAfterTheKill) {
  clean_run();
  ASSERT_GE(writes_, 10u);
  // What a clean run through function 1 makes of the NVM.
  ASSERT_EQ(flash(1), 1u);
  const Bytes upgraded = owner_->nvm;
  owner_->nvm = old_;
  sim::Interface* fn0 = host_.find_interface(owner_->ifname);
  ASSERT_NE(fn0, nullptr);
  const sim::Interface listed = *fn0;
  auto unlist = [&] { host_.remove_interface(listed.name); };
  auto relist = [&] { host_.add_interface(listed); };
  auto new_mac = [&] {
    host_.find_interface(listed.name)->hwaddr = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  };
  auto old_mac = [&] { host_.find_interface(listed.name)->hwaddr = listed.hwaddr; };
  auto none = [] {};
  const struct Row {
    const char* what;
    std::function<void()> before_kill, after_kill, at_end;
  } rows[] = {
      {"function 0 unlisted in the killed run", unlist, relist, none},
      {"function 0 unlisted in the next runs", none, unlist, relist},
      {"function 0's MAC changed after the kill", none, new_mac, old_mac},
      {"the adapter at a location no longer listed",
       none, [&] { edit_side(copy_of_adapter(), "\nlocation ", "location 0001:83:00"); }, none},
  };
  const std::string nvm_file = dir_.file("w7.nvm");
  for (const Row& row : rows) {
    for (uint64_t n : {3u, 6u, 10u}) {
      SCOPED_TRACE(std::string(row.what) + ", killed after write " + std::to_string(n));
      owner_->nvm = old_;
      ASSERT_TRUE(owner_->keep_nvm_in_file(nvm_file));
      row.before_kill();
      ASSERT_TRUE(testsupport::run_killed_after_nvm_write(*owner_, n, [&] { flash(1); }));
      ASSERT_TRUE(owner_->load_nvm_from_file());
      row.after_kill();
      const Bytes torn = owner_->nvm;
      ASSERT_NE(torn, old_);

      owner_->fail_nvm_write(1, EIO);
      EXPECT_EQ(flash(1), 110u) << "the bringing back failed";
      EXPECT_EQ(copies_holding(old_), 1u) << "the killed run's copy is kept";

      EXPECT_EQ(flash(1), 1u);
      EXPECT_TRUE(owner_->nvm == upgraded) << "upgraded";
      EXPECT_TRUE(copies().empty()) << ::testing::PrintToString(copies());
      row.at_end();
    }
  }
}

// A copy that names this adapter but cannot be trusted, or is not the only
// one that names it, is refused (111): every copy is kept and nothing is
// written. A copy recording another adapter's location is not this one's.
TEST_F(RecoveryCopyW7, CopiesThatCannotBeTrustedAreRefusedAndKept) {
  clean_run();
  const std::string nvm_file = dir_.file("w7.nvm");
  const std::string other_name = std::string(recovery::kDumpFolder) + "/NVMDump#_0210180000EE.BIN";
  // Each row changes the folder that a run through function 3, killed
  // after its first write, left.
  const struct Row {
    const char* what;
    std::function<void(const std::string& dump)> change;
  } rows[] = {
      {"the adapter's location with other ids",
       [&](const std::string& dump) { edit_side(dump, "\npci ", "pci 1f5b 1010 1028 1f24"); }},
      {"a second copy that names the adapter",
       [&](const std::string& dump) {
         host_.add_file(other_name, host_.file_content(dump));
         host_.add_file(recovery::SideName(other_name),
                        host_.file_content(recovery::SideName(dump)));
       }},
      {"a whole copy of an NVM of another size",
       [&](const std::string& dump) {
         const std::string bytes = host_.file_content(dump) + std::string(4096, '\xFF');
         host_.add_file(dump, bytes);
         edit_side(dump, "\nsha256 ", "sha256 " + sha256(bytes));
         edit_side(dump, "\nsize ", "size " + std::to_string(bytes.size()));
       }},
      {"another adapter's copy at this run's name",
       [&](const std::string& dump) {
         edit_side(dump, "\nlocation ", "location 0001:83:00");
         edit_side(dump, "\nmac ", "mac 0210180000EE");
       }},
      {"a copy its digest refuses",
       [&](const std::string& dump) {
         std::string bytes = host_.file_content(dump);
         bytes[bytes.size() / 2] ^= 1;
         host_.add_file(dump, bytes);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    host_.remove_tree(recovery::kDumpFolder);
    owner_->nvm = old_;
    ASSERT_TRUE(owner_->keep_nvm_in_file(nvm_file));
    ASSERT_TRUE(testsupport::run_killed_after_nvm_write(*owner_, 1, [&] { flash(3); }));
    ASSERT_TRUE(owner_->load_nvm_from_file());
    ASSERT_TRUE(host_.exists(copy_of_adapter())) << "named for function 0";
    row.change(copy_of_adapter());
    const std::map<std::string, std::string> left = copy_files();

    const Bytes torn = owner_->nvm;
    const uint64_t writes = owner_->nvm_writes();
    EXPECT_EQ(flash(1), 111u);
    EXPECT_EQ(owner_->nvm_writes(), writes) << "nothing written";
    EXPECT_TRUE(owner_->nvm == torn);
    EXPECT_EQ(copy_files(), left) << "every copy kept as it was";
  }
}

// A run killed right after any change it makes in the copies folder, for
// every change: those after the upgrade's last write are the commit's,
// and the next runs never write the old NVM back over the upgraded one
// (the next, whose first write fails, undoes only its own write and leaves
// the new NVM; a clean one upgrades again and leaves no copy).
TEST_F(RecoveryCopyW7, ARunKilledAtAnyStepOfItsCommitKeepsTheNewNvm) {
  clean_run();
  // The steps of a clean run, and how many came before its last NVM write.
  // (A package's members are each held in the folder as their turn comes,
  // so steps also fall between NVM writes.)
  uint64_t steps = 0, steps_at_first_write = 0, steps_at_last_write = 0;
  bool wrote = false;
  host_.after_folder_step = [&](const std::string&, const std::string&) { ++steps; };
  owner_->after_nvm_write = [&](sim::Adapter&, uint64_t) {
    if (!wrote) steps_at_first_write = steps;
    wrote = true;
    steps_at_last_write = steps;
  };
  ASSERT_EQ(flash(0), 1u);
  host_.after_folder_step = nullptr;
  owner_->after_nvm_write = nullptr;
  ASSERT_EQ(owner_->nvm, new_);
  ASSERT_GT(steps, steps_at_last_write) << "the commit changes the folder";

  const std::string nvm_file = dir_.file("w7.nvm");
  for (uint64_t k = 1; k <= steps; ++k) {
    SCOPED_TRACE("killed after folder step " + std::to_string(k) + " of " + std::to_string(steps));
    owner_->nvm = old_;
    ASSERT_TRUE(owner_->keep_nvm_in_file(nvm_file));
    ASSERT_TRUE(testsupport::run_killed_after_folder_step(host_, k, [&] { flash(0); }));
    ASSERT_TRUE(owner_->load_nvm_from_file());
    if (k <= steps_at_last_write) {
      if (k <= steps_at_first_write) {
        EXPECT_EQ(owner_->nvm, old_) << "killed before the upgrade wrote";
      }
      EXPECT_EQ(flash(2), 1u) << "brought back from the copy where torn, then upgraded";
      EXPECT_EQ(owner_->nvm, new_);
    } else {
      ASSERT_EQ(owner_->nvm, new_) << "killed in the commit";
      owner_->fail_nvm_write(1, EIO);
      EXPECT_EQ(flash(1), 14u) << "its own failed write undone";
      EXPECT_EQ(owner_->nvm, new_) << "the old NVM is never written back";
      EXPECT_EQ(flash(2), 1u);
      EXPECT_EQ(testsupport::validate_nvm46020(owner_->nvm, NvmGen::W7),
                std::vector<std::string>{});
    }
    EXPECT_TRUE(copies().empty()) << ::testing::PrintToString(copies());
  }
}

}  // namespace

namespace {

// A 3414: two functions on one bus, one NVM (held by function 0) carrying
// both ports' ids, its boot code upgraded by PCI address.
class RecoveryCopy3414 : public velktest::VelkHost {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
    host_.add_dir("/var/tmp");
    testsupport::Nvm3410Builder b = testsupport::booting_nvm();
    for (uint32_t at : {0x104u, 0x154u, 0x1A8u})
      b.word(at, uint32_t(sim::family3410::kVelkVendor) << 16 | 0x3414);
    b.word(0x128, 0x8000);
    old_ = b.seal().bytes();
    sim::family3410::VelkPort p;
    p.nvm = old_;
    p.chip_id = 0x3414u << 16;
    p.device = 0x3414;
    p.subsystem_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
    p.subsystem = 0x1010;
    port_[0] = &add_velk(p);
    p.pci = "0000:05:00.1";
    p.ifname = "eth1";
    port_[1] = &add_velk(p);
    port_[1]->nvm_shared_with = port_[0];
    fw_ = dir_.file("fw");
    ASSERT_EQ(mkdir(fw_.c_str(), 0700), 0);
    // A first-format boot-code file (tag ".bc1").
    testsupport::write_bytes(fw_ + "/bc.bin",
                             testsupport::upgrade_record(1, 0x31636200,
                                                         testsupport::counting_image(0x500, 0x77)));
  }
  void TearDown() override { ForgetWrittenAdapters(); }
  // The tool's run on one port, by its PCI address.
  uint32_t flash(unsigned port) {
    ForgetWrittenAdapters();
    return oem_do_full_flash_PCI((fw_ + "/bc.bin").c_str(), 1, 0, 5, 0, port);
  }
  Bytes& nvm() { return port_[0]->nvm; }
  std::string copy_of_adapter() const {
    return oem::UpgradeDumpPath(mgmttest::mac_text(port_[0]->mac).c_str());
  }

  test_support::ScopedTempDir dir_;
  sim::Adapter* port_[2] = {};
  Bytes old_;
  std::string fw_;
};

TEST_F(RecoveryCopy3414, ARunKilledThroughOneFunctionIsBroughtBackThroughTheOther) {
  const uint64_t before = port_[0]->nvm_writes();
  ASSERT_EQ(flash(0), 1u);
  const Bytes new_nvm = nvm();
  const uint64_t writes = port_[0]->nvm_writes() - before;
  ASSERT_NE(new_nvm, old_);
  ASSERT_GT(writes, 0u);
  const std::string nvm_file = dir_.file("velk.nvm");
  for (uint64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("killed after write " + std::to_string(n) + " of " + std::to_string(writes));
    nvm() = old_;
    ASSERT_TRUE(port_[0]->keep_nvm_in_file(nvm_file));
    ASSERT_TRUE(testsupport::run_killed_after_nvm_write(*port_[0], n, [&] { flash(0); }));
    ASSERT_TRUE(port_[0]->load_nvm_from_file());
    ASSERT_TRUE(host_.exists(copy_of_adapter())) << "the copy outlives the killed run";
    const bool torn = nvm() != old_;

    port_[0]->fail_nvm_write(1, EIO);
    const uint32_t rc = flash(1);
    EXPECT_NE(rc, 1u);
    if (rc == 14) {
      EXPECT_EQ(nvm(), old_) << "reported restored";
    }
    if (torn) {
      EXPECT_EQ(rc, 110u) << "the bringing back failed";
      EXPECT_TRUE(host_.exists(copy_of_adapter()));
    }

    EXPECT_EQ(flash(1), 1u);
    EXPECT_EQ(nvm(), new_nvm);
    EXPECT_FALSE(host_.exists(copy_of_adapter()));
  }
}

}  // namespace
