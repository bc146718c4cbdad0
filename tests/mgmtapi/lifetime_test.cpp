/*
 * Builds, refreshes and tears down the library's adapter registry against a simulated host, then
 * checks both the API answers and the global tsmapi lists behind them. The host is altered before
 * the first initialisation or before a refresh, because those are the calls that discover adapters
 * from it. Initialisations are counted, so a test has to balance its own to leave the process-wide
 * registry empty for the next one. Status 0 is success throughout, and OVmapiIsInitialized follows
 * the same rule: 0 means initialised and 39 means not.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "mgmt_fixture.h"
#include "host/locks.h"
#include "host/registry.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "sim/demo_host.h"
#include "tests/support/scoped_env.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/registers.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/family483xx/w8_rdma.h"

namespace {

using mgmttest::mac_text;
using mgmttest::unique_mac;

// Member order matters: host_ is constructed before use_ refers to it, and use_ is destroyed
// first, so the scoped platform does not outlive its host.
class LifetimeTest : public mgmttest::LibraryTest {
 protected:
  void SetUp() override {
    // Diagnostic semaphore keys are derived from the MAC text and are visible system-wide, so
    // fresh addresses keep tests and parallel runs from meeting in one set.
    for (auto& m : macs_) {
      m = unique_mac();
      janitor_.watch_mac(mac_text(m));
    }
    ports_ = sim::demo::build(host_, macs_);
  }

  // The pointers are borrowed from the library's live list. Do not use them after a refresh or the
  // last uninitialise, which replace or empty that list.
  std::vector<const ADAPTER_INFO*> records() const {
    std::vector<const ADAPTER_INFO*> out;
    for (const ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next) out.push_back(a);
    return out;
  }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  std::array<sim::Mac, 4> macs_;
  sim::demo::Ports ports_;
};

TEST_F(LifetimeTest, FirstInitialisationBuildsTheRegistryInDiscoveryOrder) {
  // A saved RDMA mode of the family 483XX port: the restore asks for its
  // current value once, from inside the first initialisation.
  host_.add_file(std::string("/opt/Orvane_Corporation/ovmapilnx/") + mac_text(macs_[2]) + "/advParam",
                 "RDMAMode=1\n");
  // The port's RDMA device: the restore reads its current mode from the
  // device's node type.
  sim::w8::RdmaDevice rdma;
  rdma.ifname = sim::demo::kArdoePort;
  sim::w8::add_rdma_device(host_, rdma);
  // lock_held starts true and is and-ed on each read, so a single unlocked read spoils it for
  // good. It would also stay true with no read at all, which is why the restore count is checked
  // beside it.
  int restores = 0;
  bool lock_held = true;
  sim::ActiveNode node_type;
  // The hook runs in the middle of OVmapiInitializeEx, the one moment at which the lock and the
  // initialised state of the restore can be observed.
  node_type.on_read = [&](std::string& content) {
    ++restores;
    lock_held = lock_held && ApiLockHeld() && OVmapiIsInitialized() == 0;
    content = "1: CA\n";
    return 0;
  };
  // The path is cleared first so that the node carrying the hook is the one the library reads.
  host_.remove_tree("/sys/class/infiniband/ardor0/node_type");
  host_.add_node("/sys/class/infiniband/ardor0/node_type", node_type);
  // The storage functions' management processors, each with the speed
  // capabilities of its port (PCI function modulo the two ports): the
  // family 483XX back-end completes each record from them.
  std::vector<std::shared_ptr<sim::w8::Mcp>> mcps;
  for (const auto& a : host_.adapters()) {
    // Only the FCoE and iSCSI functions get a processor here; the Ethernet ports are skipped.
    if (a->driver_name != "ardof" && a->driver_name != "ardoi") continue;
    mcps.push_back(sim::w8::attach_mcp(host_, *a, sim::w8::Setup{}));
    // Function 2 (host8) gives port 0 and function 3 (host7) gives port 1.
    const uint32_t port = a->pci.function % 2;
    // The two ports get different masks, 0x8 and 0x2, so the checks at the end would notice a
    // record filled from the other port's configuration.
    mcps.back()->write_register(w8regs::kSharedBase + sim::w8::kNvmCfg1Offset + nvm_cfg1::port_offset(port) +
                                    nvm_cfg1::port::kSpeedCapMask.offset,
                                a->driver_name == "ardof" ? 0x8u : 0x2u);
  }

  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  EXPECT_EQ(restores, 1);
  EXPECT_TRUE(lock_held) << "saved settings are restored under the API lock, initialised";
  ASSERT_NE(tsmapi.iscsi_list.head, nullptr);
  // Discovery numbers the four Ethernet ports 1 to 4, then the iSER child 5, which leaves 6 and 7
  // for the storage functions.
  EXPECT_EQ(tsmapi.iscsi_list.head->handle, 5u);
  const std::string saved = host_.file_content(std::string("/opt/Orvane_Corporation/ovmapilnx/") +
                                               mac_text(macs_[2]) + "/advParam");
  EXPECT_NE(saved.find("RDMAMode=1"), std::string::npos) << saved;

  auto recs = records();
  ASSERT_EQ(recs.size(), 6u);
  // The rows stand in discovery order. host8 precedes host7 because its PCI function is lower (2
  // before 3), and slot -1 marks a record without a known slot.
  struct Want {
    const char* name;
    uint32_t family;
    uint32_t storage_flags;
    uint32_t bus, device, function;
    int slot;
  } want[] = {
      {"eth0", 5, 0, 3, 0, 0, 2},  {"eth1", 5, 0, 3, 0, 1, 2},
      {"eth2", 6, 0, 5, 0, 0, 4},  {"eth3", 0, 0, 7, 0, 0, -1},
      {"host8", 6, OVMAPI_FLAG_FCOE_STORAGE, 5, 0, 2, -1},
      {"host7", 6, OVMAPI_FLAG_ISCSI_STORAGE, 5, 0, 3, -1},
  };
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_STREQ(recs[i]->service_name, want[i].name);
    // The storage functions come after the iSER child the RDMA device gives eth2.
    const uint32_t h = i < 4 ? i + 1 : i + 2;
    EXPECT_EQ(recs[i]->handle, h);
    EXPECT_EQ(recs[i]->adapter.handle, h);
    EXPECT_EQ(recs[i]->adapter.nic_type, want[i].family);
    // Masking with both flags also proves that the Ethernet records carry neither, while other
    // flag bits stay free to change.
    EXPECT_EQ(recs[i]->flags & (OVMAPI_FLAG_FCOE_STORAGE | OVMAPI_FLAG_ISCSI_STORAGE),
              want[i].storage_flags);
    EXPECT_EQ(recs[i]->bus, want[i].bus);
    EXPECT_EQ(recs[i]->device, want[i].device);
    EXPECT_EQ(recs[i]->function, want[i].function);
    EXPECT_EQ(recs[i]->slot_number, want[i].slot);
  }
  // PCI facts from the host's PCI list.
  EXPECT_EQ(recs[0]->vendor_id, kEarlierVendorId);
  EXPECT_EQ(recs[0]->device_id, 0x46A0u);
  EXPECT_EQ(recs[0]->subsystem_id, 0x1001u);
  EXPECT_EQ(recs[0]->revision_id, 0x10u);
  EXPECT_NE(recs[0]->mem_base_low, 0u);
  EXPECT_STREQ(recs[0]->manufacturer, "Orvane Corporation");
  EXPECT_EQ(recs[3]->vendor_id, sim::demo::kOtherVendorId);
  EXPECT_STREQ(recs[3]->driver_name, "nicx");
  EXPECT_STREQ(recs[5]->driver_name, "ardoi");
  EXPECT_STREQ(recs[5]->adapter.driver_version, "8.37.1.0");
  EXPECT_EQ(recs[5]->link_status, 4u);
  EXPECT_EQ(recs[5]->line_speed, 5u);
  EXPECT_EQ(recs[4]->speed_cap_mask, 0x8u);
  EXPECT_EQ(recs[5]->speed_cap_mask, 0x2u);
}

TEST_F(LifetimeTest, DriverIdentityComesFromTheDriversAnswers) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  auto recs = records();
  ASSERT_GE(recs.size(), 4u);
  const ADAPTER_INFO& p0 = *recs[0];
  EXPECT_STREQ(p0.driver_name, "velkx");
  EXPECT_STREQ(p0.adapter.product_name, "velkx");
  EXPECT_STREQ(p0.adapter.driver_version, "7.14.2");
  // The three numbers are split from the version text: "7.14.2" gives 7, 14 and 2.
  EXPECT_EQ(p0.drv_ver_major, 7u);
  EXPECT_EQ(p0.drv_ver_minor, 14u);
  EXPECT_EQ(p0.drv_ver_build, 2u);
  EXPECT_STREQ(p0.firmware_ver_desc, "bc 7.10.4 PHY:1.2.3");
  // Equals the part of the firmware description that follows "PHY:".
  EXPECT_STREQ(p0.ext_phy_fw_ver, "1.2.3");
  EXPECT_STREQ(p0.adapter.current_mac_addr, mac_text(macs_[0]).c_str());
  EXPECT_STREQ(p0.adapter.permanent_mac_addr, mac_text(macs_[0]).c_str());
  EXPECT_STREQ(p0.adapter.ip_addr, "192.168.10.5");
  EXPECT_EQ(p0.line_speed, 5u);
  EXPECT_EQ(p0.link_speed_kbps, 10000000u);
  EXPECT_EQ(p0.link_status, 4u);
  EXPECT_EQ(p0.duplex_mode, 2u);
  EXPECT_EQ(p0.media_type, 2);
  EXPECT_EQ(p0.pause_flags, 0x80000001u);

  // The short bus-address form leaves the domain; the "p" name answered.
  const ADAPTER_INFO& p1 = *recs[1];
  EXPECT_STREQ(p1.driver_name, "velkx");
  EXPECT_EQ(p1.domain, 0u);
  EXPECT_EQ(p1.function, 1u);
  EXPECT_EQ(p1.link_status, 5u);
  // Both flags are assigned, not accumulated, so the last driver-info request for each name
  // decides. Expected is a refusal for eth1 and then an answer for peth1.
  bool plain = false, retried = false;
  for (const auto& r : host_.net_requests()) {
    if (r.ethtool_cmd != ETHTOOL_GDRVINFO) continue;
    if (r.ifname == "eth1") plain = r.result == EOPNOTSUPP;
    if (r.ifname == "peth1") retried = r.result == 0;
  }
  EXPECT_TRUE(plain);
  EXPECT_TRUE(retried);

  const ADAPTER_INFO& a = *recs[2];
  EXPECT_STREQ(a.adapter.driver_version, "8.37.30.0");
  EXPECT_EQ(a.drv_ver_major, 8u);
  EXPECT_EQ(a.drv_ver_minor, 37u);
  EXPECT_EQ(a.drv_ver_build, 30u);
  EXPECT_EQ(a.max_speed, 25000000000ull);

  const ADAPTER_INFO& o = *recs[3];
  // A port of another vendor is still listed, with family 0, and its generic link facts are filled
  // in.
  EXPECT_EQ(o.adapter.nic_type, 0u);
  EXPECT_EQ(o.media_type, 1);
  EXPECT_EQ(o.req_speed_duplex, 0u) << "auto-negotiation on";
  EXPECT_EQ(o.max_speed, 1000000000ull);
}

TEST_F(LifetimeTest, NestedInitialisationsOnlyCountAndTheLastUninitialiseFreesAll) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  ASSERT_EQ(OVmapiInitialize(), 0u);
  // Taken after the second initialisation, so the comparison covers the third one, which also
  // passes a different argument.
  size_t requests = host_.net_requests().size();
  ASSERT_EQ(OVmapiInitializeEx(0), 0u);
  EXPECT_EQ(host_.net_requests().size(), requests) << "a nested initialisation asks nothing";

  // Three initialisations are open at this point. Two uninitialises bring the count down to one,
  // and all six records must still be there.
  EXPECT_EQ(OVmapiUninitialize(), 0u);
  EXPECT_EQ(OVmapiUninitialize(), 0u);
  EXPECT_EQ(OVmapiIsInitialized(), 0u);
  uint32_t n = 0;
  EXPECT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
  EXPECT_EQ(n, 6u);

  // This one closes the last open initialisation, so the lists are emptied and calls answer 39
  // from here on.
  EXPECT_EQ(OVmapiUninitialize(), 0u);
  EXPECT_EQ(OVmapiIsInitialized(), 39u);
  EXPECT_EQ(tsmapi.phy_list.head, nullptr);
  EXPECT_EQ(tsmapi.ifi_list, nullptr);
  EXPECT_EQ(tsmapi.pci_list, nullptr);
  EXPECT_EQ(OVmapiGetNumPhyNicEx(&n), 39u);
  EXPECT_EQ(OVmapiUninitialize(), 0u) << "a third uninitialise changes nothing";
}

TEST_F(LifetimeTest, VersionIsAnsweredWhileUninitialised) {
  uint32_t major = 0, minor = 0, build = 0;
  EXPECT_EQ(OVmapiGetVersion(&major, &minor, &build), 0u);
  EXPECT_EQ(major, 6u);
  EXPECT_EQ(minor, 40u);
  EXPECT_EQ(build, 11u);
  EXPECT_EQ(OVmapiIsInitialized(), 39u);
}

TEST_F(LifetimeTest, RefreshAfterARenameKeepsOtherHandlesAndGivesTheNewNameAFreshOne) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  uint32_t before[6] = {};
  ASSERT_EQ(OVmapiGetAllPhyNicHandles(before, 6), 0u);
  uint32_t eth0 = 0;
  ASSERT_EQ(OVmapiGetHandleByServiceName("eth0", &eth0), 0u);

  ASSERT_EQ(OVmapiRefreshData(), 0u);
  uint32_t same[6] = {};
  ASSERT_EQ(OVmapiGetAllPhyNicHandles(same, 6), 0u);
  // Compares positions as well as values, so a changed discovery order would fail too.
  EXPECT_EQ(memcmp(before, same, sizeof before), 0) << "an unchanged host keeps every handle";

  // eth0 becomes lan0.
  sim::Interface* i = host_.find_interface("eth0");
  ASSERT_NE(i, nullptr);
  // A copy is needed because the interface that the pointer refers to is removed on the next line.
  sim::Interface renamed = *i;
  host_.remove_interface("eth0");
  renamed.name = "lan0";
  renamed.index = 0;
  host_.add_interface(renamed);

  ASSERT_EQ(OVmapiRefreshData(), 0u);
  uint32_t lan0 = 0, eth1 = 0;
  ASSERT_EQ(OVmapiGetHandleByServiceName("lan0", &lan0), 0u);
  ASSERT_EQ(OVmapiGetHandleByServiceName("eth1", &eth1), 0u);
  EXPECT_EQ(eth1, 2u);
  // Giving the old number to lan0 would let a caller still holding eth0's handle reach a different
  // record without noticing.
  EXPECT_GT(lan0, 6u) << "above every handle in use";
  char name[16];
  // A stale handle answers 4, whereas an unknown name, checked next, answers 51.
  EXPECT_EQ(OVmapiGetServiceName(eth0, name, sizeof name), 4u) << "the old handle is gone";
  EXPECT_EQ(OVmapiGetHandleByServiceName("eth0", &eth0), 51u);
  EXPECT_EQ(OVmapiUninitialize(), 0u);
}

TEST_F(LifetimeTest, RefreshGivesNamesThatDifferOnlyInCaseTheirOwnHandles) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  uint32_t eth2 = 0;
  ASSERT_EQ(OVmapiGetHandleByServiceName("eth2", &eth2), 0u);
  // A second interface whose name equals eth2 without case.
  sim::Interface twin = *host_.find_interface("eth2");
  twin.name = "ETH2";
  twin.index = 0;
  host_.add_interface(twin);

  ASSERT_EQ(OVmapiRefreshData(), 0u);
  std::vector<uint32_t> handles;
  // Zero is no handle in use, so a name missing from the list fails the checks below.
  uint32_t upper = 0, lower = 0;
  // Walks the list with a case-sensitive compare, so both records are seen however the name lookup
  // treats case.
  for (const ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next) {
    handles.push_back(a->handle);
    if (strcmp(a->service_name, "ETH2") == 0) upper = a->handle;
    if (strcmp(a->service_name, "eth2") == 0) lower = a->handle;
  }
  ASSERT_EQ(handles.size(), 7u);
  EXPECT_EQ(lower, eth2) << "the first record of the name keeps the old handle";
  EXPECT_GT(upper, 6u);
  std::vector<uint32_t> sorted = handles;
  // Sorting puts equal handles side by side, which is the only place adjacent_find looks for them.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
      << "each handle belongs to one record";
  OVmapiUninitialize();
}

TEST_F(LifetimeTest, FailedFirstInitialisationLeavesNothingBehindAndTheNextOneWorks) {
  // The failure persists until it is set back to 0, so it has to be lifted before the retry below.
  host_.fail_physical_memory(EFAULT);  // low memory cannot be mapped
  EXPECT_EQ(OVmapiInitializeEx(1), 28u);
  EXPECT_EQ(OVmapiIsInitialized(), 39u);
  EXPECT_EQ(tsmapi.phy_list.head, nullptr);
  EXPECT_EQ(tsmapi.iscsi_list.head, nullptr);
  EXPECT_EQ(tsmapi.fcoe_list.head, nullptr);
  uint32_t n = 0;
  EXPECT_EQ(OVmapiGetNumPhyNicEx(&n), 39u);

  host_.fail_physical_memory(0);
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  EXPECT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
  EXPECT_EQ(n, 6u);
  OVmapiUninitialize();
}

TEST_F(LifetimeTest, InitialisationAfterAFailedOneReadsTheLogMaskAndParametersAfresh) {
  testsupport::ScopedEnv home("HOME", "/root");
  host_.add_file("/root/.tsmapi.conf", "Name=first\n");
  {
    // The variable lives only in this inner scope. The second initialisation runs without it and
    // must therefore arrive at mask 0.
    testsupport::ScopedEnv level("DebugLevel", "0x10");
    host_.fail_physical_memory(EFAULT);
    ASSERT_EQ(OVmapiInitializeEx(1), 28u);
    EXPECT_EQ(OVmapiLogMask(), 0x10u);
  }
  host_.fail_physical_memory(0);
  host_.add_file("/root/.tsmapi.conf", "Name=second\n");
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  EXPECT_EQ(OVmapiLogMask(), 0u) << "the failed start-up's mask is not kept";
  // Had the failed start-up left its parameter behind, there would be two entries or the value
  // "first".
  ASSERT_EQ(OVmapiParamCount(), 1u);
  EXPECT_STREQ(OVmapiParamTable()[0].value, "second");
  EXPECT_EQ(tsmapi.param_table, OVmapiParamTable());
  OVmapiUninitialize();
  EXPECT_EQ(OVmapiParamCount(), 0u);
}

TEST_F(LifetimeTest, RefreshBeforeInitialisationAnswersNotInitialised) {
  EXPECT_EQ(OVmapiRefreshData(), 39u);
}

TEST_F(LifetimeTest, RefreshWhoseDiscoveryFailsLeavesAnEmptyInitialisedRegistry) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  host_.fail_physical_memory(EFAULT);
  // The old records are dropped even though discovery fails, but the initialisation count stays.
  // Calls therefore see an empty registry, and handle 1 answers 4 instead of 39.
  EXPECT_EQ(OVmapiRefreshData(), 28u);
  EXPECT_EQ(OVmapiIsInitialized(), 0u);
  // Starts at 7 so that the zero below has to come from the call.
  uint32_t n = 7;
  EXPECT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
  EXPECT_EQ(n, 0u);
  char name[16];
  EXPECT_EQ(OVmapiGetServiceName(1, name, sizeof name), 4u);
  host_.fail_physical_memory(0);
  OVmapiUninitialize();
}

#ifndef NDEBUG
// EXPECT_DEATH runs the block in a child process, so the parent never takes the lock and can still
// uninitialise normally.
TEST_F(LifetimeTest, EnteringTheApiLockTwiceIsCaughtInDebugBuilds) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  EXPECT_DEATH(
      {
        ApiLockGuard first;
        ApiLockGuard second;
      },
      "API lock entered twice");
  OVmapiUninitialize();
}
#endif

}  // namespace
