// The engine's road to a simulated family 46020 adapter: an engine function
// called through the facade reads and writes the adapter's NVM through the
// callback record, the bridge and the management API, and ProcessCommand
// holds the adapter in diagnostic mode with real SysV semaphores, shared
// with another process.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "mgmtapi/diag.h"
#include "host/eeprom_magic.h"
#include "host/tsmapi.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_facade.h"
#include "tests/support/test_engine_targets.h"
#include "oem/commands/interp.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"
#include "tests/support/engine_sim_road.h"

namespace {

// Takes the byte at the lowest offset as the most significant, so the result does not depend on
// the host's byte order. The caller keeps at + 3 inside the vector.
uint32_t be32(const std::vector<uint8_t>& nvm, size_t at) {
  return uint32_t(nvm[at]) << 24 | uint32_t(nvm[at + 1]) << 16 | uint32_t(nvm[at + 2]) << 8 |
         nvm[at + 3];
}

class EngineRoad : public testsupport::EngineSimRoad {
 protected:
  EngineRoad() : EngineSimRoad({"0000:03:00.0", 0xE7, 0x46A0}) {}

  void fill_nvm(std::vector<uint8_t>& nvm) override {
    nvm.resize(8192);
    // The byte at i is (i * 13 + 5) mod 256, so neighbours differ and a shifted or byte-reversed
    // read shows. The word at 0x200 holds 05 12 1F 2C, which be32 reads as 0x05121F2C.
    for (size_t i = 0; i < nvm.size(); ++i) nvm[i] = static_cast<uint8_t>(i * 13 + 5);
  }

  // A failed CanDoDiag counts as not held; only a result of 0 together with a set flag means held.
  bool held_by_this_process() {
    ADAPTER_INFO copy;
    uint32_t in_diag = 0;
    return CanDoDiag(handle_, &in_diag, &copy) == 0 && in_diag != 0;
  }

  // Counts from the last clear_net_requests, so a test compares two counts or clears the record
  // first.
  size_t eeprom_reads() const {
    size_t n = 0;
    for (const auto& r : host_.net_requests())
      if (r.request == SIOCETHTOOL && r.ethtool_cmd == ETHTOOL_GEEPROM) ++n;
    return n;
  }
};

// What the test engine function read, and its result.
uint32_t g_plain = 0, g_swapped = 0, g_small[2] = {}, g_block[4] = {};
uint32_t g_status = 0;

// Leaves its results in globals for the test to compare. It must run through the facade, because
// it dereferences gpIVm2Nvm, which is null again once the facade call has returned.
int reads_and_writes_the_nvm(NVM_INTERFACE rec, int, Tcl_Obj* const[]) {
  NVM_INTERFACE& cur = *gpIVm2Nvm;  // deep engine code reaches the record so
  uint32_t rc = 0;
  rc |= rec.td_read_nv_mem32(rec.dev_selector, 0x200, &g_plain, false);
  rc |= rec.td_read_nv_mem32(rec.dev_selector, 0x200, &g_swapped, true);
  // The length is in bytes: 8 fills both words of g_small, the second from 0x14.
  rc |= cur.td_read_nv_mem_blk(cur.dev_selector, 0x10, 8, g_small, false);
  rc |= rec.td_read_nv_mem_blk(rec.dev_selector, 0x1000, 16, g_block, true);
  // The same value goes out in both byte orders: without the swap a little-endian host stores 44
  // 33 22 11, with it 11 22 33 44.
  rc |= rec.td_write_nv_mem32(rec.dev_selector, 0x300, 0x11223344u, false);
  rc |= rec.td_write_nv_mem32(rec.dev_selector, 0x304, 0x11223344u, true);
  uint32_t words[2] = {0xA1A2A3A4u, 0xB1B2B3B4u};
  rc |= cur.td_write_nv_mem_blk(cur.dev_selector, 0x1800, 8, words, true);
  // The results are joined by OR, so 0 here means that none of the calls failed.
  g_status = rc;
  return static_cast<int>(rc);
}

TEST_F(EngineRoad, AnEngineFunctionReadsAndWritesTheAdaptersNvmThroughTheRecord) {
  ScopedEngineTarget<EngineCmdFn> t(test_engine_targets().toe_nvm_fill_cmd,
                                    reads_and_writes_the_nvm);
  // The function is called directly and not by ProcessCommand, so the test enters diagnostic mode
  // itself; otherwise the reads and writes would be refused.
  ASSERT_EQ(OVmapiInitDiag(handle_), 0u);
  // A copy, not a reference, since the engine function changes the adapter's bytes.
  const std::vector<uint8_t> before = adapter_->nvm;

  EXPECT_EQ(gpIFwUpgVm2->toe_nvm_fill_cmd(nvm_interface_internal(interp_, nullptr), 0, nullptr), 0);
  EXPECT_EQ(g_status, 0u);
  EXPECT_EQ(gpIVm2Nvm, nullptr);

  // Reads: the bytes as the NVM stores them, or each word byte-reversed.
  uint32_t raw;
  memcpy(&raw, before.data() + 0x200, 4);
  EXPECT_EQ(g_plain, raw);
  EXPECT_EQ(g_swapped, be32(before, 0x200));
  memcpy(&raw, before.data() + 0x14, 4);
  EXPECT_EQ(g_small[1], raw);
  // The last of the four words read from 0x1000: 0x1000 + 3 * 4 = 0x100C.
  EXPECT_EQ(g_block[3], be32(before, 0x100C));

  // Writes: the simulated NVM holds the bytes, and nothing else changed.
  const std::vector<uint8_t>& after = adapter_->nvm;
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 0x300, after.begin() + 0x308),
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(be32(after, 0x1800), 0xA1A2A3A4u);
  EXPECT_EQ(be32(after, 0x1804), 0xB1B2B3B4u);
  std::vector<uint8_t> expect = before;
  // The two written ranges were checked above, so they are taken over from the result; the
  // comparison then fails only for a byte changed outside them.
  for (size_t i = 0x300; i < 0x308; ++i) expect[i] = after[i];
  for (size_t i = 0x1800; i < 0x1808; ++i) expect[i] = after[i];
  EXPECT_EQ(after, expect);
  EXPECT_TRUE(g_bIsEEPROMUpdate);
}

