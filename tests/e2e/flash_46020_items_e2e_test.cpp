// Family 46020 NVM items the way the update tool flashes them: discovery
// over a real firmware folder on the simulated server, then the
// flash-from-file entry point with the discovery file it wrote, down to
// the simulated W7's NVM. A 46020 adapter is offered its single images
// inside its package item (discovery gives it package and PHY items only);
// the upgrade runs inside a dump of the NVM, so with the n-th NVM write
// failing the NVM ends old (restored) or new, never a mix.
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/tsly_debug.h"
#include "oem/commands/interp.h"
#include "oem/entry/oem_frame.h"
#include "oem/commands/recovery_dump.h"
#include "oem/flash/flash_commands.h"
#include "orvn_oem.h"
#include "ovmapi.h"
#include "sim/family46020/fixtures.h"
#include "sim/host.h"
#include "tests/support/diag_holder.h"
#include "tests/support/file_size_cap.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/killed_run.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server.h"
#include "tests/support/oem_server_road.h"
#include "tests/support/real_member_folders.h"
#include "tests/support/step_hook.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upgrade_file_builder.h"
#include "tests/support/xml_check.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::Bytes;
using testsupport::NvmGen;
using testsupport::W7Member;

using testsupport::kW7MacAt;
using testsupport::kW7OtherImages;
using testsupport::kW7PciIdsAt;
using testsupport::same_range;

constexpr const char* kEngineLog = "/var/log/orvn_engine.log";

// EEPROM reads that reach the NVM's last page fail while armed: only a
// whole-NVM dump reads there, so the dump fails and nothing else does.
class TailReadsFail : public testsupport::ForwardingPlatform {
 public:
  TailReadsFail(platform::Platform& to, uint64_t nvm_size)
      : ForwardingPlatform(to), tail_(nvm_size - 4096) {}
  int net_request(const char* ifname, unsigned long request, void* arg) override {
    if (request == SIOCETHTOOL) {
      const auto* rq = static_cast<const ifreq*>(arg);
      uint32_t cmd = 0;
      memcpy(&cmd, rq->ifr_data, sizeof cmd);
      ethtool_eeprom hdr{};
      if (cmd == ETHTOOL_GEEPROM) memcpy(&hdr, rq->ifr_data, sizeof hdr);
      if (cmd == ETHTOOL_GEEPROM && uint64_t(hdr.offset) + hdr.len > tail_) return EIO;
    }
    return ForwardingPlatform::net_request(ifname, request, arg);
  }

 private:
  uint64_t tail_;
};

class Flash46020Items : public testsupport::OemServerRoad {
 protected:
  Flash46020Items() : OemServerRoad(0x4600) {}
  void SetUp() override {
    OemServerRoad::SetUp();
    w7_ = server_.w7[0];
    old_ = w7_->nvm;
    ASSERT_EQ(testsupport::validate_nvm46020(old_, NvmGen::W7), std::vector<std::string>{});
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
  std::string dump_path() const {
    char mac[13];
    snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", w7_->mac[0], w7_->mac[1], w7_->mac[2],
             w7_->mac[3], w7_->mac[4], w7_->mac[5]);
    return oem::UpgradeDumpPath(mac);
  }
  bool dump_left() const { return host_.exists(dump_path()); }
  // Another process takes the W7 into diagnostic mode.
  void hold_w7(testsupport::DiagHolder& other) {
    ASSERT_EQ(OVmapiInitializeEx(1), 0u);
    uint32_t handle = 0;
    ASSERT_EQ(OVmapiGetHandleByServiceName("eth6", &handle), 0u);
    ASSERT_EQ(other.hold(handle), 0u);
    ASSERT_EQ(OVmapiUninitialize(), 0u);
  }

