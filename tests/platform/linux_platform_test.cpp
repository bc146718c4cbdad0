// The real platform on this machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Runs the Linux platform against the real kernel, with a new temporary folder made for each test
// and removed after it. File calls return 0 or an errno value and hand results back through
// reference arguments, while commands report through a result object. What a call did is mostly
// checked around the platform, with plain system calls, slurp and mode_of, so that a fault in one
// platform call does not hide another's. Tests that change process-wide state, such as PATH, the
// command deadline or the installed platform, put it back before they end.
class LinuxPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = (fs::temp_directory_path() / "orvn-plat-XXXXXX").string();
    // The template is rewritten in place: the prefix must survive and the six X characters must be
    // gone, since the other tests build their paths from dir.
    ASSERT_EQ(0, p.make_temp_dir(dir));
    ASSERT_EQ(0u, dir.find((fs::temp_directory_path() / "orvn-plat-").string()));
    ASSERT_EQ(std::string::npos, dir.find("XXXXXX"));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form reports a failed removal instead of throwing, so cleanup cannot end the
    // test run.
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // Reads without the platform's own reader. A file that cannot be opened also gives an empty
  // string, so an empty result does not prove that the file is there.
  static std::string slurp(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Uses lstat, so a link is not followed. The failure value has bits outside 07777 and can equal
  // no real mode.
  static uint32_t mode_of(const std::string& f) {
    struct stat st;
    return ::lstat(f.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xffffffff;
  }

  platform::Platform& p = platform::linux_platform();
  std::string dir;
};

// Compares addresses, not behaviour: current() must hand out the very same object.
TEST_F(LinuxPlatformTest, CurrentIsLinuxUnlessAnotherIsInstalled) {
  EXPECT_EQ(&platform::linux_platform(), &platform::current());
}

TEST_F(LinuxPlatformTest, FileKeyIsTheIpcKeyOfTheFileAndItsProjectByte) {
  ASSERT_EQ(0, p.write_file(path("f"), "x", platform::WriteMode::replace));
  int32_t key = 0, other = 0;
  ASSERT_EQ(0, p.file_key(path("f"), '3', key));
  EXPECT_EQ(key, static_cast<int32_t>(::ftok(path("f").c_str(), '3')));
  // ftok puts the low eight bits of the project value into the key, so '3' and '4' on one file
  // cannot give the same key.
  ASSERT_EQ(0, p.file_key(path("f"), '4', other));
  EXPECT_NE(key, other);
  EXPECT_EQ(ENOENT, p.file_key(path("missing"), '3', key));
  // A failed call overwrites the key from the earlier success with -1, so a stale key cannot be
  // taken for a new one.
  EXPECT_EQ(-1, key);
}

TEST_F(LinuxPlatformTest, ReadFileAndReadAt) {
  std::string big(200000, 'x');
  // The single odd byte far into the file shows that read_at honours its offset; at a wrong one it
  // would return 'x'.
  big[150000] = 'y';
  ASSERT_EQ(0, p.write_file(path("f"), big, platform::WriteMode::replace));
  std::string out;
  ASSERT_EQ(0, p.read_file(path("f"), out));
  EXPECT_EQ(big, out);
  char buf[8];
  size_t got = 0;
  ASSERT_EQ(0, p.read_at(path("f"), 150000, buf, 1, got));
  EXPECT_EQ(1u, got);
  EXPECT_EQ('y', buf[0]);
  // Eight bytes are asked for at offset 199,997 of 200,000, so three remain.
  ASSERT_EQ(0, p.read_at(path("f"), big.size() - 3, buf, sizeof buf, got));
  EXPECT_EQ(3u, got);  // short at the end, not an error
  EXPECT_EQ(ENOENT, p.read_file(path("missing"), out));
  EXPECT_EQ(ENOENT, p.read_at(path("missing"), 0, buf, 1, got));
}

TEST_F(LinuxPlatformTest, WriteAtChangesBytesInPlace) {
  ASSERT_EQ(0, p.write_file(path("cfg"), std::string(16, '\0'), platform::WriteMode::replace));
  ASSERT_EQ(0, p.write_at(path("cfg"), 4, "\x12\x34", 2));
  // Four zeros, the two new bytes and ten zeros make the original 16: nothing was cut off or
  // moved. The explicit length 6 is needed because the literal contains zero bytes.
  EXPECT_EQ(std::string("\0\0\0\0\x12\x34", 6) + std::string(10, '\0'), slurp(path("cfg")));
  EXPECT_EQ(ENOENT, p.write_at(path("nothing"), 0, "a", 1));
}

// One descriptor writes the command and reads the reply at offset 0: on a
// plain file the reply is the command itself.
TEST_F(LinuxPlatformTest, AnExchangeWritesThenReadsAtTheStart) {
  ASSERT_EQ(0, p.write_file(path("node"), "old text here", platform::WriteMode::replace));
  char reply[32] = {};
  size_t got = 0;
  // The nine command bytes cover "old text " and leave "here". Reading again from offset 0
  // therefore gives 13 bytes, the command followed by the old tail.
  ASSERT_EQ(0, p.exchange_at(path("node"), "get_fec \n", 9, reply, sizeof reply - 1, got, 10));
  EXPECT_EQ(std::string(reply, got), "get_fec \nhere");
  // With no reply buffer the exchange is a plain write, and got is reset to 0 instead of keeping
  // the 13 of the call before.
  EXPECT_EQ(0, p.exchange_at(path("node"), "set_fec 3 \n", 11, nullptr, 0, got, 0));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(ENOENT, p.exchange_at(path("nothing"), "a", 1, reply, 4, got, 0));
}

TEST_F(LinuxPlatformTest, ExistingModeNeedsTheFile) {
  // This mode never creates the file, so a mistyped node name gives an error and not a stray file.
  EXPECT_EQ(ENOENT, p.write_file(path("node"), "1", platform::WriteMode::existing));
  ASSERT_EQ(0, p.write_file(path("node"), "old content", platform::WriteMode::replace));
  ASSERT_EQ(0, p.write_file(path("node"), "new", platform::WriteMode::existing));
  EXPECT_EQ("new content", slurp(path("node")));  // no truncation, as for a sysfs node
}

TEST_F(LinuxPlatformTest, ReplaceCreatesPrivateAndRefusesALink) {
  ASSERT_EQ(0, p.write_file(path("r"), "one", platform::WriteMode::replace));
  EXPECT_EQ(0600u, mode_of(path("r")));
  // A shorter text replaces a longer one, so a missing truncation would show as "2ne".
  ASSERT_EQ(0, p.write_file(path("r"), "2", platform::WriteMode::replace));
  EXPECT_EQ("2", slurp(path("r")));
  ASSERT_EQ(0, ::symlink(path("r").c_str(), path("l").c_str()));
  // The link's target is an ordinary file this user may write, so the refusal comes from the link
  // itself.
  EXPECT_EQ(ELOOP, p.write_file(path("l"), "x", platform::WriteMode::replace));
  EXPECT_EQ("2", slurp(path("r")));
}

TEST_F(LinuxPlatformTest, ExclusiveRefusesAnExistingFileAndALink) {
  ASSERT_EQ(0, p.write_file(path("e"), "first", platform::WriteMode::exclusive));
  EXPECT_EQ(0600u, mode_of(path("e")));
  EXPECT_EQ(EEXIST, p.write_file(path("e"), "second", platform::WriteMode::exclusive));
  EXPECT_EQ("first", slurp(path("e")));
  // A dangling link planted where the file would go is not followed.
  ASSERT_EQ(0, ::symlink(path("target").c_str(), path("trap").c_str()));
  // Exclusive creation counts the link itself as an existing name, hence EEXIST here where replace
  // mode gives ELOOP.
  EXPECT_EQ(EEXIST, p.write_file(path("trap"), "x", platform::WriteMode::exclusive));
  EXPECT_FALSE(fs::exists(path("target")));
}

TEST_F(LinuxPlatformTest, AppendLogCreatesPrivateAndAppends) {
  ASSERT_EQ(0, p.write_file(path("log"), "a\n", platform::WriteMode::append_log));
  EXPECT_EQ(0600u, mode_of(path("log")));
  ASSERT_EQ(0, p.write_file(path("log"), "b\n", platform::WriteMode::append_log));
  // The second call goes to the end of the file, while replace mode would have left only "b".
  EXPECT_EQ("a\nb\n", slurp(path("log")));
}

TEST_F(LinuxPlatformTest, AppendLogRefusesALinkAndAFifo) {
  ASSERT_EQ(0, p.write_file(path("real"), "keep", platform::WriteMode::replace));
  ASSERT_EQ(0, ::symlink(path("real").c_str(), path("link").c_str()));
  EXPECT_EQ(ELOOP, p.write_file(path("link"), "x", platform::WriteMode::append_log));
  EXPECT_EQ("keep", slurp(path("real")));

  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0600));
  // Without a reader the open fails; with one the file is still not regular.
  EXPECT_NE(0, p.write_file(path("fifo"), "x", platform::WriteMode::append_log));
  // Opening the read end without blocking succeeds although there is no writer. From here on a
  // writer's open can succeed too, so only the check of the file type is left to refuse the FIFO.
  int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(EINVAL, p.write_file(path("fifo"), "x", platform::WriteMode::append_log));
  char c;
  // read gives 0 or -1 on an empty FIFO; a result of 1 would mean that a byte had been written
  // before the refusal.
  EXPECT_LE(::read(reader, &c, 1), 0);  // nothing was written into it
  ::close(reader);

  ASSERT_EQ(0, ::mkdir(path("d").c_str(), 0700));
  EXPECT_NE(0, p.write_file(path("d"), "x", platform::WriteMode::append_log));
}

