// Product data of the 1G line's hardware self-tests: the register test
// tables (a register with the masks of its read-only and read-write bits),
// the PHY register table, the memory patterns and ranges, the registers the
// tests drive and the processor test programs. The simulated chip answers
// from the same rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace f2130 {

struct RegTestRow {
  uint32_t offset;
  uint32_t read_only;
  uint32_t read_write;
};
constexpr uint32_t kRegTableEnd = 0xFFFFFFFFu;

extern const RegTestRow RegBaseTable[];
extern const RegTestRow Reg2164Table[];
extern const RegTestRow Reg2166Table[];
extern const RegTestRow Reg2175Table[];
extern const RegTestRow Reg2138Table[];
extern const RegTestRow MiiTestTable[];

constexpr uint32_t kMemoryPatterns[] = {0x00000000u, 0xFFFFFFFFu, 0x55555555u,
                                        0xAAAAAAAAu, 0xAA55AA55u, 0x55AA55AAu};

enum : uint32_t {
  kRegPciClockCtrl = 0x74,
  kRegMacMode = 0x400,
  kRegLedCtrl = 0x40C,
  kRegMemArbiterMode = 0x4000,
  kRegRxCpuBase = 0x5000,
  kRegTxCpuBase = 0x5400,
  kCpuMode = 0x00,
  kCpuState = 0x04,
  kCpuPc = 0x1C,
  kCpuHardwareBp = 0x34,
  kRegFastBootPc = 0x6894,
  kRxCpuWindow = 0x30000,
  kTxCpuWindow = 0x34000,
  kCpu2138Memory = 0x10000,
  kExtMemoryBase = 0x20000,
};
constexpr uint32_t kClockRxCpuDisable = 1u << 10;
constexpr uint32_t kClockTxCpuDisable = 1u << 11;
constexpr uint32_t kCpuModeReset = 1;
constexpr uint32_t kCpuModeHalt = 0x400;
constexpr uint32_t kCpuStateHalted = 1u << 10;
constexpr uint32_t kCpuBpArm = 0xBEEF0;
constexpr uint32_t kCpuPassMark = 0xAA;  // bits 16-23 of the breakpoint register
constexpr uint32_t kMemArbiterCpuLoad = 1u << 28;
constexpr uint32_t kMacModeCpuTestClear = (1u << 11) | (1u << 14);

// Chip-memory words.
constexpr uint32_t kMemFirmwareStatus = 0xC00;  // non-zero once the firmware is up
constexpr uint32_t kMemAutonegWord = 0x5B0;     // bit 31 while auto-negotiation runs

constexpr uint32_t kLedOdd = 0x7F;
constexpr uint32_t kLedEven = 0x800;
constexpr uint32_t kPhyLedReg = 0x10;

// Processor test programs: word 0 the magic, word 3 the start address,
// words 4 to 12 three sections {offset in the program, load address,
// length in bytes}.
constexpr uint32_t kCpuTestMagic = 0x45901011u;
struct CpuProgram {
  const uint32_t* words;
  size_t count;
};
extern const CpuProgram cpu_tst_code;
extern const CpuProgram cpu_tst_code_2138;
extern const CpuProgram cpu_tst_code_2146;
extern const CpuProgram cpu_tst_code_MT;

}  // namespace f2130
