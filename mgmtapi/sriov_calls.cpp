// SR-IOV, resource-configuration, transceiver and configuration-method
// calls: each finds the adapter among the physical adapters and hands the
// registry's record to the back-end of its family, whose status it returns.
// None uses diagnostic mode.
#include <cstring>

#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "host/exec_cmd.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "ovmapi_sriov.h"

namespace {

// The one value accepted in the first word of a caller's resource structure; check_res_cfg turns
// down anything else before a back-end sees the structure.
constexpr uint32_t kResCfgVersion = 3;
// Offload children are searched for request words above this.
constexpr uint32_t kChildRequestAbove = 8;

// Log levels for the two ways a lookup can fail. The calls differ only in how loudly they report:
// with kResourceLevels an uninitialised library is logged as information, while an unknown handle
// is still an error.
struct Levels {
  uint32_t not_initialized;
  uint32_t unknown_handle;
};
constexpr Levels kLoud{kLogError, kLogError};
constexpr Levels kResourceLevels{kLogInfo, kLogError};

// 39 (logged, the lock left) when the library is not initialised, else 0.
uint32_t refuse_uninitialized(ApiLockGuard& lock, const char* name, Levels levels) {
  // On success the lock stays held, because the caller goes straight on to search the lists; only
  // the refusal gives it up, before the message is written.
  if (lock.initialized()) return 0;
  lock.leave();
  LogMsg(levels.not_initialized, "%s() return OVMAPI_OVMAPI_NOT_INITIALIZED", name);
  return OVMAPI_OVMAPI_NOT_INITIALIZED;
}

// The lookup shared by the calls: 0 with the live record, 39 or 4.
uint32_t find_adapter(const char* name, uint32_t handle, Levels levels, ADAPTER_INFO** live) {
  *live = nullptr;
  // The check and the search share one hold of the lock, so the lists cannot be torn down between
  // them.
  ApiLockGuard lock;
  if (uint32_t rc = refuse_uninitialized(lock, name, levels)) return rc;
  // FindAdapter wants room for a copy, but nothing here reads it; the callers work on the
  // registry's own record through the returned pointer.
  ADAPTER_INFO copy;
  *live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
  // The pointer outlives the lock from here on. That holds only because each caller creates a
  // RegistryPin before calling this function; a new caller must do the same.
  lock.leave();
  if (!*live) {
    LogMsg(levels.unknown_handle, "%s() invald adapter handle", name);
    return OVMAPI_E_INVALID_HANDLE;
  }
  return 0;
}

// The common answer for a family that has no case in a call's switch. It is logged as an error,
// unlike OVMAPI_FEATURE_NOT_AVAILABLE, which the resource calls return silently for the 3410
// family.
uint32_t not_supported(const char* name) {
  LogMsg(kLogError, "%s() not supported NIC card", name);
  return OVMAPI_NOT_SUPPORTED_NIC;
}

// The back-end has already run when this is entered, as its call is the argument for rc. This
// function only logs the outcome and passes the status on unchanged; routine is text for the
// failure message and selects nothing.
uint32_t backend_status(const char* name, const char* routine, uint32_t rc) {
  if (rc != 0) {
    LogMsg(kLogError, "%s() %s() failed (%lu)", name, routine, static_cast<unsigned long>(rc));
    return rc;
  }
  LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  return 0;
}

// The back-ends learn the virtual-function counts from lspci.
bool lspci_available(const char* name) {
  // ExecCmdStr is offered 1023 of the 1024 zeroed bytes, so the last byte stays zero and out can
  // be tested as a string.
  char out[1024] = {};
  // Empty output counts as a failure even with a zero status, since it means that no path to lspci
  // was printed.
  if (ExecCmdStr({"which", "lspci"}, out, sizeof out - 1) != 0 || out[0] == '\0') {
    LogMsg(kLogError, "%s(): ExecCmdStr() failed", name);
    return false;
  }
  return true;
}

// A flag inside the 483XX family, not a family of its own, so it is tested only after nic_type has
// matched OVMAPI_NIC_483XX.
bool is_finchp(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_FINCHP) != 0; }

