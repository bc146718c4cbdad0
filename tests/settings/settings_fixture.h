// One simulated port whose driver holds the advanced parameters, and an
// adapter record for it as the registry would build it; helpers for the
// getters' and setters' calls and for the requests the driver saw.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/mgmt_log.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"
#include "sim/settings_driver.h"
#include "tests/support/scoped_env.h"

namespace settingstest {

constexpr const char* kMac = "02AB34CD56EF";
constexpr const char* kAdvParam = "/opt/Orvane_Corporation/ovmapilnx/02AB34CD56EF/advParam";

class SettingsPort : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.add_dir("/opt");
    sim::mgmt::NicSetup s;
    s.pci = "0000:03:00.0";
    s.ifname = "eth0";
    s.driver = "ardoe";
    s.version = "8.37.30.0";
    s.vendor = 0x1F5A;
    s.device = 0x8000;
    s.mac = {0x02, 0xAB, 0x34, 0xCD, 0x56, 0xEF};
    adapter_ = &sim::mgmt::add_nic(host_, s, driver_);
    memset(&record_, 0, sizeof record_);
    strcpy(record_.service_name, "eth0");
    strcpy(record_.adapter.permanent_mac_addr, kMac);
    strcpy(record_.driver_name, "ardoe");
    family(OVMAPI_NIC_483XX);
    record_.vendor_id = 0x1F5A;
    record_.device_id = 0x8000;
  }
  void TearDown() override { UnInitializeLogFile(); }

  void family(uint32_t code) { record_.adapter.nic_type = code; }

  // The getter's result and value through the dispatch.
  std::pair<int, std::string> get(const char* key) {
    char value[64] = {};
    uint32_t len = sizeof value;
    int rc = GetCurrentVal(&record_, key, value, &len);
    return {rc, value};
  }
  uint32_t set(const char* key, const char* value) { return SetCurrentVal(&record_, key, value); }

  // The ethtool commands the driver was sent, in order.
  std::vector<uint32_t> commands() const {
    std::vector<uint32_t> out;
    for (const auto& r : host_.net_requests())
      if (r.ethtool_cmd) out.push_back(r.ethtool_cmd);
    return out;
  }
  size_t count(uint32_t cmd) const {
    size_t n = 0;
    for (uint32_t c : commands()) n += c == cmd;
    return n;
  }

  std::string stored() const { return host_.exists(kAdvParam) ? host_.file_content(kAdvParam) : ""; }

  // Log lines from here on go to standard error (capture them there).
  void log_to_stderr() {
    level_.set("0x17");
    InitializeLogFile();
  }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  std::shared_ptr<sim::mgmt::SettingsDriver> driver_ = std::make_shared<sim::mgmt::SettingsDriver>();
  sim::Adapter* adapter_ = nullptr;
  ADAPTER_INFO record_;
  testsupport::ScopedEnv level_{"DebugLevel", nullptr};
};

}  // namespace settingstest
