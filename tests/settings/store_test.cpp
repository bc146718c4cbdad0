// The settings store: folders, line replacement and append, exact keys,
// the DCBX file, refused folders and MAC texts, and updates that survive a
// killed writer and a second process.
#include "settings/store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings/store_text.h"
#include "sim/host.h"
#include "tests/support/forwarding_platform.h"

namespace {

// Forwards to the simulated host, but stops the process for good at one
// step of an update (after it told the test so through a pipe): inside the
// temporary file's write, half of it written, or just before the rename.
class StoppingPlatform final : public testsupport::ForwardingPlatform {
 public:
  enum class At { half_written_temp, before_rename };
  StoppingPlatform(sim::Host& host, At at, int signal_fd)
      : ForwardingPlatform(host), host_(host), at_(at), fd_(signal_fd) {}

  // Half of the text really reaches the temporary file before the stop, so the tree looks as it
  // would after a kill in the middle of a write. Other files are written as usual.
  int write_file(const std::string& p, const std::string& d, platform::WriteMode m) override {
    if (at_ == At::half_written_temp && p.find(".tmp") != std::string::npos) {
      host_.write_file(p, d.substr(0, d.size() / 2), m);
      stop();
    }
    return host_.write_file(p, d, m);
  }
  int rename_file(const std::string& from, const std::string& to) override {
    // By now the temporary file is complete and the lock is held, but the old store is still in
    // place.
    if (at_ == At::before_rename) stop();
    return host_.rename_file(from, to);
  }

 private:
  // Reports through the pipe, then waits to be killed. pause() returns after a handled signal,
  // hence the loop. The update's stack is not unwound, so no destructor gets to release the lock
  // or remove the temporary file.
  [[noreturn]] void stop() {
    char c = 1;
    (void)!::write(fd_, &c, 1);
    for (;;) ::pause();
  }
  sim::Host& host_;
  At at_;
  int fd_;
};

// Fails the n-th change to the file tree (folder, lock, file write, rename).
class FaultPlanPlatform final : public testsupport::ForwardingPlatform {
 public:
  // fail_at counts from 1. A number beyond the changes an update makes lets the whole update
  // through.
  FaultPlanPlatform(sim::Host& host, int fail_at) : ForwardingPlatform(host), fail_at_(fail_at) {}
  // A failed step returns its errno without reaching the host, so it changes nothing on disk.
  int write_file(const std::string& p, const std::string& d, platform::WriteMode m) override {
    return hit() ? ENOSPC : ForwardingPlatform::write_file(p, d, m);
  }
  int make_dir(const std::string& p, uint32_t mode) override {
    return hit() ? EACCES : ForwardingPlatform::make_dir(p, mode);
  }
  int rename_file(const std::string& from, const std::string& to) override {
    return hit() ? EIO : ForwardingPlatform::rename_file(from, to);
  }
  int lock_file(const std::string& p, std::unique_ptr<platform::FileLock>& l) override {
    return hit() ? ENOLCK : ForwardingPlatform::lock_file(p, l);
  }
  bool failed() const { return failed_; }

 private:
  // Counts every change and answers true once, at the chosen one. Later steps run normally, which
  // lets a test see how the update cleans up after a single failure.
  bool hit() {
    if (++changes_ != fail_at_) return false;
    failed_ = true;
    return true;
  }
  int fail_at_;
  int changes_ = 0;
  bool failed_ = false;
};

constexpr const char* kMac = "02AB34CD56EF";
constexpr const char* kFolder = "/opt/Orvane_Corporation/ovmapilnx/02AB34CD56EF";
constexpr const char* kAdv = "/opt/Orvane_Corporation/ovmapilnx/02AB34CD56EF/advParam";
constexpr const char* kDcbx = "/opt/Orvane_Corporation/ovmapilnx/02AB34CD56EF/dcbxParam";

// Each test starts on a new host where /opt exists but the store's folders do not, with a zeroed
// record naming one adapter.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&record_, 0, sizeof record_);
    strcpy(record_.service_name, "eth0");
    strcpy(record_.adapter.permanent_mac_addr, kMac);
    host_.add_dir("/opt");
  }

  // lstat looks at the entry itself and not at a link's target. The mask keeps the setuid, setgid
  // and sticky bits too.
  mode_t mode_of(const std::string& host_path) {
    struct stat st;
    EXPECT_EQ(::lstat(host_.real_path(host_path).c_str(), &st), 0) << host_path;
    return st.st_mode & 07777;
  }

  // Folds the return code into the text: a stored 7 reads "7", an absent key "<1>". The 64-byte
  // buffer leaves room for 63 characters.
  std::string read(const char* key) {
    char v[64] = {};
    int rc = ReadAdvKeyInPersistentFile(&record_, key, v, 0);
    return rc == 0 ? std::string(v) : "<" + std::to_string(rc) + ">";
  }

  sim::Host host_;
  // Declared after host_, so it is destroyed first and the host outlives its use as the platform.
  platform::ScopedPlatform use_{host_};
  ADAPTER_INFO record_;
};

