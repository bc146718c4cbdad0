// iSCSI iface definitions on a simulated host: the distribution facts,
// reading the iface files of one port, the iscsiadm argument vectors of
// create, update and delete, the error classes, the refused iface names and
// the mask converters.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/adapter.h"
#include "ovmapi_iscsi_lnx.h"
#include "platform/platform.h"
#include "settings/iscsi_iface.h"
#include "sim/host.h"

namespace {

using Argv = std::vector<std::string>;
using namespace iscsi;

// Folder expected for the Red Hat releases, while the SUSE cases expect /etc/iscsi/ifaces. SetUp
// installs a Red Hat release, so iface() and read_one() can write here.
constexpr const char* kDir = "/var/lib/iscsi/ifaces";
// The same address as the "000E1E5A0001" that SetUp copies into the adapter, in lower case with
// colons. The create tests expect this form in iface.hwaddress, so the two must change together.
constexpr const char* kMac = "00:0e:1e:5a:00:01";

std::string mask_text(const uint8_t* b) {
  char t[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, b, t, sizeof t);
  return t;
}

// The iface.iscsi_ifacename value is x whatever the file is called, so a record named "velki.a"
// must have taken its name from the file name. Each line in extra needs its own newline, because
// the END line follows it directly.
std::string iface_file(const std::string& transport, const std::string& mac,
                       const std::string& ip, const std::string& extra = "") {
  return "# BEGIN RECORD 2.0-873\niface.iscsi_ifacename = x\niface.transport_name = " + transport +
         "\niface.hwaddress = " + mac + "\niface.ipaddress = " + ip + "\n" + extra +
         "# END RECORD\n";
}

class IscsiIfaceTest : public ::testing::Test {
 protected:
  // Release 6.5 has both extended keys and prefix notation, so a test starts with the full feature
  // set and calls release() again to take some of it away.
  void SetUp() override {
    release("Red Hat Enterprise Linux Server release 6.5 (Santiago)\n");
    strcpy(adapter_.adapter.permanent_mac_addr, "000E1E5A0001");
    host_.add_dir(kDir);
    // The handler looks at answer_ on each run, so a test can set or replace the answer after
    // SetUp. With none set, each iscsiadm run exits 0 and prints nothing.
    host_.script_program(kIscsiadm, [this](const Argv& argv) {
      return answer_ ? answer_(argv) : sim::ScriptedCommand(0, "");
    });
  }
  // The distribution facts live in s_PlatformInfo, outside the fixture, and outlast a test that
  // changed them. googletest calls this before the members are destroyed, so host_ and use_ still
  // exist here.
  void TearDown() override { InitISCSIEnv(); }

  // Both files go first, so no case sees the release of the one before it. An empty string means
  // that the file does not exist, and InitISCSIEnv must run again because the facts are kept, not
  // read on demand.
  void release(const std::string& redhat, const std::string& suse = "") {
    host_.remove_tree("/etc/redhat-release");
    host_.remove_tree("/etc/SuSE-release");
    if (!redhat.empty()) host_.add_file("/etc/redhat-release", redhat);
    if (!suse.empty()) host_.add_file("/etc/SuSE-release", suse);
    InitISCSIEnv();
  }
  void iface(const std::string& name, const std::string& content) {
    host_.add_file(std::string(kDir) + "/" + name, content);
  }
  // Gives the iscsiadm runs from mark_ on and skips commands of other programs. A test that sets
  // mark_ to the current size of commands_run() starts with an empty list.
  std::vector<Argv> runs() const {
    std::vector<Argv> out;
    const auto& all = host_.commands_run();
    for (size_t i = mark_; i < all.size(); ++i)
      if (!all[i].empty() && all[i][0] == kIscsiadm) out.push_back(all[i]);
    return out;
  }
  // The key is element 8 of this vector and the value element 10. The failing answers in
  // ErrorClasses pick their step by that index, so a change of layout has to reach them too.
  static Argv update(const std::string& name, const std::string& key, const std::string& value) {
    return {kIscsiadm, "-m", "iface", "-I", name, "-o", "update", "-n", key, "-v", value};
  }
  // One record of the port read back from a single iface file.
  OVMAPI_ISCSI_CONFIG_LNX read_one(const std::string& content) {
    // Clears what earlier calls left behind, since the count of 1 below holds for a folder with a
    // single file.
    host_.remove_tree(kDir);
    host_.add_dir(kDir);
    iface("velki.one", content);
    // There is room for two records although one is expected, so an unwanted second record shows
    // up as n == 2 and not as a capacity error.
    OVMAPI_ISCSI_CONFIG_LNX r[2] = {};
    uint32_t n = 2;
    EXPECT_EQ(GetISCSIConfig2(&adapter_, r, &n), 0u);
    EXPECT_EQ(n, 1u);
    return r[0];
  }
  // Starts a record with nothing requested beyond the operation and the address kind: -1 stands
  // for no VLAN and no interface number. The name is copied without a length check, so it must fit
  // the field.
  static OVMAPI_ISCSI_CONFIG_LNX record(const char* name, uint32_t op, uint32_t config) {
    OVMAPI_ISCSI_CONFIG_LNX r = {};
    strcpy(r.iface_name, name);
    r.operation = op;
    r.addr_config = config;
    r.addr_family = OVMAPI_ISCSI_FAMILY_IPV4;
    r.vlan_id = -1;
    r.iface_num = -1;
    // Starts at 1 so that a test can tell a record that SetISCSIConfig2 worked through, which ends
    // at 0, from one it never reached.
    r.done = 1;
    return r;
  }

