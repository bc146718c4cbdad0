#include "host/tsmapi.h"

#include "ovmapi.h"

TSMAPI tsmapi = {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, 0, 0, nullptr,
                 nullptr, nullptr, 0, 0, 0, nullptr, 0};

// refcnt changes only under the API lock but is read without it here, by
// callers that ask before any other call.
uint32_t OVmapiIsInitialized() {
  return __atomic_load_n(&tsmapi.refcnt, __ATOMIC_ACQUIRE) != 0 ? 0 : OVMAPI_OVMAPI_NOT_INITIALIZED;
}