// One of the four SR-IOV reads: the lspci probe, before anything else, then
// the lookup and the family.
template <typename Fn46020, typename Fn483xx>
uint32_t sriov_read(const char* name, uint32_t handle, const char* routine46020,
                    const char* routine483xx, Fn46020&& call46020, Fn483xx&& call483xx) {
  LogMsg(kLogInfo, "Enter %s()", name);
  // Because the probe comes first, a host without lspci gets OVMAPI_E_GENERIC even when the handle
  // is wrong or the library is not initialised.
  if (!lspci_available(name)) return OVMAPI_E_GENERIC;
  ADAPTER_INFO* live = nullptr;
  // Must come before find_adapter, which drops the API lock before it returns; after that only the
  // pin keeps a refresh or the last uninitialise from freeing the record.
  RegistryPin pin;  // the record found stays valid for this call
  uint32_t rc = find_adapter(name, handle, kLoud, &live);
  if (rc != 0) return rc;
  // At most one of the two callables runs. Each already carries the caller's output pointers, so
  // this template needs to know only the record.
  switch (live->adapter.nic_type) {
    case OVMAPI_NIC_46020:
      return backend_status(name, routine46020, call46020(live));
    case OVMAPI_NIC_483XX:
      return backend_status(name, routine483xx, call483xx(live));
    default:
      return not_supported(name);
  }
}

// The version is the first four bytes of the structure, written by the caller before the call. It
// is copied out as raw bytes, so this check depends on no other part of the layout.
uint32_t res_cfg_version(const _OV_RES_CFG* cfg) {
  uint32_t version;
  memcpy(&version, static_cast<const void*>(cfg), sizeof version);
  return version;
}

