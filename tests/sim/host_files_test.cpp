// The simulated file tree: paths under a private root, active nodes, faults.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <unistd.h>

#include <cerrno>

#include "sim_fixture.h"

namespace {

// Works on the simulated file tree from both sides: the host lays out files, links, active nodes
// and faults, and the platform interface reads and writes them as library code would. Simulated
// paths map to real files under the host's root, so some tests also go to the real path and
// compare or change what is there. Active nodes replace stored content with callbacks, and faults
// change the outcome of reads or writes on a path. Both apply to the file itself, so they are seen
// through links as well.
class HostFilesTest : public ::testing::Test {
 protected:
  sim::Host host;
  platform::ScopedPlatform use{host};
  // Declared after the scoped platform, because it binds to whatever is current at that moment;
  // placed earlier it would refer to the platform in force before the host was installed.
  platform::Platform& p = platform::current();
};

TEST_F(HostFilesTest, PathsStayUnderTheRootWhateverTheyHold) {
  host.add_file("/etc/os-release", "ID=sim\n");
  std::string out;
  // Parent steps above the root stay at the root, as on a real file system, so this names
  // /etc/os-release inside the tree.
  ASSERT_EQ(0, p.read_file("/../../../etc/os-release", out));
  EXPECT_EQ("ID=sim\n", out);
  // The real path is worked out for names that do not exist, here both /x and the file itself.
  EXPECT_EQ(host.root() + "/etc/passwd", host.real_path("/x/../../../etc/passwd"));
  EXPECT_EQ(ENOENT, p.read_file("/etc/passwd", out));
}

// Processes sharing one simulated host meet on the key of the file's stand-in.
TEST_F(HostFilesTest, FileKeyIsTheKeyOfTheRealStandIn) {
  host.add_file("/proc/net/nicinfo/eth3.info", "x");
  int32_t key = 0;
  ASSERT_EQ(0, p.file_key("/proc/net/nicinfo/eth3.info", '3', key));
  const std::string real = host.real_path("/proc/net/nicinfo/eth3.info");
  // ftok derives its key from the file's identity on disk and the project character, so the
  // expected key has to be taken from the real path. A missing file has no key and gives ENOENT.
  EXPECT_EQ(key, static_cast<int32_t>(::ftok(real.c_str(), '3')));
  EXPECT_EQ(ENOENT, p.file_key("/proc/net/nicinfo/eth4.info", '4', key));
}

TEST_F(HostFilesTest, AbsoluteLinkTargetsBecomeRelative) {
  host.add_file("/sys/devices/a/b/file", "x");
  host.add_symlink("/sys/class/thing/b", "/sys/devices/a/b");
  std::string target;
  ASSERT_EQ(0, p.read_link("/sys/class/thing/b", target));
  // The link sits in /sys/class/thing, so two steps up reach /sys and the rest leads down to the
  // target. An absolute target would lead out of the private root when the system follows the
  // link.
  EXPECT_EQ("../../devices/a/b", target);
  std::string out;
  ASSERT_EQ(0, p.read_file("/sys/class/thing/b/file", out));
  EXPECT_EQ("x", out);
}

TEST_F(HostFilesTest, ActiveNodeAnswersUnderEveryNameOfIt) {
  std::vector<std::string> written;
  sim::ActiveNode node;
  // Supplies the content whenever the node is read; nothing is stored in between.
  node.on_read = [](std::string& out) {
    out = "42\n";
    return 0;
  };
  // Captures the list by reference, so the list has to outlive the writes to the node.
  node.on_write = [&](const std::string& d) {
    written.push_back(d);
    return 0;
  };
  host.add_node("/sys/kernel/debug/drv/0000:03:00.0/tests", node);
  host.add_symlink("/sys/kernel/debug/alias", "drv/0000:03:00.0");

  std::string out;
  ASSERT_EQ(0, p.read_file("/sys/kernel/debug/alias/tests", out));
  EXPECT_EQ("42\n", out);
  // The callback must receive the text unchanged, including the trailing blank and newline.
  ASSERT_EQ(0, p.write_file("/sys/kernel/debug/alias/tests", "reg_read 0x10 \n",
                            platform::WriteMode::existing));
  EXPECT_EQ(std::vector<std::string>{"reg_read 0x10 \n"}, written);
  char two[2];
  size_t got = 0;
  // Positioned reads cut a slice from the callback's text: offset 1 of "42\n" leaves exactly two
  // bytes.
  ASSERT_EQ(0, p.read_at("/sys/kernel/debug/drv/0000:03:00.0/tests", 1, two, 2, got));
  EXPECT_EQ(2u, got);
  EXPECT_EQ(0, std::memcmp(two, "2\n", 2));
  // The node counts as an existing file, so an exclusive create is refused.
  EXPECT_EQ(EEXIST, p.write_file("/sys/kernel/debug/alias/tests", "x",
                                 platform::WriteMode::exclusive));
  // A write to the node at a nonzero offset is refused.
  EXPECT_EQ(EINVAL, p.write_at("/sys/kernel/debug/alias/tests", 4, "x", 1));
  EXPECT_EQ("42\n", host.file_content("/sys/kernel/debug/alias/tests"));
}

TEST_F(HostFilesTest, FileWritesOfTheLibraryAreVisibleToTheTest) {
  ASSERT_EQ(0, p.write_file("/tmp/dump.bin", "abc", platform::WriteMode::exclusive));
  EXPECT_EQ(EEXIST, p.write_file("/tmp/dump.bin", "abc", platform::WriteMode::exclusive));
  // The first append creates the file and the second adds to it; the mode checked below is the one
  // that creation gave it.
  ASSERT_EQ(0, p.write_file("/tmp/log", "1\n", platform::WriteMode::append_log));
  ASSERT_EQ(0, p.write_file("/tmp/log", "2\n", platform::WriteMode::append_log));
  EXPECT_EQ("abc", host.file_content("/tmp/dump.bin"));
  EXPECT_EQ("1\n2\n", host.file_content("/tmp/log"));
  platform::FileInfo info;
  ASSERT_EQ(0, p.stat("/tmp/log", info, false));
  EXPECT_EQ(0600u, info.mode);
  // The string is both input and output: the trailing X characters are replaced by the name
  // actually created.
  std::string dir = "/var/tmp/orvn-XXXXXX";
  ASSERT_EQ(0, p.make_temp_dir(dir));
  // Position 0 means the result still begins with the prefix; a missing prefix would give npos
  // instead.
  EXPECT_EQ(0u, dir.find("/var/tmp/orvn-"));
  EXPECT_TRUE(host.exists(dir));
}

TEST_F(HostFilesTest, FailingReadAppliesTheGivenTimes) {
  host.add_file("/proc/net/route", "Iface\tDestination\n");
  sim::FileFault f;
  f.read_errno = EIO;
  // The two failures are shared by all kinds of read on the file: one goes to read_file, one to
  // read_at, and the third read succeeds.
  f.times = 2;
  host.fault_file("/proc/net/route", f);
  std::string out;
  EXPECT_EQ(EIO, p.read_file("/proc/net/route", out));
  char c;
  size_t got;
  EXPECT_EQ(EIO, p.read_at("/proc/net/route", 0, &c, 1, got));
  EXPECT_EQ(0, p.read_file("/proc/net/route", out));
  EXPECT_EQ("Iface\tDestination\n", out);
}

TEST_F(HostFilesTest, ShortReadCutsTheFileForEveryReader) {
  host.add_adapter(simtest::standard_adapter());
  sim::FileFault f;
  // The cut is a position in the file, not a limit per read. Reading from 0 yields 40 bytes and
  // reading from 32 yields the remaining 8, both with result 0, as at a normal end of file.
  f.truncate_at = 40;
  // Faulted through one name, seen through another.
  host.fault_file("/sys/bus/pci/devices/0000:03:00.0/config", f);
  uint8_t buf[256];
  size_t got = 0;
  ASSERT_EQ(0, p.read_at("/sys/class/net/eth1/device/config", 0, buf, sizeof buf, got));
  EXPECT_EQ(40u, got);
  ASSERT_EQ(0, p.read_at("/sys/class/net/eth1/device/config", 32, buf, sizeof buf, got));
  EXPECT_EQ(8u, got);
  std::string text;
  ASSERT_EQ(0, p.read_file("/sys/class/net/eth1/device/config", text));
  EXPECT_EQ(40u, text.size());
}

TEST_F(HostFilesTest, FailingWriteLeavesTheFileAlone) {
  host.add_file("/etc/tsmapi.conf", "a=1\n");
  sim::FileFault f;
  f.write_errno = ENOSPC;
  host.fault_file("/etc/tsmapi.conf", f);
  // The fault must strike before the old content is discarded, or the replace would leave an empty
  // file.
  EXPECT_EQ(ENOSPC, p.write_file("/etc/tsmapi.conf", "b=2\n", platform::WriteMode::replace));
  std::string out;
  EXPECT_EQ(0, p.read_file("/etc/tsmapi.conf", out));  // reads are not faulted
  EXPECT_EQ("a=1\n", out);
  host.clear_file_faults();
  EXPECT_EQ(0, p.write_file("/etc/tsmapi.conf", "b=2\n", platform::WriteMode::replace));
}

TEST_F(HostFilesTest, RemoveTreeDropsItsNodes) {
  sim::ActiveNode n;
  n.on_read = [](std::string& out) {
    out = "live";
    return 0;
  };
  host.add_node("/sys/kernel/debug/x/tests", n);
  // The callbacks have to go along with the path. If they stayed registered, the plain file
  // created next would still read as "live".
  host.remove_tree("/sys/kernel/debug/x");
  EXPECT_FALSE(host.exists("/sys/kernel/debug/x"));
  host.add_file("/sys/kernel/debug/x/tests", "plain");
  EXPECT_EQ("plain", host.file_content("/sys/kernel/debug/x/tests"));
}

}  // namespace

