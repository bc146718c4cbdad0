#include "family2130/selftest_data.h"

namespace f2130 {

// Rows with both masks 0 only check that the register can be read and written.
const RegTestRow RegBaseTable[] = {
    {0x400, 0, 0x007FFF8C},          {0x404, 0x03800107, 0},
    {0x408, 0, 0x07C01400},          {0x410, 0, 0x0000FFFF},
    {0x414, 0, 0xFFFFFFFF},          {0x43C, 0, 0x000003FF},
    {0x454, 0, 0x000000FF},          {0x468, 0, 0x000007FF},
    {0x5C00, 0, 0},                  {0x5D04, 0xFFFFFFFF, 0},
    {0x5D14, 0xFFFFFFFF, 0},         {kRegTableEnd, 0, 0},
};

#define ORVN_CHIP_TABLE_HEAD                                                    \
  {0x400, 0, 0x01EF6B9E}, {0x404, 0x03800100, 0}, {0x408, 0, 0x0FC01000}, \
      {0x410, 0, 0x0000FFFF}, {0x414, 0, 0xFFFFFFFF}

const RegTestRow Reg2164Table[] = {
    ORVN_CHIP_TABLE_HEAD, {0x43C, 0, 0x000003FF}, {0x5C00, 0, 0}, {kRegTableEnd, 0, 0},
};
const RegTestRow Reg2166Table[] = {
    ORVN_CHIP_TABLE_HEAD, {0x454, 0, 0x000000FF}, {0x5C00, 0, 0}, {kRegTableEnd, 0, 0},
};
const RegTestRow Reg2175Table[] = {
    ORVN_CHIP_TABLE_HEAD, {0x468, 0, 0x000007FF}, {0x5C00, 0, 0}, {kRegTableEnd, 0, 0},
};
const RegTestRow Reg2138Table[] = {
    ORVN_CHIP_TABLE_HEAD, {0x5C00, 0, 0}, {kRegTableEnd, 0, 0},
};
#undef ORVN_CHIP_TABLE_HEAD

const RegTestRow MiiTestTable[] = {
    {0x04, 0x0000, 0x01FF}, {0x05, 0xEFFF, 0x0000}, {0x07, 0x0800, 0x07FF},
    {0x10, 0x0000, 0x3FBF}, {0x1F, 0x0000, 0x3FFF}, {kRegTableEnd, 0, 0},
};

namespace {

// Each program is its header, a text section of four words, a read-only
// data section of two words and a data section of one word. The code
// checks its data sections and stores the pass mark (0xAA in bits 16-23,
// 0 in bits 0-15) into its processor's hardware breakpoint register.
#define ORVN_CPU_PROGRAM(base, w0, w1)                                       \
  {kCpuTestMagic, 0, 0, (base), 52, (base), 16, 68, (base) + 0x10, 8, 76, \
   (base) + 0x18, 4, 0x3C0800AAu, 0x35080000u, (w0), (w1), 0x00AA0000u,   \
   0x5A5AA5A5u, 0x12345678u}

const uint32_t kProgramBase[] = ORVN_CPU_PROGRAM(0x08000000u, 0xAF880034u, 0x1000FFFFu);
const uint32_t kProgram2138[] = ORVN_CPU_PROGRAM(0x08000800u, 0xAF880034u, 0x1000FFFEu);
const uint32_t kProgram2146[] = ORVN_CPU_PROGRAM(0x08001000u, 0xAF880034u, 0x1000FFFDu);
const uint32_t kProgramMT[] = ORVN_CPU_PROGRAM(0x08001800u, 0xAF880034u, 0x1000FFFCu);
#undef ORVN_CPU_PROGRAM

template <size_t N>
constexpr CpuProgram program(const uint32_t (&w)[N]) {
  return CpuProgram{w, N};
}

}  // namespace

const CpuProgram cpu_tst_code = program(kProgramBase);
const CpuProgram cpu_tst_code_2138 = program(kProgram2138);
const CpuProgram cpu_tst_code_2146 = program(kProgram2146);
const CpuProgram cpu_tst_code_MT = program(kProgramMT);

}  // namespace f2130
