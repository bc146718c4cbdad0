// The 10G line through the exported calls: a simulated server with a
// two-port W6 and a four-port, two-path W7 adapter; start-up identifies
// their ports and functions, fills their MACs and link facts, and the
// firmware-information call reads the versions from their NVMs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ov_fw_info_46020.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "platform/platform.h"
#include "sim/demo_host.h"
#include "tests/support/diag_sets.h"
#include "tests/support/nvm46020_fixtures.h"

namespace {

// Turns a MAC into twelve uppercase hex digits with no separators, the form the API's MAC strings
// are compared with. Twelve digits and the terminator need 13 of the 16 bytes.
std::string mac_text(const sim::Mac& m) {
  char buf[16];
  snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

class TenGigLineRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    const unsigned pid = static_cast<unsigned>(getpid());
    // The low 24 bits of the process id go into the middle bytes, so test processes running side
    // by side get different MACs. With pid 1234 (0x04D2) and i = 0x10 the text form is
    // 02E60004D210.
    auto mac = [pid](unsigned i) {
      return sim::Mac{0x02, 0xE6, uint8_t(pid >> 16), uint8_t(pid >> 8), uint8_t(pid), uint8_t(i)};
    };
    for (unsigned i = 0; i < 4; ++i) macs_[i] = mac(i);
    // Starting at 0x10 keeps these last bytes clear of 0 to 3, which macs_ uses.
    for (unsigned i = 0; i < 6; ++i) ten_[i] = mac(0x10 + i);
    sim::demo::build(host_, macs_);
    sim::demo::add_10g_line(host_, testsupport::fixture_nvm46020(testsupport::NvmGen::W6),
                            testsupport::fixture_nvm46020(testsupport::NvmGen::W7), ten_);
  }
  // Runs even when an ASSERT ended the test early, so it uninitializes until the library no longer
  // answers 0, however many initializations are still open.
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    for (const sim::Mac& m : ten_) testsupport::remove_diag_set(m);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // lookup the test goes on with whatever h holds, 0 unless the call wrote to it.
  uint32_t handle(const char* name) {
    uint32_t h = 0;
    EXPECT_EQ(OVmapiGetHandleByServiceName(name, &h), 0u) << name;
    return h;
  }

  sim::Host host_;
  // Must stay declared after host_: it is constructed from host_ and has to be destroyed before
  // it.
  platform::ScopedPlatform use_{host_};
  std::array<sim::Mac, 4> macs_;
  std::array<sim::Mac, 6> ten_;
};

TEST_F(TenGigLineRoad, PortsFunctionsMacsAndLinkOfW6AndW7) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  // Row i belongs to ten_[i], so the rows must keep the order in which the MACs were handed out.
  struct Want {
    const char* name;
    uint32_t function, port, max_ports;
    uint32_t link_mbps;
  } const want[] = {
      {"eth4", 0, 0, 2, 10000}, {"eth5", 1, 1, 2, 1000},  {"eth6", 0, 0, 4, 10000},
      {"eth7", 1, 1, 4, 10000}, {"eth8", 2, 2, 4, 10000}, {"eth9", 3, 3, 4, 10000},
  };
  for (unsigned i = 0; i < 6; ++i) {
    const Want& w = want[i];
    SCOPED_TRACE(w.name);
    const uint32_t h = handle(w.name);
    OV_ADAPTER_INFO_EX id;
    memset(&id, 0, sizeof id);
    // Has to follow the memset, which would clear it.
    id.version = 16;
    ASSERT_EQ(OVmapiGetPhyNic(h, &id), 0u);
    EXPECT_EQ(id.nic_type, 5u);
    EXPECT_STREQ(id.current_mac_addr, mac_text(ten_[i]).c_str());

    // A plain byte array is only guaranteed alignment 1, hence the alignas before it is viewed as
    // the struct.
    alignas(8) uint8_t details_block[512] = {};
    auto* details = reinterpret_cast<OV_TSLY_ADAPTER_INFO_EX*>(details_block);
    details->version = 13;
    ASSERT_EQ(OVmapiGetTSLYNicInfoEx(h, details), 0u);
    EXPECT_EQ(details->function_id, w.port);
    EXPECT_EQ(details->max_phy_ports, w.max_ports);
    EXPECT_EQ(details->pcie_link_width, 6u) << "x8";

    OV_LINK_STATUS_EX link;
    memset(&link, 0, sizeof link);
    link.version = 4;
    ASSERT_EQ(RetrieveLinkStatusEx(h, &link, 0), 0u);
    EXPECT_EQ(link.link.link_up, 1u);
    EXPECT_EQ(link.speed_mbps, w.link_mbps) << "from the port's mailbox";
    EXPECT_STREQ(link.permanent_mac_addr, mac_text(ten_[i]).c_str());
    EXPECT_EQ(link.temperature, 47u);
  }
}

TEST_F(TenGigLineRoad, FirmwareVersionsFromEachAdaptersNvm) {
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  // Both W6 ports, then the first and last of the four W7 ports; both fixtures must yield the same
  // version strings.
  for (const char* name : {"eth4", "eth5", "eth6", "eth9"}) {
    SCOPED_TRACE(name);
    OV_FW_INFO_46020 fw;
    memset(&fw, 0, sizeof fw);
    fw.version = 11;
    ASSERT_EQ(OVmapiGet46020FwInfo(handle(name), &fw), 0u);
    EXPECT_STREQ(fw.mfw_ver, "BC1 7.10.4");
    EXPECT_STREQ(fw.bc2_ver, "BC2 7.10.4");
    EXPECT_STREQ(fw.uba_ver, "legacy UBA v3.0.5");
    EXPECT_STREQ(fw.l2t_ver, "L2T 7.10.4");
    EXPECT_STREQ(fw.ext_phy_ver, "2.1.7");
    EXPECT_STREQ(fw.kcf_ver, "v3.2.1");
  }
  // Another family's adapter is refused.
  OV_FW_INFO_46020 fw;
  memset(&fw, 0, sizeof fw);
  fw.version = 11;
  EXPECT_EQ(OVmapiGet46020FwInfo(handle("eth2"), &fw), 36u);
}

}  // namespace
