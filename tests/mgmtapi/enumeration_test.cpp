/*
 * Runs the management library against a simulated host and checks what it lists and what it
 * answers for each handle. A test first fills `host_`, then starts the library with
 * `OVmapiInitializeEx(1)`, since start-up is what turns the simulated adapters into records; after
 * that it compares API answers with the host's facts and with the records in the global `tsmapi`
 * lists. Changes made to `host_` after start-up test which facts a call reads afresh. Buffers are
 * often prefilled with 0xEE or 'x', so a field that a call must leave alone can be told from one
 * it wrote.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "mgmt_fixture.h"
#include "mgmtapi/link_status.h"
#include "ovmapi_info.h"
#include "host/adapter.h"
#include "host/registry.h"
#include "sim/demo_host.h"
#include "family46020/chip_map.h"
#include "sim/family46020/storage_host.h"
#include "sim/family483xx/w8_adapter.h"
#include "tests/support/offload_hosts.h"

namespace {

using mgmttest::mac_text;
using mgmttest::unique_mac;

class EnumerationTest : public mgmttest::LibraryTest {
 protected:
  // Has to run before `OVmapiInitializeEx`, or start-up finds no adapters. The host it makes has
  // six physical functions; with no offload children they take handles 1 to 6, eth0 being 1, eth2
  // being 3 and host7 being 6.
  void build() {
    std::array<sim::Mac, 4> macs;
    for (auto& m : macs) {
      m = unique_mac();
      janitor_.watch_mac(mac_text(m));
    }
    ports_ = sim::demo::build(host_, macs);
  }
  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. A failed
  // lookup therefore marks the test as failed but lets it run on with whatever `h` holds.
  uint32_t handle(const char* name) {
    uint32_t h = 0;
    EXPECT_EQ(OVmapiGetHandleByServiceName(name, &h), 0u) << name;
    return h;
  }
  void add_offload_hosts(const char* fc_over) { testsupport::add_offload_hosts(host_, fc_over); }

  sim::Host host_;
  // Holds a reference to `host_`, so it must stay declared after it: members are built in
  // declaration order and destroyed in reverse.
  platform::ScopedPlatform use_{host_};
  sim::demo::Ports ports_;
};

TEST_F(EnumerationTest, EveryCallAnswersNotInitialisedBeforeStartUp) {
  uint32_t n = 0, h = 0, handles[4];
  char buf[32];
  OV_NIC_PCI_INFO pci = {};
  // The records carry a version the calls accept, so that the missing start-up is the reason for
  // the 39 and not a version refusal.
  pci.version = 1;
  OV_LINK_STATUS_EX st = {};
  st.version = 1;
  EXPECT_EQ(OVmapiGetNumPhyNicEx(&n), 39u);
  EXPECT_EQ(OVmapiGetNumPhyNic(&n), 39u);
  EXPECT_EQ(OVmapiGetAllPhyNicHandles(handles, 4), 39u);
  EXPECT_EQ(OVmapiGetHandleByServiceName("eth0", &h), 39u);
  EXPECT_EQ(OVmapiGetServiceName(1, buf, sizeof buf), 39u);
  EXPECT_EQ(OVmapiGetNicPciInfo(1, &pci), 39u);
  uint32_t len = sizeof buf;
  EXPECT_EQ(OVmapiGetIpAddrInfo(1, 0, buf, &len), 39u);
  EXPECT_EQ(RetrieveLinkStatusEx(1, &st, 0), 39u);
  OV_LINK_STATUS_EX* recs[] = {&st};
  // This call reports per record: it returns 0 even with no library running, and the failure is
  // found in the record's own status.
  st.handle = 1;
  EXPECT_EQ(GetAllIPInfo(recs, 1), 0u);
  EXPECT_EQ(st.status, 4u) << "no registry: every record is unknown";
}

TEST_F(EnumerationTest, HostWithoutAdaptersCountsNone) {
  sim::mgmt::prepare_host(host_);
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  // Starts at 9 so that the zero below must have been written by the call.
  uint32_t n = 9;
  EXPECT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
  EXPECT_EQ(n, 0u);
  // A null array is accepted here because there are no handles to store.
  EXPECT_EQ(OVmapiGetAllPhyNicHandles(nullptr, 0), 0u);
}

TEST_F(EnumerationTest, HandlesComeInListOrderAndAShortArrayIsLeftUntouched) {
  build();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  uint32_t n = 0;
  ASSERT_EQ(OVmapiGetNumPhyNic(&n), 0u);
  ASSERT_EQ(n, 6u);
  uint32_t handles[6];
  // A recognisable filler: a partial copy into the short array would show as a changed word.
  memset(handles, 0xEE, sizeof handles);
  // Five places for six handles give 3, with no handles copied, so a caller can't mistake a cut
  // list for a full one.
  EXPECT_EQ(OVmapiGetAllPhyNicHandles(handles, 5), 3u);
  for (uint32_t h : handles) EXPECT_EQ(h, 0xEEEEEEEEu);
  ASSERT_EQ(OVmapiGetAllPhyNicHandles(handles, 6), 0u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(handles[i], i + 1);
}

TEST_F(EnumerationTest, NamesAndHandlesMapBothWays) {
  build();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  uint32_t h = 77;
  // The lookup ignores case: "ETH2" finds eth2, the third record, and so gives handle 3.
  EXPECT_EQ(OVmapiGetHandleByServiceName("ETH2", &h), 0u);
  EXPECT_EQ(h, 3u);
  EXPECT_EQ(OVmapiGetHandleByServiceName("host7", &h), 0u);
  EXPECT_EQ(h, 6u);
  // An empty name, a null name and a null result pointer are all parameter errors (5), distinct
  // from a well-formed name that nobody has (51).
  EXPECT_EQ(OVmapiGetHandleByServiceName("", &h), 5u);
  EXPECT_EQ(OVmapiGetHandleByServiceName(nullptr, &h), 5u);
  EXPECT_EQ(OVmapiGetHandleByServiceName("eth0", nullptr), 5u);
  EXPECT_EQ(OVmapiGetHandleByServiceName("eth9", &h), 51u);
  // The failed lookup cleared the 6 left by host7, so a caller that ignores the status does not go
  // on with an old handle.
  EXPECT_EQ(h, 0u);

  char buf[16];
  EXPECT_EQ(OVmapiGetServiceName(3, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "eth2");
  // "eth2" takes five bytes with its NUL, so a size of 4 is one short and is refused instead of
  // cut.
  EXPECT_EQ(OVmapiGetServiceName(3, buf, 4), 3u);
  EXPECT_EQ(OVmapiGetServiceName(3, nullptr, 16), 5u);
  EXPECT_EQ(OVmapiGetServiceName(99, buf, sizeof buf), 4u);
}

// The offload drivers' sysfs with FCoE over a VLAN of eth0.
TEST_F(EnumerationTest, OffloadChildrenAreFoundAndAnFcoeChildsNameIsRefreshed) {
  build();
  add_offload_hosts("eth0.100");
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  // The value 2 goes with a registered iSCSI offload transport; without one the mode stays 0 and
  // no iSCSI child is listed.
  EXPECT_EQ(tsmapi.iscsi_mode, 2u);

  // Renders each child as "name handle parent", plus " bound" if its driver is loaded, so one
  // vector comparison covers list order, numbering, the parent link and the driver flag.
  auto names = [](const ADAPTER_LIST& list) {
    std::vector<std::string> out;
    for (ADAPTER_INFO* c = list.head; c; c = c->next)
      out.push_back(std::string(c->service_name) + " " + std::to_string(c->handle) + " " +
                    c->parent->service_name + (c->adapter.driver_loaded ? " bound" : ""));
    return out;
  };
  // The VLAN is resolved to its base interface: FCoE over eth0.100 gives a child named fcoe_eth0
  // whose parent is eth0. Handle 5 now belongs to this child, so handles of later functions depend
  // on which children were found.
  EXPECT_EQ(names(tsmapi.fcoe_list), (std::vector<std::string>{"fcoe_eth0 5 eth0 bound"}))
      << "children take the counter where the interfaces left it";
  EXPECT_EQ(names(tsmapi.iscsi_list),
            (std::vector<std::string>{"iscsi_eth1 6 eth1 bound", "iscsi_eth2 7 eth2 bound"}));
  ASSERT_NE(tsmapi.iscsi_list.tail, nullptr);
  // The record keeps a MAC in eight bytes, two zeros ahead of the six address bytes, so the
  // comparison has to cover all eight.
  const uint8_t iser_mac[8] = {0, 0, 0x02, 0x4f, 0x56, 0xaa, 0xbb, 0x07};
  EXPECT_EQ(memcmp(tsmapi.iscsi_list.tail->iscsi_mac_addr, iser_mac, 8), 0);

  // The FC host goes down and another of eth0 comes up: asking the child's
  // name moves it to the host that is online.
  ADAPTER_INFO* fcoe = tsmapi.fcoe_list.head;
  ASSERT_NE(fcoe, nullptr);
  EXPECT_STREQ(fcoe->fcoe_host_name, "host4");
  host_.add_file("/sys/class/fc_host/host4/port_state", "Linkdown\n");
  sim::family46020::add_fc_host(host_, "host2", "eth0");
  char buf[16];
  EXPECT_EQ(OVmapiGetServiceName(fcoe->handle, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "fcoe_eth0");
  // The query changes the existing record in place, so the pointer taken before the switch already
  // shows host2. The handle and the service name stay the same for the caller.
  EXPECT_STREQ(fcoe->fcoe_host_name, "host2");
  EXPECT_EQ(fcoe->adapter.driver_loaded, 1u);
  uint32_t n = 0;
  OVmapiGetNumPhyNicEx(&n);
  EXPECT_EQ(n, 6u) << "children are not physical adapters";
}

// What a child says of its PCI function and chip against its parent's
// facts: the record, then what OVmapiGetPhyNic tells the caller.
void ExpectParentsFacts(ADAPTER_INFO* c) {
  SCOPED_TRACE(c->service_name);
  const ADAPTER_INFO* p = c->parent;
  ASSERT_NE(p, nullptr);
  // The parent's own values are checked first, because two unfilled records would also compare
  // equal and the tests below would prove nothing.
  EXPECT_NE(p->mem_base_low, 0u) << "the parent's register window is known";
  EXPECT_NE(p->chip_rev_id, 0u) << "the parent's chip is known";
  EXPECT_EQ(c->mem_base_low, p->mem_base_low);
  EXPECT_EQ(c->mem_base_high, p->mem_base_high);
  EXPECT_EQ(c->pci_base_addr, p->pci_base_addr);
  EXPECT_EQ(c->bar_size, p->bar_size);
  EXPECT_EQ(c->irq, p->irq);
  EXPECT_EQ(c->chip_rev_id, p->chip_rev_id);
  EXPECT_EQ(c->phy_id, p->phy_id);
  EXPECT_EQ(c->flags, p->flags);
  // Here the unread value is all ones, not zero, so the check for a known id differs from the ones
  // above.
  EXPECT_NE(p->vendor_id, 0xFFFFFFFFu) << "the parent's PCI ids are known";
  EXPECT_EQ(c->vendor_id, p->vendor_id);
  EXPECT_EQ(c->device_id, p->device_id);
  EXPECT_EQ(c->subsystem_vendor_id, p->subsystem_vendor_id);
  EXPECT_EQ(c->subsystem_id, p->subsystem_id);
  EXPECT_EQ(c->revision_id, p->revision_id);
  if (strcmp(c->driver_name, "ardor") == 0)
    EXPECT_STREQ(c->manufacturer, p->manufacturer) << "an iSER child names its parent's vendor";
  else
    EXPECT_STREQ(c->manufacturer, "Orvane Corporation");

  OV_ADAPTER_INFO_EX info;
  memset(&info, 0, sizeof info);
  info.version = 9;
  ASSERT_EQ(OVmapiGetPhyNic(c->handle, &info), 0u);
  EXPECT_EQ(info.chip_rev_id, p->chip_rev_id);
  // The shift drops the lowest four bits: a chip word of 0x12345 would be reported as chip id
  // 0x1234.
  EXPECT_EQ(info.chip_id, p->chip_rev_id >> 4) << "a child's chip id is its chip word >> 4";
  EXPECT_EQ(info.mem_base_low, p->mem_base_low);
  EXPECT_EQ(info.mem_base_high, p->mem_base_high);
  EXPECT_EQ(info.irq, p->irq);
  EXPECT_EQ(info.bar_size, p->bar_size);
  EXPECT_EQ(info.flags, p->flags);
  EXPECT_EQ(info.vendor_id, p->vendor_id);
  EXPECT_EQ(info.device_id, p->device_id);
}

// A child is its parent's PCI function: once start-up (or a refresh) has
// read the parent's ids, register window and chip, the child carries them.
TEST_F(EnumerationTest, OffloadChildrenCarryTheirParentsPciAndChipFacts) {
  build();
  add_offload_hosts("eth0");
  sim::w8::Setup rook;
  rook.chip = sim::w8::Chip::rook;
  // Gives the adapter at this address a management processor before start-up. `ExpectParentsFacts`
  // demands a nonzero chip word of each parent, so this has to be in place when the library reads
  // the chips.
  sim::w8::attach_mcp(host_, *host_.find_adapter("0000:05:00.0"), rook);
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);

  // The first pass sees the records as start-up left them; the refresh at the end of the body
  // prepares the second pass.
  for (const char* when : {"start-up", "refresh"}) {
    SCOPED_TRACE(when);
    // Collected again in each pass, so no record pointer taken before a refresh is used after it.
    std::vector<ADAPTER_INFO*> children;
    for (const ADAPTER_LIST* list : {&tsmapi.iscsi_list, &tsmapi.fcoe_list})
      for (ADAPTER_INFO* c = list->head; c; c = c->next) children.push_back(c);
    ASSERT_EQ(children.size(), 3u) << "iSCSI of eth1, iSER of eth2, FCoE of eth0";
    for (ADAPTER_INFO* c : children) ExpectParentsFacts(c);
    ASSERT_EQ(OVmapiRefreshData(), 0u);
  }
}

// What OVmapiGetPhyNic learns of a child (its parent's MTU) is stored in the
// child's own record, whichever list holds it.
TEST_F(EnumerationTest, AChildsRefreshedFactsAreStoredInItsRecord) {
  build();
  add_offload_hosts("eth0");
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  std::vector<ADAPTER_INFO*> children;
  for (const ADAPTER_LIST* list : {&tsmapi.iscsi_list, &tsmapi.fcoe_list})
    for (ADAPTER_INFO* c = list->head; c; c = c->next) children.push_back(c);
  ASSERT_EQ(children.size(), 3u) << "iSCSI of eth1, iSER of eth2, FCoE of eth0";
  // Raised before each use, so the three children see 2001, 2002 and 2003. With a different MTU
  // per parent, a value stored in another child's record would be noticed.
  int mtu = 2000;
  for (ADAPTER_INFO* c : children) {
    SCOPED_TRACE(c->service_name);
    host_.find_interface(c->parent->service_name)->mtu = ++mtu;
    OV_ADAPTER_INFO_EX info;
    memset(&info, 0, sizeof info);
    info.version = 9;
    ASSERT_EQ(OVmapiGetPhyNic(c->handle, &info), 0u);
    EXPECT_EQ(info.mtu, uint32_t(mtu));
    // The reply alone is not enough: the record must hold the new MTU too, for iSCSI and FCoE
    // children alike.
    EXPECT_EQ(c->mtu, uint32_t(mtu));
  }
}

// Start-up keeps no virtual function; the children found on one go with it
// and the other children stay.
TEST_F(EnumerationTest, ChildrenOfADroppedVirtualFunctionAreDroppedWithIt) {
  build();
  sim::mgmt::NicSetup vf;
  vf.pci = "0000:03:02.0";
  vf.ifname = "eth7";
  vf.driver = "velkx";
  vf.version = "7.14.2";
  vf.vendor = static_cast<uint16_t>(kEarlierVendorId);
  vf.device = 0x46F0;
  vf.subsystem_vendor = vf.vendor;
  vf.subsystem_device = 0x1001;
  vf.mac = unique_mac();
  janitor_.watch_mac(mac_text(vf.mac));
  sim::mgmt::add_nic(host_, vf, std::make_shared<sim::mgmt::NicDriver>());
  using namespace sim::family46020;
  // eth7 gets one iSCSI and one FCoE child, while eth0 gets an FCoE child. Dropping eth7 must thus
  // empty one list and take a single entry out of the other.
  add_iscsi_transport(host_, "velki");
  add_iscsi_host(host_, "host3", "eth7");
  add_fc_host(host_, "host4", "eth7");
  add_fc_host(host_, "host5", "eth0");
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);

  // Every child still listed answers through a parent that exists.
  for (const ADAPTER_LIST* list : {&tsmapi.iscsi_list, &tsmapi.fcoe_list})
    for (ADAPTER_INFO* c = list->head; c; c = c->next) {
      OV_ADAPTER_INFO_EX info;
      memset(&info, 0, sizeof info);
      info.version = 9;
      EXPECT_EQ(OVmapiGetPhyNic(c->handle, &info), 0u) << c->service_name;
    }
  uint32_t h = 0;
  EXPECT_EQ(OVmapiGetHandleByServiceName("eth7", &h), OVMAPI_NIC_NOT_FOUND);
  EXPECT_EQ(tsmapi.iscsi_list.head, nullptr);
  ASSERT_NE(tsmapi.fcoe_list.head, nullptr);
  // With one child left, head and tail must meet and `prev` must be null; a link still leading to
  // the removed record would break a later walk.
  EXPECT_EQ(tsmapi.fcoe_list.head, tsmapi.fcoe_list.tail);
  EXPECT_STREQ(tsmapi.fcoe_list.head->service_name, "fcoe_eth0");
  EXPECT_EQ(tsmapi.fcoe_list.head->prev, nullptr);
  ExpectParentsFacts(tsmapi.fcoe_list.head);
}

TEST_F(EnumerationTest, WithoutTheOffloadTransportOnlyTheFcoeChildIsFound) {
  build();
  using namespace sim::family46020;
  // The SCSI host exists, but no transport is registered for it, which is what keeps the iSCSI
  // list empty.
  add_iscsi_host(host_, "host3", sim::demo::kVelkxPort1);
  // A host that is down still yields a child; its state shows only in `driver_loaded`.
  add_fc_host(host_, "host4", "eth1", "Linkdown");
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  EXPECT_EQ(tsmapi.iscsi_mode, 0u);
  EXPECT_EQ(tsmapi.iscsi_list.head, nullptr);
  ASSERT_NE(tsmapi.fcoe_list.head, nullptr);
  EXPECT_STREQ(tsmapi.fcoe_list.head->service_name, "fcoe_eth1");
  EXPECT_EQ(tsmapi.fcoe_list.head->adapter.driver_loaded, 0u) << "its FC host is down";
}

TEST_F(EnumerationTest, PciRecordVersionsFillTheirFields) {
  build();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  OV_NIC_PCI_INFO v1;
  memset(&v1, 0xEE, sizeof v1);
  v1.version = 1;
  ASSERT_EQ(OVmapiGetNicPciInfo(1, &v1), 0u);
  EXPECT_EQ(v1.vendor_id, 0x1F5B);
  EXPECT_EQ(v1.device_id, 0x46A0);
  EXPECT_EQ(v1.subsystem_id, 0x1001);
  EXPECT_STREQ(v1.manufacturer, "Orvane Corporation");
  EXPECT_EQ(v1.bus, 0xEEEEEEEEu) << "version 1 stops at the name";

  OV_NIC_PCI_INFO v2;
  memset(&v2, 0, sizeof v2);
  v2.version = 2;
  ASSERT_EQ(OVmapiGetNicPciInfo(2, &v2), 0u);
  // Handle 2 is the second function of the same card: bus 3, device 0, function 1, as in
  // 0000:03:00.1.
  EXPECT_EQ(v2.bus, 3u);
  EXPECT_EQ(v2.device, 0u);
  EXPECT_EQ(v2.function, 1u);
  EXPECT_EQ(v2.slot_number, 2);
  EXPECT_EQ(v2.revision_id, 0x10u);
  EXPECT_NE(v2.mem_base_low, 0u);

  // Version 3 is one past the newest this call knows. It is still set when handle 99 is asked for,
  // so the 4 there shows that the handle is looked up before the version is judged.
  v2.version = 3;
  EXPECT_EQ(OVmapiGetNicPciInfo(2, &v2), 54u);
  EXPECT_EQ(OVmapiGetNicPciInfo(99, &v2), 4u);
}

TEST_F(EnumerationTest, IpFactsHonourTheCallersCapacity) {
  build();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  char buf[OVMAPI_IP_TEXT_SIZE];
  uint32_t len = 0;
  // A null buffer turns the call into a size query: it succeeds with a length of 0 and writes back
  // the capacity to provide, 256 bytes.
  EXPECT_EQ(OVmapiGetIpAddrInfo(1, 0, nullptr, &len), 0u);
  EXPECT_EQ(len, 256u);

  len = sizeof buf;
  ASSERT_EQ(OVmapiGetIpAddrInfo(1, OVMAPI_IP_ADDRESS, buf, &len), 0u);
  EXPECT_STREQ(buf, "192.168.10.5");
  EXPECT_EQ(len, 12u);
  len = sizeof buf;
  ASSERT_EQ(OVmapiGetIpAddrInfo(1, OVMAPI_IP_SUBNET_MASK, buf, &len), 0u);
  EXPECT_STREQ(buf, "255.255.255.0");

  memset(buf, 'x', sizeof buf);
  len = 12;  // one byte short of the address and its NUL
  EXPECT_EQ(OVmapiGetIpAddrInfo(1, OVMAPI_IP_ADDRESS, buf, &len), 3u);
  EXPECT_EQ(buf[0], 'x') << "nothing written";

  // The gateway comes from the routing table that `netstat -nr` prints, so the output must be
  // scripted before the query. The default route's second column is the expected answer.
  host_.script_command({"netstat", "-nr"},
                       {0,
                        "Kernel IP routing table\n"
                        "Destination Gateway Genmask Flags MSS Window irtt Iface\n"
                        "0.0.0.0 192.168.10.1 0.0.0.0 UG 0 0 0 eth0\n",
                        true});
  len = sizeof buf;
  ASSERT_EQ(OVmapiGetIpAddrInfo(1, OVMAPI_IP_GATEWAY, buf, &len), 0u);
  EXPECT_STREQ(buf, "192.168.10.1");
  // The gateway text needs 13 bytes with its NUL; with 4 the call gives 3 and leaves the buffer as
  // it was, just as for the address.
  len = 4;
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(OVmapiGetIpAddrInfo(1, OVMAPI_IP_GATEWAY, buf, &len), 3u);
  EXPECT_EQ(buf[0], 'x');

  len = sizeof buf;
  // Three different refusals: an unknown item and a missing length pointer are parameter errors
  // (5), an unknown handle is 4.
  EXPECT_EQ(OVmapiGetIpAddrInfo(1, 3, buf, &len), 5u);
  EXPECT_EQ(OVmapiGetIpAddrInfo(1, 0, buf, nullptr), 5u);
  EXPECT_EQ(OVmapiGetIpAddrInfo(42, 0, buf, &len), 4u);
}

TEST_F(EnumerationTest, LinkRecordVersionsFillTheirWords) {
  build();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  uint32_t eth2 = handle("eth2");
  OV_LINK_STATUS_EX st;
  memset(&st, 0xEE, sizeof st);
  st.version = 1;
  ASSERT_EQ(RetrieveLinkStatusEx(eth2, &st, 1), 0u);
  EXPECT_EQ(st.link.link_up, 1u);
  // Speed code 7 stands for 25G, which the record also gives in kbps as 25,000,000.
  EXPECT_EQ(st.link.line_speed, 7u);
  EXPECT_EQ(st.link.full_duplex, 1u);
  EXPECT_EQ(st.speed_kbps, 25000000u);
  EXPECT_EQ(st.driver_loaded, 1u);
  EXPECT_EQ(st.drv_ver_major, 8u);
  EXPECT_EQ(st.handle, eth2);
  EXPECT_EQ(st.status, 0u);
  // eth2 is the third record of the physical list, hence the two steps from the head.
  EXPECT_STREQ(st.permanent_mac_addr, tsmapi.phy_list.head->next->next->adapter.permanent_mac_addr);
  // A version 1 caller may have a shorter record, so the words of later versions must keep their
  // filler.
  EXPECT_EQ(st.speed_mbps, 0xEEEEEEEEu);
  EXPECT_EQ(st.pause_flags, 0xEEEEEEEEu);
  EXPECT_EQ(st.temperature, 0xEEEEEEEEu);

  memset(&st, 0xEE, sizeof st);
  st.version = 4;
  // The last argument asks for IP facts: it was 1 above and is 0 here, so the address text must
  // keep its filler.
  ASSERT_EQ(RetrieveLinkStatusEx(eth2, &st, 0), 0u);
  EXPECT_EQ(st.pause_flags, 0x80000001u);
  EXPECT_EQ(st.ip_addr[0], static_cast<char>(0xEE)) << "no IP facts asked";

  st.version = 5;
  EXPECT_EQ(RetrieveLinkStatusEx(eth2, &st, 0), 54u);
  // Back to a valid version, so that the 4 can only concern the handle.
  st.version = 1;
  EXPECT_EQ(RetrieveLinkStatusEx(999, &st, 0), 4u);
}

// A refresh that fails leaves the placeholders as the caller's answer: no
// link and no speed, not the facts of an earlier call.
TEST_F(EnumerationTest, AFailedRefreshAnswersNoLinkAndNoSpeed) {
  build();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  OV_LINK_STATUS_EX st = {};
  st.version = 1;
  auto link_of_eth2 = [&] { return RetrieveLinkStatusEx(handle("eth2"), &st, 0); };
  ASSERT_EQ(link_of_eth2(), 0u);
  ASSERT_EQ(st.link.line_speed, 7u) << "up at 25G";
  // Both the settings request and the link request have to fail, or the call could still learn the
  // link from the other one. `st` is not cleared in between, so an untouched field would still
  // show the 25G link.
  for (uint32_t cmd : {ETHTOOL_GSET, ETHTOOL_GLINK}) host_.fail_ethtool("eth2", cmd, EIO);
  ASSERT_EQ(link_of_eth2(), 0u);
  EXPECT_EQ(st.link.link_up, 0u);
  EXPECT_EQ(st.link.line_speed, 0u);
}

TEST_F(EnumerationTest, LinkOfAFamilyIsWhatItsBackEndAnswers) {
  build();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  OV_LINK_STATUS_EX st;
  memset(&st, 0, sizeof st);
  st.version = 2;
  uint32_t eth1 = handle("eth1");
  // A normal answer first: the call succeeds and reports no link. The 98 below thus comes from
  // clearing the shared memory base and not from the port being down.
  ASSERT_EQ(RetrieveLinkStatusEx(eth1, &st, 0), 0u);
  EXPECT_EQ(st.link.link_up, 0u) << "eth1 has no link";
  // A chip whose firmware has not published its shared memory.
  for (const auto& a : host_.adapters())
    if (a->ifname == sim::demo::kVelkxPort1) a->registers->set_reg32(family46020::kRegShmemBase, 0);
  EXPECT_EQ(RetrieveLinkStatusEx(eth1, &st, 0), 98u) << "the back-end's status, unchanged";
}

// A fourth-generation port with its management firmware: version 4 adds
// the firmware's temperature reading.
TEST_F(EnumerationTest, TemperatureOfAFourthGenerationPortIsItsFirmwaresReading) {
  // Uses a bare host instead of `build()`, so the one port added below is the one found as eth0.
  sim::mgmt::prepare_host(host_);
  sim::w8::Setup s;
  s.mac = unique_mac();
  janitor_.watch_mac(mac_text(s.mac));
  sim::w8::W8Function fn = sim::w8::add_w8_function(host_, s);
  // Puts 61 into the firmware's shared memory, at offset 20 of its global section, where the
  // version 4 call is to find it.
  fn.mcp->write_register(sim::w8::Mcp::kSharedStart + 0x20000 + sim::w8::kGlobalSection + 20, 61);
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  OV_LINK_STATUS_EX st;
  memset(&st, 0xEE, sizeof st);
  st.version = 4;
  ASSERT_EQ(RetrieveLinkStatusEx(handle("eth0"), &st, 0), 0u);
  EXPECT_EQ(st.temperature, 61u);
  st.version = 3;
  // The call before left 61 here, so the filler is put back to show that version 3 does not write
  // the word.
  st.temperature = 0xEEEEEEEEu;
  ASSERT_EQ(RetrieveLinkStatusEx(handle("eth0"), &st, 0), 0u);
  EXPECT_EQ(st.temperature, 0xEEEEEEEEu) << "only version 4 asks";
}

TEST_F(EnumerationTest, StorageFunctionLinkComesFromItsScsiHost) {
  build();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  OV_LINK_STATUS_EX st;
  memset(&st, 0, sizeof st);
  st.version = 3;
  uint32_t host7 = handle("host7");
  ASSERT_EQ(RetrieveLinkStatusEx(host7, &st, 0), 0u);
  EXPECT_EQ(st.link.link_up, 1u);
  // Code 5 goes with 10000 Mbps, as 7 does with 25G.
  EXPECT_EQ(st.link.line_speed, 5u);
  EXPECT_EQ(st.speed_mbps, 10000u);
  // Only the sysfs file changes and no refresh is asked for: the link query reads the port state
  // again by itself.
  host_.add_file("/sys/class/scsi_host/host7/port_state", "Linkdown\n");
  ASSERT_EQ(RetrieveLinkStatusEx(host7, &st, 0), 0u);
  EXPECT_EQ(st.link.link_up, 0u);
}

TEST_F(EnumerationTest, IpFactsForACallersRecords) {
  build();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  OV_LINK_STATUS_EX a, b;
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  a.handle = 1;
  // No adapter has this handle. The call still returns 0 and fills the first record; the unknown
  // handle shows as status 4 in its own record.
  b.handle = 404;
  OV_LINK_STATUS_EX* recs[] = {&a, &b};
  EXPECT_EQ(GetAllIPInfo(recs, 2), 0u);
  EXPECT_STREQ(a.ip_addr, "192.168.10.5");
  EXPECT_STREQ(a.subnet_mask, "255.255.255.0");
  EXPECT_EQ(a.status, 0u);
  EXPECT_EQ(b.status, 4u);
}

}  // namespace
