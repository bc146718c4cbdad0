/*
 * Checks how iSCSI, FCoE and iSER child records are found in sysfs and attached to their network
 * adapter. Most tests make a parent by hand, lay out a few sysfs entries, and call GetChildInfo or
 * GetIserChildInfo; the child then hangs both on the parent and on a list in the global tsmapi.
 * That global is shared state, so the first fixture saves it, works with empty lists and restores
 * it afterwards. The second fixture lets a normal start-up build the same children from a
 * simulated W6.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "family46020/family46020.h"
#include "fuzz/storage46020_harness.h"
#include "tests/support/fuzz_replay.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "sim/family46020/storage_host.h"
#include "tests/support/family46020_sim.h"

namespace {

using namespace sim::family46020;

// Parents made by hand; the children the calls add to the management API's
// lists are freed again, and the lists put back.
class StorageChildren : public ::testing::Test {
 protected:
  // The handle counter starts at a known value, so the first child must get handle 40 and leave
  // the counter at 41.
  StorageChildren() : saved_(tsmapi) {
    tsmapi.iscsi_list = tsmapi.fcoe_list = ADAPTER_LIST{nullptr, nullptr};
    tsmapi.handle_count = 40;
  }
  ~StorageChildren() override {
    // The children must be freed before tsmapi is restored, because the restore overwrites the
    // list heads that lead to them.
    FreeAdapterList(tsmapi.iscsi_list.head);
    FreeAdapterList(tsmapi.fcoe_list.head);
    tsmapi = saved_;
  }
  ADAPTER_INFO& parent(const char* ifname, const char* driver) {
    // Each record has its own allocation, so a reference returned earlier stays valid when the
    // vector grows. That matters because children keep a pointer to their parent.
    parents_.emplace_back(new ADAPTER_INFO{});
    ADAPTER_INFO& p = *parents_.back();
    strcpy(p.service_name, ifname);
    strcpy(p.driver_name, driver);
    p.bus = 3;
    p.slot_number = 2;
    p.chip_rev_id = 0x46260000;
    p.hMutex = -1;
    p.diag_socket = -1;
    return p;
  }
  sim::Host host_;
  // Declared after host_, so it is set up once the host exists and is undone before the host is
  // destroyed.
  platform::ScopedPlatform use_{host_};
  TSMAPI saved_;
  std::vector<std::unique_ptr<ADAPTER_INFO>> parents_;
};

TEST_F(StorageChildren, TransportModeIsTheFirstEntryOfTheTransportFolder) {
  EXPECT_EQ(FindIscsi(), 0u) << "no transport folder";
  add_iscsi_transport(host_, "tcp");
  EXPECT_EQ(FindIscsi(), 0u);
  add_iscsi_transport(host_, "tsx213x_iscsi");
  EXPECT_EQ(FindIscsi(), 1u);
  add_iscsi_transport(host_, "velki");
  // Both kinds present: whichever the folder lists first decides.
  std::vector<std::string> order;
  ASSERT_EQ(host_.list_dir("/sys/class/iscsi_transport", order), 0);
  // The folder order is not fixed, so the expected mode is worked out from the same listing.
  // Entries such as tcp match neither kind and are passed over.
  uint32_t first = 0;
  for (const std::string& n : order) {
    if (n == "velki") { first = 2; break; }
    if (n.find("tsx213x") != std::string::npos) { first = 1; break; }
  }
  EXPECT_EQ(FindIscsi(), first);
}

TEST_F(StorageChildren, FcoeHostNamesItsInterfaceUpToTheVlanDot) {
  struct Case {
    const char* over;
    const char* parent;
    bool child;
  };
  // The interface name ends at a dot or a hyphen and must then match in full: eth2.100 and
  // eth2-fcoe both belong to eth2, but eth20 does not, nor does eth2 belong to eth20.
  const Case cases[] = {
      {"eth2.100", "eth2", true}, {"eth2-fcoe", "eth2", true}, {"eth2", "eth2", true},
      {"eth20", "eth2", false},   {"eth2", "eth20", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.over) + " for " + c.parent);
    // The host of the previous row has to go, or it could match in this one. The parent is new in
    // each row too, so its child pointer starts as null.
    host_.remove_tree("/sys/class/fc_host");
    add_fc_host(host_, "host5", c.over);
    ADAPTER_INFO& p = parent(c.parent, "velkx");
    ASSERT_EQ(GetChildInfo(&p), 0u);
    ASSERT_EQ(p.fcoe_child != nullptr, c.child);
    if (!c.child) continue;
    EXPECT_EQ(std::string(p.fcoe_child->service_name), std::string("fcoe_") + c.parent);
    EXPECT_STREQ(p.fcoe_child->fcoe_host_name, "host5");
    EXPECT_EQ(p.fcoe_child->adapter.nic_type, uint32_t(OVMAPI_NIC_FCOE_CHILD));
    EXPECT_EQ(p.fcoe_child->parent, &p);
    EXPECT_EQ(p.fcoe_child->slot_number, 2);
    EXPECT_EQ(p.fcoe_child->adapter.driver_loaded, 1u);
  }
}

TEST_F(StorageChildren, HostsThatAreNotTheFcoeDriversAreSkipped) {
  add_fc_host(host_, "host1", "eth2", "Online", false);                    // no npiv entry
  add_fc_host(host_, "host2", "eth2", "Online", true, "qla2xxx v10.2");    // another driver
  // This host has the right driver name and an npiv entry, but its text says "on eth2" where the
  // driver writes "over eth2", so no interface is taken from it.
  host_.add_file("/sys/class/fc_host/host3/symbolic_name", "velkfc v7.14.2 on eth2\n");
  host_.add_file("/sys/class/fc_host/host3/npiv_vports_inuse", "0\n");
  ADAPTER_INFO& p = parent("eth2", "velkx");
  ASSERT_EQ(GetChildInfo(&p), 0u);
  EXPECT_EQ(p.fcoe_child, nullptr);
}

TEST_F(StorageChildren, AVelkAdapterGetsAnIscsiChildButNoFcoeChild) {
  tsmapi.iscsi_mode = 2;
  add_iscsi_host(host_, "host3", "eth4");
  add_fc_host(host_, "host5", "eth4");
  add_uio(host_, "uio0", "velk_ocon", {"host3"});
  ADAPTER_INFO& p = parent("eth4", "velk");
  ASSERT_EQ(GetChildInfo(&p), 0u);
  ASSERT_NE(p.iscsi_child, nullptr);
  // A matching FCoE host on eth4 does exist; the parent's driver name, velk instead of velkx, is
  // what rules the child out.
  EXPECT_EQ(p.fcoe_child, nullptr);
  EXPECT_STREQ(p.iscsi_child->service_name, "iscsi_eth4");
  EXPECT_EQ(p.iscsi_child->adapter.nic_type, uint32_t(OVMAPI_NIC_ISCSI_CHILD));
  EXPECT_EQ(p.iscsi_child->adapter.driver_loaded, 1u) << "the uio instance serves host3 on eth4";
  EXPECT_EQ(p.iscsi_child->handle, 40u);
  EXPECT_EQ(tsmapi.handle_count, 41u);
}

TEST_F(StorageChildren, IscsiChildNeedsTheOffloadTransport) {
  add_iscsi_host(host_, "host3", "eth2");
  add_fc_host(host_, "host5", "eth2");
  for (uint32_t mode : {0u, 1u}) {
    tsmapi.iscsi_mode = mode;
    ADAPTER_INFO& p = parent("eth2", "velkx");
    ASSERT_EQ(GetChildInfo(&p), 0u);
    EXPECT_EQ(p.iscsi_child, nullptr) << mode;
    EXPECT_NE(p.fcoe_child, nullptr) << "FCoE is searched in mode " << mode;
  }
  // Bound only when a uio instance of the offload driver serves the host.
  tsmapi.iscsi_mode = 2;
  // The uio instance serves the right host but has another driver's name. The child is still
  // created, just not marked as loaded.
  add_uio(host_, "uio1", "other_uio", {"host3"});
  ADAPTER_INFO& p = parent("eth2", "velkx");
  ASSERT_EQ(GetChildInfo(&p), 0u);
  ASSERT_NE(p.iscsi_child, nullptr);
  EXPECT_EQ(p.iscsi_child->adapter.driver_loaded, 0u);
}

TEST_F(StorageChildren, AnFcoePortNotOnlineIsAChildThatTheRenameLeavesAlone) {
  add_fc_host(host_, "host5", "eth2.100", "Linkdown");
  ADAPTER_INFO& p = parent("eth2", "velkx");
  ASSERT_EQ(GetChildInfo(&p), 0u);
  ADAPTER_INFO* c = p.fcoe_child;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->adapter.driver_loaded, 0u);
  EXPECT_FALSE(FcoeDeviceOnLine(c));
  // The made-up name shows whether a rename took place. While the port is down the call returns 0
  // and keeps it; once host9 is online the call returns 1 and replaces the name, the host name and
  // the loaded flag together.
  strcpy(c->service_name, "fcoe_old");
  EXPECT_EQ(UpdateFcoeServiceName(c), 0u);
  EXPECT_STREQ(c->service_name, "fcoe_old");
  // Online on another host: renamed to it.
  add_fc_host(host_, "host9", "eth2");
  EXPECT_EQ(UpdateFcoeServiceName(c), 1u);
  EXPECT_STREQ(c->service_name, "fcoe_eth2");
  EXPECT_STREQ(c->fcoe_host_name, "host9");
  EXPECT_EQ(c->adapter.driver_loaded, 1u);
}

TEST_F(StorageChildren, IserChildCarriesTheInterfacesMacLikeItsParent) {
  add_rdma_device(host_, "ardoe0", "eth6", "02:4f:56:aa:bb:0c");
  host_.add_file("/sys/module/ardor/version", "8.55.3.0\n");
  ADAPTER_INFO& p = parent("eth6", "ardoe");
  p.vendor_id = 0x1F5A;
  ASSERT_EQ(GetIserChildInfo(&p), 0u);
  ADAPTER_INFO* c = p.iscsi_child;
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->service_name, "iscsi_eth6");
  EXPECT_STREQ(c->driver_name, "ardor");
  EXPECT_STREQ(c->adapter.description, "iSER over eth6");
  EXPECT_STREQ(c->adapter.driver_version, "8.55.3.0");
  EXPECT_EQ(c->vendor_id, 0x1F5Au);
  EXPECT_EQ(c->adapter.driver_loaded, 1u);
  // The six address bytes sit at the end of the 8-byte field, behind two zero bytes. Both the
  // child and the parent receive them.
  const uint8_t want[8] = {0, 0, 0x02, 0x4F, 0x56, 0xAA, 0xBB, 0x0C};
  EXPECT_EQ(memcmp(c->iscsi_mac_addr, want, 8), 0);
  EXPECT_EQ(memcmp(p.iscsi_mac_addr, want, 8), 0);
  // Another driver's parent gets none; a malformed address leaves the MAC.
  ADAPTER_INFO& other = parent("eth6", "velkx");
  ASSERT_EQ(GetIserChildInfo(&other), 0u);
  EXPECT_EQ(other.iscsi_child, nullptr);
  host_.add_file("/sys/class/infiniband/ardoe0/device/net/eth6/address", "02:4f:zz\n");
  ADAPTER_INFO& bad = parent("eth6", "ardoe");
  ASSERT_EQ(GetIserChildInfo(&bad), 0u);
  ASSERT_NE(bad.iscsi_child, nullptr);
  const uint8_t zero[8] = {};
  // The first two octets of 02:4f:zz are readable, yet none may be stored: the field stays all
  // zero while the child is still created.
  EXPECT_EQ(memcmp(bad.iscsi_child->iscsi_mac_addr, zero, 8), 0);
}

TEST_F(StorageChildren, HostsAreVisitedFromTheLastNameToTheFirst) {
  // In byte order host10 < host7 < host8: host8 is met first.
  add_fc_host(host_, "host10", "eth2");
  add_fc_host(host_, "host8", "eth2.5");
  add_fc_host(host_, "host7", "eth2");
  ADAPTER_INFO& p = parent("eth2", "velkx");
  ASSERT_EQ(GetChildInfo(&p), 0u);
  ASSERT_NE(p.fcoe_child, nullptr);
  // All three hosts match eth2, so the order of the visit alone decides. Sorting by number would
  // have picked host10.
  EXPECT_STREQ(p.fcoe_child->fcoe_host_name, "host8");
}

TEST_F(StorageChildren, FuzzSeedsAndKeptInputsRunCleanly) {
  // A seed has three parts split by zero bytes: the symbolic name, the port state and the address.
  // The zero is added as a character, because inside a literal it would end the string.
  const std::string seeds[][2] = {
      {"fcoe_child", std::string("velkfc v7.14.2 over eth2.100\n") + '\0' + "Online\n" + '\0' + "02:4f:56:00:00:01\n"},
      {"linkdown", std::string("velkfc v7.14.2 over eth2\n") + '\0' + "Linkdown\n" + '\0' + "02:4f:56:00\n"},
  };
  for (const auto& s : seeds) {
    if (const char* dir = getenv("ORVN_WRITE_FUZZ_SEEDS")) std::ofstream(std::string(dir) + "/" + s[0]) << s[1];
    storage46020_fuzz::run(reinterpret_cast<const uint8_t*>(s[1].data()), s[1].size());
  }
  EXPECT_GE(testsupport::replay_kept_inputs(ORVN_SOURCE_DIR, "storage46020", storage46020_fuzz::run), 2);
}

TEST_F(StorageChildren, FirstLineReaderKeepsWithinTheBuffer) {
  host_.add_file("/sys/class/x/file", "abcdefgh\nsecond\n");
  char out[6] = {'z', 'z', 'z', 'z', 'z', 'z'};
  ReadFileContent("/sys/class/x", "file", out, sizeof out);
  // A six-byte buffer yields four characters and the terminator here. A missing file leaves the
  // buffer as it was.
  EXPECT_STREQ(out, "abcd");
  char kept[4] = "old";
  ReadFileContent("/sys/class/x", "missing", kept, sizeof kept);
  EXPECT_STREQ(kept, "old");
  EXPECT_TRUE(FileFoundInDir("/sys/class/x", "file"));
  // The name must match in full; a prefix of an existing file is not enough.
  EXPECT_FALSE(FileFoundInDir("/sys/class/x", "fil"));
  EXPECT_FALSE(FileFoundInDir("/sys/class/none", "file"));
}

// The registry built at start-up holds the W6's children with handles.
class StorageRegistry : public testsupport::Family46020Sim {
 protected:
  StorageRegistry() { tag_ = 0xAA; }
};

TEST_F(StorageRegistry, InitialisationListsTheIscsiAndFcoeChildren) {
  add(sim::family46020::w6_chip(), 2, testsupport::fixture_nvm46020(testsupport::NvmGen::W6));
  add_iscsi_transport(host_, "velki");
  add_iscsi_host(host_, "host3", "eth0");
  add_uio(host_, "uio0", "velkx_ocon", {"host3"});
  add_fc_host(host_, "host7", "eth1.200");
  // The sysfs entries above must be in place by now, since the children are looked for while the
  // registry is built.
  start();
  ADAPTER_INFO* eth0 = live("eth0");
  ADAPTER_INFO* eth1 = live("eth1");
  ASSERT_NE(tsmapi.iscsi_list.head, nullptr);
  ASSERT_NE(tsmapi.fcoe_list.head, nullptr);
  // The list and the parent point to the same record, not to two copies, so a change made through
  // one is seen through the other.
  EXPECT_EQ(tsmapi.iscsi_list.head, eth0->iscsi_child);
  EXPECT_EQ(tsmapi.fcoe_list.head, eth1->fcoe_child);
  EXPECT_EQ(eth0->fcoe_child, nullptr);
  EXPECT_EQ(eth1->iscsi_child, nullptr);
  ADAPTER_INFO* iscsi = eth0->iscsi_child;
  ADAPTER_INFO* fcoe = eth1->fcoe_child;
  EXPECT_EQ(iscsi->adapter.nic_type, uint32_t(OVMAPI_NIC_ISCSI_CHILD));
  EXPECT_EQ(fcoe->adapter.nic_type, uint32_t(OVMAPI_NIC_FCOE_CHILD));
  EXPECT_STREQ(iscsi->service_name, "iscsi_eth0");
  EXPECT_STREQ(fcoe->service_name, "fcoe_eth1");
  EXPECT_EQ(iscsi->adapter.driver_loaded, 1u);
  EXPECT_EQ(fcoe->adapter.driver_loaded, 1u);
  EXPECT_NE(iscsi->handle, 0u);
  EXPECT_NE(fcoe->handle, 0u);
  EXPECT_NE(iscsi->handle, fcoe->handle);
  for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next) {
    EXPECT_NE(a->handle, iscsi->handle);
    EXPECT_NE(a->handle, fcoe->handle);
  }
  EXPECT_EQ(iscsi->bus, eth0->bus);
  EXPECT_EQ(fcoe->function, eth1->function);
}

}  // namespace
