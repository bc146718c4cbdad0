// A family 3410 adapter upgraded the way the update tool does it: a
// discovery file of the tool's own (discovery lists no family 3410
// adapter) handed to the flash-from-file entry point with a firmware
// folder, over the real filter, the upgrade command and the real engine on
// a simulated velk adapter. The NVM is dumped first and written back when
// the upgrade fails, so with the n-th NVM write failing, for every n over
// the run, the NVM ends either old or new, never a mix, and the outcome
// written into the discovery file says which.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/tsly_debug.h"
#include "host/adapter.h"
#include "oem/engine/engine_bridge.h"
#include "engine/engine_callback.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/entry/oem_frame.h"
#include "oem/commands/interp.h"
#include "oem/commands/recovery_dump.h"
#include "oem/flash/flash_commands.h"
#include "oem/model/device_model.h"
#include "orvn_oem.h"
#include "sim/family3410/velk_adapter.h"
#include "tests/support/diag_holder.h"
#include "tests/support/killed_run.h"
#include "tests/family3410/velk_fixture.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/step_hook.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_faults.h"

namespace {

using testsupport::Bytes;

constexpr uint32_t tag(const char (&t)[5]) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) w |= uint32_t(t[i] == '.' ? 0 : uint8_t(t[i])) << (8 * i);
  return w;
}

// A function of the server maker's adapter with the given chip and NVM.
sim::family3410::VelkPort server_port(uint16_t chip, const Bytes& nvm) {
  sim::family3410::VelkPort p;
  p.nvm = nvm;
  p.chip_id = uint32_t(chip) << 16;
  p.device = chip;
  p.subsystem_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
  p.subsystem = 0x1010;
  return p;
}

// Where two NVM images first differ, as text ("none" when equal).
std::string first_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "offset " + std::to_string(i) + ": " + std::to_string(a[i]) + " for " +
             std::to_string(b[i]);
  return "none";
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of the first action_status after `after` in a discovery file.
std::string status_after(const std::string& xml, const std::string& after) {
  const size_t at = xml.find(after);
  if (at == std::string::npos) return "<no " + after + ">";
  const std::string key = "<action_status value=\"";
  const size_t s = xml.find(key, at);
  if (s == std::string::npos) return "<none>";
  return xml.substr(s + key.size(), xml.find('"', s + key.size()) - s - key.size());
}

