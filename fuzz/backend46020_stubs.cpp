// What the family 46020 back-end's NVM readers need of the driver requests
// in the fuzz target: EEPROM reads from the fuzzer's NVM and quiet answers
// for the rest.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "family46020/family46020.h"
#include "foundation/mgmt_log.h"
#include "mgmtapi/discovery.h"
#include "host/nvram_ethtool.h"

extern std::vector<uint8_t> g_backend_nvm;

extern "C" void LogMsg(uint32_t, const char*, ...) {}

uint32_t EthtoolGetEeprom(ADAPTER_INFO*, uint32_t start, uint8_t* buffer, uint32_t length) {
  const uint64_t end = uint64_t(start) + length;
  if (end > g_backend_nvm.size()) return OVMAPI_E_REQUEST_FAILED;
  memcpy(buffer, g_backend_nvm.data() + start, length);
  return 0;
}

uint32_t EthtoolSetEeprom(ADAPTER_INFO*, uint32_t, const uint8_t*, uint32_t, uint32_t) {
  return 0;
}

int EthtoolGetDrvInfo(ADAPTER_INFO*) { return 0; }
uint32_t Identify46020Port(ADAPTER_INFO*) { return 0; }
