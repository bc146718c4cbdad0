/*
 * Checks PHY register reads and writes against a simulated NIC whose driver holds MII registers in
 * memory. The adapter record is built by hand, so the library is never started here. The tests
 * compare the returned value with the driver's registers and with the host's request log, where a
 * query for the PHY address comes before the register access. These calls answer 1 for success, 0
 * for failure and 36 when no access method fits the record.
 */
#include <gtest/gtest.h>
#include <linux/sockios.h>

#include <cstring>
#include <string>
#include <vector>

#include "mgmt_fixture.h"
#include "host/access.h"
#include "host/registry.h"

namespace {

class PhyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::mgmt::NicSetup s;
    s.pci = "0000:04:00.0";
    s.ifname = "eth1";
    s.driver = "ardoe";
    s.version = "8.37.30.0";
    s.vendor = 0x1F5A;
    s.device = 0x1644;
    s.mac = mgmttest::unique_mac();
    driver_ = std::make_shared<sim::mgmt::NicDriver>();
    driver_->phy_address = 4;
    driver_->mii_regs[1] = 0x796D;
    driver_->mii_regs[17] = 0x0C00;
    adapter_ = &sim::mgmt::add_nic(host_, s, driver_);
    memset(&rec_, 0, sizeof rec_);
    strcpy(rec_.service_name, "eth1");
    strcpy(rec_.driver_name, "ardoe");
    rec_.adapter.nic_type = OVMAPI_NIC_483XX;
    rec_.bus = 4;
  }

  // peth1: the same port reached under the "p" name.
  void add_p_name() {
    driver_->backing = adapter_;
    sim::Interface p = sim::Interface::ethernet("peth1", adapter_->mac);
    p.kind = sim::Interface::Kind::other;
    p.driver = driver_;
    host_.add_interface(p);
  }

  // Keeps the order of sending, so a test can compare both the steps and the interface names
  // tried, such as "eth1:phy" then "peth1:phy".
  std::vector<std::string> mii_names() const {
    std::vector<std::string> out;
    for (const auto& r : host_.net_requests())
      if (r.request == SIOCGMIIPHY || r.request == SIOCGMIIREG || r.request == SIOCSMIIREG)
        out.push_back(r.ifname + (r.request == SIOCGMIIPHY ? ":phy" : r.request == SIOCGMIIREG ? ":rd" : ":wr"));
    return out;
  }

  // Must stay ahead of use_, which is built from it and has to be destroyed first.
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  std::shared_ptr<sim::mgmt::NicDriver> driver_;
  sim::Adapter* adapter_ = nullptr;
  ADAPTER_INFO rec_;
};

TEST_F(PhyTest, ReadReturnsTheSixteenBitValueAndKeepsThePhyAddress) {
  // All bits are set beforehand, so the check also proves that the upper half gets cleared.
  uint32_t v = 0xFFFFFFFF;
  EXPECT_EQ(OVmapiPhyRd(&rec_, 1, &v), 1u);
  EXPECT_EQ(v, 0x796Du);
  EXPECT_EQ(rec_.phy_addr, 4u);
}

TEST_F(PhyTest, WriteSendsOnlyTheLowSixteenBits) {
  EXPECT_EQ(OVmapiPhyWr(&rec_, 0, 0xABCD1234), 1u);
  EXPECT_EQ(driver_->mii_regs[0], 0x1234);
  const auto& last = host_.net_requests().back();
  EXPECT_EQ(last.request, static_cast<unsigned long>(SIOCSMIIREG));
  EXPECT_EQ(last.phy_id, 4);
  EXPECT_EQ(last.val_in, 0x1234);
}

TEST_F(PhyTest, PNameAnswersReadsButWritesAreNotRetried) {
  add_p_name();
  driver_->refuse_mii_on = {"eth1"};
  uint32_t v = 0;
  // Each step falls back by itself: the address query is refused on eth1 and answered on peth1,
  // then the register read starts again at eth1.
  EXPECT_EQ(EthtoolPhyRd(&rec_, 17, &v), 1u);
  EXPECT_EQ(v, 0x0C00u);
  EXPECT_EQ(mii_names(), (std::vector<std::string>{"eth1:phy", "peth1:phy", "eth1:rd", "peth1:rd"}));
  host_.clear_net_requests();
  // The write gives up at the refused address query, so no register request goes out under either
  // name.
  EXPECT_EQ(EthtoolPhyWr(&rec_, 0, 1), 0u);
  EXPECT_EQ(mii_names(), (std::vector<std::string>{"eth1:phy"}));
}

TEST_F(PhyTest, UnreachableDeviceOutOfD0IsNotAsked) {
  rec_.adapter.nic_type = OVMAPI_NIC_46020;
  strcpy(rec_.driver_name, "velkx");
  host_.fail_request("", SIOCGIFADDR, EIO);  // the interface query cannot be made
  // With reachability unknown, the power state decides: in D3 no MII request may be sent.
  adapter_->set_power_state(3);
  uint32_t v = 0;
  EXPECT_EQ(EthtoolPhyRd(&rec_, 1, &v), 0u);
  EXPECT_EQ(EthtoolPhyWr(&rec_, 1, 1), 0u);
  EXPECT_TRUE(mii_names().empty());
  adapter_->set_power_state(0);
  EXPECT_EQ(EthtoolPhyRd(&rec_, 1, &v), 1u) << "in D0 it is asked although unreachable";
}

TEST_F(PhyTest, SelectorsChooseByDriverAndFamily) {
  uint32_t v = 0;
  strcpy(rec_.driver_name, "nicx");
  rec_.adapter.nic_type = OVMAPI_NIC_OTHER;
  EXPECT_EQ(OVmapiPhyRd(&rec_, 1, &v), 36u);
  EXPECT_EQ(OVmapiPhyWr(&rec_, 1, 1), 36u);

  // The old 1G driver: the same MII requests through the generic sender.
  strcpy(rec_.driver_name, "tsx2130");
  rec_.adapter.nic_type = OVMAPI_NIC_2130;
  EXPECT_EQ(OVmapiPhyRd(&rec_, 1, &v), 1u);
  EXPECT_EQ(v, 0x796Du);
  EXPECT_EQ(OVmapiPhyWr(&rec_, 2, 0x55), 1u);
  EXPECT_EQ(driver_->mii_regs[2], 0x55);
}

}  // namespace
