// SysV semaphore locks of the management API.
//
// The API lock is one private semaphore of the process (value 1 = free),
// not recursive: code that runs while it is held must never take it again;
// debug builds assert that.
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

// API lock.
int LockCreate(key_t key, int flags);
int LockEnter(int id);
int LockLeave(int id);
int LockRemove(int id);

// True while this process holds the API lock of tsmapi.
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

// The API lock of tsmapi for one scope.
class ApiLockGuard {
 public:
  ApiLockGuard();
  ~ApiLockGuard();
  void leave();
  ApiLockGuard(const ApiLockGuard&) = delete;
  ApiLockGuard& operator=(const ApiLockGuard&) = delete;

 private:
  bool held_;
};
