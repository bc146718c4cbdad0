// Two update tools on one host, one NVM: the four functions of the
// simulated server's W7 share one NVM, held in memory that a forked child
// shares with the test, as two processes share the real part. A run
// through function 0 in the child stops at one point of its run while the
// test, another process, flashes and dumps through the other functions:
// those are refused as the adapter being in use, write nothing, and the
// first run ends as if alone, its status telling what the NVM holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "oem/commands/recovery_dump.h"
#include "orvn_oem.h"
#include "tests/support/killed_run.h"
#include "tests/support/log_match.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server_road.h"
#include "tests/support/paused_run.h"
#include "tests/support/scoped_env.h"
#include "tests/support/upgrade_file_builder.h"

namespace {

using testsupport::count_of;
using testsupport::Bytes;

constexpr const char* kLibraryLog = "/tmp/KVFwUpgDbgLog.log";

Bytes file_bytes(const std::string& path) {
  const std::string text = testsupport::read_whole_file(path);
  return Bytes(text.begin(), text.end());
}

class OneNvmWriter : public testsupport::OemServerRoad {
 protected:
  OneNvmWriter() : OemServerRoad(0x4800) {}
  void SetUp() override {
    OemServerRoad::SetUp();
    owner_ = server_.w7[0];
    for (sim::Adapter* fn : server_.w7) ASSERT_EQ(&fn->nvm_owner(), owner_) << "one NVM";
    old_ = owner_->nvm;
    put("pkg.bin", testsupport::oem_server_w7_package({testsupport::w7_member_kinds()[0]}));
    package_ = fw_ + "/pkg.bin";
    dump_ = dir_.file("nvm.bin");
  }

  uint32_t flash(unsigned fn) {
    const sim::PciAddress& pci = server_.w7.at(fn)->pci;
    return oem_do_full_flash_PCI(package_.c_str(), 1, static_cast<int>(pci.domain),
                                 static_cast<int>(pci.bus), pci.device, pci.function);
  }
  uint32_t dump(unsigned fn, const std::string& file) {
    const sim::PciAddress& pci = server_.w7.at(fn)->pci;
    return oem_get_full_flash_dump_PCI(file.c_str(), "NVM", static_cast<int>(pci.domain), pci.bus,
                                       pci.device, pci.function);
  }
  // The NVM as it was, in memory shared with the children forked next.
  void share_old_nvm() {
    owner_->nvm = old_;
    ASSERT_TRUE(owner_->share_nvm_over_fork());
  }
  // The NVM a run through function 0 alone makes, and its count of writes.
  void clean_run() {
    share_old_nvm();
    const uint64_t before = owner_->nvm_writes();
    ASSERT_EQ(flash(0), 1u);
    new_ = owner_->nvm;
    writes_ = owner_->nvm_writes() - before;
    ASSERT_NE(new_, old_);
    ASSERT_GT(writes_, 10u);
  }
  std::vector<std::string> copies() {
    std::vector<std::string> names;
    host_.list_dir(recovery::kDumpFolder, names);
    return names;
  }
  bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  // What another process (this one) gets while the first run is stopped:
  // its flashes through functions 1 and 3 and its dumps through every
  // function are refused as the adapter in use, before anything is
  // written; so is the flash of the discovery file, which names the
  // adapter by its first function.
  void others_are_refused() {
    const uint64_t writes = owner_->nvm_writes();
    for (unsigned fn : {1u, 3u}) EXPECT_EQ(flash(fn), 4u) << "flash through function " << fn;
    for (unsigned fn = 0; fn < 4; ++fn) {
      EXPECT_EQ(dump(fn, dump_), 7u) << "dump through function " << fn;
      EXPECT_FALSE(exists(dump_)) << "no dump is left";
    }
    dir_.write("discovery.xml", discovered_);
    EXPECT_EQ(OemServerRoad::flash(), 106u);
    EXPECT_EQ(testsupport::item_value(written_, "MBI", "action_status", "eth6"), "4") << written_;
    EXPECT_EQ(owner_->nvm_writes(), writes) << "nothing written by the second process";
  }

