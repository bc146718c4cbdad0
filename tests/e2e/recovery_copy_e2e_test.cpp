// The NVM recovery copy belongs to the adapter, not to one function: all
// functions of a simulated four-port W7 read and write one NVM, and a run
// through one function that is killed midway is brought back by the next
// run through another, found by the adapter its side file records even
// when the listing or a MAC changed in between. A copy that cannot be
// trusted, or is not the only one, is refused and kept. A run killed while
// it removes the copy of a finished upgrade never has the old NVM written
// back. Through the exported flash-by-PCI-address call on the simulated
// server; the same for the two functions of a family 3410 dual-port (3414)
// adapter, and for two such cards side by side on one bus.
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

const std::string kFolder = recovery::kDumpFolder;

// The names the copies folder holds.
std::vector<std::string> folder_names(sim::Host& host) {
  std::vector<std::string> names;
  host.list_dir(kFolder, names);
  return names;
}

// The copies and their side files by name, with what they hold (the
// images that killed runs held left aside).
std::map<std::string, std::string> copy_files(sim::Host& host) {
  std::map<std::string, std::string> files;
  for (const std::string& name : folder_names(host))
    if (name.rfind("Image#_", 0) != 0) files[name] = host.file_content(kFolder + "/" + name);
  return files;
}

// How many copies in the folder hold these bytes.
size_t copies_holding(sim::Host& host, const Bytes& nvm) {
  size_t n = 0;
  for (const std::string& name : folder_names(host))
    if (name.rfind("NVMDump#_", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".BIN") == 0 &&
        host.file_content(kFolder + "/" + name) == std::string(nvm.begin(), nvm.end()))
      ++n;
  return n;
}

// Replaces the side file's line that starts with key (a newline first).
void edit_side(sim::Host& host, const std::string& dump, const std::string& key,
               const std::string& line) {
  std::string side = host.file_content(recovery::SideName(dump));
  const size_t at = side.find(key);
  ASSERT_NE(at, std::string::npos) << key;
  side.replace(at + 1, side.find('\n', at + 1) - at - 1, line);
  host.add_file(recovery::SideName(dump), side);
}

// What the row tables need of an adapter on the simulated host.
struct Rig {
  sim::Host* host = nullptr;
  sim::Adapter* owner = nullptr;  // holds the NVM
  std::function<uint32_t(unsigned fn)> flash;
  std::function<uint32_t(unsigned fn)> flash_unforced;  // no "-F": the versions are compared
  std::string nvm_file;           // where a killed run leaves the NVM
  std::string named_copy;         // the copy named for function 0
  Bytes old_nvm;
};

// Between a killed run and the next, a reboot may list other functions or
// give them other MACs, so the two runs name the copy differently: the
// next run (through function 1, its first write failing) finds the copy by
// the adapter its side file records and fails to bring the NVM back (110,
// copy kept); it never takes the torn NVM as its own copy, nor reports it
// restored. A clean run then brings it back and upgrades it.
void copy_found_after_listing_changes(Rig& rig, const std::vector<uint64_t>& kills) {
  sim::Host& host = *rig.host;
  sim::Adapter& owner = *rig.owner;
  // What a clean run through function 1 makes of the NVM.
  owner.nvm = rig.old_nvm;
  ASSERT_EQ(rig.flash(1), 1u);
  const Bytes upgraded = owner.nvm;
  ASSERT_NE(upgraded, rig.old_nvm);

  sim::Interface* fn0 = host.find_interface(owner.ifname);
  ASSERT_NE(fn0, nullptr);
  const sim::Interface listed = *fn0;
  auto unlist = [&] { host.remove_interface(listed.name); };
  auto relist = [&] { host.add_interface(listed); };
  auto new_mac = [&] {
    host.find_interface(listed.name)->hwaddr = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  };
  auto old_mac = [&] { host.find_interface(listed.name)->hwaddr = listed.hwaddr; };
  auto moved = [&] { edit_side(host, rig.named_copy, "\nlocation ", "location 0001:83:00"); };
  auto none = [] {};
  const struct Row {
    const char* what;
    std::function<void()> before_kill, after_kill, at_end;
  } rows[] = {
      {"function 0 unlisted in the killed run", unlist, relist, none},
      {"function 0 unlisted in the next runs", none, unlist, relist},
      {"function 0's MAC changed after the kill", none, new_mac, old_mac},
      {"the adapter at a location no longer listed", none, moved, none},
  };
  for (const Row& row : rows) {
    for (uint64_t n : kills) {
      SCOPED_TRACE(std::string(row.what) + ", killed after write " + std::to_string(n));
      owner.nvm = rig.old_nvm;
      ASSERT_TRUE(owner.keep_nvm_in_file(rig.nvm_file));
      row.before_kill();
      ASSERT_TRUE(testsupport::run_killed_after_nvm_write(owner, n, [&] { rig.flash(1); }));
      ASSERT_TRUE(owner.load_nvm_from_file());
      row.after_kill();
      const Bytes torn = owner.nvm;
      ASSERT_NE(torn, rig.old_nvm);

      owner.fail_nvm_write(1, EIO);
      EXPECT_EQ(rig.flash(1), 110u) << "the bringing back failed";
      EXPECT_EQ(copies_holding(host, rig.old_nvm), 1u) << "the killed run's copy is kept";

      EXPECT_EQ(rig.flash(1), 1u);
      EXPECT_TRUE(owner.nvm == upgraded) << "brought back and upgraded";
      EXPECT_TRUE(folder_names(host).empty()) << ::testing::PrintToString(folder_names(host));
      row.at_end();
    }
  }
}