  sim::Adapter* w7_ = nullptr;
  Bytes old_;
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
    for (uint32_t at : kW7MacAt) EXPECT_TRUE(same_range(nvm, old_, at, 6)) << "MAC at " << at;
    for (uint32_t at : kW7PciIdsAt) EXPECT_TRUE(same_range(nvm, old_, at, 8)) << "ids at " << at;
    for (const W7Member& other : kinds) {
      if (other.nvm_type == kind.nvm_type) continue;
      EXPECT_EQ(testsupport::nvm_image_bytes(nvm, other.nvm_type),
                testsupport::nvm_image_bytes(old_, other.nvm_type))
          << other.row;
    }
    for (uint32_t type : kW7OtherImages)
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
          // The NVM is whole again: the adapter leaves diagnostic mode and
          // is restarted (down and up).
          EXPECT_EQ(restarts(), 2u);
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
  TslyDebug::SetLogFile(kEngineLog);
  dir_.write("discovery.xml", discovered);
  before = w7_->nvm_writes();
  w7_->fail_nvm_write(2, EIO);
  w7_->fail_nvm_write(static_cast<unsigned>(with_restore), EIO);
  EXPECT_EQ(flash(), 106u) << written_;
  EXPECT_EQ(w7_->nvm_writes() - before, with_restore);
  EXPECT_EQ(status(), "110") << "upgrade failed and the restore failed too";
  // The copy is then the only sound image of the NVM: it stays, whole and
  // private, and both logs name it.
  ASSERT_TRUE(dump_left());
  EXPECT_EQ(host_.file_content(dump_path()), std::string(old_.begin(), old_.end()));
  struct stat st;
  ASSERT_EQ(lstat(host_.real_path(dump_path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(host_.file_content(kEngineLog).find(dump_path()), std::string::npos);
  bool named = false;
  for (const std::string& line : syslog_) named = named || line.find(dump_path()) != std::string::npos;
  EXPECT_TRUE(named) << ::testing::PrintToString(syslog_);
}

// The whole-NVM copy of an upgrade outlives a run killed after any of its
// NVM writes: the next run brings the NVM back from it before anything
// else. With that run's first write failing too, the copy stays (whole,
// private) and nothing is reported restored that is not; a clean run then
// upgrades. The NVM is never left torn, nor "restored" onto a torn one.
TEST_F(Flash46020Items, ARunKilledAfterAnyWriteIsBroughtBackByTheNextRuns) {
  put("pkg.bin", testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}));
  ASSERT_EQ(discover(), 0u) << written_;
  const std::string discovered = written_;
  uint64_t before = w7_->nvm_writes();
  ASSERT_EQ(flash(), 1u) << written_;
  const Bytes new_nvm = w7_->nvm;
  const uint64_t writes = w7_->nvm_writes() - before;
  ASSERT_GT(writes, 1u);
  const std::string nvm_file = dir_.file("w7.nvm");
  auto run = [&] {
    dir_.write("discovery.xml", discovered);
    ForgetWrittenAdapters();
    return flash();
  };

  for (uint64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("killed after write " + std::to_string(n) + " of " + std::to_string(writes));
    reset_nvm();
    ASSERT_TRUE(w7_->keep_nvm_in_file(nvm_file));
    ASSERT_TRUE(testsupport::run_killed_after_nvm_write(*w7_, n, [&] { run(); }));
    ASSERT_TRUE(w7_->load_nvm_from_file());
    ASSERT_TRUE(dump_left()) << "the copy outlives the killed run";
    const bool torn = w7_->nvm != old_;

    w7_->fail_nvm_write(1, EIO);
    const uint32_t rc = run();
    EXPECT_NE(rc, 1u) << written_;
    if (status() == "14") {
      EXPECT_EQ(w7_->nvm, old_) << "reported restored";
    }
    if (torn) {
      EXPECT_EQ(status(), "110") << "the bringing back failed";
    }
    if (dump_left()) {
      EXPECT_EQ(host_.file_content(dump_path()), std::string(old_.begin(), old_.end()));
      struct stat st;
      ASSERT_EQ(lstat(host_.real_path(dump_path()).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
      EXPECT_EQ(w7_->nvm, old_) << "the copy went only with the NVM whole";
    }

    EXPECT_EQ(run(), 1u) << written_;
    EXPECT_EQ(status(), "1");
    EXPECT_EQ(w7_->nvm, new_nvm);
    EXPECT_FALSE(dump_left());
  }
}

// A copy left by an interrupted run that cannot be trusted is never
// written: the run is refused (111) and the copy kept for whoever repairs
// the adapter.
TEST_F(Flash46020Items, AnInterruptedRunsCopyThatDoesNotVerifyIsKeptAndNothingIsWritten) {
  put("pkg.bin", testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}));
  ASSERT_EQ(discover(), 0u) << written_;
  const std::string discovered = written_;
  const std::string nvm_file = dir_.file("w7.nvm");
  const std::string side = recovery::SideName(dump_path());
  struct Case {
    const char* what;
    std::function<void()> spoil;
  } cases[] = {
      {"a byte of the copy changed",
       [&] {
         std::string copy = host_.file_content(dump_path());
         copy[copy.size() / 2] ^= 0x5A;
         host_.add_file(dump_path(), copy);
       }},
      {"the copy cut short",
       [&] {
         std::string copy = host_.file_content(dump_path());
         host_.add_file(dump_path(), copy.substr(0, copy.size() - 4));
       }},
      {"the side file names another adapter",
       [&] {
         std::string text = host_.file_content(side);
         const size_t at = text.find("pci ");
         ASSERT_NE(at, std::string::npos) << text;
         text[at + 4] = text[at + 4] == 'f' ? 'e' : 'f';
         host_.add_file(side, text);
       }},
      // (Its location with another MAC, or its MAC at a location no longer
      // listed, is this adapter's copy, brought back.)
      {"the side file names another PCI location and MAC",
       [&] {
         std::string text = host_.file_content(side);
         const size_t at = text.find("\nlocation ");
         ASSERT_NE(at, std::string::npos) << text;
         text.replace(at + 10, 4, "0002");
         const size_t mac = text.find("\nmac ");
         ASSERT_NE(mac, std::string::npos) << text;
         text[mac + 5] = text[mac + 5] == 'F' ? 'E' : 'F';
         host_.add_file(side, text);
       }},
      {"no side file", [&] { host_.remove_tree(side); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    reset_nvm();
    ASSERT_TRUE(w7_->keep_nvm_in_file(nvm_file));
    ASSERT_TRUE(testsupport::run_killed_after_nvm_write(*w7_, 2, [&] {
      dir_.write("discovery.xml", discovered);
      ForgetWrittenAdapters();
      flash();
    }));
    ASSERT_TRUE(w7_->load_nvm_from_file());
    const Bytes torn = w7_->nvm;
    ASSERT_NE(torn, old_);
    k.spoil();
    const std::string spoiled = host_.file_content(dump_path());

    dir_.write("discovery.xml", discovered);
    ForgetWrittenAdapters();
    const uint64_t writes = w7_->nvm_writes();
    EXPECT_EQ(flash(), 106u) << written_;
    EXPECT_EQ(status(), "111");
    EXPECT_EQ(w7_->nvm_writes(), writes) << "nothing written";
    EXPECT_EQ(w7_->nvm, torn);
    ASSERT_TRUE(dump_left());
    EXPECT_EQ(host_.file_content(dump_path()), spoiled);
    host_.remove_tree(recovery::kDumpFolder);
  }
}

// The copies live in a folder of the library that it makes 0700; a folder
// there that is a link, or that others may write, is not used, and the
// upgrade is refused before anything is written.
TEST_F(Flash46020Items, TheCopiesFolderIsTheLibrarysOwn) {
  put("pkg.bin", testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}));
  ASSERT_EQ(discover(), 0u) << written_;
  const std::string discovered = written_;
  ASSERT_EQ(flash(), 1u) << written_;
  struct stat st;
  ASSERT_EQ(lstat(host_.real_path(recovery::kDumpFolder).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const std::string folder = host_.real_path(recovery::kDumpFolder);
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link to a folder",
       [&] {
         host_.add_dir("/tmp/elsewhere");
         host_.add_symlink(recovery::kDumpFolder, "/tmp/elsewhere");
       }},
      {"a folder others may write", [&] { ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
                                          ASSERT_EQ(chmod(folder.c_str(), 0777), 0); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    reset_nvm();
    host_.remove_tree(recovery::kDumpFolder);
    k.plant();
    dir_.write("discovery.xml", discovered);
    ForgetWrittenAdapters();
    const uint64_t writes = w7_->nvm_writes();
    EXPECT_EQ(flash(), 106u) << written_;
    EXPECT_EQ(status(), "7");
    EXPECT_EQ(w7_->nvm_writes(), writes);
    EXPECT_FALSE(dump_left());
    EXPECT_FALSE(host_.exists("/tmp/elsewhere/" + dump_path().substr(dump_path().rfind('/') + 1)));
  }
  host_.remove_tree(recovery::kDumpFolder);
}

// A failed write undone by a restore leaves the adapter as a success does:
// out of this process's diagnostic mode, so another process may enter it
// while the caller keeps the management API initialised.
TEST_F(Flash46020Items, AfterARestoreAnotherProcessMayEnterDiagnosticMode) {
  put("pkg.bin", testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}));
  ASSERT_EQ(discover(), 0u) << written_;
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  w7_->fail_nvm_write(2, EIO);
  EXPECT_EQ(flash(), 106u) << written_;
  EXPECT_EQ(status(), "14");
  EXPECT_EQ(w7_->nvm, old_);
  uint32_t handle = 0;
  ASSERT_EQ(OVmapiGetHandleByServiceName("eth6", &handle), 0u);
  int up[2];
  ASSERT_EQ(pipe(up), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const uint32_t rc = OVmapiInitDiag(handle);
    (void)!write(up[1], &rc, sizeof rc);
    _exit(0);  // the kernel gives the adapter back
  }
  uint32_t child_rc = 99;
  EXPECT_EQ(read(up[0], &child_rc, sizeof child_rc), static_cast<ssize_t>(sizeof child_rc));
  int st = 0;
  waitpid(pid, &st, 0);
  close(up[0]);
  close(up[1]);
  EXPECT_EQ(child_rc, 0u) << "this process still holds the adapter";
  EXPECT_EQ(OVmapiUninitialize(), 0u);
}

// A restore counts only when the NVM reads back as the copy. On a W7 the
// restore's writes answer success but land nothing; on a W6 (whose package
// road ends at the group-B deletion, the program writing nothing there) a
// byte changed after the copy was made, as a write that landed would. Both
// end 110, the copy kept.
TEST_F(Flash46020Items, ARestoreIsReportedOnlyWhenTheNvmReadsBackAsTheCopy) {
  sim::Adapter* w6 = server_.w6[0];
  const Bytes w6_old = w6->nvm;
  struct Case {
    const char* what;
    sim::Adapter* adapter;
    const char* ifname;
    Bytes package;
    std::function<void()> spoil;
  } cases[] = {
      {"W7, restore writes that land nothing", w7_, "eth6",
       testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}),
       [&] {
         w7_->fail_nvm_write(1, EIO, 64);
         for (unsigned n = 2; n < 400; ++n) w7_->fail_nvm_write(n, 0, 0);
       }},
      {"W6, a byte changed after the copy", w6, "eth4",
       testsupport::oem_server_board_package({testsupport::w7_member_kinds()[0]},
                                             sim::family46020::w6_chip().chip,
                                             sim::family46020::kW6Subsystem),
       [&] {
         w6->after_nvm_read = [](sim::Adapter& a, uint64_t offset, size_t len) {
           if (offset + len != a.nvm.size()) return;
           a.nvm[a.nvm.size() / 2] ^= 0x01;
           a.after_nvm_read = nullptr;
         };
       }},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.what);
    put("pkg.bin", k.package);
    ASSERT_EQ(discover(), 0u) << written_;
    ASSERT_EQ(testsupport::item_value(written_, "MBI", "firmware_file", k.ifname), "pkg.bin");
    ForgetWrittenAdapters();
    k.spoil();
    EXPECT_EQ(flash(), 106u) << written_;
    EXPECT_EQ(testsupport::item_value(written_, "MBI", "action_status", k.ifname), "110");
    char mac[13];
    const auto& m = k.adapter->mac;
    snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    EXPECT_TRUE(host_.exists(oem::UpgradeDumpPath(mac))) << "the copy is kept";
    k.adapter->after_nvm_read = nullptr;
    host_.remove_tree(recovery::kDumpFolder);
    reset_nvm();
    w6->nvm = w6_old;
  }
}

