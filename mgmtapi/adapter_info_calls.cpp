// The identity blocks of the physical adapters.
#include <cstring>

#include "mgmtapi/locks.h"
#include "mgmtapi/mgmt_common.h"
#include "mgmtapi/registry.h"
#include "mgmtapi/tsmapi.h"

uint32_t OVmapiGetAllPhyNic(OV_ADAPTER_INFO* adapters, uint32_t count) {
  try {
    LogMsg(kLogInfo, "Enter OVmapiGetAllPhyNic()");
    ApiLockGuard lock;
    if (OVmapiIsInitialized() != 0) {
      lock.leave();
      LogMsg(kLogInfo, "OVmapiGetAllPhyNic() return OVMAPI_OVMAPI_NOT_INITIALIZED");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    uint32_t n = CountAdapters(tsmapi.phy_list.head);
    if (count < n) {
      lock.leave();
      LogMsg(kLogError, "OVmapiGetAllPhyNic(): physical NIC array too short");
      return OVMAPI_BUFSHORT;
    }
    if (n > 0 && !adapters) {
      lock.leave();
      return OVMAPI_INVALID_PARAMETER;
    }
    uint32_t i = 0;
    for (const ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
      memcpy(&adapters[i++], &a->adapter, sizeof(OV_ADAPTER_INFO));
    lock.leave();
    LogMsg(kLogInfo, "OVmapiGetAllPhyNic() return OVMAPI_OK");
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
