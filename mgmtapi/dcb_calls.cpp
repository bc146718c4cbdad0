// The data center bridging calls. They find the adapter, check its family
// and hand the caller's record to the settings layer or to the family
// back-end; diagnostic mode is not used.
#include <functional>

#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "host/net_interfaces.h"
#include "host/access.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "ovmapi_dcb.h"
#include "settings/settings.h"

namespace {

// A default Backend has a null name and an empty run, and calling an empty std::function throws.
// dcb_call therefore tests name before it calls run, and a pick that finds no match returns
// Backend{}.
struct Backend {
  const char* name = nullptr;  // null: the family is not served
  std::function<uint32_t()> run;
  // A 201 of this back-end is the expected answer of a write, not a failure.
  bool reboot_is_result = false;
};

// The bits take effect at different points of dcb_call: kRefuseStorage before the back-end is
// picked, kNeedsDevice between the pick and the run, and kNumericLog only once the back-end has
// answered.
enum Check : unsigned {
  kNone = 0,
  kRefuseStorage = 1,  // a 483XX storage function gets 36 before the family switch
  kNeedsDevice = 2,    // interface up, or the function at least in D0
  kNumericLog = 4,     // success is logged with its number
};

// Either storage flag is enough, but only on a 483XX. A 46020 with the FCoE flag set is not
// refused here.
bool is_storage_function(const ADAPTER_INFO* r) {
  return r->adapter.nic_type == OVMAPI_NIC_483XX &&
         (r->flags & (OVMAPI_FLAG_FCOE_STORAGE | OVMAPI_FLAG_ISCSI_STORAGE)) != 0;
}

// The flag alone does not settle the family: the callers below pair it with a test for the 483XX
// type.
bool finchp(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_FINCHP) != 0; }

uint32_t nic_type(const ADAPTER_INFO* r) { return r->adapter.nic_type; }