TEST_F(StoreTest, PathsAreTheInstallationFolderAndTheTwoFileNames) {
  EXPECT_STREQ(OptTslyDir, "/opt/Orvane_Corporation");
  EXPECT_STREQ(OptTslyOVmapilnxDir, "/opt/Orvane_Corporation/ovmapilnx");
  EXPECT_STREQ(AdvParamPersistFile, "advParam");
  EXPECT_STREQ(DcbxParamPersistFile, "dcbxParam");
}

TEST_F(StoreTest, FirstSetMakesTheThreeFoldersPrivateAndAOneLineFile) {
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "FECMode", "3"), 0);
  EXPECT_EQ(mode_of("/opt/Orvane_Corporation"), 0700u);
  EXPECT_EQ(mode_of("/opt/Orvane_Corporation/ovmapilnx"), 0700u);
  EXPECT_EQ(mode_of(kFolder), 0700u);
  EXPECT_EQ(host_.file_content(kAdv), "FECMode=3\n");
  EXPECT_EQ(mode_of(kAdv), 0600u);
  // No temporary file is left behind.
  EXPECT_FALSE(host_.exists(std::string(kFolder) + "/.advParam.tmp"));
}

TEST_F(StoreTest, ReplacingAValueKeepsEveryOtherLineInPlace) {
  host_.add_file(kAdv, "FlowControl=0\nJumboPacket=1500\nFECMode=3\n");
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "JumboPacket", "9000"), 0);
  EXPECT_EQ(host_.file_content(kAdv), "FlowControl=0\nJumboPacket=9000\nFECMode=3\n");
  // Shorter than the value it replaces: no digit of 9000 may stay behind.
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "JumboPacket", "1"), 0);
  EXPECT_EQ(host_.file_content(kAdv), "FlowControl=0\nJumboPacket=1\nFECMode=3\n");
}

TEST_F(StoreTest, NewKeysAreAppendedInTheOrderSet) {
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "A", "1"), 0);
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "B", "2"), 0);
  EXPECT_EQ(host_.file_content(kAdv), "A=1\nB=2\n");
}

TEST_F(StoreTest, AnEmptyValueIsAbsentWhenReadAndFilledWhenSet) {
  host_.add_file(kAdv, "A=\nB=7\n");
  // Reading does not tell an empty value from a missing key. Setting does find the line and fills
  // it in place, so no second A is appended.
  EXPECT_EQ(read("A"), "<1>");
  EXPECT_EQ(read("B"), "7");
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "A", "5"), 0);
  EXPECT_EQ(host_.file_content(kAdv), "A=5\nB=7\n");
}

TEST_F(StoreTest, KeysAreComparedExactly) {
  host_.add_file(kAdv, "FECMode=2\n");
  // Another case and a shorter prefix both miss. The set below therefore appends a line of its
  // own, and the two spellings live side by side.
  EXPECT_EQ(read("fecmode"), "<1>");
  EXPECT_EQ(read("FECMod"), "<1>");
  EXPECT_EQ(read("FECMode"), "2");
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "fecmode", "1"), 0);
  EXPECT_EQ(host_.file_content(kAdv), "FECMode=2\nfecmode=1\n");
}

TEST_F(StoreTest, TheLookupAnswersAbsentEvenForAStoredKey) {
  host_.add_file(kAdv, "FECMode=2\n");
  char v[128] = "untouched";
  // Unlike ReadAdvKeyInPersistentFile, this call answers 1 for a stored key as well and leaves the
  // buffer alone, so it cannot be used to fetch a value.
  EXPECT_EQ(GetAdvKeyInPersistentFile(&record_, "FECMode", v), 1);
  EXPECT_STREQ(v, "untouched");
}

