// An adapter's records as discovery builds a Device from them, and the
// process-wide model state a firmware-item test starts and ends with: no
// devices, no catalogue, no pending forced upgrade, a library interpreter.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "host/adapter.h"
#include "oem/commands/interp.h"
#include "oem/filter/filter_devices.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "ovmapi.h"

namespace testsupport {

struct ItemModelState {
  // Reads the handle's records, clears the model and makes the interpreter.
  void begin(uint32_t adapter) {
    handle = adapter;
    ASSERT_NE(handle, 0u);
    info.version = 16;
    details.version = 13;
    ASSERT_EQ(OVmapiGetPhyNic(handle, &info), 0u);
    ASSERT_EQ(OVmapiGetTSLYNicInfoEx(handle, &details), 0u);
    clear_model();
    g_TclInterp = CreateInterp();
    ASSERT_NE(g_TclInterp, nullptr);
  }
  void end() {
    if (g_TclInterp) Tcl_DeleteInterp(g_TclInterp);
    g_TclInterp = nullptr;
    FwupgVm2::FilterDevices::FreeFwUpgBuffers();
    clear_model();
  }
  Device device(const std::string& dir) const { return Device(handle, info, details, dir.c_str()); }

  static void clear_model() {
    ResetDiscoveryModel();
    _kvNicFwMap.clear();
    isKvNicfwdata = false;
  }

  uint32_t handle = 0;
  OV_ADAPTER_INFO_EX info{};
  OV_TSLY_ADAPTER_INFO_EX details{};
};

}  // namespace testsupport
