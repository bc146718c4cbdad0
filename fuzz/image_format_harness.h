// The image filter's buffer readers over arbitrary file bytes: the header
// kinds, the NCSI record chain and format, the boot-agent option ROM, and the
// Atmel strip with the word swap of a dump; then the filter object itself
// on the bytes as a file: every kind's file check and the directory type
// for each family, and the checks that read only the file.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "oem/engine/engine_bridge.h"
#include "oem/filter/filter_devices.h"
#include "oem/filter/image_format.h"
#include "ovmapi.h"

namespace image_fuzz {

inline void run_filter(const uint8_t* data, size_t size) {
  using namespace FwupgVm2;
  static Tcl_Interp* const interp = Tcl_CreateInterp();
  const std::string path = fuzz_harness::write_input("image.bin", data, size);
  const struct {
    uint32_t family, chip;
  } adapters[] = {{OVMAPI_NIC_3410, 0x3414}, {OVMAPI_NIC_46020, 0x46A4}, {OVMAPI_NIC_483XX, 0x4830}};
  for (const auto& a : adapters) {
    memset(&g_AdapterInfoEx, 0, sizeof g_AdapterInfoEx);
    memset(&g_TslyAdapterInfoEx, 0, sizeof g_TslyAdapterInfoEx);
    g_AdapterInfoEx.nic_type = a.family;
    g_AdapterInfoEx.chip_id = a.chip << 12;
    g_AdapterInfoEx.device_id = a.chip;
    g_TslyAdapterInfoEx.ext_phy_type1 = 0x0900;
    Tcl_SetVar2(interp, "::toe", "PHY_TYPE", "SERDES", TCL_GLOBAL_ONLY);
    for (int k = FW_FILE_BOOTCODE; k <= FW_FILE_UNKNOWN; ++k) {
      const auto kind = static_cast<eFwFileType>(k);
      FilterDevices f(interp, path.c_str(), kind, true);
      uint32_t type = 0xFFFFFFFF, version = 0;
      (void)f.isValidImageFormat(type);
      if (!f.IsValid() || !f.GetBuffer()) continue;
      (void)f.isNCSIFileFormat2();
      (void)f.isDirEntryThereInFile(0x10000000);
      (void)f.extractMFGKITVersion(version);
      (void)f.isBootCodeValidForDevice(0);
      (void)f.isMFWValidForDevice(0);
      (void)f.isPHYValidForDevice(0);
      // The fourth generation needs no NVM lookup after the NCSI walk.
      if (a.family == OVMAPI_NIC_483XX) (void)f.isNCSIValidForDevice(0);
    }
    FilterDevices::FreeFwUpgBuffers();
  }
}

inline void run_image_format(const uint8_t* data, size_t size) {
  // The filter's data area: rounded up to whole words, zero past the end.
  std::vector<uint8_t> buf(data, data + size);
  buf.resize(((size + 3) & ~size_t(3)) + 4, 0);
  uint64_t n = (size + 3) & ~uint64_t(3);
  const uint8_t* b = buf.data();
  (void)FwupgVm2::IsW6orW7Image(b, n);
  (void)FwupgVm2::IsL2TImage(b, n);
  (void)FwupgVm2::IsPhyImage(b, n);
  (void)FwupgVm2::IsNCSIImage(b, n);
  (void)FwupgVm2::IsNCSIFormat2(b, n);
  (void)FwupgVm2::IsUBAImage(b, n);
  uint32_t stripped = 0;
  if (atmel_8B_strip(buf.data(), static_cast<uint32_t>(n), &stripped) == 1 && stripped <= n) {
    FwupgVm2::SwapBufHelp swap(buf.data(), stripped, true);
    uint32_t word = 0;
    (void)FwupgVm2::image_le32(buf.data(), stripped, 0, &word);
  }
  run_filter(data, size);
}

}  // namespace image_fuzz
