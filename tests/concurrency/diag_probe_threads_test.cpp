// The adapter-information call probes diagnostic mode to tell whether
// another process holds the adapter. Threads of one process probing while
// another of its threads enters and leaves the mode: the probe never counts
// this process's hold as another's, and never takes the mode from under a
// thread that asks for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "ovmapi_info.h"
#include "tests/concurrency/threads.h"

namespace {

using DiagProbeThreads = concurrency::DemoHostTest;

TEST_F(DiagProbeThreads, AProbeNeitherReportsNorBlocksThisProcesssHold) {
  const uint32_t h = mgmttest::handle_of(sim::demo::kVelkxPort0);
  ASSERT_NE(h, 0u);
  std::atomic<int> refused{0}, reported{0}, entered{0}, probes{0};
  concurrency::run_threads(300, std::chrono::milliseconds(1500), [&](int t, int) {
    if (t == 0) {
      // The holder: the mode is free of other processes, so every enter works.
      if (OVmapiInitDiag(h) != 0) {
        ++refused;
        return;
      }
      ++entered;
      OVmapiUnInitDiag(h);
      return;
    }
    OV_ADAPTER_INFO_EX info;
    memset(&info, 0xEE, sizeof info);
    info.version = 5;
    if (OVmapiGetPhyNic(h, &info) == 0) {
      ++probes;
      if (info.diag_held_elsewhere != 0) ++reported;
    }
  });
  EXPECT_EQ(refused.load(), 0) << "of " << refused + entered << " enters";
  EXPECT_EQ(reported.load(), 0) << "of " << probes.load() << " probes";
  EXPECT_GT(entered.load(), 0);
  EXPECT_GT(probes.load(), 0);
}

}  // namespace
