// Commands, interface flags, folder listings, virtual functions, and taking
// an interface down and up through NetworkManager or ifdown/ifup.
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/exec_cmd.h"
#include "host/net_control.h"
#include "host_env.h"
#include "host/registry.h"
#include "tests/support/host_fixtures.h"

namespace {

using Argv = std::vector<std::string>;

// Every test works on its own simulated host, installed as the platform while the fixture lives,
// so no real command, file or interface is touched. Tests script what a program prints, call the
// code, then check results against what the host recorded as commands run and pauses taken.
class ControlTest : public ::testing::Test {
 protected:
  // nmcli_version is a global that keeps the dialect once it is found, so it outlives the host of
  // a single test. Without the reset, a test scripting one dialect could be answered with the one
  // an earlier test left behind.
  void SetUp() override { nmcli_version = 0; }
  void TearDown() override { nmcli_version = 0; }

  // Counts runs whose whole argument list equals argv; a run with one extra or different argument
  // does not count. The host's record grows for the whole test, so a test that repeats a command
  // must compare with a count taken beforehand.
  size_t runs_of(const Argv& argv) const {
    size_t n = 0;
    for (const auto& c : host.commands_run()) n += c == argv;
    return n;
  }

  // Must stay declared before use: members are built in order and destroyed in reverse, so the
  // host exists before it is installed and is still there when the scope ends.
  sim::Host host;
  platform::ScopedPlatform use{host};
};

// The rows pin both edges of the length rule (63 passes, 64 and 0 fail) and the characters that
// would split an argument, mean something to a shell or start an option. The last row is built
// with an explicit length of 6, so the zero byte and the x after it belong to the value; a check
// that stopped at the zero byte would see only eth0 and accept it.
TEST(CmdValueTest, AllowsOnlyPlainNamesOfOneToSixtyThreeCharacters) {
  struct Row {
    std::string value;
    bool ok;
  } rows[] = {
      {"eth0", true},          {"enp3s0f1", true},        {"eth0.100", true},
      {"bond_0:1", true},      {"my-nic", true},          {std::string(63, 'a'), true},
      {std::string(64, 'a'), false}, {"", false},         {"-a", false},
      {"eth0;reboot", false},  {"eth 0", false},          {"eth0|x", false},
      {"$(id)", false},        {"eth0/x", false},         {"eth\n0", false},
      {"eth*", false},         {"eth0\"", false},         {std::string("eth0\0x", 6), false},
  };
  for (const Row& r : rows) EXPECT_EQ(r.ok, IsValidCmdValue(r.value)) << r.value;
  // The cast passes a typed null C string, which must be refused rather than read.
  EXPECT_FALSE(IsValidCmdValue(static_cast<const char*>(nullptr)));
}

TEST_F(ControlTest, CommandOutputIsCutToTheSizeAndTheRestDrained) {
  // The program prints 104 characters and exits with 1, while the caller offers 32 bytes. The 33rd
  // byte of buf lies outside the size passed and is zero from the start, so the comparison below
  // sees exactly 32 characters.
  host.script_command({"lspci", "-n"}, {1, std::string(100, 'x') + "TAIL", true});
  char buf[33] = {};
  int status = -1;
  EXPECT_EQ(0, ExecCmdStr({"lspci", "-n"}, buf, sizeof buf - 1, &status));
  EXPECT_EQ(std::string(32, 'x'), buf);
  EXPECT_EQ(1, status);  // a failing program still ran
  // -1 is kept for a command that could not be run at all, here an unknown program and then an
  // empty argument list. A program that ran and failed gives 0 and reports its exit code through
  // status.
  EXPECT_EQ(-1, ExecCmdStr({"notinstalled"}, buf, sizeof buf - 1));
  EXPECT_EQ(-1, ExecCmdStr({}, buf, sizeof buf - 1));
}

// The third argument makes the match ignore case and the fourth is how many lines to keep after
// each match. With TX, true and 1, "a tx" brings b along and "d TX" brings e, so only c is
// dropped; with false and 0 only "d TX" itself is left.
TEST(GrepLinesTest, SelectsMatchesAndTheirFollowingLines) {
  std::string text = "a tx\nb\nc\nd TX\ne\n";
  EXPECT_EQ("a tx\nb\nd TX\ne\n", host::GrepLines(text, "TX", true, 1));
  EXPECT_EQ("d TX\n", host::GrepLines(text, "TX", false, 0));
  EXPECT_EQ("", host::GrepLines(text, "zz", true, 1));
}

// The numbers stand on the line after each RX: or TX: heading, bytes first and packets second. The
// text lists RX before TX but the out parameters take the transmit pair first, so swapping either
// order would show up here as exchanged values.
TEST_F(ControlTest, VfCountersFromTheIpStatistics) {
  host.script_command(
      {"ip", "-s", "link", "show", "eth0v1"},
      {0,
       "7: eth0v1: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP mode DEFAULT\n"
       "    link/ether 02:00:00:00:00:01 brd ff:ff:ff:ff:ff:ff\n"
       "    RX:  bytes packets errors dropped  missed   mcast\n"
       "      123456     789      0       0       0       0\n"
       "    TX:  bytes packets errors dropped carrier collsns\n"
       "       98765     432      0       0       0       0\n",
       true});
  uint64_t tb = 0, tp = 0, rb = 0, rp = 0;
  EXPECT_EQ(0u, ReadVfStats("eth0v1", &tb, &tp, &rb, &rp));
  EXPECT_EQ(98765u, tb);
  EXPECT_EQ(432u, tp);
  EXPECT_EQ(123456u, rb);
  EXPECT_EQ(789u, rp);
}

// Three different failures give the same 8: the program cannot be run, it prints nothing, or the
// headings are there with no numbers beneath them.
TEST_F(ControlTest, VfCountersFailWithoutOutputOrNumbers) {
  uint64_t tb, tp, rb, rp;
  EXPECT_EQ(8u, ReadVfStats("eth0v1", &tb, &tp, &rb, &rp));  // ip not installed
  host.script_command({"ip", "-s", "link", "show", "eth0v1"}, {0, "", true});
  EXPECT_EQ(8u, ReadVfStats("eth0v1", &tb, &tp, &rb, &rp));
  host.script_command({"ip", "-s", "link", "show", "eth0v1"},
                      {0, "RX: bytes\nnone\nTX: bytes\nnone\n", true});
  EXPECT_EQ(8u, ReadVfStats("eth0v1", &tb, &tp, &rb, &rp));
}

// The name becomes an argument of ip, so it has to be checked before anything is run. An empty
// command record proves this; the result 8 alone would not, since a failed ip gives 8 as well.
TEST_F(ControlTest, BadDeviceNameRunsNoCommand) {
  uint64_t tb, tp, rb, rp;
  for (const char* name : {"eth0 eth1", "eth0;reboot", "", "-s"})
    EXPECT_EQ(8u, ReadVfStats(name, &tb, &tp, &rb, &rp)) << name;
  EXPECT_TRUE(host.commands_run().empty());
}

TEST_F(ControlTest, VirtualFunctionAddressFromItsLink) {
  host.add_dir("/sys/bus/pci/devices/0000:0a:00.0");
  host.add_symlink("/sys/bus/pci/devices/0000:0a:00.0/virtfn0", "../0000:0a:10.1");
  host.add_symlink("/sys/bus/pci/devices/0000:0a:00.0/virtfn1", "../0000:zz:10.1");
  host.add_symlink("/sys/bus/pci/devices/0000:0a:00.0/virtfn2", "../x");
  uint8_t b = 0, d = 0, f = 0;
  EXPECT_EQ(0u, GetVFBusDeviceFunction("/sys/bus/pci/devices/0000:0a:00.0/virtfn0", &b, &d, &f));
  EXPECT_EQ(0x0A, b);
  EXPECT_EQ(0x10, d);
  EXPECT_EQ(1, f);
  EXPECT_EQ(0u, GetVFBusDeviceFunction("/sys/bus/pci/devices/0000:0a:00.0/virtfn1", &b, &d, &f));
  EXPECT_EQ(0xFF, b);
  EXPECT_EQ(0xFF, d);
  EXPECT_EQ(0u, GetVFBusDeviceFunction("/sys/bus/pci/devices/0000:0a:00.0/virtfn2", &b, &d, &f));
  EXPECT_EQ(0xFF, b);
  EXPECT_EQ(8u, GetVFBusDeviceFunction("/sys/bus/pci/devices/0000:0a:00.0/virtfn9", &b, &d, &f));
}

// Both filters must hold, and the prefix ignores case. Of the five entries, virtfn0 and VirtFn1
// pass as links, virtfn_dir and virtfn_file have the prefix but the wrong type, and driver is a
// link with the wrong prefix.
TEST_F(ControlTest, EnumerateDirectoriesListsEntriesOfTheTypeAndPrefix) {
  const std::string pf = "/sys/bus/pci/devices/0000:0a:00.0";
  host.add_dir(pf);
  host.add_symlink(pf + "/virtfn0", "../0000:0a:10.0");
  host.add_symlink(pf + "/VirtFn1", "../0000:0a:10.1");
  host.add_dir(pf + "/virtfn_dir");
  host.add_file(pf + "/virtfn_file", "");
  host.add_symlink(pf + "/driver", "../../drivers/velkx");
  NODE_LIST* list = nullptr;
  ASSERT_EQ(0, EnumerateDirectories(pf.c_str(), "virtfn", kDirEntryLink, &list));
  ASSERT_NE(nullptr, list);
  std::vector<std::string> names;
  for (LIST_NODE* n = GetNextNode(list, nullptr); n; n = GetNextNode(list, n)) {
    // The size is 255 although these names have seven characters, so it must not be taken for the
    // length of the name.
    EXPECT_EQ(255, n->size);
    names.push_back(static_cast<const char*>(GetNodeData(n)));
  }
  // Sorted so that the test does not depend on the order in which the folder is listed. Upper case
  // sorts before lower case, which puts VirtFn1 first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"VirtFn1", "virtfn0"}), names);
  // The caller owns the list and has to free it before list is reused, because the next call
  // overwrites the pointer.
  FreeDirList(list);

  ASSERT_EQ(0, EnumerateDirectories(pf.c_str(), "VIRTFN", kDirEntryDirectory, &list));
  ASSERT_EQ(1, GetNodeCount(list));
  EXPECT_STREQ("virtfn_dir", static_cast<const char*>(GetNodeData(GetNextNode(list, nullptr))));
  FreeDirList(list);

  // A folder that cannot be opened gives the positive errno value and sets list to null, so no
  // pointer to the freed list remains. A null path gives -1 instead.
  EXPECT_EQ(ENOENT, EnumerateDirectories("/sys/none", "virtfn", kDirEntryLink, &list));
  EXPECT_EQ(nullptr, list);
  EXPECT_EQ(-1, EnumerateDirectories(nullptr, "virtfn", kDirEntryLink, &list));
}

// A result of 0 means only that the folder could be read. With just a file and a link inside, the
// buffer keeps its old content, so a caller has to preset it to tell whether a subfolder was
// found.
TEST_F(ControlTest, ReadDirGivesTheFirstSubfolder) {
  host.add_file("/sys/class/scsi_host/file", "");
  host.add_symlink("/sys/class/scsi_host/link", "file");
  char out[16] = "unchanged";
  EXPECT_EQ(0, ReadDir("/sys/class/scsi_host", out, sizeof out));
  EXPECT_STREQ("unchanged", out);
  host.add_dir("/sys/class/scsi_host/host12345678901234");
  // A size of 8 leaves room for seven characters and the terminator, so the long name is cut to
  // host123.
  EXPECT_EQ(0, ReadDir("/sys/class/scsi_host", out, 8));
  EXPECT_STREQ("host123", out);
  EXPECT_EQ(ENOENT, ReadDir("/sys/class/none", out, sizeof out));
  EXPECT_EQ(-1, ReadDir(nullptr, out, sizeof out));
}

// The return value says whether the route table could be read; the answer itself is in gw. It is 1
// only for a route that is both up (0x1) and through a gateway (0x2): eth0 has only the first
// flag, eth1 only the second, and eth10 has both with 0x3. The eth10 line also must not be taken
// for eth1, and the broken line with too few fields is passed over.
TEST_F(ControlTest, GatewayRouteTestReadsTheUpRoutesOfTheInterface) {
  host.add_file("/proc/net/route",
                "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n" +
                    hostfix::route_line("eth0", "0002000A", "00000000", 0x1, "00FFFFFF") +
                    hostfix::route_line("eth10", "00000000", "0102000A", 0x3, "00000000") +
                    hostfix::route_line("eth1", "00000000", "0101A8C0", 0x2, "00000000") +
                    "eth1\tbroken\n");
  // Starts at 7, a value the function does not give, so the 0 below shows that gw was written.
  uint32_t gw = 7;
  EXPECT_EQ(1, checkGatewayRoute("eth0", &gw));
  EXPECT_EQ(0u, gw);
  EXPECT_EQ(1, checkGatewayRoute("eth1", &gw));  // a gateway route that is not up
  EXPECT_EQ(0u, gw);
  EXPECT_EQ(1, checkGatewayRoute("eth10", &gw));
  EXPECT_EQ(1u, gw);
  host.remove_file("/proc/net/route");
  EXPECT_EQ(0, checkGatewayRoute("eth0", &gw));
}

// NetworkManager roads: the host has nmcli (of one dialect or the other)
// and eth0 with a connection.
class NmTest : public ControlTest {
 protected:
  // The base part runs first to clear the dialect. eth10 is added because its name begins with
  // eth1: code that compared only the start of a name, or searched for it anywhere in a line,
  // would pick the wrong device.
  void SetUp() override {
    ControlTest::SetUp();
    host.add_interface(sim::Interface::loopback());
    host.add_adapter(hosttest::maker_adapter("0000:03:00.0", "eth1"));
    host.add_adapter(hosttest::maker_adapter("0000:03:00.1", "eth10", 0x16a1, 2));
    record = AllocateAdapter();
    ASSERT_NE(nullptr, record);
    std::strcpy(record->service_name, "eth1");
  }
  void TearDown() override {
    FreeAdapter(record);
    ControlTest::TearDown();
  }

