/*
 * Checks the adapter details call byte by byte for five families and a storage function, along
 * with its refusals, interrupt facts and the media type of a family 483XX port. SetUp only builds
 * the simulated hardware; a test may still change it before begin(), which starts the library,
 * turns eth3 into a family 2130 record and stamps recognisable values into the registry. Callers'
 * buffers are filled with 0xCC beforehand where untouched bytes matter. expected_details() then
 * derives the right answer from the registry record as the call left it.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "family2130/family2130.h"
#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "mgmtapi/adapter_facts.h"
#include "nvram_fixture.h"
#include "ovmapi_info.h"
#include "family46020/chip_map.h"
#include "family483xx/registers.h"
#include "sim/family483xx/w8_adapter.h"

namespace {

// Copies in the machine's own byte order, as the library's structure holds its fields. The offset
// plus four must lie inside the buffer.
void put(std::vector<uint8_t>& b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }
void put_bytes(std::vector<uint8_t>& b, size_t off, const void* p, size_t n) {
  memcpy(b.data() + off, p, n);
}
// Stores the low byte first, the order of PCI configuration space, whatever the machine's own
// order. at() throws on an offset beyond the space instead of writing past it.
void cfg32(std::vector<uint8_t>& c, unsigned off, uint32_t v) {
  for (int i = 0; i < 4; ++i) c.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}

// eth0 velkx (5), eth1 velk (4), eth2 ardoe (6), eth3 velk made a 1G-line
// record (2), eth4 flumen (7), and an FCoE storage function (host8).
class AdapterDetailsTest : public nvramtest::NvramHost {
 protected:
  // Stops short of starting the library, so that a test can still alter power states,
  // configuration bytes or host files that are read at the start.
  void SetUp() override {
    NvramHost::SetUp();
    const char* pcis[] = {"0000:03:00.0", "0000:04:00.0", "0000:05:00.0", "0000:06:00.0",
                          "0000:07:00.0"};
    const char* drivers[] = {"velkx", "velk", "ardoe", "velk", "flumen"};
    // Keeps index and name in step: ports_[i] is the adapter behind "eth" plus i, which the tests
    // rely on when they pair the two.
    for (int i = 0; i < 5; ++i)
      ports_.push_back(&add_port(pcis[i], "eth" + std::to_string(i), drivers[i], 4096,
                                 kEepromWriteMagic, std::make_shared<nvramtest::FactsDriver>()));
    // Function 3 of the same device as eth2, so one physical adapter carries both a network and a
    // storage function.
    sim::mgmt::StorageSetup st;
    st.pci = "0000:05:00.3";
    st.driver = "ardof";
    st.version = "8.37.30.0";
    st.host_name = "host8";
    st.vendor = 0x1F5A;
    st.device = 0x8080;
    sim::mgmt::add_storage_function(host_, st);
    // eth1's bus status dwords: a PCI-X bus at 100 MHz, the parallel-bus
    // facts the family 3410 back-end reports.
    cfg32(ports_[1]->config, 0x6C, 0x8);
    cfg32(ports_[1]->config, 0x70, 0x6);
    // eth2's link status dword (128): 8 GT/s, x8; its management firmware
    // reports a direct-attach port.
    cfg32(ports_[2]->config, 128, 3u << 16 | 8u << 20);
    sim::w8::Setup w8;
    w8.chip = sim::w8::Chip::finch;
    mcp_ = sim::w8::attach_mcp(host_, *ports_[2], w8);
    // The value 3 here is what the details call later turns into media type 9 for eth2.
    mcp_->write_register(w8regs::kSharedBase + sim::w8::kPortSection + w8regs::kPortMediaInfo, 3);
  }

  // Call it once, after the last change to the simulated hardware. The order inside matters too:
  // the records exist only after start(), and the stamps come last so that the start cannot
  // overwrite them.
  void begin() {
    start();
    // The driver's identity would name it family 3410 again.
    host_.fail_ethtool("eth3", ETHTOOL_GDRVINFO, EIO);
    live("eth3")->adapter.nic_type = OVMAPI_NIC_2130;
    // An older dual-port chip: its dual-MAC word (configuration dword 0xB8)
    // is what the call reports.
    live("eth3")->chip_rev_id = 0x2000;
    for (const auto& a : host_.adapters())
      if (a->ifname == "eth3") a->registers->set_reg32(0xB8, 1);
    for (ADAPTER_INFO* r = tsmapi.phy_list.head; r; r = r->next) mark(r);
  }

  // Gives nearly every field a value of its own, built from the record's handle and a field
  // number: with handle 3, bond_id is 0x301 and eedump_len 0x302. A field copied from the wrong
  // place or the wrong adapter then shows up as a mismatch.
  static void mark(ADAPTER_INFO* r) {
    uint32_t k = r->handle << 8;
    r->bond_id = k | 1, r->eedump_len = k | 2, r->function_id = k | 3, r->mf_mode = 0;
    r->vnics_per_port = k | 5, r->pause_flags = k | 6, r->pcie_link_width = 5;
    r->pcie_link_speed = 80, r->ext_phy_type[0] = k | 7, r->ext_phy_type[1] = k | 8;
    r->ext_phy_words[0] = k | 9, r->ext_phy_words[1] = k | 10;
    // Eight different bytes per address, so a copy that starts at the wrong byte is caught. The
    // six-byte fields skip the first two: the iSCSI address is expected as 0x12 to 0x17.
    for (int i = 0; i < 8; ++i) {
      r->iscsi_mac_addr[i] = static_cast<uint8_t>(0x10 + i);
      r->fcoe_mac_addr[i] = static_cast<uint8_t>(0x20 + i);
      r->fcoe_wwn_port_name[i] = static_cast<uint8_t>(0x30 + i);
      r->fcoe_wwn_node_name[i] = static_cast<uint8_t>(0x40 + i);
    }
    r->phy_link_speed_mbps = 25000, r->uMaxPhyPorts = 4, r->port_hw_cfg = k | 11;
    r->phy_cfg = k | 12, r->drv_ver_build = k | 13, r->req_speed_duplex = 6, r->autoneg = 1;
    r->max_speed = 25000000000ull;
  }

  std::vector<sim::Adapter*> ports_;
  std::shared_ptr<sim::w8::Mcp> mcp_;
};

// Turns a line speed code into kilobits per second: code 7 gives 25000000, or 25G. Codes 0 and 4
// and those past the table give 0, which the caller takes as no known speed.
uint32_t kbps(uint32_t code) {
  const uint32_t table[] = {0,        10000,    100000,   1000000,  0,        10000000,
                            20000000, 25000000, 40000000, 50000000, 100000000};
  return code < 11 ? table[code] : 0;
}

// What a call of version v leaves over a record of 0xCC bytes, for an
// adapter reached through ethtool, from the registry's record after the
// call; the drivers answer Wake-on-LAN enabled, no MSI is enabled.
std::vector<uint8_t> expected_details(uint32_t v, const ADAPTER_INFO& r) {
  // Starts from the same fill as the caller's buffer, so each byte not set below is a claim that
  // the call leaves it alone.
  std::vector<uint8_t> b(sizeof(OV_TSLY_ADAPTER_INFO_EX), 0xCC);
  const uint32_t fam = r.adapter.nic_type;
  put(b, 0, v);
  if (fam == OVMAPI_NIC_3410) put(b, 44, 4), put(b, 48, 2);  // PCI-X 100 MHz, 64 bits
  put(b, 40, 3);  // every function here is PCI Express
  if (v >= 2 && fam == OVMAPI_NIC_2130) put(b, 128, 1);
  if (v >= 3) put(b, 140, r.drv_ver_build);
  // The version steps add up: version 13 passes through all of them. A later step may replace an
  // earlier value, as version 8 does at offset 48, so the order of the blocks counts.
  if (v >= 4) {
    const uint32_t ids[9] = {r.bus,          r.device,       r.function,
                             r.vendor_id,    r.device_id,    r.subsystem_vendor_id,
                             r.subsystem_id, r.mem_base_low, r.mem_base_high};
    put_bytes(b, 4, ids, sizeof ids);
    put(b, 52, r.phy_id), put(b, 56, r.phy_addr), put(b, 60, r.irq);
    // MapChipRev takes a pointer to a record it may change, so it gets a copy of the const one.
    ADAPTER_INFO chip = r;
    put(b, 64, MapChipRev(&chip));
    // Six address bytes and a zero after them. The text holds two hex digits per byte, so byte i
    // comes from characters 2i and 2i+1.
    uint8_t mac[7] = {};
    for (int i = 0; i < 6; ++i)
      mac[i] = static_cast<uint8_t>(
          std::stoi(std::string(r.adapter.permanent_mac_addr + 2 * i, 2), nullptr, 16));
    put_bytes(b, 68, mac, 7);
    // Copies eight bytes although only seven were set: the eighth, at offset 75, still holds 0xCC
    // and so does its copy at 103.
    put_bytes(b, 96, b.data() + 68, 8);
    put(b, 80, static_cast<uint32_t>(r.media_type)), put(b, 84, r.line_speed);
    put(b, 88, r.duplex_mode), put(b, 92, r.link_status);
    put(b, 104, r.drv_ver_major), put(b, 108, r.drv_ver_minor), put(b, 112, 0);
    put(b, 116, r.supported_flag), put(b, 120, r.req_speed_duplex);
    // The field has the opposite sense of the record: autoneg 1 in the registry is answered as 0.
    put(b, 124, r.autoneg == 0 ? 1 : 0);
    // The record keeps bits per second and the answer a code: 25000000000 becomes 7, 10000000000
    // becomes 5, anything else 0.
    put(b, 132, r.max_speed == 25000000000ull ? 7 : r.max_speed == 10000000000ull ? 5 : 0);
    // With an unknown speed the field keeps the caller's bytes; it is not zeroed.
    if (kbps(r.line_speed)) put(b, 136, kbps(r.line_speed));
    put(b, 144, 0), put(b, 148, 1);
  }
  if (v >= 5) put(b, 152, r.bond_id);
  if (v >= 6) put(b, 156, r.eedump_len);
  if (v >= 7) put(b, 160, r.function_id), put(b, 164, r.mf_mode), put(b, 168, r.vnics_per_port);
  if (v >= 8) {
    put(b, 116, r.supported_flag);
    put(b, 172, r.pause_flags), put(b, 176, r.pcie_link_width), put(b, 180, r.pcie_link_speed);
    // Replaces the 2 written at this offset for family 3410 above: from version 8 on the width
    // comes from the record for every family.
    put(b, 48, r.pcie_link_width);
    put(b, 184, 0);
    b[188] = 1;  // INTA
    b[189] = static_cast<uint8_t>(r.irq);
    put_bytes(b, 208, r.iscsi_mac_addr + 2, 6);
  }
  // Family 483XX keeps its PHY facts in other record fields, so offsets 280, 284 and 320 have a
  // different source there.
  const bool w8 = fam == OVMAPI_NIC_483XX;
  if (v >= 9) {
    put(b, 280, w8 ? r.ext_phy_words[0] : r.ext_phy_type[0]);
    put(b, 284, w8 ? r.ext_phy_words[1] : r.ext_phy_type[1]);
  }
  // Version 10 has no step of its own: it fills the same bytes as version 9.
  if (v >= 11) {
    put_bytes(b, 288, r.fcoe_mac_addr + 2, 6);
    put_bytes(b, 296, r.fcoe_wwn_port_name, 8);
    put_bytes(b, 304, r.fcoe_wwn_node_name, 8);
    put(b, 316, r.uMaxPhyPorts);
  }
  if (v >= 12) put(b, 312, r.phy_link_speed_mbps), put(b, 320, w8 ? r.phy_cfg : r.port_hw_cfg);
  if (v >= 13) put(b, 324, 0), put(b, 328, 0);
  return b;
}

TEST_F(AdapterDetailsTest, EachVersionFillsExactlyTheBytesItOwnsForEveryFamily) {
  begin();
  struct Port {
    const char* name;
    uint32_t family;
  } ports[] = {{"eth0", 5}, {"eth1", 4}, {"eth2", 6}, {"eth3", 2}, {"eth4", 7}};
  for (const Port& p : ports) {
    const char* name = p.name;
    ADAPTER_INFO* r = live(name);
    for (uint32_t v = 1; v <= 13; ++v) {
      SCOPED_TRACE(std::string(name) + " version " + std::to_string(v));
      std::vector<uint8_t> raw(sizeof(OV_TSLY_ADAPTER_INFO_EX), 0xCC);
      // The version is input as well as output: the call reads it from the first four bytes to
      // decide how much to fill.
      memcpy(raw.data(), &v, 4);
      ASSERT_EQ(
          OVmapiGetTSLYNicInfoEx(r->handle, reinterpret_cast<OV_TSLY_ADAPTER_INFO_EX*>(raw.data())),
          0u);
      // Guards the comparison: had the call identified the adapter anew, eth3 would be back in
      // family 3410 and the expected bytes would describe the wrong family.
      ASSERT_EQ(r->adapter.nic_type, p.family);
      // Worked out after the call on purpose, because the call refreshes some record fields, such
      // as the PCIe link of eth2, and the answer must match the refreshed values.
      std::vector<uint8_t> expected = expected_details(v, *r);
      // Stops at the first wrong byte, since one shifted field would otherwise report dozens.
      for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i] != expected[i]) {
          ADD_FAILURE() << "byte " << i << ": 0x" << std::hex << int(raw[i]) << ", expected 0x"
                        << int(expected[i]);
          break;
        }
    }
  }
  EXPECT_TRUE(live("eth0")->supported_flag & 0x80000000u) << "MSI facts valid";
}

TEST_F(AdapterDetailsTest, TheFamilyStepRunsBeforeTheVersionIsJudged) {
  begin();
  // The 10G line step reads the chip's PCIe status register.
  std::vector<uint64_t> reads;
  ports_[0]->registers->on_read = [&](sim::MemRegion&, uint64_t off, unsigned) { reads.push_back(off); };
  // The values just outside the accepted range of 1 to 13. Both are refused with 54 and leave
  // bus_kind at its fill, yet the status register was read.
  for (uint32_t v : {0u, 14u}) {
    SCOPED_TRACE(v);
    reads.clear();
    OV_TSLY_ADAPTER_INFO_EX info;
    memset(&info, 0xCC, sizeof info);
    info.version = v;
    EXPECT_EQ(OVmapiGetTSLYNicInfoEx(handle("eth0"), &info), 54u)
        << "the step's failure (its firmware published no shared memory) is only logged";
    EXPECT_NE(std::find(reads.begin(), reads.end(), family46020::kRegPcieStatus), reads.end());
    EXPECT_EQ(info.bus_kind, 0xCCCCCCCCu);
  }
  // Detached because the hook refers to the local vector above.
  ports_[0]->registers->on_read = nullptr;
  // The fourth-generation step takes the PCIe link from the link status
  // dword of the configuration space.
  OV_TSLY_ADAPTER_INFO_EX info;
  memset(&info, 0, sizeof info);
  info.version = 13;
  ASSERT_EQ(OVmapiGetTSLYNicInfoEx(handle("eth2"), &info), 0u);
  // The record was stamped with width 5, so the 6 answered for the x8 link can only come from the
  // step. The speed was stamped 80 already and would read the same either way.
  EXPECT_EQ(live("eth2")->pcie_link_speed, 80u);
  EXPECT_EQ(info.pcie_link_speed, 80u);
  EXPECT_EQ(info.pcie_link_width, 6u);
  EXPECT_EQ(info.bus_width, 6u);
  EXPECT_EQ(info.media_type, 9) << "the firmware's media kind 3: direct attach";
}

TEST_F(AdapterDetailsTest, AStorageFunctionIsAnsweredByTheVariantWhateverTheVersion) {
  begin();
  ADAPTER_INFO* s = nullptr;
  for (ADAPTER_INFO* r = tsmapi.phy_list.head; r; r = r->next)
    if (r->flags & OVMAPI_FLAG_FCOE_STORAGE) s = r;
  ASSERT_NE(s, nullptr);
  // Versions 0 and 99 would be refused with 54 for a network adapter; here they succeed and fill
  // the same fields as 5.
  for (uint32_t v : {0u, 5u, 99u}) {
    SCOPED_TRACE(v);
    OV_TSLY_ADAPTER_INFO_EX info;
    memset(&info, 0xCC, sizeof info);
    info.version = v;
    ASSERT_EQ(OVmapiGetTSLYNicInfoEx(s->handle, &info), 0u);
    EXPECT_EQ(info.bus_kind, 3u);
    EXPECT_EQ(info.port_2130, 0u);
    EXPECT_EQ(info.power_state, 0u);
    EXPECT_EQ(info.max_phy_ports, s->uMaxPhyPorts);
    EXPECT_EQ(memcmp(info.fcoe_mac, s->fcoe_mac_addr + 2, 6), 0);
    EXPECT_EQ(info.bus_width, s->pcie_link_width);
    EXPECT_EQ(info.port_cfg, s->phy_cfg);
    EXPECT_EQ(info.chip_id, 0xCCCCCCCCu) << "not a field of the variant";
  }
  // The other direction: asking the storage variant about a network adapter gives 131.
  OV_TSLY_ADAPTER_INFO_EX info;
  EXPECT_EQ(OVmapiGetOVAdapterInfoEx(handle("eth2"), &info), 131u);
}

TEST_F(AdapterDetailsTest, ADownInterfaceIsReportedWhileItsDeviceIsInD0) {
  // Set before begin(), so eth0 is already in D3 when the library starts, while eth1 stays in D0.
  ports_[0]->set_power_state(3);
  begin();
  // With the address request failing both interfaces count as down, which leaves the power state
  // to decide: eth1 is answered, eth0 refused with 20.
  host_.fail_request("", SIOCGIFADDR, EIO);
  OV_TSLY_ADAPTER_INFO_EX info;
  memset(&info, 0, sizeof info);
  info.version = 13;
  EXPECT_EQ(OVmapiGetTSLYNicInfoEx(handle("eth1"), &info), 0u) << "down but in D0";
  EXPECT_EQ(live("eth1")->adapter.driver_loaded, 0u);
  EXPECT_EQ(OVmapiGetTSLYNicInfoEx(handle("eth0"), &info), 20u) << "down and in D3";
}

TEST_F(AdapterDetailsTest, InterruptModeByFamily) {
  // Gives eth0 and eth2 the same enabled MSI-X capability. In the dword at 0x9C, 0x11 is the
  // capability's ID, 0xAC the next pointer, the top bit the enable, and 7 the table size less one,
  // hence eight messages.
  for (int i : {0, 2}) {
    sim::Adapter& a = *ports_[i];
    a.config[0x59] = 0x9C;
    cfg32(a.config, 0x9C, 0x11u | 0xACu << 8 | 7u << 16 | 0x80000000u);
  }
  host_.add_file("/proc/interrupts",
                 " 45: 1 PCI-MSI-X eth0-0\n 46: 1 PCI-MSI-X eth0-1\n"
                 " 47: 1 PCI-MSI-X eth2-0\n");
  begin();
  OV_TSLY_ADAPTER_INFO_EX info;
  memset(&info, 0xCC, sizeof info);
  info.version = 8;
  ASSERT_EQ(OVmapiGetTSLYNicInfoEx(handle("eth0"), &info), 0u);
  EXPECT_EQ(info.msi_enabled, 1u);
  EXPECT_EQ(info.int_mode, 2);
  EXPECT_EQ(info.int_line, 0xCC) << "the line only without MSI";
  // Counted from the two eth0 lines in /proc/interrupts, whereas the eight capable messages come
  // from the capability.
  EXPECT_EQ(info.msgs_enabled, 2u);
  EXPECT_EQ(info.msgs_capable, 8u);
  EXPECT_TRUE(info.supported_flag & 0x80000000u);

  memset(&info, 0xCC, sizeof info);
  info.version = 8;
  // eth2 has the same capability and an interrupt line in the file, so the plain pin and line
  // answer is the family's doing, not a lack of MSI-X.
  ASSERT_EQ(OVmapiGetTSLYNicInfoEx(handle("eth2"), &info), 0u);
  EXPECT_EQ(info.msi_enabled, 0u) << "family 483XX: pin and line only";
  EXPECT_EQ(info.int_mode, 1);
  EXPECT_EQ(info.int_line, ports_[2]->irq);

  // Without the file the messages cannot be counted, so the MSI fields stay untouched and the
  // valid bit is withdrawn, also from the registry where the first call had set it. The 0xCC fill
  // has that bit set, so finding it clear proves the field was written.
  host_.remove_tree("/proc/interrupts");
  memset(&info, 0xCC, sizeof info);
  info.version = 8;
  ASSERT_EQ(OVmapiGetTSLYNicInfoEx(handle("eth0"), &info), 0u);
  EXPECT_EQ(info.msi_enabled, 0xCCCCCCCCu);
  EXPECT_FALSE(info.supported_flag & 0x80000000u);
  EXPECT_FALSE(live("eth0")->supported_flag & 0x80000000u);
}

// The link status of a family without a back-end of its own asks the
// details call, which keeps what it learns in the registry: the link
// status call, which works on a copy, leaves that in place.
TEST_F(AdapterDetailsTest, WhatLinkStatusLearntThroughTheDetailsCallStays) {
  sim::Adapter& a = *ports_[4];
  a.config[0x59] = 0x9C;
  cfg32(a.config, 0x9C, 0x11u | 0xACu << 8 | 7u << 16 | 0x80000000u);
  host_.add_file("/proc/interrupts", " 45: 1 PCI-MSI-X eth4-0\n");
  begin();
  // The bit must be clear beforehand, or finding it set after the link status call would prove
  // nothing.
  ASSERT_FALSE(live("eth4")->supported_flag & 0x80000000u);
  OV_LINK_STATUS_EX st;
  memset(&st, 0, sizeof st);
  st.version = 1;
  ASSERT_EQ(RetrieveLinkStatusEx(handle("eth4"), &st, 0), 0u);
  EXPECT_TRUE(live("eth4")->supported_flag & 0x80000000u) << "MSI facts valid";
  EXPECT_TRUE(st.supported_flag & 0x80000000u) << "and answered";
}

TEST_F(AdapterDetailsTest, RefusalsOfTheDetailsCall) {
  sim::mgmt::NicSetup s;
  s.pci = "0000:08:00.0";
  s.ifname = "eth8";
  s.driver = "lynt";
  s.version = "3.137";
  s.vendor = 0x1F5B;
  s.mac = mgmttest::unique_mac();
  janitor_.watch_mac(mgmttest::mac_text(s.mac));
  // Added before begin(), so the library finds the adapter at the start and the refusal concerns
  // its family, not an unknown handle.
  sim::mgmt::add_nic(host_, s);
  begin();
  OV_TSLY_ADAPTER_INFO_EX info;
  memset(&info, 0, sizeof info);
  info.version = 13;
  EXPECT_EQ(OVmapiGetTSLYNicInfoEx(handle("eth8"), &info), 131u);
  // The failing identity request comes first: with a driver that still answered, the call could
  // name the family again and the unknown type would not last.
  host_.fail_ethtool("eth4", ETHTOOL_GDRVINFO, EIO);
  live("eth4")->adapter.nic_type = OVMAPI_NIC_UNKNOWN;
  EXPECT_EQ(OVmapiGetTSLYNicInfoEx(handle("eth4"), &info), 36u);
  EXPECT_EQ(OVmapiGetTSLYNicInfoEx(0xFFFF, &info), 4u);
  EXPECT_EQ(OVmapiGetTSLYNicInfoEx(handle("eth0"), nullptr), 5u);
  // With the library reset, both calls answer 39 before anything about an adapter is considered.
  mgmttest::reset_library();
  EXPECT_EQ(OVmapiGetTSLYNicInfoEx(1, &info), 39u);
  EXPECT_EQ(OVmapiGetOVAdapterInfoEx(1, &info), 39u);
}

TEST_F(AdapterDetailsTest, MediaOfAFamily483xxPortFromTheDriversPort) {
  begin();
  ADAPTER_INFO* r = live("eth2");
  struct Case {
    uint8_t port;
    int32_t media;
  } cases[] = {{PORT_TP, 1},    {PORT_AUI, 3}, {PORT_MII, 4},
               {PORT_FIBRE, 2}, {PORT_DA, 9},  {0x77, -1}};
  // The driver's port byte is changed under a live record, so each pass shows that the call asks
  // the driver again. The unknown byte 0x77 ends as -1 and still counts as success.
  for (const Case& c : cases) {
    drivers_[2]->port = c.port;
    ASSERT_EQ(ov_get_media_type(r), 0u);
    EXPECT_EQ(r->media_type, c.media) << int(c.port);
  }
  // A refused request and a failed one differ: the refusal leaves port byte 0, which is PORT_TP
  // and so media 1, while an I/O error ends the call with 21.
  drivers_[2]->refuse_on["eth2"] = {ETHTOOL_GSET};
  EXPECT_EQ(ov_get_media_type(r), 0u);
  EXPECT_EQ(r->media_type, 1) << "a driver without the request: port byte 0";
  host_.fail_ethtool("eth2", ETHTOOL_GSET, EIO);
  EXPECT_EQ(ov_get_media_type(r), 21u);
}

}  // namespace
