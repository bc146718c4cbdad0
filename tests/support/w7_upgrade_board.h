// The W7 board the upgrade roads run on: a 64 KiB NVM with the first-stage
// bootcode, the boot agent, MFW1, SWIM1 and KCF (a test may add images
// before it builds), and the registers of a two-port board running
// management firmware 7.12.5.
#pragma once

#include <cerrno>
#include <cstdint>

#include "sim/adapter.h"
#include "sim/memory.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/write_faults.h"

namespace testsupport {

constexpr uint32_t kW7BoardNvmSize = 64 * 1024;
constexpr uint32_t kW7BoardMfw1 = 0x20000003, kW7BoardSwim1 = 0xE0000001,
                   kW7BoardKcf = 0x90800003;

inline Nvm46020Builder w7_board_images() {
  Nvm46020Builder b(NvmGen::W7, kW7BoardNvmSize);
  b.set_bc1(nvm_payload(256, "BC1 7.12.0", 0x070C0000));
  b.add_dir_image(0x10000000, 0x01000000, nvm_payload(1024, "", 0, 3));
  b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(256, "", 0, 5));
  b.add_ext_image(kW7BoardMfw1, 0x02000000, nvm_payload(512, "MFW1 7.12.5", 0, 6));
  b.add_ext_image(kW7BoardSwim1, 0x02000000, nvm_payload(512, "SWIM1 7.12.5", 0, 7));
  b.add_ext_image(kW7BoardKcf, 0x01000000, nvm_payload(128, "", 0, 8));
  return b;
}

// The built NVM, with a VPD area that is already set.
inline NvmBytes w7_board_nvm(const Nvm46020Builder& b) {
  NvmBytes nvm = b.build();
  nvm_put_be32(nvm, 0x540, 0x82001000);
  return nvm;
}

inline void w7_board_registers(sim::MemRegion& regs) {
  constexpr uint32_t kShmem = 0x8000;
  regs.set_reg32(0xA2B4, kShmem);
  regs.set_reg32(kShmem + 8, 0x070C0500);
  regs.set_reg32(0xA720, 1);
}

// One run of a fault plan on the board: before back in the NVM, the
// power-on register clear, and the n-th NVM write from now failing as f says.
inline void w7_board_fail_write(sim::Adapter& a, sim::MemRegion& regs, const NvmBytes& before,
                                uint64_t n, const WriteFault& f) {
  a.nvm = before;
  regs.set_reg32(0xA470, 0);
  a.fail_nvm_write(unsigned(n), EIO, f.partial);
}

}  // namespace testsupport
