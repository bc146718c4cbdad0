// Register windows, scripted commands, pauses and netlink symbols.
#include <gtest/gtest.h>

#include <cerrno>

#include "sim_fixture.h"

using namespace simtest;

namespace {

// Checks the host services that stand beside files and driver requests: mapped memory, external
// commands, sleeping and netlink library loading. A test registers memory, commands or symbols on
// the host, then uses them through the platform reference, which must be bound after the scoped
// platform is in place. Hooks on a register region let reads and writes have side effects like
// those of a device. Commands, pauses and library opens are also logged, so tests can check what
// was asked for as well as what came back.
class HostServicesTest : public ::testing::Test {
 protected:
  sim::Host host;
  platform::ScopedPlatform use{host};
  platform::Platform& p = platform::current();
};

// Takes the start address of the first region, the text before the first blank of the resource
// file, as hexadecimal. The read is checked with EXPECT because ASSERT cannot be used in a
// function that returns a value.
uint64_t bar0_from_sysfs(platform::Platform& p, const std::string& bdf) {
  std::string res;
  EXPECT_EQ(0, p.read_file("/sys/bus/pci/devices/" + bdf + "/resource", res));
  return std::stoull(res.substr(0, res.find(' ')), nullptr, 16);
}

TEST_F(HostServicesTest, RegisterWindowReadsAndWritesRunTheHooks) {
  sim::Adapter& a = host.add_adapter(standard_adapter());
  a.registers->set_reg32(0x808, 0x57000001);
  std::vector<std::pair<uint64_t, uint32_t>> doorbells;
  // Runs after the value is stored, so reading the register here gives what was just written.
  // Setting a register from inside the hook does not run it again: the list below holds a single
  // entry although 0x104 was set too.
  a.registers->on_write = [&](sim::MemRegion& r, uint64_t off, unsigned width) {
    ASSERT_EQ(4u, width);
    doorbells.emplace_back(off, r.reg32(off));
    if (off == 0x100) r.set_reg32(0x104, 0x1);  // the mailbox answers "done"
  };
  int reads = 0;
  // Runs before the value is fetched, so a read returns what the hook has just set; the second
  // read of 0x200 gives 2.
  a.registers->on_read = [&](sim::MemRegion& r, uint64_t off, unsigned) {
    if (off == 0x200) r.set_reg32(0x200, static_cast<uint32_t>(++reads));
  };

  const uint64_t base = bar0_from_sysfs(p, "0000:03:00.0");
  ASSERT_EQ(a.bar0_base, base);
  int err = 0;
  // A window may begin inside the region, and its base is then the address asked for, not the
  // start of the region.
  auto w = p.map_physical(base + 0x1000, 4096, true, err);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(base + 0x1000, w->base());
  auto page0 = p.map_physical(base, 4096, true, err);
  ASSERT_NE(nullptr, page0);
  uint32_t v = 0;
  // Offsets count from the start of the window.
  ASSERT_TRUE(page0->read32(0x808, v));
  EXPECT_EQ(0x57000001u, v);
  ASSERT_TRUE(page0->write32(0x100, 0xabcd));
  ASSERT_TRUE(page0->read32(0x104, v));
  EXPECT_EQ(1u, v);
  EXPECT_EQ((std::vector<std::pair<uint64_t, uint32_t>>{{0x100, 0xabcd}}), doorbells);
  ASSERT_TRUE(page0->read32(0x200, v));
  ASSERT_TRUE(page0->read32(0x200, v));
  EXPECT_EQ(2u, v);

  // 4094 + 4 is 4098, two bytes beyond the window of 4096.
  EXPECT_FALSE(page0->read32(4094, v));  // crosses the window's end
  auto ro = p.map_physical(base, 4096, false, err);
  ASSERT_NE(nullptr, ro);
  // A window mapped without write access refuses the write, and the unchanged count shows that the
  // hook did not run.
  EXPECT_FALSE(ro->write32(0x100, 1));
  EXPECT_EQ(1u, doorbells.size());
}

TEST_F(HostServicesTest, MappingOutsideEveryRegionFails) {
  sim::Adapter& a = host.add_adapter(standard_adapter());
  int err = 0;
  // The range has to fit the region as a whole: it starts inside but reaches 0x11000 past the
  // base. A zero length is a different error, EINVAL.
  EXPECT_EQ(nullptr, p.map_physical(a.bar0_base + 0xf000, 0x2000, false, err));
  EXPECT_EQ(EFAULT, err);
  EXPECT_EQ(nullptr, p.map_physical(a.bar0_base, 0, false, err));
  EXPECT_EQ(EINVAL, err);
  host.add_memory(0x80000, std::vector<uint8_t>(0x1000, 0xee));
  auto low = p.map_physical(0x80000, 0x1000, false, err);
  ASSERT_NE(nullptr, low);
  uint8_t b[4];
  // 0xffc + 4 ends exactly at 0x1000; one byte further on, the read is refused.
  ASSERT_TRUE(low->read_bytes(0xffc, b, 4));
  EXPECT_FALSE(low->read_bytes(0xffd, b, 4));
}

TEST_F(HostServicesTest, SecondBarGetsItsOwnAlignedRegion) {
  sim::Adapter s = standard_adapter();
  s.bar0_size = 0x800000;
  s.bar2_size = 0x10000;
  sim::Adapter& a = host.add_adapter(s);
  ASSERT_NE(nullptr, a.bar2);
  // A base address register needs an address aligned to its own size, so the two regions are
  // checked against different sizes.
  EXPECT_EQ(0u, a.bar0_base % 0x800000);
  EXPECT_EQ(0u, a.bar2_base % 0x10000);
  // The low four bits of the register hold flags, not address, and 4 marks a 64-bit memory region.
  EXPECT_EQ((a.bar2_base & 0xfffffff0u) | 4u, a.config32(0x18));
  std::string res;
  ASSERT_EQ(0, p.read_file("/sys/bus/pci/devices/0000:03:00.0/resource", res));
  // A line of the resource file has three 18-character numbers, two blanks and a newline, 57 in
  // all, so the third line begins at 114. Its first 18 characters are the start address.
  std::string line3 = res.substr(2 * 57, 57);
  EXPECT_EQ(a.bar2_base, std::stoull(line3.substr(0, 18), nullptr, 16));
}

TEST_F(HostServicesTest, ScriptedCommandsAnswerExactArgumentVectors) {
  host.script_command({"lspci", "-s", "03:00.0"}, {0, "03:00.0 Ethernet controller\n", true});
  host.script_command({"nmcli", "con"}, {8, "", true});
  platform::CommandResult r = p.run_command({"lspci", "-s", "03:00.0"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("03:00.0 Ethernet controller\n", r.output);
  r = p.run_command({"nmcli", "con"});
  EXPECT_EQ(8, r.exit_status);
  // The program is scripted, but not with these arguments, so it counts as not started.
  r = p.run_command({"lspci", "-v"});
  EXPECT_FALSE(r.started);
  host.script_command({"ifup", "eth1"}, {0, "", false});
  r = p.run_command({"ifup", "eth1"});
  EXPECT_FALSE(r.started);
  // For a command that does not start, the scripted status 0 is replaced by -1.
  EXPECT_EQ(-1, r.exit_status);

  // Matches on the program name and builds the answer from the arguments, unlike script_command,
  // which needs the exact list.
  host.script_program("grep", [](const std::vector<std::string>& argv) {
    return sim::ScriptedCommand{argv.size() == 3 ? 0 : 2, "pattern=" + argv[1] + "\n", true};
  });
  r = p.run_command({"grep", ":", "/proc/net/dev"});
  EXPECT_EQ("pattern=:\n", r.output);
  // The log keeps the order of the calls and includes the commands that did not start.
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"lspci", "-s", "03:00.0"},
                                                    {"nmcli", "con"},
                                                    {"lspci", "-v"},
                                                    {"ifup", "eth1"},
                                                    {"grep", ":", "/proc/net/dev"}}),
            host.commands_run());
}

