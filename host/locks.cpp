#include "host/locks.h"

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

#include "foundation/sync.h"
#include "host/mgmt_common.h"
#include "host/tsmapi.h"

namespace {

// The API lock is a process mutex that lives as long as the library: a
// private semaphore set would outlive a killed process (the host's set count
// is limited), and its removal at the last uninitialise raced with threads
// waiting on it. Error-checking, so that a nested enter fails instead of
// waiting for ever.
pthread_mutex_t g_api_mutex = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;

// Whether this thread holds the API lock; the mutex cannot be asked.
thread_local int t_api_lock_depth = 0;

// The registry's records stay alive while a call pins them: a call looks a
// record up under the API lock and goes on using it after leaving the lock
// (driver requests, family back-ends), and only the calls that free records
// (refresh, last uninitialise) own the registry, after every pin is gone.
// Writers first, so that a stream of readers cannot starve a refresh.
pthread_rwlock_t g_registry = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
thread_local int t_registry_depth = 0;
thread_local bool t_registry_owned = false;

union semun_arg {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

// Only owners may use the sets: another local user must not be able to
// hold an adapter or reset a set.
constexpr int kSemPerms = 0600;

// How long creating or closing a set waits for its guard. The guard is
// held only for a few operations; a longer hold is another process's
// doing (or a squatter's), and the adapter counts as held.
constexpr long kGuardWaitNs = 300L * 1000 * 1000;

// A diagnostic-mode set is used only when this user made it and no one
// else can change it: the key comes from a MAC text that anyone can read,
// so another user may have made the set first, with the guard held or the
// lock value at 0. -1: the set was removed meanwhile.
int set_is_ours(int id) {
  semid_ds ds;
  semun_arg arg;
  arg.buf = &ds;
  if (semctl(id, 0, IPC_STAT, arg) == -1) {
    if (errno == EINVAL || errno == EIDRM) return -1;
    LogMsg(kLogError, "SemCreate() semctl() IPC_STAT failed! %s", strerror(errno));
    return 0;
  }
  uid_t me = geteuid();
  if (ds.sem_perm.uid != me || ds.sem_perm.cuid != me || (ds.sem_perm.mode & 0777) != kSemPerms) {
    LogMsg(kLogError, "SemCreate() set of another user or mode %o refused",
           static_cast<unsigned>(ds.sem_perm.mode & 0777));
    return 0;
  }
  return 1;
}

// semop with the guard wait bounded; false with errno EAGAIN on time-out.
bool guarded_op(int id, struct sembuf* ops, size_t n) {
  timespec limit{0, kGuardWaitNs};
  return semtimedop(id, ops, n, &limit) == 0;
}

}  // namespace

int LockCreate(key_t key, int flags) {
  int id = semget(key, 1, flags | IPC_CREAT | kSemPerms);
  if (id == -1) {
    LogMsg(kLogError, "LockCreate() semget() failed! %s", strerror(errno));
    return -1;
  }
  semun_arg arg;
  arg.val = 1;
  if (semctl(id, 0, SETVAL, arg) == -1) {
    LogMsg(kLogError, "LockCreate() semctl() SETVAL failed! %s", strerror(errno));
    semctl(id, 0, IPC_RMID);
    return -1;
  }
  return id;
}

int SemOperation(int id, int delta, int flags) {
  if (delta == 0) {
    LogMsg(kLogError, "SemOperation() can't have value == 0");
    return 0;
  }
  struct sembuf op;
  op.sem_num = 0;
  op.sem_op = static_cast<short>(delta);
  op.sem_flg = static_cast<short>(flags | SEM_UNDO);
  while (semop(id, &op, 1) == -1) {
    if (errno == EINTR && !(flags & IPC_NOWAIT)) continue;
    LogMsg(kLogError, "SemOperation() sem_op() failed! %s", strerror(errno));
    return 0;
  }
  return 1;
}

int SemWait(int id, int flags) { return SemOperation(id, -1, flags); }

int SemSignal(int id) { return SemOperation(id, 1, 0); }

int LockEnter(int id) { return SemOperation(id, -1, 0); }

int LockLeave(int id) { return SemOperation(id, 1, 0); }

int LockRemove(int id) {
  if (semctl(id, 0, IPC_RMID) == -1) {
    LogMsg(kLogError, "LockRemove() semctl() IPC_RMID failed! %s", strerror(errno));
    return 0;
  }
  return 1;
}

int LockClose(int id) {
  try {
    if (!SemWait(id, 0)) {
      LogMsg(kLogError, "LockClose() SemWait() failed!");
      return 0;
    }
    return LockRemove(id);
  } catch (...) {
    return 0;
  }
}

namespace {

// A fork waits until no other thread is inside the API lock (it is held
// only for short steps); the child starts with it free, or held by its one
// thread when that thread held it in the parent. The mutex is made anew in
// the child: an error-checking mutex knows its owner by a thread id the
// child's thread does not have.
//
// A fork does not wait for the registry's pins: one may last a whole driver
// request or upgrade. The child's registry lock is made anew, held only as
// its one thread held it in the parent. The pins of the parent's other
// threads are gone with those threads: nothing in the child uses their
// records, so the child may refresh or free the registry. The records are
// whole, as they change only under the API lock, which the fork waits for.
bool g_fork_took_api_lock = false;

void HoldApiLockForFork() {
  g_fork_took_api_lock = t_api_lock_depth == 0 && pthread_mutex_lock(&g_api_mutex) == 0;
}
void ReleaseApiLockInParent() {
  if (g_fork_took_api_lock) pthread_mutex_unlock(&g_api_mutex);
}
void ApiLockInChild() {
#ifdef __SANITIZE_THREAD__
  // The thread checker is told of the release the fresh mutex stands for.
  if (g_fork_took_api_lock || t_api_lock_depth > 0) {
    __tsan_mutex_pre_unlock(&g_api_mutex, 0);
    __tsan_mutex_post_unlock(&g_api_mutex, 0);
  }
#endif
  const pthread_mutex_t fresh = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
  g_api_mutex = fresh;
  // The fresh locks are free, so a try takes them; unlike a wait it puts
  // them in no order with locks another library's fork handler may hold.
  if (t_api_lock_depth > 0) pthread_mutex_trylock(&g_api_mutex);
}
void RegistryLockInChild() {
#ifdef __SANITIZE_THREAD__
  if (t_registry_depth > 0) {
    const unsigned kind = t_registry_owned ? 0 : __tsan_mutex_read_lock;
    __tsan_mutex_pre_unlock(&g_registry, kind);
    __tsan_mutex_post_unlock(&g_registry, kind);
  }
#endif
  const pthread_rwlock_t fresh = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
  g_registry = fresh;
  if (t_registry_depth > 0) {
    if (t_registry_owned)
      pthread_rwlock_trywrlock(&g_registry);
    else
      pthread_rwlock_tryrdlock(&g_registry);
  }
}
void LocksInChild() {
  ApiLockInChild();
  RegistryLockInChild();
}

// A step under the API lock may write a log line: a fork takes the API lock
// before the log locks.
struct LocksAcrossFork {
  LocksAcrossFork() {
    RegisterLogLocksForFork();
    pthread_atfork(HoldApiLockForFork, ReleaseApiLockInParent, LocksInChild);
  }
} g_locks_across_fork;

}  // namespace

bool ApiLockEnter() {
  // The API lock is not recursive: code that runs under it never takes it.
  assert(t_api_lock_depth == 0 && "API lock entered twice");
  if (t_api_lock_depth > 0) {
    LogMsg(kLogError, "LockEnter(): API lock entered twice");
    return false;
  }
  int rc = pthread_mutex_lock(&g_api_mutex);
  if (rc != 0) {
    LogMsg(kLogError, "LockEnter(): API lock failed! %s", strerror(rc));
    return false;
  }
  ++t_api_lock_depth;
  return true;
}

void ApiLockLeave() {
  if (t_api_lock_depth == 0) return;
  --t_api_lock_depth;
  pthread_mutex_unlock(&g_api_mutex);
}

bool ApiLockHeld() { return t_api_lock_depth > 0; }

namespace {

bool RegistryEnter(bool own) {
  if (t_registry_depth > 0) {
    // Nested in a call of this thread: already pinned (or owned). Owning
    // what this thread only pins would wait for ever.
    if (own && !t_registry_owned) {
      LogMsg(kLogError, "RegistryEnter(): registry pinned by this thread");
      return false;
    }
    ++t_registry_depth;
    return true;
  }
  int rc = own ? pthread_rwlock_wrlock(&g_registry) : pthread_rwlock_rdlock(&g_registry);
  if (rc != 0) {
    LogMsg(kLogError, "RegistryEnter(): %s", strerror(rc));
    return false;
  }
  t_registry_owned = own;
  t_registry_depth = 1;
  return true;
}

void RegistryLeave() {
  if (t_registry_depth == 0 || --t_registry_depth > 0) return;
  t_registry_owned = false;
  pthread_rwlock_unlock(&g_registry);
}

}  // namespace

RegistryPin::RegistryPin() : pinned_(RegistryEnter(false)) {}
RegistryPin::~RegistryPin() {
  if (pinned_) RegistryLeave();
}

ApiLockGuard::ApiLockGuard(Registry use)
    : pinned_(RegistryEnter(use == Registry::own)), held_(pinned_ && ApiLockEnter()) {}
ApiLockGuard::~ApiLockGuard() {
  leave();
  if (pinned_) RegistryLeave();
}
void ApiLockGuard::leave() {
  if (!held_) return;
  held_ = false;
  ApiLockLeave();
}
bool ApiLockGuard::initialized() const { return held_ && OVmapiIsInitialized() == 0; }

int SemCreate(int32_t key, int initial) {
  if (key == 0 || key == -1) return -1;
  for (;;) {
    int id = semget(static_cast<key_t>(key), 3, IPC_CREAT | kSemPerms);
    if (id == -1) {
      LogMsg(kLogError, "SemCreate() semget() failed! %s", strerror(errno));
      return -1;
    }
    int ours = set_is_ours(id);
    if (ours < 0) continue;
    if (ours == 0) return -1;
    // Wait for the guard to be free and take it in one step.
    struct sembuf lock[2] = {{2, 0, 0}, {2, 1, SEM_UNDO}};
    if (!guarded_op(id, lock, 2)) {
      if (errno == EINVAL || errno == EIDRM) continue;  // removed meanwhile
      if (errno == EINTR) continue;
      LogMsg(kLogError, "SemCreate() semop() lock failed! %d", errno);
      return -1;
    }
    int count = semctl(id, 1, GETVAL);
    if (count == -1) {
      LogMsg(kLogError, "SemCreate() semctl() GETVAL failed! %s", strerror(errno));
      return -1;
    }
    if (count == 0) {
      semun_arg arg;
      arg.val = initial;
      if (semctl(id, 0, SETVAL, arg) == -1) {
        LogMsg(kLogError, "SemCreate() semctl() SETVAL[0] failed! %s", strerror(errno));
        return -1;
      }
      arg.val = kSemProcessCount;
      if (semctl(id, 1, SETVAL, arg) == -1) {
        LogMsg(kLogError, "SemCreate() semctl() SETVAL[1] failed! %s", strerror(errno));
        return -1;
      }
    }
    struct sembuf endcreate[2] = {{1, -1, SEM_UNDO}, {2, -1, SEM_UNDO}};
    if (semop(id, endcreate, 2) == -1) {
      LogMsg(kLogError, "SemCreate() semop() can't endcreate! %s", strerror(errno));
      return -1;
    }
    return id;
  }
}

int SemOpen(int32_t key) {
  try {
    if (key == 0 || key == -1) return -1;
    int id = semget(static_cast<key_t>(key), 3, 0);
    if (id == -1) {
      LogMsg(kLogError, "SemOpen() semget() failed! %s", strerror(errno));
      return -1;
    }
    struct sembuf open_op = {1, -1, SEM_UNDO};
    if (semop(id, &open_op, 1) == -1) {
      LogMsg(kLogError, "SemOpen() semop() open failed! %s", strerror(errno));
      return -1;
    }
    return id;
  } catch (...) {
    return -1;
  }
}

int SemRemove(int id) {
  if (semctl(id, 0, IPC_RMID) == -1) {
    LogMsg(kLogError, "SemRemove() semctl() IPC_RMID failed! %s", strerror(errno));
    return 0;
  }
  return 1;
}

int SemClose(int id) {
  struct sembuf close_op[3] = {{2, 0, 0}, {2, 1, SEM_UNDO}, {1, 1, SEM_UNDO}};
  if (!guarded_op(id, close_op, 3)) {
    LogMsg(kLogError, "SemClose() semop() can't close! %s", strerror(errno));
    return 0;
  }
  int count = semctl(id, 1, GETVAL);
  if (count == -1) {
    LogMsg(kLogError, "SemClose() semctl() can't GETVAL! %s", strerror(errno));
    return 0;
  }
  if (count > kSemProcessCount) {
    LogMsg(kLogError, "SemClose() sem[1] > %u", static_cast<unsigned>(kSemProcessCount));
    return 0;
  }
  if (count == kSemProcessCount) return SemRemove(id);
  struct sembuf unlock = {2, -1, SEM_UNDO};
  if (semop(id, &unlock, 1) == -1) {
    LogMsg(kLogError, "SemClose() semop() can't unlock! %s", strerror(errno));
    return 0;
  }
  return 1;
}

int ReleaseDiagSet(int id) {
  SemSignal(id);
  return SemClose(id);
}