// A copy that names the adapter but cannot be trusted, or is not the only
// one that names it, is refused (111): every copy is kept and nothing is
// written. Each row changes the folder that a run through the adapter's
// last function, killed after its first write, left.
void untrusted_copies_refused(Rig& rig, unsigned last_fn) {
  sim::Host& host = *rig.host;
  sim::Adapter& owner = *rig.owner;
  const std::string second = kFolder + "/NVMDump#_0210180000EE.BIN";
  auto other_ids = [&](const std::string& dump) {
    const std::string side = host.file_content(recovery::SideName(dump));
    const size_t pci = side.find("\npci ");
    ASSERT_NE(pci, std::string::npos);
    std::string line = side.substr(pci + 1, side.find('\n', pci + 1) - pci - 1);
    line.back() = line.back() == '0' ? '1' : '0';  // the subsystem id
    edit_side(host, dump, "\npci ", line);
  };
  const struct Row {
    const char* what;
    std::function<void(const std::string& dump)> change;
  } rows[] = {
      {"the adapter's location with other ids", other_ids},
      {"a second copy that names the adapter",
       [&](const std::string& dump) {
         host.add_file(second, host.file_content(dump));
         host.add_file(recovery::SideName(second), host.file_content(recovery::SideName(dump)));
       }},
      {"a whole copy of an NVM of another size",
       [&](const std::string& dump) {
         const std::string bytes = host.file_content(dump) + std::string(4096, '\xFF');
         host.add_file(dump, bytes);
         edit_side(host, dump, "\nsha256 ", "sha256 " + sha256(bytes));
         edit_side(host, dump, "\nsize ", "size " + std::to_string(bytes.size()));
       }},
      {"another adapter's copy at this run's name",
       [&](const std::string& dump) {
         edit_side(host, dump, "\nlocation ", "location 0001:83:00");
         edit_side(host, dump, "\nmac ", "mac 0210180000EE");
       }},
      {"a copy its digest refuses",
       [&](const std::string& dump) {
         std::string bytes = host.file_content(dump);
         bytes[bytes.size() / 2] ^= 1;
         host.add_file(dump, bytes);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    host.remove_tree(kFolder);
    owner.nvm = rig.old_nvm;
    ASSERT_TRUE(owner.keep_nvm_in_file(rig.nvm_file));
    ASSERT_TRUE(testsupport::run_killed_after_nvm_write(owner, 1, [&] { rig.flash(last_fn); }));
    ASSERT_TRUE(owner.load_nvm_from_file());
    ASSERT_TRUE(host.exists(rig.named_copy)) << "named for function 0";
    row.change(rig.named_copy);
    const std::map<std::string, std::string> left = copy_files(host);

    const Bytes torn = owner.nvm;
    const uint64_t writes = owner.nvm_writes();
    EXPECT_EQ(rig.flash(1), 111u);
    EXPECT_EQ(owner.nvm_writes(), writes) << "nothing written";
    EXPECT_TRUE(owner.nvm == torn);
    EXPECT_TRUE(copy_files(host) == left) << "every copy kept as it was";
  }
}

// A run that ends without changing the NVM (the image is not newer: 2)
// removes its copy through the same steps as any failed run. Killed right
// after each change it makes in the copies folder, it never leaves a copy
// without its side file (which no later run could trust), and the next
// run through function 1 ends as a clean one.
void killed_in_a_run_that_changes_nothing(Rig& rig, const Bytes& upgraded) {
  sim::Host& host = *rig.host;
  sim::Adapter& owner = *rig.owner;
  owner.nvm = upgraded;
  uint64_t steps = 0;
  host.after_folder_step = [&](const std::string&, const std::string&) { ++steps; };
  ASSERT_EQ(rig.flash_unforced(0), 2u);
  host.after_folder_step = nullptr;
  ASSERT_TRUE(owner.nvm == upgraded);
  ASSERT_GT(steps, 2u);
  for (uint64_t k = 1; k <= steps; ++k) {
    SCOPED_TRACE("killed after folder step " + std::to_string(k) + " of " + std::to_string(steps));
    owner.nvm = upgraded;
    ASSERT_TRUE(owner.keep_nvm_in_file(rig.nvm_file));
    ASSERT_TRUE(testsupport::run_killed_after_folder_step(host, k, [&] { rig.flash_unforced(0); }));
    ASSERT_TRUE(owner.load_nvm_from_file());
    for (const std::string& name : folder_names(host))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".BIN") == 0 &&
          name.rfind("NVMDump#_", 0) == 0) {
        EXPECT_TRUE(host.exists(recovery::SideName(kFolder + "/" + name)))
            << name << " left without its side file";
      }
    EXPECT_EQ(rig.flash_unforced(1), 2u);
    EXPECT_TRUE(owner.nvm == upgraded);
    EXPECT_TRUE(folder_names(host).empty()) << ::testing::PrintToString(folder_names(host));
  }
}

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
  uint32_t flash(unsigned fn, int force = 1) {
    ForgetWrittenAdapters();
    const sim::PciAddress& pci = server_.w7.at(fn)->pci;
    return oem_do_full_flash_PCI(package_.c_str(), force, static_cast<int>(pci.domain),
                                 static_cast<int>(pci.bus), pci.device, pci.function);
  }
  std::vector<std::string> copies() { return folder_names(host_); }
  std::string copy_of_adapter() const {
    char mac[13];
    const auto& m = owner_->mac;
    snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return oem::UpgradeDumpPath(mac);
  }
  Rig rig() {
    Rig r;
    r.host = &host_;
    r.owner = owner_;
    r.flash = [this](unsigned fn) { return flash(fn); };
    r.flash_unforced = [this](unsigned fn) { return flash(fn, 0); };
    r.nvm_file = dir_.file("w7.nvm");
    r.named_copy = copy_of_adapter();
    r.old_nvm = old_;
    return r;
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

TEST_F(RecoveryCopyW7, ACopyIsFoundWhenTheListingOrAMacChangedAfterTheKill) {
  clean_run();
  ASSERT_GE(writes_, 10u);
  Rig rig = this->rig();
  copy_found_after_listing_changes(rig, {3, 6, 10});
}

TEST_F(RecoveryCopyW7, CopiesThatCannotBeTrustedAreRefusedAndKept) {
  clean_run();
  Rig rig = this->rig();
  untrusted_copies_refused(rig, 3);
}

TEST_F(RecoveryCopyW7, ARunKilledAsItRemovesAnUnusedCopyLeavesNoCopyWithoutItsSideFile) {
  clean_run();
  Rig rig = this->rig();
  killed_in_a_run_that_changes_nothing(rig, new_);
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
// both ports' ids, its boot code upgraded by PCI address; beside it on the
// bus (device 1) a second card of the same ids, whose NVM differs in its
// MAC.
class RecoveryCopy3414 : public velktest::VelkHost {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
    host_.add_dir("/var/tmp");
    old_ = card_nvm(nullptr);
    const uint8_t mac_b[6] = {0x02, 0x10, 0x18, 0x34, 0x14, 0xB0};
    old_b_ = card_nvm(&mac_b);
    ASSERT_NE(old_, old_b_);
    add_card(0, old_, port_);
    add_card(1, old_b_, port_b_);
    fw_ = dir_.file("fw");
    ASSERT_EQ(mkdir(fw_.c_str(), 0700), 0);
    // A first-format boot-code file (tag ".bc1").
    testsupport::write_bytes(fw_ + "/bc.bin",
                             testsupport::upgrade_record(1, 0x31636200,
                                                         testsupport::counting_image(0x500, 0x77)));
  }
  void TearDown() override { ForgetWrittenAdapters(); }
  static Bytes card_nvm(const uint8_t (*mac)[6]) {
    testsupport::Nvm3410Builder b = testsupport::booting_nvm();
    for (uint32_t at : {0x104u, 0x154u, 0x1A8u})
      b.word(at, uint32_t(sim::family3410::kVelkVendor) << 16 | 0x3414);
    b.word(0x128, 0x8000);
    if (mac) b.mac(0x134, *mac);
    return b.seal().bytes();
  }
  void add_card(unsigned device, const Bytes& nvm, sim::Adapter* (&ports)[2]) {
    sim::family3410::VelkPort p;
    p.nvm = nvm;
    p.chip_id = 0x3414u << 16;
    p.device = 0x3414;
    p.subsystem_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
    p.subsystem = 0x1010;
    for (unsigned fn = 0; fn < 2; ++fn) {
      p.pci = "0000:05:0" + std::to_string(device) + "." + std::to_string(fn);
      p.ifname = "eth" + std::to_string(2 * device + fn);
      ports[fn] = &add_velk(p);
    }
    ports[1]->nvm_shared_with = ports[0];
  }
  // The tool's run on one port, by its PCI address (device 1: the card
  // beside).
  uint32_t flash(unsigned port, unsigned device = 0) {
    ForgetWrittenAdapters();
    return oem_do_full_flash_PCI((fw_ + "/bc.bin").c_str(), 1, 0, 5, static_cast<int>(device),
                                 static_cast<int>(port));
  }
  Bytes& nvm() { return port_[0]->nvm; }
  std::string copy_of_adapter() const {
    return oem::UpgradeDumpPath(mgmttest::mac_text(port_[0]->mac).c_str());
  }
  Rig rig() {
    Rig r;
    r.host = &host_;
    r.owner = port_[0];
    r.flash = [this](unsigned fn) { return flash(fn); };
    r.nvm_file = dir_.file("velk.nvm");
    r.named_copy = copy_of_adapter();
    r.old_nvm = old_;
    return r;
  }
  // The writes of a clean run through port 0.
  uint64_t clean_writes() {
    const uint64_t before = port_[0]->nvm_writes();
    EXPECT_EQ(flash(0), 1u);
    const uint64_t writes = port_[0]->nvm_writes() - before;
    nvm() = old_;
    return writes;
  }

  test_support::ScopedTempDir dir_;
  sim::Adapter* port_[2] = {};
  sim::Adapter* port_b_[2] = {};
  Bytes old_, old_b_;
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

TEST_F(RecoveryCopy3414, ACopyIsFoundWhenTheListingOrAMacChangedAfterTheKill) {
  const uint64_t writes = clean_writes();
  ASSERT_GT(writes, 0u);
  Rig rig = this->rig();
  copy_found_after_listing_changes(rig, {1, (writes + 1) / 2, writes});
}

TEST_F(RecoveryCopy3414, CopiesThatCannotBeTrustedAreRefusedAndKept) {
  Rig rig = this->rig();
  untrusted_copies_refused(rig, 1);
}

// Two cards of the same ids side by side on one bus (devices 0 and 1): a
// run on the first killed after any of its writes, then a run through the
// second card: nothing of the first card's copy reaches the second, which
// is upgraded from its own NVM; the first card's copy waits for it.
TEST_F(RecoveryCopy3414, ACardsCopyNeverReachesTheCardBesideIt) {
  const uint64_t writes = clean_writes();
  ASSERT_EQ(flash(1, 1), 1u);
  const Bytes new_b = port_b_[0]->nvm;
  ASSERT_EQ(flash(0), 1u);
  const Bytes new_a = nvm();
  const std::string nvm_file = dir_.file("velk.nvm");
  for (uint64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("card A killed after write " + std::to_string(n) + " of " + std::to_string(writes));
    nvm() = old_;
    port_b_[0]->nvm = old_b_;
    ASSERT_TRUE(port_[0]->keep_nvm_in_file(nvm_file));
    ASSERT_TRUE(testsupport::run_killed_after_nvm_write(*port_[0], n, [&] { flash(0); }));
    ASSERT_TRUE(port_[0]->load_nvm_from_file());
    const Bytes torn = nvm();
    const std::map<std::string, std::string> left = copy_files(host_);

    EXPECT_EQ(flash(1, 1), 1u);
    EXPECT_TRUE(port_b_[0]->nvm == new_b) << "card B upgraded from its own NVM";
    EXPECT_TRUE(nvm() == torn) << "card A untouched";
    EXPECT_TRUE(copy_files(host_) == left) << "card A's copy untouched";

    EXPECT_EQ(flash(1), 1u);
    EXPECT_TRUE(nvm() == new_a);
    EXPECT_TRUE(folder_names(host_).empty()) << ::testing::PrintToString(folder_names(host_));
  }
}

}  // namespace