TEST_F(HostServicesTest, PausesAreRecordedNotSlept) {
  p.sleep_us(1000);
  p.sleep_us(10);
  // An hour in microseconds is 3.6 billion, too large for a 32-bit int, hence the ull suffix. A
  // real sleep would stall the test.
  p.sleep_us(3600ull * 1000000);
  EXPECT_EQ((std::vector<uint64_t>{1000, 10, 3600ull * 1000000}), host.pauses());
  host.clear_pauses();
  EXPECT_TRUE(host.pauses().empty());
  EXPECT_TRUE(host.pause_log().empty());
}

// Returns a recognisable number, so calling the looked-up pointer proves that it is this function.
int fake_nl_alloc() { return 7; }

TEST_F(HostServicesTest, NetlinkSymbolsComeFromTheHost) {
  EXPECT_EQ(nullptr, p.netlink_symbol("nl_socket_alloc"));
  host.add_netlink_symbol("nl_socket_alloc", reinterpret_cast<void*>(&fake_nl_alloc));
  // The pointer must be cast back to the function's own type before it is called.
  auto fn = reinterpret_cast<int (*)()>(p.netlink_symbol("nl_socket_alloc"));
  ASSERT_NE(nullptr, fn);
  EXPECT_EQ(7, fn());
}

TEST_F(HostServicesTest, OnlyRegisteredNetlinkLibrariesOpenAndTheirOpensAreCounted) {
  host.add_netlink_symbol("nl_socket_alloc", reinterpret_cast<void*>(&fake_nl_alloc));
  std::string error;
  // Registering a symbol does not make a library available; the path has to be registered as well.
  EXPECT_EQ(nullptr, p.netlink_open("/lib64/libnl.so.1", error));
  EXPECT_NE(error.find("/lib64/libnl.so.1: cannot open shared object file"), std::string::npos);
  host.add_netlink_library("/lib64/libnl.so.1");
  void* lib = p.netlink_open("/lib64/libnl.so.1", error);
  ASSERT_NE(nullptr, lib);
  EXPECT_EQ(reinterpret_cast<void*>(&fake_nl_alloc), p.netlink_lookup(lib, "nl_socket_alloc"));
  EXPECT_EQ(nullptr, p.netlink_lookup(lib, "nla_type"));
  // The symbol exists, but without an open library there is nothing to look it up in.
  EXPECT_EQ(nullptr, p.netlink_lookup(nullptr, "nl_socket_alloc"));
  EXPECT_EQ(1, host.netlink_open_count());
  p.netlink_close(lib);
  // The count covers libraries still open, so closing brings it back to 0, while the list below
  // keeps the successful open and leaves out the failed one.
  EXPECT_EQ(0, host.netlink_open_count());
  EXPECT_EQ(std::vector<std::string>{"/lib64/libnl.so.1"}, host.netlink_opens());
}

}  // namespace
