// The external PHY of a 10G line adapter written the way the update tool
// does it: discovery over a firmware folder with a PHY image, then the
// flash-from-file entry point with the discovery file it wrote, through
// the real filter, the phy command and the PHY download onto the simulated
// SFX7101 behind the W7's first port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "family46020/phy_download.h"
#include "orvn_oem.h"
#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/family46020/ext_phy.h"
#include "sim/host.h"
#include "tests/support/oem_server.h"
#include "tests/support/phy_file_builder.h"
#include "tests/support/temp_dir.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of the named property of the first PHY item.
std::string phy_item_value(const std::string& xml, const std::string& name) {
  const size_t item = xml.find("<type value=\"PHY\"");
  if (item == std::string::npos) return "<no PHY item>";
  const std::string key = "<" + name + " value=\"";
  const size_t at = xml.find(key, item);
  const size_t end = xml.find("</fw_item>", item);
  if (at == std::string::npos || at > end) return "<none>";
  return xml.substr(at + key.size(), xml.find('"', at + key.size()) - at - key.size());
}

class FlashPhy46020 : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.add_dir("/var/tmp");
    server_ = testsupport::build_oem_server(host_, static_cast<unsigned>(getpid()) + 0x2300);
    // The W7's ports name PHY type 0x0800 at address 0: an SFX7101.
    phy_ = std::make_shared<sim::family46020::SpiFlashPhy>(0);
    sim::family46020::attach_phy(host_, *server_.w7[0], phy_);
    fw_dir_ = dir_.file("fw");
    ASSERT_EQ(mkdir(fw_dir_.c_str(), 0700), 0);
    data_ = testsupport::phy_data(1026);
    const std::vector<uint8_t> file =
        testsupport::phy_file({"sfph", 0x669955AA, 2, 0x00020108, data_});
    std::ofstream(fw_dir_ + "/phy.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    xml_ = dir_.file("discovery.xml");
  }
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    testsupport::remove_oem_server_sets(server_);
  }
  // Discovery, then the flash of the file it wrote.
  uint32_t discover_and_flash() {
    EXPECT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
    discovered_ = read_text(xml_);
    const uint32_t rc = oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str());
    written_ = read_text(xml_);
    return rc;
  }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  testsupport::OemServer server_;
  std::shared_ptr<sim::family46020::SpiFlashPhy> phy_;
  test_support::ScopedTempDir dir_;
  std::vector<uint8_t> data_;
  std::string fw_dir_, xml_, discovered_, written_;
};

TEST_F(FlashPhy46020, ThePhyItemOfTheDiscoveryFileWritesThePhy) {
  ASSERT_EQ(discover_and_flash(), 1u) << written_;
  EXPECT_EQ(phy_item_value(discovered_, "firmware_file"), "phy.bin") << discovered_;
  EXPECT_NE(phy_item_value(discovered_, "action"), "skip") << discovered_;
  EXPECT_EQ(phy_item_value(written_, "action_status"), "1") << written_;
  ASSERT_GE(phy_->flash().size(), data_.size());
  EXPECT_TRUE(std::equal(data_.begin(), data_.end(), phy_->flash().begin()));
  EXPECT_EQ(phy_->driver_requests,
            (std::vector<uint32_t>{family46020::kPhyPrepareMagic, family46020::kPhyCompletedMagic,
                                   family46020::kPhyRestoreMagic}));
  EXPECT_TRUE(phy_->link_up);
  EXPECT_NE(OVmapiIsInitialized(), 0u) << "the management API is left uninitialised";
}

TEST_F(FlashPhy46020, APhyThatStopsAnsweringFailsTheItemAndGetsItsLinkBack) {
  // The discovery and the flash's own discovery read the PHY's version; the
  // download's accesses come after them.
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  const size_t before = phy_->trace.size();
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  const long per_discovery = static_cast<long>(phy_->trace.size() - before);
  phy_->fail_access(per_discovery + 40, true);
  EXPECT_EQ(oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str()), 106u);
  written_ = read_text(xml_);
  const std::string status = phy_item_value(written_, "action_status");
  EXPECT_NE(status, "1") << written_;
  EXPECT_NE(status, "0") << written_;
  EXPECT_EQ(phy_->driver_requests.back(), family46020::kPhyRestoreMagic);
}

}  // namespace