TEST_F(StoreTest, AMissingFileIsAbsent) { EXPECT_EQ(read("FECMode"), "<1>"); }

TEST_F(StoreTest, BadLinesAreSkippedAndLongValuesCut) {
  const std::string long_value(300, '7');
  std::string text = "no equals sign here\n";
  // The length is given because the text holds a NUL, where a plain C string would end.
  text += std::string("bin\0ary=1\n", 10);
  text += "\xff\xfe=\x01\n";
  text += "Long=" + long_value + "\n";
  text += "Good=4";  // no final newline
  host_.add_file(kAdv, text);
  EXPECT_EQ(read("no equals sign here"), "<1>");
  EXPECT_EQ(read("bin"), "<1>");
  // Of the 300 digits 63 come back, what the buffer in read() holds beside the NUL.
  EXPECT_EQ(read("Long"), std::string(63, '7'));
  EXPECT_EQ(read("Good"), "4");
  // A set keeps the odd lines and ends the last one before appending.
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "New", "1"), 0);
  EXPECT_EQ(host_.file_content(kAdv), text + "\nNew=1\n");
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "Good", "5"), 0);
  EXPECT_EQ(host_.file_content(kAdv), text.substr(0, text.size() - 1) + "5\nNew=1\n");
}

TEST_F(StoreTest, OverlongInputIsRefusedAndTheFileKept) {
  host_.add_file(kAdv, "A=1\n");
  EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "A", std::string(200, '9').c_str()), -1);
  EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, std::string(300, 'K').c_str(), "1"), -1);
  // A newline in the value would put a line of its own, here B=2, into the file, and an '=' in the
  // key would blur where the key ends. Both are refused with the file unchanged, like the overlong
  // texts above.
  EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "A", "1\nB=2"), -1);
  EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "A=B", "1"), -1);
  EXPECT_EQ(host_.file_content(kAdv), "A=1\n");
}

TEST_F(StoreTest, MacTextsThatAreNotTwelveHexDigitsMakeNoFolder) {
  // The text becomes a folder name, so "../../etc/x" would lead out of the store. The others miss
  // by length (0, 11 or 13) or by a character that is no hex digit, such as G or a colon.
  for (const char* mac : {"", "02AB34CD56E", "02AB34CD56EFA", "02AB34CD56EG", "../../etc/x",
                          "02:AB:34:CD:56"}) {
    SCOPED_TRACE(mac);
    strcpy(record_.adapter.permanent_mac_addr, mac);
    EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "A", "1"), -1);
    EXPECT_EQ(read("A"), "<1>");
  }
  // The text is checked before any folder is made, the parents included.
  EXPECT_FALSE(host_.exists("/opt/Orvane_Corporation/ovmapilnx"));
  EXPECT_FALSE(host_.exists("/etc/x"));
}

TEST_F(StoreTest, AFolderThatIsALinkIsNotFollowed) {
  host_.add_dir("/tmp/elsewhere");
  host_.add_dir("/opt/Orvane_Corporation/ovmapilnx");
  host_.add_symlink(kFolder, "/tmp/elsewhere");
  // The link's target is an ordinary folder, so the refusal comes from the link itself. The
  // advanced and the DCBX file follow the same rule.
  EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "A", "1"), -1);
  EXPECT_FALSE(host_.exists("/tmp/elsewhere/advParam"));
  _OV_DCBX_ADMIN_CFG cfg{};
  EXPECT_EQ(SetDcbxCfgInfoToPersistentFile(&record_, &cfg), -1);
  EXPECT_FALSE(host_.exists("/tmp/elsewhere/dcbxParam"));
}

TEST_F(StoreTest, AFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  host_.add_dir(kFolder);
  // The parent is given away while kFolder keeps its owner. The set must still fail, so looking at
  // the last folder's owner is not enough.
  ASSERT_EQ(::chown(host_.real_path("/opt/Orvane_Corporation/ovmapilnx").c_str(), 65534, 65534), 0);
  EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "A", "1"), -1);
  EXPECT_FALSE(host_.exists(kAdv));
}

