// The sweep of scratch left in shared folders leaves what a live run holds
// locked, even when the run's process id names no process here (a copy of
// the library in another PID namespace sharing the folder).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/scratch_names.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/forwarding_platform.h"

namespace {

class ScratchSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add_dir("/var/tmp");
    host.add_dir("/lib/firmware");
    host.add_dir(formats::kLibraryFolder);
  }
  bool exists(const std::string& path) {
    struct stat st;
    return lstat(host.real_path(path).c_str(), &st) == 0;
  }

  sim::Host host;
  platform::ScopedPlatform use{host};
};

// A child process that runs hold() and then stays until released (or the
// object goes), as a live run holds its scratch; it says whether hold()
// succeeded.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& hold) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      const char ok = hold() ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char c;
      (void)!read(go[0], &c, 1);
      _exit(0);  // as if killed: nothing is cleaned up
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char ok = 'n';
    if (read(ready[0], &ok, 1) == 1 && ok == 'y') held_ = true;
    close(ready[0]);
  }
  ~HoldingChild() { release(); }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  void release() {
    if (pid_ <= 0) return;
    close(go_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool held_ = false;
};

// Items of a process id that does not exist here, held locked by another
// process or by another open file of this one: the sweep leaves them;
// once the lock is released, it removes them.
TEST_F(ScratchSweep, LeavesAHeldItemOfADeadProcessIdAndRemovesItOnceReleased) {
  const std::string dead = "999999";
  const struct {
    std::string path;
    bool folder;
    bool by_child;
  } cases[] = {
      {"/var/tmp/mbi." + dead + ".a1B2c3", true, true},
      {"/var/tmp/pldmmbi." + dead + ".d4E5f6", true, false},
      {"/lib/firmware/nvm_write-" + dead + "-3", false, true},
      {"/lib/firmware/nvm_putfile-" + dead + "-0", false, false},
      {std::string(formats::kLibraryFolder) + "/Image#_" + dead + ".0.02AB00000001.BIN", false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.folder)
      host.add_file(c.path + "/UBA.bin", "member");
    else
      host.add_file(c.path, "upload");
    const std::string real = host.real_path(c.path);
    if (c.by_child) {
      HoldingChild child([&] {
        const int fd = open(real.c_str(), O_RDONLY);
        return fd >= 0 && flock(fd, LOCK_EX) == 0;
      });
      ASSERT_TRUE(child.held());
      formats::SweepStaleScratch();
      EXPECT_TRUE(exists(c.path));
      if (c.folder) {
        EXPECT_EQ(host.file_content(c.path + "/UBA.bin"), "member");
      }
      child.release();
    } else {
      const int fd = open(real.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(flock(fd, LOCK_EX), 0);
      formats::SweepStaleScratch();
      EXPECT_TRUE(exists(c.path));
      close(fd);
    }
    formats::SweepStaleScratch();
    EXPECT_FALSE(exists(c.path));
  }
}

// A run in another process makes a member folder: its process id names no
// process of the simulated host, as in another PID namespace. The sweep
// leaves the folder while that run is alive, and removes what it left once
// it was killed.
TEST_F(ScratchSweep, AFolderMadeByALiveRunIsHeldUntilTheRunEnds) {
  HoldingChild run([] {
    static formats::ScratchFolder folder;
    return folder.make(formats::ScratchHost::library, "/var/tmp", "mbi.") == 0 &&
           platform::current().write_file(folder.path() + "/UBA.bin", "member",
                                          platform::WriteMode::exclusive) == 0;
  });
  ASSERT_TRUE(run.held());
  const std::string prefix = "mbi." + std::to_string(run.pid()) + ".";
  auto run_folder = [&] {
    std::vector<std::string> names;
    host.list_dir("/var/tmp", names);
    for (const std::string& n : names)
      if (n.rfind(prefix, 0) == 0) return "/var/tmp/" + n;
    return std::string();
  };
  const std::string made = run_folder();
  ASSERT_NE(made, "");
  formats::SweepStaleScratch();
  EXPECT_EQ(run_folder(), made);
  EXPECT_EQ(host.file_content(made + "/UBA.bin"), "member");
  run.release();
  formats::SweepStaleScratch();
  EXPECT_EQ(run_folder(), "");
}

// The folder is locked from its making until its owner removes it.
TEST_F(ScratchSweep, AScratchFolderIsLockedUntilRemoved) {
  formats::ScratchFolder folder;
  ASSERT_EQ(folder.make(formats::ScratchHost::library, "/var/tmp", "orvn_vpd_"), 0);
  const std::string path = folder.path();
  EXPECT_EQ(path.rfind("/var/tmp/orvn_vpd_" + std::to_string(getpid()) + ".", 0), 0u) << path;
  const int fd = open(host.real_path(path).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(folder.remove(), 0);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

// A sweep elsewhere may take a fresh folder before its maker locks it: it
// removes it, or holds it locked while it does. The maker tries again and
// hands out only a folder it holds; when every try is taken, none.
TEST_F(ScratchSweep, AFolderTakenBeforeItsLockIsNeverHandedOut) {
  // Each folder made is taken at once, up to a number of them.
  class Taken : public testsupport::ForwardingPlatform {
   public:
    Taken(sim::Host& host, int count, std::function<void(const std::string&)> take)
        : ForwardingPlatform(host), count_(count), take_(std::move(take)) {}
    int make_temp_dir(std::string& path) override {
      const int rc = ForwardingPlatform::make_temp_dir(path);
      ++made;
      if (rc == 0 && made <= count_) take_(path);
      return rc;
    }
    int made = 0;

   private:
    int count_;
    std::function<void(const std::string&)> take_;
  };
  constexpr int kTries = 4;  // as many as make makes
  std::vector<int> held;     // the sweep's locks
  const struct {
    const char* what;
    std::function<void(const std::string&)> take;
  } sweeps[] = {
      {"removed", [&](const std::string& path) { ASSERT_EQ(host.remove_dir(path), 0); }},
      {"locked",
       [&](const std::string& path) {
         const int fd = open(host.real_path(path).c_str(), O_RDONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(flock(fd, LOCK_EX), 0);
         held.push_back(fd);
       }},
  };
  for (const auto& sweep : sweeps) {
    for (int taken : {1, kTries}) {
      SCOPED_TRACE(std::string(sweep.what) + ", taken " + std::to_string(taken));
      Taken taking(host, taken, sweep.take);
      platform::ScopedPlatform use_taking(taking);
      formats::ScratchFolder folder;
      const int rc = folder.make(formats::ScratchHost::library, "/var/tmp", "mbi.");
      if (taken < kTries) {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(taking.made, taken + 1);
        EXPECT_TRUE(exists(folder.path())) << folder.path();
        const int fd = open(host.real_path(folder.path()).c_str(), O_RDONLY);
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "held by its maker";
        close(fd);
        EXPECT_EQ(folder.remove(), 0);
      } else {
        EXPECT_EQ(rc, EAGAIN);
        EXPECT_EQ(folder.path(), "");
      }
      for (int fd : held) close(fd);
      held.clear();
    }
  }
}

// Only names directly inside a folder that this process made and still
// holds count as the library's own, spelled as the folder's real name.
TEST_F(ScratchSweep, OnlyAFileDirectlyInALiveFolderOfThisProcessIsItsOwn) {
  formats::ScratchFolder folder, other;
  ASSERT_EQ(folder.make(formats::ScratchHost::library, "/var/tmp", "mbi."), 0);
  ASSERT_EQ(other.make(formats::ScratchHost::library, "/var/tmp", "mbi."), 0);
  ASSERT_EQ(other.remove(), 0);
  const std::string real = host.real_path(folder.path());
  struct Case {
    std::string file;
    bool own;
  };
  const Case cases[] = {
      {real + "/MFW.bin", true},
      {folder.path() + "/MFW.bin", false},  // the platform's name, not the one opened
      {real, false},
      {real + "/", false},
      {real + "/..", false},
      {real + "/sub/MFW.bin", false},
      {real + "-other/MFW.bin", false},
      {real.substr(0, real.size() - 1) + "/MFW.bin", false},
      {host.real_path(other.path()) + "/MFW.bin", false},  // removed
      {host.real_path("/var/tmp") + "/MFW.bin", false},
      {"MFW.bin", false},
  };
  for (const Case& c : cases) EXPECT_EQ(formats::HeldByThisProcess(c.file), c.own) << c.file;

  // A forked child holds none of its parent's folders.
  const pid_t child = fork();
  if (child == 0) _exit(formats::HeldByThisProcess(real + "/MFW.bin") ? 1 : 0);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child says it holds it";
  EXPECT_TRUE(formats::HeldByThisProcess(real + "/MFW.bin"));

  EXPECT_EQ(folder.remove(), 0);
  EXPECT_FALSE(formats::HeldByThisProcess(real + "/MFW.bin"));
  // A folder whose object went without removing it is no longer held.
  auto gone = std::make_unique<formats::ScratchFolder>();
  ASSERT_EQ(gone->make(formats::ScratchHost::library, "/var/tmp", "mbi."), 0);
  const std::string left = host.real_path(gone->path());
  EXPECT_TRUE(formats::HeldByThisProcess(left + "/x"));
  gone.reset();
  EXPECT_FALSE(formats::HeldByThisProcess(left + "/x"));
  rmdir(left.c_str());
}

}  // namespace
