// The steps that the diagnostic-mode calls share: the handle lookup, the
// interface check, entering diagnostic mode, and the whole shape of the
// firmware inventory reads. Each logs under the exported call's name.
#pragma once

#include <cstdint>

#include "host/net_interfaces.h"
#include "mgmtapi/diag.h"
#include "mgmtapi/diag_scope.h"
#include "host/mgmt_common.h"

// CanDoDiag, logged as the call's own failure.
inline uint32_t LookupForDiag(const char* name, uint32_t handle, uint32_t* held,
                              ADAPTER_INFO* copy) {
  uint32_t rc = CanDoDiag(handle, held, copy);
  if (rc != 0) LogMsg(kLogError, "%s() CanDoDiag() failed, return %u\r\n", name, rc);
  return rc;
}

// 0 when the interface can be reached through its driver, else 255.
inline uint32_t RequireInterfaceUp(const char* name, const ADAPTER_INFO& r) {
  uint32_t up = 0;
  GetIfconfigInfo(r.service_name, &up);
  if (up) return 0;
  LogMsg(kLogError,
         "%s: The device is not up and running, can't access NVRAM through Ethtool.\r\n", name);
  return OVMAPI_E_INTERFACE_NOT_UP;
}

// Enters diagnostic mode unless held; logs a failure.
inline uint32_t EnterDiag(const char* name, DiagScope& diag, uint32_t held) {
  uint32_t rc = diag.enter(held);
  if (rc != 0)
    LogMsg(kLogError, "%s() OVmapiInitDiag() failed (%lu)\r\n", name,
           static_cast<unsigned long>(rc));
  return rc;
}

// A firmware inventory read: the adapter must be of the family, the record
// given and, with needs_up, its interface up; back_end fills the record in
// diagnostic mode.
template <typename Record, typename BackEnd>
uint32_t InventoryCall(const char* name, uint32_t family, bool needs_up, uint32_t handle,
                       Record* info, BackEnd back_end) {
  LogMsg(kLogInfo, "Enter %s()\r\n", name);
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = CanDoDiag(handle, &held, &copy);
  if (rc != 0) {
    LogMsg(kLogError, "%s() return %u\r\n", name, rc);
    return rc;
  }
  if (copy.adapter.nic_type != family) {
    LogMsg(kLogError, "%s() return OVMAPI_NOT_SUPPORTED_NIC\r\n", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (!info) {
    LogMsg(kLogError, "%s() return OVMAPI_INVALID_PARAMETER\r\n", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  if (needs_up) {
    uint32_t up = 0;
    GetIfconfigInfo(copy.service_name, &up);
    if (!up) {
      LogMsg(kLogError,
             "%s() The device is not up and running, can't access NVRAM through Ethtool.\r\n",
             name);
      return OVMAPI_E_INTERFACE_NOT_UP;
    }
  }
  DiagScope diag(handle);
  rc = EnterDiag(name, diag, held);
  if (rc != 0) return rc;
  rc = back_end(&copy, info);
  diag.leave();
  if (rc != 0)
    LogMsg(kLogInfo, "%s() return %lu\r\n", name, static_cast<unsigned long>(rc));
  else
    LogMsg(kLogInfo, "%s() return OVMAPI_OK\r\n", name);
  return rc;
}