// Anyone who can write a folder of the store can swap its files.
TEST_F(StoreTest, AFolderOthersCanWriteIsRefused) {
  // Write permission for others is enough to refuse, in any of the three folders, and the sticky
  // bit of 01777 does not excuse it.
  const struct {
    const char* folder;
    mode_t mode;
  } rows[] = {
      {"/opt/Orvane_Corporation", 0777},
      {"/opt/Orvane_Corporation/ovmapilnx", 0772},
      {kFolder, 0702},
      {kFolder, 01777},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.folder) + " " + std::to_string(r.mode));
    host_.add_file(kAdv, "A=1\n");
    ASSERT_EQ(::chmod(host_.real_path(r.folder).c_str(), r.mode), 0);
    EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "A", "2"), -1);
    // Reads are refused too, and the stored 1 is reported as absent.
    EXPECT_EQ(read("A"), "<1>");
    _OV_DCBX_ADMIN_CFG cfg{};
    EXPECT_EQ(SetDcbxCfgInfoToPersistentFile(&record_, &cfg), -1);
    EXPECT_EQ(host_.file_content(kAdv), "A=1\n");
    EXPECT_FALSE(host_.exists(kDcbx));
    // Made private before the next row, so that each row has one folder at fault.
    ASSERT_EQ(::chmod(host_.real_path(r.folder).c_str(), 0700), 0);
    EXPECT_EQ(read("A"), "1") << "private again, the store is used";
  }
}

// An installation made under umask 002 leaves its folders 0775: the group
// may write them, the store is still used.
TEST_F(StoreTest, AFolderItsGroupCanWriteIsUsed) {
  const char* const folders[] = {"/opt/Orvane_Corporation", "/opt/Orvane_Corporation/ovmapilnx",
                                 kFolder};
  for (mode_t mode : {mode_t{0775}, mode_t{0770}, mode_t{02775}}) {
    SCOPED_TRACE(mode);
    host_.add_dir(kFolder);
    for (const char* f : folders) ASSERT_EQ(::chmod(host_.real_path(f).c_str(), mode), 0);
    // The value is the mode in decimal, 509 for 0775, so what one round stored cannot pass for the
    // next.
    EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "A", std::to_string(mode).c_str()), 0);
    EXPECT_EQ(read("A"), std::to_string(mode));
    _OV_DCBX_ADMIN_CFG cfg{};
    EXPECT_EQ(SetDcbxCfgInfoToPersistentFile(&record_, &cfg), 0);
    EXPECT_TRUE(host_.exists(kDcbx));
  }
}

TEST_F(StoreTest, AFailedWriteOrRenameLeavesTheOldFile) {
  const std::string old = "A=1\nB=2\n";
  const std::string temp = std::string(kFolder) + "/.advParam.tmp";
  // The update's two writes: the temporary file, then its rename.
  for (const std::string& target : {temp, std::string(kAdv)}) {
    SCOPED_TRACE(target);
    host_.add_file(kAdv, old);
    // One of the two steps fails with ENOSPC. When it is the rename, the temporary file has
    // already been written and still has to be removed.
    host_.fault_file(target, {0, std::nullopt, ENOSPC, 1});
    EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "A", "9"), -1);
    host_.clear_file_faults();
    EXPECT_EQ(host_.file_content(kAdv), old);
    EXPECT_FALSE(host_.exists(temp));
  }
  // Without a fault the same update goes through.
  EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "A", "9"), 0);
  EXPECT_EQ(host_.file_content(kAdv), "A=9\nB=2\n");
}

TEST_F(StoreTest, AFailedDcbxSaveLeavesTheOldFile) {
  const std::string temp = std::string(kFolder) + "/.dcbxParam.tmp";
  _OV_DCBX_ADMIN_CFG cfg{};
  cfg.words[0] = 1;
  ASSERT_EQ(SetDcbxCfgInfoToPersistentFile(&record_, &cfg), 0);
  const std::string old = host_.file_content(kDcbx);
  // Differs from the saved word, so a new file that got through would show.
  cfg.words[0] = 2;
  for (const std::string& target : {temp, std::string(kDcbx)}) {
    SCOPED_TRACE(target);
    host_.fault_file(target, {0, std::nullopt, EIO, 1});
    EXPECT_EQ(SetDcbxCfgInfoToPersistentFile(&record_, &cfg), -1);
    host_.clear_file_faults();
    EXPECT_EQ(host_.file_content(kDcbx), old);
  }
}

