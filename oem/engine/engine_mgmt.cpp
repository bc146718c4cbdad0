#include "oem/engine/engine_mgmt.h"

#include "mgmtapi/access_key.h"
#include "mgmtapi/adapter.h"
#include "mgmtapi/diag.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "ovmapi_status.h"

namespace engine_mgmt {

namespace {

// Management-API calls whose body is not written yet answer as the API
// answers for an adapter it cannot serve.
template <typename... Args>
uint32_t not_built(Args...) {
  return OVMAPI_NOT_SUPPORTED_NIC;
}

Calls make_library_calls() {
  Calls c;
  c.GetVersion = OVmapiGetVersion;
  c.InitDiag = OVmapiInitDiag;
  c.UnInitDiag = OVmapiUnInitDiag;
  c.HeldInDiag = [](uint32_t handle, bool* held) -> uint32_t {
    ADAPTER_INFO copy;
    uint32_t in_diag = 0;
    uint32_t rc = CanDoDiag(handle, &in_diag, &copy);
    if (held) *held = rc == 0 && in_diag != 0;
    return rc;
  };
  c.EnableDevice = not_built<uint32_t, uint32_t>;
  c.GetServiceName = OVmapiGetServiceName;
  c.ReadNicMem = OVmapiReadNicMem;
  c.WriteNicMem = OVmapiWriteNicMem;
  c.ReadFirmware = OVmapiReadFirmware;
  c.WriteFirmware = OVmapiWriteFirmware;
  c.SecureNvmUpgradeStart = OVmapiSecureNvmUpgradeStart;
  c.SecureNvmUpgradeStartEx = OVmapiSecureNvmUpgradeStartEx;
  c.WritePhyFirmware = OVmapiWritePhyFirmware;
  c.Get483XXFwInfoEx = not_built<uint32_t, OV_FW_INFO_483XX_EX*>;
  c.GetNvmCFGOptionsLength = not_built<uint32_t, uint32_t, OV_NVM_CFG_OPTION_LEN*>;
  c.GetNvmCFGOptions = not_built<uint32_t, uint32_t, OV_NVM_CFG_OPTION*>;
  c.SetNvmCFGOptions = not_built<uint32_t, uint32_t, OV_NVM_CFG_OPTION*>;
  c.ConfigNicPartMAC = not_built<uint32_t>;
  return c;
}

const Calls* g_in_use = nullptr;

}  // namespace

const Calls& library_calls() {
  static const Calls calls = make_library_calls();
  return calls;
}

const Calls& calls() { return g_in_use ? *g_in_use : library_calls(); }

ScopedMgmtCalls::ScopedMgmtCalls() : calls_(calls()), previous_(g_in_use) { g_in_use = &calls_; }

ScopedMgmtCalls::~ScopedMgmtCalls() { g_in_use = previous_; }

std::string AccessKey() { return GrantingAccessKey(); }

}  // namespace engine_mgmt