// The checks of both resource calls after the lookup; 0 lets the call go on.
uint32_t check_res_cfg(const char* name, const _OV_RES_CFG* cfg) {
  // The null test has to precede res_cfg_version, which reads through the pointer.
  if (!cfg) {
    LogMsg(kLogError, "%s() pResCfg == NULL, return OVMAPI_INVALID_PARAMETER", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  uint32_t version = res_cfg_version(cfg);
  // The match is exact: a structure marked 2 or 4 is refused just as an unmarked one is, and the
  // back-end is not called.
  if (version != kResCfgVersion) {
    LogMsg(kLogError, "%s() invalid version of pResCfg %u, return OVMAPI_UNSUPPORTED_VERSION", name,
           version);
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  return 0;
}

}  // namespace

// Does its own lookup instead of using find_adapter, for two reasons: it may also accept the
// handle of an offload child, and it keeps the lock until the shared-memory read is finished. Only
// *count is written, and only on success; *request is just read.
uint32_t OVmapiGetSRIOVVFVC(uint32_t handle, uint32_t* request, uint32_t* count) {
  static const char* const kName = "OVmapiGetSRIOVVFVC";
  try {
    LogMsg(kLogInfo, "Enter %s()", kName);
    if (!request || !count) {
      LogMsg(kLogInfo, "%s() return OVMAPI_INVALID_PARAMETER", kName);
      return OVMAPI_INVALID_PARAMETER;
    }
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "%s() return OVMAPI_OVMAPI_NOT_INITIALIZED", kName);
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    ADAPTER_INFO copy;
    ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
    // The physical adapters are searched first whatever the request. With *request at 8, an iSCSI
    // child's handle ends in OVMAPI_E_INVALID_HANDLE; with 9, the iSCSI list is searched next and
    // then the FCoE list.
    if (!live && *request > kChildRequestAbove) {
      live = FindAdapter(handle, tsmapi.iscsi_list.head, &copy);
      if (!live) live = FindAdapter(handle, tsmapi.fcoe_list.head, &copy);
      // An offload child is its parent's PCI function; its family code names
      // no chip, so the parent's record picks the shared-memory layout.
      if (live && live->parent) live = live->parent;
    }
    if (!live) {
      lock.leave();
      LogMsg(kLogInfo, "%s() invald adapter handle", kName);
      return OVMAPI_E_INVALID_HANDLE;
    }
    // Read from shared memory with the lock held; a failed read counts 0.
    uint32_t n = 0;
    // No RegistryPin is needed here, since the lock is held from the lookup through this read and
    // the record is not touched after the lock is left.
    get_num_vf_vc(live, &n);
    *count = n;
    lock.leave();
    LogMsg(kLogInfo, "%s() return OVMAPI_OK", kName);
    return 0;
  } catch (...) {
    // Exceptions stop here and become a status, so that none leaves an exported call. The working
    // calls below end the same way.
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetSRIOVVFStats(uint32_t handle, _OV_SRIOV_SWITCH_STATS* stats, uint32_t capacity,
                               _OV_SRIOV_VF_STATS* vfs) {
  try {
    // The lambdas capture by reference, which holds because sriov_read runs the chosen one before
    // it returns. Both receive the caller's arguments unchanged.
    return sriov_read(
        "OVmapiGetSRIOVVFStats", handle, "GetSRIOVVFStats", "Get483XXSRIOVVFStats",
        [&](ADAPTER_INFO* r) { return GetSRIOVVFStats(r, stats, capacity, vfs); },
        [&](ADAPTER_INFO* r) { return Get483XXSRIOVVFStats(r, stats, capacity, vfs); });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetSRIOVVFInfo(uint32_t handle, uint32_t* count, _OV_SRIOV_VF_INFO* vfs) {
  try {
    // The order matters: routine name and lambda for the 46020 family come first in their pairs,
    // then those for 483XX. Swapping only the names would compile and merely mislabel failures in
    // the log; swapping the lambdas would send a record to the wrong family.
    return sriov_read(
        "OVmapiGetSRIOVVFInfo", handle, "GetSRIOVVFInfo", "Get483XXSRIOVVFInfo",
        [&](ADAPTER_INFO* r) { return GetSRIOVVFInfo(r, count, vfs); },
        [&](ADAPTER_INFO* r) { return Get483XXSRIOVVFInfo(r, count, vfs); });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetSRIOVSwitchStats(uint32_t handle, _OV_SRIOV_SWITCH_STATS* stats) {
  try {
    // An adapter of another family, such as the 3410, gets OVMAPI_NOT_SUPPORTED_NIC and neither
    // lambda runs, so stats keeps what the caller had in it.
    return sriov_read(
        "OVmapiGetSRIOVSwitchStats", handle, "GetSRIOVSwitchStats", "Get483XXSRIOVSwitchStats",
        [&](ADAPTER_INFO* r) { return GetSRIOVSwitchStats(r, stats); },
        [&](ADAPTER_INFO* r) { return Get483XXSRIOVSwitchStats(r, stats); });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetSRIOVSwitchInfo(uint32_t handle, _OV_SRIOV_SWITCH_INFO* info) {
  try {
    // Follows the same path as the statistics call above: probe, pin, lookup, then one back-end
    // filling info.
    return sriov_read(
        "OVmapiGetSRIOVSwitchInfo", handle, "GetSRIOVSwitchInfo", "Get483XXSRIOVSwitchInfo",
        [&](ADAPTER_INFO* r) { return GetSRIOVSwitchInfo(r, info); },
        [&](ADAPTER_INFO* r) { return Get483XXSRIOVSwitchInfo(r, info); });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Changes the setting through one of three back-ends. It does not go through sriov_read, because
// it makes no lspci probe and has to split the 483XX family in two; enable and count are passed on
// as given.
uint32_t OVmapiSetSRIOVforSF(uint32_t handle, uint32_t enable, uint32_t count) {
  static const char* const kName = "OVmapiSetSRIOVforSF";
  try {
    LogMsg(kLogInfo, "Enter %s()", kName);
    ADAPTER_INFO* live = nullptr;
    RegistryPin pin;  // the record found stays valid for this call
    uint32_t rc = find_adapter(kName, handle, kLoud, &live);
    if (rc != 0) return rc;
    switch (live->adapter.nic_type) {
      case OVMAPI_NIC_46020:
        return backend_status(kName, "SetSRIOVforSF", SetSRIOVforSF(live, enable, count));
      case OVMAPI_NIC_483XX:
        // FinchP adapters also carry the 483XX family code, so without this test they would fall
        // through to the general 483XX routine.
        if (is_finchp(live))
          return backend_status(kName, "SetFinchPSRIOVforSF",
                                SetFinchPSRIOVforSF(live, enable, count));
        return backend_status(kName, "Set483XXSRIOVforSF", Set483XXSRIOVforSF(live, enable, count));
      default:
        return not_supported(kName);
    }
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetSRIOVforSF(uint32_t handle, uint32_t* enable, uint32_t* count) {
  static const char* const kName = "OVmapiGetSRIOVforSF";
  try {
    LogMsg(kLogInfo, "Enter %s()", kName);
    // Both pointers are checked before the lookup, so a null one gives OVMAPI_INVALID_PARAMETER
    // even with an unknown handle or an uninitialised library.
    if (!enable) {
      LogMsg(kLogError, "%s() pSriov=NULL", kName);
      return OVMAPI_INVALID_PARAMETER;
    }
    if (!count) {
      LogMsg(kLogError, "%s() pNumOfVF=NULL", kName);
      return OVMAPI_INVALID_PARAMETER;
    }
    ADAPTER_INFO* live = nullptr;
    RegistryPin pin;  // the record found stays valid for this call
    uint32_t rc = find_adapter(kName, handle, kLoud, &live);
    if (rc != 0) return rc;
    switch (live->adapter.nic_type) {
      case OVMAPI_NIC_46020:
        return backend_status(kName, "GetSRIOVforSF", GetSRIOVforSF(live, enable, count));
      case OVMAPI_NIC_483XX:
        // The same three-way split as in OVmapiSetSRIOVforSF; a variant added to one switch
        // belongs in the other too, or a setting would be written and read by different routines.
        if (is_finchp(live))
          return backend_status(kName, "GetSRIOVforSFFinchP",
                                GetSRIOVforSFFinchP(live, enable, count));
        return backend_status(kName, "GetSRIOVforSF483XX", GetSRIOVforSF483XX(live, enable, count));
      default:
        return not_supported(kName);
    }
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiSetResourceConfig(uint32_t handle, _OV_RES_CFG* cfg) {
  static const char* const kName = "OVmapiSetResourceConfig";
  try {
    LogMsg(kLogInfo, "Enter %s()", kName);
    ADAPTER_INFO* live = nullptr;
    RegistryPin pin;  // the record found stays valid for this call
    uint32_t rc = find_adapter(kName, handle, kResourceLevels, &live);
    if (rc != 0) return rc;
    // The structure is checked only after the handle: a null cfg together with an unknown handle
    // is reported as OVMAPI_E_INVALID_HANDLE.
    rc = check_res_cfg(kName, cfg);
    if (rc != 0) return rc;
    switch (live->adapter.nic_type) {
      case OVMAPI_NIC_3410:
        // Reached only with a valid structure; a 3410 adapter given version 2 is answered with
        // OVMAPI_UNSUPPORTED_VERSION instead.
        return OVMAPI_FEATURE_NOT_AVAILABLE;
      case OVMAPI_NIC_46020:
        return backend_status(kName, "Set46020ResCfg", Set46020ResCfg(live, cfg));
      default:
        return not_supported(kName);
    }
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetResourceConfig(uint32_t handle, _OV_RES_CFG* cfg) {
  static const char* const kName = "OVmapiGetResourceConfig";
  try {
    LogMsg(kLogInfo, "Enter %s()", kName);
    ADAPTER_INFO* live = nullptr;
    RegistryPin pin;  // the record found stays valid for this call
    uint32_t rc = find_adapter(kName, handle, kResourceLevels, &live);
    if (rc != 0) return rc;
    // Reading needs the version as well: the caller sets the first word to 3 before the call, and
    // a structure that is merely zeroed is refused.
    rc = check_res_cfg(kName, cfg);
    if (rc != 0) return rc;
    switch (live->adapter.nic_type) {
      case OVMAPI_NIC_3410:
        return OVMAPI_FEATURE_NOT_AVAILABLE;
      case OVMAPI_NIC_46020: {
        // The back-end gets this copy next to the live record. Whatever it stores in the copy's
        // own fields ends with this block and does not reach the registry.
        ADAPTER_INFO work = *live;
        return backend_status(kName, "Get46020ResCfg", Get46020ResCfg(live, cfg, &work));
      }
      default:
        return not_supported(kName);
    }
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetDecodedSFPData(uint32_t handle, _OV_SFP_DATA* data) {
  static const char* const kName = "OVmapiGetDecodedSFPData";
  try {
    LogMsg(kLogInfo, "Enter %s()", kName);
    ADAPTER_INFO* live = nullptr;
    RegistryPin pin;  // the record found stays valid for this call
    uint32_t rc = find_adapter(kName, handle, kResourceLevels, &live);
    if (rc != 0) return rc;
    // Only one family is served, so a plain test replaces the switch; the handle is still resolved
    // first, and an unknown one is reported as such.
    if (live->adapter.nic_type != OVMAPI_NIC_483XX) {
      LogMsg(kLogError, "%s() return OVMAPI_NOT_SUPPORTED_NIC", kName);
      return OVMAPI_NOT_SUPPORTED_NIC;
    }
    return backend_status(kName, "W8_SFP_Decode_Cmd", W8_SFP_Decode_Cmd(live, data));
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// A failed read is logged but not returned: the call still answers 0 and *method keeps its earlier
// value. A caller that has to notice this can preset *method to a value of its own and see whether
// it changed.
uint32_t OVmapiGetConfigMethod(uint32_t handle, uint32_t* method) {
  static const char* const kName = "OVmapiGetConfigMethod";
  try {
    LogMsg(kLogInfo, "Enter %s()", kName);
    if (!method) {
      LogMsg(kLogInfo, "%s() return OVMAPI_INVALID_PARAMETER", kName);
      return OVMAPI_INVALID_PARAMETER;
    }
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogInfo, "%s() return OVMAPI_OVMAPI_NOT_INITIALIZED", kName);
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    ADAPTER_INFO copy;
    ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &copy);
    if (!live) {
      lock.leave();
      LogMsg(kLogInfo, "%s() invald adapter handle", kName);
      return OVMAPI_E_INVALID_HANDLE;
    }
    // Read from shared memory with the lock held; kept only when read.
    uint32_t value = 0;
    // The value goes into a local first, so a read that fails partway cannot leave a half-valid
    // result with the caller.
    uint32_t rc = get_curr_config_method(live, &value);
    if (rc == 0) *method = value;
    lock.leave();
    if (rc != 0)
      LogMsg(kLogInfo, "%s() get_curr_config_method() failed (%lu)", kName,
             static_cast<unsigned long>(rc));
    LogMsg(kLogInfo, "%s() return OVMAPI_OK", kName);
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// These entry points give a fixed answer. They take no lock and do not check for initialisation,
// so the result is the same before OVmapiInitialize and for any handle.
uint32_t OVmapiGetISCSIConfig2(uint32_t, void*, void*) { return OVMAPI_FEATURE_NOT_AVAILABLE; }
uint32_t OVmapiSetISCSIConfig2(uint32_t, void*, uint32_t) { return OVMAPI_FEATURE_NOT_AVAILABLE; }
uint32_t OVmapiGetISCSIRuntimeIPCount(void*, uint32_t) { return OVMAPI_FEATURE_NOT_AVAILABLE; }
uint32_t OVmapiGetISCSIRuntimeIP(void*, uint32_t, void*, uint32_t) {
  return OVMAPI_FEATURE_NOT_AVAILABLE;
}
// The buffers of the two firmware calls are neither read nor written, so null pointers and zero
// lengths make no difference.
uint32_t OVmapiWriteFirmware2(uint32_t, uint32_t, void*, uint32_t, void*, uint32_t) {
  return OVMAPI_FEATURE_NOT_AVAILABLE;
}
uint32_t OVmapiReadFirmware2(uint32_t, uint32_t, void*, uint32_t, void*, uint32_t) {
  return OVMAPI_FEATURE_NOT_AVAILABLE;
}