TEST_F(StoreTest, EveryFailingStepOfAnUpdateIsReportedAndLeavesTheOldOrTheNewFile) {
  // From no folder at all (three folders, lock, file, rename), then on an
  // existing file (lock, file, rename).
  for (bool fresh : {true, false}) {
    const std::string old = fresh ? "" : "A=1\n";
    const std::string updated = fresh ? "B=2\n" : "A=1\nB=2\n";
    // n is the step that fails, and it grows until an update runs without a fault. Six changes
    // from nothing make 7 the first such n; three changes on an existing file make it 4. A step
    // added to the update moves these numbers.
    for (int n = 1;; ++n) {
      SCOPED_TRACE((fresh ? "fresh, step " : "existing, step ") + std::to_string(n));
      // Every round starts from the same tree. Folders left by the round before would shift which
      // change is the n-th.
      host_.remove_tree("/opt/Orvane_Corporation");
      if (!fresh) host_.add_file(kAdv, old);
      FaultPlanPlatform plan(host_, n);
      int rc;
      {
        platform::ScopedPlatform use(plan);
        rc = SetAdvKeyInPersistentFile(&record_, "B", "2");
      }
      const std::string now = host_.exists(kAdv) ? host_.file_content(kAdv) : "";
      if (!plan.failed()) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(now, updated);
        EXPECT_EQ(n, fresh ? 7 : 4) << "every step was tried";
        break;
      }
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(now, old);
      EXPECT_FALSE(host_.exists(std::string(kFolder) + "/.advParam.tmp"));
    }
  }
}

TEST_F(StoreTest, AStaleTemporaryFileOfAKilledWriterIsReplaced) {
  // What a writer killed between its write and its rename leaves behind. The next writer must
  // neither fail on it nor append to it.
  host_.add_file(std::string(kFolder) + "/.advParam.tmp", "torn");
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "A", "1"), 0);
  EXPECT_EQ(host_.file_content(kAdv), "A=1\n");
}

TEST_F(StoreTest, AWriterKilledMidUpdateLeavesTheOldOrTheNewStore) {
  // A file of a few kilobytes makes each update take a while.
  std::string base;
  for (int i = 0; i < 150; ++i) base += "Key" + std::to_string(i) + "=" + std::string(20, 'v') + "\n";
  host_.add_file(kAdv, base + "Flip=" + std::string(100, 'a') + "\n");
  const std::string a = base + "Flip=" + std::string(100, 'a') + "\n";
  const std::string b = base + "Flip=" + std::string(100, 'b') + "\n";
  for (int round = 0; round < 20; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Runs until killed. The store starts with the a's and the first set writes the b's, so each
      // update really changes the text.
      for (int i = 0;; ++i)
        SetAdvKeyInPersistentFile(&record_, "Flip", std::string(100, i % 2 ? 'a' : 'b').c_str());
    }
    // Waits 200 to 4400 us in steps of 700, so that the kills fall at different points of an
    // update.
    usleep(200 + 700 * (round % 7));
    ::kill(child, SIGKILL);
    int status = 0;
    // The child is gone once this returns, so none of its writes can fall into the read below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string now = host_.file_content(kAdv);
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
  // The next writer takes over whatever the killed one left.
  EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "Flip", "c"), 0);
  EXPECT_EQ(host_.file_content(kAdv), base + "Flip=c\n");
}

TEST_F(StoreTest, AWriterKilledAtEachStepOfAnUpdateLeavesTheOldStoreAndNoLock) {
  const std::string old = "A=1\nB=2\n";
  for (auto at : {StoppingPlatform::At::half_written_temp, StoppingPlatform::At::before_rename}) {
    host_.add_file(kAdv, old);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      StoppingPlatform stopping(host_, at, fds[1]);
      platform::ScopedPlatform use(stopping);
      SetAdvKeyInPersistentFile(&record_, "A", "999");
      _exit(0);
    }
    char c = 0;
    // Blocks until the child has reported its stop, so the checks look at a known moment of the
    // update and not at a guessed one.
    ASSERT_EQ(::read(fds[0], &c, 1), 1) << "the writer reached its stop";
    EXPECT_EQ(host_.file_content(kAdv), old) << "mid-update the store is still the old one";
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(host_.file_content(kAdv), old);
    // The lock died with the writer; the next update goes through.
    EXPECT_EQ(SetAdvKeyInPersistentFile(&record_, "B", "3"), 0);
    // The new B is built on the old A: the killed update to 999 left no trace.
    EXPECT_EQ(host_.file_content(kAdv), "A=1\nB=3\n");
  }
}

