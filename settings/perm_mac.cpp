// The adapter's permanent MAC address, from the family's own reader.
#include "family2130/family2130.h"
#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "host/access.h"
#include "host/driver_info.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"
#include "settings/settings.h"

// Picks a reader by NIC type and returns its status unchanged. The support check runs first, so an
// unsupported adapter reaches no reader, and a type without a case gets the same status.
uint32_t GetPermMacAddr(ADAPTER_INFO* r) {
  try {
    if (!IsNicSupported(r)) return OVMAPI_NOT_SUPPORTED_NIC;
    switch (r->adapter.nic_type) {
      case OVMAPI_NIC_2130:
        return GetLyntPermMacAddr(r);
      case OVMAPI_NIC_3410:
        return GetVelkPermMacAddr(r);
      case OVMAPI_NIC_46020:
        return Get46020PermMacAddr(r);
      case OVMAPI_NIC_483XX:
      case OVMAPI_NIC_FLUMEN:
        return EthtoolGetPermAddr(r);
      default:
        return OVMAPI_NOT_SUPPORTED_NIC;
    }
  } catch (...) {
    // An exception from the check or a reader becomes a status here.
    return OVMAPI_E_GENERIC;
  }
}