class Flash3410 : public velktest::VelkHost {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
    host_.add_dir("/var/tmp");
    old_ = adapter_nvm(with_agent_);
    adapter_ = &add_velk(server_port(0x3410, old_));
    mac_text_ = mgmttest::mac_text(adapter_->mac);
    fw_dir_ = dir_.file("fw");
    ASSERT_EQ(mkdir(fw_dir_.c_str(), 0700), 0);
    // A first-format boot-code file: its chips and medium are not checked.
    const Bytes file = testsupport::upgrade_record(1, tag(".bc1"),
                                                   testsupport::counting_image(0x500, 0x77));
    std::ofstream(fw_dir_ + "/bc.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  // The adapter's NVM, with or without a boot agent.
  static Bytes adapter_nvm(bool with_agent) {
    testsupport::Nvm3410Builder b = testsupport::booting_nvm();
    if (with_agent) b.image(0, 0x10000000, 1, 0x2000, agent(0x0708));
    const uint8_t mac[6] = {0x00, 0x10, 0x18, 0x00, 0x00, 0x01};
    b.mac(0x134, mac);
    b.word(0x104, uint32_t(sim::family3410::kVelkVendor) << 16 | 0x3410);  // its own ids
    b.word(0x128, 0x8000);  // and its size
    return b.seal().bytes();
  }
  // A boot agent ROM for the adapter's ids, cut to the length given.
  static Bytes matching_agent(uint16_t revision, size_t length = 0) {
    Bytes rom = agent(revision);
    if (length) rom.resize(length);
    rom[0x1C + 4] = 0x5B, rom[0x1C + 5] = 0x1F;  // vendor and device of the PCI data
    rom[0x1C + 6] = 0x10, rom[0x1C + 7] = 0x34;
    return rom;
  }
  void write_agent_file(const Bytes& rom) {
    std::ofstream(fw_dir_ + "/pxe.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
  }
  // The tool's discovery file: the boot code to flash, the boot agent
  // skipped (or the other way round).
  std::string discovery_file(const std::string& bc_file = "bc.bin", bool pxe = false) {
    return dir_.write(
        "discovery.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kv_rom_discovery version=\"2.0.0.0\">\n"
        "  <takes_effect value=\"\" />\n  <devices>\n    <device>\n"
        "      <device_id value=\"eth0\" />\n      <nictype value=\"TSX3410\" />\n"
        "      <venid value=\"1F5B\" />\n      <devid value=\"3410\" />\n"
        "      <fw_item>\n        <type value=\"PXE\" />\n"
        "        <firmware_file value=\"pxe.bin\" />\n"
        "        <action value=\"" + std::string(pxe ? "upgrade" : "skip") + "\" />\n"
        "        <action_status value=\"\" />\n      </fw_item>\n"
        "      <fw_item>\n        <type value=\"Bootcode\" />\n"
        "        <firmware_file value=\"" + bc_file + "\" />\n"
        "        <action value=\"" + std::string(pxe ? "skip" : "upgrade") + "\" />\n"
        "        <action_status value=\"\" />\n"
        "      </fw_item>\n    </device>\n  </devices>\n</kv_rom_discovery>\n");
  }
  uint32_t flash(bool pxe = false) {
    xml_ = discovery_file("bc.bin", pxe);
    const uint32_t rc = oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str());
    written_ = read_text(xml_);
    return rc;
  }
  std::string bootcode_status() const { return status_after(written_, "Bootcode"); }
  std::string dump_path() const { return oem::UpgradeDumpPath(mac_text_.c_str()); }
  // Where the upgrade holds the image it checked.
  std::string held_path() const {
    return std::string(recovery::kDumpFolder) + "/Image#_" + std::to_string(getpid()) + ".0." +
           mac_text_ + ".BIN";
  }

  // A PCI 3.0 boot agent ROM of one unit.
  static Bytes agent(uint16_t revision) {
    return testsupport::rom_chain(std::vector<testsupport::RomSpec>{{0, 3, revision, 0, 0, 1}});
  }

  bool with_agent_ = false;  // the NVM carries a boot agent
  test_support::ScopedTempDir dir_;
  sim::Adapter* adapter_ = nullptr;
  Bytes old_;
  std::string mac_text_, fw_dir_, xml_, written_;
};

TEST_F(Flash3410, AnUpgradeWritesTheNewImageKeepsTheAdaptersDataAndRestartsIt) {
  host_.clear_net_requests();
  ASSERT_EQ(flash(), 1u) << written_;
  EXPECT_EQ(bootcode_status(), "1") << written_;
  EXPECT_EQ(status_after(written_, "PXE"), "") << "a skipped item is left as it is";
  EXPECT_NE(written_.find("<takes_effect value=\"deferred\"/>"), std::string::npos) << written_;
  EXPECT_NE(adapter_->nvm, old_);
  EXPECT_EQ(testsupport::validate_nvm(adapter_->nvm), std::vector<std::string>{});
  EXPECT_TRUE(std::equal(old_.begin() + 0x134, old_.begin() + 0x13C,
                         adapter_->nvm.begin() + 0x134))
      << "the adapter's MAC stays";
  EXPECT_TRUE(std::equal(old_.begin() + 0x100, old_.begin() + 0x130,
                         adapter_->nvm.begin() + 0x100))
      << "and so do its ids and size";
  EXPECT_FALSE(host_.exists(dump_path())) << "no dump is left behind";
  size_t flag_sets = 0;
  for (const auto& r : host_.net_requests())
    if (r.request == SIOCSIFFLAGS) ++flag_sets;
  EXPECT_EQ(flag_sets, 2u) << "the adapter is restarted (down and up)";
}

// The caller's firmware folder may hold links to its files.
TEST_F(Flash3410, AFirmwareFileThatIsALinkIsFlashed) {
  ASSERT_EQ(rename((fw_dir_ + "/bc.bin").c_str(), dir_.file("bc_real.bin").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("bc_real.bin").c_str(), (fw_dir_ + "/bc.bin").c_str()), 0);
  ASSERT_EQ(flash(), 1u) << written_;
  EXPECT_EQ(bootcode_status(), "1") << written_;
  EXPECT_NE(adapter_->nvm, old_);
}

class Flash3410Agent : public Flash3410 {
 protected:
  Flash3410Agent() { with_agent_ = true; }
};

// A boot agent ROM of 0x101 bytes, not a whole number of words, replacing
// the one the adapter carries (the filter upgrades only what the NVM
// holds): the image is read as long as it is and programmed with its zero
// padding.
TEST_F(Flash3410Agent, ARawImageWhoseLengthIsNotAWholeNumberOfWordsIsProgrammed) {
  Bytes rom = matching_agent(0x0709, 0x101);
  rom[0x100] = 0xA5;
  write_agent_file(rom);
  ASSERT_EQ(flash(true), 1u) << written_;
  EXPECT_EQ(status_after(written_, "PXE"), "1") << written_;
  EXPECT_EQ(testsupport::validate_nvm(adapter_->nvm), std::vector<std::string>{});
  uint32_t at = 0, count = 0;
  ASSERT_TRUE(testsupport::find_entry(adapter_->nvm, 0x10000000, &at, &count));
  Bytes padded = rom;
  padded.resize(0x104, 0);
  EXPECT_EQ(testsupport::file_form(adapter_->nvm, at, 0x104), padded);
}

// Nothing one call read of an NVM stands for the next call. A call ends on
// a read of the NVM's first bytes, as an engine command that only reads
// does (the bridge keeps that read), another tool then puts a boot agent on
// the adapter, and the next call's filter finds it: the agent is upgraded.
TEST_F(Flash3410, ASecondCallSeesTheNvmAsAnotherToolLeftIt) {
  const oem_entry::FrameSpec reader = {"reads_the_directory", nullptr, false, true, false, false,
                                       false};
  ASSERT_EQ(oem_entry::RunEntryPoint(reader, [&](oem_entry::OemCall& call) {
              if (call.Start() != 0 || !call.Discover(fw_dir_.c_str(), true) ||
                  AllDevices.size() != 1)
                return 1u;
              const Device& adapter = AllDevices.front();
              oem::SelectDevice(adapter);
              if (engine_mgmt::calls().InitDiag(adapter.m_handle) != 0) return 2u;
              uint32_t directory[4] = {};
              const uint32_t rc =
                  g_VelkHelper.td_read_nv_mem_blk(0, 0x14, sizeof directory, directory, false);
              engine_mgmt::calls().UnInitDiag(adapter.m_handle);
              return rc;
            }),
            0u);
  adapter_->nvm = adapter_nvm(true);
  write_agent_file(matching_agent(0x0709));
  ASSERT_EQ(flash(true), 1u) << written_;
  EXPECT_EQ(status_after(written_, "PXE"), "1") << written_;
}

TEST_F(Flash3410, AFileTheFilterRefusesIsNeverWritten) {
  const Bytes wrong = testsupport::upgrade_record(1, tag(".kcf"), testsupport::counting_image(0x100, 1));
  std::ofstream(fw_dir_ + "/bc.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(wrong.data()), static_cast<std::streamsize>(wrong.size()));
  EXPECT_EQ(flash(), 106u) << written_;
  EXPECT_EQ(bootcode_status(), "15") << written_;
  EXPECT_EQ(adapter_->nvm, old_);
  EXPECT_EQ(adapter_->nvm_writes(), 0u);
}

// The caller's boot-code file is replaced by a record the filter refuses,
// at each step of the run in turn (the NVM read for the recovery copy,
// the copy's rename, the engine's first request, ...): before the check
// the check refuses it and nothing is written; after it the engine
// programs the checked bytes, never the file's new ones.
TEST_F(Flash3410, AFileReplacedAtAnyStepOfTheRunIsNeverWrittenForTheCheckedOne) {
  ASSERT_EQ(flash(), 1u) << written_;
  const Bytes new_image = adapter_->nvm;
  const std::string good = read_text(fw_dir_ + "/bc.bin");
  const Bytes refused = testsupport::upgrade_record(1, tag(".kcf"),
                                                    testsupport::counting_image(0x100, 1));
  const std::string swap = dir_.file("swap.bin");
  testsupport::StepHook hook(host_);
  platform::ScopedPlatform use(hook);
  adapter_->nvm = old_;
  hook.arm(0, nullptr);
  ASSERT_EQ(flash(), 1u) << written_;
  const uint64_t steps = hook.steps();
  int upgraded = 0, kept = 0;
  for (uint64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("replaced at step " + std::to_string(n) + " of " + std::to_string(steps));
    adapter_->nvm = old_;
    std::ofstream(fw_dir_ + "/bc.bin", std::ios::binary) << good;
    hook.arm(n, [&] {
      std::ofstream(swap, std::ios::binary)
          .write(reinterpret_cast<const char*>(refused.data()),
                 static_cast<std::streamsize>(refused.size()));
      ASSERT_EQ(rename(swap.c_str(), (fw_dir_ + "/bc.bin").c_str()), 0);
    });
    const uint32_t rc = flash();
    ASSERT_TRUE(hook.fired());
    if (adapter_->nvm == new_image) {
      ++upgraded;
      EXPECT_EQ(rc, 1u);
      EXPECT_EQ(bootcode_status(), "1");
    } else {
      ++kept;
      EXPECT_EQ(first_difference(adapter_->nvm, old_), "none") << "neither checked nor old";
      EXPECT_EQ(rc, 106u);
      EXPECT_NE(bootcode_status(), "1");
    }
    EXPECT_FALSE(host_.exists(dump_path()));
  }
  EXPECT_GT(upgraded, 0);
  EXPECT_GT(kept, 0);
}

// The library's own copy of the checked image cannot be written (a full
// disk): the item fails and the NVM is not touched.
TEST_F(Flash3410, AnImageThatCannotBeHeldFailsAndWritesNothing) {
  host_.fault_file(held_path(), sim::FileFault{0, std::nullopt, ENOSPC});
  EXPECT_EQ(flash(), 106u) << written_;
  EXPECT_NE(bootcode_status(), "1");
  EXPECT_EQ(adapter_->nvm, old_);
  EXPECT_EQ(adapter_->nvm_writes(), 0u);
  host_.clear_file_faults();
  EXPECT_FALSE(host_.exists(held_path()));
}

// A killed run (of a process of the same number) leaves its copy of
// another image: the next run holds the caller's file in its place and
// programs that.
TEST_F(Flash3410, AnImageHeldByAKilledRunIsNeverTheOneProgrammed) {
  ASSERT_EQ(flash(), 1u) << written_;
  const Bytes new_image = adapter_->nvm;
  adapter_->nvm = old_;
  const Bytes other = testsupport::upgrade_record(1, tag(".bc1"),
                                                  testsupport::counting_image(0x500, 0x33));
  host_.add_file(held_path(), std::string(other.begin(), other.end()));
  ASSERT_EQ(flash(), 1u) << written_;
  EXPECT_EQ(first_difference(adapter_->nvm, new_image), "none");
  EXPECT_FALSE(host_.exists(held_path()));
}

// The filter checks the bytes the engine is handed, not the caller's file
// as it stands later. The item's own check sees the good boot code; when
// the upgrade command reads the file it holds an iSCSI boot image (which
// the filter refuses as boot code and the engine would program), and the
// good boot code is back right after that read: nothing is written.
TEST_F(Flash3410, TheFilterChecksTheHeldBytesNotTheFileAsItIsLater) {
  const std::string bc = fw_dir_ + "/bc.bin", swap = fw_dir_ + "/swap.bin";
  const std::string good = read_text(bc);
  const Bytes bad = testsupport::upgrade_record(1, tag("..ib"),
                                                testsupport::counting_image(0x500, 0x44));
  auto put = [&](const std::string& bytes) {
    std::ofstream(swap, std::ios::binary) << bytes;
    ASSERT_EQ(rename(swap.c_str(), bc.c_str()), 0);
  };
  testsupport::StepHook hook(host_);
  platform::ScopedPlatform use(hook);
  TslyDebug::SetLogFile("/var/log/flash.log");
  hook.watch_for("Calling ProcessCommand", [&] { put(std::string(bad.begin(), bad.end())); });
  bool held = false;
  host_.after_folder_step = [&](const std::string& call, const std::string& path) {
    if (held || call != "write_new" || path.find("/Image#_") == std::string::npos) return;
    held = true;
    put(good);
  };
  EXPECT_EQ(flash(), 106u) << written_;
  host_.after_folder_step = nullptr;
  TslyDebug::SetLogFile("");
  ASSERT_TRUE(held);
  EXPECT_NE(bootcode_status(), "1");
  EXPECT_EQ(adapter_->nvm, old_);
  EXPECT_EQ(adapter_->nvm_writes(), 0u);
}

// Another process holds the adapter in diagnostic mode, from before the
// flash or from just before its engine command, and the NVM is not
// touched. Held before, the item fails as an adapter this process cannot
// have (4); taken in between, the engine's upgrade fails without diagnostic
// mode (7) and the log says another process holds the adapter.
TEST_F(Flash3410, AnAdapterHeldByAnotherProcessFailsAsInUse) {
  host_.add_dir("/var/log");
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "held before the flash" : "taken before the engine command");
    testsupport::DiagHolder other;
    testsupport::StepHook hook(host_);
    platform::ScopedPlatform use(hook);
    host_.add_file("/var/log/flash.log", "");
    TslyDebug::SetLogFile("/var/log/flash.log");
    if (before) {
      ASSERT_EQ(OVmapiInitializeEx(1), 0u);
      uint32_t handle = 0;
      ASSERT_EQ(OVmapiGetHandleByServiceName("eth0", &handle), 0u);
      ASSERT_EQ(other.hold(handle), 0u);
      ASSERT_EQ(OVmapiUninitialize(), 0u);
    } else {
      hook.watch_for("Calling ProcessCommand",
                     [&] { ASSERT_EQ(other.hold(g_AdapterInfoEx.handle), 0u); });
    }
    EXPECT_EQ(flash(), 106u) << written_;
    TslyDebug::SetLogFile("");
    EXPECT_EQ(bootcode_status(), before ? "4" : "7");
    const std::string log = host_.file_content("/var/log/flash.log");
    EXPECT_NE(log.find("in use by another process"), std::string::npos) << log;
    EXPECT_EQ(log.find("diagnostic mode could not be entered") != std::string::npos, !before)
        << log;
    EXPECT_EQ(adapter_->nvm, old_);
    EXPECT_EQ(adapter_->nvm_writes(), 0u);
  }
}

