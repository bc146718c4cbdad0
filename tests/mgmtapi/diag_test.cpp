/*
 * Enters and leaves diagnostic mode on simulated adapters, while the locks behind it are real
 * System V semaphore sets of the machine the tests run on. A port's set is keyed by its MAC
 * address, or by its interface name in one duplicate-MAC case, and hMutex in the live record is -1
 * while this process does not hold the port. Tests add ports, start the library, and only then
 * change mf_mode or take handles, since both need live records. Rival processes are forked
 * children that hold an adapter until told to exit, or sets made by hand under the key.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "mgmt_fixture.h"
#include "mgmtapi/diag.h"
#include "host/registry.h"
#include "host/locks.h"

namespace {

using mgmttest::existing_set;
using mgmttest::mac_text;
using mgmttest::unique_mac;

// The second key of the duplicate-MAC case: the interface name in 260 bytes.
int32_t name_key(const char* name) {
  // The hash covers all 260 bytes, so the unused tail must be zero: "eth1" is four letters and 256
  // zeros. A longer name is cut at 259 characters.
  char buf[260] = {};
  strncpy(buf, name, sizeof buf - 1);
  return static_cast<int32_t>(md_32(buf, sizeof buf));
}

// Four functions of one velkx adapter (eth0..eth3 at 03:00.0-3).
class DiagTest : public mgmttest::LibraryTest {
 protected:
  // Only prepares the host. Each test adds its own ports and then calls start(), because the
  // library has to find them when it initializes.
  void SetUp() override { sim::mgmt::prepare_host(host_); }

  void add_port(int fn, const char* driver = "velkx", uint16_t vendor = 0x1F5B,
                const sim::Mac* mac = nullptr, uint16_t subvendor = 0x1F5B) {
    sim::mgmt::NicSetup s;
    s.pci = "0000:03:00." + std::to_string(fn);
    s.ifname = "eth" + std::to_string(fn);
    s.driver = driver;
    s.version = "7.14.2";
    s.vendor = vendor;
    s.device = 0x46A0;
    s.subsystem_vendor = subvendor;
    // Semaphore sets are shared by the whole machine, so a fixed address could collide with
    // another run; a test passes its own only to give two ports the same one.
    s.mac = mac ? *mac : unique_mac();
    // A set outlives the process that made it, so both keys this port may be locked under are
    // registered with the janitor.
    janitor_.watch_mac(mac_text(s.mac));
    janitor_.watch_key(name_key(s.ifname.c_str()));
    sim::mgmt::add_nic(host_, s);
  }

  void start() { ASSERT_EQ(OVmapiInitializeEx(1), 0u); }

  ADAPTER_INFO* live(const char* name) {
    for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
      if (strcmp(a->service_name, name) == 0) return a;
    return nullptr;
  }
  // An unknown name gives 0 instead of a crash, so the call under test then fails on its handle.
  uint32_t handle(const char* name) { return live(name) ? live(name)->handle : 0; }

  // The port identification of the family back-end sets these; here the
  // test stands in for it.
  void share_port(const char* name, uint32_t mf_mode) {
    // With 1, entering on this port also takes the ports with the same function_id; with 0 it
    // takes this port alone.
    live(name)->mf_mode = mf_mode;
  }

  // Runs OVmapiInitDiag(h) in a child that holds the adapter until told to
  // exit; returns once the child holds it (or failed to).
  struct Holder {
    pid_t pid = -1;
    int to_child = -1;
    uint32_t status = 0;
    // Waits for the child to end, so the adapter is free again when this returns. Clearing pid
    // makes a second call, such as the destructor's, do nothing.
    void release() {
      if (pid <= 0) return;
      char c = 'x';
      (void)!write(to_child, &c, 1);
      int st = 0;
      waitpid(pid, &st, 0);
      close(to_child);
      pid = -1;
    }
    // Also runs when a failed assertion ends the test early; otherwise the child would stay
    // blocked on its pipe and keep the adapter.
    ~Holder() { release(); }
  };
  void hold_in_child(uint32_t h, Holder& holder) {
    // One pipe brings the child's result up, the other takes the order to exit down.
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t pid = fork();
    if (pid == 0) {
      // The child has a copy of the initialized library, so the parent's handle is valid here too.
      uint32_t rc = OVmapiInitDiag(h);
      (void)!write(up[1], &rc, sizeof rc);
      char c;
      (void)!read(down[0], &c, 1);
      _exit(0);  // still holding: the kernel gives the adapter back
    }
    // With its own write end closed, the parent gets end of file if the child dies before
    // answering, and the read below fails instead of blocking for ever.
    close(up[1]);
    close(down[0]);
    holder.pid = pid;
    holder.to_child = down[1];
    ASSERT_EQ(read(up[0], &holder.status, sizeof holder.status),
              static_cast<ssize_t>(sizeof holder.status));
    close(up[0]);
  }

  sim::Host host_;
  // Declared after host_ so that it is destroyed first, while the host it refers to still exists.
  platform::ScopedPlatform use_{host_};
};

TEST_F(DiagTest, AdapterHeldByAnotherProcessFailsAtOnceAndIsFreeWhenItExits) {
  add_port(0);
  start();
  uint32_t h = handle("eth0");
  Holder child;
  hold_in_child(h, child);
  ASSERT_EQ(child.status, 0u);

  auto t0 = std::chrono::steady_clock::now();
  // The rival holds the set, so entry must give 63 and leave this process's record as it was.
  EXPECT_EQ(OVmapiInitDiag(h), 63u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << "never waits";
  EXPECT_EQ(live("eth0")->hMutex, -1);

  child.release();
  EXPECT_EQ(OVmapiInitDiag(h), 0u);
  int set = live("eth0")->hMutex;
  EXPECT_NE(set, -1);
  EXPECT_NE(live("eth0")->diag_socket, -1);
  EXPECT_EQ(OVmapiUnInitDiag(h), 0u);
  EXPECT_EQ(live("eth0")->hMutex, -1);
  EXPECT_EQ(live("eth0")->diag_socket, -1);
  EXPECT_EQ(existing_set(mgmttest::diag_key(live("eth0")->adapter.permanent_mac_addr)), -1)
      << "the last close removes the set";
}

TEST_F(DiagTest, SecondEntryInOneProcessFailsAndKeepsTheFirstHold) {
  add_port(0);
  start();
  uint32_t h = handle("eth0");
  ASSERT_EQ(OVmapiInitDiag(h), 0u);
  int set = live("eth0")->hMutex;
  EXPECT_EQ(OVmapiInitDiag(h), 63u);
  // The refused second entry must not overwrite or release the set id of the first, or the leave
  // below would have nothing to give back.
  EXPECT_EQ(live("eth0")->hMutex, set);
  Holder child;
  hold_in_child(h, child);
  EXPECT_EQ(child.status, 63u) << "still held";
  child.release();
  EXPECT_EQ(OVmapiUnInitDiag(h), 0u);
}

TEST_F(DiagTest, LeavingDiagnosticModeFreesTheAdapterForAnotherProcess) {
  add_port(0);
  start();
  // Three holds follow in turn: a child, this process, and a child again. The last one succeeds
  // only if leaving here gave the set back.
  uint32_t h = handle("eth0");
  Holder watcher;  // keeps the set open in another process
  hold_in_child(h, watcher);
  ASSERT_EQ(watcher.status, 0u);
  watcher.release();
  ASSERT_EQ(OVmapiInitDiag(h), 0u);
  ASSERT_EQ(OVmapiUnInitDiag(h), 0u);
  Holder after;
  hold_in_child(h, after);
  EXPECT_EQ(after.status, 0u);
}

TEST_F(DiagTest, HeldPortSiblingRollsTheWholeEntryBack) {
  add_port(0);
  add_port(1);
  add_port(2);
  start();
  // eth0 and eth2 share port 0 (function_id = function & 1).
  ASSERT_EQ(live("eth0")->function_id, live("eth2")->function_id);
  share_port("eth0", 1);
  Holder child;
  hold_in_child(handle("eth2"), child);
  ASSERT_EQ(child.status, 0u);

  // eth0's own set is free, but its sibling eth2 is held by the child, so the sibling's failure
  // becomes the result of the whole entry.
  EXPECT_EQ(OVmapiInitDiag(handle("eth0")), 63u);
  EXPECT_EQ(live("eth0")->hMutex, -1) << "rolled back";
  EXPECT_EQ(live("eth2")->hMutex, -1);
  // eth0's own set is free again: another process can take it alone.
  share_port("eth0", 0);
  Holder other;
  // With mf_mode at 0 this child needs eth0 alone. The first child still holds eth2, which would
  // make a shared entry fail again.
  hold_in_child(handle("eth0"), other);
  EXPECT_EQ(other.status, 0u);
}

TEST_F(DiagTest, SiblingHeldByThisProcessStopsTheWalkAndReleasesWhatWasTaken) {
  add_port(0);
  add_port(2);
  start();
  ASSERT_EQ(OVmapiInitDiag(handle("eth2")), 0u);  // mf_mode 0: eth2 alone
  share_port("eth0", 1);
  EXPECT_EQ(OVmapiInitDiag(handle("eth0")), 63u);
  EXPECT_EQ(live("eth0")->hMutex, -1);
  EXPECT_NE(live("eth2")->hMutex, -1) << "the sibling keeps its own hold";
  // Leaving now looks at the siblings too, and eth0, which is not held, must not turn that into a
  // failure.
  share_port("eth2", 1);
  EXPECT_EQ(OVmapiUnInitDiag(handle("eth2")), 0u);
  EXPECT_EQ(live("eth2")->hMutex, -1);
}

TEST_F(DiagTest, EntryTakesThePortSiblingsAndLeavingReleasesThem) {
  add_port(0);
  add_port(2);
  start();
  share_port("eth0", 1);
  ASSERT_EQ(OVmapiInitDiag(handle("eth0")), 0u);
  EXPECT_NE(live("eth2")->hMutex, -1);
  Holder child;
  hold_in_child(handle("eth2"), child);
  EXPECT_EQ(child.status, 63u);
  child.release();
  EXPECT_EQ(OVmapiUnInitDiag(handle("eth0")), 0u);
  EXPECT_EQ(live("eth2")->hMutex, -1);
}

TEST_F(DiagTest, SiblingWithoutDriverAccessDoesNotPreventDiagnosticMode) {
  add_port(0);
  add_port(2, "nicx");
  start();
  share_port("eth0", 1);
  EXPECT_EQ(OVmapiInitDiag(handle("eth0")), 0u);
  // The sibling's driver is one the library does not support, so it is passed over and not locked;
  // entering on such a port directly gives 131.
  EXPECT_EQ(live("eth2")->hMutex, -1);
  EXPECT_EQ(OVmapiUnInitDiag(handle("eth0")), 0u);
}

TEST_F(DiagTest, LookupAndSupportFailures) {
  add_port(0);
  add_port(1, "nicx");
  // Before the start even a plausible handle gives 39, as the library state is checked ahead of
  // the lookup, which gives 4.
  EXPECT_EQ(OVmapiInitDiag(1), 39u);
  EXPECT_EQ(OVmapiUnInitDiag(1), 39u);
  start();
  EXPECT_EQ(OVmapiInitDiag(99), 4u);
  EXPECT_EQ(OVmapiUnInitDiag(99), 4u);
  EXPECT_EQ(OVmapiInitDiag(handle("eth1")), 131u);
}

TEST_F(DiagTest, ValidateDiagNeedsDiagnosticModeAndTheMakersAdapter) {
  add_port(0);
  add_port(1, "velkx", 0x1F7A);  // a supported driver on another vendor's part
  start();
  ADAPTER_INFO copy;
  uint32_t h0 = handle("eth0");
  // The results follow the checks: 4 for an unknown handle, 79 outside diagnostic mode, 36 for
  // another vendor's part although it is held.
  EXPECT_EQ(ValidateDiag(h0, &copy), 79u);
  ASSERT_EQ(OVmapiInitDiag(h0), 0u);
  EXPECT_EQ(ValidateDiag(h0, &copy), 0u);
  EXPECT_EQ(copy.handle, h0);
  EXPECT_EQ(ValidateDiag(77, &copy), 4u);

  uint32_t h1 = handle("eth1");
  ASSERT_EQ(OVmapiInitDiag(h1), 0u);
  EXPECT_EQ(ValidateDiag(h1, &copy), 36u);

  // The driver is replaced while the adapter is held; a refresh of the
  // record's driver facts sees the new name.
  host_.find_adapter("0000:03:00.0")->driver_name = "velkx2";
  OV_LINK_STATUS_EX st;
  memset(&st, 0, sizeof st);
  st.version = 1;
  // Called only because it reads the driver name again; its link result does not matter. The name
  // must change in the live record before ValidateDiag can answer 131.
  RetrieveLinkStatusEx(h0, &st, 0);
  ASSERT_STREQ(live("eth0")->driver_name, "velkx2");
  EXPECT_EQ(ValidateDiag(h0, &copy), 131u);
  OVmapiUnInitDiag(h0);
  OVmapiUnInitDiag(h1);
}

TEST_F(DiagTest, CanDoDiagReportsWhetherThisProcessHoldsTheAdapter) {
  add_port(0);
  start();
  ADAPTER_INFO copy;
  // Starts at a value that is neither 0 nor 1, so the 0 below must have been written by the call.
  // Holding or not is told here only: the return code is 0 both times.
  uint32_t in_diag = 7;
  EXPECT_EQ(CanDoDiag(handle("eth0"), &in_diag, &copy), 0u);
  EXPECT_EQ(in_diag, 0u);
  OVmapiInitDiag(handle("eth0"));
  EXPECT_EQ(CanDoDiag(handle("eth0"), &in_diag, &copy), 0u);
  EXPECT_EQ(in_diag, 1u);
  EXPECT_EQ(CanDoDiag(42, &in_diag, &copy), 4u);
  OVmapiUnInitDiag(handle("eth0"));
}

TEST_F(DiagTest, ServerMakerPortsReportingOneMacUseTheInterfaceNameAsSecondKey) {
  sim::Mac shared = unique_mac();
  add_port(0, "velkx", 0x1F5B, &shared, 0x1F6A);
  add_port(1, "velkx", 0x1F5B, &shared, 0x1F6A);
  start();
  ASSERT_EQ(OVmapiInitDiag(handle("eth0")), 0u);
  ASSERT_EQ(OVmapiInitDiag(handle("eth1")), 0u);
  EXPECT_NE(live("eth0")->hMutex, live("eth1")->hMutex);
  // eth0 has already taken the set of the shared MAC address, so eth1 falls back to the key made
  // from its own name.
  EXPECT_EQ(live("eth1")->hMutex, existing_set(name_key("eth1")));
  OVmapiUnInitDiag(handle("eth1"));
  OVmapiUnInitDiag(handle("eth0"));
  EXPECT_EQ(existing_set(name_key("eth1")), -1);
}

TEST_F(DiagTest, OtherMakersPortsReportingOneMacGetNoSecondKey) {
  sim::Mac shared = unique_mac();
  // The subsystem vendor stays at its default, unlike in the test above, so there is no fallback
  // and eth1 meets the set eth0 holds.
  add_port(0, "velkx", 0x1F5B, &shared);
  add_port(1, "velkx", 0x1F5B, &shared);
  start();
  ASSERT_EQ(OVmapiInitDiag(handle("eth0")), 0u);
  EXPECT_EQ(OVmapiInitDiag(handle("eth1")), 63u);
  OVmapiUnInitDiag(handle("eth0"));
}

TEST_F(DiagTest, RefreshEndsDiagnosticModeAndFreesTheSet) {
  add_port(0);
  start();
  ASSERT_EQ(OVmapiInitDiag(handle("eth0")), 0u);
  // Kept as a copy, because the key is needed again after the refresh has gone over the records.
  std::string mac = live("eth0")->adapter.permanent_mac_addr;
  ASSERT_NE(existing_set(mgmttest::diag_key(mac)), -1);
  ASSERT_EQ(OVmapiRefreshData(), 0u);
  EXPECT_EQ(live("eth0")->hMutex, -1);
  EXPECT_EQ(existing_set(mgmttest::diag_key(mac)), -1);
}

// A set made first under an adapter's key by someone else.
struct Squat {
  const char* name;
  bool other_user;   // made by an unprivileged user (the tests run as root)
  int mode;
  // 1 means free and 0 taken.
  int lock_value;    // semaphore 0
  int guard;         // semaphore 2: 1 held for ever
};

// Makes the set as Squat says; in a child that drops to nobody when
// other_user. 0 when made.
int squat(int32_t key, const Squat& q) {
  auto make = [&]() -> int {
    // IPC_EXCL makes this fail if the key already has a set, so the test cannot go on with one it
    // did not make.
    int id = semget(static_cast<key_t>(key), 3, IPC_CREAT | IPC_EXCL | q.mode);
    if (id == -1) return 1;
    // On Linux the caller has to define this union for semctl() itself.
    union {
      int val;
      semid_ds* buf;
      unsigned short* array;
    } arg;
    arg.val = q.lock_value;
    if (semctl(id, 0, SETVAL, arg) == -1) return 2;
    arg.val = kSemProcessCount - 1;
    if (semctl(id, 1, SETVAL, arg) == -1) return 3;
    arg.val = q.guard;
    if (semctl(id, 2, SETVAL, arg) == -1) return 4;
    return 0;
  };
  if (!q.other_user) return make();
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group. Exit code 10 marks this step, 1 to 4 the steps of make().
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    _exit(make());
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

class SquatTest : public DiagTest, public ::testing::WithParamInterface<Squat> {};

TEST_P(SquatTest, ASetMadeFirstBySomeoneElseCountsAsHeldAndNeverHangs) {
  const Squat& q = GetParam();
  // Only root can switch to another user, so such rows are skipped otherwise; the row with the own
  // user's set still runs.
  if (q.other_user && geteuid() != 0)
    GTEST_SKIP() << "needs root to make the set as another user";
  add_port(0);
  start();
  uint32_t h = handle("eth0");
  int32_t key = mgmttest::diag_key(live("eth0")->adapter.permanent_mac_addr);
  ASSERT_EQ(squat(key, q), 0);

  auto t0 = std::chrono::steady_clock::now();
  // Each row expects 63, even where the lock is free and the guard down: who made the set and who
  // may open it count before its values.
  EXPECT_EQ(OVmapiInitDiag(h), 63u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(live("eth0")->hMutex, -1);
  EXPECT_NE(existing_set(key), -1) << "another user's set is left alone";
}

INSTANTIATE_TEST_SUITE_P(
    Sets, SquatTest,
    ::testing::Values(Squat{"OtherUserHoldsTheGuard", true, 0666, 1, 1},
                      Squat{"OtherUserZeroedTheLock", true, 0666, 0, 0},
                      Squat{"OtherUserFreeSet", true, 0666, 1, 0},
                      Squat{"OwnSetOpenToOthers", false, 0666, 1, 0}),
    [](const ::testing::TestParamInfo<Squat>& i) { return std::string(i.param.name); });

TEST_F(DiagTest, AGuardHeldByAnotherProcessOfThisUserTimesOut) {
  add_port(0);
  start();
  uint32_t h = handle("eth0");
  int32_t key = mgmttest::diag_key(live("eth0")->adapter.permanent_mac_addr);
  // Private to this user, unlike the sets above, so the guard that never drops is what stops the
  // entry. It must give up within the second allowed below.
  ASSERT_EQ(squat(key, Squat{"", false, 0600, 1, 1}), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(OVmapiInitDiag(h), 63u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

}  // namespace