// A log file someone else prepared is not written to; standard error says
// so once per file.
TEST_F(LinuxPlatformTest, AppendLogRefusesAFileOthersCanChangeOrReachAndSaysSoOnce) {
  // Exclusive mode creates the files with 0600, and each is then spoiled in one way: writable by
  // all, writable by the group, or reachable under a second name. chmod is used because it is not
  // narrowed by the umask.
  ASSERT_EQ(0, p.write_file(path("open"), "", platform::WriteMode::exclusive));
  ASSERT_EQ(0, ::chmod(path("open").c_str(), 0666));
  ASSERT_EQ(0, p.write_file(path("group"), "", platform::WriteMode::exclusive));
  ASSERT_EQ(0, ::chmod(path("group").c_str(), 0620));
  ASSERT_EQ(0, p.write_file(path("linked"), "", platform::WriteMode::exclusive));
  ASSERT_EQ(0, ::link(path("linked").c_str(), path("second").c_str()));
  for (const char* name : {"open", "group", "linked"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(EPERM, p.write_file(path(name), "x\n", platform::WriteMode::append_log)) << name;
    EXPECT_EQ(EPERM, p.write_file(path(name), "y\n", platform::WriteMode::append_log)) << name;
    std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("", slurp(path(name))) << name;
    // Two refused writes must give one line in total. The notice is remembered per file, so the
    // next name in the loop still gets its own.
    EXPECT_EQ(1, std::count(told.begin(), told.end(), '\n')) << name << ": " << told;
    EXPECT_NE(std::string::npos, told.find(path(name))) << told;
  }
  // The checks above have already run for a plain user; only the case of a foreign owner is
  // skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  ASSERT_EQ(0, p.write_file(path("theirs"), "", platform::WriteMode::exclusive));
  ASSERT_EQ(0, ::chown(path("theirs").c_str(), 65534, 65534));
  EXPECT_EQ(EPERM, p.write_file(path("theirs"), "x\n", platform::WriteMode::append_log));
  EXPECT_EQ("", slurp(path("theirs")));
}

// No process has the FIFO open for writing, so a blocking open would wait without end. Both ways
// of reading have to return EINVAL at once instead.
TEST_F(LinuxPlatformTest, ReadsNeverWaitOnAFifoAndRefuseWhatIsNotARegularFile) {
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0600));
  auto t0 = std::chrono::steady_clock::now();
  std::string out;
  EXPECT_EQ(EINVAL, p.read_file(path("fifo"), out));
  char c;
  size_t got = 0;
  EXPECT_EQ(EINVAL, p.read_at(path("fifo"), 0, &c, 1, got));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(EINVAL, p.read_file(dir, out)) << "a folder";
}

