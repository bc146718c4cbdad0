// libFuzzer target: the 1G line's directory, self-boot and version-text
// readers over an NVRAM held in memory. The driver requests' NVRAM and
// register calls are stood in for here: reads and writes stay inside the
// buffer and fail past it, as the driver's do.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "foundation/mgmt_log.h"
#include "fuzz/nvram2130_harness.h"
#include "host/access.h"
#include "host/nvram_ethtool.h"

namespace {
std::vector<uint8_t> g_nvram;
uint32_t g_strap = 0;
}  // namespace

void LogMsg(uint32_t, const char*, ...) {}

uint32_t KQReadEeprom(ADAPTER_INFO*, uint32_t offset, uint8_t* buffer, uint32_t length) {
  if (uint64_t{offset} + length > g_nvram.size()) return OVMAPI_E_REQUEST_FAILED;
  if (length) memcpy(buffer, g_nvram.data() + offset, length);
  return 0;
}

uint32_t KQWriteEeprom(ADAPTER_INFO*, uint32_t offset, const uint8_t* data, uint32_t length) {
  if (uint64_t{offset} + length > g_nvram.size()) return OVMAPI_E_REQUEST_FAILED;
  if (length) memcpy(g_nvram.data() + offset, data, length);
  return 0;
}

bool KQRegRd(ADAPTER_INFO*, uint32_t offset, uint32_t* value) {
  *value = offset == 0x7014 ? g_strap : offset == 0x7038 ? 0x20 : g_strap >> 3;
  return true;
}
bool KQRegWr(ADAPTER_INFO*, uint32_t, uint32_t) { return true; }
bool ReadTsxReg(ADAPTER_INFO* r, uint32_t offset, uint32_t* value) { return KQRegRd(r, offset, value); }
bool KQPciCfgRd(ADAPTER_INFO* r, uint32_t offset, uint32_t* value) { return KQRegRd(r, offset, value); }
bool IsNicSupported(const ADAPTER_INFO*) { return true; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzz_2130::kPrefix || size > fuzz_2130::kPrefix + fuzz_2130::kMaxNvram) return 0;
  g_nvram.assign(data + fuzz_2130::kPrefix, data + size);
  g_strap = fuzz_2130::strap_of(data);
  ADAPTER_INFO r = fuzz_2130::record_for(data);
  fuzz_2130::exercise(&r, data[1]);
  return 0;
}