// A pre-upgrade dump that cannot be written stops the upgrade before any
// write, and the item reports the failure, not an upgrade.
TEST_F(Flash46020Items, AnUpgradeWhoseDumpCannotBeWrittenFailsAndWritesNothing) {
  put("pkg.bin", testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}));
  ASSERT_EQ(discover(), 0u) << written_;
  const uint64_t before = w7_->nvm_writes();
  {
    testsupport::FileSizeCap cap(w7_->nvm.size() / 2);
    EXPECT_EQ(flash(), 106u) << written_;
  }
  EXPECT_EQ(status(), "7");
  EXPECT_EQ(w7_->nvm_writes(), before);
  EXPECT_EQ(w7_->nvm, old_);
}

// The whole-NVM dump by PCI address: a dump that cannot be read or cannot
// be written is a failure and leaves no file.
TEST_F(Flash46020Items, ADumpByPciAddressThatIsNotMadeIsAFailure) {
  const auto& pci = w7_->pci;
  const std::string dump = dir_.file("nvm.bin");
  auto dump_by_pci = [&](const std::string& file) {
    return oem_get_full_flash_dump_PCI(file.c_str(), "NVM", pci.domain, pci.bus, pci.device,
                                       pci.function);
  };
  ASSERT_EQ(dump_by_pci(dump), 0u);
  EXPECT_EQ(testsupport::read_whole_file(dump).size(), w7_->nvm.size());
  struct stat st;
  {
    TailReadsFail tail(members_, w7_->nvm.size());
    platform::ScopedPlatform use_tail(tail);
    EXPECT_EQ(dump_by_pci(dump), 7u) << "the NVM cannot be read";
    EXPECT_NE(lstat(dump.c_str(), &st), 0);
  }
  {
    testsupport::FileSizeCap cap(w7_->nvm.size() / 2);
    EXPECT_EQ(dump_by_pci(dump), 7u) << "the file cannot be written whole";
    EXPECT_NE(lstat(dump.c_str(), &st), 0) << "no torn dump is left";
  }
  // A folder where nothing can be created (procfs).
  const std::string nowhere = "/proc/sys/orvn_nvm_" + std::to_string(getpid()) + ".bin";
  EXPECT_EQ(dump_by_pci(nowhere), 7u) << "the file cannot be created";
}

}  // namespace