// Whole and torn failures alike.
TEST_F(Flash3410, EveryFailedWriteLeavesTheOldOrTheNewImageAndSaysWhich) {
  ASSERT_EQ(flash(), 1u) << written_;
  const Bytes new_image = adapter_->nvm;
  const uint64_t writes = adapter_->nvm_writes();
  ASSERT_GT(writes, 0u);
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    int restored = 0, upgraded = 0;
    for (uint64_t n = 1; n <= writes + 1; ++n) {
      SCOPED_TRACE(f.name);
      adapter_->nvm = old_;
      adapter_->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
      const uint32_t rc = flash();
      if (adapter_->nvm == new_image) {
        ++upgraded;
        EXPECT_EQ(rc, 1u) << "write " << n;
        EXPECT_EQ(bootcode_status(), "1") << "write " << n;
      } else {
        ++restored;
        EXPECT_EQ(first_difference(adapter_->nvm, old_), std::string("none"))
            << "write " << n << ": neither old nor new";
        EXPECT_EQ(rc, 106u) << "write " << n;
        EXPECT_EQ(bootcode_status(), "14") << "write " << n << ": restored from the dump";
      }
      EXPECT_FALSE(host_.exists(dump_path())) << "write " << n;
    }
    EXPECT_EQ(restored, static_cast<int>(writes)) << "every failed write was undone";
    EXPECT_EQ(upgraded, 1);
  }
}

