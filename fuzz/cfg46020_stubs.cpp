// What the family 46020 configuration readers need beyond the NVM stubs of
// backend46020_stubs.cpp: an empty registry (no sibling functions), SR-IOV
// allowed, the shared memory and the link-setting request answered quietly.
#include <cstdint>

#include "family46020/family46020.h"
#include "family46020/shmem_read.h"
#include "host/locks.h"
#include "host/tsmapi.h"
#include "settings/settings_internal.h"

TSMAPI tsmapi{};

ApiLockGuard::ApiLockGuard(Registry) : pinned_(false), held_(false) {}
ApiLockGuard::~ApiLockGuard() {}
void ApiLockGuard::leave() {}
bool ApiLockGuard::initialized() const { return false; }

int IsSriovSupported(ADAPTER_INFO*) { return 1; }
uint32_t GetShmemBase2(ADAPTER_INFO*, uint32_t* base) {
  *base = 0x620000;
  return 0;
}
bool family46020::read_at(ADAPTER_INFO*, uint32_t, uint32_t, uint32_t* value) {
  *value = 0x5A5A5A5A;
  return true;
}
int EthtoolSetSpeedWithBW(ADAPTER_INFO*, uint16_t) { return 0; }
