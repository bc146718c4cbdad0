// Locks for the threads of one process: a recursive mutex with an optional
// finite wait, and two always-waiting lock classes serialising the two
// upgrade logs. Nothing here works across processes (see the SysV locks).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <list>

#include "orvn/export.h"

class CSyncObject {
 public:
  CSyncObject() = default;
  CSyncObject(const CSyncObject&) = delete;
  CSyncObject& operator=(const CSyncObject&) = delete;

  // Keep this declaration order: it is the order of the virtual slots.
  // ms is how long to wait, 0xFFFFFFFF without limit; true when held.
  virtual bool Lock(unsigned int ms) = 0;
  virtual bool Unlock() = 0;
  virtual void PrintMemory(const char* label);
  virtual ~CSyncObject();
  virtual bool IsLocked();

  // The handle the wait functions take.
  operator void*() const { return const_cast<CSyncObject*>(this); }
};

class CMutex : public CSyncObject {
 public:
  static constexpr unsigned int kInfinite = 0xFFFFFFFFu;

  CMutex();
  ~CMutex() override;

  bool Lock(unsigned int ms) override;
  // Always answers false, whether or not the caller owned the lock.
  bool Unlock() override;
  void PrintMemory(const char* label) override;
  bool IsLocked() override;

  // For pthread_atfork: before the fork the forking thread takes the lock
  // (Lock) and then its fields (HoldFieldsForFork), every lock first and
  // then every lock's fields; both processes then give them back (in the
  // child no other thread is left to hold the lock or wait for it).
  void HoldFieldsForFork();
  void ReleaseInParent();
  void ReleaseInChild();

 private:
  friend struct CMutexTestPeer;  // lets tests see the wait queue

  bool _lock();
  void _unlock();
  bool _is_owner();
  void _enter_queue();
  void _exit_queue();
  bool _is_fist_in_queue();

  uint32_t m_uLockCount = 0;
  pthread_t m_owner{};                  // 0 when free
  std::list<pthread_t> m_trylockQueue;  // finite waiters, oldest first
  pthread_mutex_t m_accessMutex;        // guards the three fields above
  pthread_mutex_t m_mutex;              // held by the owner throughout
};

// Waits without limit whatever ms says; Lock always answers true.
class CCriticalSection : public CMutex {
 public:
  bool Lock(unsigned int ms) override;
  bool Unlock() override;
  void PrintMemory(const char* label) override;
};

class QndlCCriticalSection : public CMutex {
 public:
  bool Lock(unsigned int ms) override;
  bool Unlock() override;
  void PrintMemory(const char* label) override;
};

// Holds a lock for one scope, waiting without limit.
class SyncHold {
 public:
  explicit SyncHold(CSyncObject& lock) : lock_(lock) { lock_.Lock(0xFFFFFFFFu); }
  ~SyncHold() { lock_.Unlock(); }
  SyncHold(const SyncHold&) = delete;
  SyncHold& operator=(const SyncHold&) = delete;

 private:
  CSyncObject& lock_;
};

// Serialise the writes of the upgrade-library log and of the engine log.
// A fork waits for a line being written; the child starts with both free.
extern CCriticalSection cs;
extern QndlCCriticalSection mcs;

// Registers the fork handlers of the two log locks, once. A lock under
// which a log line may be written calls it before registering its own, so
// that a fork takes that lock before the log locks (handlers that prepare
// a fork run in the reverse order of their registration).
void RegisterLogLocksForFork();

// Wait results.
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFF;

// handle: a CSyncObject's address (its operator void*). 0 when taken,
// 0x102 when not, 0xFF when the lock failed or the handle is null.
ORVN_C_EXPORT uint32_t WaitForSingleObject(void* handle, uint32_t ms);
// Polls every object with no wait, once per millisecond, ms passes at least
// one. Without wait_all: the index of the first object taken. With wait_all:
// 0 when every object was taken in one pass (all stay held); a pass that
// misses one gives back what it took. 0x102 when time runs out.
ORVN_C_EXPORT uint32_t WaitForMultipleObjects(uint32_t count, void* const* handles,
                                              bool wait_all, uint32_t ms);
// The mutex's Unlock result; false for a null mutex.
ORVN_C_EXPORT bool ReleaseMutex(CMutex* mutex);