TEST_F(Flash3410, ARestoreThatFailsTooIsReportedAsSuch) {
  ASSERT_EQ(flash(), 1u) << written_;
  adapter_->nvm = old_;
  // The first write of the upgrade and the first of the restore fail.
  adapter_->fail_nvm_write(1, EIO);
  adapter_->fail_nvm_write(2, EIO);
  EXPECT_EQ(flash(), 106u) << written_;
  const std::string status = bootcode_status();
  EXPECT_NE(status, "1");
  if (adapter_->nvm != old_) {
    EXPECT_EQ(status, "110") << "a torn NVM is never success";
  }
}

// A run killed after any of its NVM writes leaves the whole-NVM copy; the
// next run, its first write failing, never reports a restore onto a torn
// NVM and keeps the copy while the NVM is not whole; a clean run brings the
// NVM back and upgrades it.
TEST_F(Flash3410, ARunKilledAfterAnyWriteIsBroughtBackByTheNextRuns) {
  uint64_t before = adapter_->nvm_writes();
  ASSERT_EQ(flash(), 1u) << written_;
  const Bytes new_image = adapter_->nvm;
  const uint64_t writes = adapter_->nvm_writes() - before;
  ASSERT_GT(writes, 0u);
  const std::string nvm_file = dir_.file("velk.nvm");
  for (uint64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("killed after write " + std::to_string(n) + " of " + std::to_string(writes));
    adapter_->nvm = old_;
    ASSERT_TRUE(adapter_->keep_nvm_in_file(nvm_file));
    ASSERT_TRUE(testsupport::run_killed_after_nvm_write(*adapter_, n, [&] { flash(); }));
    ASSERT_TRUE(adapter_->load_nvm_from_file());
    ASSERT_TRUE(host_.exists(dump_path())) << "the copy outlives the killed run";
    const bool torn = adapter_->nvm != old_;

    adapter_->fail_nvm_write(1, EIO);
    EXPECT_NE(flash(), 1u) << written_;
    if (bootcode_status() == "14") {
      EXPECT_EQ(first_difference(adapter_->nvm, old_), "none") << "reported restored";
    }
    if (torn) {
      EXPECT_EQ(bootcode_status(), "110") << "the bringing back failed";
    }
    if (host_.exists(dump_path())) {
      EXPECT_EQ(host_.file_content(dump_path()), std::string(old_.begin(), old_.end()));
    } else {
      EXPECT_EQ(first_difference(adapter_->nvm, old_), "none");
    }

    EXPECT_EQ(flash(), 1u) << written_;
    EXPECT_EQ(bootcode_status(), "1");
    EXPECT_EQ(first_difference(adapter_->nvm, new_image), "none");
    EXPECT_FALSE(host_.exists(dump_path()));
  }
}