namespace {

// The caller's package is replaced by another W7 package (another
// configuration-utility image) at each step of the run in turn. From the
// upgrade command's log line before its recovery copy on (its check is
// made by then) the NVM gets the checked package's image, never the
// other's; before it, either package may be the one checked and written.
TEST_F(Flash46020Items, APackageReplacedAfterItsCheckIsNeverTheOneWritten) {
  const W7Member a = testsupport::w7_member_kinds()[0];
  W7Member b = a;
  for (uint8_t& x : b.payload) x = static_cast<uint8_t>(x ^ 0x5A);
  const Bytes package_a = testsupport::oem_server_w7_package({a});
  const Bytes package_b = testsupport::oem_server_w7_package({b});
  put("pkg.bin", package_a);
  ASSERT_EQ(discover(), 0u) << written_;
  const std::string discovered = written_;
  // The upgrade's log lines are platform writes: one of them marks the step.
  TslyDebug::SetLogFile(kEngineLog);
  testsupport::StepHook hook(members_);
  platform::ScopedPlatform use(hook);
  hook.watch_for("szCmdStr");
  hook.arm(0, nullptr);
  ASSERT_EQ(flash(), 1u) << written_;
  const uint64_t steps = hook.steps();
  const uint64_t checked = hook.marked_at();
  ASSERT_GT(checked, 0u);
  const std::string swap = dir_.file("swap.bin");
  // Thousands of steps (the NVM is read in small pieces): every step
  // around the mark and the copy's renames, and an even sample of the rest.
  std::vector<uint64_t> ns;
  auto around = [&](uint64_t at) {
    for (uint64_t n = at > 10 ? at - 10 : 1; n <= std::min(steps, at + 10); ++n) ns.push_back(n);
  };
  around(checked);
  for (uint64_t r : hook.renames()) around(r);
  for (uint64_t n = 1; n < steps; n += steps / 60) ns.push_back(n);
  std::sort(ns.begin(), ns.end());
  ns.erase(std::unique(ns.begin(), ns.end()), ns.end());
  size_t late = 0;
  for (uint64_t n : ns) {
    SCOPED_TRACE("replaced at step " + std::to_string(n) + " of " + std::to_string(steps) +
                 ", marked at " + std::to_string(checked));
    reset_nvm();
    ForgetWrittenAdapters();
    put("pkg.bin", package_a);
    dir_.write("discovery.xml", discovered);
    hook.arm(n, [&] {
      testsupport::write_bytes(swap, package_b);
      ASSERT_EQ(rename(swap.c_str(), (fw_ + "/pkg.bin").c_str()), 0);
    });
    const uint32_t rc = flash();
    ASSERT_TRUE(hook.fired() || n + 10 > steps);
    const Bytes kcf = testsupport::upgraded_image(w7_->nvm, a.nvm_type);
    EXPECT_EQ(testsupport::validate_nvm46020(w7_->nvm, NvmGen::W7), std::vector<std::string>{});
    EXPECT_EQ(rc, 1u);
    EXPECT_EQ(status(), "1");
    if (n > checked) {
      ++late;
      EXPECT_EQ(kcf, a.payload) << "the checked package's image";
    } else {
      EXPECT_TRUE(kcf == a.payload || kcf == b.payload);
    }
    EXPECT_FALSE(dump_left());
  }
  EXPECT_GT(late, 0u);
}

// A CRC mismatch found before the package upgrade is in an image the
// package rewrites: the upgrade and its check after succeed, and so does
// the item.
TEST_F(Flash46020Items, AMismatchFoundBeforeAnUpgradeThatMendsItIsNoFailure) {
  const W7Member kcf = testsupport::w7_member_kinds()[0];
  const testsupport::NvmPlace at = testsupport::nvm_locate(old_, kcf.nvm_type);
  ASSERT_TRUE(at.found());
  w7_->nvm_owner().nvm[at.start + 8] ^= 0xFF;  // the functions share one NVM
  ASSERT_NE(testsupport::validate_nvm46020(w7_->nvm, NvmGen::W7), std::vector<std::string>{});
  put("pkg.bin", testsupport::oem_server_w7_package({kcf}));
  ASSERT_EQ(discover(), 0u) << written_;
  EXPECT_EQ(flash(), 1u) << written_;
  EXPECT_EQ(status(), "1");
  EXPECT_EQ(testsupport::upgraded_image(w7_->nvm, kcf.nvm_type), kcf.payload);
  EXPECT_EQ(testsupport::validate_nvm46020(w7_->nvm, NvmGen::W7), std::vector<std::string>{});
}

// Another process holds the W7 in diagnostic mode: the item fails as an
// adapter this process cannot have (4), not as a fault of its image, and
// nothing is written; once it is given back the item flashes.
TEST_F(Flash46020Items, AnAdapterHeldByAnotherProcessFailsAsInUse) {
  put("pkg.bin", testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}));
  ASSERT_EQ(discover(), 0u) << written_;
  const std::string discovered = written_;
  testsupport::DiagHolder other;
  ASSERT_NO_FATAL_FAILURE(hold_w7(other));
  EXPECT_EQ(flash(), 106u) << written_;
  EXPECT_EQ(status(), "4");
  EXPECT_EQ(w7_->nvm, old_);
  EXPECT_EQ(w7_->nvm_writes(), 0u);
  other.release();
  dir_.write("discovery.xml", discovered);
  EXPECT_EQ(flash(), 1u) << written_;
  EXPECT_EQ(status(), "1");
}

