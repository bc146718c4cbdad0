// The DCBX and LLDP operations behind the management API: the port's DCBX
// state over netlink or from the driver's private request, the saved
// administrative settings, their commit to the port, and the LLDP values.
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "foundation/mgmt_log.h"
#include "orvn/dcb_driver_records.h"
#include "ovmapi_dcb.h"
#include "ovmapi_status.h"
#include "platform/platform.h"
#include "settings/settings_internal.h"
#include "settings/dcb/dcb_netlink.h"
#include "settings/dcb/nl_api.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace {

constexpr uint32_t kTrace = 0x01;
constexpr uint32_t kFail = 0x04;

// The administrative block runs from DcbEnable through the four bytes of AdminDefaultPriority. It
// is moved to and from the store's struct as raw bytes, and the assert compares only the total
// size, so a reordering of fields within the block would still compile and must be mirrored in
// both types.
constexpr size_t kAdminOffset = offsetof(OV_DCBX_PARAMS, DcbEnable);
static_assert(offsetof(OV_DCBX_PARAMS, AdminDefaultPriority) + 4 - kAdminOffset ==
                  sizeof(_OV_DCBX_ADMIN_CFG),
              "the record's administrative block is the store's");

// Lifts the block out of the caller's record as plain bytes. memcpy is used because the block is
// part of one type and a whole object of another, so a pointer cast between them would break the
// aliasing rules.
void admin_out(const OV_DCBX_PARAMS* p, _OV_DCBX_ADMIN_CFG& cfg) {
  std::memcpy(&cfg, reinterpret_cast<const uint8_t*>(p) + kAdminOffset, sizeof cfg);
}
void admin_in(OV_DCBX_PARAMS* p, const _OV_DCBX_ADMIN_CFG& cfg) {
  std::memcpy(reinterpret_cast<uint8_t*>(p) + kAdminOffset, &cfg, sizeof cfg);
}

// A driver's private request with the record as the request's data.
int private_request(const char* ifname, unsigned long request, void* record) {
  // The request structure starts zeroed and carries only the name and a pointer. The driver reads
  // the version from the record behind that pointer and answers in the same memory, so the caller
  // sets the version first and reads the result from its own record. GetDcbxParams treats a
  // nonzero return as an errno value.
  ifreq ifr{};
  set_interface_name(ifr.ifr_name, "", ifname);
  ifr.ifr_data = static_cast<char*>(record);
  return platform::current().net_request(ifr.ifr_name, request, &ifr);
}

void copy_app(OV_DCBX_APP_ENTRY& to, const DCBX_DRV_APP_ENTRY& from) {
  to.Valid = from.Valid;
  to.Priority = from.Priority;
  to.TrafficType = from.TrafficType;
  to.AppId = from.AppId;
}

// The driver's record into the caller's, up to the caller's version.
void copy_driver_record(const DCBX_DRV_PARAMS& d, OV_DCBX_PARAMS* p) {
  // AdminWords covers a run of consecutive fields starting at DcbEnable, and TcWords below does
  // the same from LocalEtsTcSupported. A field inserted inside either run of the public record
  // would shift the values after it.
  std::memcpy(&p->DcbEnable, d.AdminWords, sizeof d.AdminWords);
  // Four tables of eight 4-byte percentages, 128 bytes in one copy. The local tables further down
  // are only two, so 64 bytes.
  std::memcpy(p->AdminConfigurationBwPercentage, d.AdminConfigurationBwPercentage, 4 * 8 * 4);
  p->AdminPfcBitmap = d.AdminPfcBitmap;
  for (int n = 0; n < 4; ++n) copy_app(p->AdminPriorityAppTable[n], d.AdminPriorityAppTable[n]);
  p->AdminDefaultPriority = d.AdminDefaultPriority;
  std::memcpy(&p->LocalEtsTcSupported, d.TcWords, sizeof d.TcWords);
  std::memcpy(p->RemoteConfigurationBwPercentage, d.RemoteConfigurationBwPercentage, 4 * 8 * 4);
  p->RemotePfcBitmap = d.RemotePfcBitmap;
  for (int n = 0; n < 16; ++n) copy_app(p->RemotePriorityAppTable[n], d.RemotePriorityAppTable[n]);
  p->LocalEtsEnabled = d.LocalEtsEnabled;
  p->LocalPfcEnabled = d.LocalPfcEnabled;
  std::memcpy(p->LocalConfigurationBwPercentage, d.LocalConfigurationBwPercentage, 2 * 8 * 4);
  p->LocalPfcBitmap = d.LocalPfcBitmap;
  for (int n = 0; n < 16; ++n) copy_app(p->LocalPriorityAppTable[n], d.LocalPriorityAppTable[n]);
  p->LocalPfcError = d.LocalPfcError;
  p->LocalAppError = d.LocalAppError;
  // A version 1 caller gets none of the fields below, so they must not be written for it.
  if (p->version < 2) return;
  p->ExtValue0 = d.ExtValue0;
  p->ExtValue1 = d.ExtValue1;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  p->ExtValue2 = (uint64_t{d.ExtValue2High} << 32) | d.ExtValue2Low;
  p->ExtValue3 = (uint64_t{d.ExtValue3High} << 32) | d.ExtValue3Low;
  p->FeatureStatusFlags = d.FeatureStatus;
}