TEST_F(StoreTest, AnUpdateWaitsForTheLockOfAnotherProcess) {
  host_.add_file(kAdv, "A=1\n");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stops holding the lock, just before its rename.
    StoppingPlatform stopping(host_, StoppingPlatform::At::before_rename, fds[1]);
    platform::ScopedPlatform use(stopping);
    SetAdvKeyInPersistentFile(&record_, "A", "2");
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  pid_t second = fork();
  ASSERT_GE(second, 0);
  // The exit status carries the result to the parent. _exit skips the exit handlers and the
  // buffered output inherited over fork.
  if (second == 0) _exit(SetAdvKeyInPersistentFile(&record_, "B", "5") == 0 ? 0 : 1);
  usleep(100000);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs. An update that did not wait would
  // normally be over after 100 ms.
  EXPECT_EQ(waitpid(second, &status, WNOHANG), 0) << "the second writer waits for the lock";
  ::kill(child, SIGKILL);
  // With the first writer gone its lock is free, and the second can finish.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A is still 1, because the first writer was stopped short of its rename.
  EXPECT_EQ(host_.file_content(kAdv), "A=1\nB=5\n");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(StoreTest, TwoProcessesSettingDifferentKeysLoseNeither) {
  // Makes the folders and the file first, so the children compete over updates and not over
  // creating them.
  ASSERT_EQ(SetAdvKeyInPersistentFile(&record_, "Start", "1"), 0);
  std::vector<pid_t> children;
  for (char who : {'A', 'B'}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      // A set rewrites the whole file to change one line, so two sets that overlapped would lose a
      // key. At most 60 failures fit into the 8-bit exit status.
      for (int i = 0; i < 60; ++i)
        if (SetAdvKeyInPersistentFile(&record_, (std::string(1, who) + std::to_string(i)).c_str(),
                                      std::to_string(i).c_str()) != 0)
          ++failures;
      _exit(failures);
    }
    children.push_back(child);
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (char who : {'A', 'B'})
    for (int i = 0; i < 60; ++i)
      EXPECT_EQ(read((std::string(1, who) + std::to_string(i)).c_str()), std::to_string(i));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

TEST_F(StoreTest, TheDcbxFileHas65LinesInTableOrderAndMinusOneRoundTrips) {
  _OV_DCBX_ADMIN_CFG cfg;
  // Word i holds 10 x i, so a value names its word: the line at index 57 reads 730 and comes from
  // word 73. The difference of 16 is the eight words without a key in each of the first two
  // application entries.
  for (size_t i = 0; i < 97; ++i) cfg.words[i] = static_cast<uint32_t>(i * 10);
  // All bits set is written as the signed number -1 and must read back as the same 32 bits.
  cfg.words[0] = 0xFFFFFFFFu;
  ASSERT_EQ(SetDcbxCfgInfoToPersistentFile(&record_, &cfg), 0);
  const auto lines = lines_of(host_.file_content(kDcbx));
  ASSERT_EQ(lines.size(), 65u);
  EXPECT_EQ(lines.front(), "DcbEnable=-1");
  EXPECT_EQ(lines[26], "AdminConfigurationEtsPg3=260");
  EXPECT_EQ(lines[57], "AdminPriorityAppTable2Priority=730");
  EXPECT_EQ(lines.back(), "AdminDefaultPriority=960");

  _OV_DCBX_ADMIN_CFG back;
  // A pattern in place of zeros shows which words the load leaves alone.
  memset(&back, 0x5A, sizeof back);
  ASSERT_EQ(GetDcbxCfgInfoFromPersistentFile(&record_, &back), 0);
  EXPECT_EQ(back.words[0], 0xFFFFFFFFu);
  EXPECT_EQ(back.words[73], 730u);
  EXPECT_EQ(back.words[57], 0x5A5A5A5Au);  // reserved words have no key
  for (uint32_t id = 1; id <= 65; ++id) {
    const int w = DcbxWordOfId(id);
    ASSERT_GE(w, 0);
    EXPECT_EQ(back.words[w], cfg.words[w]) << "id " << id;
  }
}

// Keys and the block words they name, written out by hand: each
// application entry starts 12 words after the one before.
TEST_F(StoreTest, TheDcbxKeysNameTheirFixedWords) {
  struct Row {
    const char* key;
    uint32_t word;
  } rows[] = {
      {"DcbEnable", 0},
      {"AppPriorityWilling", 14},
      {"AdminConfigurationBwPercentage0", 15},
      {"AdminConfigurationEtsPg3", 26},
      {"AdminRecommendationEtsPg7", 46},
      {"AdminPfcBitmap", 47},
      {"AdminPriorityAppTable0Valid", 48},
      {"AdminPriorityAppTable0AppId", 51},
      {"AdminPriorityAppTable1Valid", 60},
      {"AdminPriorityAppTable1Priority", 61},
      {"AdminPriorityAppTable1TrafficType", 62},
      {"AdminPriorityAppTable1AppId", 63},
      {"AdminPriorityAppTable2Valid", 72},
      {"AdminPriorityAppTable2AppId", 75},
      {"AdminPriorityAppTable3Valid", 84},
      {"AdminPriorityAppTable3AppId", 87},
      {"AdminDefaultPriority", 96},
  };
  _OV_DCBX_ADMIN_CFG cfg;
  for (size_t i = 0; i < 97; ++i) cfg.words[i] = static_cast<uint32_t>(1000 + i);
  ASSERT_EQ(SetDcbxCfgInfoToPersistentFile(&record_, &cfg), 0);
  const auto lines = lines_of(host_.file_content(kDcbx));
  std::string file;
  for (const Row& r : rows) {
    // 1000 + word makes each saved line name the word its value was taken from.
    const std::string line = std::string(r.key) + "=" + std::to_string(1000 + r.word);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // A second file with the bare word numbers checks the load apart from the save. If both used
    // the same wrong mapping, a round trip would still agree.
    file += std::string(r.key) + "=" + std::to_string(r.word) + "\n";
  }
  host_.add_file(kDcbx, file);
  _OV_DCBX_ADMIN_CFG back;
  // No row names word 7, so a word that the load missed cannot match its expected value.
  for (auto& w : back.words) w = 7;
  ASSERT_EQ(GetDcbxCfgInfoFromPersistentFile(&record_, &back), 0);
  for (const Row& r : rows) EXPECT_EQ(back.words[r.word], r.word) << r.key;
}

TEST_F(StoreTest, LoadingAPartialDcbxFileChangesOnlyTheNamedWords) {
  // 4294967295 loads as all bits set, the same as -1 does. The line without '=' and the unknown
  // key are skipped and do not fail the load.
  host_.add_file(kDcbx, "AdminPfcBitmap=8\ngarbage line\nUnknownKey=3\nAdminDefaultPriority=4294967295\n");
  _OV_DCBX_ADMIN_CFG cfg;
  for (auto& w : cfg.words) w = 7;
  ASSERT_EQ(GetDcbxCfgInfoFromPersistentFile(&record_, &cfg), 0);
  for (size_t i = 0; i < 97; ++i) {
    const uint32_t want = i == 47 ? 8u : i == 96 ? 0xFFFFFFFFu : 7u;
    EXPECT_EQ(cfg.words[i], want) << "word " << i;
  }
}

TEST_F(StoreTest, AnEmptyOrMissingDcbxFileFailsAndChangesNothing) {
  _OV_DCBX_ADMIN_CFG cfg;
  for (auto& w : cfg.words) w = 7;
  // A missing file and an empty one both answer -1 and leave the block as it was, so the caller's
  // own values still stand.
  EXPECT_EQ(GetDcbxCfgInfoFromPersistentFile(&record_, &cfg), -1);
  host_.add_file(kDcbx, "");
  EXPECT_EQ(GetDcbxCfgInfoFromPersistentFile(&record_, &cfg), -1);
  for (auto w : cfg.words) EXPECT_EQ(w, 7u);
}

TEST_F(StoreTest, FindDirTellsFoldersFromFilesAndMissingPaths) {
  host_.add_dir("/opt/x");
  host_.add_file("/opt/f", "");
  EXPECT_EQ(FindDir("/opt/x"), 1);
  // A file and a missing path give the same 0, so the answer does not tell a caller whether the
  // name is taken.
  EXPECT_EQ(FindDir("/opt/f"), 0);
  EXPECT_EQ(FindDir("/opt/none"), 0);
}

}  // namespace