// The probe that tells whether a refused item's adapter is held by another
// process enters diagnostic mode only to see whether it can, and leaves it
// at once: another process can take the adapter right after.
TEST_F(Flash46020Items, TheInUseProbeLeavesTheAdapterFreeForOthers) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  uint32_t handle = 0;
  ASSERT_EQ(OVmapiGetHandleByServiceName("eth6", &handle), 0u);
  EXPECT_FALSE(oem::HeldElsewhere(handle));
  {
    testsupport::DiagHolder other;
    EXPECT_EQ(other.hold(handle), 0u) << "the probe kept the adapter";
    EXPECT_TRUE(oem::HeldElsewhere(handle));
  }
  EXPECT_EQ(OVmapiUninitialize(), 0u);
}

// The same through the adapter's PCI address, where no discovery file
// carries a status: the call's own code says it.
TEST_F(Flash46020Items, AnAdapterHeldByAnotherProcessIsInUseThroughItsPciAddress) {
  put("pkg.bin", testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}));
  const std::string image = fw_ + "/pkg.bin";
  const auto& pci = w7_->pci;
  auto flash_by_pci = [&] {
    return oem_do_full_flash_PCI(image.c_str(), 1, pci.domain, pci.bus, pci.device, pci.function);
  };
  testsupport::DiagHolder other;
  ASSERT_NO_FATAL_FAILURE(hold_w7(other));
  EXPECT_EQ(flash_by_pci(), 4u);
  EXPECT_EQ(w7_->nvm, old_);
  EXPECT_EQ(w7_->nvm_writes(), 0u);
  other.release();
  EXPECT_EQ(flash_by_pci(), 1u);
  EXPECT_GT(w7_->nvm_writes(), 0u);
}

}  // namespace
