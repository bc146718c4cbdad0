// A 10G line board for engine tests over an in-memory NVM: the chip's
// shared memory of both paths in the fake's registers, a recorder of every
// NVM write, and a fault plan that fails the n-th write of a run for every
// n and compares the NVM afterwards with the writes that landed before it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/nvm46020_engine_fixture.h"

namespace testsupport {

// Where the directory (or the extended directory) says type lies; start
// 0xFFFFFFFF when absent.
struct NvmPlace {
  uint32_t start = 0xFFFFFFFF, len = 0, sram = 0;
  bool found() const { return start != 0xFFFFFFFF; }
};
NvmPlace nvm_locate(const NvmBytes& nvm, uint32_t type);
// The bytes of type's image (CRC word included); empty when absent.
NvmBytes nvm_image_bytes(const NvmBytes& nvm, uint32_t type);

class Nvm46020Board : public Nvm46020Engine {
 protected:
  static constexpr uint32_t kShmem0 = 0x10000, kShmem1 = 0x20000;
  void SetUp() override {
    Nvm46020Engine::SetUp();
    board_registers(false);
  }
  void board_registers(bool four_port) {
    api_.registers.clear();
    api_.registers[0xA2B4] = kShmem0;
    api_.registers[0xA460] = 0x30000;
    api_.registers[0x30000 + 52] = kShmem1;
    api_.registers[kShmem0 + 8] = 0x070C0500;
    api_.registers[0xA720] = four_port ? 3 : 1;
    api_.registers[0xA750] = 0;
    for (uint32_t base : {kShmem0, kShmem1})
      for (uint32_t i = 0; i < 1200; i += 4) api_.registers[base + 12 + i] = 0;
  }
  // Records every NVM write after use_nvm.
  void record_writes() {
    auto inner = api_->WriteFirmware;
    api_->WriteFirmware = [this, inner](uint32_t h, uint32_t off, uint32_t* w, uint32_t n,
                                        const char* key) {
      const uint32_t rc = inner(h, off, w, n, key);
      // What the write left in NVM: the driver stores the words reversed.
      if (rc == 0) {
        const auto b = api_.nvm.begin() + off;
        landed_.push_back({off, NvmBytes(b, b + size_t(n) * 4)});
      }
      return rc;
    };
  }
  struct Landed {
    uint32_t offset;
    NvmBytes bytes;
  };

  // Runs run (0 = success) once without faults, then once for every write
  // n of that run with write n failing: each must report failure. With
  // stops_at_failure the NVM must be as before with the first n - 1 writes
  // applied (a road that writes nothing after a failed write); check(n)
  // says more about that NVM. Returns the number of writes of the clean run.
  uint32_t fault_plan(const NvmBytes& before, NvmGen gen, const std::function<void()>& setup,
                      const std::function<int()>& run,
                      const std::function<void(uint32_t)>& check = nullptr,
                      bool stops_at_failure = true) {
    use_nvm(before, gen);
    setup();
    landed_.clear();
    record_writes();
    writes_ = 0;
    fail_write_ = 0;
    EXPECT_EQ(in_engine(run), 0);
    const std::vector<Landed> clean = landed_;
    const uint32_t total = writes_;
    for (uint32_t n = 1; n <= total; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(total) + " fails");
      use_nvm(before, gen);
      setup();
      writes_ = 0;
      fail_write_ = n;
      EXPECT_NE(in_engine(run), 0);
      if (stops_at_failure) {
        NvmBytes want = before;
        for (uint32_t i = 0; i + 1 < n && i < clean.size(); ++i)
          std::copy(clean[i].bytes.begin(), clean[i].bytes.end(), want.begin() + clean[i].offset);
        EXPECT_TRUE(nvm() == want);
      }
      if (check) check(n);
    }
    fail_write_ = 0;
    return total;
  }

  std::vector<Landed> landed_;
};

}  // namespace testsupport