  // A create of 10.0.0.5/255.255.0.0 on VLAN 100, interface number 2.
  static OVMAPI_ISCSI_CONFIG_LNX static_create(const char* name, const char* initiator) {
    OVMAPI_ISCSI_CONFIG_LNX r = record(name, OVMAPI_ISCSI_OP_CREATE, OVMAPI_ISCSI_ADDR_STATIC);
    const uint8_t addr[4] = {10, 0, 0, 5}, mask[4] = {255, 255, 0, 0};
    memcpy(r.ipv4_addr, addr, 4);
    memcpy(r.ipv4_mask, mask, 4);
    r.vlan_id = 100;
    r.iface_num = 2;
    strcpy(r.initiator_name, initiator);
    return r;
  }

  // Must be declared before use_, which is built from it; members are destroyed in reverse order,
  // so the host also outlives use_.
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  ADAPTER_INFO adapter_ = {};
  std::function<sim::ScriptedCommand(const Argv&)> answer_;
  size_t mark_ = 0;  // runs before this one belong to earlier steps
};

TEST_F(IscsiIfaceTest, DistributionFlagTable) {
  const struct {
    const char* redhat;
    const char* suse;
    int distro;
    uint32_t major, minor;
    bool ext, prefix;
    const char* folder;
  } cases[] = {
      {"Red Hat Enterprise Linux Server release 6.5 (Santiago)", "", 1, 6, 5, true, true, kDir},
      {"Red Hat Enterprise Linux Server release 6.2 (Santiago)", "", 1, 6, 2, false, true, kDir},
      {"Red Hat Enterprise Linux Server release 5.6 (Tikanga)", "", 1, 5, 6, false, false, kDir},
      {"Red Hat Enterprise Linux Server release 5.7 (Tikanga)", "", 1, 5, 7, false, true, kDir},
      {"Red Hat Enterprise Linux Server release 5.9 (Tikanga)", "", 1, 5, 9, true, true, kDir},
      {"Red Hat Enterprise Linux Server release 7.4 (Maipo)", "", 1, 7, 4, false, true, kDir},
      {"Red Hat Enterprise Linux Server release 6", "", 1, 6, 0, false, false, kDir},
      {"Red Hat", "", 1, 0, 0, false, false, kDir},
      {"", "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 3\n", 2, 11, 3,
       true, true, "/etc/iscsi/ifaces"},
      {"", "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 2\n", 2, 11, 2,
       false, true, "/etc/iscsi/ifaces"},
      {"", "SUSE Linux Enterprise Server 12 (x86_64)\nVERSION = 12\nPATCHLEVEL = 0\n", 2, 12, 0,
       false, true, "/etc/iscsi/ifaces"},
      {"", "SUSE Linux Enterprise Server 10 (x86_64)\nVERSION = 10\nPATCHLEVEL = 4\n", 2, 10, 4,
       false, false, "/etc/iscsi/ifaces"},
      {"Red Hat Enterprise Linux Server release 6.5", "VERSION = 11\n", 1, 6, 5, true, true, kDir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.redhat) + c.suse);
    // The newline is added just to a non-empty text, because release() takes an empty string to
    // mean that there is no file.
    release(c.redhat[0] ? std::string(c.redhat) + "\n" : "", c.suse);
    EXPECT_EQ(s_initISISCEvn, 1);
    EXPECT_EQ(s_PlatformInfo.distro, c.distro);
    EXPECT_EQ(s_PlatformInfo.major, c.major);
    EXPECT_EQ(s_PlatformInfo.minor, c.minor);
    EXPECT_EQ(s_PlatformInfo.extended_keys != 0, c.ext);
    EXPECT_EQ(s_PlatformInfo.prefix != 0, c.prefix);
    EXPECT_EQ(s_PlatformInfo.reserved, 0u);
    EXPECT_STREQ(s_PlatformInfo.iface_dir, c.folder);
  }
}

