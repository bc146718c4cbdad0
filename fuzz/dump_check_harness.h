// One input through the dump check that gates a restore, on a simulated
// 10G line adapter reached the whole way an engine command reaches it.
// Byte 0: bit 0 compares all four PCI ids; bit 1 gives the adapter an NVM
// of its own (the dump with its first word past the header flipped) in
// place of the dump's bytes; bit 2 says the dump carries the 8-byte Atmel
// filler after every 256 bytes, which the adapter's NVM has not. The rest is the dump file, which is also the
// adapter's NVM unless bit 1 says otherwise, so an intact image gets past
// the identity and image matches to the size check.
#pragma once

#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "fuzz/harness.h"
#include "fuzz/memory_tmp.h"
#include "host/eeprom_magic.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_facade.h"
#include "oem/commands/interp.h"
#include "oem/filter/filter_devices.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "platform/platform.h"
#include "sim/family46020/velkx_chip.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"

namespace dump_check_fuzz {

// The fixture adapter's ids (a 46024 behind the velkx driver).
constexpr uint16_t kDevice = 0x46B0;
constexpr uint16_t kSubVendor = 0x1F5B, kSubId = 0x0001;
constexpr size_t kMaxDump = 0x40000;

// What the check said: 1 passed, 0 refused, -1 not reached (the file was
// no dump, or the adapter could not be reached).
inline int run_one(const uint8_t* data, size_t size) {
  using namespace FwupgVm2;
  if (size < 1 || size > kMaxDump + 1) return -1;
  int outcome = -1;
  const uint8_t pick = data[0];
  std::vector<uint8_t> dump(data + 1, data + size);
  std::vector<uint8_t> own;
  for (size_t at = 0; at < dump.size(); at += (pick & 4) ? 264 : 256)
    own.insert(own.end(), dump.begin() + at, dump.begin() + at + std::min<size_t>(256, dump.size() - at));
  if ((pick & 2) && own.size() >= 0x104) own[0x100] ^= 0xFF;

  fuzz_harness::OnMemoryFs memory_fs;
  sim::Host host;
  platform::ScopedPlatform use(host);
  sim::mgmt::prepare_host(host);
  const sim::Mac mac{0x02, 0xD7, static_cast<uint8_t>(getpid() >> 16),
                     static_cast<uint8_t>(getpid() >> 8), static_cast<uint8_t>(getpid()), 0x01};
  sim::mgmt::NicSetup s;
  s.pci = "0000:05:00.0";
  s.ifname = "eth0";
  s.driver = "velkx";
  s.version = "7.14.2";
  s.vendor = 0x1F5B;
  s.device = kDevice;
  s.subsystem_vendor = 0x1F5B;
  s.mac = mac;
  sim::Adapter* adapter =
      &sim::mgmt::add_nic(host, s, std::make_shared<sim::family46020::VelkxDriver>());
  adapter->nvm = own;
  uint32_t handle = 0;
  if (OVmapiInitializeEx(1) != 0) return -1;
  Tcl_Interp* interp = nullptr;
  if (OVmapiGetHandleByServiceName("eth0", &handle) == 0) {
    memset(&g_AdapterInfoEx, 0, sizeof g_AdapterInfoEx);
    memset(&g_TslyAdapterInfoEx, 0, sizeof g_TslyAdapterInfoEx);
    OV_ADAPTER_INFO_EX info;
    memset(&info, 0, sizeof info);
    info.version = 16;
    (void)OVmapiGetPhyNic(handle, &info);
    g_TslyAdapterInfoEx.version = 13;
    (void)OVmapiGetTSLYNicInfoEx(handle, &g_TslyAdapterInfoEx);
    info.nic_type = OVMAPI_NIC_46020;
    info.handle = handle;
    info.driver_loaded = 1;
    info.vendor_id = 0x1F5B;
    info.device_id = kDevice;
    info.chip_id = family46020::chip_id_of(family46020::kChip46024);
    info.subsystem_vendor_id = kSubVendor;
    info.subsystem_id = kSubId;
    g_AdapterInfoEx = info;
    g_uUpgRetCode = 0;
    g_bIsEEPROMUpdate = false;
    ForgetWrittenAdapters();
    VelkHelper::InvalidateReadCache();
    interp = CreateInterp();
    if (interp && OVmapiInitDiag(handle) == 0 && gpToolHlp) {
      gpToolHlp->SetSelectedNIC(nvm_interface_internal(interp, nullptr), 0);
      FilterDevices::FreeFwUpgBuffers();
      g_bIdMatchFlag = (pick & 1) != 0;
      const std::string path = fuzz_harness::write_input("dump.bin", dump.data(), dump.size());
      {
        FilterDevices f(interp, path.c_str(), FW_FILE_NVM_DUMP, false);
        if (f.IsValid()) outcome = f.isDumpValidForDevice(0) ? 1 : 0;
      }
      g_bIdMatchFlag = false;
      FilterDevices::FreeFwUpgBuffers();
    }
  }
  if (interp) Tcl_DeleteInterp(interp);
  OVmapiUnInitDiag(handle);
  while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
  g_bIsEEPROMUpdate = false;
  ForgetWrittenAdapters();
  // No diagnostic-mode set of this run stays behind.
  sim::mgmt::remove_diag_set(mac);
  return outcome;
}

inline void run(const uint8_t* data, size_t size) { (void)run_one(data, size); }

}  // namespace dump_check_fuzz