// The netlink library as the reads and commits find it.
class NetlinkLibrary {
 public:
  // The state is 1 when the table is ready, 0 when no path opened and -1 when a library opened but
  // lacked an entry point. In the last two cases the handle is null again and the destructor has
  // nothing to close. Copying is deleted because two owners would close the same handle twice.
  NetlinkLibrary() { state_ = OpenNetlinkLibrary(kNetlinkLibraryPaths, 4, &handle_, &table_); }
  ~NetlinkLibrary() { FreeLibrary(handle_); }
  NetlinkLibrary(const NetlinkLibrary&) = delete;
  NetlinkLibrary& operator=(const NetlinkLibrary&) = delete;
  bool missing() const { return state_ == 0; }
  bool incomplete() const { return state_ < 0; }
  const NLApi* table() const { return &table_; }

 private:
  void* handle_ = nullptr;
  NLApi table_{};
  int state_ = 0;
};

}  // namespace

// Tries netlink first and falls back to the driver's private request when the library is missing
// or incomplete, or when netlink answers that the operation is not supported.
uint32_t GetDcbxParams(ADAPTER_INFO* record, _OV_DCBX_PARAMS* p) {
  static const char kFn[] = "GetDcbxParams";
  if (!record || !p) return OVMAPI_INVALID_PARAMETER;
  DCBX_DRV_PARAMS drv{};
  // The driver is asked for version 3 whatever version the caller holds; copy_driver_record then
  // limits what reaches the caller.
  drv.version = 3;
  // InfoSource exists for the caller from version 4 on, so each write to it is guarded. It stays 0
  // until a source succeeds, then becomes 1 for netlink or 2 for the private request.
  if (p->version >= 4) p->InfoSource = 0;
  {
    // The inner scope unloads the library before the private request is made.
    NetlinkLibrary nl;
    if (nl.incomplete()) {
      LogMsg(kFail, "%s:LoadNLFunctions(): Failed to lolad NetLink Api's\r\n", kFn);
    } else if (!nl.missing()) {
      LogMsg(kTrace, "Use DCBNL to retrieve information from driver\n");
      const int rc = GetDCBXFromDCBNL(record, p, nl.table());
      if (rc == 0) {
        if (p->version >= 4) p->InfoSource = 1;
        return 0;
      }
      // Only this error moves on to the private request. Any other netlink failure is final and is
      // not hidden behind a second source.
      if (rc != -EOPNOTSUPP) {
        LogMsg(kFail, "%s:GetDCBXFromDCBNL(): failed error: %d\r\n", kFn, rc);
        return OVMAPI_E_REQUEST_FAILED;
      }
    }
  }
  LogMsg(kTrace, "Use IOCTL to retrieve information from driver\n");
  const int err = private_request(record->service_name, ORVN_GIODCBXPARAM, &drv);
  if (err != 0) {
    LogMsg(kFail, "GetDcbxParams(): failed in IOCTL, errno = %d, errmsg = %s\r\n", err, strerror(err));
    return OVMAPI_E_REQUEST_FAILED;
  }
  LogMsg(kTrace, "GetDcbxParams(): ioctl for GIODCBXPARAM reurnted successfully\r\n");
  // This check guards the private route only and comes after the request, so a failing request is
  // reported as such even when the version is unsupported too.
  if (p->version < 1 || p->version > 4) {
    LogMsg(kFail, "GetDcbxParams() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  copy_driver_record(drv, p);
  if (p->version >= 4) p->InfoSource = 2;
  return 0;
}

// Returns the saved administrative settings, not the port's current ones. The live read goes into
// a scratch record and must succeed, but of its values only InfoSource reaches the caller.
uint32_t GetDcbxCfgParams(ADAPTER_INFO* record, _OV_DCBX_PARAMS* p) {
  if (!record || !p) return OVMAPI_INVALID_PARAMETER;
  OV_DCBX_PARAMS live{};
  live.version = p->version;
  const uint32_t rc = GetDcbxParams(record, &live);
  if (rc != 0) {
    LogMsg(kFail, "GetDcbxCfgParams(): GetDcbxParams() error: %d\r\n", static_cast<int>(rc));
    return rc;
  }
  if (p->version == 0 || p->version > 4) {
    LogMsg(kFail, "GetDcbxCfgParams() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  if (p->version == 4) p->InfoSource = live.InfoSource;
  // The block is seeded from the caller's record and written back only after the store read
  // succeeds, so a failed read leaves the caller's administrative fields as they were.
  _OV_DCBX_ADMIN_CFG cfg;
  admin_out(p, cfg);
  if (GetDcbxCfgInfoFromPersistentFile(record, &cfg) != 0) {
    LogMsg(kFail, "Failed to read DCBX Cfg parameters from persistent file\n");
    return OVMAPI_E_NO_VALUE;
  }
  admin_in(p, cfg);
  return 0;
}

// Saves the administrative block and nothing else; the port is not touched until
// CommitDcbxCfgParams is called.
uint32_t SetDcbxCfgParams(ADAPTER_INFO* record, _OV_DCBX_PARAMS* p) {
  if (!record || !p) return OVMAPI_INVALID_PARAMETER;
  if (p->version < 1 || p->version > 4) {
    LogMsg(kFail, "SetDcbxCfgParams() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  _OV_DCBX_ADMIN_CFG cfg;
  admin_out(p, cfg);
  if (SetDcbxCfgInfoToPersistentFile(record, &cfg) != 0) {
    // The caller must know the settings were not kept.
    LogMsg(kFail, "SetDcbxCfgParams(): failed to save the DCBX settings\r\n");
    return OVMAPI_E_REQUEST_FAILED;
  }
  return 0;
}

// Commits go through netlink only, with no fallback to a private request as in GetDcbxParams. A
// missing library and an incomplete one therefore end here, with different status codes.
uint32_t CommitDcbxCfgParams(ADAPTER_INFO* record, _OV_DCBX_PARAMS* p) {
  static const char kFn[] = "CommitDcbxCfgParams";
  if (!record || !p) return OVMAPI_INVALID_PARAMETER;
  if (p->version < 1 || p->version > 4) {
    LogMsg(kFail, "CommitDcbxCfgParams() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  NetlinkLibrary nl;
  if (nl.missing()) {
    // Nothing can reach the port: say so rather than report a commit.
    LogMsg(kFail, "%s: no netlink library, cannot commit\r\n", kFn);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (nl.incomplete()) {
    LogMsg(kFail, "%s:LoadNLFunctions(): Failed to lolad NetLink Api's\r\n", kFn);
    return OVMAPI_E_REQUEST_FAILED;
  }
  const int rc = SetDCBNLCfgParams(record, p, nl.table());
  // A required reboot is an outcome the caller has to see, so it passes through unchanged beside
  // 0, while other results collapse into one failure code.
  if (rc == 0 || rc == OVMAPI_REBOOT_REQUIRED) return static_cast<uint32_t>(rc);
  LogMsg(kFail, "%s:SetDCBNLCfgParams(): failed error: %d\r\n", kFn, rc);
  return OVMAPI_E_REQUEST_FAILED;
}

uint32_t GetLldpParams(ADAPTER_INFO* record, _OV_LLDP_PARAMS* p) {
  if (!record || !p) return OVMAPI_INVALID_PARAMETER;
  LLDP_DRV_PARAMS drv{};
  drv.version = 2;
  if (private_request(record->service_name, ORVN_GIOLLDPPARAM, &drv) != 0) {
    LogMsg(kFail, "GetLldpParams(): failed in IOCTL\r\n");
    return OVMAPI_E_REQUEST_FAILED;
  }
  // Checked after the request, so the caller's record is still untouched when either step fails.
  if (p->version != 2) {
    LogMsg(kFail, "GetLldpParams() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  std::memcpy(p->Words, drv.Words, sizeof p->Words);
  p->Word6 = drv.Word6;
  // The whole destination is cleared, then only the driver's array size is copied, so any room
  // beyond the driver's text reads as zeros. Text1 follows the same pattern.
  std::memset(p->Text0, 0, sizeof p->Text0);
  std::memcpy(p->Text0, drv.Text0, sizeof drv.Text0);
  std::memset(p->Text1, 0, sizeof p->Text1);
  std::memcpy(p->Text1, drv.Text1, sizeof drv.Text1);
  std::memcpy(p->Words2, drv.Words2, sizeof p->Words2);
  return 0;
}