TEST_F(EngineRoad, SmallReadsReachTheDriverAsOneKilobyteRead) {
  ASSERT_EQ(OVmapiInitDiag(handle_), 0u);
  host_.clear_net_requests();
  // A block cached earlier would answer the first round without a driver request and leave nothing
  // to count.
  VelkHelper::InvalidateReadCache();
  uint32_t v[2];
  // The highest byte touched is 200 + 7 = 207, so all four reads lie in the first kilobyte.
  for (uint32_t off : {8u, 12u, 64u, 200u}) ASSERT_EQ(td_read_nv_mem_blk(0, off, 8, v, false), 0u);
  const size_t once = eeprom_reads();
  EXPECT_GE(once, 1u);
  for (uint32_t off : {8u, 12u, 64u, 200u}) ASSERT_EQ(td_read_nv_mem_blk(0, off, 8, v, false), 0u);
  // The second round repeats the same offsets and must add no driver request.
  EXPECT_EQ(eeprom_reads(), once);
  uint32_t expect;
  memcpy(&expect, adapter_->nvm.data() + 204, 4);
  // v still holds the last read, from offset 200, so its second word comes from 204.
  EXPECT_EQ(v[1], expect);
}

TEST_F(EngineRoad, WithoutDiagnosticModeTheManagementApiRefusesAndTheCodeIsMapped) {
  uint32_t v = 0;
  EXPECT_EQ(td_read_nv_mem32(0, 0x400, &v, false), 154u);  // not in diagnostic mode
  EXPECT_EQ(g_uUpgRetCode, 154u);
  EXPECT_EQ(td_write_nv_mem32(0, 0x400, 1, false), 154u);
  EXPECT_TRUE(g_bIsEEPROMUpdateFailed);
}

// ProcessCommand with real diagnostic-mode semaphores.
bool g_held_during_command = false;
// Tells a command that was never started from one that ran and failed.
int g_command_runs = 0;
uint32_t g_command_handle = 0;
// Looks at the hold from inside the command, as ProcessCommand has given it up again by the time
// it returns. The result is that of the write.
int checks_diag_and_writes(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  ++g_command_runs;
  ADAPTER_INFO copy;
  uint32_t in_diag = 0;
  g_held_during_command = CanDoDiag(g_command_handle, &in_diag, &copy) == 0 && in_diag != 0;
  return static_cast<int>(gpIVm2Nvm->td_write_nv_mem32(0, 0x500, 0xDEADBEEFu, true));
}

// Holds the adapter in diagnostic mode in a child process until released.
class Holder {
 public:
  // Returns only after the child has reported its OVmapiInitDiag result, so the caller can rely on
  // status() at once. If a pipe or the fork fails, or the child dies early, the status stays or
  // becomes 0xFFFFFFFF.
  explicit Holder(uint32_t handle) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      uint32_t rc = OVmapiInitDiag(handle);
      (void)!write(up[1], &rc, sizeof rc);
      // Blocks until release() sends a byte, or until the parent's end of the pipe closes, so the
      // child does not outlive a parent that dies.
      char c;
      (void)!read(down[0], &c, 1);
      // Skips the exit handlers and stdio buffers copied from the test process, which would
      // otherwise run or be flushed twice.
      _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies unreported gives end of
    // file below instead of a read that blocks for ever.
    close(up[1]);
    close(down[0]);
    to_child_ = down[1];
    if (read(up[0], &status_, sizeof status_) != sizeof status_) status_ = 0xFFFFFFFF;
    close(up[0]);
  }
  ~Holder() { release(); }
  // Waits for the child to end, so its process is gone on return. A second call, such as the
  // destructor's after an explicit one, does nothing.
  void release() {
    if (pid_ <= 0) return;
    char c = 'x';
    (void)!write(to_child_, &c, 1);
    int st = 0;
    waitpid(pid_, &st, 0);
    close(to_child_);
    pid_ = -1;
  }
  uint32_t status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  uint32_t status_ = 0xFFFFFFFF;
};