  sim::Adapter* owner_ = nullptr;
  Bytes old_, new_;
  uint64_t writes_ = 0;
  std::string package_, dump_, discovered_;
};

// The first run stops at one of its steps: while its recovery copy is
// being made (before any NVM write), after its 1st, 2nd, 10th and last NVM
// write, while it restores the NVM after a failed write, and while it
// brings the NVM back from the copy of an earlier run killed midway. The
// second process's flashes and dumps are refused each time (4 and 7, 106
// with the item's 4 for the discovery file; logged as the adapter in use),
// and the first run's status is what the NVM holds
// when it ends: the new image (1) or the old NVM restored (14), no copy
// left; then the adapter is free again.
TEST_F(OneNvmWriter, AFlashOrADumpBesideAnotherProcesssFlashIsRefused) {
  testsupport::ScopedEnv debug("DEBUG_LEVEL", "1");
  share_old_nvm();
  ASSERT_EQ(discover(), 0u);
  discovered_ = written_;
  clean_run();
  // A run whose 3rd write fails restores the NVM from its copy: its last
  // write is the restore's.
  share_old_nvm();
  const uint64_t before = owner_->nvm_writes();
  owner_->fail_nvm_write(3, EIO);
  ASSERT_EQ(flash(0), 14u);
  const uint64_t restoring = owner_->nvm_writes() - before;
  ASSERT_GT(restoring, 3u);
  enum class Before { nothing, killed_run };
  struct Row {
    std::string name;
    uint64_t pause_after_write;  // 0: while the copy is being made
    unsigned failing_write;      // 0: none
    Before before;
    uint32_t code;
    bool ends_new;
  };
  const std::vector<Row> rows = {
      {"while the recovery copy is made", 0, 0, Before::nothing, 1, true},
      {"after the 1st write", 1, 0, Before::nothing, 1, true},
      {"after the 2nd write", 2, 0, Before::nothing, 1, true},
      {"after the 10th write", 10, 0, Before::nothing, 1, true},
      {"after the last write", writes_, 0, Before::nothing, 1, true},
      {"while restoring after a failed 3rd write", restoring, 3, Before::nothing, 14, false},
      {"while bringing back a killed run's copy", 2, 0, Before::killed_run, 1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    share_old_nvm();
    if (r.before == Before::killed_run) {
      ASSERT_TRUE(testsupport::run_killed_after_nvm_write(*owner_, 5, [&] { flash(2); }));
      const std::vector<std::string> left = copies();
      ASSERT_EQ(std::count_if(left.begin(), left.end(),
                              [](const std::string& n) { return n.rfind("NVMDump#_", 0) == 0; }),
                2)
          << "the killed run's copy and its side file";
    }
    const uint64_t base = owner_->nvm_writes();
    testsupport::PausedRun first;
    ASSERT_TRUE(first.start(
        [&](const testsupport::PausedRun::Pause& pause) {
          if (r.failing_write) owner_->fail_nvm_write(r.failing_write, EIO);
          if (r.pause_after_write == 0) {
            host_.after_folder_step = [pause](const std::string&, const std::string& path) {
              if (path.find("NVMDump#_") != std::string::npos) pause();
            };
          } else {
            owner_->after_nvm_write = [pause, at = base + r.pause_after_write](sim::Adapter&,
                                                                             uint64_t n) {
              if (n == at) pause();
            };
          }
        },
        [&] { return flash(0); }));
    ASSERT_TRUE(first.reached());
    others_are_refused();
    EXPECT_EQ(first.finish(), static_cast<int>(r.code));
    ASSERT_TRUE(owner_->load_shared_nvm());
    EXPECT_EQ(owner_->nvm, r.ends_new ? new_ : old_);
    EXPECT_TRUE(copies().empty()) << ::testing::PrintToString(copies());
    // Free again: a dump through function 1 reads the NVM as the run left it.
    ASSERT_EQ(dump(1, dump_), 0u);
    EXPECT_EQ(file_bytes(dump_), owner_->nvm);
    ASSERT_EQ(unlink(dump_.c_str()), 0);
  }
  const std::string log = host_.file_content(kLibraryLog);
  EXPECT_EQ(count_of(log, "oem_do_full_flash_PCI(): the adapter is in use by another process."),
            2 * rows.size())
      << log;
  EXPECT_EQ(count_of(log, "DeviceDumpNVM(): the adapter is in use by another process."),
            4 * rows.size())
      << log;
  EXPECT_EQ(count_of(log, "DeviceUpgrade(): the adapter is in use by another process."),
            rows.size())
      << log;
}

// While one process dumps the whole NVM through function 0, another may
// dump it too, through function 1, but not flash it.
TEST_F(OneNvmWriter, TwoDumpsMayReadTogetherButAFlashWaitsForNone) {
  share_old_nvm();
  uint64_t reads = 0;
  server_.w7[0]->after_nvm_read = [&](sim::Adapter&, uint64_t, size_t) { ++reads; };
  ASSERT_EQ(dump(0, dump_), 0u);
  server_.w7[0]->after_nvm_read = nullptr;
  ASSERT_GT(reads, 4u);
  ASSERT_EQ(unlink(dump_.c_str()), 0);

  const std::string first_dump = dir_.file("first.bin");
  testsupport::PausedRun first;
  ASSERT_TRUE(first.start(
      [&](const testsupport::PausedRun::Pause& pause) {
        // Near the end of the call: inside the dump's own reads.
        server_.w7[0]->after_nvm_read = [pause, n = uint64_t{0}, at = reads - 2](
                                            sim::Adapter&, uint64_t, size_t) mutable {
          if (++n == at) pause();
        };
      },
      [&] { return dump(0, first_dump); }));
  ASSERT_TRUE(first.reached());
  const uint64_t writes = owner_->nvm_writes();
  EXPECT_EQ(flash(1), 4u);
  EXPECT_EQ(owner_->nvm_writes(), writes);
  EXPECT_EQ(dump(1, dump_), 0u);
  EXPECT_EQ(file_bytes(dump_), old_);
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(file_bytes(first_dump), old_);
}

}  // namespace
