// Simulated 10G line adapters under the management API: the W5, W6 and W7
// chips of sim/family46020 with NVMs from the test builder, started, and
// their live registry records at hand. TearDown ends the API and removes
// the diagnostic-mode sets of the test's MACs.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "host/tsmapi.h"
#include "platform/platform.h"
#include "sim/family46020/fixtures.h"
#include "sim/host.h"
#include "tests/support/nvm46020_fixtures.h"

namespace testsupport {

class Family46020Sim : public ::testing::Test {
 protected:
  // Adds one adapter of the chip with n functions named eth0.. (PCI bus bus).
  std::vector<sim::Adapter*> add(const sim::family46020::ChipSetup& chip, unsigned functions,
                                 const NvmBytes& nvm, uint8_t bus = 3,
                                 uint16_t subsystem = sim::family46020::kW6Subsystem,
                                 unsigned first_if = 0);
  void SetUp() override;
  // Initialises the management API.
  void start();
  ADAPTER_INFO* live(const std::string& name);
  // Registers are reached through the BAR window only, so a refused or
  // out-of-window read fails instead of taking the configuration-space
  // road: no function's configuration space opens for register access.
  void no_config_space_road();
  uint32_t handle(const std::string& name);
  void TearDown() override;

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  std::vector<sim::Mac> macs_;
  uint8_t tag_ = 0;  // set per test file: keeps semaphore keys apart
};

}  // namespace testsupport
