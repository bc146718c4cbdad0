/*
 * Builds the table of management API calls and decides which table is in use. calls() returns the
 * table of the innermost ScopedMgmtCalls, or the library's own when there is none. The choice is
 * one pointer for the whole process, so scopes must end in the reverse order of their creation.
 */
#include "oem/engine/engine_mgmt.h"

#include "mgmtapi/access_key.h"
#include "host/adapter.h"
#include "mgmtapi/diag.h"
#include "ovmapi.h"
#include "ovmapi_enable_device.h"
#include "ovmapi_nvmcfg_option.h"
#include "ovmapi_nvram_cfg.h"
#include "ovmapi_info.h"
#include "ovmapi_status.h"

namespace engine_mgmt {

namespace {

Calls make_library_calls() {
  Calls c;
  c.GetVersion = OVmapiGetVersion;
  c.InitDiag = OVmapiInitDiag;
  c.UnInitDiag = OVmapiUnInitDiag;
  c.HeldInDiag = [](uint32_t handle, bool* held) -> uint32_t {
    ADAPTER_INFO copy;
    uint32_t in_diag = 0;
    uint32_t rc = CanDoDiag(handle, &in_diag, &copy);
    // held is false whenever the query fails, and a null pointer is accepted.
    if (held) *held = rc == 0 && in_diag != 0;
    return rc;
  };
  c.EnableDevice = OVmapiEnableDevice;
  c.GetServiceName = OVmapiGetServiceName;
  c.ReadNicMem = OVmapiReadNicMem;
  c.WriteNicMem = OVmapiWriteNicMem;
  c.ReadFirmware = OVmapiReadFirmware;
  c.WriteFirmware = OVmapiWriteFirmware;
  c.SecureNvmUpgradeStart = OVmapiSecureNvmUpgradeStart;
  c.SecureNvmUpgradeStartEx = OVmapiSecureNvmUpgradeStartEx;
  c.WritePhyFirmware = OVmapiWritePhyFirmware;
  c.Get483XXFwInfoEx = OVmapiGet483XXFwInfoEx;
  c.Get46020FwInfo = OVmapiGet46020FwInfo;
  c.Get3410FwInfo = OVmapiGet3410FwInfo;
  c.GetNvmCFGOptionsLength = OVmapiGetNvmCFGOptionsLength;
  c.GetNvmCFGOptions = OVmapiGetNvmCFGOptions;
  c.SetNvmCFGOptions = OVmapiSetNvmCFGOptions;
  c.ConfigNicPartMAC = OVmapiConfigNicPartMAC;
  c.GetNicPartCfg = OVmapiGetNicPartCfg;
  c.SetNicPartCfg = OVmapiSetNicPartCfg;
  return c;
}

const Calls* g_in_use = nullptr;

}  // namespace

const Calls& library_calls() {
  // Built on the first call and then kept, so the returned reference stays valid.
  static const Calls calls = make_library_calls();
  return calls;
}

const Calls& calls() { return g_in_use ? *g_in_use : library_calls(); }

// The copy is taken before the switch, so a nested scope starts with the replacements of the outer
// one.
ScopedMgmtCalls::ScopedMgmtCalls() : calls_(calls()), previous_(g_in_use) { g_in_use = &calls_; }

ScopedMgmtCalls::~ScopedMgmtCalls() { g_in_use = previous_; }

std::string AccessKey() { return GrantingAccessKey(); }

}  // namespace engine_mgmt
