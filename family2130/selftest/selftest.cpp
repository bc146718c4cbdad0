// Hardware self-tests of the 1G line, run on an adapter whose old private
// driver is suspended: control registers, PHY registers, on-chip memory,
// the interrupt path, the two on-chip processors running a test program,
// the port LEDs and the NVRAM's check values. Every test that changes the
// chip's registers, memory or PHY gives back what it found, whichever way
// it ends.
#include "family2130/selftest/selftest.h"

#include <cstring>

#include "family2130/chip.h"
#include "family2130/selfboot.h"
#include "foundation/crc32.h"
#include "host/access.h"
#include "host/driver_info.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "host/private_driver.h"
#include "ovmapi.h"
#include "ovmapi_enable_device.h"
#include "platform/platform.h"

using namespace f2130;

namespace {

// Zero is the one success value, so the tests can chain their steps on rc == kPassed. The public
// functions return these numbers unchanged, which makes the values part of their interface.
enum : uint32_t {
  kPassed = 0,
  kAccessFailed = OVMAPI_E_REQUEST_FAILED,
  kNotSupported = OVMAPI_NOT_SUPPORTED_NIC,
  kNvramBad = OVMAPI_EEPROM_CORRUPTED,
  kCannotStop = OVMAPI_E_APE_STOP_FAILED,
  kNotInDiag = 64,
  kRegMismatch = OVMAPI_E_CONTROL_REG_TEST_FAILED,
  kMiiMismatch = OVMAPI_E_MII_REG_TEST_FAILED,
  kMemMismatch = OVMAPI_E_MEMORY_TEST_FAILED,
  kBadProgram = 69,
  kRxNoHalt = 70,
  kTxNoHalt = 71,
  kRxNoPass = 72,
  kTxNoPass = 73,
  kCannotStart = 74,
  kFirmwareDown = OVMAPI_E_APE_START_FAILED,
  kPrepReadFailed = OVMAPI_E_REG_READ_FAILED,
  kPrepWriteFailed = OVMAPI_E_REG_WRITE_FAILED,
};

constexpr uint32_t kMediaFiber = 4;
constexpr uint32_t kDriverSuspended = 5;
// Register 0 is the standard MII control register: bit 10 (isolate) cuts the PHY off from the
// MAC's data path, bit 15 (reset) brings its registers back to their defaults and so ends the
// isolation.
constexpr uint32_t kPhyControl = 0;
constexpr uint32_t kPhyIsolate = 0x0400;
constexpr uint32_t kPhyReset = 0x8000;
constexpr uint32_t kFlashUnlock = 0xF0;
constexpr uint32_t kMaxLedSeconds = 120;
constexpr uint32_t kExtBlock = 4096;
constexpr uint32_t kExtDefaultSize = 8u << 20;

void pause_ms(uint64_t ms) { platform::current().sleep_us(ms * 1000); }

// The block is cleared first, so a field the call leaves alone reads 0 instead of stack contents.
bool driver_info(ADAPTER_INFO* r, NICINFO_DRV_INFO* d) {
  memset(d, 0, sizeof *d);
  return GetDrvInfo(r, d, sizeof *d) != 0;
}

bool copper_2136_or_later(ADAPTER_INFO* r) { return Is2136OrLater(r) && IsUTP(r); }

// On these chips the fast-boot program counter is zeroed before the receive processor is halted or
// reset.
bool fast_boot_chip(ADAPTER_INFO* r) { return Is2164(r) || Is2166(r) || Is2175(r); }

// One register family (control or PHY registers) for the shared
// three-step check of a test table.
struct TableAccess {
  bool (*read)(ADAPTER_INFO*, uint32_t, uint32_t*);
  bool (*write)(ADAPTER_INFO*, uint32_t, uint32_t);
  uint32_t mismatch;
  // Each text is a format string that gets register, expected value and actual value in this
  // order, so a new one must take the same three 32-bit arguments.
  const char* ro_text;
  const char* rw1_text;
  const char* rw2_text;
};

bool reg_read(ADAPTER_INFO* r, uint32_t o, uint32_t* v) { return KQRegRd(r, o, v); }
bool reg_write(ADAPTER_INFO* r, uint32_t o, uint32_t v) { return KQRegWr(r, o, v); }
// Only an answer of exactly 1 counts as success here; any other result becomes false for the table
// check.
bool phy_read(ADAPTER_INFO* r, uint32_t o, uint32_t* v) { return KQPhyRd(r, o, v) == 1; }
bool phy_write(ADAPTER_INFO* r, uint32_t o, uint32_t v) { return KQPhyWr(r, o, v) == 1; }

const TableAccess kRegisterAccess = {
    reg_read, reg_write, kRegMismatch,
    "Register test failed at 0x%x. Expecting read-only value of 0x%x. The actual is 0x%x.",
    "Register test 1 failed at 0x%x. Expecting read-write value of 0x%x. The actual is 0x%x.",
    "Register test 2 failed at 0x%x. Expecting read-write value of 0x%x. The actual is 0x%x."};

const TableAccess kMiiAccess = {
    phy_read, phy_write, kMiiMismatch,
    "MII register test failed at 0x%x. Expecting read-only value of 0x%x. The actual is 0x%x.",
    "MII register test 1 failed at 0x%x. Expecting read-write value of 0x%x. The actual is 0x%x.",
    "MII register test 2 failed at 0x%x. Expecting read-write value of 0x%x. The actual is 0x%x."};

// Write 0, then every tested bit, checking the read-only bits keep their
// value and the read-write bits follow. The register gets its saved value
// back on every path once it was read.
uint32_t check_row(ADAPTER_INFO* r, const TableAccess& a, const RegTestRow& row) {
  // Example: saved 0x12 with ro 0x0F and rw 0xF0. After writing 0 the register must read 0x02,
  // after writing 0xFF it must read 0xF2; bits in neither mask are not compared.
  const uint32_t reg = row.offset, ro = row.read_only, rw = row.read_write;
  uint32_t saved = 0, v = 0;
  if (!a.read(r, reg, &saved)) return kAccessFailed;
  // The result of this write-back is ignored on purpose of the return value: the caller gets the
  // first failure, not a later one.
  auto fail = [&](uint32_t rc) {
    a.write(r, reg, saved);
    return rc;
  };
  if (!a.write(r, reg, 0) || !a.read(r, reg, &v)) return fail(kAccessFailed);
  if ((v & ro) != (saved & ro)) {
    LogMsg(kLogDiag, a.ro_text, reg, saved & ro, v & ro);
    return fail(a.mismatch);
  }
  if ((v & rw) != 0) {
    LogMsg(kLogDiag, a.rw1_text, reg, 0u, v & rw);
    return fail(a.mismatch);
  }
  // The read-only bits are written as 1 too, so a bit that wrongly takes a write shows up in
  // either direction: the first pass tries to clear it, this one to set it.
  if (!a.write(r, reg, rw | ro) || !a.read(r, reg, &v)) return fail(kAccessFailed);
  if ((v & ro) != (saved & ro)) {
    LogMsg(kLogDiag, a.ro_text, reg, saved & ro, v & ro);
    return fail(a.mismatch);
  }
  if ((v & rw) != rw) {
    LogMsg(kLogDiag, a.rw2_text, reg, rw, v & rw);
    return fail(a.mismatch);
  }
  // After a good check the write-back itself counts, because a register left at its test value is
  // a failure.
  return a.write(r, reg, saved) ? kPassed : kAccessFailed;
}

uint32_t check_table(ADAPTER_INFO* r, const TableAccess& a, const RegTestRow* table) {
  // The end mark in offset is the only bound, so every table must close with a kRegTableEnd row.
  // The first failing row ends the check.
  for (const RegTestRow* row = table; row->offset != kRegTableEnd; ++row) {
    uint32_t rc = check_row(r, a, *row);
    if (rc != kPassed) return rc;
  }
  return kPassed;
}

// The halt sequence of one processor: clear its state, ask it to halt,
// see whether it did.
enum class Halt { done, not_yet, access_failed };
// The state is cleared before the halt request, so a halted bit seen afterwards comes from this
// request and not from an earlier stop.
Halt halt_once(ADAPTER_INFO* r, uint32_t cpu) {
  uint32_t state = 0;
  if (!KQRegWr(r, cpu + kCpuState, 0xFFFFFFFFu) || !KQRegWr(r, cpu + kCpuMode, kCpuModeHalt) ||
      !KQRegRd(r, cpu + kCpuState, &state))
    return Halt::access_failed;
  return (state & kCpuStateHalted) ? Halt::done : Halt::not_yet;
}

uint32_t halt_cpu(ADAPTER_INFO* r, uint32_t cpu, uint32_t clock_bit, uint32_t no_halt,
                  bool fast_boot) {
  uint32_t clock = 0;
  if (!KQRegRd(r, kRegPciClockCtrl, &clock)) return kAccessFailed;
  if (clock & clock_bit) return kPassed;  // no clock: counts as halted
  if (fast_boot && !KQRegWr(r, kRegFastBootPc, 0)) return kAccessFailed;
  // Each round repeats the whole sequence, not just the read, for about 100 ms in all. A failed
  // access ends the loop at once; only a processor that keeps running uses up the rounds.
  for (int i = 0; i < 100; ++i) {
    Halt h = halt_once(r, cpu);
    if (h == Halt::done) return kPassed;
    if (h == Halt::access_failed) return kAccessFailed;
    pause_ms(1);
  }
  return no_halt;
}

// Polls a processor's breakpoint register for the program's pass mark:
// 0 passed, 28 the register could not be read, 1 no pass.
uint32_t wait_pass_mark(ADAPTER_INFO* r, uint32_t cpu) {
  uint32_t bp = 0;
  bool marked = false;
  // The mark sits in bits 16 to 23, and the loop leaves with the very value that carried it, so
  // the low half tested below belongs to the same read.
  for (int i = 0; i < 100; ++i) {
    if (!KQRegRd(r, cpu + kCpuHardwareBp, &bp)) return kAccessFailed;
    if (((bp >> 16) & 0xFF) == kCpuPassMark) {
      marked = true;
      break;
    }
    pause_ms(1);
  }
  // The mark alone is not enough: the low 16 bits must be 0 as well. A marked value with anything
  // else there is logged and reported as no pass.
  if (marked && (bp & 0xFFFF) == 0) return kPassed;
  LogMsg(kLogDiag, "CPU test failed: breakpoint register 0x%x reads 0x%x", cpu + kCpuHardwareBp,
         bp);
  return 1;
}

struct Section {
  uint32_t offset, address, length;
};

// The three sections of a program, checked against its size.
bool program_sections(const CpuProgram& p, Section out[3]) {
  // The header needs words 0 to 12: the magic in word 0, the start address in word 3 and three
  // triples of offset, address and length from word 4 on. The last triple ends at index 6 + 3 * 2
  // = 12.
  if (p.count < 13) return false;
  const uint64_t bytes = static_cast<uint64_t>(p.count) * 4;
  for (int i = 0; i < 3; ++i) {
    Section s{p.words[4 + 3 * i], p.words[5 + 3 * i], p.words[6 + 3 * i]};
    // Offset and length are in bytes and must be whole words, since the loader divides them by 4.
    // The sum is taken in 64 bits: 0xFFFFFFFC + 8 would wrap to 4 in 32 bits and pass the size
    // check.
    if (s.offset % 4 || s.length % 4 || static_cast<uint64_t>(s.offset) + s.length > bytes)
      return false;
    out[i] = s;
  }
  return true;
}

bool load_sections(ADAPTER_INFO* r, const CpuProgram& p, const Section* sections, uint32_t base,
                   bool chip_memory) {
  for (int i = 0; i < 3; ++i) {
    const Section& s = sections[i];
    const uint32_t* words = p.words + s.offset / 4;
    // Only the low 16 bits of the section's address are used, as a distance into the window:
    // address 0x08000100 lands at base + 0x100. This lets one program be loaded through different
    // windows.
    const uint32_t at = base + (s.address & 0xFFFF);
    int ok = chip_memory ? WriteCpuMemBlk2138(r, words, at, s.length / 4)
                         : WriteCpuMemBlk(r, words, at, s.length / 4);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int InDiagMode(ADAPTER_INFO* r) {
  NICINFO_DRV_INFO d;
  // A failed query counts as not suspended, so the tests that ask here refuse to run when the
  // driver's state is unknown.
  return driver_info(r, &d) && d.state == kDriverSuspended ? 1 : 0;
}

int WaitFirmwareLoaded(ADAPTER_INFO* r) {
  uint32_t word = 0;
  // Without readable chip memory the firmware cannot be watched, so a fixed wait of three seconds
  // stands in for the polling and the function still answers 1.
  if (!KQMemRd(r, 0xB58, &word)) {
    pause_ms(3000);
    return 1;
  }
  if (!(word & 0x80)) {  // no ASF firmware to wait for
    pause_ms(500);
    return 1;
  }
  // Any nonzero status ends the wait. Only 1500 polls with a status of 0, at least 1.5 seconds,
  // lead to the answer 0.
  for (int i = 0; i < 1500; ++i) {
    uint32_t status = 0;
    if (!KQMemRd(r, kMemFirmwareStatus, &status)) {
      pause_ms(3000);
      return 1;
    }
    if (status != 0) return 1;
    pause_ms(1);
  }
  LogMsg(kLogError, "WaitFirmwareLoaded() firmware did not come up\r\n");
  return 0;
}

namespace {

// The ethtool road: the interface goes down or up through the management
// API, which answers "not initialised" until it has handed its call down.
uint32_t enable_device(ADAPTER_INFO* r, uint32_t operation) {
  if (!selftest_switch_device) return OVMAPI_OVMAPI_NOT_INITIALIZED;
  return selftest_switch_device(r->service_name, operation);
}

}  // namespace

uint32_t (*selftest_switch_device)(const char* service_name, uint32_t operation) = nullptr;

uint32_t KQdiagSuspendDrv(ADAPTER_INFO* r) {
  // On the ethtool road the result of the management call is final; the wait for the firmware
  // belongs to the private driver's road alone.
  if (CanDoEthtool(r)) return enable_device(r, OVMAPI_DEVICE_DOWN);
  if (!SuspendDrv(r)) return kCannotStop;
  return WaitFirmwareLoaded(r) ? kPassed : kFirmwareDown;
}

uint32_t KQdiagResumeDriver(ADAPTER_INFO* r) {
  if (CanDoEthtool(r)) return enable_device(r, OVMAPI_DEVICE_UP);
  if (!ResumeDrv(r)) return kCannotStart;
  return WaitFirmwareLoaded(r) ? kPassed : kFirmwareDown;
}

uint32_t HaltCPURx(ADAPTER_INFO* r) {
  return halt_cpu(r, kRegRxCpuBase, kClockRxCpuDisable, kRxNoHalt, fast_boot_chip(r));
}

uint32_t HaltCPUTx(ADAPTER_INFO* r) {
  // The last argument is false because the fast-boot counter is zeroed only for the receive
  // processor.
  return halt_cpu(r, kRegTxCpuBase, kClockTxCpuDisable, kTxNoHalt, false);
}

uint32_t ResetCPURx(ADAPTER_INFO* r) {
  uint32_t clock = 0;
  uint32_t rc = kPassed;
  // A failed clock read also takes this branch, so the reset is skipped only when the clock is
  // known to be off; rc then stays at kPassed.
  if (!KQRegRd(r, kRegPciClockCtrl, &clock) || !(clock & kClockRxCpuDisable)) {
    if (fast_boot_chip(r)) KQRegWr(r, kRegFastBootPc, 0);
    KQRegWr(r, kRegRxCpuBase + kCpuMode, kCpuModeReset);
    rc = kRxNoHalt;
    for (int i = 0; i < 100; ++i) {
      // A failed access is not told apart from a processor still running: both use up one of the
      // 100 tries, which follow each other without a pause.
      if (halt_once(r, kRegRxCpuBase) == Halt::done) {
        rc = kPassed;
        break;
      }
    }
  }
  UnlockFlash(r, kFlashUnlock);
  return rc;
}

uint32_t StopCPU(ADAPTER_INFO* r) {
  NICINFO_DRV_INFO d;
  if (Is2136(r) && driver_info(r, &d) && r->media_type == kMediaFiber) {
    // Auto-negotiation on a fiber port must end before the processors stop.
    uint32_t word = 0x80000000u;
    // The word starts with its top bit set so that the loop is entered. It waits about 30 ms at
    // most; a negotiation still running after that is logged and the processors are stopped
    // anyway.
    for (int i = 0; i < 30 && (word & 0x80000000u); ++i) {
      if (!KQMemRd(r, kMemAutonegWord, &word)) break;
      if (word & 0x80000000u) pause_ms(1);
    }
    if (word & 0x80000000u) LogMsg(kLogDiag, "StopCPU() auto-negotiation still running\r\n");
  }
  uint32_t rc = kPassed;
  if (!Is2138(r)) rc = HaltCPUTx(r);
  // The receive processor is halted even when the transmit one failed, and the flash is unlocked
  // in either case. The first failure is the one returned.
  uint32_t rx = HaltCPURx(r);
  if (rc == kPassed) rc = rx;
  UnlockFlash(r, kFlashUnlock);
  return rc;
}

const RegTestRow* ChooseRegTable(ADAPTER_INFO* r) {
  // The single chips are asked before Is2138, which also holds for some of them, as the memory
  // test's ranges show. With Is2138 first they would get the general table.
  if (Is2164(r)) return Reg2164Table;
  if (Is2166(r)) return Reg2166Table;
  if (Is2175(r)) return Reg2175Table;
  if (Is2138(r)) return Reg2138Table;
  return RegBaseTable;
}

const CpuProgram& ChooseCpuProgram(ADAPTER_INFO* r) {
  if (!Is2138(r)) return cpu_tst_code;
  if (Is2146(r)) return cpu_tst_code_2146;
  if (Is2166(r) || Is2175(r)) return cpu_tst_code_MT;
  return cpu_tst_code_2138;
}

uint32_t KQdiagTestRegisters(ADAPTER_INFO* r) {
  if (!InDiagMode(r)) return kNotInDiag;
  const RegTestRow* table = ChooseRegTable(r);
  const bool isolate = copper_2136_or_later(r);
  // The PHY is isolated before the register patterns are written. From here on the function must
  // reach the reset below, so failures are kept in rc instead of returned.
  if (isolate && !KQPhyWr(r, kPhyControl, kPhyIsolate)) return kAccessFailed;
  uint32_t rc = StopCPU(r);
  if (rc == kPassed) rc = check_table(r, kRegisterAccess, table);
  // A failed reset replaces an earlier result, even a mismatch.
  if (isolate && !KQPhyWr(r, kPhyControl, kPhyReset)) rc = kAccessFailed;
  return rc;
}

uint32_t KQdiagTestMii(ADAPTER_INFO* r) {
  if (!InDiagMode(r)) return kNotInDiag;
  NICINFO_DRV_INFO d;
  if (!driver_info(r, &d)) return kAccessFailed;
  // A fiber port has no copper PHY registers to check, so it is turned away before the processors
  // are stopped.
  if (r->media_type == kMediaFiber) return kNotSupported;
  pause_ms(1000);
  uint32_t rc = StopCPU(r);
  if (rc == kPassed) rc = check_table(r, kMiiAccess, MiiTestTable);
  // The reset also runs when the processors did not stop or a row failed.
  if (!KQPhyWr(r, kPhyControl, kPhyReset)) rc = kAccessFailed;
  return rc;
}

uint32_t MemoryTest(ADAPTER_INFO* r, uint32_t base, uint32_t length) {
  // The end is kept in 64 bits, so a range that reaches the top of the address space does not
  // wrap. Only whole words are tested: a length of 10 covers two words and leaves the last two
  // bytes alone.
  const uint64_t end = static_cast<uint64_t>(base) + length;
  for (uint32_t pattern : kMemoryPatterns) {
    for (uint64_t at = base; at + 4 <= end; at += 4) {
      const uint32_t a = static_cast<uint32_t>(at);
      uint32_t saved = 0, v = 0;
      // Each word is saved, tested and given back before the next one is touched, once for every
      // pattern, so at most one word holds a test value at a time.
      const bool known = KQMemRd(r, a, &saved);
      auto fail = [&](uint32_t rc) {
        if (known) KQMemWr(r, a, saved);
        return rc;
      };
      if (!KQMemWr(r, a, pattern) || !KQMemRd(r, a, &v)) return fail(kAccessFailed);
      if (v != pattern) {
        LogMsg(kLogDiag, "SRAM data test failed at 0x%x. Expecting 0x%x, actual is 0x%x.", a,
               pattern, v);
        return fail(kMemMismatch);
      }
      if (known && !KQMemWr(r, a, saved)) return kAccessFailed;
    }
  }
  return kPassed;
}

uint32_t KQdiagTestIntMemory(ADAPTER_INFO* r) {
  if (!InDiagMode(r)) return kNotInDiag;
  uint32_t rc = StopCPU(r);
  if (rc != kPassed) return rc;
  struct Range {
    uint32_t base, length;
  };
  // At most seven entries are used: six fixed ones plus the range at 0x100 on the Is2138 side,
  // three on the other. A longer list needs a larger array.
  Range ranges[8];
  size_t n = 0;
  if (Is2138(r)) {
    const bool mt = Is2166(r) || Is2175(r);
    if (!Is2175(r)) ranges[n++] = {0x100, 12};
    ranges[n++] = {0x200, 8};
    ranges[n++] = {0xB50, 176};
    ranges[n++] = {0xC04, 844};
    ranges[n++] = {0x4000, mt ? 1024u : 2048u};
    ranges[n++] = {0x6000, mt ? 2048u : 4096u};
    ranges[n++] = {0x8000, 8192};
  } else {
    // The ranges leave a gap: the first ends at 0xC00 and the next starts at 0xC04, so the word at
    // 0xC00 is not written.
    ranges[n++] = {0, 3072};
    ranges[n++] = {0xC04, 1020};
    ranges[n++] = {0x2000, 0x6000};
    // External memory would follow from 0x20000; these chips report none.
  }
  for (size_t i = 0; i < n; ++i) {
    rc = MemoryTest(r, ranges[i].base, ranges[i].length);
    if (rc != kPassed) return rc;
  }
  return kPassed;
}

uint32_t KQdiagTestExtMemory(ADAPTER_INFO* r, uint32_t size) {
  // A size of 0 means 8 MB, which is 2048 blocks. Other sizes are rounded up to whole blocks: 5000
  // bytes test two blocks, 8192 bytes in all.
  const uint64_t end = static_cast<uint64_t>(kExtMemoryBase) + (size ? size : kExtDefaultSize);
  for (uint64_t at = kExtMemoryBase; at < end; at += kExtBlock) {
    uint32_t rc = MemoryTest(r, static_cast<uint32_t>(at), kExtBlock);
    if (rc != kPassed) return rc;
  }
  return kPassed;
}

uint32_t KQdiagTestInterrupt(ADAPTER_INFO* r) { return TestDrvInt(r); }

// The count is in words, not bytes. This one writes through register space, its twin below through
// chip memory; both stop at the first failed write and leave the words already written in place.
int WriteCpuMemBlk(ADAPTER_INFO* r, const uint32_t* words, uint32_t address, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!KQRegWr(r, address + 4 * i, words[i])) return 0;
  return 1;
}

int WriteCpuMemBlk2138(ADAPTER_INFO* r, const uint32_t* words, uint32_t address, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!KQMemWr(r, address + 4 * i, words[i])) return 0;
  return 1;
}

uint32_t KQdiagTestCPU(ADAPTER_INFO* r) { return CpuTestWithProgram(r, ChooseCpuProgram(r)); }

uint32_t CpuTestWithProgram(ADAPTER_INFO* r, const CpuProgram& program) {
  Section sections[3];
  // The program is checked before the chip is touched, so a bad one leaves driver and processors
  // as they were. The count is tested first because words[0] may not exist.
  if (program.count == 0 || program.words[0] != kCpuTestMagic ||
      !program_sections(program, sections)) {
    LogMsg(kLogDiag, "KQdiagTestCPU() invalid test program\r\n");
    return kBadProgram;
  }
  if (!InDiagMode(r)) return kNotInDiag;
  const uint32_t start = program.words[3];

  uint32_t status_word = 0;
  // The firmware status word is read before the processors stop and the program is loaded, so that
  // the value given back later is the one from before the test.
  if (!KQMemRd(r, kMemFirmwareStatus, &status_word)) return kAccessFailed;
  uint32_t rc = StopCPU(r);
  if (rc != kPassed) return rc;

  if (Is2132(r)) {
    uint32_t mode = 0;
    if (!KQRegRd(r, kRegMacMode, &mode)) return kPrepReadFailed;
    if (!KQRegWr(r, kRegMacMode, mode & ~kMacModeCpuTestClear)) return kPrepWriteFailed;
  }
  // From the load on, the firmware status word goes back on every path.
  auto fail = [&](uint32_t code) {
    KQMemWr(r, kMemFirmwareStatus, status_word);
    return code;
  };
  const bool has_tx = !Is2138(r);
  // Is2146 must be asked before Is2138: ChooseCpuProgram finds the 2146 among the Is2138 chips,
  // yet it is loaded through the register window and needs the memory arbiter bit set first.
  if (Is2146(r)) {
    uint32_t arb = 0;
    if (!KQRegRd(r, kRegMemArbiterMode, &arb)) return kPrepReadFailed;
    if (!KQRegWr(r, kRegMemArbiterMode, arb | kMemArbiterCpuLoad)) return kPrepWriteFailed;
    if (!load_sections(r, program, sections, kRxCpuWindow, false)) return fail(kBadProgram);
  } else if (Is2138(r)) {
    if (!load_sections(r, program, sections, kCpu2138Memory, true)) return fail(kBadProgram);
  } else {
    if (!load_sections(r, program, sections, kRxCpuWindow, false) ||
        !load_sections(r, program, sections, kTxCpuWindow, false))
      return fail(kBadProgram);
    // The transmit processor only gets its start address and breakpoint here. It stays halted
    // until the receive processor has passed.
    if (!KQRegWr(r, kRegTxCpuBase + kCpuPc, start)) return fail(kAccessFailed);
    pause_ms(50);
    if (!KQRegWr(r, kRegTxCpuBase + kCpuHardwareBp, kCpuBpArm)) return fail(kAccessFailed);
  }
  if (Is2138Only(r)) ResetCPURx(r);

  if (!KQRegWr(r, kRegRxCpuBase + kCpuPc, start)) return fail(kAccessFailed);
  pause_ms(50);
  // The order matters: start address and breakpoint are in place and the old state is cleared
  // before mode 0 takes away the halt request and lets the program run.
  if (!KQRegWr(r, kRegRxCpuBase + kCpuHardwareBp, kCpuBpArm) ||
      !KQRegWr(r, kRegRxCpuBase + kCpuState, 0xFFFFFFFFu) ||
      !KQRegWr(r, kRegRxCpuBase + kCpuMode, 0))
    return fail(kAccessFailed);
  rc = wait_pass_mark(r, kRegRxCpuBase);
  // The poll's plain 1 is turned into the code of this processor; only an access failure goes
  // through as it is.
  if (rc != kPassed) return fail(rc == kAccessFailed ? kAccessFailed : kRxNoPass);

  if (has_tx) {
    if (!KQRegWr(r, kRegTxCpuBase + kCpuState, 0xFFFFFFFFu) ||
        !KQRegWr(r, kRegTxCpuBase + kCpuMode, 0))
      return fail(kAccessFailed);
    rc = wait_pass_mark(r, kRegTxCpuBase);
    if (rc != kPassed) return fail(rc == kAccessFailed ? kAccessFailed : kTxNoPass);
  }
  if (!KQMemWr(r, kMemFirmwareStatus, status_word)) return kTxNoPass;
  pause_ms(250);
  return kPassed;
}

uint32_t KQdiagTestLEDs(ADAPTER_INFO* r, uint32_t seconds) {
  if (seconds == 0) return kPassed;
  if (seconds > kMaxLedSeconds) seconds = kMaxLedSeconds;
  if (!InDiagMode(r)) return kNotInDiag;
  NICINFO_DRV_INFO d;
  if (!driver_info(r, &d)) return kAccessFailed;
  uint32_t led = 0, phy = 0;
  if (!KQRegRd(r, kRegLedCtrl, &led)) return kAccessFailed;
  const bool with_phy = Is2130(r) && r->media_type != kMediaFiber;
  if (with_phy && !KQPhyRd(r, kPhyLedReg, &phy)) return kAccessFailed;
  auto restore = [&] {
    bool ok = KQRegWr(r, kRegLedCtrl, led);
    // The PHY write stands before the && so that it is done even when the LED register could not
    // be restored.
    if (with_phy) ok = KQPhyWr(r, kPhyLedReg, phy) && ok;
    return ok;
  };
  // Each step lasts half a second, so 3 seconds give six steps, starting with the even pattern;
  // the limit of 120 seconds gives 240.
  for (uint32_t i = 0; i < 2 * seconds; ++i) {
    const bool odd = (i & 1) != 0;
    // The pattern bit is added to the saved PHY value, so its other bits keep their setting while
    // the LEDs blink.
    if (!KQRegWr(r, kRegLedCtrl, odd ? kLedOdd : kLedEven) ||
        (with_phy && !KQPhyWr(r, kPhyLedReg, phy | (odd ? 0x10u : 0x08u)))) {
      restore();
      return kAccessFailed;
    }
    pause_ms(500);
  }
  return restore() ? kPassed : kAccessFailed;
}

uint32_t ComputeCrc32(const uint8_t* data, uint32_t length) {
  // The helper starts from all ones and its result is inverted, the usual CRC-32 convention; the
  // check values in the NVRAM are compared in this form.
  return ~KQComputeCrc32(data, length, 0xFFFFFFFFu);
}

uint32_t KQdiagTestEEPROM(ADAPTER_INFO* r) {
  // A selfboot image has a check of its own and must leave here, before the signature test below.
  if (SB_NvramIsSelfboot(r)) return SelfbootChecksum(r);
  if (Is2138(r)) {
    // The driver lets go of the NVRAM only across a cycle.
    if (InDiagMode(r)) {
      // The order depends on the driver's state so that the cycle ends where it began: a suspended
      // driver is resumed and suspended again, a running one the other way round.
      KQdiagResumeDriver(r);
      KQdiagSuspendDrv(r);
    } else {
      KQdiagSuspendDrv(r);
      KQdiagResumeDriver(r);
    }
  }
  uint8_t nvram[256];
  uint32_t rc = KQReadEeprom(r, 0, nvram, sizeof nvram);
  if (rc != 0) return rc;
  // Each byte is widened before its shift, as 0xAA shifted by 24 would not fit a signed int. The
  // signature bytes 66 99 55 AA would read as 0xAA559966.
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(nvram[at]) | static_cast<uint32_t>(nvram[at + 1]) << 8 |
           static_cast<uint32_t>(nvram[at + 2]) << 16 | static_cast<uint32_t>(nvram[at + 3]) << 24;
  };
  if (nvram[0] != 0x66 || nvram[1] != 0x99 || nvram[2] != 0x55 || nvram[3] != 0xAA) {
    LogMsg(kLogDiag, "KQdiagTestEEPROM() bad signature\r\n");
    return kNvramBad;
  }
  // Each check value follows directly on the bytes it covers: 0 to 15 with the value at 16, and
  // 136 bytes from 0x74 up to 0xFC with the value in the last four bytes of the buffer.
  if (ComputeCrc32(nvram, 16) != le32(16) || ComputeCrc32(nvram + 0x74, 136) != le32(0xFC)) {
    LogMsg(kLogDiag, "KQdiagTestEEPROM() check value mismatch\r\n");
    return kNvramBad;
  }
  return kPassed;
}