  // Scripts every nmcli answer the tests rely on for one dialect, and adds the program file that
  // the availability check looks for. The state goes into eth1's row alone, while eth10 stays
  // connected in a row above it. Calling it again replaces the answers to the same commands.
  void nmcli_installed(int dialect, const std::string& state, bool running = true) {
    host.add_file("/usr/bin/nmcli", "");
    host.script_command({"nmcli", "--help"},
                        {0,
                         dialect == 2 ? "Usage: nmcli [OPTIONS] OBJECT { COMMAND | help }\n"
                                        "OBJECT\n  g[eneral]       NetworkManager's general status\n"
                                      : "Usage: nmcli [OPTIONS] OBJECT { COMMAND | help }\n"
                                        "OBJECT := { nm | con | dev }\n",
                         true});
    // The stopped answer, "not running", contains the word running, so a plain search for that
    // word would take a stopped service for a live one.
    host.script_command(dialect == 2 ? Argv{"nmcli", "-t", "-f", "running", "general", "status"}
                                     : Argv{"nmcli", "-t", "-f", "running", "nm", "status"},
                        {0, running ? "running\n" : "not running\n", true});
    host.script_command({"nmcli", "dev", "status"},
                        {0,
                         "DEVICE  TYPE      STATE        CONNECTION\n"
                         "eth10   ethernet  connected    eth10\n"
                         "eth1    ethernet  " + state + "    eth1\n"
                         "lo      loopback  unmanaged    --\n",
                         true});
    // The new dialect lists a connection by its name, the old one by its devices, where eth1
    // shares a comma-separated field with eth0. In both, the eth10 row comes first and has eth1
    // inside its text.
    if (dialect == 2)
      host.script_command({"nmcli", "-f", "uuid,NAME", "con", "show"},
                          {0,
                           "UUID                                  NAME\n"
                           "aaaaaaaa-0000-0000-0000-00000000eth10 eth10\n"
                           "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03  eth1\n",
                           true});
    else
      host.script_command({"nmcli", "-f", "uuid,devices", "con", "status"},
                          {0,
                           "UUID                                  DEVICES\n"
                           "aaaaaaaa-0000-0000-0000-00000000eth10 eth10\n"
                           "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03  eth1,eth0\n",
                           true});
  }

