// A simulated family 46020 adapter reached the whole way an engine command
// reaches it: the management API initialised over a simulated host, the
// adapter selected for the engine and an interpreter of the library. Tests
// derive, set the NVM in adapter_->nvm and call engine functions through
// the facade. TearDown removes the adapter's diagnostic-mode set.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "host/eeprom_magic.h"
#include "oem/engine/engine_bridge.h"
#include "oem/commands/interp.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "platform/platform.h"
#include "sim/family46020/velkx_chip.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"

namespace testsupport {

struct SimRoadAdapter {
  const char* pci;
  uint8_t mac_tag;  // keeps the MAC (and the semaphore key) apart per test file
  uint16_t device;
  uint32_t chip_id = 0;
};

class EngineSimRoad : public ::testing::Test {
 protected:
  static constexpr const char* kIfname = "eth0";

  explicit EngineSimRoad(SimRoadAdapter a) : setup_(a) {}

  void SetUp() override {
    sim::mgmt::prepare_host(host_);
    unsigned pid = static_cast<unsigned>(getpid());
    mac_ = sim::Mac{0x02, setup_.mac_tag, static_cast<uint8_t>(pid >> 16),
                    static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid), 0x01};
    sim::mgmt::NicSetup s;
    s.pci = setup_.pci;
    s.ifname = kIfname;
    s.driver = "velkx";
    s.version = "7.14.2";
    s.vendor = 0x1F5B;
    s.device = setup_.device;
    s.subsystem_vendor = 0x1F5B;
    s.mac = mac_;
    // A chip of the line sits behind the velkx driver, whose writes take
    // each word byte-reversed; without a chip id the road keeps the plain
    // EEPROM requests.
    const uint32_t chip = (setup_.chip_id >> 12) & 0xFFFF;
    const bool velkx = family46020::chip_of_line(chip);
    std::shared_ptr<sim::mgmt::NicDriver> driver =
        velkx ? std::make_shared<sim::family46020::VelkxDriver>()
           : std::make_shared<sim::mgmt::NicDriver>(kEepromWriteMagic);
    adapter_ = &sim::mgmt::add_nic(host_, s, driver);
    fill_nvm(adapter_->nvm);
    ASSERT_EQ(OVmapiInitializeEx(1), 0u);
    ASSERT_EQ(OVmapiGetHandleByServiceName(kIfname, &handle_), 0u);

    // The device model's selection: the adapter's records as the
    // management API describes it.
    memset(&g_AdapterInfoEx, 0, sizeof g_AdapterInfoEx);
    memset(&g_TslyAdapterInfoEx, 0, sizeof g_TslyAdapterInfoEx);
    g_AdapterInfoEx.nic_type = OVMAPI_NIC_46020;
    g_AdapterInfoEx.handle = handle_;
    g_AdapterInfoEx.driver_loaded = 1;
    g_AdapterInfoEx.vendor_id = 0x1F5B;
    g_AdapterInfoEx.device_id = setup_.device;
    g_AdapterInfoEx.chip_id = setup_.chip_id;
    g_uUpgRetCode = 0;
    g_bIsEEPROMUpdate = false;
    ForgetWrittenAdapters();
    // The bridge keeps the start of the NVM by handle; handles repeat
    // across tests.
    VelkHelper::InvalidateReadCache();
    interp_ = CreateInterp();
    ASSERT_NE(interp_, nullptr);
  }

  // The adapter's NVM as the management API first sees it.
  virtual void fill_nvm(std::vector<uint8_t>& nvm) = 0;

  // The engine's view of an NVM of the size on function 0, with the
  // adapter in diagnostic mode, as an engine step expects it.
  void enter_engine(uint32_t nvm_size) {
    Tcl_SetVar2(interp_, "::toe", "NVM_SIZE", std::to_string(nvm_size).c_str(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp_, "::toe", "FUNC_NUM", "0", TCL_GLOBAL_ONLY);
    ASSERT_EQ(OVmapiInitDiag(handle_), 0u);
  }

  void TearDown() override {
    if (interp_) Tcl_DeleteInterp(interp_);
    OVmapiUnInitDiag(handle_);
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    g_bIsEEPROMUpdate = false;
    ForgetWrittenAdapters();
    // No diagnostic-mode set of this test stays behind.
    sim::mgmt::remove_diag_set(mac_);
  }

  SimRoadAdapter setup_;
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  sim::Adapter* adapter_ = nullptr;
  sim::Mac mac_{};
  uint32_t handle_ = 0;
  Tcl_Interp* interp_ = nullptr;
};

}  // namespace testsupport
