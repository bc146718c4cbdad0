// The management API under a multi-threaded caller: eight threads start
// and stop the library, enumerate, read adapter records, enter and leave
// diagnostic mode, refresh the registry and read NVRAM at the same time for
// a few seconds. Every answer is one a single caller could get, and every
// NVRAM read that succeeds returns the adapter's bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "mgmtapi/access_key.h"
#include "host/locks.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "tests/mgmtapi/nvram_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class ConcurrencyTest : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    nvm_ = add_port("0000:03:00.0", "eth0", "velkx").nvm;
    add_port("0000:04:00.0", "eth1", "velk");
    key_ = GrantingAccessKey();
  }

  // Records an answer outside the allowed set.
  void check(const char* call, uint32_t rc, std::initializer_list<uint32_t> allowed) {
    for (uint32_t a : allowed)
      if (rc == a) return;
    std::lock_guard<std::mutex> g(m_);
    unexpected_.insert(std::string(call) + " " + std::to_string(rc));
  }

  void phy_nic(const char* name, uint32_t version) {
    uint32_t h = 0;
    if (OVmapiGetHandleByServiceName(name, &h) != 0) return;
    OV_ADAPTER_INFO_EX info;
    memset(&info, 0, sizeof info);
    info.version = version;
    check("OVmapiGetPhyNic", OVmapiGetPhyNic(h, &info), {0, 4, 39});
  }

  // Diagnostic mode entered and left while the registry may be rebuilt.
  void diag_cycle(const char* name) {
    uint32_t h = 0;
    if (OVmapiGetHandleByServiceName(name, &h) != 0) return;
    check("OVmapiInitDiag", OVmapiInitDiag(h), {0, 4, 39, 63});
    check("OVmapiUnInitDiag", OVmapiUnInitDiag(h), {0, 4, 39});
  }

  // Words of eth0's NVRAM in diagnostic mode, compared with the adapter's.
  void read_nvram(uint32_t offset, uint32_t count) {
    uint32_t h = 0;
    if (OVmapiGetHandleByServiceName("eth0", &h) != 0) return;
    check("OVmapiInitDiag", OVmapiInitDiag(h), {0, 4, 39, 63});
    std::vector<uint32_t> words(count);
    uint32_t rc = OVmapiReadFirmware(h, offset, words.data(), count, key_.c_str());
    check("OVmapiReadFirmware", rc, {0, 4, 39, 79});
    if (rc == 0) {
      ++reads_;
      if (memcmp(words.data(), nvm_.data() + offset, count * 4u) != 0) ++mismatches_;
    }
    check("OVmapiUnInitDiag", OVmapiUnInitDiag(h), {0, 4, 39});
  }

  std::vector<uint8_t> nvm_;
  std::string key_;
  std::mutex m_;
  std::set<std::string> unexpected_;
  std::atomic<int> mismatches_{0};
  std::atomic<int> reads_{0};
};

TEST_F(ConcurrencyTest, EightThreadsShareTheLibraryWithoutHarm) {
  const auto until = Clock::now() + std::chrono::seconds(2);

  std::vector<std::function<void()>> work = {
      // Two threads start and stop the library, so that it is often not
      // initialised at all while the others work.
      [&] {
        check("OVmapiInitializeEx", OVmapiInitializeEx(1), {0});
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        OVmapiUninitialize();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      },
      [&] {
        check("OVmapiInitialize", OVmapiInitialize(), {0});
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        OVmapiUninitialize();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      },
      [&] {
        uint32_t n = 0;
        uint32_t rc = OVmapiGetNumPhyNicEx(&n);
        check("OVmapiGetNumPhyNicEx", rc, {0, 39});
        uint32_t handles[8] = {};
        rc = OVmapiGetAllPhyNicHandles(handles, 8);
        check("OVmapiGetAllPhyNicHandles", rc, {0, 39});
        char name[32];
        for (uint32_t h : handles)
          if (h) check("OVmapiGetServiceName", OVmapiGetServiceName(h, name, sizeof name), {0, 4, 39});
      },
      [&] { phy_nic("eth0", 16); },
      [&] {
        phy_nic("eth1", 9);
        diag_cycle("eth1");
      },
      [&] {
        check("OVmapiRefreshData", OVmapiRefreshData(), {0, 39});
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      },
      [&] { read_nvram(0x40, 64); },
      [&] { read_nvram(0x200, 16); },
  };
  ASSERT_EQ(work.size(), 8u);

  std::vector<std::thread> threads;
  for (auto& w : work)
    threads.emplace_back([&w, until] {
      while (Clock::now() < until) w();
    });
  for (auto& t : threads) t.join();

  EXPECT_TRUE(unexpected_.empty()) << ::testing::PrintToString(unexpected_);
  EXPECT_EQ(mismatches_.load(), 0) << "of " << reads_.load() << " reads";
  EXPECT_GT(reads_.load(), 0) << "the readers had their turns";
  EXPECT_FALSE(ApiLockHeld());
  // The library still starts and stops as for a single caller.
  while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  uint32_t n = 0;
  EXPECT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(OVmapiUninitialize(), 0u);
  EXPECT_EQ(OVmapiIsInitialized(), 39u);
}

#ifdef NDEBUG  // debug builds stop at the nested enter instead
// A call that cannot have the lock (here: nested in this thread's hold)
// touches nothing and answers as for a library not initialised.
TEST_F(ConcurrencyTest, ACallThatCannotEnterTheLockAnswersNotInitialised) {
  start();
  uint32_t n = 7;
  {
    ApiLockGuard held;
    ASSERT_TRUE(held.held());
    EXPECT_EQ(OVmapiGetNumPhyNicEx(&n), 39u);
    EXPECT_EQ(n, 7u);
  }
  {
    // Freeing the records this thread pins would wait for ever.
    RegistryPin pin;
    EXPECT_EQ(OVmapiRefreshData(), 39u);
  }
  EXPECT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
  EXPECT_EQ(n, 2u);
}
#endif

TEST(ApiLockThreads, TheLockIsHeldByOneThreadOnly) {
  ApiLockGuard lock;
  ASSERT_TRUE(lock.held());
  bool other_sees_held = true;
  std::thread([&] { other_sees_held = ApiLockHeld(); }).join();
  EXPECT_FALSE(other_sees_held) << "the hold belongs to the thread that took it";
}

}  // namespace