// The restore's writes answer success but land nothing: the NVM read back
// is not the copy, so the outcome is a failed restore (110), the copy kept.
TEST_F(Flash3410, ARestoreWhoseWritesLandNothingIsAFailedRestore) {
  adapter_->fail_nvm_write(1, EIO, 16);
  for (unsigned n = 2; n < 200; ++n) adapter_->fail_nvm_write(n, 0, 0);
  EXPECT_EQ(flash(), 106u) << written_;
  EXPECT_EQ(bootcode_status(), "110");
  EXPECT_NE(first_difference(adapter_->nvm, old_), "none");
  EXPECT_TRUE(host_.exists(dump_path()));
}

}  // namespace

namespace {

// Raw programming of the whole NVM from function 0 with -skip_options,
// through the real interpreter, its device and nvm commands, and the engine
// on simulated adapters: the listed options of every function of the
// adapter are kept, and no other adapter is touched.
class SkipOptionsHost : public velktest::VelkHost {
 protected:
  void TearDown() override {
    if (interp_) Tcl_DeleteInterp(interp_);
    ForgetWrittenAdapters();
    VelkHost::TearDown();
  }
  // The NVM of a chip with its ids at the given words, and its size.
  static Bytes chip_nvm(uint16_t chip, std::initializer_list<uint32_t> id_words) {
    testsupport::Nvm3410Builder b = testsupport::booting_nvm();
    for (uint32_t at : id_words) b.word(at, uint32_t(sim::family3410::kVelkVendor) << 16 | chip);
    b.word(0x128, 0x8000);
    return b.seal().bytes();
  }
  // Starts the management API over the functions added and reads their
  // records; the raw image is the first function's NVM as it stands.
  void start_functions() {
    start();
    for (size_t n = 0; n < ifnames_.size(); ++n) {
      const uint32_t h = handle(ifnames_[n].c_str());
      ASSERT_NE(h, 0u);
      info_[n].version = 16;
      details_[n].version = 13;
      ASSERT_EQ(OVmapiGetPhyNic(h, &info_[n]), 0u);
      ASSERT_EQ(OVmapiGetTSLYNicInfoEx(h, &details_[n]), 0u);
    }
    interp_ = CreateInterp();
    ASSERT_NE(interp_, nullptr);
    image_ = functions_[0]->nvm;
    file_ = dir_.write("raw.bin", std::string(image_.begin(), image_.end()));
  }
  sim::Adapter* add_function(sim::family3410::VelkPort p, const std::string& pci) {
    p.pci = pci;
    p.ifname = "eth" + std::to_string(ifnames_.size());
    ifnames_.push_back(p.ifname);
    functions_.push_back(&add_velk(p));
    return functions_.back();
  }
  // Done, or done and taking effect after a reboot.
  static bool succeeded(uint32_t code) { return code == 0 || code == 95; }
  // Runs a command line on a function the way the upgrade layer does.
  uint32_t run(int port, const std::vector<std::string>& words) {
    g_AdapterInfoEx = info_[port];
    g_TslyAdapterInfoEx = details_[port];
    g_uUpgRetCode = 0;
    EXPECT_TRUE(BuildUpgCommand(words));
    Tcl_ResetResult(interp_);
    ProcessCommand(interp_);
    result_ = Tcl_GetStringResult(interp_);
    return g_uUpgRetCode;
  }
  // Sets option 13 of a function through nvm cfg.
  void set_option13(int port, const std::string& value) {
    ASSERT_TRUE(succeeded(run(port, {"nvm", "cfg", "13=" + value}))) << g_uUpgRetCode << " " << result_;
    ASSERT_EQ(option13(port), value);
  }
  // Option 13 of a function as nvm cfg reads it.
  std::string option13(int port) {
    g_AdapterInfoEx = info_[port];
    g_TslyAdapterInfoEx = details_[port];
    const engine_mgmt::Calls& api = engine_mgmt::calls();
    EXPECT_EQ(api.InitDiag(info_[port].handle), 0u);
    g_VelkHelper.SetSelectedNIC(nvm_interface_internal(interp_, nullptr), 0);
    std::string value = "<failed>";
    if (EvalCommandWords(interp_, {"nvm", "cfg", "13="}) == TCL_OK)
      value = Tcl_GetStringResult(interp_);
    api.UnInitDiag(info_[port].handle);
    return value;
  }
  std::vector<std::string> skip13() const {
    return {"_prg", "-raw", "-skip_options", "13", "0", file_};
  }