TEST_F(LinuxPlatformTest, ReadFileRefusesMoreThanItsCap) {
  ASSERT_EQ(0, p.write_file(path("big"), "", platform::WriteMode::exclusive));
  // truncate extends the empty file with a hole, so the size reaches the cap without that many
  // bytes being written.
  ASSERT_EQ(0, ::truncate(path("big").c_str(), static_cast<off_t>(platform::kMaxReadBytes)));
  std::string out;
  EXPECT_EQ(0, p.read_file(path("big"), out));
  EXPECT_EQ(platform::kMaxReadBytes, out.size());
  ASSERT_EQ(0, ::truncate(path("big").c_str(), static_cast<off_t>(platform::kMaxReadBytes + 1)));
  // One byte over the cap fails as a whole: out is emptied, not filled with the first part.
  EXPECT_EQ(EFBIG, p.read_file(path("big"), out));
  EXPECT_TRUE(out.empty());
}

TEST_F(LinuxPlatformTest, ReadFileTakesWhatArrivesWhateverSizeTheFileClaims) {
  // A file past the first read's room, one of exactly that room, and a
  // procfs file that claims no size at all.
  for (size_t n : {size_t{0}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{200000}}) {
    std::string bytes(n, '\0');
    // i * 31 alone repeats every 256 bytes, which would make all 4096-byte blocks alike. Adding
    // the block number changes that: byte 0 is 0 and byte 4096 is 1, so a block read twice or out
    // of order is noticed.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 12));
    ::unlink(path("f").c_str());
    // Exclusive mode needs the name to be free, which is why the file of the previous round is
    // unlinked first.
    ASSERT_EQ(0, p.write_file(path("f"), bytes, platform::WriteMode::exclusive));
    // The old content must be replaced and not appended to; this matters most for the empty file,
    // where nothing arrives to overwrite it.
    std::string out = "left over";
    ASSERT_EQ(0, p.read_file(path("f"), out));
    EXPECT_EQ(out, bytes) << n << " bytes";
  }
  std::string status;
  ASSERT_EQ(0, p.read_file("/proc/self/status", status));
  EXPECT_EQ(status.rfind("Name:", 0), 0u);
  // The final newline shows that reading went on to the end, even though procfs reports a size of
  // 0.
  EXPECT_EQ(status.back(), '\n');
}

