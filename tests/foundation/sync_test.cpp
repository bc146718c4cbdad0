/*
 * Exercises the recursive CMutex, the critical sections built on it and the wait functions that
 * take such locks as handles. Contention comes from real threads: a Holder keeps a lock until told
 * to let go, and CMutexTestPeer shows when a waiter has joined the queue, so a test frees the lock
 * only after that. Unlock answers false even when it works, so release is judged by IsLocked, the
 * count or a try from another thread. Locks belong to the thread that took them, which is why many
 * checks run on a second thread.
 */
#include "foundation/sync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

// Reads a CMutex's wait queue so tests can order their threads without
// guessing with sleeps.
struct CMutexTestPeer {
  // The size is read under the mutex that guards the queue. It may be out of date once returned,
  // so tests that expect a change poll it through eventually().
  static size_t queued(CMutex& m) {
    pthread_mutex_lock(&m.m_accessMutex);
    size_t n = m.m_trylockQueue.size();
    pthread_mutex_unlock(&m.m_accessMutex);
    return n;
  }
  static uint32_t count(CMutex& m) {
    pthread_mutex_lock(&m.m_accessMutex);
    uint32_t n = m.m_uLockCount;
    pthread_mutex_unlock(&m.m_accessMutex);
    return n;
  }
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned kForever = 0xFFFFFFFFu;
// Long enough never to run out on a loaded machine.
constexpr unsigned kLongWait = 30000;

// The cast drops fractions, so 9.9 ms reads as 9. Lower bounds on elapsed time have to allow for
// that.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Polls pred until it is true, and answers false after 20 seconds so that a broken lock fails the
// test instead of hanging it. pred is called again and again, so it must have no side effects that
// matter.
template <typename Pred>
bool eventually(Pred pred) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Holds a lock in a thread of its own until release() is called.
class Holder {
 public:
  // The constructor returns only once the lock is held, so the next statement of a test can rely
  // on it. Lock and Unlock both run on the inner thread, because only the owner can release.
  explicit Holder(CSyncObject& lock) : lock_(lock) {
    thread_ = std::thread([this] {
      lock_.Lock(kForever);
      std::unique_lock<std::mutex> g(m_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(g, [this] { return release_; });
      g.unlock();
      lock_.Unlock();
    });
    std::unique_lock<std::mutex> g(m_);
    // The predicate covers the case where the thread set held_ before this wait began.
    cv_.wait(g, [this] { return held_; });
  }
  // After the join the lock has really been given back, not just asked for. The joinable test
  // makes a second call harmless, as when the destructor follows an explicit release.
  void release() {
    {
      std::lock_guard<std::mutex> g(m_);
      // Set under m_, so the change cannot fall between the holder's test of the flag and its
      // sleep and lose the wake-up.
      release_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ~Holder() { release(); }

 private:
  CSyncObject& lock_;
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  bool release_ = false;
  std::thread thread_;
};

// Runs fn on another thread and returns its answer.
template <typename Fn>
auto on_other_thread(Fn fn) -> decltype(fn()) {
  // The answer needs a default value, so fn cannot return void. The join orders the write before
  // the read, so no atomic is needed.
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

TEST(CMutex, UnlimitedLockRecursesAndFreesAtTheLastUnlock) {
  CMutex m;
  EXPECT_TRUE(m.Lock(kForever));
  EXPECT_TRUE(m.Lock(kForever));
  EXPECT_EQ(CMutexTestPeer::count(m), 2u);

  m.Unlock();
  EXPECT_TRUE(m.IsLocked());
  // One of two levels is still held, so another thread must be refused.
  EXPECT_FALSE(on_other_thread([&] { return m.Lock(0); }));

  m.Unlock();
  EXPECT_FALSE(m.IsLocked());
  EXPECT_TRUE(on_other_thread([&] {
    // Taken and released on the same thread, since an Unlock from the test thread would leave the
    // lock held.
    bool got = m.Lock(0);
    m.Unlock();
    return got;
  }));
}

TEST(CMutex, UnlockAnswersFalseEvenForTheOwner) {
  CMutex m;
  m.Lock(kForever);
  EXPECT_FALSE(m.Unlock());
  EXPECT_FALSE(m.IsLocked());
}

TEST(CMutex, UnlockByAnotherThreadChangesNothing) {
  CMutex m;
  Holder h(m);
  // Holder's inner thread is the owner, so this call comes from a stranger. Neither it nor the
  // next one may lower the count.
  on_other_thread([&] { return m.Unlock(); });
  m.Unlock();  // the test thread does not own it either
  EXPECT_TRUE(m.IsLocked());
  EXPECT_EQ(CMutexTestPeer::count(m), 1u);
  EXPECT_FALSE(m.Lock(0));
  h.release();
  EXPECT_FALSE(m.IsLocked());
}

TEST(CMutex, LockZeroOnAFreeLockTakesItOnce) {
  CMutex m;
  EXPECT_TRUE(m.Lock(0));
  // A count of 1 means that a single Unlock is enough to free it.
  EXPECT_EQ(CMutexTestPeer::count(m), 1u);
  EXPECT_EQ(CMutexTestPeer::queued(m), 0u);
  m.Unlock();
  EXPECT_FALSE(m.IsLocked());
}

TEST(CMutex, LockZeroOnAHeldLockFailsWithoutSleeping) {
  CMutex m;
  Holder h(m);
  // Each failed try that slept would cost at least 1 ms.
  constexpr int kTries = 300;
  auto start = Clock::now();
  int taken = 0;
  for (int i = 0; i < kTries; ++i) taken += m.Lock(0) ? 1 : 0;
  EXPECT_EQ(taken, 0);
  // At 1 ms or more per sleeping try, 300 tries would take at least 300 ms, so staying below that
  // shows they did not all sleep.
  EXPECT_LT(ms_since(start), kTries);
  EXPECT_EQ(CMutexTestPeer::queued(m), 0u);
}

TEST(CMutex, FiniteLockByTheOwnerTimesOutAndKeepsTheCount) {
  CMutex m;
  ASSERT_TRUE(m.Lock(kForever));
  auto start = Clock::now();
  // A finite wait does not recurse: the owner is refused like anyone else once the 5 ms are over.
  // The checks below show that the failed try left neither an extra count nor a queue entry.
  EXPECT_FALSE(m.Lock(5));
  long long elapsed = ms_since(start);
  EXPECT_GE(elapsed, 5);
  EXPECT_LT(elapsed, 5000);
  EXPECT_EQ(CMutexTestPeer::count(m), 1u);
  EXPECT_EQ(CMutexTestPeer::queued(m), 0u);
  m.Unlock();
  EXPECT_FALSE(m.IsLocked());
}

TEST(CMutex, FiniteLockTakesTheLockWhenFreedInTime) {
  CMutex m;
  auto h = std::make_unique<Holder>(m);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    got = m.Lock(kLongWait);
    if (got) m.Unlock();
  });
  // Without this the release could come first, and the waiter would find a free lock without ever
  // having waited.
  ASSERT_TRUE(eventually([&] { return CMutexTestPeer::queued(m) == 1; }));
  h->release();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(m.IsLocked());
  EXPECT_EQ(CMutexTestPeer::queued(m), 0u);
}

TEST(CMutex, FiniteWaitersAreServedInArrivalOrder) {
  CMutex m;
  auto h = std::make_unique<Holder>(m);
  constexpr int kWaiters = 3;
  std::atomic<int> next{0};
  // Each thread writes only its own element, and the test reads them after the joins, so no lock
  // is needed. A waiter that timed out keeps its -1.
  std::vector<int> served(kWaiters, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      if (m.Lock(kLongWait)) {
        // The number is drawn while the lock is held, so it gives the order in which the waiters
        // were served.
        served[i] = next++;
        // Hold a little, so a later waiter that tried out of turn would win.
        std::this_thread::sleep_for(milliseconds(5));
        m.Unlock();
      }
    });
    // The next waiter starts only once this one is queued.
    ASSERT_TRUE(eventually([&] { return CMutexTestPeer::queued(m) == size_t(i + 1); }));
  }
  h->release();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(served[i], i) << "waiter " << i;
  EXPECT_FALSE(m.IsLocked());
}

TEST(CCriticalSection, LockZeroWaitsUntilFree) {
  CCriticalSection lock;
  auto h = std::make_unique<Holder>(lock);
  std::atomic<bool> returned{false};
  bool result = false;
  std::thread t([&] {
    result = lock.Lock(0);
    returned = true;
    lock.Unlock();
  });
  // If the thread is slow to start, returned is still false, so a loaded machine cannot make this
  // check fail wrongly.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(returned);  // still waiting: ms is ignored
  // A critical section waits outside the queue that finite waits of CMutex use.
  EXPECT_EQ(CMutexTestPeer::queued(lock), 0u);
  h->release();
  t.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(result);
  EXPECT_FALSE(lock.IsLocked());
}

TEST(CCriticalSection, BothKindsRecurseWhateverTheWait) {
  CCriticalSection a;
  QndlCCriticalSection b;
  for (CMutex* m : {static_cast<CMutex*>(&a), static_cast<CMutex*>(&b)}) {
    EXPECT_TRUE(m->Lock(0));
    EXPECT_TRUE(m->Lock(5));  // the finite form of a plain CMutex would fail here
    EXPECT_EQ(CMutexTestPeer::count(*m), 2u);
    m->Unlock();
    EXPECT_TRUE(m->IsLocked());
    m->Unlock();
    EXPECT_FALSE(m->IsLocked());
  }
}

TEST(CCriticalSection, TheTwoLogLocksExistFreeAndWork) {
  // These two are shared by the whole process, so a test that takes them must leave them free.
  EXPECT_FALSE(cs.IsLocked());
  EXPECT_FALSE(mcs.IsLocked());
  EXPECT_TRUE(cs.Lock(kForever));
  EXPECT_TRUE(mcs.Lock(kForever));
  EXPECT_TRUE(cs.IsLocked());
  // Their own Lock waits without limit; the plain try shows they are held.
  EXPECT_FALSE(on_other_thread([] { return cs.CMutex::Lock(0); }));
  EXPECT_FALSE(on_other_thread([] { return mcs.CMutex::Lock(0); }));
  cs.Unlock();
  mcs.Unlock();
  EXPECT_FALSE(cs.IsLocked());
  EXPECT_FALSE(mcs.IsLocked());
}

// A fork while another thread of the parent waits for a log lock: that
// waiter does not exist in the child, whose own tries are not queued behind
// it; the lock the forking thread held stays its own there.
TEST(CCriticalSection, AChildIsNotQueuedBehindTheParentsWaiters) {
  ASSERT_TRUE(cs.Lock(kForever));
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    // The qualified call goes past the critical section's own Lock, so the wait is finite and the
    // thread joins the queue.
    waited = cs.CMutex::Lock(kLongWait);
    if (waited) cs.Unlock();
  });
  ASSERT_TRUE(eventually([&] { return CMutexTestPeer::queued(cs) == 1; }));
  // Only the forking thread goes on in the child. The return code tells which step failed, and the
  // limit of 10 ends a child that would wait for a thread it does not have.
  const int rc = testsupport::run_in_child_within(10, [&] {
    if (CMutexTestPeer::count(cs) != 1) return 1;
    // This frees the child's copy only. The parent's lock stays held until the Unlock after the
    // call.
    cs.Unlock();
    if (cs.IsLocked()) return 2;
    if (!cs.CMutex::Lock(0)) return 3;  // a try that waits for no one
    cs.Unlock();
    return cs.IsLocked() ? 4 : 0;
  });
  // Must come before the join, or the waiter would sit out its whole wait and fail.
  cs.Unlock();
  waiter.join();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(waited) << "the parent's waiter is served";
}