  // Owned by the fixture: allocated in SetUp, freed in TearDown. Tests change service_name,
  // conn_down and nm_con_uuid in place to set up their case.
  ADAPTER_INFO* record = nullptr;
};

TEST_F(NmTest, DialectFromTheUsageText) {
  nmcli_installed(2, "connected");
  EXPECT_EQ(2, nmcliVersion());
  // Forgets the 2 just found; otherwise the second half would get it back without reading the new
  // usage text.
  nmcli_version = 0;
  nmcli_installed(1, "connected");
  EXPECT_EQ(1, nmcliVersion());
  // Found once per process.
  host.script_command({"nmcli", "--help"}, {0, "g[eneral]", true});
  // The usage text now has the mark of dialect 2, yet the stored 1 is returned.
  EXPECT_EQ(1, nmcliVersion());
}

// Not being able to look (201) differs from looking and not finding nmcli (0 with false). Both
// flags start as true, so the checks show that false is written in either case, even along with
// the error.
TEST_F(NmTest, NoNmcliLeavesTheDialectUnknown) {
  EXPECT_EQ(0, nmcliVersion());
  bool available = true, running = true;
  EXPECT_EQ(201u, IsNmcliAvailable(&available));  // no folder to look in
  EXPECT_FALSE(available);
  host.add_file("/usr/bin/nmtui", "");
  EXPECT_EQ(0u, IsNmcliAvailable(&available));
  EXPECT_FALSE(available);
  EXPECT_EQ(0u, IsNetworkManagerRunning(&running));
  EXPECT_FALSE(running);
}

TEST_F(NmTest, StateAndConnectionOfTheWholeDeviceName) {
  nmcli_installed(2, "connected");
  bool controlled = false;
  EXPECT_EQ(0u, IfaceControlledByNM(record, &controlled));
  EXPECT_TRUE(controlled);
  EXPECT_EQ(0u, GetConUuidFromNetworkManager(record));
  EXPECT_STREQ("5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03", record->nm_con_uuid);

  std::strcpy(record->service_name, "lo");
  // A device that is listed but unmanaged is a successful answer of false. A device with no row at
  // all, such as eth2 below, is an error.
  EXPECT_EQ(0u, IfaceControlledByNM(record, &controlled));
  EXPECT_FALSE(controlled);  // unmanaged
  std::strcpy(record->service_name, "eth2");
  EXPECT_EQ(201u, IfaceControlledByNM(record, &controlled));
  EXPECT_EQ(201u, GetConUuidFromNetworkManager(record));
  // The failed lookup clears the uuid found earlier for eth1, so it cannot be used to activate a
  // connection for another device.
  EXPECT_STREQ("", record->nm_con_uuid);
}

TEST_F(NmTest, OldDialectFindsTheConnectionByItsDeviceList) {
  nmcli_installed(1, "connected");
  EXPECT_EQ(0u, GetConUuidFromNetworkManager(record));
  EXPECT_STREQ("5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03", record->nm_con_uuid);
}

// Runs the full cycle in both dialects. conn_down records how the interface was taken down, 2 for
// NetworkManager and 1 for ifdown, and bringing it up relies on that to take the matching way
// back.
TEST_F(NmTest, ManagedInterfaceGoesDownAndUpThroughNetworkManager) {
  for (int dialect : {2, 1}) {
    SCOPED_TRACE(dialect);
    nmcli_version = 0;
    nmcli_installed(dialect, "connected");
    Argv disconnect = dialect == 2 ? Argv{"nmcli", "device", "disconnect", "eth1"}
                                   : Argv{"nmcli", "dev", "disconnect", "iface", "eth1"};
    // The new dialect's disconnect counts as successful with no output, so its outcome cannot be
    // judged by text; the old one prints the state it reached.
    host.script_command(disconnect,
                        {0, dialect == 2 ? "" : "Device state: 30 (disconnected)\n", true});
    host.script_command({"nmcli", "con", "up", "uuid", "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03"},
                        {0, "Connection successfully activated\n", true});
    const Argv up = {"nmcli", "con", "up", "uuid", "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03"};
    // The activation command is the same in both dialects and the record spans both passes, so the
    // second pass starts from 1 and expects 2. The disconnect command differs between them, which
    // is why its count can be a plain 1.
    const size_t ups = runs_of(up);
    record->conn_down = 0;
    EXPECT_EQ(0u, BringDownConnection(record, -1));
    EXPECT_EQ(2u, record->conn_down);
    EXPECT_EQ(1u, runs_of(disconnect));
    EXPECT_FALSE(host.find_interface("eth1")->flags & IFF_UP);

    // Drops pauses from taking the interface down, so the empty list below speaks for bringing it
    // up alone.
    host.clear_pauses();
    EXPECT_EQ(0u, BringUpConnection(record, -1));
    EXPECT_TRUE(host.find_interface("eth1")->flags & IFF_UP);
    EXPECT_EQ(ups + 1, runs_of(up));
    EXPECT_TRUE(host.pauses().empty());  // available and running at once
    EXPECT_EQ(2u, record->conn_down);    // bringing up does not clear it
    host.clear_pauses();
  }
}

// The uuid and conn_down are set by hand because no bring-down ran first. The device stays
// unavailable, so the wait uses up its five pauses of 2000000 and the call fails with 201 instead
// of waiting forever.
TEST_F(NmTest, BringUpWaitsWhileNetworkManagerShowsTheDeviceUnavailable) {
  nmcli_installed(2, "unavailable");
  record->conn_down = 2;
  std::strcpy(record->nm_con_uuid, "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03");
  EXPECT_EQ(201u, BringUpConnection(record, -1));
  EXPECT_EQ(std::vector<uint64_t>(5, 2000000), host.pauses());
}

// Here the device is available but never reports IFF_RUNNING. After ten pauses of 1000000 the call
// gives up, and the activation command must not have run.
TEST_F(NmTest, BringUpWaitsForRunningBeforeActivating) {
  nmcli_installed(2, "connected");
  record->conn_down = 0;
  std::strcpy(record->nm_con_uuid, "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03");
  host.find_adapter("0000:03:00.0")->link_up = false;  // never IFF_RUNNING
  EXPECT_EQ(201u, BringUpConnection(record, -1));
  EXPECT_EQ(std::vector<uint64_t>(10, 1000000), host.pauses());
  EXPECT_EQ(0u, runs_of({"nmcli", "con", "up", "uuid", "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03"}));
}

// Exit code 10 alone marks the failure. conn_down must stay 0, since the interface is still up and
// a later bring-up would otherwise act on a disconnect that did not happen.
TEST_F(NmTest, FailedDisconnectInTheNewDialect) {
  nmcli_installed(2, "connected");
  host.script_command({"nmcli", "device", "disconnect", "eth1"}, {10, "", true});
  EXPECT_EQ(201u, BringDownConnection(record, -1));
  EXPECT_EQ(0u, record->conn_down);
  EXPECT_TRUE(host.find_interface("eth1")->flags & IFF_UP);
}

TEST_F(NmTest, UnmanagedInterfaceUsesIfdownAndIfup) {
  // eth10 is connected; its line is not eth1's.
  nmcli_installed(2, "unmanaged");
  host.script_command({"ifdown", "eth1"}, {0, "", true});
  host.script_command({"ifup", "eth1"}, {0, "", true});
  EXPECT_EQ(0u, BringDownConnection(record, -1));
  EXPECT_EQ(1u, record->conn_down);
  EXPECT_EQ(1u, runs_of({"ifdown", "eth1"}));
  EXPECT_EQ(0u, BringUpConnection(record, -1));
  EXPECT_EQ(1u, runs_of({"ifup", "eth1"}));
  // The list covers both calls, so taking the interface down paused for nothing and bringing it up
  // paused once, after its single ifup.
  EXPECT_EQ(std::vector<uint64_t>{1000000}, host.pauses());
}

// The first pass has no nmcli, and not even a folder to look in, so the error from that check must
// lead to ifdown and not end the call. In the second pass nmcli lists eth1 as connected, but the
// service is not running, which also has to lead to ifdown.
TEST_F(NmTest, WithoutNetworkManagerIfdownAndIfupAreUsed) {
  for (bool installed : {false, true}) {
    if (installed) nmcli_installed(2, "connected", /*running=*/false);
    host.script_command({"ifdown", "eth1"}, {0, "", true});
    // Cleared on each pass so that the 1 below comes from this call and not from the one before.
    record->conn_down = 0;
    EXPECT_EQ(0u, BringDownConnection(record, -1));
    EXPECT_EQ(1u, record->conn_down);
  }
}

// Each try runs ifup, pauses 1000000 and looks at the interface again. Exit code 0 is not taken as
// proof that it is up, so five tries make five runs and five pauses before 201.
TEST_F(NmTest, IfupThatNeverBringsTheInterfaceUpGivesUpAfterFiveTries) {
  host.script_command({"ifup", "eth1"}, {0, "", true});
  host.find_interface("eth1")->flags &= ~IFF_UP;
  record->conn_down = 1;
  // ifup "succeeds" but the interface stays down.
  EXPECT_EQ(201u, BringUpConnection(record, -1));
  EXPECT_EQ(5u, runs_of({"ifup", "eth1"}));
  EXPECT_EQ(std::vector<uint64_t>(5, 1000000), host.pauses());
  // ifup missing: the first run fails, nothing is waited for.
  host.script_command({"ifup", "eth1"}, {0, "", false});
  host.clear_pauses();
  EXPECT_EQ(201u, BringUpConnection(record, -1));
  EXPECT_TRUE(host.pauses().empty());
}

// Listing device states or connections does not put the name on the command line, yet those calls
// must refuse a bad name before running anything as well. Comparing the number of commands before
// and after catches a check made too late.
TEST_F(NmTest, NameFailingTheCheckRunsNoCommandAtAll) {
  nmcli_installed(2, "connected");
  size_t before = host.commands_run().size();
  for (const char* bad : {"eth1;reboot", "eth 1", "", "-a", "eth1$(x)"}) {
    std::strcpy(record->service_name, bad);
    bool flag = true;
    EXPECT_EQ(201u, IfaceControlledByNM(record, &flag)) << bad;
    EXPECT_EQ(201u, DevIsAvailForNetworkManager(record)) << bad;
    EXPECT_EQ(201u, DisconDevFromNetworkManager(record)) << bad;
    EXPECT_EQ(201u, GetConUuidFromNetworkManager(record)) << bad;
  }
  EXPECT_EQ(before, host.commands_run().size());

  // Without NetworkManager the ifdown and ifup ways refuse the name too.
  sim::Host bare;
  // Replaces the fixture's host for the rest of the test. Declared after bare, so it ends first
  // and never refers to a destroyed host.
  platform::ScopedPlatform use_bare(bare);
  nmcli_version = 0;
  std::strcpy(record->service_name, "eth1;reboot");
  EXPECT_EQ(201u, BringDownConnection(record, -1));
  // The refused bring-down took nothing down, so the value is set by hand to send the next call
  // the ifup way.
  record->conn_down = 1;
  EXPECT_EQ(201u, BringUpConnection(record, -1));
  EXPECT_TRUE(bare.commands_run().empty());
}

// Clearing IFF_UP must leave the other bits alone, which IFF_BROADCAST shows: the current flags
// are read, one bit is changed and the whole set is written back. Writing only the given bit would
// wipe the rest.
TEST_F(NmTest, FlagsAreReadChangedAndWrittenBack) {
  uint16_t flags = 0;
  ASSERT_EQ(0, GetIfFlags(-1, "eth1", &flags));
  EXPECT_TRUE(flags & IFF_UP);
  EXPECT_EQ(0, ClrIfFlags(-1, "eth1", IFF_UP));
  ASSERT_EQ(0, GetIfFlags(-1, "eth1", &flags));
  EXPECT_FALSE(flags & IFF_UP);
  EXPECT_TRUE(flags & IFF_BROADCAST);
  EXPECT_EQ(0, SetIfFlags(-1, "eth1", IFF_UP));
  EXPECT_TRUE(host.find_interface("eth1")->flags & IFF_UP);
  // Preset to 5 to show that a failed read sets the flags to 0 and does not leave the old value
  // behind.
  flags = 5;
  EXPECT_EQ(-1, GetIfFlags(-1, "nosuch", &flags));
  EXPECT_EQ(0, flags);
  // Without privileges the change is refused, and the failure must reach the caller as -1.
  host.set_privileged(false);
  EXPECT_EQ(-1, SetIfFlags(-1, "eth1", IFF_UP));
}

}  // namespace
