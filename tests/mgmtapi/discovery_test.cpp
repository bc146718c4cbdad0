/*
 * Tests how the library finds network and storage adapters and fills their records, with a
 * simulated host in place of the machine. Tests put interfaces, files and scripted command output
 * on host_, then either call one discovery step directly, often on a record they made themselves,
 * or run OVmapiInitializeEx and read the list it leaves in tsmapi.phy_list. That list is shared
 * library state, so a test that changes the host between two initialisations calls
 * OVmapiUninitialize first. Request logs on the host show what was asked of the drivers, where the
 * records alone would not tell.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cstring>
#include <string>
#include <vector>

#include "mgmt_fixture.h"
#include "ovmapi_info.h"
#include "tests/support/scoped_env.h"
#include "mgmtapi/discovery.h"
#include "host/registry.h"
#include "mgmtapi/storage.h"

namespace {

class DiscoveryTest : public mgmttest::LibraryTest {
 protected:
  void SetUp() override {
    sim::mgmt::prepare_host(host_);
    driver_ = std::make_shared<sim::mgmt::NicDriver>();
  }

  // Adapters added here share driver_, so a test that changes one of its fields afterwards changes
  // what each of them answers. Only the names, the bus address and the firmware text vary; the ids
  // and the driver name and version are fixed.
  sim::Adapter& add(const std::string& ifname, const std::string& pci, const std::string& bus_info = "",
                    const std::string& fw = "") {
    sim::mgmt::NicSetup s;
    s.pci = pci;
    s.ifname = ifname;
    s.driver = "velkx";
    s.version = "7.14.2";
    s.firmware = fw;
    s.bus_info = bus_info;
    s.vendor = 0x1F5B;
    s.device = 0x46A0;
    s.mac = mgmttest::unique_mac();
    return sim::mgmt::add_nic(host_, s, driver_);
  }

  // Makes a record that is not in the library's list, for calling one discovery step alone. The
  // fixture owns it, so a test must not free it. The name is copied without a length check and has
  // to fit service_name.
  ADAPTER_INFO* record(const char* name) {
    ADAPTER_INFO* r = AllocateAdapter();
    strcpy(r->service_name, name);
    owned_.push_back(r);
    return r;
  }
  // Frees only what record() handed out; records built by OVmapiInitializeEx go with
  // OVmapiUninitialize.
  void TearDown() override {
    for (ADAPTER_INFO* r : owned_) FreeAdapter(r);
    mgmttest::LibraryTest::TearDown();
  }

  sim::Host host_;
  // Has to stay below host_: members are built in order of declaration and destroyed in reverse,
  // so the host exists for as long as use_ refers to it.
  platform::ScopedPlatform use_{host_};
  std::shared_ptr<sim::mgmt::NicDriver> driver_;
  std::vector<ADAPTER_INFO*> owned_;
};

TEST_F(DiscoveryTest, LinkSettingsBecomeRecordCodes) {
  add("eth0", "0000:03:00.0");
  // The expected columns follow a few rules. req is nonzero only with autoneg off and exactly one
  // advertised bit: 0x20 gives 8, but 0x30 has two bits and gives 0. kbps is speed times 1000 and
  // max is speed times 1000000, so 25000 gives 25000000 and 25000000000. The duplex code is the
  // driver's value plus one, 0 to 1 and 1 to 2. The last row has a duplex of neither kind, and
  // there the speed of 2500 is not reported either.
  struct Case {
    uint32_t supported, advertising, speed;
    uint8_t duplex, port, autoneg;
    uint32_t req, line, kbps, duplex_code;
    int media;
    uint64_t max;
  } cases[] = {
      {0x20, 0x20, 1000, 1, PORT_TP, 0, 8, 3, 1000000, 2, 1, 1000000000ull},
      {0x20, 0x30, 1000, 1, PORT_TP, 0, 0, 3, 1000000, 2, 1, 1000000000ull},  // two bits
      {0x400 | 0x20, 0x20, 1000, 1, PORT_TP, 1, 0, 3, 1000000, 2, 4, 1000000000ull},
      {0x1000 | 0x8000000, 0, 25000, 1, PORT_DA, 0, 0, 7, 25000000, 2, 9, 25000000000ull},
      {0x60000000, 0, 100000, 0, PORT_FIBRE, 0, 0, 10, 100000000, 1, 2, 100000000000ull},
      {0x3, 0x1, 10, 0, PORT_MII, 0, 3, 1, 10000, 1, 4, 10000000ull},
      {0xC, 0x8, 100, 1, PORT_AUI, 0, 6, 2, 100000, 2, 3, 100000000ull},
      {0x0, 0, 2500, 2, PORT_OTHER, 0, 0, 0, 0, 0, -1, 0},
  };
  // The driver is changed in place, but each row gets a new record, so a value left by the row
  // before cannot make a check pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    driver_->supported = c.supported;
    driver_->advertising = c.advertising;
    driver_->speed = c.speed;
    driver_->duplex = c.duplex;
    driver_->port = c.port;
    driver_->autoneg = c.autoneg;
    ADAPTER_INFO* r = record("eth0");
    EXPECT_TRUE(GetInfoFromEthtool(r));
    EXPECT_EQ(r->req_speed_duplex, c.req);
    EXPECT_EQ(r->line_speed, c.line);
    EXPECT_EQ(r->link_speed_kbps, c.kbps);
    EXPECT_EQ(r->duplex_mode, c.duplex_code);
    EXPECT_EQ(r->media_type, c.media);
    EXPECT_EQ(r->max_speed, c.max);
    EXPECT_EQ(r->autoneg, c.autoneg);
    // These two do not depend on the row.
    EXPECT_EQ(r->phy_addr, 1u);
    EXPECT_EQ(r->stat_words[3], ~0ull);
  }
}

// Covers the address with a domain (0001:03:00.1), the one without (04:02.3) and an empty one. The
// external PHY version is taken from the firmware text after "PHY:" or "phy ", and is empty when
// the text has no such part.
TEST_F(DiscoveryTest, BusAddressFormsAndFirmwareTexts) {
  add("eth0", "0001:03:00.1", "0001:03:00.1", "bc 7.10.4 PHY:1.2.3");
  add("eth1", "0000:04:02.3", "04:02.3", "bc 7.10.4 phy 4.5.6.7.8.9.10.11.12");
  add("eth2", "0000:05:00.0", "", "bc 7.10.4");
  ADAPTER_INFO* a = record("eth0");
  ASSERT_EQ(EthtoolGetDrvInfo(a), 0);
  EXPECT_EQ(a->domain, 1u);
  EXPECT_EQ(a->bus, 3u);
  EXPECT_EQ(a->device, 0u);
  EXPECT_EQ(a->function, 1u);
  EXPECT_STREQ(a->ext_phy_fw_ver, "1.2.3");
  EXPECT_EQ(a->adapter.nic_type, 5u);

  ADAPTER_INFO* b = record("eth1");
  // A value other than zero, so that a domain left alone can be told from one reset to 0.
  b->domain = 9;
  ASSERT_EQ(EthtoolGetDrvInfo(b), 0);
  EXPECT_EQ(b->domain, 9u) << "the short form leaves the domain";
  EXPECT_EQ(b->bus, 4u);
  EXPECT_EQ(b->device, 2u);
  EXPECT_EQ(b->function, 3u);
  EXPECT_STREQ(b->ext_phy_fw_ver, "4.5.6.7.8.9.10.") << "cut to 15 characters";

  ADAPTER_INFO* c = record("eth2");
  ASSERT_EQ(EthtoolGetDrvInfo(c), 0);
  EXPECT_STREQ(c->ext_phy_fw_ver, "");
}

// Two conditions keep discovery from asking the driver, an MTU of 0 and an old kernel. The adapter
// is still listed, with nic_type 3 instead of the 5 seen after EthtoolGetDrvInfo, and without a
// driver name.
TEST_F(DiscoveryTest, DriverThatIsNotAskedLeavesTheRecordOnItsInterfaceFacts) {
  add("eth0", "0000:03:00.0");
  host_.find_interface("eth0")->mtu = 0;
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  ASSERT_NE(tsmapi.phy_list.head, nullptr);
  EXPECT_EQ(tsmapi.phy_list.head->adapter.nic_type, 3u);
  EXPECT_STREQ(tsmapi.phy_list.head->driver_name, "");
  OVmapiUninitialize();

  // An old kernel: the driver is not asked either.
  host_.find_interface("eth0")->mtu = 1500;
  // The MTU is usable again by now, so only the scripted kernel version can hold the driver
  // request back.
  host_.script_command({"uname", "-r"}, {0, "2.2.18\n", true});
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  EXPECT_EQ(tsmapi.phy_list.head->adapter.nic_type, 3u);
  OVmapiUninitialize();
}

// Compares two counts instead of expecting a fixed number, so discovery may list the interfaces
// more than once, but not once per adapter.
TEST_F(DiscoveryTest, InterfaceListIsAskedForAsOftenWhateverTheNumberOfAdapters) {
  auto lists_asked = [this] {
    // Clearing the log first limits the count to this one initialisation; the uninitialise at the
    // end makes the next run discover the host anew.
    host_.clear_net_requests();
    EXPECT_EQ(OVmapiInitializeEx(1), 0u);
    size_t asked = 0;
    for (const auto& r : host_.net_requests()) asked += r.request == SIOCGIFCONF;
    OVmapiUninitialize();
    return asked;
  };
  add("eth0", "0000:03:00.0");
  add("eth1", "0000:03:00.1");
  const size_t with_two = lists_asked();
  for (int i = 2; i < 8; ++i) add("eth" + std::to_string(i), "0000:04:00." + std::to_string(i));
  ASSERT_EQ(lists_asked(), with_two);
  // Equal counts would mean little if the added adapters had not been found, so this confirms that
  // all eight are listed.
  uint32_t n = 0;
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  EXPECT_EQ(OVmapiGetNumPhyNic(&n), 0u);
  EXPECT_EQ(n, 8u);
  OVmapiUninitialize();
}

// The record and the details of one adapter, and the requests they take:
// the same on a host of two adapters as on one of forty, and none of them
// lists the host's interfaces.
TEST_F(DiscoveryTest, RecordQueriesAskOnlyForTheirOwnInterfaceWhateverTheHostsSize) {
  struct Answer {
    OV_ADAPTER_INFO_EX info;
    OV_TSLY_ADAPTER_INFO_EX details;
    std::vector<std::pair<unsigned long, std::string>> requests;
  };
  // Both structures are zeroed before the queries, because they are later compared with memcmp,
  // which also sees bytes that a query does not write.
  auto answer = [this] {
    Answer a;
    memset(&a.info, 0, sizeof a.info);
    memset(&a.details, 0, sizeof a.details);
    a.info.version = 16;
    a.details.version = 13;
    EXPECT_EQ(OVmapiInitializeEx(1), 0u);
    uint32_t handle = 0;
    EXPECT_EQ(OVmapiGetHandleByServiceName("eth0", &handle), 0u);
    // Cleared after the handle lookup, so the log holds the requests of the two queries and none
    // from initialisation.
    host_.clear_net_requests();
    EXPECT_EQ(OVmapiGetPhyNic(handle, &a.info), 0u);
    EXPECT_EQ(OVmapiGetTSLYNicInfoEx(handle, &a.details), 0u);
    for (const auto& r : host_.net_requests()) a.requests.emplace_back(r.request, r.ifname);
    OVmapiUninitialize();
    return a;
  };
  add("eth0", "0000:03:00.0");
  add("eth1", "0000:03:00.1");
  const Answer small = answer();
  // Eight functions to a bus keep the addresses distinct: i = 2 becomes 0000:10:00.2 and i = 39
  // becomes 0000:14:00.7.
  for (int i = 2; i < 40; ++i)
    add("eth" + std::to_string(i), "0000:" + std::to_string(10 + i / 8) + ":00." + std::to_string(i % 8));
  const Answer large = answer();
  EXPECT_EQ(0, memcmp(&small.info, &large.info, sizeof small.info));
  EXPECT_EQ(0, memcmp(&small.details, &large.details, sizeof small.details));
  EXPECT_EQ(small.requests, large.requests);
  // With no requests at all, the comparison above and the loop below would pass without checking
  // anything.
  ASSERT_FALSE(large.requests.empty());
  for (const auto& [request, ifname] : large.requests) {
    EXPECT_NE(request, static_cast<unsigned long>(SIOCGIFCONF));
    // The driver is also asked through the port's "p" name.
    EXPECT_TRUE(ifname == "eth0" || ifname == "peth0") << ifname;
  }
}

// The name has to match the whole device column. eth0 appears only as the parent in the last
// column, and eth0.10 is only the beginning of eth0.100, so neither counts.
TEST_F(DiscoveryTest, VlanDevicesAndAliasesGetNoRecord) {
  add("eth0", "0000:03:00.0");
  host_.add_file("/proc/net/vlan/config",
                 "VLAN Dev name    | VLAN ID\n"
                 "Name-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n"
                 "eth0.100       | 100  | eth0\n");
  EXPECT_TRUE(isVnic("eth0.100"));
  EXPECT_FALSE(isVnic("eth0"));
  EXPECT_FALSE(isVnic("eth0.10"));
  host_.remove_tree("/proc/net/vlan/config");
  EXPECT_FALSE(isVnic("eth0.100")) << "no VLAN configuration at all";
}

// One failing driver costs only its own adapter: initialisation still returns 0, eth0 is counted,
// and looking up eth1 by name gives 51.
TEST_F(DiscoveryTest, DriverThatAnswersNothingIsLeftOut) {
  add("eth0", "0000:03:00.0");
  add("eth1", "0000:03:00.1");
  host_.fail_request("eth1", SIOCETHTOOL, EIO);
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  uint32_t n = 0;
  ASSERT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
  EXPECT_EQ(n, 1u);
  uint32_t h = 0;
  EXPECT_EQ(OVmapiGetHandleByServiceName("eth1", &h), 51u);
  OVmapiUninitialize();
}

// An offload child has no interface of its own, so its ids and the name in its title come from the
// parent, while nic_type decides which driver's version is looked for.
TEST_F(DiscoveryTest, OffloadChildVersionComesFromTheKernelLogElseModinfo) {
  ADAPTER_INFO* parent = record("eth4");
  parent->vendor_id = 0x1F5B;
  parent->device_id = 0x46A0;
  ADAPTER_INFO* child = record("");
  child->parent = parent;
  child->adapter.nic_type = OVMAPI_NIC_ISCSI_CHILD;
  // The version is what follows the "v" on the driver's log line: "v7.12.4 loaded" gives 7.12.4,
  // and 12 as its minor number.
  host_.script_command({"dmesg"}, {0, "boot\niSCSI Driver velki v7.12.4 loaded\nother\n", true});
  EXPECT_EQ(GetDevInfoFromEnum(child), 1);
  EXPECT_STREQ(child->adapter.driver_version, "7.12.4");
  EXPECT_EQ(child->drv_ver_minor, 12u);
  EXPECT_STREQ(child->adapter.title, "iSCSI over eth4");
  EXPECT_STREQ(child->driver_name, "velki");
  EXPECT_EQ(child->device_id, 0x46A0u);

  ADAPTER_INFO* fcoe = record("");
  fcoe->parent = parent;
  fcoe->adapter.nic_type = OVMAPI_NIC_FCOE_CHILD;
  // The scripted kernel log has no line for this driver, so modinfo is asked. The spaces around
  // 3.4.5 are trimmed, and the srcversion line, which also contains "version:", is not taken.
  host_.script_command({"modinfo", "velkfc"},
                       {0, "filename: /lib/velkfc.ko\nversion:        3.4.5 \nsrcversion: X\n", true});
  EXPECT_EQ(GetDevInfoFromEnum(fcoe), 1);
  EXPECT_STREQ(fcoe->adapter.driver_version, "3.4.5");
  EXPECT_STREQ(fcoe->adapter.description, "FCoE over eth4");

  // Neither source has a version now. The call still returns 1 and the text becomes 0.0.0, so a
  // missing version does not cost the child its record.
  host_.script_command({"modinfo", "velkfc"}, {0, "", false});
  ADAPTER_INFO* none = record("");
  none->parent = parent;
  none->adapter.nic_type = OVMAPI_NIC_FCOE_CHILD;
  EXPECT_EQ(GetDevInfoFromEnum(none), 1);
  EXPECT_STREQ(none->adapter.driver_version, "0.0.0");
}

// The place that ranks lower is filled first, so the second call shows the /opt copy winning while
// both exist. When nothing is found the result is 0 and path is emptied, not left with the earlier
// answer.
TEST_F(DiscoveryTest, MakersPciIdsFileIsLookedForInOrder) {
  char path[512];
  host_.add_file("/usr/share/orvn_pci.ids", "x\n");
  ASSERT_EQ(FindTslyPciIdsFile(path), 1);
  EXPECT_STREQ(path, "/usr/share/orvn_pci.ids");
  host_.add_file("/opt/Orvane_Corporation/ovmapilnx/orvn_pci.ids", "x\n");
  ASSERT_EQ(FindTslyPciIdsFile(path), 1);
  EXPECT_STREQ(path, "/opt/Orvane_Corporation/ovmapilnx/orvn_pci.ids");
  host_.remove_tree("/opt");
  host_.remove_tree("/usr/share/orvn_pci.ids");
  EXPECT_EQ(FindTslyPciIdsFile(path), 0);
  EXPECT_STREQ(path, "");
}

// What stands under the probed name in the current folder.
enum class Planted { world_writable, group_writable, fifo, link, other_owner, private_file };

// taken tells which copy must be chosen: the planted one, or the one in /usr/share. name becomes
// the last part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct PlantCase {
  const char* name;
  Planted what;
  bool taken;
};

class PlantedIdsTest : public DiscoveryTest, public ::testing::WithParamInterface<PlantCase> {};

// The copy in /usr/share is present in each case, so the call returns 1 throughout and only the
// path shows whether the planted entry was accepted. PWD names the current folder, and
// OVMAPI_PCI_LOCATION is unset so that it cannot supply a path of its own.
TEST_P(PlantedIdsTest, AnIdsFileInTheCurrentFolderIsTakenOnlyWhenPrivate) {
  const PlantCase& k = GetParam();
  if (k.what == Planted::other_owner && geteuid() != 0)
    GTEST_SKIP() << "needs root to give a file to another user";
  testsupport::ScopedEnv pwd("PWD", "/home/u");
  testsupport::ScopedEnv location("OVMAPI_PCI_LOCATION", nullptr);
  host_.add_file("/usr/share/orvn_pci.ids", "x\n");
  host_.add_dir("/home/u");
  // mkfifo, symlink, chmod and chown act on the real file system, so they need the real path; the
  // result is compared with the simulated one.
  const std::string planted = host_.real_path("/home/u/orvn_pci.ids");
  switch (k.what) {
    // Mode 0600 would pass a check of permissions, so only the file type can rule the fifo out.
    case Planted::fifo:
      ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
      break;
    // The target is an ordinary ids file. Following the link would yield the /home/u path, so the
    // expected /usr/share path shows that the link itself was refused.
    case Planted::link:
      ASSERT_EQ(symlink(host_.real_path("/usr/share/orvn_pci.ids").c_str(), planted.c_str()), 0);
      break;
    default:
      host_.add_file("/home/u/orvn_pci.ids", "x\n");
      // The mode is set explicitly so that the umask of the test run has no influence. The
      // accepted case is 0644: others may read the file, but only its owner may write it.
      ASSERT_EQ(chmod(planted.c_str(), k.what == Planted::world_writable   ? 0666
                                       : k.what == Planted::group_writable ? 0664
                                                                            : 0644),
                0);
      // The mode stays 0644 here, which leaves the owner as the only difference from the accepted
      // case.
      if (k.what == Planted::other_owner) {
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
      }
  }
  char path[512];
  ASSERT_EQ(FindTslyPciIdsFile(path), 1);
  EXPECT_STREQ(path, k.taken ? "/home/u/orvn_pci.ids" : "/usr/share/orvn_pci.ids");
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlantedIdsTest,
    ::testing::Values(PlantCase{"WorldWritable", Planted::world_writable, false},
                      PlantCase{"GroupWritable", Planted::group_writable, false},
                      PlantCase{"Fifo", Planted::fifo, false},
                      PlantCase{"Link", Planted::link, false},
                      PlantCase{"OtherOwner", Planted::other_owner, false},
                      PlantCase{"Private", Planted::private_file, true}),
    [](const ::testing::TestParamInfo<PlantCase>& i) { return std::string(i.param.name); });

// The "0x" in front and the line end are skipped, and each pair of digits gives one byte, in the
// order written.
TEST(StorageText, HexPairsBecomeBytes) {
  uint8_t out[8];
  ConvertStrArrToHex(out, "0x20000024ff123456\n", 8);
  const uint8_t want[8] = {0x20, 0x00, 0x00, 0x24, 0xff, 0x12, 0x34, 0x56};
  EXPECT_EQ(memcmp(out, want, 8), 0);
  ConvertStrArrToHex(out, "ABC", 8);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0x00) << "an odd last digit is ignored";
  // out[0] still holds 0xAB from the call before, so the zero shows that a null text clears it.
  ConvertStrArrToHex(out, nullptr, 8);
  EXPECT_EQ(out[0], 0);
}

class StorageTest : public DiscoveryTest {};

// The second function starts as a copy of the first, so both have the same MAC address, and only
// the fields set again differ. The FCoE record comes first in the list although it was added last.
TEST_F(StorageTest, IscsiAndFcoeFunctionsBecomeRecordsWithTheirHostFacts) {
  sim::mgmt::StorageSetup iscsi;
  iscsi.pci = "0000:05:00.3";
  iscsi.driver = "ardoi";
  iscsi.version = "8.37.1.0";
  iscsi.host_name = "host7";
  iscsi.vendor = 0x1F5A;
  iscsi.device = 0x165E;
  iscsi.revision = 0;
  iscsi.speed = "100 Gbit";
  iscsi.mac = "02:4f:56:aa:bb:03";
  sim::mgmt::add_storage_function(host_, iscsi);
  sim::mgmt::StorageSetup fcoe = iscsi;
  fcoe.pci = "0000:05:00.2";
  fcoe.driver = "ardof";
  fcoe.host_name = "host8";
  fcoe.device = 0x165C;
  fcoe.revision = 3;
  fcoe.port_state = "Linkdown";
  fcoe.speed = "10 Gbit";
  sim::mgmt::add_storage_function(host_, fcoe);
  sim::mgmt::add_pci_ids(host_, "1f5a  Orvane Corporation\n\t165c  OV2500 FCoE Function\n"
                                "\t165e  OV2500 iSCSI Function\n");
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  ADAPTER_INFO* f = tsmapi.phy_list.head;
  ASSERT_NE(f, nullptr);
  ADAPTER_INFO* i = f->next;
  ASSERT_NE(i, nullptr);

  EXPECT_STREQ(f->service_name, "host8");
  EXPECT_EQ(f->flags & 0xC, 0x4u);
  EXPECT_STREQ(f->fcoe_host_name, "host8");
  EXPECT_EQ(f->link_status, 5u);
  // "10 Gbit" gives code 5 and "100 Gbit", checked below, gives 10. The first text's number begins
  // the second's, so comparing only the leading digits would mix them up.
  EXPECT_EQ(f->line_speed, 5u);
  EXPECT_EQ(f->fcoe_wwn_node_name[3], 0x24);
  // The MAC fields hold the six address bytes at indexes 2 to 7, so the first byte, 0x02, is at 2
  // and the last, 0x03, at 7.
  EXPECT_EQ(f->fcoe_mac_addr[7], 0x03);
  EXPECT_STREQ(f->adapter.description, "OV2500 FCoE Function FCoE Adapter");

  EXPECT_STREQ(i->service_name, "host7");
  EXPECT_EQ(i->adapter.nic_type, 6u);
  EXPECT_EQ(i->flags & 0xC, 0x8u);
  EXPECT_STREQ(i->driver_name, "ardoi");
  EXPECT_STREQ(i->adapter.product_name, "ardoi");
  EXPECT_EQ(i->domain, 0u);
  EXPECT_EQ(i->function, 3u);
  EXPECT_EQ(i->duplex_mode, 2u);
  EXPECT_EQ(i->adapter.driver_loaded, 1u);
  EXPECT_EQ(i->link_status, 4u);
  EXPECT_EQ(i->line_speed, 10u) << "100 Gbit is not taken for 10 Gbit";
  EXPECT_EQ(i->phy_link_speed_mbps, 100000u);
  EXPECT_EQ(i->iscsi_mac_addr[2], 0x02);
  EXPECT_EQ(i->iscsi_mac_addr[7], 0x03);
  OVmapiUninitialize();
}

TEST_F(StorageTest, StorageTitlesAsBuiltBeforeThePciCompletion) {
  // Without a PCI list entry the record keeps the title it was built with.
  host_.add_dir("/sys/bus/pci/drivers/ardoi/0000:09:00.0/host3");
  host_.add_file("/sys/bus/pci/drivers/ardoi/0000:09:00.0/vendor", "0x1f5a\n");
  host_.add_file("/sys/bus/pci/drivers/ardoi/0000:09:00.0/device", "0x165e\n");
  std::string config(256, '\0');
  // Byte 8 of PCI configuration space is the revision, which appears in the title as "(Revision
  // 5)".
  config[8] = 0x05;
  host_.add_file("/sys/bus/pci/drivers/ardoi/0000:09:00.0/config", config);
  sim::mgmt::add_pci_ids(host_, "1f5a  Orvane Corporation\n\t165e  OV2500 iSCSI Function\n");
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  ASSERT_NE(tsmapi.phy_list.head, nullptr);
  EXPECT_STREQ(tsmapi.phy_list.head->adapter.title,
               "OV2500 iSCSI Function iSCSI Adapter (Revision 5)");
  OVmapiUninitialize();

  // A revision of 0 adds nothing to the title. The library was uninitialised above, so the next
  // initialisation reads the rewritten file.
  config[8] = 0;
  host_.add_file("/sys/bus/pci/drivers/ardoi/0000:09:00.0/config", config);
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  EXPECT_STREQ(tsmapi.phy_list.head->adapter.title, "OV2500 iSCSI Function iSCSI Adapter");
  OVmapiUninitialize();
}

TEST_F(StorageTest, ProductNamesAreLookedUpInTheVendorsBlockOnly) {
  // A vendor line starts in the first column, a device line with one tab and a subsystem line with
  // two. Device 7777 stands under the vendor after 1f5a, so a search that ran past the end of its
  // own block would find it.
  sim::mgmt::add_pci_ids(host_,
                         "# comment\n"
                         "0abc  Small Vendor\n"
                         "\t0012  Small Device\n"
                         "\t\t0abc 0001  Its subsystem\n"
                         "1f5a  Orvane Corporation\n"
                         "\t165e  OV2500 iSCSI Function\n"
                         "\t1165e  not a device line\n"
                         "1f5b  Orvane (earlier line)\n"
                         "\t7777  Only in the earlier line\n");
  // Ids have to be compared as four digits: 0x0abc printed without padding is "abc" and would miss
  // the line "0abc".
  char name[64];
  struct Case {
    uint32_t vendor, device;
    const char* want;
  } cases[] = {
      {0x0abc, 0x0012, "Small Device"},        // written with leading zeros
      {0x1f5a, 0x165e, "OV2500 iSCSI Function"},
      {0x1f5a, 0x7777, "unchanged"},           // belongs to another vendor's block
      {0x1f5a, 0x0001, "unchanged"},           // only a subsystem id
      {0x9999, 0x0012, "unchanged"},           // no such vendor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Refilled for each row, because a failed lookup leaves the buffer as it was and a name from
    // the row before would otherwise remain.
    strcpy(name, "unchanged");
    ReadDataFromPciIds(c.vendor, c.device, name, sizeof name);
    EXPECT_STREQ(name, c.want);
  }
}

}  // namespace
