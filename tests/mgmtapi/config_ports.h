// A host with one adapter of each family the configuration calls serve.
//
//   eth0 family 46020   eth1 family 3410   eth2 family 483XX
//   eth3 family 483XX, FinchP   eth4 family 2130   eth5 the flumen line
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nvram_fixture.h"
#include "tests/support/scoped_env.h"

namespace configtest {

constexpr uint32_t kChipFlags = OVMAPI_FLAG_FINCH | OVMAPI_FLAG_ROOK | OVMAPI_FLAG_FINCHP;
constexpr uint32_t kUnknownHandle = 0xBAD;

class ConfigPorts : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    add_port("0000:03:00.0", "eth0", "velkx", 4096, kEepromWriteMagic, port_driver("eth0"));
    add_port("0000:04:00.0", "eth1", "velk", 4096, kEepromWriteMagic, port_driver("eth1"));
    add_port("0000:05:00.0", "eth2", "ardoe", 4096, kEepromWriteMagic, port_driver("eth2"));
    add_port("0000:06:00.0", "eth3", "ardoe", 4096, kEepromWriteMagic, port_driver("eth3"));
    add_port("0000:07:00.0", "eth4", "velk", 4096, kEepromWriteMagic, port_driver("eth4"));
    add_port("0000:08:00.0", "eth5", "flumen", 4096, kEepromWriteMagic, port_driver("eth5"));
    add_more_ports();
    start();
    configure();
  }

  // Ports a test adds to the six, before the library starts.
  virtual void add_more_ports() {}
  // The driver of one of the six ports; null: the plain NIC driver.
  virtual std::shared_ptr<sim::mgmt::NicDriver> port_driver(const std::string&) { return nullptr; }

  // The families and chip kinds the ports stand for.
  void configure() {
    ASSERT_EQ(live("eth0")->adapter.nic_type, uint32_t{OVMAPI_NIC_46020});
    ASSERT_EQ(live("eth1")->adapter.nic_type, uint32_t{OVMAPI_NIC_3410});
    ASSERT_EQ(live("eth2")->adapter.nic_type, uint32_t{OVMAPI_NIC_483XX});
    ASSERT_EQ(live("eth5")->adapter.nic_type, uint32_t{OVMAPI_NIC_FLUMEN});
    live("eth2")->flags &= ~kChipFlags;
    live("eth3")->flags = (live("eth3")->flags & ~kChipFlags) | OVMAPI_FLAG_FINCHP;
    // Its NVRAM holds no form the 1G back-end serves: its calls answer 36.
    live("eth4")->adapter.nic_type = OVMAPI_NIC_2130;
  }

  // Starts the library again with every log line on stderr.
  void restart_logging() {
    OVmapiUninitialize();
    ASSERT_NE(OVmapiIsInitialized(), 0u);
    debug_level_.set("0x17");
    start();
    configure();
  }

  bool held(const std::string& name) {
    ADAPTER_INFO* a = live(name.c_str());
    return a && a->hMutex != -1;
  }

  testsupport::ScopedEnv debug_level_{"DebugLevel", nullptr};
};

}  // namespace configtest