  test_support::ScopedTempDir dir_;
  Bytes image_;
  std::vector<sim::Adapter*> functions_;
  std::vector<std::string> ifnames_;
  OV_ADAPTER_INFO_EX info_[3]{};
  OV_TSLY_ADAPTER_INFO_EX details_[3]{};
  Tcl_Interp* interp_ = nullptr;
  std::string file_, result_;
};

// A dual-port 3414: two functions on one bus sharing one NVM.
class SkipOptions3414 : public SkipOptionsHost {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
    host_.add_dir("/var/tmp");
    const sim::family3410::VelkPort p = server_port(0x3414, chip_nvm(0x3414, {0x104, 0x154, 0x1A8}));
    port0_ = add_function(p, "0000:05:00.0");
    add_function(p, "0000:05:00.1")->nvm_shared_with = port0_;
    start_functions();
    // Each function blinks its LEDs its own way; the image does neither.
    set_option13(0, "2");
    set_option13(1, "1");
  }

  sim::Adapter* port0_ = nullptr;
};

TEST_F(SkipOptions3414, EveryFunctionsOptionsAreKeptAcrossARawProgram) {
  ASSERT_TRUE(succeeded(run(0, skip13()))) << g_uUpgRetCode << " " << result_;
  EXPECT_EQ(option13(0), "2") << "the function the command ran for keeps its option";
  EXPECT_EQ(option13(1), "1") << "and so does the other";
  // Without the list the image's value lands on both.
  ASSERT_TRUE(succeeded(run(0, {"_prg", "-raw", "0", file_}))) << g_uUpgRetCode << " " << result_;
  EXPECT_EQ(option13(0), "0");
  EXPECT_EQ(option13(1), "0");
}