// The order of the tests decides which status a caller sees when several things are wrong: record,
// library state, handle, storage function, family, device state, back-end. A null record with a
// bad handle gives OVMAPI_INVALID_PARAMETER, because the handle has not been looked at yet.
template <typename Pick>
uint32_t dcb_call(const char* name, const char* null_text, uint32_t handle, const void* record,
                  unsigned checks, Pick pick) {
  LogMsg(kLogInfo, "Enter %s()\r\n", name);
  if (!record) {
    LogMsg(kLogError, "%s() %s\r\n", name, null_text);
    return OVMAPI_INVALID_PARAMETER;
  }
  ApiLockGuard lock;
  if (!lock.initialized()) {
    lock.leave();
    LogMsg(kLogError, "%s() return OVMAPI_OVMAPI_NOT_INITIALIZED\r\n", name);
    return OVMAPI_OVMAPI_NOT_INITIALIZED;
  }
  ADAPTER_INFO copy;
  ADAPTER_INFO* r = FindAdapter(handle, tsmapi.phy_list.head, &copy);
  lock.leave();
  if (!r) {
    LogMsg(kLogError, "%s() invald adapter handle\r\n", name);
    return OVMAPI_E_INVALID_HANDLE;
  }
  if ((checks & kRefuseStorage) && is_storage_function(r)) {
    LogMsg(kLogError, "%s() not supported storage protocol\r\n", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // pick only chooses and packs the call; the back-end itself starts at b.run(). An unserved
  // family is thus answered with OVMAPI_NOT_SUPPORTED_NIC even when its interface is down.
  Backend b = pick(r);
  if (!b.name) {
    LogMsg(kLogError, "%s() not supported NIC card\r\n", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (checks & kNeedsDevice) {
    // Starts at 0, so a query that leaves it untouched counts as an interface that is down.
    uint32_t up = 0;
    GetIfconfigInfo(r->service_name, &up);
    r->adapter.driver_loaded = up;
    // The power state is asked for only when the interface is down. A function in D0 passes with
    // its interface down; the call is refused only when both tests fail.
    if (!up && !IsDeviceInD0State(r)) {
      LogMsg(kLogError, "%s: The device is not up and running, can't set DCBX params.\r\n", name);
      return OVMAPI_E_INTERFACE_NOT_UP;
    }
  }
  const uint32_t rc = b.run();
  // This choice affects the log alone, since rc goes back unchanged on both paths.
  // OVMAPI_REBOOT_REQUIRED is logged as information if the back-end has reboot_is_result set, and
  // as an error otherwise.
  if (rc == 0 || (rc == OVMAPI_REBOOT_REQUIRED && b.reboot_is_result)) {
    if (rc == 0 && !(checks & kNumericLog))
      LogMsg(kLogInfo, "%s() return OVMAPI_OK\r\n", name);
    else
      LogMsg(kLogInfo, "%s() return %lu\r\n", name, static_cast<unsigned long>(rc));
    return rc;
  }
  LogMsg(kLogError, "%s() %s() failed %lu\r\n", name, b.name, static_cast<unsigned long>(rc));
  return rc;
}

// The closure copies the record and parameter pointers. It runs after pick has returned, when
// pick's own argument r is gone, so a capture by reference would dangle. #fn supplies the name
// that dcb_call logs on failure.
#define ORVN_BACKEND(fn, ...) \
  Backend { #fn, [=] { return fn(__VA_ARGS__); }, false }

}  // namespace

// Served on the 46020 only, and the one call here that asks for kNeedsDevice. As in the other
// exported calls, the catch-all turns an exception into OVMAPI_E_GENERIC so that none reaches the
// caller.
uint32_t OVmapiCommitDcbxCfgParams(uint32_t handle, OV_DCBX_CFG_PARAMS* params) {
  try {
    return dcb_call("OVmapiCommitDcbxCfgParams", "pDcbxParams=NULL", handle, params, kNeedsDevice,
                    [&](ADAPTER_INFO* r) {
                      if (nic_type(r) == OVMAPI_NIC_46020)
                        return ORVN_BACKEND(CommitDcbxCfgParams, r, params);
                      return Backend{};
                    });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Unlike the commit above, this passes kNone, so the back-end is reached whether or not the
// interface is up.
uint32_t OVmapiSetDcbxCfgParams(uint32_t handle, OV_DCBX_CFG_PARAMS* params) {
  try {
    return dcb_call("OVmapiSetDcbxCfgParams", "pDcbxParams=NULL", handle, params, kNone,
                    [&](ADAPTER_INFO* r) {
                      if (nic_type(r) == OVMAPI_NIC_46020)
                        return ORVN_BACKEND(SetDcbxCfgParams, r, params);
                      return Backend{};
                    });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Both families go to the same GetDcbxCfgParams, and a 483XX storage function is not refused here.
uint32_t OVmapiGetDcbxCfgParams(uint32_t handle, OV_DCBX_CFG_PARAMS* params) {
  try {
    return dcb_call("OVmapiGetDcbxCfgParams", "pDcbxParams=NULL", handle, params, kNone,
                    [&](ADAPTER_INFO* r) {
                      if (nic_type(r) == OVMAPI_NIC_46020 || nic_type(r) == OVMAPI_NIC_483XX)
                        return ORVN_BACKEND(GetDcbxCfgParams, r, params);
                      return Backend{};
                    });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// kRefuseStorage makes a 483XX storage function fail before pick is consulted, although pick
// itself would accept its family.
uint32_t OVmapiGetDcbxParams(uint32_t handle, OV_DCBX_PARAMS* params) {
  try {
    return dcb_call("OVmapiGetDcbxParams", "pDcbxParams=NULL", handle, params, kRefuseStorage,
                    [&](ADAPTER_INFO* r) {
                      if (nic_type(r) == OVMAPI_NIC_46020 || nic_type(r) == OVMAPI_NIC_483XX)
                        return ORVN_BACKEND(GetDcbxParams, r, params);
                      return Backend{};
                    });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetLldpParams(uint32_t handle, OV_LLDP_PARAMS* params) {
  try {
    return dcb_call("OVmapiGetLldpParams", "pLldpParams=NULL", handle, params, kNone,
                    [&](ADAPTER_INFO* r) {
                      if (nic_type(r) == OVMAPI_NIC_46020)
                        return ORVN_BACKEND(GetLldpParams, r, params);
                      return Backend{};
                    });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiSetDcbNvramCfg(uint32_t handle, OV_DCB_NVRAM_CFG* cfg) {
  try {
    return dcb_call("OVmapiSetDcbNvramCfg", "pDcbNvramCfg=NULL", handle, cfg, kNumericLog,
                    [&](ADAPTER_INFO* r) {
                      // Starts as an unserved Backend, so a family that matches no branch below
                      // falls through to OVMAPI_NOT_SUPPORTED_NIC.
                      Backend b;
                      if (nic_type(r) == OVMAPI_NIC_46020) {
                        b = ORVN_BACKEND(SetDcbNvramCfg, r, cfg);
                        b.reboot_is_result = true;
                      } else if (nic_type(r) == OVMAPI_NIC_483XX && finchp(r)) {
                        // This test has to come before the plain 483XX one, which would match
                        // these adapters too. reboot_is_result stays false for this back-end.
                        b = ORVN_BACKEND(SetFinchPDcbNvramCfg, r, cfg);
                      } else if (nic_type(r) == OVMAPI_NIC_483XX) {
                        b = ORVN_BACKEND(Set483XXDcbNvramCfg, r, cfg);
                        b.reboot_is_result = true;
                      }
                      return b;
                    });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Splits the families the same way as the write above. The finchp test again precedes the general
// 483XX case, so that a record is read by the counterpart of the function that writes it.
uint32_t OVmapiGetDcbNvramCfg(uint32_t handle, OV_DCB_NVRAM_CFG* cfg) {
  try {
    return dcb_call("OVmapiGetDcbNvramCfg", "pDcbNvramCfg=NULL", handle, cfg, kNone,
                    [&](ADAPTER_INFO* r) {
                      if (nic_type(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(GetDcbNvramCfg, r, cfg);
                      if (nic_type(r) == OVMAPI_NIC_483XX && finchp(r))
                        return ORVN_BACKEND(GetFinchPDcbNvramCfg, r, cfg);
                      if (nic_type(r) == OVMAPI_NIC_483XX)
                        return ORVN_BACKEND(Get483XXDcbNvramCfg, r, cfg);
                      return Backend{};
                    });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