TEST_F(LinuxPlatformTest, WritePiecesWritesThemInOrderAndKeepsTheModesRules) {
  const std::string head = "head", body(100000, 'b');
  // The middle piece has a null pointer and length 0. It must be skipped without ending the write,
  // so the file holds 4 + 100,000 bytes.
  const platform::Platform::FilePiece pieces[] = {
      {head.data(), head.size()}, {nullptr, 0}, {body.data(), body.size()}};
  ASSERT_EQ(0, p.write_pieces(path("f"), pieces, 3, platform::WriteMode::exclusive));
  std::string out;
  ASSERT_EQ(0, p.read_file(path("f"), out));
  EXPECT_EQ(out, head + body);
  // The rules of the write mode apply to the file as a whole, before any piece: the existing name
  // is refused even for a single short piece.
  EXPECT_EQ(EEXIST, p.write_pieces(path("f"), pieces, 1, platform::WriteMode::exclusive));
  ASSERT_EQ(0, ::symlink(path("f").c_str(), path("link").c_str()));
  EXPECT_EQ(ELOOP, p.write_pieces(path("link"), pieces, 3, platform::WriteMode::replace));
}

TEST_F(LinuxPlatformTest, StatGivesOwnerAndLinks) {
  ASSERT_EQ(0, p.write_file(path("f"), "x", platform::WriteMode::exclusive));
  ASSERT_EQ(0, ::link(path("f").c_str(), path("g").c_str()));
  platform::FileInfo info;
  ASSERT_EQ(0, p.stat(path("f"), info, false));
  EXPECT_EQ(info.owner, ::geteuid());
  EXPECT_EQ(info.links, 2u);
  // The file has mode 0600 and two links here, so the second name alone does not make
  // trusted_probe say no.
  EXPECT_TRUE(platform::trusted_probe(info, ::geteuid()));
  // Only the copy in info is changed, not the file. Write permission for the group is enough to
  // turn the answer to false.
  info.mode = 0620;
  EXPECT_FALSE(platform::trusted_probe(info, ::geteuid()));
}

TEST_F(LinuxPlatformTest, FoldersStatAndLinks) {
  ASSERT_EQ(0, p.make_dir(path("sub"), 0700));
  EXPECT_EQ(EEXIST, p.make_dir(path("sub"), 0700));
  ASSERT_EQ(0, p.write_file(path("sub/a"), "12345", platform::WriteMode::replace));
  // The target "a" is relative to the folder of the link, so it resolves to sub/a wherever the
  // test runs.
  ASSERT_EQ(0, ::symlink("a", path("sub/b").c_str()));
  std::vector<std::string> names;
  ASSERT_EQ(0, p.list_dir(path("sub"), names));
  // Directory order is not defined, so the names are sorted before they are compared. The entries
  // "." and ".." must not be among them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), names);
  EXPECT_EQ(ENOENT, p.list_dir(path("none"), names));

  platform::FileInfo info;
  // The last argument chooses whether links are followed: false describes the link itself, true
  // the five-byte file behind it. The same info is used again, so each call has to reset the flags
  // of the one before.
  ASSERT_EQ(0, p.stat(path("sub/b"), info, false));
  EXPECT_TRUE(info.is_link);
  EXPECT_FALSE(info.is_regular);
  ASSERT_EQ(0, p.stat(path("sub/b"), info, true));
  EXPECT_TRUE(info.is_regular);
  EXPECT_EQ(5u, info.size);
  EXPECT_EQ(0600u, info.mode);
  ASSERT_EQ(0, p.stat(path("sub"), info, true));
  EXPECT_TRUE(info.is_dir);

  std::string target;
  ASSERT_EQ(0, p.read_link(path("sub/b"), target));
  EXPECT_EQ("a", target);
  EXPECT_EQ(EINVAL, p.read_link(path("sub/a"), target));

  // The folder has to be emptied first; remove_dir does not delete what is inside.
  EXPECT_EQ(ENOTEMPTY, p.remove_dir(path("sub")));
  // Removing the link takes away only that name, and its target must still be there.
  ASSERT_EQ(0, p.remove_file(path("sub/b")));
  EXPECT_TRUE(fs::exists(path("sub/a")));
  ASSERT_EQ(0, p.remove_file(path("sub/a")));
  EXPECT_EQ(0, p.remove_dir(path("sub")));
}