// A bracketed option value is evaluated by the command table's interpreter:
// ordinary Tcl still gives the value; a script reaching for the file system
// makes nothing and its entry is ignored.
TEST_F(SkipOptions3414, ABracketedValueReachesNoFile) {
  const std::string made = dir_.file("made");
  const std::string before = option13(0);
  ASSERT_TRUE(succeeded(run(0, {"nvm", "cfg", "13=[::tcl::file::mkdir " + made + "; set x 1]"})))
      << g_uUpgRetCode << " " << result_;
  struct stat st;
  EXPECT_NE(stat(made.c_str(), &st), 0) << "the folder was made";
  EXPECT_EQ(option13(0), before) << "the entry is ignored";
  ASSERT_NE(before, "3");
  ASSERT_TRUE(succeeded(run(0, {"nvm", "cfg", "13=[expr {1 + 2}]"})))
      << g_uUpgRetCode << " " << result_;
  EXPECT_EQ(option13(0), "3");
}

TEST_F(SkipOptions3414, ARestoreThatFailsIsReported) {
  const Bytes before = port0_->nvm;
  const uint64_t start = port0_->nvm_writes();
  ASSERT_TRUE(succeeded(run(0, skip13()))) << g_uUpgRetCode << " " << result_;
  const uint64_t writes = port0_->nvm_writes() - start;
  ASSERT_GT(writes, 1u);
  port0_->nvm = before;
  port0_->fail_nvm_write(static_cast<unsigned>(writes), EIO);  // the restore's last write
  EXPECT_EQ(run(0, skip13()), 18u) << result_;
  EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
}

