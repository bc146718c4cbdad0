// The management API's locks across a fork: the child starts with locks it
// can use whatever the parent's other threads held, and keeps what the
// thread that forked held until that thread lets go of it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "foundation/tsly_debug.h"
#include "host/locks.h"
#include "oem/log_levels.h"
#include "ovmapi.h"
#include "sim/demo_host.h"
#include "tests/mgmtapi/mgmt_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/held_thread.h"

namespace {

// A child that waits for a lock no thread of it will give back is killed.
constexpr unsigned kChildSeconds = 10;

class LocksAcrossFork : public mgmttest::DemoHostTest {
 protected:
  LocksAcrossFork() : DemoHostTest(0) {}
};

// Another thread of the parent that holds the registry until the end of
// the scope: pinned, as a call using a record does, or owned with the API
// lock already left, as the end of a refresh is.
void hold_the_registry(bool own, const testsupport::HeldThread::Hold& hold) {
  if (own) {
    ApiLockGuard guard(ApiLockGuard::Registry::own);
    guard.leave();
    hold();
  } else {
    RegistryPin pin;
    hold();
  }
}

// The child frees and rebuilds the registry: a refresh, the last
// uninitialise, a new start and a pin all return.
int child_uses_the_registry() {
  if (OVmapiRefreshData() != 0) return 1;
  if (OVmapiUninitialize() != 0 || OVmapiIsInitialized() == 0) return 2;
  if (OVmapiInitializeEx(0) != 0) return 3;
  {
    RegistryPin pin;
    if (!pin.pinned()) return 4;
  }
  OVmapiUninitialize();
  return OVmapiIsInitialized() == 0 ? 5 : 0;
}

TEST_F(LocksAcrossFork, TheChildFreesTheRegistryWhateverTheParentsThreadsHeld) {
  enum Holder { other_pins, other_owns, this_pins };
  const struct {
    const char* name;
    Holder holder;
  } cases[] = {
      {"another thread pins the registry", other_pins},
      {"another thread owns the registry", other_owns},
      {"the thread that forks pins it", this_pins},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testsupport::HeldThread> other;
    std::optional<RegistryPin> mine;
    if (c.holder == this_pins)
      mine.emplace();
    else
      other.emplace([own = c.holder == other_owns](const testsupport::HeldThread::Hold& hold) {
        hold_the_registry(own, hold);
      });
    const int rc = testsupport::run_in_child_within(kChildSeconds, [&] {
      mine.reset();  // the child's own pin ends as in the parent
      return child_uses_the_registry();
    });
    mine.reset();
    other.reset();
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(OVmapiRefreshData(), 0u) << "the parent's registry is as it was";
  }
}

// The thread that forked inside the API lock holds it in the child: a
// second thread of the child waits until the hold ends.
TEST_F(LocksAcrossFork, TheThreadThatForkedInsideTheApiLockHoldsItInTheChild) {
  std::optional<ApiLockGuard> guard(std::in_place);
  ASSERT_TRUE(guard->held());
  const int rc = testsupport::run_in_child_within(kChildSeconds, [&] {
    std::atomic<bool> returned{false};
    std::thread other([&] {
      OVmapiInitializeEx(0);
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool waited = !returned;
    guard.reset();
    other.join();
    if (!waited) return 1;
    return OVmapiUninitialize() == 0 && OVmapiIsInitialized() == 0 ? 0 : 2;
  });
  guard.reset();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(OVmapiIsInitialized(), 0u);
}

// A fork while another thread inside the API lock goes on to write a line
// of the library log: the fork waits for the API lock before it takes the
// log locks, so the line is written and the fork then goes on. (Taken the
// other way round, the fork would hold the log lock that thread waits for.)
TEST_F(LocksAcrossFork, AForkTakesTheApiLockBeforeTheLogLocks) {
  host_.add_dir("/tmp");
  const int rc = testsupport::run_in_child_within(kChildSeconds, [] {
    TslyDebug::SetLogFile("/tmp/fork_order.log");
    std::atomic<bool> inside{false};
    std::thread holder([&] {
      ApiLockGuard guard;
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the fork waits meanwhile
      TslyDebug::PrintToFile(oem_entry::kLogDebug, "a line under the API lock");
    });
    while (!inside) std::this_thread::yield();
    const int forked = testsupport::run_in_child([] { return 0; });
    holder.join();
    return forked;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_NE(host_.file_content("/tmp/fork_order.log").find("a line under the API lock"),
            std::string::npos);
}

}  // namespace
