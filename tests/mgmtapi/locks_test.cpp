/*
 * Exercises the System V semaphore sets behind the per-adapter diagnostic lock and the API lock,
 * reading the kernel's own values to confirm what the wrappers report. In a diagnostic set,
 * semaphore 0 is 1 when free and 0 when held, and semaphore 1 counts down once per user so that
 * the last close can remove the set. Forked children stand in for other processes, with pipes
 * fixing the order of steps.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mgmt_fixture.h"
#include "host/locks.h"

namespace {

using mgmttest::diag_key;
using mgmttest::existing_set;
using mgmttest::mac_text;
using mgmttest::unique_mac;

int value_of(int id, int sem) { return semctl(id, sem, GETVAL); }

// The caller has to define the semctl argument union itself. 0xFFFF reports failure, since a mode
// masked with 0777 can never equal it.
unsigned perms_of(int id) {
  struct semid_ds ds;
  union {
    int val;
    struct semid_ds* buf;
  } arg;
  arg.buf = &ds;
  if (semctl(id, 0, IPC_STAT, arg) == -1) return 0xFFFF;
  return ds.sem_perm.mode & 0777;
}

class SemSetTest : public ::testing::Test {
 protected:
  // The key is registered before any set exists, so a test that stops early still has its set
  // known to the janitor.
  int32_t fresh_key() {
    int32_t k = diag_key(mac_text(unique_mac()));
    janitor_.watch_key(k);
    return k;
  }
  mgmttest::SetJanitor janitor_;
};

TEST_F(SemSetTest, NewSetStartsFreeOwnerOnlyAndGoesAwayAtTheLastClose) {
  int32_t key = fresh_key();
  int a = SemCreate(key, 1);
  ASSERT_NE(a, -1);
  EXPECT_EQ(value_of(a, 0), 1);
  // Each open takes one from kSemProcessCount; the second open below brings it to kSemProcessCount
  // - 2.
  EXPECT_EQ(value_of(a, 1), kSemProcessCount - 1);
  EXPECT_EQ(value_of(a, 2), 0);
  EXPECT_EQ(perms_of(a), 0600u);

  int b = SemCreate(key, 1);  // a second user of the same set
  ASSERT_EQ(b, a);
  EXPECT_EQ(value_of(a, 1), kSemProcessCount - 2);
  EXPECT_EQ(SemClose(b), 1);
  EXPECT_NE(existing_set(key), -1);
  EXPECT_EQ(SemClose(a), 1);
  EXPECT_EQ(existing_set(key), -1);
}

TEST_F(SemSetTest, KeysZeroAndMinusOneAreRefused) {
  // Key 0 is IPC_PRIVATE, which would create a new unshared set on every call.
  EXPECT_EQ(SemCreate(0, 1), -1);
  EXPECT_EQ(SemCreate(-1, 1), -1);
  EXPECT_EQ(SemOpen(0), -1);
  EXPECT_EQ(SemOpen(-1), -1);
}

TEST_F(SemSetTest, ChangeOfZeroIsRefusedWithoutTouchingTheSemaphore) {
  int32_t key = fresh_key();
  int id = SemCreate(key, 1);
  ASSERT_NE(id, -1);
  // To semop, a change of zero means waiting until the value is zero, not doing nothing.
  EXPECT_EQ(SemOperation(id, 0, IPC_NOWAIT), 0);
  EXPECT_EQ(value_of(id, 0), 1);
  SemClose(id);
}

TEST_F(SemSetTest, AHolderThatExitsLeavesTheAdapterFree) {
  int32_t key = fresh_key();
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int id = SemCreate(key, 1);
    bool held = id != -1 && SemWait(id, IPC_NOWAIT) == 1;
    char c = held ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    _exit(0);  // exits holding the set: the kernel undoes it
  }
  char c = 0;
  // Blocks until the child has tried to take the set, so the parent's attempt cannot come first.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int id = SemCreate(key, 1);
  ASSERT_NE(id, -1);
  EXPECT_EQ(SemWait(id, IPC_NOWAIT), 0) << "held by the child";
  (void)!write(done[1], &c, 1);
  int status = 0;
  // The kernel applies the undo while the child exits, so the parent must wait for that before
  // trying again.
  waitpid(pid, &status, 0);
  EXPECT_EQ(SemWait(id, IPC_NOWAIT), 1) << "free after the child exited";
  EXPECT_EQ(ReleaseDiagSet(id), 1);
  EXPECT_EQ(existing_set(key), -1);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(SemSetTest, ReleasingAHeldSetFreesItWhileAnotherProcessKeepsItOpen) {
  int32_t key = fresh_key();
  int id = SemCreate(key, 1);
  ASSERT_NE(id, -1);
  ASSERT_EQ(SemWait(id, IPC_NOWAIT), 1);
  int opened[2], released[2];
  ASSERT_EQ(pipe(opened), 0);
  ASSERT_EQ(pipe(released), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int mine = SemCreate(key, 1);
    char c = 'o';
    (void)!write(opened[1], &c, 1);
    (void)!read(released[0], &c, 1);
    // Runs only after the parent's release, so without waiting it must succeed at once; the result
    // travels back as the exit status.
    int ok = mine != -1 && SemWait(mine, IPC_NOWAIT) == 1;
    if (mine != -1) ReleaseDiagSet(mine);
    _exit(ok ? 0 : 1);
  }
  char c;
  ASSERT_EQ(read(opened[0], &c, 1), 1);
  // Releases the hold and closes this user, but the set survives because the child's open still
  // counts.
  EXPECT_EQ(ReleaseDiagSet(id), 1);
  EXPECT_NE(existing_set(key), -1) << "the child still uses the set";
  (void)!write(released[1], &c, 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child could not take the adapter that was released";
  EXPECT_EQ(existing_set(key), -1);
  for (int fd : {opened[0], opened[1], released[0], released[1]}) close(fd);
}

TEST(ApiLock, PrivateOwnerOnlyLockEntersLeavesAndCloses) {
  int id = LockCreate(IPC_PRIVATE, IPC_EXCL);
  ASSERT_NE(id, -1);
  EXPECT_EQ(perms_of(id), 0600u);
  EXPECT_EQ(value_of(id, 0), 1);
  EXPECT_EQ(LockEnter(id), 1);
  EXPECT_EQ(value_of(id, 0), 0);
  EXPECT_EQ(LockLeave(id), 1);
  EXPECT_EQ(value_of(id, 0), 1);
  EXPECT_EQ(LockClose(id), 1);
  // Fails because closing removed the set, so its id is no longer valid.
  EXPECT_EQ(semctl(id, 0, GETVAL), -1);
}

// An id of -1 is what a failed create returns, so these calls must report 0 and return.
TEST(ApiLock, EnterAndLeaveWithoutALockFailAndGoOn) {
  EXPECT_EQ(LockEnter(-1), 0);
  EXPECT_EQ(LockLeave(-1), 0);
  EXPECT_EQ(LockRemove(-1), 0);
}

}  // namespace
