/*
 * Provides thread locks with owner tracking and timeouts, wait functions that poll them through
 * CSyncObject, and fork handlers for the two global locks cs and mcs. In CMutex, m_mutex is the
 * lock itself, while m_accessMutex guards the owner, count and queue and is held only briefly.
 * Lock first gains m_mutex and then records the owner through _lock; Unlock reverses this when the
 * count reaches zero.
 */
#include "foundation/sync.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

CCriticalSection cs;
QndlCCriticalSection mcs;

namespace {

// The two are never held together otherwise; the fields' mutexes are
// taken last, as nothing is locked under them.
void HoldLogLocksForFork() {
  cs.Lock(CMutex::kInfinite);
  mcs.Lock(CMutex::kInfinite);
  // Holding the field mutexes across the fork keeps the child from inheriting an owner, count or
  // queue caught in mid-change. They come after the Lock calls because Lock takes them itself.
  cs.HoldFieldsForFork();
  mcs.HoldFieldsForFork();
}
void ReleaseLogLocksInParent() {
  mcs.ReleaseInParent();
  cs.ReleaseInParent();
}
void ReleaseLogLocksInChild() {
  mcs.ReleaseInChild();
  cs.ReleaseInChild();
}

}  // namespace

void RegisterLogLocksForFork() {
  // The static local makes the registration happen once however often this is called; a second set
  // of handlers would take the locks twice.
  static const bool registered =
      pthread_atfork(HoldLogLocksForFork, ReleaseLogLocksInParent, ReleaseLogLocksInChild) == 0;
  (void)registered;
}

namespace {

// Registers the handlers during static initialisation. It stands below cs and mcs, so both are
// constructed by then.
struct LogLocksAcrossFork {
  LogLocksAcrossFork() { RegisterLogLocksForFork(); }
} g_log_locks_across_fork;

}  // namespace