// Without a known distribution there is no iface folder to work in, so both calls answer 6 before
// they change the count or the record.
TEST_F(IscsiIfaceTest, UnknownDistributionAnswersSixAndTouchesNothing) {
  release("");
  EXPECT_EQ(InitISCSIEnv(), 0);
  EXPECT_EQ(s_PlatformInfo.distro, 0);
  EXPECT_EQ(s_PlatformInfo.iface_dir, nullptr);
  // This file would match the port on a known distribution, so the 6 below cannot come from an
  // empty folder.
  iface("velki.one", iface_file("velki", kMac, "10.0.0.1"));
  uint32_t n = 77;
  EXPECT_EQ(GetISCSIConfig2(&adapter_, nullptr, &n), 6u);
  EXPECT_EQ(n, 77u);
  OVMAPI_ISCSI_CONFIG_LNX r = record("velki.one", OVMAPI_ISCSI_OP_DELETE, 3);
  EXPECT_EQ(SetISCSIConfig2(&adapter_, &r, 1), 6u);
  // Still the 1 that record() set: the record was not worked on.
  EXPECT_EQ(r.done, 1u);
  EXPECT_TRUE(host_.commands_run().empty());
}

// A null buffer asks for the number of files in the folder, whichever port they belong to. That is
// an upper bound for the second call, which reads the files and keeps those of this port.
TEST_F(IscsiIfaceTest, CountsTheFolderThenThePortsFiles) {
  iface("velki.a", iface_file("velki", kMac, "10.0.0.1"));
  // Upper case in the transport name and the hardware address still matches the port.
  iface("velki.b", iface_file("VELKI", "00:0E:1E:5A:00:01", "10.0.0.2"));
  iface("velki.other", iface_file("velki", "00:0e:1e:5a:00:02", "10.0.0.3"));
  iface("default", iface_file("tcp", kMac, "10.0.0.4"));
  iface("broken", "iface.transport_name = velki\n");  // no hardware address
  host_.add_dir(std::string(kDir) + "/subfolder");
  uint32_t n = 0;
  EXPECT_EQ(GetISCSIConfig2(&adapter_, nullptr, &n), 0u);
  // velki.a, velki.b, velki.other, default and broken; the subfolder is not counted.
  EXPECT_EQ(n, 5u);
  std::vector<OVMAPI_ISCSI_CONFIG_LNX> r(n);
  EXPECT_EQ(GetISCSIConfig2(&adapter_, r.data(), &n), 0u);
  // The second call takes n as its capacity, 5, and replaces it with the records written.
  // velki.other has another address, default another transport and broken no address at all.
  ASSERT_EQ(n, 2u);
  std::vector<std::string> names = {r[0].iface_name, r[1].iface_name};
  // Sorted because the order in which the folder is read is not part of what is tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"velki.a", "velki.b"}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r[i].mark, 1u);
    EXPECT_EQ(r[i].operation, uint32_t(OVMAPI_ISCSI_OP_READ));
  }
}

TEST_F(IscsiIfaceTest, CountWordIsTheCapacity) {
  // Three files of the port and one of another transport: the folder holds 4 files, but 3 records
  // are enough room.
  for (const char* n : {"velki.a", "velki.b", "velki.c"}) iface(n, iface_file("velki", kMac, "10.0.0.9"));
  iface("default", iface_file("tcp", kMac, "10.0.0.4"));
  OVMAPI_ISCSI_CONFIG_LNX r[3];
  // A byte pattern that the reader would not leave behind, so a write to r[2] shows in the memcmp
  // below.
  memset(r, 0xA5, sizeof r);
  uint32_t n = 2;
  EXPECT_EQ(GetISCSIConfig2(&adapter_, r, &n), 3u) << "three records do not fit in two";
  EXPECT_EQ(n, 4u) << "the folder's file count, enough for a retry";
  OVMAPI_ISCSI_CONFIG_LNX untouched;
  memset(&untouched, 0xA5, sizeof untouched);
  EXPECT_EQ(memcmp(&r[2], &untouched, sizeof untouched), 0) << "nothing past the capacity";
  // With a buffer given, a count of 0 is a capacity of 0 and answers 3; the null pointer is what
  // makes a call a count query.
  n = 0;
  EXPECT_EQ(GetISCSIConfig2(&adapter_, r, &n), 3u);
  n = 3;
  EXPECT_EQ(GetISCSIConfig2(&adapter_, r, &n), 0u);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(GetISCSIConfig2(&adapter_, r, nullptr), 5u);
  EXPECT_EQ(GetISCSIConfig2(nullptr, r, &n), 5u);
}

// The distribution is still known, since it comes from the release file and not from the folder.
// The answer is therefore 8 and not the 6 of an unknown distribution.
TEST_F(IscsiIfaceTest, AMissingFolderAnswersEight) {
  host_.remove_tree(kDir);
  uint32_t n = 0;
  EXPECT_EQ(GetISCSIConfig2(&adapter_, nullptr, &n), 8u);
}