// A lock on a file or folder that is there: refused through a link, on a
// FIFO (without waiting for a writer) and while another open file holds
// one; dropped with the object.
TEST_F(LinuxPlatformTest, TryLockNodeTakesAFreeFileOrFolderOnly) {
  ASSERT_EQ(0, p.write_file(path("file"), "x", platform::WriteMode::exclusive));
  ASSERT_EQ(0, ::mkdir(path("folder").c_str(), 0700));
  ASSERT_EQ(0, ::symlink(path("file").c_str(), path("link").c_str()));
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0600));
  const struct {
    const char* name;
    int want;
  } cases[] = {{"file", 0}, {"folder", 0}, {"link", ELOOP}, {"fifo", EINVAL}, {"absent", ENOENT}};
  for (const auto& c : cases) {
    // The lock lives for one round of the loop, so "folder" is free again when it is locked below.
    std::unique_ptr<platform::FileLock> lock;
    EXPECT_EQ(c.want, p.try_lock_node(path(c.name), lock)) << c.name;
    EXPECT_EQ(c.want == 0, lock != nullptr) << c.name;
  }
  std::unique_ptr<platform::FileLock> first, second;
  ASSERT_EQ(0, p.try_lock_node(path("folder"), first));
  // Both attempts come from one process, so the lock must belong to the open file and not to the
  // process; otherwise the second would succeed.
  EXPECT_EQ(EWOULDBLOCK, p.try_lock_node(path("folder"), second));
  EXPECT_EQ(second, nullptr);
  first.reset();
  EXPECT_EQ(0, p.try_lock_node(path("folder"), second));
}

// A lock file, made when missing (0600) and never through a link: an
// exclusive lock excludes every other, shared ones only an exclusive one;
// each is dropped with its object.
TEST_F(LinuxPlatformTest, TryLockFileTakesSharedOrExclusiveLocks) {
  using Kind = platform::Platform::LockKind;
  // None of these names can serve as a lock file. A folder, which try_lock_node accepts, gives
  // EISDIR here, and the link points to a missing file that must not be created.
  ASSERT_EQ(0, ::mkdir(path("folder").c_str(), 0700));
  ASSERT_EQ(0, ::symlink(path("target").c_str(), path("link").c_str()));
  ASSERT_EQ(0, ::mkfifo(path("fifo").c_str(), 0600));
  const struct {
    const char* name;
    int want;
  } cases[] = {{"folder", EISDIR}, {"link", ELOOP}, {"fifo", EINVAL}};
  for (const auto& c : cases) {
    std::unique_ptr<platform::FileLock> lock;
    EXPECT_EQ(c.want, p.try_lock_file(path(c.name), Kind::exclusive, lock)) << c.name;
    EXPECT_EQ(lock, nullptr) << c.name;
  }
  EXPECT_FALSE(fs::exists(path("target"))) << "nothing made through the link";

  const std::string lock_path = path("nvm.lock");
  std::unique_ptr<platform::FileLock> a, b, c;
  ASSERT_EQ(0, p.try_lock_file(lock_path, Kind::shared, a));
  EXPECT_EQ(0600u, mode_of(lock_path));
  EXPECT_EQ(0, p.try_lock_file(lock_path, Kind::shared, b)) << "readers together";
  // Two readers hold the lock. An exclusive request is refused at once instead of waiting for
  // them.
  EXPECT_EQ(EWOULDBLOCK, p.try_lock_file(lock_path, Kind::exclusive, c));
  a.reset();
  b.reset();
  // This succeeds only because both shared locks were dropped; one remaining reader would be
  // enough to refuse it.
  ASSERT_EQ(0, p.try_lock_file(lock_path, Kind::exclusive, a));
  EXPECT_EQ(EWOULDBLOCK, p.try_lock_file(lock_path, Kind::shared, b));
  EXPECT_EQ(EWOULDBLOCK, p.try_lock_file(lock_path, Kind::exclusive, b));
  // A refused request leaves the pointer empty, so a caller cannot hold something that looks like
  // a lock.
  EXPECT_EQ(b, nullptr);
  a.reset();
  EXPECT_EQ(0, p.try_lock_file(lock_path, Kind::exclusive, b));
}

