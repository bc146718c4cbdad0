/*
 * Runs the KQdiagTest* diagnostics against a simulated chip and its driver, both sound and with
 * injected faults, and checks the result codes and the state left behind. begin_tsx starts a chip
 * of the given revision with the driver suspended, as the diagnostics require, and r_ is the
 * adapter record they are called with. Through chip() a test seeds registers, memory and PHY
 * registers, breaks chosen accesses and compares afterwards. Loops that start several chips call
 * mgmttest::reset_library() at the end of each pass, before the next begin_tsx.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "family2130/selfboot.h"
#include "tests/family2130/tsx_fixture.h"
#include "tests/support/host_fixtures.h"

namespace {

using namespace tsxtest;
using sim::lynt::DiagState;
using sim::lynt::TsxDriver;

// Used as the address of a fault on a command that has no register or memory address, such as
// suspend.
constexpr uint32_t kAnyAddress = 0xFFFFFFFFu;

// Stores the value low byte first: 0x11223344 becomes 44 33 22 11. The caller must leave four
// bytes of room at the offset.
void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An NVRAM whose signature and both check values are sound.
void sound_nvram(std::vector<uint8_t>& nvm) {
  // A varied filling, so that the check values are computed over changing bytes and not over
  // zeros.
  for (size_t i = 0; i < 256; ++i) nvm[i] = static_cast<uint8_t>(i * 7 + 3);
  nvm[0] = 0x66, nvm[1] = 0x99, nvm[2] = 0x55, nvm[3] = 0xAA;
  // Covers bytes 0 to 15, signature included, so it has to be computed after the signature is set.
  put_le32(nvm, 16, ComputeCrc32(nvm.data(), 16));
  // Covers 136 bytes from 0x74, which is 0x74 to 0xFB, and is stored right behind them at 0xFC.
  put_le32(nvm, 0xFC, ComputeCrc32(nvm.data() + 0x74, 136));
}

class SelfTest : public TsxHost {};

TEST(SelfTestCrc, CrcOfAbcIsTheStandardValue) {
  // The usual CRC-32 check for "abc". Length 0 gives 0, since the starting value and the final
  // inversion cancel out.
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(ComputeCrc32(abc, 3), 0x352441C2u);
  EXPECT_EQ(ComputeCrc32(abc, 0), 0u);
}

TEST(SelfTestTables, EachChipGetsItsTableInPrecedenceOrder) {
  struct Case {
    const char* what;
    uint32_t rev;
    const f2130::RegTestRow* table;
  };
  // A chip can belong to more than one group, so the order of the checks matters: 2166 is also in
  // the 2138 group and must get its own table, while Dorvik has none and takes the group's. Tables
  // are compared by address, not by content.
  const Case cases[] = {
      {"2164", kChip2164, f2130::Reg2164Table},
      {"2166, also of the 2138 group", kChip2166, f2130::Reg2166Table},
      {"2175", kChip2175, f2130::Reg2175Table},
      {"Dorvik, of the 2138 group", kChipDorvik, f2130::Reg2138Table},
      {"2138", kChip2138, f2130::Reg2138Table},
      {"2130", kChip2130, f2130::RegBaseTable},
      {"2132", kChip2132, f2130::RegBaseTable},
  };
  for (const Case& c : cases) {
    ADAPTER_INFO r = lynttest::chip_record(c.rev);
    EXPECT_EQ(ChooseRegTable(&r), c.table) << c.what;
  }
  EXPECT_EQ(f2130::RegBaseTable[0].read_write, 0x007FFF8Cu);
  for (const f2130::RegTestRow* t :
       {f2130::Reg2164Table, f2130::Reg2166Table, f2130::Reg2175Table, f2130::Reg2138Table}) {
    EXPECT_EQ(t[0].offset, 0x400u);
    EXPECT_EQ(t[0].read_write, 0x01EF6B9Eu);
    EXPECT_EQ(t[1].read_only, 0x03800100u);
    EXPECT_EQ(t[2].read_write, 0x0FC01000u);
    // Counts rows up to the end marker. A table without the marker would make this loop run past
    // its end.
    size_t n = 0;
    while (t[n].offset != f2130::kRegTableEnd) ++n;
    EXPECT_EQ(t[n - 1].offset, 0x5C00u) << "the last row before the end";
  }
}

TEST(SelfTestPrograms, EachChipGetsItsProgram) {
  struct Case {
    uint32_t rev;
    const f2130::CpuProgram* program;
  };
  const Case cases[] = {{kChip2130, &f2130::cpu_tst_code},   {kChip2132, &f2130::cpu_tst_code},
                        {kChip2146, &f2130::cpu_tst_code_2146}, {kChip2166, &f2130::cpu_tst_code_MT},
                        {kChip2175, &f2130::cpu_tst_code_MT}, {kChipDorvik, &f2130::cpu_tst_code_2138}};
  // Programs too are compared by address, so two with equal words would still count as different.
  // The first word of each must be the magic number, which CpuTestWithProgram checks before it
  // loads anything.
  for (const Case& c : cases) {
    ADAPTER_INFO r = lynttest::chip_record(c.rev);
    EXPECT_EQ(&ChooseCpuProgram(&r), c.program) << std::hex << c.rev;
    EXPECT_EQ(c.program->words[0], f2130::kCpuTestMagic);
  }
}

// Every test passes on a sound chip of each kind.
TEST_F(SelfTest, EveryTestPassesOnTheSimulatedChip) {
  for (uint32_t rev : {kChip2130, kChipDorvik, kChip2146, kChip2166, kChip2138, kChip2132}) {
    SCOPED_TRACE(rev);
    begin_tsx(rev);
    // begin_tsx sets up a new chip in each pass, so the NVRAM that the EEPROM test reads has to be
    // filled again.
    sound_nvram(nvm());
    EXPECT_EQ(KQdiagTestRegisters(&r_), 0u);
    EXPECT_EQ(KQdiagTestMii(&r_), 0u);
    EXPECT_EQ(KQdiagTestCPU(&r_), 0u);
    EXPECT_EQ(KQdiagTestLEDs(&r_, 1), 0u);
    EXPECT_EQ(KQdiagTestInterrupt(&r_), 0u);
    EXPECT_EQ(KQdiagTestEEPROM(&r_), 0u);
    EXPECT_EQ(chip().rx.runs, 1u);
    // Only 2130 and 2132 run the program on the TX processor as well; on the other chips listed
    // here it must stay idle.
    EXPECT_EQ(chip().tx.runs, rev == kChip2130 || rev == kChip2132 ? 1u : 0u);
    mgmttest::reset_library();
  }
}

TEST_F(SelfTest, InternalMemoryPassesAndGivesEveryWordBack) {
  for (uint32_t rev : {kChip2130, kChipDorvik}) {
    SCOPED_TRACE(rev);
    begin_tsx(rev);
    // 13 is odd, so any 256 neighbouring bytes all differ. A word that was not put back, or was
    // put back at the wrong place, therefore shows in the comparison.
    for (size_t i = 0; i < 0x10000; ++i) chip().memory[i] = static_cast<uint8_t>(i * 13);
    const std::vector<uint8_t> before = chip().memory;
    EXPECT_EQ(KQdiagTestIntMemory(&r_), 0u);
    EXPECT_EQ(chip().memory, before);
    mgmttest::reset_library();
  }
}

TEST_F(SelfTest, TestsNeedTheDriverSuspended) {
  begin_tsx();
  chip().suspended = false;
  EXPECT_EQ(KQdiagTestRegisters(&r_), 64u);
  EXPECT_EQ(KQdiagTestMii(&r_), 64u);
  EXPECT_EQ(KQdiagTestIntMemory(&r_), 64u);
  EXPECT_EQ(KQdiagTestCPU(&r_), 64u);
  EXPECT_EQ(KQdiagTestLEDs(&r_, 3), 64u);
  EXPECT_EQ(KQdiagTestLEDs(&r_, 0), 0u) << "0 seconds ends before any check";
  // The refusal comes before any waiting, so no pause may have been recorded.
  EXPECT_TRUE(host_.pauses().empty());
}

TEST_F(SelfTest, OtherDriversAreNeverInDiagnosticMode) {
  begin_tsx();
  ADAPTER_INFO r = r_;
  // The chip is still suspended; only the driver name in the copied record differs, and that alone
  // changes the answer.
  CopyText(r.driver_name, "lynt");
  EXPECT_EQ(InDiagMode(&r), 0);
  EXPECT_EQ(InDiagMode(&r_), 1);
}

// A test that finds a fault reports its code and leaves the registers,
// memory and PHY as it found them.
struct Fault {
  const char* what;
  uint32_t rev;
  std::function<void(TsxDriver&)> inject;
  std::function<uint32_t(ADAPTER_INFO*)> test;
  uint32_t code;
  const char* log;  // a line the test logs, or null
};

TEST_F(SelfTest, EachInjectedFaultGivesItsCodeAndTheChipStateIsKept) {
  auto regs = [](ADAPTER_INFO* r) { return KQdiagTestRegisters(r); };
  auto mii = [](ADAPTER_INFO* r) { return KQdiagTestMii(r); };
  auto mem = [](ADAPTER_INFO* r) { return KQdiagTestIntMemory(r); };
  auto leds = [](ADAPTER_INFO* r) { return KQdiagTestLEDs(r, 2); };
  // The register test needs both passes: writing zeros shows bit 4 of 0x414 stuck at 1 (0x10 read
  // back), and writing ones shows it stuck at 0 (0xffffffef). Codes 65, 66 and 67 report a wrong
  // value in registers, PHY and memory, 70 and 71 a processor that does not halt, and 28 an access
  // that failed.
  const std::vector<Fault> faults = {
      {"read-write bit stuck at 1", kChip2130,
       [](TsxDriver& c) { c.stuck_ones[0x414] = 0x10; }, regs, 65,
       "Register test 1 failed at 0x414. Expecting read-write value of 0x0. The actual is 0x10."},
      {"read-write bit stuck at 0", kChip2130, [](TsxDriver& c) { c.stuck_zeros[0x414] = 0x10; },
       regs, 65,
       "Register test 2 failed at 0x414. Expecting read-write value of 0xffffffff. The actual is "
       "0xffffffef."},
      {"read-only bit flips", kChipDorvik, [](TsxDriver& c) { c.drifting[0x404] = 0x100; }, regs,
       65, "Register test failed at 0x404. Expecting read-only value of 0x2000000. The actual is "
       "0x2000100."},
      {"register read-back fails", kChip2130,
       [](TsxDriver& c) { c.faults.push_back({kPrivRegRead, 0x410, 1, 1}); }, regs, 28, nullptr},
      {"register write fails", kChip2130,
       [](TsxDriver& c) { c.faults.push_back({kPrivRegWrite, 0x43C, 1, 1}); }, regs, 28, nullptr},
      {"RX processor never halts", kChip2130, [](TsxDriver& c) { c.rx.never_halts = true; }, regs,
       70, nullptr},
      {"TX processor never halts", kChip2130, [](TsxDriver& c) { c.tx.never_halts = true; }, mem,
       71, nullptr},
      {"PHY bit stuck", kChip2130, [](TsxDriver& c) { c.stuck_mii_ones[0x04] = 0x02; }, mii, 66,
       "MII register test 1 failed at 0x4. Expecting read-write value of 0x0. The actual is 0x2."},
      {"PHY write fails", kChip2130, [](TsxDriver& c) { c.failing_mii_writes.insert(0x07); }, mii,
       28, nullptr},
      {"memory bit stuck", kChip2130,
       [](TsxDriver& c) { c.stuck_mem_ones[0x2100] = 0x8000; }, mem, 67,
       "SRAM data test failed at 0x2100. Expecting 0x0, actual is 0x8000."},
      {"memory read-back fails", kChipDorvik,
       [](TsxDriver& c) { c.faults.push_back({kPrivMemRead, 0xB60, 1, 1}); }, mem, 28, nullptr},
      {"memory write fails", kChipDorvik,
       [](TsxDriver& c) { c.faults.push_back({kPrivMemWrite, 0x4010, 2, 1}); }, mem, 28, nullptr},
      {"LED write fails midway", kChip2130,
       [](TsxDriver& c) { c.faults.push_back({kPrivRegWrite, 0x40C, 2, 1}); }, leds, 28, nullptr},
      {"PHY LED write fails midway", kChip2130,
       [](TsxDriver& c) { c.failing_mii_writes.insert(0x10); }, leds, 28, nullptr},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    begin_tsx(f.rev);
    // Non-zero starting values in memory, the LED register and PHY register 0x10, so that a test
    // which leaves them cleared is noticed.
    for (size_t i = 0; i < 0x10000; ++i) chip().memory[i] = static_cast<uint8_t>(i * 5 + 1);
    chip().set_reg(f2130::kRegLedCtrl, 0x1234);
    chip().mii_regs[0x10] = 0x0402;
    f.inject(chip());
    hostfix::LogCapture log(host_);
    // Taken after the injection, so the fault itself does not count as a change made by the test.
    const DiagState before = chip().state();
    EXPECT_EQ(f.test(&r_), f.code);
    if (f.log) {
      EXPECT_TRUE(log.contains(f.log)) << f.log;
    }
    EXPECT_TRUE(chip().state() == before) << "state changed";
    mgmttest::reset_library();
  }
}

TEST_F(SelfTest, RegisterTestIsolatesAndResetsTheCopperPhyOfLaterChips) {
  begin_tsx(kChipDorvik);
  EXPECT_EQ(KQdiagTestRegisters(&r_), 0u);
  // Bit 15 of PHY register 0 is the standard reset bit. Finding it there shows that the reset was
  // the last write to that register.
  EXPECT_EQ(chip().mii_regs[0], 0x8000u);
  size_t writes = 0;
  for (const auto& q : host_.net_requests()) writes += q.request == SIOCSMIIREG;
  EXPECT_EQ(writes, 2u) << "isolate, then reset";
}

TEST_F(SelfTest, MiiTestIsNotForFiberPorts) {
  // The second argument makes this a fiber port.
  begin_tsx(kChip2130, true);
  EXPECT_EQ(KQdiagTestMii(&r_), 36u);
}

TEST_F(SelfTest, LedTestIsCutTo120SecondsAndRestoresBothRegisters) {
  begin_tsx(kChip2130);
  chip().set_reg(f2130::kRegLedCtrl, 0x1234);
  chip().mii_regs[0x10] = 0x0402;
  EXPECT_EQ(KQdiagTestLEDs(&r_, 500), 0u);
  // 120 seconds at two steps a second make 240 pauses of 500000 microseconds.
  EXPECT_EQ(pauses_of(500000), 240u) << "240 steps half a second apart";
  EXPECT_EQ(chip().reg(f2130::kRegLedCtrl), 0x1234u);
  EXPECT_EQ(chip().mii_regs[0x10], 0x0402u);
}

TEST_F(SelfTest, LedTestOnOtherChipsLeavesThePhyAlone) {
  begin_tsx(kChipDorvik);
  EXPECT_EQ(KQdiagTestLEDs(&r_, 2), 0u);
  // The PHY may be read but not written: not one SIOCSMIIREG request is allowed.
  for (const auto& q : host_.net_requests()) EXPECT_NE(q.request, SIOCSMIIREG);
}

struct CpuFault {
  const char* what;
  uint32_t rev;
  std::function<void(TsxDriver&)> inject;
  uint32_t code;
  // Whether the word at 0xC00 must hold its old value afterwards. False only means that it is not
  // checked.
  bool status_restored;
};

TEST_F(SelfTest, CpuTestFaultsGiveTheirCodes) {
  // 69 reports a failed load, 72 a bad result of the RX processor and 73 one of the TX processor.
  // 73 also comes back when the status word cannot be written on 2130. 98 and 99 come from the
  // register accesses that 2132 and 2146 need.
  const std::vector<CpuFault> faults = {
      {"RX breakpoint 0x00AA0001", kChipDorvik, [](TsxDriver& c) { c.rx.result = 0x00AA0001; }, 72,
       true},
      {"RX program never reports", kChip2130, [](TsxDriver& c) { c.rx.result = 0xBEEF0; }, 72, true},
      {"TX breakpoint without its mark", kChip2130, [](TsxDriver& c) { c.tx.result = 0x00550000; },
       73, true},
      {"a section write fails", kChip2130,
       [](TsxDriver& c) { c.faults.push_back({kPrivRegWrite, f2130::kTxCpuWindow + 0x10, 0, 1}); },
       69, true},
      {"a chip-memory section write fails", kChipDorvik,
       [](TsxDriver& c) { c.faults.push_back({kPrivMemWrite, 0x10810, 0, 1}); }, 69, true},
      {"breakpoint unreadable", kChip2130,
       [](TsxDriver& c) { c.faults.push_back({kPrivRegRead, 0x5034, 0, 1}); }, 28, true},
      {"status word unreadable", kChip2130,
       [](TsxDriver& c) { c.faults.push_back({kPrivMemRead, 0xC00, 0, 1}); }, 28, false},
      {"status word not restorable", kChip2130,
       [](TsxDriver& c) { c.faults.push_back({kPrivMemWrite, 0xC00, 0, 1}); }, 73, false},
      {"MAC mode unreadable on 2132", kChip2132,
       [](TsxDriver& c) { c.faults.push_back({kPrivRegRead, 0x400, 0, 1}); }, 98, false},
      {"arbiter unwritable on 2146", kChip2146,
       [](TsxDriver& c) { c.faults.push_back({kPrivRegWrite, 0x4000, 0, 1}); }, 99, false},
      {"RX processor never halts", kChipDorvik, [](TsxDriver& c) { c.rx.never_halts = true; }, 70,
       false},
  };
  for (const CpuFault& f : faults) {
    SCOPED_TRACE(f.what);
    begin_tsx(f.rev);
    // A recognisable value in the status word, which the test uses and has to give back, on its
    // failure paths too.
    chip().set_mem32(0xC00, 0x4B657654);
    f.inject(chip());
    EXPECT_EQ(KQdiagTestCPU(&r_), f.code);
    if (f.status_restored) {
      EXPECT_EQ(chip().mem32(0xC00), 0x4B657654u);
    }
    mgmttest::reset_library();
  }
}

TEST_F(SelfTest, CpuTestLoadsEachSectionAndStartsAtTheProgramsAddress) {
  begin_tsx(kChip2130);
  const f2130::CpuProgram& p = f2130::cpu_tst_code;
  ASSERT_EQ(KQdiagTestCPU(&r_), 0u);
  for (int s = 0; s < 3; ++s) {
    // Each of the three sections is described by three words from index 4 on: byte offset in the
    // program, load address and byte length. Section 1, for example, uses words 7, 8 and 9. Only
    // the low 16 bits of the address count within the processor's window, and the offset is
    // divided by 4 to index words.
    const uint32_t off = p.words[4 + 3 * s], at = p.words[5 + 3 * s] & 0xFFFF;
    for (uint32_t w = 0; w < p.words[6 + 3 * s] / 4; ++w) {
      EXPECT_EQ(chip().reg(f2130::kRxCpuWindow + at + 4 * w), p.words[off / 4 + w]);
      EXPECT_EQ(chip().reg(f2130::kTxCpuWindow + at + 4 * w), p.words[off / 4 + w]);
    }
  }
  // Word 3 of the program is the start address, and both processors are set to it.
  EXPECT_EQ(chip().rx.pc, p.words[3]);
  EXPECT_EQ(chip().tx.pc, p.words[3]);
  EXPECT_EQ(pauses_of(50000), 2u);
  EXPECT_EQ(pauses_of(250000), 1u);
}

TEST_F(SelfTest, ProgramWithAWrongMagicIsRefusedBeforeTheModeCheck) {
  begin_tsx(kChip2130);
  // With the driver running, the mode check would give 64. Getting 69 with no private command sent
  // shows that the program is judged first.
  chip().suspended = false;
  uint32_t words[20];
  memcpy(words, f2130::cpu_tst_code.words, sizeof words);
  words[0] = 0x45901012;
  EXPECT_EQ(CpuTestWithProgram(&r_, f2130::CpuProgram{words, 20}), 69u);
  EXPECT_TRUE(chip().private_commands.empty());
  // Brings the right magic number back, so that the section length is what gets refused.
  memcpy(words, f2130::cpu_tst_code.words, sizeof words);
  // The length of the first section: 4096 bytes, while the whole program is given as 20 words, or
  // 80 bytes.
  words[6] = 0x1000;  // a section past the program's end
  EXPECT_EQ(CpuTestWithProgram(&r_, f2130::CpuProgram{words, 20}), 69u);
}

TEST_F(SelfTest, ExternalMemoryIsTestedInBlocksUpToItsSize) {
  begin_tsx(kChip2130);
  // External memory starts at 0x20000 and is tested in 4096-byte blocks. A size of 8192 ends at
  // 0x21FFF, so a fault at 0x22000 must go unseen, while one in the last word, 0x21FFC, must be
  // found.
  chip().stuck_mem_ones[0x22000] = 1;  // just past two blocks
  EXPECT_EQ(KQdiagTestExtMemory(&r_, 8192), 0u);
  chip().stuck_mem_ones[0x21FFC] = 1;
  EXPECT_EQ(KQdiagTestExtMemory(&r_, 8192), 67u);
  chip().stuck_mem_ones.clear();
  // The start of the last of the 16 blocks that 0x10000 bytes make up.
  chip().faults.push_back({kPrivMemWrite, 0x2F000, 0, 1});
  EXPECT_EQ(KQdiagTestExtMemory(&r_, 0x10000), 28u) << "stops at the first failing block";
}

TEST_F(SelfTest, InterruptTestIsTheDriversOwn) {
  begin_tsx();
  chip().interrupt_answer = 0;
  EXPECT_EQ(KQdiagTestInterrupt(&r_), 68u);
}

TEST_F(SelfTest, NvramTestChecksSignatureAndBothCheckValues) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    uint32_t code;
  };
  // Byte 5 lies in the range of the first check value only. Byte 0x100 - 5 = 0xFB is the last one
  // under the second, so a range one byte too short would let it pass.
  const std::vector<Case> cases = {
      {"sound", [](std::vector<uint8_t>&) {}, 0},
      {"hardware self-boot signature", [](std::vector<uint8_t>& n) { n[0] = 0x73; }, 58},
      {"first check value", [](std::vector<uint8_t>& n) { n[5] ^= 1; }, 58},
      {"second check value", [](std::vector<uint8_t>& n) { n[0x100 - 5] ^= 1; }, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    begin_tsx(kChip2130);
    sound_nvram(nvm());
    c.spoil(nvm());
    EXPECT_EQ(KQdiagTestEEPROM(&r_), c.code);
    mgmttest::reset_library();
  }
}

TEST_F(SelfTest, NvramTestCyclesTheDriverOnLaterChips) {
  begin_tsx(kChipDorvik);
  sound_nvram(nvm());
  EXPECT_EQ(KQdiagTestEEPROM(&r_), 0u);
  // The driver was suspended at the start, so the cycle has to begin with resume; otherwise it
  // would be left running at the end.
  EXPECT_EQ(chip().private_commands.front(), kPrivResume);
  EXPECT_TRUE(chip().suspended) << "resumed, then suspended again";
  chip().faults.push_back({kPrivSuspend, kAnyAddress, 0, -1});
  EXPECT_EQ(KQdiagTestEEPROM(&r_), 0u) << "the cycle's results are ignored";
}

TEST_F(SelfTest, SuspendAndResumeWaitForTheFirmware) {
  begin_tsx();
  EXPECT_EQ(KQdiagSuspendDrv(&r_), 0u);
  EXPECT_EQ(host_.pauses(), (std::vector<uint64_t>{500000})) << "no ASF firmware";
  chip().refuse_suspend = true;
  EXPECT_EQ(KQdiagSuspendDrv(&r_), 61u);
  chip().refuse_resume = true;
  EXPECT_EQ(KQdiagResumeDriver(&r_), 74u);
  chip().refuse_resume = false;
  // ASF firmware that never comes up.
  chip().set_mem32(0xB58, 0x80);
  chip().firmware_status_after_cycle = 0;
  // Earlier calls paused as well; only this resume is to be counted.
  host_.clear_pauses();
  EXPECT_EQ(KQdiagResumeDriver(&r_), 92u);
  EXPECT_EQ(pauses_of(1000), 1500u);
  chip().firmware_status_after_cycle = 7;
  EXPECT_EQ(KQdiagResumeDriver(&r_), 0u);
  // The question whether there is ASF firmware now fails, so polling makes no sense and a single
  // fixed pause takes its place.
  chip().faults.push_back({kPrivMemRead, 0xB58, 0, 1});
  host_.clear_pauses();
  EXPECT_EQ(KQdiagResumeDriver(&r_), 0u);
  EXPECT_EQ(host_.pauses(), (std::vector<uint64_t>{3000000})) << "cannot ask: 3 s and go on";
}

}  // namespace
