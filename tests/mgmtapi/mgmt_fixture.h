// Shared pieces of the management API tests: unique MAC texts (the keys of
// diagnostic-mode semaphore sets), removal of every set a test used, and a
// fixture that leaves the library uninitialised and without its lock.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "host/tsmapi.h"
#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/demo_host.h"
#include "sim/mgmt_host.h"

namespace mgmttest {

// A MAC no other test process uses: 02 (locally administered), the pid and a counter.
inline sim::Mac unique_mac() {
  static unsigned counter = 0;
  unsigned pid = static_cast<unsigned>(getpid());
  unsigned n = ++counter;
  return sim::Mac{0x02, static_cast<uint8_t>(pid >> 16), static_cast<uint8_t>(pid >> 8),
                  static_cast<uint8_t>(pid), static_cast<uint8_t>(n >> 8),
                  static_cast<uint8_t>(n)};
}

inline std::string mac_text(const sim::Mac& m) {
  char buf[16];
  snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

// The diagnostic-mode key of a MAC text, as every process computes it.
inline int32_t diag_key(const std::string& mac) {
  char buf[20] = {};
  memcpy(buf, mac.data(), std::min<size_t>(mac.size(), sizeof buf));
  return static_cast<int32_t>(md_32(buf, sizeof buf));
}

// The set of a key, or -1 when there is none.
inline int existing_set(int32_t key) { return semget(static_cast<key_t>(key), 3, 0); }

// Removes the sets of the keys it was given, whatever the test did.
class SetJanitor {
 public:
  void watch_mac(const std::string& mac) { keys_.push_back(diag_key(mac)); }
  void watch_key(int32_t key) { keys_.push_back(key); }
  ~SetJanitor() {
    for (int32_t k : keys_) {
      int id = existing_set(k);
      if (id != -1) semctl(id, 0, IPC_RMID);
    }
  }

 private:
  std::vector<int32_t> keys_;
};

// The handle of an interface name, which the test expects to be known.
inline uint32_t handle_of(const char* name) {
  uint32_t h = 0;
  EXPECT_EQ(OVmapiGetHandleByServiceName(name, &h), 0u) << name;
  return h;
}

// Drains every initialisation a test left.
inline void reset_library() {
  while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
}

class LibraryTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_library(); }
  SetJanitor janitor_;
};

// The demo host's adapters, the library initialised over them with the
// given flags.
class DemoHostTest : public LibraryTest {
 protected:
  explicit DemoHostTest(uint32_t init_flags = 1) : init_flags_(init_flags) {}
  void SetUp() override {
    for (auto& m : macs_) {
      m = unique_mac();
      janitor_.watch_mac(mac_text(m));
    }
    sim::demo::build(host_, macs_);
    ASSERT_EQ(OVmapiInitializeEx(init_flags_), 0u);
  }
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  std::array<sim::Mac, 4> macs_;

 private:
  uint32_t init_flags_;
};

}  // namespace mgmttest