TEST_F(LinuxPlatformTest, TempDirIsPrivate) {
  EXPECT_EQ(0700u, mode_of(dir));
  // Without the trailing X characters there is nothing to replace with a unique name, so the call
  // fails and does not use the fixed name.
  std::string bad = path("no-template");
  EXPECT_EQ(EINVAL, p.make_temp_dir(bad));
}

TEST_F(LinuxPlatformTest, CommandArgumentsStayLiteral) {
  // In a shell this text would end the command, create a file and run id. Passed as one argument,
  // it has to come back from printf unchanged, and the file must not appear.
  const std::string nasty = "; $(touch " + path("pwned") + ") ' \" `id` | *";
  platform::CommandResult r = p.run_command({"printf", "%s\\n", nasty});
  if (!r.started) GTEST_SKIP() << "printf is not installed";
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(nasty + "\n", r.output);
  EXPECT_FALSE(fs::exists(path("pwned")));
}

TEST_F(LinuxPlatformTest, StandardErrorIsJoinedOnlyWhenAsked) {
  ASSERT_EQ(0, p.write_file(path("both"), "#!/bin/sh\necho out\necho err >&2\n",
                            platform::WriteMode::replace));
  // The platform creates files with 0600, which cannot be executed, so the script needs its
  // execute bit added.
  ASSERT_EQ(0, ::chmod(path("both").c_str(), 0700));
  platform::CommandResult r = p.run_command({path("both")});
  if (!r.started) GTEST_SKIP() << "cannot run a script from " << dir << " (noexec or no /bin/sh)";
  EXPECT_EQ("out\n", r.output);
  r = p.run_command_with_stderr({path("both")});
  // Both streams share one output, so the lines appear in the order the script wrote them.
  EXPECT_EQ("out\nerr\n", r.output);
}

TEST_F(LinuxPlatformTest, CommandExitStatusAndMissingProgram) {
  platform::CommandResult r = p.run_command({"false"});
  if (!r.started) GTEST_SKIP() << "false is not installed";
  EXPECT_EQ(1, r.exit_status);

  // A program that was not found is told by started being false and a status of -1, not by a
  // number a real program could return.
  r = p.run_command({"orvn-no-such-program-here", "x"});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(-1, r.exit_status);
  // An empty argument list names no program and must fail in the same way, without reading a first
  // element.
  r = p.run_command({});
  EXPECT_FALSE(r.started);

  // A program that runs and exits 127 did start.
  ASSERT_EQ(0, p.write_file(path("exit127"), "#!/bin/sh\nexit 127\n", platform::WriteMode::replace));
  // Shells use 127 for "command not found", so a real exit with 127 checks that started does not
  // depend on the status alone.
  ASSERT_EQ(0, ::chmod(path("exit127").c_str(), 0700));
  r = p.run_command({path("exit127")});
  if (!r.started) GTEST_SKIP() << "cannot run a script from " << dir << " (noexec or no /bin/sh)";
  EXPECT_EQ(127, r.exit_status);
}

// A program of the same name earlier in the caller's PATH is never run;
// one that is only there is not found.
TEST_F(LinuxPlatformTest, CommandsComeFromTheSystemFoldersOnly) {
  if (::access("/bin/true", X_OK) != 0 && ::access("/usr/bin/true", X_OK) != 0)
    GTEST_SKIP() << "true is not installed";
  // Each planted script would leave the file "ran" behind, so its absence proves that neither was
  // run, whatever the results say.
  const std::string planted = "#!/bin/sh\necho planted > " + path("ran") + "\n";
  for (const char* name : {"true", "orvn-only-in-path"}) {
    ASSERT_EQ(0, p.write_file(path(name), planted, platform::WriteMode::exclusive));
    ASSERT_EQ(0, ::chmod(path(name).c_str(), 0700));
  }
  const char* old = getenv("PATH");
  // The value is copied because setenv may make the pointer from getenv invalid.
  std::string saved = old ? old : "";
  ::setenv("PATH", (dir + ":" + saved).c_str(), 1);
  platform::CommandResult r = p.run_command({"true"});
  platform::CommandResult only = p.run_command({"orvn-only-in-path"});
  // A name with a slash is looked up in neither PATH nor the system folders, and this relative one
  // is refused.
  platform::CommandResult relative = p.run_command({"./true"});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(0, r.exit_status);
  EXPECT_FALSE(only.started);
  EXPECT_FALSE(relative.started);
  EXPECT_FALSE(fs::exists(path("ran")));
}