namespace {

// A name resolved once is resolved again when what it names changes, by
// the host or behind its back.
TEST_F(HostFilesTest, RepointedLinkIsFollowedAfterAnEarlierResolution) {
  host.add_file("/sys/devices/a/file", "a");
  host.add_file("/sys/devices/b/file", "b");
  host.add_symlink("/sys/class/x", "/sys/devices/a");
  // Resolving once here matters: it gives the host a chance to remember the answer that the next
  // steps make stale.
  EXPECT_EQ("/sys/devices/a/file", host.resolve("/sys/class/x/file"));
  // Adding a link over an existing one replaces its target.
  host.add_symlink("/sys/class/x", "/sys/devices/b");
  EXPECT_EQ("/sys/devices/b/file", host.resolve("/sys/class/x/file"));
  const std::string link = host.real_path("/sys/class/x");
  // Changes the link with system calls, so the host is not told. The path from real_path is that
  // of the link itself, not of its target, and the new target is relative to /sys/class.
  ASSERT_EQ(0, ::unlink(link.c_str()));
  ASSERT_EQ(0, ::symlink("../devices/a", link.c_str()));
  EXPECT_EQ("/sys/devices/a/file", host.resolve("/sys/class/x/file"));
  std::string out;
  ASSERT_EQ(0, p.read_file("/sys/class/x/file", out));
  EXPECT_EQ("a", out);
}

TEST_F(HostFilesTest, LargeWriteReachesTheFileAndHonoursItsFault) {
  // One mebibyte, 1048576 bytes, compared in full.
  const std::string big(1 << 20, 'z');
  ASSERT_EQ(0, p.write_bytes("/tmp/big.bin", big.data(), big.size(),
                             platform::WriteMode::exclusive));
  EXPECT_EQ(big, host.file_content("/tmp/big.bin"));
  EXPECT_EQ(EEXIST, p.write_bytes("/tmp/big.bin", "x", 1, platform::WriteMode::exclusive));
  sim::FileFault fault;
  fault.write_errno = ENOSPC;
  host.fault_file("/tmp/big.bin", fault);
  // The refused replace must leave all of the earlier content, not a shortened file.
  EXPECT_EQ(ENOSPC, p.write_bytes("/tmp/big.bin", "x", 1, platform::WriteMode::replace));
  EXPECT_EQ(big, host.file_content("/tmp/big.bin"));
}

}  // namespace
