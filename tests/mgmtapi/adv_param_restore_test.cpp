// The advanced-parameter calls against a driver that holds its settings:
// values set through the management API reach the driver and the settings
// store, and the first initialisation after a driver reload puts back the
// ones the driver lost, and only those.
#include <gtest/gtest.h>
#include <linux/sockios.h>

#include <string>

#include "nvram_fixture.h"
#include "ovmapi_adv_param.h"
#include "sim/settings_driver.h"

namespace {

// The port's driver object is shared between the host and driver_, so a test can restart the
// driver and read what it holds afterwards.
class AdvParamRestoreTest : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    host_.add_dir("/opt");
    add_port("0000:05:00.0", "eth2", "ardoe", 4096, kEepromWriteMagic, driver_);
    start();
  }

  std::string current(const char* key) {
    char value[32] = {};
    uint32_t len = sizeof value;
    EXPECT_EQ(OVmapiGetTslyNicParamInfo(handle("eth2"), key, value, &len, nullptr, nullptr,
                                        nullptr, nullptr),
              0u);
    return value;
  }
  std::string advparam() {
    return host_.file_content(std::string("/opt/Orvane_Corporation/ovmapilnx/") +
                              live("eth2")->adapter.permanent_mac_addr + "/advParam");
  }
  // Counts the requests that change a setting, refused or not; queries are left out, so reading a
  // value back does not disturb the count.
  size_t sets() const {
    size_t n = 0;
    for (const auto& r : host_.net_requests())
      n += r.request == SIOCSIFMTU ||
           (r.request == SIOCETHTOOL &&
            (r.ethtool_cmd == ETHTOOL_SRINGPARAM || r.ethtool_cmd == ETHTOOL_SPAUSEPARAM ||
             r.ethtool_cmd == ETHTOOL_SFECPARAM || r.ethtool_cmd == ETHTOOL_SLINKSETTINGS ||
             r.ethtool_cmd == ETHTOOL_SWOL || r.ethtool_cmd == ETHTOOL_STSO));
    return n;
  }

  std::shared_ptr<sim::mgmt::SettingsDriver> driver_ = std::make_shared<sim::mgmt::SettingsDriver>();
};

TEST_F(AdvParamRestoreTest, ValuesSetThroughTheApiComeBackAfterADriverReload) {
  const uint32_t h = handle("eth2");
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, "JumboPacket", "9000"), 0u);
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, "ReceiveBuffer", "1024"), 0u);
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, "FlowControl", "7"), 0u);
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, "TransmitBuffer", "512"), 0u) << "the driver's default";
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, "FECMode", "2"), 0u);
  // The refused value must leave no trace: both the driver and the stored line below still say
  // 9000.
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, "JumboPacket", "9500"), 16u);
  EXPECT_EQ(current("JumboPacket"), "9000");
  EXPECT_EQ(current("FECMode"), "2");
  // Lines stand in the order the values were set, and 512 is stored although it equals the
  // driver's default.
  EXPECT_EQ(advparam(),
            "JumboPacket=9000\nReceiveBuffer=1024\nFlowControl=7\nTransmitBuffer=512\nFECMode=2\n");

  OVmapiUninitialize();
  driver_->restart();
  // The MTU belongs to the interface and not to the driver object, so it is put back by hand. The
  // log is then cleared so that sets() counts the restoring requests alone.
  host_.find_interface("eth2")->mtu = 1500;
  host_.clear_net_requests();
  start();
  EXPECT_EQ(host_.find_interface("eth2")->mtu, 9000);
  EXPECT_EQ(driver_->now.ring.rx_pending, 1024u);
  EXPECT_EQ(driver_->now.pause_autoneg, 0u);
  EXPECT_EQ(driver_->now.fec_configured, uint32_t{ETHTOOL_FEC_RS});
  // Five values are stored but four requests go out: MTU, receive ring, pause and FEC.
  EXPECT_EQ(sets(), 4u) << "the transmit ring already had its value";
  EXPECT_EQ(current("ReceiveBuffer"), "1024");

  // A later initialisation while the library is up restores nothing.
  host_.clear_net_requests();
  // The restart drops the values again, so there is something to restore; zero requests therefore
  // means that no restore ran, not that nothing differed.
  driver_->restart();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  EXPECT_EQ(sets(), 0u);
  OVmapiUninitialize();
}

}  // namespace
