/*
 * Checks OVmapiGetPhyNic() and its relatives, which copy adapter records from the library's
 * registry into caller structures of versions 1 to 16. SetUp() builds a host with ports of five
 * families, starts the library and marks the records with recognisable values. The main test calls
 * the function for each port and version, lets expected_info() rebuild the structure from the
 * refreshed record and compares the two byte by byte. The other tests take single rules: version
 * and handle errors, which source decides the link, a hold by another process, storage functions,
 * and a library that is not started.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "family2130/family2130.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "nvram_fixture.h"
#include "ovmapi_info.h"
#include "settings/settings.h"
#include "sim/settings_driver.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/registers.h"
#include "sim/family46020/storage_host.h"
#include "sim/family483xx/w8_adapter.h"

namespace {

// A driver whose older settings request can be made to report 10 Gbit/s
// full duplex, whatever its link settings say.
class LegacyTenGigDriver : public sim::mgmt::SettingsDriver {
 public:
  bool legacy_says_10g = false;

 protected:
  // The base driver answers first and its block is patched afterwards, so a refused request stays
  // refused. The speed is split over two 16-bit fields, which is why speed_hi is cleared as well.
  int ethtool_other(sim::DriverRequest& rq, uint32_t cmd, uint8_t* block) override {
    int rc = SettingsDriver::ethtool_other(rq, cmd, block);
    if (cmd == ETHTOOL_GSET && rc == 0 && legacy_says_10g) {
      ethtool_cmd e;
      memcpy(&e, block, sizeof e);
      e.speed = 10000, e.speed_hi = 0, e.duplex = DUPLEX_FULL;
      memcpy(block, &e, sizeof e);
    }
    return rc;
  }
};

// One function per family code: eth0 velkx (5), eth1 velk (4), eth2 ardoe
// (6), eth3 velk made a 1G-line record (2), eth4 flumen (7); an iSCSI
// offload child of eth0 (103) and an iSCSI storage function (host7).
class AdapterInfoTest : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    add_port("0000:03:00.0", "eth0", "velkx", 4096, kEepromWriteMagic, velkx_);
    add_port("0000:04:00.0", "eth1", "velk");
    add_port("0000:05:00.0", "eth2", "ardoe", 4096, kEepromWriteMagic, ardoe_);
    add_port("0000:06:00.0", "eth3", "velk");
    add_port("0000:07:00.0", "eth4", "flumen");
    sim::mgmt::StorageSetup st;
    st.pci = "0000:05:00.2";
    st.driver = "ardoi";
    st.version = "8.37.30.0";
    st.host_name = "host7";
    st.vendor = 0x1F5A;
    st.device = 0x8070;
    st.mac = "02:4f:56:aa:bb:01";
    sim::mgmt::add_storage_function(host_, st);
    // eth0's iSCSI offload host under the offload transport, and eth2's
    // management firmware.
    sim::family46020::add_iscsi_transport(host_, "velki");
    sim::family46020::add_iscsi_host(host_, "host9", "eth0");
    mcp_ = sim::w8::attach_mcp(host_, *host_.find_adapter("0000:05:00.0"), sim::w8::Setup{});
    // The ports, the storage function and the offload host must exist by now: the start builds the
    // lists that child_ and the marking loop below read.
    start();
    // The driver's identity would name it family 3410 again.
    host_.fail_ethtool("eth3", ETHTOOL_GDRVINFO, EIO);
    live("eth3")->adapter.nic_type = OVMAPI_NIC_2130;
    child_ = tsmapi.iscsi_list.head;
    ASSERT_NE(child_, nullptr);
    for (ADAPTER_INFO* r = tsmapi.phy_list.head; r; r = r->next) mark(r);
    mark(child_);
  }

  // Values no field holds by accident, so every copy shows.
  static void mark(ADAPTER_INFO* r) {
    // The shift leaves the low byte free for a field number: handle 3 gives 0x301 for
    // info_words[0] and 0x308 for bus_word. A swapped field or a copy from the wrong record then
    // shows up as a wrong number.
    uint32_t k = r->handle << 8;
    r->info_words[0] = k | 1, r->info_words[1] = k | 2, r->info_words[2] = k | 3;
    strcpy(r->info_text, "info");
    r->bar_size = k | 4, r->mem_base_low2 = k | 5, r->mem_base_high2 = k | 6, r->bar_size2 = k | 7;
    r->bus_word = k | 8;
    r->max_speed = 25000000000ull;
    for (size_t i = 0; i < sizeof r->ipv6_addr; ++i) r->ipv6_addr[i] = static_cast<uint8_t>(i + k);
    for (size_t i = 0; i < sizeof r->ipv6_gateway; ++i)
      r->ipv6_gateway[i] = static_cast<uint8_t>(~i);
    r->ipv6_word = k | 9;
    r->link_speed_kbps = 25000000;
    r->drv_ver_build = k | 10;
    r->domain = 0;
    r->chip_rev_id = k | 11;
    r->bus_type = k | 12;
    r->oem_mode = k | 13;
    r->phy_link_speed_mbps = 25000;
  }

  // eth2's port in the running nvm_cfg1 of its management firmware: the
  // speed capabilities, the driver's and the firmware's link speeds with
  // KeenLink, the FEC modes and the port's shutdown bit; and the port's
  // media in the firmware's public area.
  void cfg_483xx() {
    // The address is the sum of the shared memory base, the place of nvm_cfg1 in it, port 0's
    // offset and the field's offset. These writes come after the start, so they reach the record
    // through the refresh that OVmapiGetPhyNic() makes.
    auto port_word = [this](uint32_t field, uint32_t v) {
      mcp_->write_register(w8regs::kSharedBase + sim::w8::kNvmCfg1Offset + nvm_cfg1::port_offset(0) + field, v);
    };
    port_word(nvm_cfg1::port::kSpeedCapMask.offset, 0x00AB00CDu);
    port_word(nvm_cfg1::port::kExtSpeedCap.offset, 0x56780000u);
    port_word(nvm_cfg1::port::kLinkSettings.offset, 1u << 23 | 3u << 20 | 2u << 17 | 4u << 7 | 3u);
    port_word(nvm_cfg1::port::kFeatures.offset, 1u << 2);
    // The firmware's live media word of the port: direct attach.
    mcp_->write_register(w8regs::kSharedBase + sim::w8::kPortSection + w8regs::kPortMediaInfo, 3);
    // A driver recent enough for the KeenLink flag, with KeenLink on and
    // the lockdown capable but not active.
    ADAPTER_INFO* r = live("eth2");
    r->drv_ver_major = 8, r->drv_ver_minor = 37, r->drv_ver_build = 30;
    ardoe_->now.priv_flags = {{"KSL capable", true}, {"KeenLink capable", true}, {"KSL active", false}};
  }

  std::shared_ptr<sim::w8::Mcp> mcp_;
  std::shared_ptr<LegacyTenGigDriver> velkx_ = std::make_shared<LegacyTenGigDriver>();
  std::shared_ptr<sim::mgmt::SettingsDriver> ardoe_ = std::make_shared<sim::mgmt::SettingsDriver>();
  ADAPTER_INFO* child_ = nullptr;
};

// The helpers copy in host byte order, as the structure's own integers are stored. They check no
// range: offset plus size must stay within sizeof(OV_ADAPTER_INFO_EX).
void put(std::vector<uint8_t>& b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }
void put64(std::vector<uint8_t>& b, size_t off, uint64_t v) { memcpy(b.data() + off, &v, 8); }
void put_bytes(std::vector<uint8_t>& b, size_t off, const void* p, size_t n) {
  memcpy(b.data() + off, p, n);
}

// What OVmapiGetPhyNic of version v leaves in a caller's record of 0xCC
// bytes, from the registry's record after the call and the driver's live
// answers (10 Gbit/s full duplex, link up).
std::vector<uint8_t> expected_info(uint32_t v, const ADAPTER_INFO& r) {
  // Starts as untouched caller memory; each version step then adds the bytes it owns. Bytes that
  // no step covers, such as the gap from 1464 to 1467, stay 0xCC, so the comparison also catches
  // writes that should not happen.
  std::vector<uint8_t> b(sizeof(OV_ADAPTER_INFO_EX), 0xCC);
  const uint32_t fam = r.adapter.nic_type;
  const bool w8 = fam == OVMAPI_NIC_483XX;
  const bool with_children = fam == OVMAPI_NIC_3410 || fam == OVMAPI_NIC_46020 || w8;
  const bool live_link =
      fam == OVMAPI_NIC_2130 || fam == OVMAPI_NIC_3410 || fam == OVMAPI_NIC_46020 || w8;
  put(b, 0, v);
  put(b, 4, r.flags);
  put_bytes(b, 8, &r.adapter, 528);
  put(b, 536, r.link_speed_kbps / 1000);
  put(b, 540, r.vendor_id), put(b, 544, r.device_id);
  put(b, 548, r.subsystem_vendor_id), put(b, 552, r.subsystem_id);
  put_bytes(b, 556, r.manufacturer, 80);
  put(b, 636, r.revision_id), put(b, 640, r.bus), put(b, 644, r.device), put(b, 648, r.function);
  put(b, 652, static_cast<uint32_t>(r.slot_number));
  put(b, 656, r.mem_base_low), put(b, 660, r.mem_base_high), put(b, 664, r.irq);
  put(b, 668, r.phy_id), put(b, 672, r.phy_addr);
  // MapChipRev() takes a record it could change, so it gets a copy and r stays as the call left
  // it.
  ADAPTER_INFO chip = r;
  const uint32_t chip_id = MapChipRev(&chip);
  put(b, 676, chip_id ? chip_id : 0xFFFFFFFFu);  // all ones: no chip id known
  put(b, 680, static_cast<uint32_t>(r.media_type));
  put(b, 1036, w8 ? r.speed_cap_mask : 0);
  if (v >= 2) {
    // 5, 4 and 2 are the codes for 10 Gbit/s, link up and full duplex, taken from the driver's
    // live answer. Families outside live_link report what the record has stored.
    put(b, 684, live_link ? 5 : r.line_speed);
    put(b, 688, live_link ? 4 : r.link_status);
    put(b, 692, live_link ? 2 : r.duplex_mode);
  }
  if (v >= 3) put(b, 696, r.chip_rev_id);
  if (v >= 4) {
    put_bytes(b, 700, r.driver_name, 32);
    put(b, 732, r.info_words[0]);
    put_bytes(b, 736, r.info_text, 16);
    put(b, 752, r.info_words[1]), put(b, 756, r.info_words[2]);
    put(b, 760, r.internal_mem_size), put(b, 764, r.bus_type);
  }
  if (v >= 5) {
    put64(b, 776, r.max_speed);
    put(b, 784, r.mtu);
    if (fam != OVMAPI_NIC_ISCSI_CHILD) put(b, 788, 0);
  }
  // Versions do not add fields in offset order: this one lies in front of the version 5 fields at
  // 776. A version therefore cannot be turned into a length to copy.
  if (v >= 6) put(b, 768, r.bus_word);
  if (v >= 7) {
    put(b, 792, r.bar_size), put(b, 796, r.mem_base_low2);
    put(b, 800, r.mem_base_high2), put(b, 804, r.bar_size2);
  }
  if (v >= 8) {
    put_bytes(b, 808, r.ipv6_addr, 128);
    put_bytes(b, 936, r.ipv6_gateway, 32);
    put(b, 968, r.ipv6_word);
  }
  if (v >= 9) {
    // A family that can have children but has none gets handle 0. For the other families the
    // caller's bytes stay as they were.
    if (with_children) {
      put(b, 972, r.iscsi_child ? r.iscsi_child->handle : 0);
      put(b, 976, r.fcoe_child ? r.fcoe_child->handle : 0);
      put_bytes(b, 1376, r.stat_words, 32);
    }
    put(b, 1024, r.link_speed_kbps);
    put(b, 1032, r.drv_ver_build);
  }
  if (v >= 10) put(b, 1420, r.drv_ver_major), put(b, 1424, r.drv_ver_minor);
  if (v >= 11) put(b, 1428, r.domain);
  if (v >= 12 && w8) {
    const uint32_t words[8] = {r.keen_link_state, r.keen_link_cap,  r.drv_req_speed,
                               r.mfw_speed,       r.fec_an_enabled, r.fec_an_mode,
                               r.fec_forced,      r.fec_forced_mode};
    put_bytes(b, 1432, words, sizeof words);
  }
  if (v >= 13 && (w8 || fam == OVMAPI_NIC_46020)) put(b, 1468, r.oem_mode);
  if (v >= 14 && w8) put(b, 1472, r.ksl_capability), put(b, 1476, r.ksl_state);
  if (v >= 15 && w8) put(b, 1480, r.port_shutdown == 1 ? 1 : 0);
  if (v >= 16 && w8) {
    // high has 64 bits so that the shift by 32 is defined. Without the FinchP flag it is 0 and the
    // field equals the plain mask, for example 0x00AB00CD.
    uint64_t high = (r.flags & OVMAPI_FLAG_FINCHP) ? r.finchp_speed_cap_ext : 0;
    put64(b, 1488, high << 32 | r.speed_cap_mask);
  }
  return b;
}

TEST_F(AdapterInfoTest, EachVersionFillsExactlyTheBytesItOwnsForEveryFamily) {
  cfg_483xx();
  // Without this flag the upper half of the version 16 speed word would be 0 and the extended
  // capability would go unchecked.
  live("eth2")->flags |= OVMAPI_FLAG_FINCHP;
  // The offload driver's uio instance serves host9: the child is bound.
  sim::family46020::add_uio(host_, "uio0", "velkx_ocon", {"host9"});
  struct Port {
    const char* name;
    uint32_t family;
  } ports[] = {{"eth0", 5}, {"eth1", 4}, {"eth2", 6}, {"eth3", 2}, {"eth4", 7}, {"child", 103}};
  for (const Port& p : ports) {
    ADAPTER_INFO* r = strcmp(p.name, "child") == 0 ? child_ : live(p.name);
    ASSERT_EQ(r->adapter.nic_type, p.family) << p.name;
    for (uint32_t v = 1; v <= 16; ++v) {
      // Before version 9 the lookup does not find a child, so there would be no record to compare.
      if (p.family == OVMAPI_NIC_ISCSI_CHILD && v <= 8) continue;
      SCOPED_TRACE(std::string(p.name) + " version " + std::to_string(v));
      std::vector<uint8_t> raw(sizeof(OV_ADAPTER_INFO_EX), 0xCC);
      memcpy(raw.data(), &v, 4);
      ASSERT_EQ(OVmapiGetPhyNic(r->handle, reinterpret_cast<OV_ADAPTER_INFO_EX*>(raw.data())), 0u);
      ASSERT_EQ(r->adapter.nic_type, p.family);
      // Built after the call, because the call refreshes the record and an earlier copy would hold
      // old values. The family was asserted again just before, since it picks the branches of
      // expected_info().
      std::vector<uint8_t> expected = expected_info(v, *r);
      for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i] != expected[i]) {
          ADD_FAILURE() << "byte " << i << ": 0x" << std::hex << int(raw[i]) << ", expected 0x"
                        << int(expected[i]);
          break;
        }
    }
  }
  // The refreshes stay in the registry.
  EXPECT_EQ(live("eth2")->media_type, 9);
  EXPECT_EQ(live("eth2")->keen_link_state, 1u);
  EXPECT_EQ(live("eth2")->ksl_capability, 1u);
  EXPECT_EQ(live("eth2")->ksl_state, 0u);
  EXPECT_EQ(child_->mtu, live("eth0")->mtu);
  EXPECT_EQ(child_->adapter.driver_loaded, 1u);
}

TEST_F(AdapterInfoTest, TheSpeedCapabilityWordAndTheOemMode) {
  cfg_483xx();
  velkx_->now.link.speed = 25000;
  OV_ADAPTER_INFO_EX info;
  memset(&info, 0xCC, sizeof info);
  info.version = 16;
  ASSERT_EQ(OVmapiGetPhyNic(handle("eth2"), &info), 0u);
  EXPECT_EQ(info.speed_cap_mask_ex, 0x00AB00CDull) << "not a FinchP adapter: no high half";
  memset(&info, 0xCC, sizeof info);
  info.version = 16;
  ASSERT_EQ(OVmapiGetPhyNic(handle("eth0"), &info), 0u);
  EXPECT_EQ(info.speed_cap_mask_ex, 0xCCCCCCCCCCCCCCCCull);
  EXPECT_EQ(info.oem_mode, live("eth0")->oem_mode);
  EXPECT_EQ(info.link_speed_mbps, 25000u);
}

// The version is judged after the refresh, so even a refused call updates the registry. Both
// fields are zeroed in each round to prove it: media word 3 must bring media_type back to 9. The
// caller's record stays untouched.
TEST_F(AdapterInfoTest, AnUnsupportedVersionGives54AfterTheRefresh) {
  cfg_483xx();
  for (uint32_t v : {0u, 17u}) {
    SCOPED_TRACE(v);
    live("eth2")->media_type = 0;
    live("eth2")->keen_link_state = 0;
    OV_ADAPTER_INFO_EX info;
    memset(&info, 0xCC, sizeof info);
    info.version = v;
    EXPECT_EQ(OVmapiGetPhyNic(handle("eth2"), &info), 54u);
    EXPECT_EQ(live("eth2")->media_type, 9);
    EXPECT_EQ(live("eth2")->keen_link_state, 1u);
    EXPECT_EQ(info.flags, 0xCCCCCCCCu);
  }
}

// The same handle gives 4 at version 8, the code an unknown handle gets, and is found at version
// 9. A missing record gives 5 although the handle is valid.
TEST_F(AdapterInfoTest, AnOffloadChildIsFoundOnlyFromVersion9) {
  OV_ADAPTER_INFO_EX info;
  memset(&info, 0, sizeof info);
  info.version = 8;
  EXPECT_EQ(OVmapiGetPhyNic(child_->handle, &info), 4u);
  info.version = 9;
  EXPECT_EQ(OVmapiGetPhyNic(child_->handle, &info), 0u);
  EXPECT_EQ(info.nic_type, static_cast<uint32_t>(OVMAPI_NIC_ISCSI_CHILD));
  EXPECT_EQ(OVmapiGetPhyNic(0xFFFF, &info), 4u);
  EXPECT_EQ(OVmapiGetPhyNic(handle("eth0"), nullptr), 5u);
}

// The failing address request makes the interface count as down. Speed and duplex then become 0
// and the link 5, and the call still returns 0. Other ethtool commands may be sent; the two that
// ask for settings and link state may not.
TEST_F(AdapterInfoTest, ADownInterfaceReportsNoLinkWithoutAskingTheDriver) {
  host_.fail_request("", SIOCGIFADDR, EIO);
  host_.clear_net_requests();
  OV_ADAPTER_INFO_EX info;
  memset(&info, 0xCC, sizeof info);
  info.version = 2;
  // Family 483XX: no driver refresh before the link step.
  ASSERT_EQ(OVmapiGetPhyNic(handle("eth2"), &info), 0u);
  EXPECT_EQ(info.line_speed, 0u);
  EXPECT_EQ(info.duplex_mode, 0u);
  EXPECT_EQ(info.link_status, 5u);
  EXPECT_EQ(info.driver_loaded, 0u);
  // The log was emptied after the start, so requests made then cannot trip this check.
  for (const auto& r : host_.net_requests()) {
    if (r.request != SIOCETHTOOL) continue;
    EXPECT_TRUE(r.ethtool_cmd != ETHTOOL_GSET && r.ethtool_cmd != ETHTOOL_GLINK)
        << "asked the driver for " << r.ethtool_cmd;
  }
}

// The call succeeds as a whole although the driver refuses its settings. The three link fields are
// left alone rather than zeroed, so a caller must fill them beforehand to notice.
TEST_F(AdapterInfoTest, FailedSettingsRequestKeepsTheCallersLinkFields) {
  host_.fail_ethtool("eth1", ETHTOOL_GSET, EIO);
  OV_ADAPTER_INFO_EX info;
  memset(&info, 0xCC, sizeof info);
  info.version = 2;
  ASSERT_EQ(OVmapiGetPhyNic(handle("eth1"), &info), 0u);
  EXPECT_EQ(info.line_speed, 0xCCCCCCCCu);
  EXPECT_EQ(info.link_status, 0xCCCCCCCCu);
  EXPECT_EQ(info.duplex_mode, 0xCCCCCCCCu);
}

// The two sources disagree on purpose: the older request says 10 Gbit/s full duplex, which would
// be codes 5 and 2, and the link settings say 25 Gbit/s half duplex, codes 7 and 1.
TEST_F(AdapterInfoTest, LinkSettingsOfTheSettingsLayerWinOverTheLegacyRequest) {
  velkx_->legacy_says_10g = true;
  velkx_->now.link.speed = 25000;
  velkx_->now.link.duplex = DUPLEX_HALF;
  OV_ADAPTER_INFO_EX info;
  memset(&info, 0, sizeof info);
  info.version = 2;
  ASSERT_EQ(OVmapiGetPhyNic(handle("eth0"), &info), 0u);
  EXPECT_EQ(info.line_speed, 7u);
  EXPECT_EQ(info.duplex_mode, 1u);
}

// The file overrides the driver's answer of 10 Gbit/s, link up and full duplex: 1000 becomes speed
// code 3, UP 4 and half 1. In the second file 25000 has no code for this driver and gives 0, and
// duplex is 0 too although the file says FULL.
TEST_F(AdapterInfoTest, The1GDriversFileHasTheLastWordOnTheLink) {
  ADAPTER_INFO* r = live("eth3");
  strcpy(r->driver_name, "tsx2130");
  host_.add_file("/proc/net/nicinfo/eth3.info",
                 "Speed\t1000\nLink\tUP\nDuplex\thalf\nState\tdown\nDescription\tx\n");
  OV_ADAPTER_INFO_EX info;
  memset(&info, 0, sizeof info);
  info.version = 2;
  ASSERT_EQ(OVmapiGetPhyNic(r->handle, &info), 0u);
  EXPECT_EQ(info.line_speed, 3u);
  EXPECT_EQ(info.link_status, 4u);
  EXPECT_EQ(info.duplex_mode, 1u);
  EXPECT_EQ(info.driver_loaded, 0u) << "the driver's state";

  host_.add_file("/proc/net/nicinfo/eth3.info", "Speed\t25000\nLink\tdown\nDuplex\tFULL\n");
  ASSERT_EQ(OVmapiGetPhyNic(r->handle, &info), 0u);
  EXPECT_EQ(info.line_speed, 0u) << "a speed the old driver cannot have";
  EXPECT_EQ(info.link_status, 5u);
  EXPECT_EQ(info.duplex_mode, 0u);
}

// A child process takes the hold, because the rule is about other processes. It sends its result
// through up and then blocks on down, so the parent asks while the hold is certainly in place. The
// handle is fetched before the fork, so both sides use the same number.
TEST_F(AdapterInfoTest, AnAdapterHeldByAnotherProcessIsReportedNotRefused) {
  uint32_t h = handle("eth1");
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  pid_t pid = fork();
  if (pid == 0) {
    uint32_t rc = OVmapiInitDiag(h);
    (void)!write(up[1], &rc, sizeof rc);
    char c;
    (void)!read(down[0], &c, 1);
    // _exit() ends the child without running the test program's exit handlers, which belong to the
    // parent.
    _exit(0);
  }
  // 99 is no result the test accepts, so a read that delivers nothing cannot pass for success.
  uint32_t child = 99;
  ASSERT_EQ(read(up[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ASSERT_EQ(child, 0u);
  OV_ADAPTER_INFO_EX info;
  memset(&info, 0, sizeof info);
  info.version = 5;
  EXPECT_EQ(OVmapiGetPhyNic(h, &info), 0u);
  EXPECT_EQ(info.diag_held_elsewhere, 1u);
  (void)!write(down[1], "x", 1);
  int st = 0;
  // The hold ends with the child process. Waiting for its exit keeps the next query, which expects
  // 0, from racing against it.
  waitpid(pid, &st, 0);
  for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);

  EXPECT_EQ(OVmapiGetPhyNic(h, &info), 0u);
  EXPECT_EQ(info.diag_held_elsewhere, 0u);
  ASSERT_EQ(OVmapiInitDiag(h), 0u);
  EXPECT_EQ(OVmapiGetPhyNic(h, &info), 0u);
  EXPECT_EQ(info.diag_held_elsewhere, 0u) << "this process's own hold is not another's";
  // To find out who holds the adapter the call must not give up a hold of its own; hMutex would be
  // -1 if it had.
  EXPECT_NE(live("eth1")->hMutex, -1) << "and it is kept";
  OVmapiUnInitDiag(h);
}

// Version 10 returns 0 and yet writes nothing, so a caller cannot rely on the code alone.
// Comparing the whole buffer proves it. At version 16 the function names itself as its iSCSI child
// and leaves fcoe_child and chip_id untouched.
TEST_F(AdapterInfoTest, StorageFunctionsAreAnsweredByTheirOwnVariant) {
  ADAPTER_INFO* s = nullptr;
  for (ADAPTER_INFO* r = tsmapi.phy_list.head; r; r = r->next)
    if (r->flags & OVMAPI_FLAG_ISCSI_STORAGE) s = r;
  ASSERT_NE(s, nullptr);
  s->phy_link_speed_mbps = 25000;
  std::vector<uint8_t> raw(sizeof(OV_ADAPTER_INFO_EX), 0xCC);
  uint32_t v = 10;
  memcpy(raw.data(), &v, 4);
  auto* info = reinterpret_cast<OV_ADAPTER_INFO_EX*>(raw.data());
  EXPECT_EQ(OVmapiGetPhyNic(s->handle, info), 0u);
  std::vector<uint8_t> untouched(raw.size(), 0xCC);
  memcpy(untouched.data(), &v, 4);
  EXPECT_EQ(raw, untouched) << "version 10 is outside the variant's range";

  info->version = 16;
  EXPECT_EQ(OVmapiGetPhyNic(s->handle, info), 0u);
  EXPECT_STREQ(info->current_mac_addr, "024F56AABB01");
  EXPECT_STREQ(info->permanent_mac_addr, "024F56AABB01");
  EXPECT_EQ(info->link_speed_mbps, 25000u) << "the firmware's PHY speed";
  EXPECT_EQ(info->iscsi_child, s->handle);
  EXPECT_EQ(info->fcoe_child, 0xCCCCCCCCu);
  EXPECT_EQ(info->handle, s->handle);
  EXPECT_EQ(info->chip_id, 0xCCCCCCCCu) << "not a field of the variant";
  // Asked directly, the variant refuses with 131 a port that is no storage function.
  EXPECT_EQ(OVmapiGetOVAdapterOVM483xxInfoEx(handle("eth2"), info), 131u);
}

// The array has one element more than there are adapters, as a guard that must keep its 0xCC
// bytes. The size is given in elements: one too few gives 3 before anything is written, and the
// exact count fills the array in list order.
TEST_F(AdapterInfoTest, AllPhysicalIdentityBlocks) {
  uint32_t n = CountAdapters(tsmapi.phy_list.head);
  std::vector<OV_ADAPTER_INFO> all(n + 1);
  memset(all.data(), 0xCC, all.size() * sizeof all[0]);
  EXPECT_EQ(OVmapiGetAllPhyNic(all.data(), n - 1), 3u);
  EXPECT_EQ(all[0].nic_type, 0xCCCCCCCCu) << "nothing written";
  ASSERT_EQ(OVmapiGetAllPhyNic(all.data(), n), 0u);
  uint32_t i = 0;
  for (ADAPTER_INFO* r = tsmapi.phy_list.head; r; r = r->next, ++i)
    EXPECT_EQ(memcmp(&all[i], &r->adapter, sizeof all[i]), 0);
  EXPECT_EQ(all[n].nic_type, 0xCCCCCCCCu);
}

TEST_F(AdapterInfoTest, NotInitialised) {
  // Undoes the start made by SetUp(). Each call then has to stop with 39 before it looks up the
  // handle or writes to the record.
  mgmttest::reset_library();
  OV_ADAPTER_INFO_EX info;
  memset(&info, 0, sizeof info);
  info.version = 16;
  EXPECT_EQ(OVmapiGetPhyNic(1, &info), 39u);
  EXPECT_EQ(OVmapiGetOVAdapterOVM483xxInfoEx(1, &info), 39u);
  OV_ADAPTER_INFO one;
  EXPECT_EQ(OVmapiGetAllPhyNic(&one, 1), 39u);
}

}  // namespace