TEST_F(EngineRoad, ProcessCommandRunsTheCommandInsideDiagnosticModeAndQLeavesIt) {
  ScopedEngineTarget<EngineTclCmdFn> t(test_engine_targets().tcl_al_nvm_dump_cmd,
                                       checks_diag_and_writes);
  g_command_handle = handle_;
  g_command_runs = 0;
  ASSERT_TRUE(BuildUpgCommand({"_dump", "/var/tmp/NVMDump#_x.BIN"}));
  ProcessCommand(interp_);
  EXPECT_EQ(g_command_runs, 1);
  EXPECT_TRUE(g_held_during_command);
  EXPECT_FALSE(held_by_this_process());
  EXPECT_FALSE(g_bIsInDiag);
  EXPECT_EQ(be32(adapter_->nvm, 0x500), 0xDEADBEEFu);
  // A family 46020 write needs a reboot, not a restart.
  EXPECT_EQ(g_uUpgRetCode, 95u);
  // The adapter is free for another process again.
  Holder other(handle_);
  // Asked from a child process, since this process's own view could not show that others can
  // enter.
  EXPECT_EQ(other.status(), 0u);
}

TEST_F(EngineRoad, AnAdapterHeldByAnotherProcessIsNotWritten) {
  ScopedEngineTarget<EngineTclCmdFn> t(test_engine_targets().tcl_al_nvm_dump_cmd,
                                       checks_diag_and_writes);
  g_command_handle = handle_;
  g_command_runs = 0;
  const std::vector<uint8_t> before = adapter_->nvm;
  {
    Holder other(handle_);
    ASSERT_EQ(other.status(), 0u);
    ASSERT_TRUE(BuildUpgCommand({"_dump", "x"}));
    ProcessCommand(interp_);
    // The refusal comes before the command starts: no run is counted and the NVM stays as it was.
    EXPECT_EQ(g_command_runs, 0);
    EXPECT_EQ(g_uUpgRetCode, 14u);
    EXPECT_EQ(adapter_->nvm, before);
    EXPECT_FALSE(held_by_this_process());
  }
  // Once the other process let go, the next command runs.
  g_uUpgRetCode = 0;
  // Runs the command built inside the block above; it is not built again.
  ProcessCommand(interp_);
  EXPECT_EQ(g_command_runs, 1);
  EXPECT_TRUE(g_held_during_command);
  EXPECT_FALSE(held_by_this_process());
}

int fails_a_write(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  // The offset 0x100000 is far beyond the 8192 bytes that fill_nvm lays out.
  uint32_t v = 1;
  // Past the end of the NVM: the driver refuses.
  return static_cast<int>(gpIVm2Nvm->td_write_nv_mem_blk(0, 0x100000, 4, &v, false));
}

TEST_F(EngineRoad, AFailedWriteAfterAnEarlierOneKeepsTheAdapterUntilTheNextCommand) {
  g_command_handle = handle_;
  {
    ScopedEngineTarget<EngineTclCmdFn> t(test_engine_targets().tcl_al_nvm_dump_cmd,
                                         checks_diag_and_writes);
    ASSERT_TRUE(BuildUpgCommand({"_dump", "x"}));
    ProcessCommand(interp_);
    // The case needs an earlier successful write on record before the failing one.
    ASSERT_TRUE(g_bIsEEPROMUpdate);
  }
  {
    ScopedEngineTarget<EngineTclCmdFn> t(test_engine_targets().tcl_al_nvm_dump_cmd, fails_a_write);
    ProcessCommand(interp_);
    EXPECT_TRUE(held_by_this_process());  // "q" kept it
  }
  // The next command of this process uses the adapter it still holds and
  // lets it go.
  ScopedEngineTarget<EngineTclCmdFn> t(test_engine_targets().tcl_al_nvm_dump_cmd,
                                       checks_diag_and_writes);
  // Reset so that the count covers this last command alone, not the first one of the test.
  g_command_runs = 0;
  ProcessCommand(interp_);
  EXPECT_EQ(g_command_runs, 1);
  EXPECT_FALSE(held_by_this_process());
}

}  // namespace