// A single-function 3410 card with another family 3410 card beside it: in
// another slot of its bus, on its bus number in another domain, or on
// another bus. The other card is another adapter: never selected (held by
// another process it does not stop the command) and never written.
class SkipOptionsTwoCards : public SkipOptionsHost,
                            public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    VelkHost::SetUp();
    host_.add_dir("/var/tmp");
    const sim::family3410::VelkPort p = server_port(0x3410, chip_nvm(0x3410, {0x104}));
    add_function(p, "0000:05:00.0");
    add_function(p, GetParam());
    start_functions();
    set_option13(0, "2");
    set_option13(1, "1");
  }
};

TEST_P(SkipOptionsTwoCards, TheOtherCardIsNeitherSelectedNorWritten) {
  sim::Adapter& other = *functions_[1];
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by another process" : "free");
    testsupport::DiagHolder holder;
    if (held) {
      ASSERT_EQ(holder.hold(info_[1].handle), 0u);
    }
    const Bytes theirs = other.nvm;
    const uint64_t writes = other.nvm_writes();
    ASSERT_TRUE(succeeded(run(0, skip13()))) << g_uUpgRetCode << " " << result_;
    EXPECT_EQ(other.nvm_writes(), writes);
    EXPECT_EQ(other.nvm, theirs);
    holder.release();
    EXPECT_EQ(option13(0), "2");
    EXPECT_EQ(option13(1), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(Slots, SkipOptionsTwoCards,
                         ::testing::Values("0000:05:01.0", "0001:05:00.0", "0000:07:00.0"));

}  // namespace