TEST_F(LinuxPlatformTest, CommandsGetAMinimalEnvironment) {
  ::setenv("ORVN_CALLERS_SECRET", "x", 1);
  platform::CommandResult r = p.run_command({"env"});
  ::unsetenv("ORVN_CALLERS_SECRET");
  if (!r.started) GTEST_SKIP() << "env is not installed";
  // The whole output is compared, so any further variable that leaks through fails the test, not
  // just the one set above.
  EXPECT_EQ("PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n", r.output);
}

TEST_F(LinuxPlatformTest, NoDescriptorOfTheCallerReachesACommand) {
  int fd = ::open(path("").c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(fd, 0);
  // dup2 leaves the new descriptor without close-on-exec, so it would survive into a command
  // unless the platform closes it. The fixed number 100 lets the command look for it by name.
  ASSERT_EQ(100, ::dup2(fd, 100));
  ::close(fd);
  platform::CommandResult r = p.run_command({"readlink", "/proc/self/fd/100"});
  ::close(100);
  if (!r.started) GTEST_SKIP() << "readlink is not installed";
  // readlink fails when descriptor 100 is not open in the command; a leak would print the folder's
  // path instead.
  EXPECT_NE(0, r.exit_status) << r.output;
  EXPECT_EQ("", r.output);
}

TEST_F(LinuxPlatformTest, ACommandPastItsDeadlineIsKilledWithWhatItStarted) {
  platform::set_command_deadline_ms(300);
  auto t0 = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipe. If only the shell were killed, the pipe would
  // stay open for 30 seconds, so the limit on took shows that the children were stopped too.
  platform::CommandResult r = p.run_command({"sh", "-c", "echo early; sleep 30 & sleep 30"});
  auto took = std::chrono::steady_clock::now() - t0;
  // Here the output ends at once while the command lives on, so the wait for its exit needs the
  // deadline as well as the reading.
  platform::CommandResult closed = p.run_command({"sh", "-c", "exec >&-; sleep 30"});
  auto took_closed = std::chrono::steady_clock::now() - t0 - took;
  // The deadline is shared by the whole process and is put back before the skip and the checks, so
  // that later tests do not run with 300 ms.
  platform::set_command_deadline_ms(120000);
  if (!r.started) GTEST_SKIP() << "sh is not installed";
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(-1, r.exit_status);
  EXPECT_EQ("", r.output) << "no half output";
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(closed.timed_out) << "a command that closed its output is still bounded";
  EXPECT_LT(took_closed, std::chrono::seconds(3));
  platform::CommandResult quick = p.run_command({"sh", "-c", "echo fine"});
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ("fine\n", quick.output);
}

TEST_F(LinuxPlatformTest, CommandOutputLargerThanAPipe) {
  // A pipe usually holds 64 KiB, so the command blocks unless its output is read while it runs;
  // waiting for its exit first would never finish.
  platform::CommandResult r = p.run_command({"head", "-c", "300000", "/dev/zero"});
  if (!r.started) GTEST_SKIP() << "head is not installed";
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(300000u, r.output.size());
  r = p.run_command({"head", "-c", std::to_string(platform::kMaxCommandOutput + 1), "/dev/zero"});
  // Going over the output cap is reported through timed_out too, and the part already read is
  // thrown away.
  EXPECT_TRUE(r.timed_out) << "more output than any command of the library gives";
  EXPECT_EQ("", r.output);
}

TEST_F(LinuxPlatformTest, LoopbackFlagsAndUnknownName) {
  if (::if_nametoindex("lo") == 0) GTEST_SKIP() << "no loopback interface here";
  ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  // The cleared structure and the limit of IFNAMSIZ - 1 keep the name zero-terminated, as strncpy
  // adds no terminator when the name fills its limit.
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  ASSERT_EQ(0, p.net_request("lo", SIOCGIFFLAGS, &ifr));
  EXPECT_TRUE(ifr.ifr_flags & IFF_LOOPBACK);

  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, "orvnbogus0", IFNAMSIZ - 1);
  EXPECT_EQ(ENODEV, p.net_request("orvnbogus0", SIOCGIFFLAGS, &ifr));

  // The same requests on one socket kept open for them.
  std::unique_ptr<platform::RequestSocket> socket;
  ASSERT_EQ(0, p.open_request_socket(socket));
  ASSERT_TRUE(socket);
  std::memset(&ifr, 0, sizeof ifr);
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  ASSERT_EQ(0, socket->request("lo", SIOCGIFFLAGS, &ifr));
  EXPECT_TRUE(ifr.ifr_flags & IFF_LOOPBACK);
  std::strncpy(ifr.ifr_name, "orvnbogus0", IFNAMSIZ - 1);
  // An error on the kept socket is returned for that request alone, with the same value as from
  // the one-off call.
  EXPECT_EQ(ENODEV, socket->request("orvnbogus0", SIOCGIFFLAGS, &ifr));
}

