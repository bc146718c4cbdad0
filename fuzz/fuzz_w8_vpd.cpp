// The fourth-generation VPD parser over untrusted VPD bytes (the NVM VPD
// image from byte 4, or the sysfs VPD file).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "family483xx/fw_versions.h"

extern "C" void LogMsg(uint32_t, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OV_VPD_INFO_483XX vpd;
  memset(&vpd, 0, sizeof vpd);
  if (w8ver::parse_vpd(data, size, &vpd) == 0 && vpd.no_tags > OV_VPD_483XX_TAGS) __builtin_trap();
  return 0;
}