TEST_F(IscsiIfaceTest, AddressTable) {
  const struct {
    const char* what;
    const char* ip;
    const char* extra;
    uint32_t config, family;
    const char* addr;
    const char* mask;
    int32_t v6_prefix;
  } cases[] = {
      {"prefix notation", "192.168.1.10/24", "", 2, 1, "192.168.1.10", "255.255.255.0", 0},
      {"prefix 0", "192.168.1.10/0", "", 2, 1, "192.168.1.10", "0.0.0.0", 0},
      {"subnet key", "192.168.1.10", "iface.subnet_mask = 255.255.0.0\n", 2, 1,
       "192.168.1.10", "255.255.0.0", 0},
      {"invalid subnet key", "192.168.1.10", "iface.subnet_mask = 255.0.255.0\n", 2, 1,
       "192.168.1.10", "0.0.0.0", 0},
      {"no mask known", "192.168.1.10", "", 2, 1, "192.168.1.10", "255.255.255.255", 0},
      {"DHCP", "0.0.0.0", "", 1, 1, "0.0.0.0", "0.0.0.0", 0},
      {"IPv6 automatic", "::", "", 1, 0, "0.0.0.0", "0.0.0.0", 0},
      {"IPv6 static", "fe80::1/64", "", 2, 0, "0.0.0.0", "0.0.0.0", 64},
      {"IPv6 without prefix", "2001:db8::5", "", 2, 0, "0.0.0.0", "0.0.0.0", -1},
      {"not an address", "bogus", "", 3, 0, "0.0.0.0", "0.0.0.0", 0},
      {"empty", "", "", 3, 0, "0.0.0.0", "0.0.0.0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OVMAPI_ISCSI_CONFIG_LNX r = read_one(iface_file("velki", kMac, c.ip, c.extra));
    EXPECT_EQ(r.addr_config, c.config);
    EXPECT_EQ(r.addr_family, c.family);
    EXPECT_EQ(mask_text(r.ipv4_addr), c.addr);
    EXPECT_EQ(mask_text(r.ipv4_mask), c.mask);
    // All ones for a static IPv4 address and 0 in the other rows, a static IPv6 address included.
    EXPECT_EQ(r.ipv4_static, c.config == 2 && c.family == 1 ? 0xFFFFFFFFu : 0u);
    EXPECT_EQ(r.ipv6_prefix, c.v6_prefix);
  }
  // Prefix notation unsupported: the prefix is not read, and without
  // extended keys neither is the subnet mask.
  release("Red Hat Enterprise Linux Server release 5.6\n");
  OVMAPI_ISCSI_CONFIG_LNX r =
      read_one(iface_file("velki", kMac, "192.168.1.10/24", "iface.subnet_mask = 255.255.0.0\n"));
  // Neither source of a mask is read on 5.6, so the result is the same as when none is known; the
  // address itself still counts as static.
  EXPECT_EQ(mask_text(r.ipv4_mask), "255.255.255.255");
  EXPECT_EQ(r.addr_config, 2u);
}

// The number's own prefix chooses its base: "0x10" is 16, "010" is octal 8 and "0x1f" is 31.
// Trailing characters make the whole value invalid, so "12abc" gives -1 and not 12, and "<empty>"
// in any case of letters means not set.
TEST_F(IscsiIfaceTest, VlanInterfaceNumberAndInitiatorName) {
  const struct {
    const char* vlan;
    const char* num;
    int32_t vlan_id, iface_num;
  } cases[] = {{"0x10", "3", 16, 3},          {"12abc", "3x", -1, -1}, {"<empty>", "<EMPTY>", -1, -1},
               {"", "", -1, -1},              {"010", "0", 8, 0},      {"4095", "0x1f", 4095, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vlan);
    const std::string extra = std::string("iface.vlan_id = ") + c.vlan + "\niface.iface_num = " +
                              c.num + "\niface.initiatorname = iqn.2024-01.com.example:h1\n";
    OVMAPI_ISCSI_CONFIG_LNX r = read_one(iface_file("velki", kMac, "10.1.1.1/8", extra));
    EXPECT_EQ(r.vlan_id, c.vlan_id);
    EXPECT_EQ(r.iface_num, c.iface_num);
    EXPECT_STREQ(r.initiator_name, "iqn.2024-01.com.example:h1");
  }
  // An empty address reads neither VLAN nor initiator name.
  OVMAPI_ISCSI_CONFIG_LNX r = read_one(iface_file(
      "velki", kMac, "", "iface.vlan_id = 5\niface.initiatorname = iqn.2024-01.com.example:h1\n"));
  EXPECT_EQ(r.vlan_id, -1);
  EXPECT_STREQ(r.initiator_name, "");
  // "<empty>" and an overlong name.
  r = read_one(iface_file("velki", kMac, "10.1.1.1", "iface.initiatorname = <Empty>\n"));
  EXPECT_STREQ(r.initiator_name, "");
  const std::string longname = "iqn.2024-01.com.example:" + std::string(400, 'n');
  r = read_one(iface_file("velki", kMac, "10.1.1.1", "iface.initiatorname = " + longname + "\n"));
  // The name has 24 + 400 characters; the first 255 are kept and the terminator follows them.
  EXPECT_EQ(std::string(r.initiator_name), longname.substr(0, 255));
  // Without extended keys none of them is read.
  release("Red Hat Enterprise Linux Server release 6.2\n");
  r = read_one(iface_file("velki", kMac, "10.1.1.1", "iface.vlan_id = 5\n"));
  EXPECT_EQ(r.vlan_id, -1);
}

// The address is written twice because a create sets it once itself and then goes through the same
// steps as an update, which set it again. The scripted iscsiadm writes no iface file, so the
// update steps find no stored values to match and write each one.
TEST_F(IscsiIfaceTest, CreateRunsTheArgumentVectorsInOrder) {
  OVMAPI_ISCSI_CONFIG_LNX r =
      static_create("velki.new", "iqn.2024-01.com.example:host one;\"x\"'");
  EXPECT_EQ(SetISCSIConfig2(&adapter_, &r, 1), 0u);
  EXPECT_EQ(r.done, 0u);
  // The "new" run has to come first, since the updates after it need an iface that exists.
  const std::vector<Argv> want = {
      {kIscsiadm, "-m", "iface", "-I", "velki.new", "-o", "new"},
      update("velki.new", "iface.transport_name", "velki"),
      update("velki.new", "iface.hwaddress", kMac),
      update("velki.new", "iface.ipaddress", "10.0.0.5/16"),
      update("velki.new", "iface.ipaddress", "10.0.0.5/16"),
      update("velki.new", "iface.vlan_id", "100"),
      update("velki.new", "iface.iface_num", "2"),
      update("velki.new", "iface.initiatorname", "iqn.2024-01.com.example:host one;\"x\"'"),
  };
  EXPECT_EQ(runs(), want);
}

TEST_F(IscsiIfaceTest, CreateVariants) {
  const struct {
    const char* what;
    uint32_t config, family;
    int32_t vlan;
    bool prefix_supported;
    std::vector<Argv> after_identity;  // the runs after new, transport and hwaddress
  } cases[] = {
      {"DHCP, no VLAN", 1, 1, -1, true,
       {update("v.1", "iface.ipaddress", "0.0.0.0"), update("v.1", "iface.ipaddress", "0.0.0.0")}},
      {"IPv6 automatic", 1, 0, -1, true,
       {update("v.1", "iface.ipaddress", "::"), update("v.1", "iface.ipaddress", "::")}},
      {"no address: nothing more", 3, 1, 7, true, {}},
      {"static without prefix notation", 2, 1, -1, false,
       {update("v.1", "iface.ipaddress", "10.0.0.5")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    release(c.prefix_supported ? "Red Hat Enterprise Linux Server release 6.5\n"
                               : "Red Hat Enterprise Linux Server release 5.6\n");
    // Hides the runs of the earlier cases, which stay in the host's list.
    mark_ = host_.commands_run().size();
    OVMAPI_ISCSI_CONFIG_LNX r = static_create("v.1", "");
    r.addr_config = c.config;
    r.addr_family = c.family;
    r.vlan_id = c.vlan;
    r.iface_num = -1;
    EXPECT_EQ(SetISCSIConfig2(&adapter_, &r, 1), 0u);
    std::vector<Argv> want = {{kIscsiadm, "-m", "iface", "-I", "v.1", "-o", "new"},
                              update("v.1", "iface.transport_name", "velki"),
                              update("v.1", "iface.hwaddress", kMac)};
    want.insert(want.end(), c.after_identity.begin(), c.after_identity.end());
    // The other rows that have an address list both of its runs themselves. This row lists one, so
    // it is doubled here and the case expects five runs in all.
    if (!c.prefix_supported) want.push_back(want.back());  // the update's address step
    EXPECT_EQ(runs(), want);
  }
}

// Each value is compared with the one in the iface file, and equal values cause no run. The VLAN
// is equal as a number and the initiator name equal apart from case, so the address, the interface
// number and the subnet key remain.
TEST_F(IscsiIfaceTest, UpdateWritesOnlyWhatChanged) {
  iface("velki.u", iface_file("velki", kMac, "10.0.0.5/16",
                              "iface.vlan_id = 100\niface.iface_num = 2\n"
                              "iface.initiatorname = IQN.2024-01.com.example:h1\n"
                              "iface.subnet_mask = 255.255.0.0\n"));
  OVMAPI_ISCSI_CONFIG_LNX r = record("velki.u", OVMAPI_ISCSI_OP_UPDATE, OVMAPI_ISCSI_ADDR_STATIC);
  const uint8_t addr[4] = {10, 0, 0, 6}, mask[4] = {255, 255, 255, 0};
  memcpy(r.ipv4_addr, addr, 4);
  memcpy(r.ipv4_mask, mask, 4);
  r.vlan_id = 100;  // as the file holds
  r.iface_num = 3;
  strcpy(r.initiator_name, "iqn.2024-01.com.example:H1");  // same but for case
  EXPECT_EQ(SetISCSIConfig2(&adapter_, &r, 1), 0u);
  // The new mask travels as /24 in the address, and the separate subnet key that the file still
  // holds is emptied last.
  const std::vector<Argv> want = {update("velki.u", "iface.ipaddress", "10.0.0.6/24"),
                                  update("velki.u", "iface.iface_num", "3"),
                                  update("velki.u", "iface.subnet_mask", "")};
  EXPECT_EQ(runs(), want);
  // No address configuration: nothing at all; a read record: nothing.
  mark_ = host_.commands_run().size();
  // The record still asks for interface number 3 while the file holds 2, yet nothing runs: without
  // an address configuration the other values are not looked at.
  r.addr_config = OVMAPI_ISCSI_ADDR_NONE;
  EXPECT_EQ(SetISCSIConfig2(&adapter_, &r, 1), 0u);
  r = record("velki.u", OVMAPI_ISCSI_OP_READ, 2);
  EXPECT_EQ(SetISCSIConfig2(&adapter_, &r, 1), 0u);
  EXPECT_EQ(r.done, 0u);
  EXPECT_TRUE(runs().empty());
}

TEST_F(IscsiIfaceTest, Delete) {
  OVMAPI_ISCSI_CONFIG_LNX r[2] = {record("velki.d", OVMAPI_ISCSI_OP_DELETE, 3),
                                  record("velki.e", OVMAPI_ISCSI_OP_DELETE, 3)};
  // Two records are passed with a count of 1, so the second must keep its done value of 1 and
  // cause no run.
  EXPECT_EQ(SetISCSIConfig2(&adapter_, r, 1), 0u) << "only the first count records";
  EXPECT_EQ(runs(), (std::vector<Argv>{{kIscsiadm, "-m", "iface", "-I", "velki.d", "-o", "delete"}}));
  EXPECT_EQ(r[1].done, 1u);
}

// Class 2 means that a session is using the iface and 1 is any other failure. The text about
// running sessions is class 2 for an update and 3 otherwise, so the second argument of
// GetErrFromIscsiadmMsg matters for that text alone among these rows.
TEST_F(IscsiIfaceTest, ErrorClasses) {
  const std::string sessions =
      "iscsiadm: Updating iface while iscsi sessions are using it. You must logout the running "
      "sessions first.\n";
  const struct {
    std::string output;
    int update_class, other_class;
  } cases[] = {
      {"iscsiadm: Could not update iface x. A session is using it.\n", 2, 2},
      {"iscsiadm: Could not delete iface x but a session is using it. Logout session then.\n", 2, 2},
      {sessions, 2, 3},
      {"iscsiadm: Could not update\n", 1, 1},
      {"iscsiadm: iface x is not valid\n", 1, 1},
      {"", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(GetErrFromIscsiadmMsg(c.output, true), c.update_class);
    EXPECT_EQ(GetErrFromIscsiadmMsg(c.output, false), c.other_class);
  }
  // The same text through the steps: 3 from the address update, 2 from the
  // VLAN step of an update.
  answer_ = [&](const Argv& a) {
    // The vectors of "new" and "delete" have 7 elements, so the size must be checked before
    // element 8, the key, is read.
    const bool fails = a.size() > 8 && (a[8] == "iface.ipaddress" || a[8] == "iface.vlan_id");
    return sim::ScriptedCommand(fails ? 15 : 0, fails ? sessions : "");
  };
  EXPECT_EQ(IScsiAdmUpdateIpAddr("velki.x", "10.0.0.1", 8), 3);
  answer_ = [&](const Argv& a) {
    const bool fails = a.size() > 8 && a[8] == "iface.vlan_id";
    return sim::ScriptedCommand(fails ? 15 : 0, fails ? sessions : "");
  };
  // A DHCP record gets past its address step, because this answer fails just the VLAN key; VLAN 9
  // is there to make that step run.
  OVMAPI_ISCSI_CONFIG_LNX r = record("velki.x", OVMAPI_ISCSI_OP_CREATE, OVMAPI_ISCSI_ADDR_DHCP);
  r.vlan_id = 9;
  EXPECT_EQ(UpdateIFaceFile("velki.x", &r), 2);
  // Succeeds under the same answer, since a delete names no key.
  EXPECT_EQ(DeleteIFaceFile("velki.x"), 0);
  // A run that fails without the prefix: missing tool, or a failing exit.
  answer_ = [](const Argv&) { return sim::ScriptedCommand(0, "", false); };
  EXPECT_EQ(DeleteIFaceFile("velki.x"), 1);
  // The prefix in capitals is not the usual one, so the exit status has to make this a failure.
  answer_ = [](const Argv&) { return sim::ScriptedCommand(6, "ISCSIADM: no records found\n"); };
  EXPECT_EQ(DeleteIFaceFile("velki.x"), 1);
  answer_ = [](const Argv&) { return sim::ScriptedCommand(6, "something else\n"); };
  EXPECT_EQ(DeleteIFaceFile("velki.x"), 1) << "a failing exit status is a failure";
  EXPECT_EQ(CreateIFaceFile("velki.x", &r, kMac), 1);
}

// Every iscsiadm run of a create failing in turn: the failure is answered,
// and nothing runs after the failed step (the iface keeps what the steps
// before it wrote).
TEST_F(IscsiIfaceTest, EachFailingRunOfACreateIsAnswered) {
  OVMAPI_ISCSI_CONFIG_LNX r = static_create("velki.f", "iqn.2024-01.com.example:h1");
  // A first create with no failure gives the number of runs to go through: new, transport,
  // hardware address, the address twice, VLAN, interface number and initiator name.
  EXPECT_EQ(CreateIFaceFile("velki.f", &r, kMac), 0);
  const size_t total = runs().size();
  ASSERT_EQ(total, 8u);
  for (size_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    mark_ = host_.commands_run().size();
    size_t seen = 0;
    // Counts the runs of this create and fails the n-th. With n = 3 the hardware address fails and
    // exactly three runs are on record. The lambda refers to seen and n, so it is replaced in each
    // round.
    answer_ = [&](const Argv&) {
      return ++seen == n ? sim::ScriptedCommand(1, "iscsiadm: iface velki.f failed\n")
                         : sim::ScriptedCommand(0, "");
    };
    EXPECT_NE(CreateIFaceFile("velki.f", &r, kMac), 0);
    EXPECT_EQ(runs().size(), n);
  }
}

TEST(IscsiExports, TheSharedLibraryExportsTheCallsAndThePlatformFacts) {
  // RTLD_NOW resolves the library's functions at load, so an undefined one fails here and not at a
  // later call. RTLD_LOCAL keeps its symbols out of the global scope, and dlsym on the handle
  // finds the library's own copies.
  void* lib = dlopen(ORVN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto* info = static_cast<ISCSI_PLATFORM_INFO*>(dlsym(lib, "s_PlatformInfo"));
  auto get = reinterpret_cast<decltype(&GetISCSIConfig2)>(dlsym(lib, "GetISCSIConfig2"));
  auto set = reinterpret_cast<decltype(&SetISCSIConfig2)>(dlsym(lib, "SetISCSIConfig2"));
  ASSERT_TRUE(info && get && set);
  // Filled when the library was loaded, from this host's release files.
  EXPECT_EQ(info->iface_dir == nullptr, info->distro == DISTRO_UNKNOWN);
  // This test has no simulated host, so what it sees depends on the machine. The calls are made
  // just where they must answer 6, which keeps the test away from real iface files.
  if (info->distro == DISTRO_UNKNOWN) {
    ADAPTER_INFO a = {};
    uint32_t n = 0;
    EXPECT_EQ(get(&a, nullptr, &n), 6u);
    EXPECT_EQ(set(&a, nullptr, 0), 6u);
  }
  dlclose(lib);
}

// A name becomes both a file name and an iscsiadm argument, so path parts, a leading dash, white
// space, quotes and bytes outside ASCII are refused. Dots and colons stay allowed, as in
// "velki.00:0e:1e:5a:00:01".
TEST_F(IscsiIfaceTest, IfaceNamesThatCannotBeAFileNameAreRefused) {
  const char* refused[] = {"/",       ".",        "..",  "a/b", "../ifaces",    "a b",
                           "-o",      "x;rm",     "",    "q\"", "tab\there",    "new\nline",
                           "\xc3\xa9"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(IsValidIfaceName(name));
    for (uint32_t op : {OVMAPI_ISCSI_OP_DELETE, OVMAPI_ISCSI_OP_CREATE, OVMAPI_ISCSI_OP_UPDATE}) {
      OVMAPI_ISCSI_CONFIG_LNX r = record("", op, OVMAPI_ISCSI_ADDR_DHCP);
      strcpy(r.iface_name, name);
      // A refused name also answers 0 and clears done, so the refusal itself shows in the empty
      // list of runs checked after the loop.
      EXPECT_EQ(SetISCSIConfig2(&adapter_, &r, 1), 0u);
      EXPECT_EQ(r.done, 0u);
    }
  }
  // The limit lies between these two lines: 63 characters are accepted and 64 are not.
  EXPECT_FALSE(IsValidIfaceName(std::string(64, 'a').c_str()));
  EXPECT_TRUE(IsValidIfaceName(std::string(63, 'a').c_str()));
  EXPECT_TRUE(IsValidIfaceName("velki.00:0e:1e:5a:00:01"));
  EXPECT_TRUE(runs().empty());
  // An initiator name that would break its line in the iface file.
  OVMAPI_ISCSI_CONFIG_LNX r = record("velki.ok", OVMAPI_ISCSI_OP_CREATE, OVMAPI_ISCSI_ADDR_DHCP);
  // Written into the file as it stands, this value would add a second transport line.
  strcpy(r.initiator_name, "iqn.x\niface.transport_name = tcp");
  EXPECT_EQ(CreateIFaceFile("velki.ok", &r, kMac), 1);
  // An initiator name that fills its field without a terminator.
  memset(r.initiator_name, 'a', sizeof r.initiator_name);
  EXPECT_EQ(CreateIFaceFile("velki.ok", &r, kMac), 1);
  r.operation = OVMAPI_ISCSI_OP_UPDATE;
  EXPECT_EQ(UpdateIFaceFile("velki.ok", &r), 1);
  // A name that fills its field without a terminator.
  memset(r.iface_name, 'a', sizeof r.iface_name);
  EXPECT_EQ(SetISCSIConfig2(&adapter_, &r, 1), 0u);
  EXPECT_TRUE(runs().empty());
  // The readers take no path out of the folder either.
  host_.add_file("/var/lib/iscsi/secret", "iface.vlan_id = 7\n");
  // Starts with a VLAN of -1 while the file one level above the folder holds 7, so an unchanged -1
  // proves that the file was not read.
  OVMAPI_ISCSI_CONFIG_LNX got = record("x", 1, 3);
  GetIfaceVLANInfo("../secret", &got);
  EXPECT_EQ(got.vlan_id, -1);
}

TEST_F(IscsiIfaceTest, MaskConverters) {
  const struct {
    const char* mask;
    int ok, prefix;
  } cases[] = {{"255.255.255.0", 1, 24},   {"255.0.255.0", 0, 0},      {"255.255.240.0", 1, 20},
               {"0.0.0.0", 1, 0},          {"255.255.255.255", 1, 32}, {"255.255.255.1", 0, 0},
               {"254.0.0.0", 1, 7},        {"128.0.0.0", 1, 1},        {"255.255.0.128", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    in_addr a;
    ASSERT_EQ(inet_pton(AF_INET, c.mask, &a), 1);
    // A value no conversion gives, so the expected 0 for an invalid mask shows that the converter
    // wrote it.
    int prefix = -5;
    EXPECT_EQ(SubnetMaskIpv4ToPrefixlen(a.s_addr, &prefix), c.ok);
    EXPECT_EQ(prefix, c.prefix);
    prefix = -5;
    EXPECT_EQ(SubnetMaskStrToPrefixlen(c.mask, &prefix), c.ok);
    EXPECT_EQ(prefix, c.prefix);
  }
  int prefix = -5;
  // The string form also takes IPv6 masks: four groups of ffff are 64 bits.
  EXPECT_EQ(SubnetMaskStrToPrefixlen("ffff:ffff:ffff:ffff::", &prefix), 1);
  EXPECT_EQ(prefix, 64);
  EXPECT_EQ(SubnetMaskStrToPrefixlen("not a mask", &prefix), 0);
  EXPECT_EQ(prefix, 0);
  // Lengths outside the range are clamped: 40 is treated as 32 and -3 as 0.
  const struct {
    int prefix;
    const char* mask;
  } back[] = {{20, "255.255.240.0"}, {40, "255.255.255.255"}, {0, "0.0.0.0"}, {-3, "0.0.0.0"},
              {1, "128.0.0.0"},      {24, "255.255.255.0"},   {31, "255.255.255.254"}};
  for (const auto& c : back) {
    SCOPED_TRACE(c.prefix);
    // The result is in network byte order, so its bytes can be read in memory order whatever the
    // machine's own order is.
    const uint32_t m = PrefixlenToIP4SubnetMask(c.prefix);
    EXPECT_EQ(mask_text(reinterpret_cast<const uint8_t*>(&m)), c.mask);
  }
  EXPECT_EQ(IsAllDigitsStr("0123"), 1);
  // An empty string has no character that is not a digit, so callers that need a number must check
  // for it themselves.
  EXPECT_EQ(IsAllDigitsStr(""), 1);
  EXPECT_EQ(IsAllDigitsStr("12a"), 0);
}

// Trailing blanks and tabs are cut from the line but its quotes stay. An empty file answers 0,
// just like a missing one.
TEST_F(IscsiIfaceTest, ReadLineGivesTheFirstLine) {
  host_.add_file("/etc/os-release", "NAME=\"Debian\"  \t\nVERSION=12\n");
  char buf[1024] = {};
  EXPECT_EQ(readLine("/etc", "os-release", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "NAME=\"Debian\"");
  EXPECT_EQ(readLine("/etc", "missing-release", buf, sizeof buf), 0);
  host_.add_file("/etc/empty-release", "");
  EXPECT_EQ(readLine("/etc", "empty-release", buf, sizeof buf), 0);
}

}  // namespace