// The read-write probe opens and closes: nothing is read or written.
TEST_F(LinuxPlatformTest, TheReadWriteProbeOnlyOpens) {
  ASSERT_EQ(0, p.write_file(path("numvfs"), "4\n", platform::WriteMode::replace));
  EXPECT_EQ(0, p.open_read_write(path("numvfs")));
  EXPECT_EQ("4\n", slurp(path("numvfs")));
  // The probe does not create a missing file, so ENOENT still tells the caller that there is no
  // such node.
  EXPECT_EQ(ENOENT, p.open_read_write(path("nothing")));
  ASSERT_EQ(0, ::chmod(path("numvfs").c_str(), 0444));
  // Root may open the file whatever its mode, so the refusal can be checked only as a plain user.
  if (::geteuid() != 0) {
    EXPECT_EQ(EACCES, p.open_read_write(path("numvfs")));
  }
}

TEST_F(LinuxPlatformTest, AddressListFindsLoopback) {
  if (::if_nametoindex("lo") == 0) GTEST_SKIP() << "no loopback interface here";
  std::vector<platform::InterfaceAddress> list;
  ASSERT_EQ(0, p.list_interface_addresses(list));
  bool found = false;
  for (const auto& e : list)
    if (e.name == "lo" && (e.flags & IFF_LOOPBACK)) found = true;
  EXPECT_TRUE(found);
}

TEST_F(LinuxPlatformTest, PhysicalMemoryRefusesAnEmptyOrWrappingRange) {
  int err = 0;
  // The arguments are an address and a length; a length of zero is refused although the address is
  // in range.
  EXPECT_EQ(nullptr, p.map_physical(0x80000, 0, false, err));
  EXPECT_EQ(EINVAL, err);
  // 0xfffffffffffff000 + 0x2000 passes 2^64 and wraps to 0x1000, so an end computed this way would
  // lie below the start.
  EXPECT_EQ(nullptr, p.map_physical(0xfffffffffffff000ull, 0x2000, false, err));
  EXPECT_EQ(EINVAL, err);
}

TEST_F(LinuxPlatformTest, SleepWaitsAtLeastTheTime) {
  auto t0 = std::chrono::steady_clock::now();
  p.sleep_us(2000);
  // Only the lower bound is checked, since the scheduler may always add time.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(2000));
}

TEST_F(LinuxPlatformTest, ScopedPlatformInstallsAndRestores) {
  struct Probe : platform::Platform {
    int read_file(const std::string&, std::string& out) override {
      out = "probe";
      return 0;
    }
    // The assignment sets the byte count to 0 and also gives the return value 0: success with
    // nothing read.
    int read_at(const std::string&, uint64_t, void*, size_t, size_t& g) override { return g = 0; }
    int write_file(const std::string&, const std::string&, platform::WriteMode) override { return 0; }
    int write_at(const std::string&, uint64_t, const void*, size_t) override { return 0; }
    int exchange_at(const std::string&, const void*, size_t, void*, size_t, size_t& g,
                    uint64_t) override {
      return static_cast<int>(g = 0);
    }
    int remove_file(const std::string&) override { return 0; }
    int make_dir(const std::string&, uint32_t) override { return 0; }
    int make_temp_dir(std::string&) override { return 0; }
    int remove_dir(const std::string&) override { return 0; }
    int list_dir(const std::string&, std::vector<std::string>&) override { return 0; }
    int stat(const std::string&, platform::FileInfo&, bool) override { return 0; }
    int read_link(const std::string&, std::string&) override { return 0; }
    int net_request(const char*, unsigned long, void*) override { return 0; }
    int list_interface_addresses(std::vector<platform::InterfaceAddress>&) override { return 0; }
    std::unique_ptr<platform::MemWindow> map_physical(uint64_t, uint64_t, bool, int&) override {
      return nullptr;
    }
    platform::CommandResult run_command(const std::vector<std::string>&) override { return {}; }
    void* netlink_symbol(const char*) override { return nullptr; }
    void sleep_us(uint64_t) override {}
  } probe;
  {
    // The platform is installed for this block only. probe is declared outside it, so it outlives
    // the guard that refers to it.
    platform::ScopedPlatform use(probe);
    std::string out;
    platform::current().read_file("/anything", out);
    EXPECT_EQ("probe", out);
  }
  // The guard has gone out of scope by now, so current() must be the Linux platform again.
  EXPECT_EQ(&platform::linux_platform(), &platform::current());
}

}  // namespace
