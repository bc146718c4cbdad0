// The key dispatch and the start-up restore of saved parameters.
#include <gtest/gtest.h>

#include <linux/sockios.h>

#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "host/tsmapi.h"
#include "settings_fixture.h"
#include "sim/family483xx/w8_rdma.h"
#include "settings/settings_internal.h"

namespace {

using settingstest::SettingsPort;

class DispatchTest : public SettingsPort {
 protected:
  // eth0's RDMA device runs iWARP with an active MTU of 1024.
  void iwarp_device() {
    sim::w8::RdmaDevice d;
    d.node_type = "4: RNIC\n";
    d.active_mtu = 1024;
    sim::w8::add_rdma_device(host_, d);
    sim::w8::install_ibv_devinfo(host_);
  }
};

TEST_F(DispatchTest, KeysAreMatchedExactly) {
  for (const char* key : {"flowcontrol", "FlowControl ", "Flow", "", "Unknown"}) {
    SCOPED_TRACE(key);
    char value[16] = "x";
    uint32_t len = sizeof value;
    EXPECT_EQ(GetCurrentVal(&record_, key, value, &len), -1);
    EXPECT_EQ(set(key, "1"), 0xFFFFFFFFu);
  }
  EXPECT_EQ(GetCurrentVal(&record_, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(host_.net_requests().empty());
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(get("FlowControl").first, 0);
}

TEST_F(DispatchTest, TheRdmaKeysReadTheInterfacesRdmaDevice) {
  iwarp_device();
  EXPECT_EQ(get("RDMAMode"), std::make_pair(0, std::string("2")));
  EXPECT_EQ(get("RDMACurrMTU"), std::make_pair(0, std::string("3")));
  char one[1] = {'x'};
  uint32_t len = sizeof one;
  EXPECT_EQ(GetCurrentVal(&record_, "RDMACurrMTU", one, &len), -2);
  EXPECT_EQ(len, 2u);

  // Nothing here changes the RDMA driver's mode or MTU: a set of another
  // value says so, a set of the value in force has nothing to do.
  const std::string saved = stored();
  host_.clear_net_requests();
  EXPECT_EQ(set("RDMAMode", "1"), 36u);
  EXPECT_EQ(set("RDMACurrMTU", "5"), 36u);
  EXPECT_EQ(set("RDMAMode", "2"), 0u);
  EXPECT_EQ(set("RDMACurrMTU", "3"), 0u);
  EXPECT_EQ(stored(), saved);
  EXPECT_TRUE(host_.net_requests().empty());
  EXPECT_EQ(get("RDMAMode"), std::make_pair(0, std::string("2")));

  family(OVMAPI_NIC_46020);
  EXPECT_EQ(get("RDMAMode").first, 36);
  EXPECT_EQ(get("RDMACurrMTU").first, 36);
}

// A set reads the value in force from the driver and nothing else: refused
// or not, it neither makes nor changes the store.
TEST_F(DispatchTest, RdmaSetsLeaveTheStoreAsTheyFoundIt) {
  iwarp_device();
  const struct {
    const char* key;
    const char* value;
    uint32_t rc;
  } sets[] = {{"RDMAMode", "1", 36}, {"RDMACurrMTU", "5", 36}, {"RDMAMode", "2", 0},
              {"RDMACurrMTU", "3", 0}};
  for (const auto& c : sets) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_EQ(set(c.key, c.value), c.rc);
    EXPECT_FALSE(host_.exists(settingstest::kAdvParam)) << stored();
  }
  host_.add_file(settingstest::kAdvParam, "FlowControl=3\n");
  for (const auto& c : sets) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_EQ(set(c.key, c.value), c.rc);
    EXPECT_EQ(stored(), "FlowControl=3\n");
  }
}

// The restore walks the registry's physical list; here it holds the one record.
class RestoreTest : public SettingsPort {
 protected:
  void SetUp() override {
    SettingsPort::SetUp();
    saved_ = tsmapi.phy_list;
    record_.next = nullptr;
    tsmapi.phy_list.head = tsmapi.phy_list.tail = &record_;
  }
  void TearDown() override {
    tsmapi.phy_list = saved_;
    SettingsPort::TearDown();
  }
  void save(const std::string& text) { host_.add_file(settingstest::kAdvParam, text); }
  std::string restore_log() {
    testing::internal::CaptureStderr();
    RestoreAdvNicParameters();
    return testing::internal::GetCapturedStderr();
  }
  size_t sets() const {
    size_t n = 0;
    for (uint32_t c : commands())
      n += c == ETHTOOL_SSET || c == ETHTOOL_SLINKSETTINGS || c == ETHTOOL_SRINGPARAM ||
           c == ETHTOOL_SPAUSEPARAM || c == ETHTOOL_SFECPARAM || c == ETHTOOL_SWOL;
    for (const auto& r : host_.net_requests()) n += r.request == SIOCSIFMTU;
    return n;
  }
  ADAPTER_LIST saved_;
};

TEST_F(RestoreTest, AnAdapterWithoutAFolderIsSkipped) {
  log_to_stderr();
  const std::string log = restore_log();
  EXPECT_NE(log.find("Device eth0 does not have persist files"), std::string::npos) << log;
  EXPECT_TRUE(commands().empty());
}

TEST_F(RestoreTest, AFolderWithoutTheKeysLogsEachMissingKeyAndSetsNothing) {
  save("Other=1\n");
  log_to_stderr();
  const std::string log = restore_log();
  for (const char* key : {"FlowControl", "SpeedDuplex", "RDMAMode", "FECMode"})
    EXPECT_NE(log.find(std::string(key) + " can't be found in persistent file"), std::string::npos) << key;
  EXPECT_EQ(sets(), 0u);
}

TEST_F(RestoreTest, OnlyValuesThatDifferAreSetAndModerationNeverIs) {
  save("JumboPacket=1500\nReceiveBuffer=1024\nInterruptModeration=0\nFECMode=2\nFlowControl=7\n");
  host_.clear_net_requests();
  RestoreAdvNicParameters();
  EXPECT_EQ(sets(), 3u) << "ring, FEC and pause";
  EXPECT_EQ(driver_->now.ring.rx_pending, 1024u);
  EXPECT_EQ(driver_->now.fec_configured, uint32_t{ETHTOOL_FEC_RS});
  EXPECT_EQ(driver_->now.pause_autoneg, 0u);
  EXPECT_EQ(count(ETHTOOL_SCOALESCE), 0u);
  // The second run finds everything in place.
  host_.clear_net_requests();
  RestoreAdvNicParameters();
  EXPECT_EQ(sets(), 0u);
}

TEST_F(RestoreTest, AChangeOnAnUpLinkWaitsAtMost40Polls) {
  save("JumboPacket=9000\n");
  driver_->link_script.assign(200, false);
  driver_->link_script[0] = true;  // up before the restore's change
  driver_->link_script[1] = true;  // and before the setter's own
  host_.clear_pauses();
  RestoreAdvNicParameters();
  EXPECT_EQ(host_.find_interface("eth0")->mtu, 9000);
  EXPECT_EQ(host_.pauses().size(), 80u) << "the setter's wait, then the restore's";
}

TEST_F(RestoreTest, TheFourthGenerationKeysAreRestoredOnlyThere) {
  save("FECMode=2\n");
  family(OVMAPI_NIC_46020);
  strcpy(record_.driver_name, "velkx");
  RestoreAdvNicParameters();
  EXPECT_EQ(count(ETHTOOL_SFECPARAM), 0u);
  // A driver the restore does not serve is skipped whole.
  save("JumboPacket=9000\n");
  strcpy(record_.driver_name, "lynt");
  RestoreAdvNicParameters();
  EXPECT_EQ(host_.find_interface("eth0")->mtu, 1500);
}

}  // namespace
