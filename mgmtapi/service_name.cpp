/*
 * Copies a record's interface name into a caller's buffer, after refreshing the stored name for an
 * FCoE child, and leaves an empty string there when the name does not fit.
 */
#include "mgmtapi/service_name.h"

#include <cstring>

#include "family46020/family46020.h"
#include "host/mgmt_common.h"

uint32_t GetNicServiceName(ADAPTER_INFO* record, char* buffer, uint32_t length) {
  if (!buffer) {
    LogMsg(kLogError, "GetNicServiceName(): service name buffer is NULL");
    return OVMAPI_INVALID_PARAMETER;
  }
  if (length == 0) {
    LogMsg(kLogError, "GetNicServiceName(): service name buffer is too short");
    return OVMAPI_BUFSHORT;
  }
  buffer[0] = '\0';
  if (!record) return OVMAPI_INVALID_PARAMETER;
  if (record->adapter.nic_type == OVMAPI_NIC_FCOE_CHILD) UpdateFcoeServiceName(record);
  // The count includes the terminator: "eth0" needs 5 bytes, so a length of 4 is refused.
  size_t need = strnlen(record->service_name, sizeof record->service_name) + 1;
  if (length < need) {
    LogMsg(kLogError, "GetNicServiceName(): service name buffer is too short");
    return OVMAPI_BUFSHORT;
  }
  memcpy(buffer, record->service_name, need);
  buffer[need - 1] = '\0';
  LogMsg(kLogInfo, "GetNicServiceName() return OVMAPI_OK");
  return 0;
}