namespace {

// The debug print of the upgrade logs that PrintMemory feeds writes nothing.
void discard_line(const char* line) { (void)line; }

void print_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void print_line(const char* fmt, ...) {
  // Longer lines are cut to 1024 characters plus the terminator.
  char buf[1025];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  discard_line(buf);
}

// These are in-process thread locks, not device waits, so the 1 ms poll is a
// real sleep rather than the platform's (recordable) pause.
void sleep_one_ms() {
  struct timespec ts = {0, 1000000};
  nanosleep(&ts, nullptr);
}

class Guard {
 public:
  explicit Guard(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
  ~Guard() { pthread_mutex_unlock(&m_); }
  // A copy would unlock the same mutex a second time.
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  pthread_mutex_t& m_;
};

}  // namespace

// ---- CSyncObject ----

CSyncObject::~CSyncObject() = default;

void CSyncObject::PrintMemory(const char* label) {
  print_line("%s::%s", label ? label : "", "CSyncObject");
  print_line("  object %p - %p", static_cast<const void*>(this),
             static_cast<const void*>(reinterpret_cast<const char*>(this) + sizeof *this));
}

// Probes by taking the lock and giving it straight back, which relies on Lock(0) not blocking.
// CMutex answers from its count instead.
bool CSyncObject::IsLocked() {
  if (!Lock(0)) return true;
  Unlock();
  return false;
}

// ---- CMutex ----

CMutex::CMutex() {
  pthread_mutex_init(&m_accessMutex, nullptr);
  pthread_mutex_init(&m_mutex, nullptr);
}

CMutex::~CMutex() {
  pthread_mutex_destroy(&m_mutex);
  pthread_mutex_destroy(&m_accessMutex);
  m_trylockQueue.clear();
}

bool CMutex::_is_owner() {
  Guard g(m_accessMutex);
  return m_uLockCount != 0 && pthread_equal(m_owner, pthread_self());
}

// Called once the thread holds m_mutex, or already owns the lock: a count of 0 means a first
// acquisition, and a matching owner adds one level. Three nested infinite Locks leave the count at
// 3.
bool CMutex::_lock() {
  Guard g(m_accessMutex);
  pthread_t self = pthread_self();
  if (m_uLockCount == 0) {
    m_owner = self;
    m_uLockCount = 1;
    return true;
  }
  if (pthread_equal(m_owner, self)) {
    ++m_uLockCount;
    return true;
  }
  return false;
}

void CMutex::_unlock() {
  Guard g(m_accessMutex);
  // A call from a thread that is not the owner changes nothing.
  if (m_uLockCount == 0 || !pthread_equal(m_owner, pthread_self())) return;
  // Inner levels only lower the count; m_mutex is released with the last one, after the owner has
  // been cleared.
  if (--m_uLockCount == 0) {
    m_owner = pthread_t{};
    pthread_mutex_unlock(&m_mutex);
  }
}

void CMutex::_enter_queue() {
  Guard g(m_accessMutex);
  m_trylockQueue.push_back(pthread_self());
}

void CMutex::_exit_queue() {
  Guard g(m_accessMutex);
  pthread_t self = pthread_self();
  // Removes this thread wherever it stands, since a waiter may time out before it reaches the
  // front.
  auto it = std::find_if(m_trylockQueue.begin(), m_trylockQueue.end(),
                         [self](pthread_t t) { return pthread_equal(t, self) != 0; });
  if (it != m_trylockQueue.end()) m_trylockQueue.erase(it);
}

bool CMutex::_is_fist_in_queue() {
  Guard g(m_accessMutex);
  return !m_trylockQueue.empty() && pthread_equal(m_trylockQueue.front(), pthread_self());
}

bool CMutex::Lock(unsigned int ms) {
  if (ms == kInfinite) {
    // The owner must skip m_mutex, or it would wait for itself; _lock then just raises the count.
    // Infinite waiters do not join the queue, so they can overtake finite ones.
    if (!_is_owner()) pthread_mutex_lock(&m_mutex);
    _lock();
    return true;
  }

  // Only the oldest finite waiter tries, so finite waiters are served in
  // arrival order. The owner's own finite Lock finds m_mutex busy too and
  // does not recurse.
  _enter_queue();
  // Stays EBUSY while others are ahead in the queue, so the loop below keeps waiting.
  int rc = EBUSY;
  if (_is_fist_in_queue()) {
    rc = pthread_mutex_trylock(&m_mutex);
    if (rc == 0) {
      _lock();
      _exit_queue();
      return true;
    }
    if (rc != EBUSY) {
      _exit_queue();
      return false;
    }
  }
  // One try comes before each sleep and one after the last. With ms = 2 the loop makes three
  // passes and sleeps twice, so the timeout counts sleeps rather than measured time. Every exit
  // has to leave the queue, or the entry would block later finite waiters.
  for (;;) {
    if (_is_fist_in_queue()) {
      rc = pthread_mutex_trylock(&m_mutex);
      if (rc == 0) {
        _lock();
        _exit_queue();
        return true;
      }
    }
    if (ms == 0) break;
    sleep_one_ms();
    if (rc != EBUSY) break;
    --ms;
  }
  _exit_queue();
  return false;
}

bool CMutex::Unlock() {
  _unlock();
  return false;
}

void CMutex::HoldFieldsForFork() { pthread_mutex_lock(&m_accessMutex); }

void CMutex::ReleaseInParent() {
  // Unlock takes m_accessMutex itself, so the field mutex has to be let go first.
  pthread_mutex_unlock(&m_accessMutex);
  Unlock();
}

void CMutex::ReleaseInChild() {
  m_trylockQueue.clear();  // the waiters were threads of the parent
  pthread_mutex_unlock(&m_accessMutex);
  // The child's one thread is the copy of the thread that took the lock, so it passes the owner
  // check.
  Unlock();
}

bool CMutex::IsLocked() {
  Guard g(m_accessMutex);
  return m_uLockCount != 0;
}

void CMutex::PrintMemory(const char* label) {
  uint32_t count;
  size_t waiting;
  {
    Guard g(m_accessMutex);
    count = m_uLockCount;
    waiting = m_trylockQueue.size();
  }
  print_line("%s::%s", label ? label : "", "CMutex");
  print_line("  m_uLockCount   %p = %u", static_cast<const void*>(&m_uLockCount), count);
  print_line("  m_trylockQueue %p (%zu waiting)", static_cast<const void*>(&m_trylockQueue),
             waiting);
  print_line("  m_accessMutex  %p", static_cast<const void*>(&m_accessMutex));
  print_line("  m_mutex        %p", static_cast<const void*>(&m_mutex));
}

// ---- CCriticalSection, QndlCCriticalSection ----

bool CCriticalSection::Lock(unsigned int) { return CMutex::Lock(kInfinite); }
bool CCriticalSection::Unlock() { return CMutex::Unlock(); }
void CCriticalSection::PrintMemory(const char* label) {
  print_line("%s::%s", label ? label : "", "CCriticalSection");
  CMutex::PrintMemory(label);
}

bool QndlCCriticalSection::Lock(unsigned int) { return CMutex::Lock(kInfinite); }
bool QndlCCriticalSection::Unlock() { return CMutex::Unlock(); }
void QndlCCriticalSection::PrintMemory(const char* label) {
  print_line("%s::%s", label ? label : "", "QndlCCriticalSection");
  CMutex::PrintMemory(label);
}

// ---- wait functions ----

uint32_t WaitForSingleObject(void* handle, uint32_t ms) {
  if (!handle) return kWaitFailed;
  try {
    // The pointer goes straight from void* to CSyncObject*, so callers must pass the address of
    // the CSyncObject part.
    return static_cast<CSyncObject*>(handle)->Lock(ms) ? kWaitObject0 : kWaitTimeout;
  } catch (...) {
    return kWaitFailed;
  }
}

uint32_t WaitForMultipleObjects(uint32_t count, void* const* handles, bool wait_all,
                                uint32_t ms) {
  if (count != 0 && !handles) return kWaitFailed;
  try {
    std::vector<bool> taken(count, false);
    for (;;) {
      uint32_t result = kWaitTimeout;
      if (wait_all) {
        bool all = true;
        for (uint32_t i = 0; i < count; ++i) {
          // A null entry yields kWaitFailed, which counts as not taken. With count 0 the loop is
          // skipped and wait_all succeeds at once.
          taken[i] = WaitForSingleObject(handles[i], 0) == kWaitObject0;
          all = all && taken[i];
        }
        if (all) {
          result = kWaitObject0;
        } else {
          // Gives back a partial set before sleeping, so that two threads waiting for overlapping
          // sets do not block each other for good.
          for (uint32_t i = 0; i < count; ++i) {
            if (taken[i]) static_cast<CSyncObject*>(handles[i])->Unlock();
            taken[i] = false;
          }
        }
      } else {
        for (uint32_t i = 0; i < count; ++i) {
          if (WaitForSingleObject(handles[i], 0) == kWaitObject0) {
            // The result is the index of the first object gained; that one stays locked for the
            // caller.
            result = i;
            break;
          }
        }
      }

      // Timeouts 0 and 1 both mean a single pass. With ms = 3 there are three passes and two
      // sleeps between them.
      if (ms == 0 || ms == 1) return result;
      if (ms != CMutex::kInfinite && --ms == 0) return result;
      if (result != kWaitTimeout) return result;
      sleep_one_ms();
    }
  } catch (...) {
    return kWaitFailed;
  }
}

bool ReleaseMutex(CMutex* mutex) {
  if (!mutex) return false;
  try {
    return mutex->Unlock();
  } catch (...) {
    return false;
  }
}
