// The per-adapter NVM lock across processes, for real (flock on the
// simulated host's files): a forked child is the other process.
#include "oem/commands/adapter_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/child_process.h"
#include "tests/support/killed_run.h"

namespace {

using adapter_lock::Hold;
using adapter_lock::Kind;
using adapter_lock::Outcome;

OV_ADAPTER_INFO_EX function_at(uint32_t domain, uint32_t bus, uint32_t device, uint32_t fn) {
  OV_ADAPTER_INFO_EX a;
  memset(&a, 0, sizeof a);
  a.version = 16;
  a.domain = domain;
  a.bus = bus;
  a.device = device;
  a.function = fn;
  return a;
}

// What another process gets when it tries the function's adapter.
Outcome in_child(const OV_ADAPTER_INFO_EX& fn, Kind kind) {
  return static_cast<Outcome>(testsupport::run_in_child([&] {
    Hold hold;
    return static_cast<int>(hold.Take(fn, kind));
  }));
}

class AdapterLock : public ::testing::Test {
 protected:
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  const OV_ADAPTER_INFO_EX fn0_ = function_at(1, 0x82, 0, 0);
  const OV_ADAPTER_INFO_EX fn1_ = function_at(1, 0x82, 0, 1);
};

TEST_F(AdapterLock, TheFileIsNamedForTheAdaptersLocation) {
  EXPECT_EQ(adapter_lock::LocationOf(fn1_), "0001:82:00");
  EXPECT_EQ(adapter_lock::LockPath("0001:82:00"), "/run/orvn_kvfwupg/nvm-0001:82:00.lock");
  Hold hold;
  ASSERT_EQ(hold.Take(fn1_, Kind::write), Outcome::held);
  platform::FileInfo info;
  ASSERT_EQ(host_.stat("/run/orvn_kvfwupg/nvm-0001:82:00.lock", info, false), 0);
  EXPECT_TRUE(info.is_regular);
  EXPECT_EQ(info.mode, 0600u);
  ASSERT_EQ(host_.stat("/run/orvn_kvfwupg", info, false), 0);
  EXPECT_EQ(info.mode, 0700u);
}

// Who may take an adapter that this process holds, through which function:
// a writer excludes every other run on any function of its adapter, readers
// exclude only writers, and other adapters are apart.
TEST_F(AdapterLock, AHoldExcludesOtherProcessesOnEveryFunctionOfItsAdapter) {
  struct Row {
    const char* name;
    Kind mine;
    OV_ADAPTER_INFO_EX other;
    Kind theirs;
    Outcome want;
  };
  const Row rows[] = {
      {"a write beside a write, same function", Kind::write, fn0_, Kind::write, Outcome::in_use},
      {"a write beside a write, another function", Kind::write, fn1_, Kind::write, Outcome::in_use},
      {"a dump beside a write", Kind::write, function_at(1, 0x82, 0, 3), Kind::read,
       Outcome::in_use},
      {"a write beside a dump", Kind::read, fn1_, Kind::write, Outcome::in_use},
      {"a dump beside a dump", Kind::read, fn1_, Kind::read, Outcome::held},
      {"another device on the bus", Kind::write, function_at(1, 0x82, 1, 0), Kind::write,
       Outcome::held},
      {"the same bus in another domain", Kind::write, function_at(0, 0x82, 0, 0), Kind::write,
       Outcome::held},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      Hold mine;
      ASSERT_EQ(mine.Take(fn0_, r.mine), Outcome::held);
      EXPECT_EQ(in_child(r.other, r.theirs), r.want);
    }
    EXPECT_EQ(in_child(r.other, r.theirs), Outcome::held) << "released with the hold";
  }
}

// A run nested in another of the same thread (a package member's upgrade,
// the upgrade command inside a flash road) reuses its hold; the adapter is
// free only when the outermost hold goes.
TEST_F(AdapterLock, HoldsOfOneThreadNestAndTheOutermostReleases) {
  {
    Hold outer;
    ASSERT_EQ(outer.Take(fn0_, Kind::write), Outcome::held);
    {
      Hold inner, dump;
      EXPECT_EQ(inner.Take(fn1_, Kind::write), Outcome::held);
      EXPECT_EQ(dump.Take(fn0_, Kind::read), Outcome::held) << "a write hold covers a read";
    }
    EXPECT_EQ(in_child(fn1_, Kind::read), Outcome::in_use) << "the outer hold stays";
  }
  EXPECT_EQ(in_child(fn1_, Kind::write), Outcome::held);
  Hold reader, writer;
  ASSERT_EQ(reader.Take(fn0_, Kind::read), Outcome::held);
  EXPECT_EQ(writer.Take(fn1_, Kind::write), Outcome::in_use)
      << "a read hold never becomes a write hold";
}

TEST_F(AdapterLock, AnotherThreadOfTheProcessIsAnotherRun) {
  Hold mine;
  ASSERT_EQ(mine.Take(fn0_, Kind::write), Outcome::held);
  Outcome theirs = Outcome::held;
  std::thread([&] {
    Hold hold;
    theirs = hold.Take(fn1_, Kind::read);
  }).join();
  EXPECT_EQ(theirs, Outcome::in_use);
}

// A child forked while its parent holds the adapter finds the parent's hold
// in its memory: it is not the child's, and the child letting go of what it
// inherited leaves the parent's lock in place.
TEST_F(AdapterLock, AForkedChildDoesNotInheritItsParentsHold) {
  Hold mine;
  ASSERT_EQ(mine.Take(fn0_, Kind::write), Outcome::held);
  EXPECT_EQ(in_child(fn0_, Kind::write), Outcome::in_use);
  EXPECT_EQ(in_child(fn1_, Kind::read), Outcome::in_use) << "the first child's exit kept it";
}

// A lock dies with its process: a run killed while it holds the adapter
// leaves it free for the next.
TEST_F(AdapterLock, AKilledHoldersLockIsGone) {
  ASSERT_TRUE(testsupport::run_killed([] {}, [&] {
    Hold hold;
    if (hold.Take(fn0_, Kind::write) == Outcome::held) raise(SIGKILL);
  }));
  Hold next;
  EXPECT_EQ(next.Take(fn1_, Kind::write), Outcome::held);
}

// A lock file that cannot be made or locked is no hold: a folder others can
// change, or something other than a regular file under the lock's name.
TEST_F(AdapterLock, ALockThatCannotBeMadeIsUnavailable) {
  {
    ASSERT_EQ(chmod(host_.real_path("/run").c_str(), 0777), 0);
    Hold hold;
    EXPECT_EQ(hold.Take(fn0_, Kind::write), Outcome::unavailable) << "a folder others can change";
    ASSERT_EQ(chmod(host_.real_path("/run").c_str(), 0755), 0);
  }
  host_.add_dir(adapter_lock::LockPath("0001:82:00"));
  Hold hold;
  EXPECT_EQ(hold.Take(fn0_, Kind::read), Outcome::unavailable) << "a folder under its name";
  EXPECT_FALSE(hold.held());
}

}  // namespace
