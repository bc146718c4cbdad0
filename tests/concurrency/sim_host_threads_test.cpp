// The simulated host under callers of many threads: it serves their calls
// one at a time, as the kernel serialises device requests, so every request
// is answered and recorded once and a hook sees one call at a time.
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "sim/demo_host.h"
#include "sim/host.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 400;

ifreq request_for(const char* ifname) {
  ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  return ifr;
}

int link_of(platform::Platform& p, const char* ifname, uint32_t& up) {
  ethtool_value v{};
  v.cmd = ETHTOOL_GLINK;
  ifreq ifr = request_for(ifname);
  ifr.ifr_data = reinterpret_cast<char*>(&v);
  const int rc = p.net_request(ifname, SIOCETHTOOL, &ifr);
  up = v.data;
  return rc;
}

class SimHostThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::array<sim::Mac, 4> macs;
    for (uint8_t i = 0; i < macs.size(); ++i) macs[i] = {0x02, 0x10, 0x18, 0, 0, i};
    sim::demo::build(host_, macs);
    adapter_ = host_.find_adapter("0000:03:00.0");
    ASSERT_NE(adapter_, nullptr);
    // A node whose reads run code: a counter no lock of its own guards.
    sim::ActiveNode count;
    count.on_read = [this](std::string& out) {
      out = std::to_string(++node_reads_);
      return 0;
    };
    host_.add_node("/sys/kernel/debug/orvn_sim/count", count);
  }

  sim::Host host_;
  sim::Adapter* adapter_ = nullptr;
  int node_reads_ = 0;
};

TEST_F(SimHostThreads, EveryCallOfEightThreadsIsServedAndRecordedOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      platform::Platform& p = host_;
      for (int i = 0; i < kRounds; ++i) {
        ifreq ifr = request_for("eth0");
        if (p.net_request("eth0", SIOCGIFFLAGS, &ifr) != 0 || !(ifr.ifr_flags & IFF_UP)) ++wrong;
        uint32_t up = 0;
        if (link_of(p, "eth0", up) != 0 || up != 1) ++wrong;
        std::string text;
        if (p.read_file("/sys/kernel/debug/orvn_sim/count", text) != 0 || text.empty()) ++wrong;
        p.sleep_us(3);
      }
    });
  for (auto& t : threads) t.join();

  constexpr size_t kCalls = size_t{kThreads} * kRounds;
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(host_.net_requests().size(), 2 * kCalls);
  EXPECT_EQ(node_reads_, static_cast<int>(kCalls)) << "the node ran once per read";
  EXPECT_EQ(host_.pauses().size(), kCalls);
  EXPECT_EQ(host_.clock_us(), 3 * kCalls);
}

// A change made under the host's hold is whole before any other thread's
// request: a link taken down and brought back up inside it is never seen
// down.
TEST_F(SimHostThreads, AChangeUnderTheHoldIsNeverSeenHalfWay) {
  std::atomic<bool> stop{false};
  std::atomic<int> seen_down{0}, answers{0};
  std::thread reader([&] {
    while (!stop) {
      uint32_t up = 0;
      if (link_of(host_, "eth0", up) == 0 && up == 0) ++seen_down;
      ++answers;
    }
  });
  while (answers.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 2000; ++i) {
    auto held = host_.hold();
    adapter_->link_up = false;
    std::this_thread::yield();
    adapter_->link_up = true;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(seen_down.load(), 0) << "of " << answers.load() << " answers";
}

}  // namespace
