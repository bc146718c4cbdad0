// Bounded runs of one body on many threads, the answers that differed from
// what a single caller got, and the demo host with the library started.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/demo_host.h"
#include "tests/mgmtapi/mgmt_fixture.h"

namespace concurrency {

constexpr int kThreads = 8;

// body(thread, round) on kThreads threads, each for at most rounds rounds
// and until limit has passed since the start. The rounds run in all.
template <typename Body>
int run_threads(int rounds, std::chrono::milliseconds limit, Body body) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::vector<int> done(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < rounds && std::chrono::steady_clock::now() < until; ++r) {
        body(t, r);
        ++done[t];
      }
    });
  for (auto& th : threads) th.join();
  int all = 0;
  for (int d : done) all += d;
  return all;
}

// Counts, per call, the answers that were not the single caller's.
class Differences {
 public:
  void note(const std::string& call) {
    std::lock_guard<std::mutex> g(m_);
    ++by_call_[call];
  }
  bool none() const { return by_call_.empty(); }
  std::string text() const {
    std::ostringstream os;
    for (const auto& [call, n] : by_call_) os << call << ": " << n << "\n";
    return os.str();
  }

 private:
  std::mutex m_;
  std::map<std::string, int> by_call_;
};

// The demo host's adapters, the library initialised over them.
class DemoHostTest : public mgmttest::LibraryTest {
 protected:
  void SetUp() override {
    std::array<sim::Mac, 4> macs;
    for (auto& m : macs) {
      m = mgmttest::unique_mac();
      janitor_.watch_mac(mgmttest::mac_text(m));
    }
    sim::demo::build(host_, macs);
    ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  }
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
};

}  // namespace concurrency
