// A simulated fourth-generation adapter reached the whole way an engine
// command reaches it: the management API over a simulated host, the
// adapter's records selected for the engine and an interpreter of the
// library. Tests call start() with their setup (a MAC tag of their own keeps
// the diagnostic-mode sets of test files apart); TearDown removes the set.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "formats/reg_dump.h"
#include "oem/engine/engine_bridge.h"
#include "oem/commands/interp.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "platform/platform.h"
#include "sim/family483xx/w8_adapter.h"

namespace testsupport {

class W8SimRoad : public ::testing::Test {
 protected:
  // Adds the function with a MAC of tag and this process, starts the
  // management API and selects the adapter.
  void start(sim::w8::Setup s, uint8_t mac_tag) {
    gDrvNvmAccess = -1;
    sim::mgmt::prepare_host(host_);
    const unsigned pid = static_cast<unsigned>(getpid());
    s.mac = {0x02, mac_tag, uint8_t(pid >> 16), uint8_t(pid >> 8), uint8_t(pid), 0x01};
    mac_ = s.mac;
    fn_ = sim::w8::add_w8_function(host_, s);
    ASSERT_EQ(OVmapiInitializeEx(1), 0u);
    ASSERT_EQ(OVmapiGetHandleByServiceName(s.ifname.c_str(), &handle_), 0u);
    OV_ADAPTER_INFO_EX info{};
    info.version = 16;
    ASSERT_EQ(OVmapiGetPhyNic(handle_, &info), 0u);
    memset(&g_AdapterInfoEx, 0, sizeof g_AdapterInfoEx);
    memset(&g_TslyAdapterInfoEx, 0, sizeof g_TslyAdapterInfoEx);
    g_AdapterInfoEx = info;
    g_AdapterInfoEx.driver_loaded = 1;
    g_uUpgRetCode = 0;
    interp_ = CreateInterp();
    ASSERT_NE(interp_, nullptr);
  }
  void TearDown() override {
    if (interp_) Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    OVmapiUnInitDiag(handle_);
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    char key[20] = {};
    snprintf(key, sizeof key, "%02X%02X%02X%02X%02X%02X", mac_[0], mac_[1], mac_[2], mac_[3],
             mac_[4], mac_[5]);
    const int id = semget(static_cast<key_t>(md_32(key, sizeof key)), 3, 0);
    if (id != -1) semctl(id, 0, IPC_RMID);
    gDrvNvmAccess = -1;
  }

  // Runs "_upgrade" with the words as the flash road does: inside
  // diagnostic mode, then "q". The engine's result code.
  uint32_t upgrade(const std::vector<std::string>& words) {
    g_uUpgRetCode = 0;
    std::vector<std::string> line = {"_upgrade"};
    line.insert(line.end(), words.begin(), words.end());
    EXPECT_TRUE(BuildUpgCommand(line));
    ProcessCommand(interp_);
    return g_uUpgRetCode;
  }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  sim::w8::W8Function fn_;
  sim::Mac mac_{};
  uint32_t handle_ = 0;
  Tcl_Interp* interp_ = nullptr;
};

}  // namespace testsupport
