/*
 * Checks the calls that answer single questions about an adapter (bus, interrupts, PHY and
 * permanent addresses, DHCP, Wake-on-LAN) on a simulated host. The fixture adds four ports; a test
 * shapes configuration bytes, files or driver answers, calls begin() to start the library, takes a
 * record with live() and edits it or a copy to steer the call into one branch. It then checks the
 * return code and the fields. Many output structures are prefilled with 0xCC, which tells a field
 * the call left alone from one it set to 0.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "family46020/family46020.h"
#include "mgmtapi/adapter_facts.h"
#include "nvram_fixture.h"
#include "sim/family46020/fixtures.h"
#include "sim/family46020/storage_host.h"

namespace {

// Stores the lowest byte first, the order of PCI configuration space. at() throws if off + 3 lies
// past the vector, so a wrong offset ends the test instead of corrupting memory.
void put32(std::vector<uint8_t>& c, unsigned off, uint32_t v) {
  for (int i = 0; i < 4; ++i) c.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}

// eth0 velkx (46020), eth1 velk (3410), eth2 ardoe (483XX), eth3 a velk
// function the test turns into a family 2130 record; every driver also
// answers the permanent address and Wake-on-LAN.
class AdapterFactsTest : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    for (int i = 0; i < 4; ++i) facts_.push_back(std::make_shared<nvramtest::FactsDriver>());
    p46020_ = &add_port("0000:03:00.0", "eth0", "velkx", 4096, kEepromWriteMagic, facts_[0]);
    p3410_ = &add_port("0000:04:00.0", "eth1", "velk", 4096, kEepromWriteMagic, facts_[1]);
    p483xx_ = &add_port("0000:05:00.0", "eth2", "ardoe", 4096, kEepromWriteMagic, facts_[2]);
    p2130_ = &add_port("0000:06:00.0", "eth3", "velk", 4096, kEepromWriteMagic, facts_[3]);
  }

  // Starts the library and makes eth3 the 1G line's record.
  void begin() {
    start();
    live("eth3")->adapter.nic_type = OVMAPI_NIC_2130;
    host_.clear_net_requests();
  }

  // Capability chain PM (0x48) -> MSI (0x58) -> MSI-X (0x9C) -> PCI Express (0xAC).
  void add_msix(sim::Adapter& a, bool enabled, uint32_t table_size_field) {
    // Byte 0x59 is the next pointer of the MSI capability at 0x58. The table size field holds the
    // message count less one: add_msix(a, true, 15) writes 0x800FAC11, which reads as id 0x11,
    // next 0xAC, 16 messages, enabled.
    a.config[0x59] = 0x9C;
    put32(a.config, 0x9C,
          0x11u | 0xACu << 8 | (table_size_field & 0x7FF) << 16 | (enabled ? 0x80000000u : 0));
  }

  std::vector<std::shared_ptr<nvramtest::FactsDriver>> facts_;
  sim::Adapter* p46020_ = nullptr;
  sim::Adapter* p3410_ = nullptr;
  sim::Adapter* p483xx_ = nullptr;
  sim::Adapter* p2130_ = nullptr;
};

TEST_F(AdapterFactsTest, PciExpressByFamilyAndByTheCapabilityList) {
  // eth3: power management, MSI, then PCI Express. eth1: one of the
  // parallel-bus chips of family 3410.
  begin();
  EXPECT_EQ(IsPCIE(live("eth0")), 1);
  EXPECT_EQ(IsPCIE(live("eth2")), 1);
  EXPECT_EQ(IsPCIE(live("eth1")), 1);
  EXPECT_EQ(IsPCIE(live("eth3")), 1);
  // The record is edited in place, so no restart is needed. Device id 0x3411 turns the answer to 0
  // and the other vendor id turns it back to 1: the exception needs both ids.
  live("eth1")->device_id = 0x3411;
  EXPECT_EQ(IsPCIE(live("eth1")), 0);
  live("eth1")->vendor_id = kOrvaneVendorId;
  EXPECT_EQ(IsPCIE(live("eth1")), 1) << "only the earlier maker's first chips";
}

// One list ends at MSI, the other runs 0x48, 0x58, 0x48 without end. A walk without a bound would
// hang here rather than fail an expectation.
TEST_F(AdapterFactsTest, ACapabilityListWithoutPciExpressOrInALoopEnds) {
  p2130_->config[0x59] = 0;     // MSI is the last capability
  p3410_->config[0x59] = 0x48;  // MSI points back to power management
  begin();
  EXPECT_EQ(IsPCIE(live("eth3")), 0);
  live("eth1")->adapter.nic_type = OVMAPI_NIC_2130;
  EXPECT_EQ(IsPCIE(live("eth1")), 0);
  OV_MSI_INFO msi;
  EXPECT_EQ(GetMsiInfo(live("eth1"), &msi), 0u);
}

struct BusCase {
  const char* what;
  uint32_t misc, clock;
  uint32_t kind, speed, width;
};

TEST_F(AdapterFactsTest, ParallelBusModeOfThe1GLine) {
  // In these misc values 0x04 marks plain PCI, 0x08 its 66 MHz clock and 0x10 the 32-bit width, so
  // 0x14 is PCI, 33 MHz, 32-bit. PCI-X takes its speed from clock: 0xE4 counts as 4, without its
  // top three bits, but 0x1F must not be cut down to 7, which would report 133 MHz. It gets speed
  // code 1.
  const BusCase cases[] = {
      {"PCI 66 MHz 64-bit", 0x0C, 0, 1, 2, 2},      {"PCI 33 MHz 32-bit", 0x14, 0, 1, 1, 1},
      {"PCI-X 133 MHz", 0x00, 0x07, 2, 3, 2},       {"PCI-X 50 MHz", 0x00, 0x02, 2, 5, 2},
      {"PCI-X 66 MHz", 0x10, 0xE4, 2, 2, 1},        {"PCI-X 100 MHz", 0x00, 0x06, 2, 4, 2},
      {"PCI-X unknown clock", 0x00, 0x1F, 2, 1, 2},
  };
  const char* names[] = {"eth0", "eth1", "eth2", "eth3"};
  sim::Adapter* ports[] = {p46020_, p3410_, p483xx_, p2130_};
  // Four functions per start; each case on its own function.
  for (size_t base = 0; base < std::size(cases); base += 4) {
    for (size_t i = 0; i < 4 && base + i < std::size(cases); ++i) {
      put32(ports[i]->config, 0x70, cases[base + i].misc);
      put32(ports[i]->config, 0x74, cases[base + i].clock);
    }
    begin();
    for (size_t i = 0; i < 4 && base + i < std::size(cases); ++i) {
      const BusCase& c = cases[base + i];
      SCOPED_TRACE(c.what);
      OV_TSLY_ADAPTER_INFO_EX info;
      memset(&info, 0xCC, sizeof info);
      EXPECT_EQ(Get2130PciBusInfo(live(names[i]), &info), 0u);
      EXPECT_EQ(info.bus_kind, c.kind);
      EXPECT_EQ(info.bus_speed, c.speed);
      EXPECT_EQ(info.bus_width, c.width);
    }
    mgmttest::reset_library();
  }
}

// The bus registers at 0x70 and 0x74 lie above the 64 bytes read for this vendor. The bus call has
// to leave its three fields alone, and the MSI call still returns 0 but reports no message
// interrupts.
TEST_F(AdapterFactsTest, BusModeNeedsTheFull256ConfigurationBytes) {
  sim::mgmt::NicSetup s;
  s.pci = "0000:07:00.0";
  s.ifname = "eth7";
  s.driver = "velkx";
  s.version = "7.14.2";
  s.vendor = 0x8086;  // another maker: only 64 bytes are read
  s.mac = mgmttest::unique_mac();
  janitor_.watch_mac(mgmttest::mac_text(s.mac));
  sim::mgmt::add_nic(host_, s);
  begin();
  OV_TSLY_ADAPTER_INFO_EX info;
  memset(&info, 0xCC, sizeof info);
  Get2130PciBusInfo(live("eth7"), &info);
  EXPECT_EQ(info.bus_kind, 0xCCCCCCCCu);
  EXPECT_EQ(info.bus_speed, 0xCCCCCCCCu);
  EXPECT_EQ(info.bus_width, 0xCCCCCCCCu);
  OV_MSI_INFO msi;
  ASSERT_EQ(GetMsiInfo(live("eth7"), &msi), 0u);
  EXPECT_EQ(msi.enabled, 0u) << "no walk without the whole space";
}

// msgs_capable comes from the capability, msgs_enabled from the interrupt table. The three
// eth0-TxRx lines count; eth0-other is a PCI-MSI line and eth1-TxRx-0 another interface's, and
// counting either would give 4 instead of 3.
TEST_F(AdapterFactsTest, MsixCountsTheInterfacesLinesOfProcInterrupts) {
  add_msix(*p46020_, true, 15);
  add_msix(*p483xx_, true, 15);
  host_.add_file("/proc/interrupts",
                 "           CPU0       CPU1\n"
                 "  0:         44          0   IO-APIC    2-edge      timer\n"
                 " 45:       1000          0   PCI-MSI-X  eth0-TxRx-0\n"
                 " 46:       1000          0   PCI-MSI-X  eth0-TxRx-1\n"
                 " 47:       1000          0   PCI-MSI-X  eth0-TxRx-2\n"
                 " 48:          0          0   PCI-MSI    eth0-other\n"
                 " 49:          5          0   PCI-MSI-X  eth1-TxRx-0\n");
  begin();
  OV_MSI_INFO msi;
  ASSERT_EQ(GetMsiInfo(live("eth0"), &msi), 0u);
  EXPECT_EQ(msi.enabled, 1u);
  // With enabled at 1 this field is the mode, 1 for MSI and 2 for MSI-X. With enabled at 0, as for
  // eth2 below, it is the interrupt pin.
  EXPECT_EQ(msi.mode_or_pin, 2);
  EXPECT_EQ(msi.msgs_capable, 16u);
  EXPECT_EQ(msi.msgs_enabled, 3u);

  // msi still holds eth0's answer, so an enabled of 0 shows that the call overwrote it, although
  // eth2 carries the same enabled MSI-X capability.
  ASSERT_EQ(GetMsiInfo(live("eth2"), &msi), 0u);
  EXPECT_EQ(msi.enabled, 0u) << "family 483XX reports pin and line only";
  EXPECT_EQ(msi.mode_or_pin, 1) << "INTA";
  EXPECT_EQ(msi.line, p483xx_->irq);

  host_.remove_tree("/proc/interrupts");
  EXPECT_EQ(GetMsiInfo(live("eth0"), &msi), 98u);
}

// The control word is 0x80 + 0x01 + 0x06 + 0x20 = 0xA7, which makes the word at 0x58 0x00A70005;
// its zero next pointer ends the list there. Message counts are powers of two: field 3 gives 8
// capable, field 2 gives 4 enabled.
TEST_F(AdapterFactsTest, MsiOfThe1GLineWithItsMessageFields) {
  // MSI enabled, 4 of 8 messages, address and data.
  put32(p2130_->config, 0x58, 0x05u | 0u << 8 | (0x0080u | 0x1u | 3u << 1 | 2u << 4) << 16);
  // Bit 0x80 of the control word selects 64-bit addresses, which puts the high half at 0x60 and
  // moves the data to 0x64. The data field is 16 bits wide, so 0xABCD4021 must come back as
  // 0x4021.
  put32(p2130_->config, 0x5C, 0xFEE00000);
  put32(p2130_->config, 0x60, 0x00000001);
  put32(p2130_->config, 0x64, 0xABCD4021);
  begin();
  OV_MSI_INFO msi;
  ASSERT_EQ(GetMsiInfo(live("eth3"), &msi), 0u);
  EXPECT_EQ(msi.enabled, 1u);
  EXPECT_EQ(msi.mode_or_pin, 1);
  EXPECT_EQ(msi.msgs_capable, 8u);
  EXPECT_EQ(msi.msgs_enabled, 4u);
  EXPECT_EQ(msi.msi_addr_low, 0xFEE00000u);
  EXPECT_EQ(msi.msi_addr_high, 1u);
  EXPECT_EQ(msi.msi_data, 0x4021);
}

// An address at 0xF8 and 0xFC still fits into the 256 bytes, the data after it does not. The call
// has to report the part that fits and give 0 for the rest, not drop the whole capability.
TEST_F(AdapterFactsTest, MsiFieldsPastTheEndOfTheConfigurationSpaceAreNotRead) {
  // The capability list ends in an MSI capability at 0xF4: its data word
  // would lie at 0x100.
  p2130_->config[0x59] = 0xF4;
  put32(p2130_->config, 0xF4, 0x05u | (0x0080u | 0x1u) << 16);
  put32(p2130_->config, 0xF8, 0x11111111);
  put32(p2130_->config, 0xFC, 0x22222222);
  // A read past the end would show up as 0x3333. The simulated space must hold at least 0x104
  // bytes for this write.
  put32(p2130_->config, 0x100, 0x33333333);
  begin();
  OV_MSI_INFO msi;
  ASSERT_EQ(GetMsiInfo(live("eth3"), &msi), 0u);
  EXPECT_EQ(msi.enabled, 1u);
  EXPECT_EQ(msi.msi_addr_low, 0x11111111u);
  EXPECT_EQ(msi.msi_addr_high, 0x22222222u);
  EXPECT_EQ(msi.msi_data, 0) << "byte 256 is outside the space that was read";
}

// The function allocates the buffer and the caller releases it with free(). The lengths lie just
// below, at and above 1024, where a reader working in pieces could lose or repeat text. An empty
// file still gives result 1 and an empty string.
TEST_F(AdapterFactsTest, ProcInterruptsComesBackWholeAndTerminated) {
  for (size_t n : {0u, 100u, 1023u, 1024u, 1536u, 5000u}) {
    SCOPED_TRACE(n);
    std::string text(n, 'x');
    for (size_t i = 0; i < n; i += 50) text[i] = '\n';
    host_.add_file("/proc/interrupts", text);
    char* got = nullptr;
    ASSERT_EQ(readProcInterruptsFile(&got), 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), text);
    free(got);
  }
  host_.remove_tree("/proc/interrupts");
  // The non-null start value shows that the failing call itself resets the pointer.
  char* got = reinterpret_cast<char*>(1);
  EXPECT_EQ(readProcInterruptsFile(&got), 0);
  EXPECT_EQ(got, nullptr);
}

TEST_F(AdapterFactsTest, PhyAddressFromTheMiiRequest) {
  facts_[0]->phy_address = 7;
  begin();
  ADAPTER_INFO* r = live("eth0");
  r->phy_addr = 0;
  EXPECT_EQ(GetPhyAddr(r), 1);
  EXPECT_EQ(r->phy_addr, 7u);

  // From here eth0 refuses the request and the answer comes under the name peth0. The address
  // changes from 7 to 9, so the old value cannot pass for a new answer. Once peth0 fails too, the
  // record keeps 9.
  only_p_name("eth0", 0);
  facts_[0]->refuse_mii_on.insert("eth0");
  facts_[0]->phy_address = 9;
  EXPECT_EQ(GetPhyAddr(r), 1);
  EXPECT_EQ(r->phy_addr, 9u);

  host_.fail_request("peth0", SIOCGMIIPHY, EIO);
  EXPECT_EQ(GetPhyAddr(r), 0);
  EXPECT_EQ(r->phy_addr, 9u);

  strcpy(r->driver_name, "tsx2130");
  host_.clear_net_requests();
  EXPECT_EQ(GetPhyAddr(r), 0);
  EXPECT_TRUE(host_.net_requests().empty());
}

TEST_F(AdapterFactsTest, PermanentMacByFamily) {
  begin();
  ADAPTER_INFO* r = live("eth2");
  strcpy(r->adapter.permanent_mac_addr, "000000000000");
  ASSERT_EQ(GetPermMacAddr(r), 0u);
  EXPECT_EQ(std::string(r->adapter.permanent_mac_addr), mgmttest::mac_text(p483xx_->mac));

  // A 3-byte answer and a failed request share code 28. The zeros put into the record beforehand
  // must survive, with no partial address copied.
  facts_[2]->perm_addr_size = 3;
  strcpy(r->adapter.permanent_mac_addr, "000000000000");
  EXPECT_EQ(EthtoolGetPermAddr(r), 28u) << "a short answer is no address";
  EXPECT_STREQ(r->adapter.permanent_mac_addr, "000000000000");
  host_.fail_ethtool("eth2", ETHTOOL_GPERMADDR, EIO);
  EXPECT_EQ(EthtoolGetPermAddr(r), 28u);

  EXPECT_EQ(GetPermMacAddr(live("eth0")), 98u) << "a 10G line port without its firmware's shared memory";
  // Copies keep the registry's eth0 intact. Copying afresh before the second change restores the
  // driver name, which leaves the unknown family as the sole cause of 36.
  ADAPTER_INFO other = *live("eth0");
  strcpy(other.driver_name, "tsx2130");
  EXPECT_EQ(GetPermMacAddr(&other), 36u);
  other = *live("eth0");
  other.adapter.nic_type = OVMAPI_NIC_UNKNOWN;
  EXPECT_EQ(GetPermMacAddr(&other), 36u);
}

// A 10G line function whose firmware publishes the port's link and
// storage addresses in its shared memory.
TEST_F(AdapterFactsTest, PermanentMacOfThe10GLineComesWithItsStorageAddresses) {
  sim::family46020::ChipSetup chip = sim::family46020::w5_chip();
  chip.ports[0][0].mailbox0 = 0x0D;  // link up, 1G
  // The pair is the address's upper 16 and lower 32 bits, here 00:02:4F:56:AA:01. The record keeps
  // both words high byte first in eight bytes, hence the two zero bytes ahead of the address in
  // the arrays below.
  chip.ports[0][0].iscsi_mac = {0x0002, 0x4F56AA01};
  chip.ports[0][0].fcoe_mac = {0x0002, 0x4F56AA02};
  sim::family46020::FunctionSpec fn;
  fn.pci = "0000:08:00.0";
  fn.ifname = "eth4";
  fn.mac = mgmttest::unique_mac();
  janitor_.watch_mac(mgmttest::mac_text(fn.mac));
  sim::family46020::add_adapter(host_, chip, {fn}, std::vector<uint8_t>(0x10000, 0xFF), 0x1F6A,
                                sim::family46020::kW6Subsystem);
  begin();
  ADAPTER_INFO* r = live("eth4");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->adapter.nic_type, static_cast<uint32_t>(OVMAPI_NIC_46020));
  // Cleared so that the checks below prove this one call supplies both addresses, whatever the
  // start had filled in.
  memset(r->iscsi_mac_addr, 0, sizeof r->iscsi_mac_addr);
  strcpy(r->adapter.permanent_mac_addr, "000000000000");
  ASSERT_EQ(GetPermMacAddr(r), 0u);
  EXPECT_EQ(r->phy_link_speed_mbps, 1000u);
  const uint8_t iscsi[8] = {0, 0, 0, 0x02, 0x4F, 0x56, 0xAA, 0x01};
  const uint8_t fcoe[8] = {0, 0, 0, 0x02, 0x4F, 0x56, 0xAA, 0x02};
  EXPECT_EQ(memcmp(r->iscsi_mac_addr, iscsi, 8), 0);
  EXPECT_EQ(memcmp(r->fcoe_mac_addr, fcoe, 8), 0);
  EXPECT_EQ(std::string(r->adapter.permanent_mac_addr), mgmttest::mac_text(fn.mac));
}

// An offload child is usable when its offload driver has bound it (iSCSI:
// the driver's uio instance serves an iSCSI host of the parent's
// interface) or its FC host is online (FCoE).
TEST_F(AdapterFactsTest, UsableInterfaceOrOffloadChild) {
  begin();
  EXPECT_EQ(IsNICEnabled(live("eth0")), 1);
  EXPECT_EQ(IsNICEnabled(live("eth2")), 0) << "not a family this answers for";
  ADAPTER_INFO child = *live("eth0");
  child.adapter.nic_type = OVMAPI_NIC_ISCSI_CHILD;
  EXPECT_EQ(IsNICEnabled(&child), 0);
  // The child must name its parent, because the iSCSI host is looked up by the parent's interface.
  // host3 under eth0 is not enough by itself; the uio instance that lists host3 completes the
  // chain.
  child.parent = live("eth0");
  sim::family46020::add_iscsi_host(host_, "host3", "eth0");
  EXPECT_EQ(IsNICEnabled(&child), 0) << "no offload driver serves host3";
  sim::family46020::add_uio(host_, "uio0", "velkx_ocon", {"host3"});
  EXPECT_EQ(IsNICEnabled(&child), 1);
  child.adapter.nic_type = OVMAPI_NIC_FCOE_CHILD;
  strcpy(child.fcoe_host_name, "host4");
  sim::family46020::add_fc_host(host_, "host4", "eth0", "Linkdown");
  EXPECT_EQ(IsNICEnabled(&child), 0);
  sim::family46020::add_fc_host(host_, "host4", "eth0", "Online");
  EXPECT_EQ(IsNICEnabled(&child), 1);
  host_.fail_request("", SIOCGIFADDR, EIO);
  EXPECT_EQ(IsNICEnabled(live("eth0")), 0);
}

// The result is 0 because no gateway is found, yet address and mask have been written. A caller
// cannot take 0 to mean that the record is unchanged.
TEST_F(AdapterFactsTest, AddressFactsOfTheInterface) {
  host_.find_interface("eth0")->ipv4 = "192.0.2.10";
  host_.find_interface("eth0")->netmask = "255.255.255.0";
  begin();
  ADAPTER_INFO* r = live("eth0");
  strcpy(r->adapter.ip_addr, "0.0.0.0");
  EXPECT_EQ(ReadTcpipInfoNET(r), 0) << "no gateway";
  EXPECT_STREQ(r->adapter.ip_addr, "192.0.2.10");
  EXPECT_STREQ(r->adapter.subnet_mask, "255.255.255.0");
  EXPECT_EQ(r->adapter.dhcp_enabled, 0u);
}

// Key and value match in either case, both quote characters are accepted and the last line needs
// no newline. begin() runs once for all cases, so the file has to be read at each call.
TEST_F(AdapterFactsTest, DhcpFromTheDistributionsInterfaceFile) {
  struct Case {
    const char* what;
    const char* redhat;  // null: no such file
    const char* suse;
    int result;
  } cases[] = {
      {"single quotes", "DEVICE=eth0\nBOOTPROTO='dhcp'\n", nullptr, 1},
      {"double quotes", "BOOTPROTO=\"DHCP\"\n", nullptr, 1},
      {"plain", "bootproto=dhcp", nullptr, 1},
      {"static", "BOOTPROTO=static\n", nullptr, 0},
      {"first line counts", "BOOTPROTO=none\nBOOTPROTO=dhcp\n", nullptr, 0},
      {"no BOOTPROTO", "ONBOOT=yes\n", nullptr, 0},
      {"SuSE file", nullptr, "BOOTPROTO='dhcp'\n", 1},
      {"no file", nullptr, nullptr, 0},
  };
  begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.remove_tree("/etc/sysconfig");
    if (c.redhat) host_.add_file("/etc/sysconfig/network-scripts/ifcfg-eth0", c.redhat);
    if (c.suse) host_.add_file("/etc/sysconfig/network/ifcfg-eth0", c.suse);
    EXPECT_EQ(IsDHCP(live("eth0")), c.result);
  }
  // The file's name is built from service_name. The file for this name exists and says dhcp, so
  // the 0 comes from refusing the name, not from a missing file.
  ADAPTER_INFO odd = *live("eth0");
  strcpy(odd.service_name, "..");
  host_.add_file("/etc/sysconfig/network-scripts/ifcfg-..", "BOOTPROTO=dhcp\n");
  EXPECT_EQ(IsDHCP(&odd), 0) << "no path outside the folder";
}

// Versions 4 and 5 both return 1, but the two fields are written at 4 alone. At 5 a caller sees
// success and its own old bytes, at 3 it gets 0.
TEST_F(AdapterFactsTest, The1GDriversFileGivesVlanAndWakeOnLanAtVersion4Only) {
  begin();
  ADAPTER_INFO* r = live("eth3");
  strcpy(r->driver_name, "tsx2130");
  host_.add_file("/proc/net/nicinfo/eth3.info",
                 "Description\tOrvane 1G\nVLAN\tON\nWake_On_LAN\toff\nSpeed\t1000\n");
  for (uint32_t v : {3u, 4u, 5u}) {
    SCOPED_TRACE(v);
    OV_TSLY_ADAPTER_INFO_EX info;
    memset(&info, 0xCC, sizeof info);
    info.version = v;
    EXPECT_EQ(GetTslyInfo(r, &info), v > 3 ? 1 : 0);
    EXPECT_EQ(info.vlan_enabled, v == 4 ? 1u : 0xCCCCCCCCu);
    EXPECT_EQ(info.wol_enabled, v == 4 ? 0u : 0xCCCCCCCCu);
  }
  OV_TSLY_ADAPTER_INFO_EX info;
  info.version = 4;
  EXPECT_EQ(GetTslyInfo(live("eth0"), &info), 0) << "other drivers have no such file";
  host_.remove_tree("/proc/net/nicinfo");
  EXPECT_EQ(GetTslyInfo(r, &info), 0);
}

// The answer is 1 when bit 0x20 is in both the supported and the active mask. If the request
// fails, the field stays as it was, since 0 would claim that waking is off.
TEST_F(AdapterFactsTest, WakeOnLanFromTheDriver) {
  begin();
  struct Case {
    uint32_t supported, opts, expected;
  } cases[] = {{0x20, 0x20, 1}, {0x20, 0x80, 0}, {0, 0x20, 0}};
  for (const Case& c : cases) {
    facts_[0]->wol_supported = c.supported;
    facts_[0]->wol_opts = c.opts;
    OV_TSLY_ADAPTER_INFO_EX info;
    memset(&info, 0xCC, sizeof info);
    GetInfoExFromEthtool(live("eth0"), &info);
    EXPECT_EQ(info.wol_enabled, c.expected);
  }
  host_.fail_ethtool("eth0", ETHTOOL_GWOL, EIO);
  OV_TSLY_ADAPTER_INFO_EX info;
  memset(&info, 0xCC, sizeof info);
  GetInfoExFromEthtool(live("eth0"), &info);
  EXPECT_EQ(info.wol_enabled, 0xCCCCCCCCu);
}

TEST_F(AdapterFactsTest, RecordFactsIntoTheDetailsRecord) {
  begin();
  ADAPTER_INFO* r = live("eth0");
  strcpy(r->adapter.permanent_mac_addr, "0A1B2C3D4E5F");
  r->max_speed = 25000000000ull;
  r->line_speed = 7;
  r->autoneg = 0;
  r->adapter.driver_loaded = 1;
  std::vector<uint8_t> raw(sizeof(OV_TSLY_ADAPTER_INFO_EX), 0xCC);
  auto* info = reinterpret_cast<OV_TSLY_ADAPTER_INFO_EX*>(raw.data());
  UpdateTslyInfoEx(r, info);
  // Twelve hex digits become bytes 68 to 73 with a zero at 74. The second copy starts at 96;
  // comparing eight bytes also checks that its byte 103 is as untouched as byte 75.
  const uint8_t mac[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  EXPECT_EQ(memcmp(raw.data() + 68, mac, 6), 0);
  EXPECT_EQ(raw[74], 0) << "the terminator after the six bytes";
  EXPECT_EQ(raw[75], 0xCC);
  EXPECT_EQ(memcmp(raw.data() + 96, raw.data() + 68, 8), 0);
  EXPECT_EQ(info->max_speed_code, 7u);
  EXPECT_EQ(info->link_speed_kbps, 25000000u);
  EXPECT_EQ(info->autoneg_off, 1u);
  EXPECT_EQ(info->power_state, 0u);
  EXPECT_EQ(info->vlan_enabled, 0u);
  EXPECT_EQ(info->bus, r->bus);
  EXPECT_EQ(raw[76], 0xCC) << "the driver-file word is not this step's";

  r->line_speed = 4;  // no speed of its own: the field stays
  // A loaded driver gave power_state 0 above; without one the field is not written. max_speed is
  // unchanged in this round, so link_speed_kbps follows line_speed: code 7 gave 25,000,000.
  r->adapter.driver_loaded = 0;
  memset(raw.data(), 0xCC, raw.size());
  UpdateTslyInfoEx(r, info);
  EXPECT_EQ(info->link_speed_kbps, 0xCCCCCCCCu);
  EXPECT_EQ(info->power_state, 0xCCCCCCCCu);
}

TEST_F(AdapterFactsTest, The1GDriverFileRecordIntoTheDetailsRecord) {
  begin();
  NICINFO_DRV_INFO d;
  memset(&d, 0, sizeof d);
  d.bus = 6;
  d.slot = 2;
  d.function = 1;
  d.vendor_id = 0x1F5B;
  d.memory = 0xFE000000;
  d.bus_kind = 2;
  // Read like the clock register in configuration space: 0x87 without its top three bits is 7,
  // which becomes speed code 3.
  d.bus_clock = 0x87;
  d.bus_width = 2;
  d.irq = 11;
  d.speed = 3;
  d.link = 4;
  d.drv_major = 7;
  d.state = 5;
  std::vector<uint8_t> raw(sizeof(OV_TSLY_ADAPTER_INFO_EX), 0xCC);
  auto* info = reinterpret_cast<OV_TSLY_ADAPTER_INFO_EX*>(raw.data());
  // Bytes 4 to 115 are cleared before the copy, so what the driver's record does not supply ends
  // as 0. Byte 0 and the bytes from 116 on stay the caller's.
  FillTSLYAdapterInfo(live("eth3"), info, &d);
  EXPECT_EQ(info->bus, 6u);
  EXPECT_EQ(info->device, 2u);
  EXPECT_EQ(info->mem_base_low, 0xFE000000u);
  EXPECT_EQ(info->mem_base_high, 0u);
  EXPECT_EQ(info->bus_kind, 2u);
  EXPECT_EQ(info->bus_speed, 3u) << "133 MHz";
  EXPECT_EQ(info->irq, 11u);
  EXPECT_EQ(info->drv_word_48, 0u);
  EXPECT_EQ(info->power_state, 5u);
  EXPECT_EQ(raw[74], 0) << "zeroed with the rest of bytes 4 to 115";
  EXPECT_EQ(raw[116], 0xCC);
  EXPECT_EQ(raw[0], 0xCC);
}

}  // namespace
