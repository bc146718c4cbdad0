// The advanced-parameter calls: which parameters an adapter offers, the
// description and current value of one, and setting a new value. The
// static tables decide the parameters; the settings layer gives and sets
// the values and the enumerations that depend on the adapter.
#include <cstring>

#include "family46020/family46020.h"
#include "host/net_interfaces.h"
#include "host/access.h"
#include "mgmtapi/adv_param.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "ovmapi_adv_param.h"
#include "settings/settings.h"

namespace {

// The registry's record of a physical adapter: 0, 39 or 4.
uint32_t find_adapter(const char* name, uint32_t handle, ADAPTER_INFO** live) {
  // The caller gets a pointer into the registry, not the local copy, which is dropped. The lock
  // ends before the pointer is used, so the caller must already hold a RegistryPin.
  ApiLockGuard lock;
  if (!lock.initialized()) {
    lock.leave();
    LogMsg(kLogError, "%s() return OVMAPI_OVMAPI_NOT_INITIALIZED", name);
    return OVMAPI_OVMAPI_NOT_INITIALIZED;
  }
  ADAPTER_INFO copy;
  *live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
  lock.leave();
  if (!*live) {
    LogMsg(kLogError, "%s(): invald adapter handle", name);
    return OVMAPI_E_INVALID_HANDLE;
  }
  return 0;
}

// Both conditions are needed: a record of another family with a storage flag is not refused.
bool is_storage_function(const ADAPTER_INFO* r) {
  return r->adapter.nic_type == OVMAPI_NIC_483XX &&
         (r->flags & (OVMAPI_FLAG_FCOE_STORAGE | OVMAPI_FLAG_ISCSI_STORAGE)) != 0;
}

// Returns 0 for an acceptable adapter, so callers can chain it with the other checks in one rc.
uint32_t refuse_storage(const char* name, const ADAPTER_INFO* r) {
  if (!is_storage_function(r)) return 0;
  LogMsg(kLogError, "%s(): not supported storage protocol", name);
  return OVMAPI_NOT_SUPPORTED_NIC;
}

// Besides giving the key, this is the check that turns away families without advanced parameters.
uint32_t chip_key(const char* name, const ADAPTER_INFO* r, uint64_t* key) {
  if (AdvParamChipKey(r, key)) return 0;
  LogMsg(kLogError, "%s(): not supported NIC card", name);
  return OVMAPI_NOT_SUPPORTED_NIC;
}

// The list found is an array of pointers closed by a null one, which the loops below rely on. A
// known family can still fail here when its key has no table.
uint32_t param_list(const char* name, uint64_t key, const PARAM_INFO* const** list) {
  *list = FindDeviceParamList(key);
  if (*list) return 0;
  LogMsg(kLogError, "%s(): Unsupported NIC", name);
  return OVMAPI_NOT_SUPPORTED_NIC;
}

uint32_t get_param_list(uint32_t handle, char* buffer, uint32_t* length) {
  const char* name = "OVmapiGetTslyNicParamList";
  LogMsg(kLogInfo, "Enter %s()", name);
  ADAPTER_INFO* r = nullptr;
  // Must stand before find_adapter, as r points into the registry until the function returns.
  RegistryPin pin;  // the record found stays valid for this call
  uint32_t rc = find_adapter(name, handle, &r);
  if (rc == 0) rc = refuse_storage(name, r);
  if (rc != 0) return rc;

  uint32_t up = 0;
  GetIfconfigInfo(r->service_name, &up);
  // r is the registry's own record here, so the new state is visible to later calls at once.
  r->adapter.driver_loaded = up;
  // An interface that is down is still accepted while the device is in the D0 state; the call
  // fails when neither holds.
  if (!up && !IsDeviceInD0State(r)) {
    LogMsg(kLogError, "%s(): driver is not up\n", name);
    return OVMAPI_E_INTERFACE_NOT_UP;
  }
  uint64_t key = 0;
  rc = chip_key(name, r, &key);
  if (rc != 0) return rc;
  // Checked after the adapter, so an unsupported or closed one is reported first. The length is
  // needed even in a query, because the required size is returned through it.
  if (!length) {
    LogMsg(kLogError, "%s(): pLen == NULL", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  const PARAM_INFO* const* list = nullptr;
  rc = param_list(name, key, &list);
  if (rc != 0) return rc;

  // The multi-function mode word is fresh only after this read.
  if (r->adapter.nic_type == OVMAPI_NIC_46020) {
    rc = Get46020PermMacAddr(r);
    // Ends the call instead of going on, because the list would otherwise be decided by an older
    // mf_mode.
    if (rc != 0) {
      LogMsg(kLogError, "%s() Get46020PermMacAddr() failed (%lu)", name,
             static_cast<unsigned long>(rc));
      return rc;
    }
  }
  TextListBuilder out(buffer, *length);
  for (const PARAM_INFO* const* p = list; *p; ++p) {
    const char* k = (*p)->key;
    if (strcmp(k, "WakeUpCapability") == 0) {
      uint32_t magic = 0;
      // The parameter is left out only when the query succeeds and denies magic packets. A failed
      // query, which is negative, keeps it in the list.
      if (NicSupportedWolMagic(r, &magic) >= 0 && !magic) continue;
    }
    // Flow control belongs to the switch while the port is partitioned.
    if (r->adapter.nic_type == OVMAPI_NIC_46020 && strcmp(k, "FlowControl") == 0 && r->mf_mode != 0)
      continue;
    out.add(k);
  }
  out.finish();
  // Saved for the message alone, since the next statement replaces the caller's length with the
  // needed one, on success as well.
  const uint32_t given = *length;
  *length = out.needed();
  if (out.short_buffer()) {
    LogMsg(kLogError, "%s() return OVMAPI_BUFSHORT, input(%lu) req(%lu)", name,
           static_cast<unsigned long>(given), static_cast<unsigned long>(out.needed()));
    return OVMAPI_BUFSHORT;
  }
  LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  return 0;
}

uint32_t get_param_info(uint32_t handle, const char* key, char* current, uint32_t* current_length,
                        char* desc, uint32_t* desc_length, char* enumeration,
                        uint32_t* enum_length) {
  const char* name = "OVmapiGetTslyNicParamInfo";
  LogMsg(kLogInfo, "Enter %s()", name);
  ADAPTER_INFO* r = nullptr;
  RegistryPin pin;  // the record found stays valid for this call
  uint32_t rc = find_adapter(name, handle, &r);
  if (rc == 0) rc = refuse_storage(name, r);
  uint64_t chip = 0;
  // Each check runs only if the one before passed, so the first failure is returned and r is not
  // used after a failed lookup.
  if (rc == 0) rc = chip_key(name, r, &chip);
  if (rc != 0) return rc;
  if (!key) {
    LogMsg(kLogError, "%s(): pParam == NULL", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  if (!*key) {
    LogMsg(kLogError, "%s(): pParam is empty", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  if (!current_length) {
    LogMsg(kLogError, "%s(): pCurValLen == NULL", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  const PARAM_INFO* const* list = nullptr;
  rc = param_list(name, chip, &list);
  if (rc != 0) return rc;
  const PARAM_INFO* param = nullptr;
  // Keys are compared exactly, case included, and the search stops at the first match.
  for (const PARAM_INFO* const* p = list; *p && !param; ++p)
    if (strcmp((*p)->key, key) == 0) param = *p;
  // A key the adapter does not offer has nothing to describe.
  if (!param) {
    LogMsg(kLogError, "%s(): parameter %s is not offered by this NIC", name, key);
    return OVMAPI_INVALID_PARAMETER;
  }
  // Without a length for it, the enumeration could not be written safely.
  if (desc_length && !enum_length) {
    LogMsg(kLogError, "%s(): pEnumLen == NULL", name);
    return OVMAPI_INVALID_PARAMETER;
  }

  uint32_t status = 0;
  // A local length is used so that the caller's value changes in two cases only: the buffer was
  // too short, or no buffer was given and the size was asked for. After a normal read it stays as
  // passed.
  uint32_t len = *current_length;
  const int got = GetCurrentVal(r, key, current, &len);
  // A short buffer is remembered in status but does not end the call, so the description and
  // enumeration are still handled and the caller can learn all sizes at once. Other negative
  // results mean that there is no value, and end it.
  if (got == -2) {
    LogMsg(kLogError, "%s() return OVMAPI_BUFSHORT, *pCurValLen(%lu) req(%lu)", name,
           static_cast<unsigned long>(*current_length), static_cast<unsigned long>(len));
    *current_length = len;
    status = OVMAPI_BUFSHORT;
  } else if (got < 0) {
    LogMsg(kLogError, "%s(): NO CURRENT VALUE RETURNED\n", name);
    return OVMAPI_E_NO_VALUE;
  } else if (!current) {
    *current_length = len;
  }
  // A null description length asks for the current value alone; desc and enumeration are then
  // ignored.
  if (!desc_length) return status;

  rc = GetNicParamInfo(r, param, desc, desc_length, enumeration, enum_length);
  // The earlier status wins: a short value buffer is still reported when the description succeeds.
  if (status == 0) status = rc;
  if (status == 0) LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  return status;
}

uint32_t set_param(uint32_t handle, const char* key, const char* value) {
  const char* name = "OVmapiSetTslyNicParam2";
  LogMsg(kLogInfo, "Enter %s()", name);
  ADAPTER_INFO* r = nullptr;
  RegistryPin pin;  // the record found stays valid for this call
  uint32_t rc = find_adapter(name, handle, &r);
  if (rc == 0) rc = refuse_storage(name, r);
  uint64_t chip = 0;
  // The key itself is not used later in this function; the step serves as the family check.
  if (rc == 0) rc = chip_key(name, r, &chip);
  if (rc != 0) return rc;
  // This family has a chip key, so the list and info calls let it pass that check, but its
  // parameters cannot be set.
  if (r->adapter.nic_type == OVMAPI_NIC_FLUMEN) {
    LogMsg(kLogError, "%s(): not supported NIC card", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (!key) {
    LogMsg(kLogError, "%s(): pParam == NULL", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  if (!*key) {
    LogMsg(kLogError, "%s(): pParam is empty", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  // A null value changes nothing and counts as success, though only after the adapter and the key
  // have passed their checks.
  if (!value) return 0;
  // The settings layer's error code goes back to the caller unchanged.
  rc = SetCurrentVal(r, key, value);
  if (rc != 0) {
    LogMsg(kLogError, "%s(): FAILED TO SET NEW VALUE, iRet = 0x%x\n", name, rc);
    return rc;
  }
  LogMsg(kLogInfo, "%s(): New Value = %s was set\n", name, value);
  return 0;
}

}  // namespace

// The work behind the calls builds C++ strings and may throw; the three entry points turn any
// exception into OVMAPI_E_GENERIC, and the pin is released during unwinding.
uint32_t OVmapiGetTslyNicParamList(uint32_t handle, char* buffer, uint32_t* length) {
  try {
    return get_param_list(handle, buffer, length);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetTslyNicParamInfo(uint32_t handle, const char* key, char* current,
                                   uint32_t* current_length, char* desc, uint32_t* desc_length,
                                   char* enumeration, uint32_t* enum_length) {
  try {
    return get_param_info(handle, key, current, current_length, desc, desc_length, enumeration,
                          enum_length);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// An exception here does not tell whether the new value took effect, as it may come from any point
// in set_param, the final message included.
uint32_t OVmapiSetTslyNicParam2(uint32_t handle, const char* key, const char* value) {
  try {
    return set_param(handle, key, value);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