TEST(CSyncObject, PrintMemoryHasNoVisibleEffect) {
  CMutex m;
  CCriticalSection c;
  QndlCCriticalSection q;
  // The lock is held once so that a PrintMemory that locked or unlocked it would show in the final
  // count.
  m.Lock(kForever);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (CSyncObject* o : {static_cast<CSyncObject*>(&m), static_cast<CSyncObject*>(&c),
                         static_cast<CSyncObject*>(&q)}) {
    o->PrintMemory("test");
    o->PrintMemory(nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(CMutexTestPeer::count(m), 1u);
  m.Unlock();
}

// A lock whose answers the test chooses, to reach the base class's
// IsLocked and the wait functions' exception path.
class FakeLock : public CSyncObject {
 public:
  bool lock_answer = true;
  bool throws = false;
  int unlocks = 0;
  bool Lock(unsigned int) override {
    if (throws) throw std::runtime_error("broken");
    return lock_answer;
  }
  bool Unlock() override {
    // Counted so a test can see whether a successful try was given back exactly once.
    ++unlocks;
    return false;
  }
};

TEST(CSyncObject, BaseIsLockedTriesAndGivesBack) {
  FakeLock free_lock;
  // FakeLock has no IsLocked of its own, so the base version runs. It tries Lock, and if that
  // works it unlocks again and answers false. A refused try means held, and then nothing may be
  // unlocked.
  EXPECT_FALSE(free_lock.IsLocked());
  EXPECT_EQ(free_lock.unlocks, 1);

  FakeLock held;
  held.lock_answer = false;
  EXPECT_TRUE(held.IsLocked());
  EXPECT_EQ(held.unlocks, 0);
}

TEST(CSyncObject, HandleIsTheObjectsAddress) {
  CMutex m;
  const CSyncObject& base = m;
  // The handle must be the address of the CSyncObject part, so that a void pointer taken from a
  // list can be turned back into that type.
  EXPECT_EQ(static_cast<void*>(base), static_cast<void*>(static_cast<CSyncObject*>(&m)));
}

TEST(WaitForSingleObject, HeldFreeNullAndThrowingLocks) {
  CMutex m;
  {
    Holder h(m);
    // The answers checked here are 0x102 for not obtained in time, 0 for taken, and 0xFF for a
    // null handle or a lock that throws.
    EXPECT_EQ(WaitForSingleObject(m, 0), 0x102u);
  }
  // Success leaves the lock with the caller, who has to release it.
  EXPECT_EQ(WaitForSingleObject(m, 0), 0u);
  EXPECT_TRUE(m.IsLocked());
  EXPECT_FALSE(on_other_thread([&] { return m.Lock(0); }));  // the caller holds it
  EXPECT_FALSE(ReleaseMutex(&m));
  EXPECT_FALSE(m.IsLocked());

  EXPECT_EQ(WaitForSingleObject(nullptr, 0), 0xFFu);
  FakeLock broken;
  broken.throws = true;
  EXPECT_EQ(WaitForSingleObject(broken, kForever), 0xFFu);
  EXPECT_FALSE(ReleaseMutex(nullptr));
}

TEST(WaitForMultipleObjects, WaitAllWithOneHeldElsewhereGivesBackTheFreeOne) {
  CMutex held_elsewhere, free_lock;
  Holder h(held_elsewhere);
  // The free lock comes first, so it is taken before the held one fails, and must then be given
  // back.
  void* handles[] = {free_lock, held_elsewhere};
  constexpr unsigned kMs = 20;
  auto start = Clock::now();
  EXPECT_EQ(WaitForMultipleObjects(2, handles, true, kMs), 0x102u);
  // kMs passes with 1 ms sleeps between them.
  EXPECT_GE(ms_since(start), kMs - 1);
  EXPECT_FALSE(free_lock.IsLocked());
  EXPECT_TRUE(on_other_thread([&] {
    bool got = free_lock.Lock(0);
    free_lock.Unlock();
    return got;
  }));
}

TEST(WaitForMultipleObjects, WaitAllTakesEveryLockOnceAllAreFree) {
  CMutex a, b;
  auto h = std::make_unique<Holder>(b);
  void* handles[] = {a, b};
  std::atomic<bool> started{false};
  uint32_t result = 0;
  std::thread waiter([&] {
    started = true;
    result = WaitForMultipleObjects(2, handles, true, kLongWait);
    // Read before either Unlock, on the thread that owns both locks. A wrong state is reported
    // through result.
    bool both = a.IsLocked() && b.IsLocked();
    a.Unlock();
    b.Unlock();
    if (!both) result = 0xDEAD;
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  // Gives the waiter time to fail some passes first. The outcome is the same if it has not begun.
  std::this_thread::sleep_for(milliseconds(10));
  h->release();
  waiter.join();
  EXPECT_EQ(result, 0u);
  EXPECT_FALSE(a.IsLocked());
  EXPECT_FALSE(b.IsLocked());
}

TEST(WaitForMultipleObjects, WaitAnyAnswersTheIndexOfTheFirstFreeLock) {
  CMutex first, second, third;
  Holder h(first);
  void* handles[] = {first, second, third};
  // Index 1 is the second lock: the first is held elsewhere, so the pass moves on.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, false, 0), 1u);
  EXPECT_TRUE(second.IsLocked());
  EXPECT_FALSE(third.IsLocked());  // the pass ends at the first one taken
  second.Unlock();

  EXPECT_EQ(WaitForMultipleObjects(3, handles, false, kForever), 1u);
  second.Unlock();
}

TEST(WaitForMultipleObjects, WaitAnyTimesOutWhenAllAreHeld) {
  CMutex a, b;
  Holder ha(a), hb(b);
  void* handles[] = {a, b};
  auto start = Clock::now();
  EXPECT_EQ(WaitForMultipleObjects(2, handles, false, 10), 0x102u);
  // Ten passes have nine 1 ms sleeps between them. With a limit of 1 there is a single pass and no
  // sleep.
  EXPECT_GE(ms_since(start), 9);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, false, 1), 0x102u);
}

TEST(WaitForMultipleObjects, NullOrEmptyHandleLists) {
  EXPECT_EQ(WaitForMultipleObjects(2, nullptr, true, 0), 0xFFu);
  // With no handles there is nothing to take, so waiting for any of them times out, while waiting
  // for all of them is met at once.
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, false, 0), 0x102u);
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, true, 0), 0u);
  CMutex m;
  void* handles[] = {nullptr, m};
  // The null entry is passed over but still counts in the index.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, false, 0), 1u);
  m.Unlock();
}

}  // namespace
