// SysV semaphore locks of the management API.
//
// The API lock is one mutex of the process, not recursive: code that runs
// while it is held must never take it again (debug builds assert that; a
// nested enter fails). A call whose enter failed answers as for "not
// initialised" and touches nothing. A fork waits while another thread is
// inside it; the child starts with it free, unless the thread that forked
// was inside it.
//
// A diagnostic-mode set holds three semaphores under a key derived from the
// adapter's MAC text: 0 the lock value (0 while a process holds the adapter),
// 1 the process counter (32000 when no process uses the set), 2 the guard of
// creation and closing. Every change but the guard wait carries SEM_UNDO, so
// the kernel undoes what a process that exits had done.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "ovmapi.h"

constexpr int kSemProcessCount = 32000;

// A single semaphore used as a lock (exported primitives).
int LockCreate(key_t key, int flags);
int LockEnter(int id);
int LockLeave(int id);
int LockRemove(int id);

// The API lock. Enter answers false when it could not be had.
bool ApiLockEnter();
void ApiLockLeave();
// True while this thread holds the API lock.
bool ApiLockHeld();

// Semaphore 0 of a set or of the API lock.
int SemOperation(int id, int delta, int flags);
int SemWait(int id, int flags);
int SemCreate(int32_t key, int initial);
int SemClose(int id);
int SemRemove(int id);
// Gives back semaphore 0 of a set this process holds, then closes it, so
// that the adapter is free even while other processes keep the set open.
int ReleaseDiagSet(int id);

// Keeps the registry's records alive until the end of the scope, for a
// call that uses a record a helper looked up under the API lock after the
// helper returned. Nested pins of one thread cost nothing. A fork does not
// wait for pins; the child keeps only those of the thread that forked.
class RegistryPin {
 public:
  RegistryPin();
  ~RegistryPin();
  bool pinned() const { return pinned_; }
  RegistryPin(const RegistryPin&) = delete;
  RegistryPin& operator=(const RegistryPin&) = delete;

 private:
  bool pinned_;
};

// The API lock for one scope, and the registry pinned until the end of it:
// leave() gives the lock back, but a record looked up under it stays valid
// while the guard lives. The calls that free records own the registry
// instead (Registry::own), which waits until no other thread pins it.
class ApiLockGuard {
 public:
  enum class Registry { pin, own };
  explicit ApiLockGuard(Registry use = Registry::pin);
  ~ApiLockGuard();
  void leave();
  bool held() const { return held_; }
  // The lock is held and the library initialised: the registry may be used.
  bool initialized() const;
  ApiLockGuard(const ApiLockGuard&) = delete;
  ApiLockGuard& operator=(const ApiLockGuard&) = delete;

 private:
  bool pinned_;
  bool held_;
};
