// Helpers of the family 46020 configuration tests: the fixed-block words of
// a simulated NVM, the boards whose SR-IOV limits differ, and the fault plan
// that fails each NVM write of one call in turn.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "sim/adapter.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/write_faults.h"

namespace testsupport {

// Fixed blocks: hardware (848 bytes) and feature (240 bytes) of each path.
constexpr uint32_t kHwAt[2] = {256, 2024};
constexpr uint32_t kFeatAt[2] = {1104, 2872};
inline uint32_t port_feature_at(unsigned path, unsigned port) { return kFeatAt[path] + 4 + 116 * port; }

// Changes a word of a fixed block and renews that block's checksum.
inline void put_fixed_word(NvmBytes& nvm, uint32_t at, uint32_t value) {
  nvm_put_be32(nvm, at, value);
  for (unsigned p = 0; p < 2; ++p) {
    if (at >= kHwAt[p] && at < kHwAt[p] + 844) nvm_seal(nvm, kHwAt[p], 848);
    if (at >= kFeatAt[p] && at < kFeatAt[p] + 236) nvm_seal(nvm, kFeatAt[p], 240);
  }
}

// Runs call once cleanly on a copy of before to learn its writes, then once
// per write with that write failing (EIO), whole and then torn. Each failed
// run must report a failure; check sees the NVM it left, with the number of
// the failed write. Returns the number of writes of the clean run.
inline unsigned fault_plan(sim::Adapter& a, const NvmBytes& before,
                           const std::function<uint32_t()>& call,
                           const std::function<void(const NvmBytes& nvm, unsigned failed)>& check,
                           const std::vector<uint32_t>& good = {0, 201}) {
  a.nvm = before;
  const uint64_t start = a.nvm_writes();
  const uint32_t clean = call();
  EXPECT_NE(std::find(good.begin(), good.end(), clean), good.end()) << "clean run: " << clean;
  const unsigned writes = unsigned(a.nvm_writes() - start);
  for (const WriteFault& f : kWriteFaults) {
    for (unsigned n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n) + " of " + std::to_string(writes) +
                   " fails");
      a.nvm = before;
      a.fail_nvm_write(n, EIO, f.partial);
      const uint32_t rc = call();
      EXPECT_EQ(std::find(good.begin(), good.end(), rc), good.end()) << "reported " << rc;
      check(a.nvm, n);
    }
  }
  return writes;
}

}  // namespace testsupport
