// The NVRAM configuration block calls. None touches the NVRAM itself: each
// checks its arguments, finds the adapter, holds it in diagnostic mode for
// the call (unless the caller already does), and hands the adapter copy
// and the caller's record to the back-end of the adapter's family.
#include <cstring>
#include <functional>
#include <string>

#include "family2130/family2130.h"
#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "host/net_interfaces.h"
#include "mgmtapi/diag.h"
#include "mgmtapi/call_shape.h"
#include "mgmtapi/diag_scope.h"
#include "host/mgmt_common.h"
#include "ovmapi_nvram_cfg.h"

namespace {

// Turns each exported configuration call into an argument check and a back-end choice, and runs
// both through config_call(), which fixes the order of the shared steps. The choice looks at the
// family in a local adapter copy and answers with a named, already bound back-end, which runs only
// inside diagnostic mode. A default Backend means that the family is not served. The two firmware
// information calls go through InventoryCall() instead. Results are status codes with 0 for
// success, and an exception becomes OVMAPI_E_GENERIC at the exported function.
struct Backend {
  const char* name = nullptr;  // null: no back-end for the family
  // Holds a target only when name is set. Calling it on a default Backend would throw
  // std::bad_function_call, so config_call() tests name first.
  std::function<uint32_t()> run;
};

// The log name and the closure come from the same identifier, so they cannot drift apart. Capture
// by value copies pointers and lengths, not what they point to: r still points at config_call()'s
// local adapter copy, so the closure must run before config_call() returns.
#define ORVN_BACKEND(fn, ...) \
  Backend { #fn, [=] { return fn(__VA_ARGS__); } }

using Pick = std::function<Backend(ADAPTER_INFO*)>;
// The first failing argument check's log text; empty when all pass.
using ArgCheck = std::function<std::string()>;
// A check between the interface check and diagnostic mode: 0 to go on.
using PreDiag = std::function<uint32_t(const ADAPTER_INFO&)>;

// Decides one step only: with kNeedsInterface, config_call() also demands that the interface is
// up.
enum class Shape { kNeedsInterface = 1, kNoInterface = 2 };

uint32_t family(const ADAPTER_INFO* r) { return r->adapter.nic_type; }
// The back-end choices read this flag only after the family has matched 483XX, where it selects
// between two routines.
bool finchp(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_FINCHP) != 0; }

// An empty result means pass, so text must not be empty, or a null pointer would go through
// unnoticed.
std::string check_not_null(const void* p, const char* text) { return p ? std::string() : text; }

// Shapes 1 and 2: the calls that keep diagnostic mode for their duration.
uint32_t config_call(const char* name, uint32_t handle, Shape shape, const ArgCheck& check,
                     const Pick& pick, const PreDiag& pre_diag = nullptr) {
  // Arguments, lookup, interface and pre-check come before diagnostic mode, so a refusal there can
  // simply return. Once EnterDiag() has succeeded, the path must reach diag.leave(), which is why
  // later failures set rc instead of returning.
  LogMsg(kLogInfo, "Enter %s()\r\n", name);
  // Calls with no pointer to check pass nullptr. That makes an empty std::function, which tests
  // false, and the check is skipped.
  if (check) {
    const std::string bad = check();
    if (!bad.empty()) {
      LogMsg(kLogError, "%s() %s\r\n", name, bad.c_str());
      return OVMAPI_INVALID_PARAMETER;
    }
  }
  uint32_t held = 0;
  ADAPTER_INFO copy;
  // Fills the copy that all later steps work on, and held, which tells EnterDiag() whether the
  // caller is already in diagnostic mode.
  uint32_t rc = LookupForDiag(name, handle, &held, &copy);
  if (rc != 0) return rc;
  // These blocks are reached through ethtool EEPROM requests.
  if (shape == Shape::kNeedsInterface && (rc = RequireInterfaceUp(name, copy)) != 0) return rc;
  // The pre-check's status is returned unchanged and is not logged here.
  if (pre_diag) {
    rc = pre_diag(copy);
    if (rc != 0) return rc;
  }
  DiagScope diag(handle);
  if ((rc = EnterDiag(name, diag, held)) != 0) return rc;
  // The family is checked only now, inside diagnostic mode.
  const Backend b = pick(&copy);
  // An adapter of an unserved family has already entered diagnostic mode at this point, so rc is
  // set and control falls through to diag.leave().
  if (!b.name) {
    LogMsg(kLogError, "%s() not supported NIC card\r\n", name);
    rc = OVMAPI_NOT_SUPPORTED_NIC;
  } else {
    // The back-end's status reaches the caller unchanged; the log adds the name of the routine
    // that gave it.
    rc = b.run();
    if (rc != 0)
      LogMsg(kLogError, "%s() %s() failed (%lu)\r\n", name, b.name, static_cast<unsigned long>(rc));
  }
  // Success, back-end failure and unsupported family all pass here, because rc is examined only
  // afterwards.
  diag.leave();
  if (rc != 0) return rc;
  LogMsg(kLogInfo, "%s() return OVMAPI_OK\r\n", name);
  return 0;
}

// The boot protocol is the third u32 of the boot-agent record.
constexpr size_t kUbaBootProtocolOffset = 8;
// OVmapiSetUBAParams() compares the record's boot protocol with this value to limit the call to
// families 46020 and 483XX.
constexpr uint32_t kUbaBootFcoe = 5;

// Two 32-bit words lie before the field, 2 * 4 = 8 bytes, so bytes 8 to 11 are read in host byte
// order. memcpy makes no assumption about alignment or aliasing. params must not be null.
uint32_t boot_protocol(const OV_UBA_PARAMS* params) {
  uint32_t v = 0;
  memcpy(&v, reinterpret_cast<const uint8_t*>(params) + kUbaBootProtocolOffset, sizeof v);
  return v;
}

}  // namespace

// Served for family 46020 only. A null cfg gives OVMAPI_INVALID_PARAMETER before the handle is
// looked up; another family gives OVMAPI_NOT_SUPPORTED_NIC, but only after diagnostic mode has
// been entered.
uint32_t OVmapiSetVLANTableCfg(uint32_t handle, OV_VLAN_TABLE_CFG* cfg) {
  try {
    // The lambdas capture by reference, which works because config_call() is done with them when
    // it returns.
    return config_call(
        "OVmapiSetVLANTableCfg", handle, Shape::kNeedsInterface,
        [&] { return check_not_null(cfg, "pVlanTable=NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Set46020NicVLanCfg, r, cfg);
          return Backend{};
        });
  } catch (...) {
    // Building a std::function or std::string can throw, for example std::bad_alloc. The catch
    // keeps exceptions from crossing the exported interface.
    return OVMAPI_E_GENERIC;
  }
}

// Mirrors OVmapiSetVLANTableCfg(): same family, same need for the interface, with the Get routine
// bound to the caller's record.
uint32_t OVmapiGetVLANTableCfg(uint32_t handle, OV_VLAN_TABLE_CFG* cfg) {
  try {
    return config_call(
        "OVmapiGetVLANTableCfg", handle, Shape::kNeedsInterface,
        [&] { return check_not_null(cfg, "pVlanTable=NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Get46020NicVLanCfg, r, cfg);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Hands family, handle, record and back-end to InventoryCall(), so the checks and their order are
// the ones made there, not those of config_call(). The back-end is passed as a plain function, not
// bound to its arguments.
uint32_t OVmapiGet483XXFwInfoEx(uint32_t handle, _OV_FW_INFO_483XX_EX* info) {
  try {
    return InventoryCall("OVmapiGet483XXFwInfoEx", OVMAPI_NIC_483XX, false, handle, info,
                         Get483XXFwInfoEx);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Takes the same route as OVmapiGet483XXFwInfoEx() and differs only in record type and back-end.
uint32_t OVmapiGet483XXFwInfo(uint32_t handle, OV_FW_INFO_483XX* info) {
  try {
    return InventoryCall("OVmapiGet483XXFwInfo", OVMAPI_NIC_483XX, false, handle, info,
                         Get483XXFwInfo);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// The counterpart of OVmapiSetNicPartCfg() for family 483XX, with its own record type and no
// demand that the interface is up.
uint32_t OVmapiSet483XXNicPartCfg(uint32_t handle, OV_NIC_PART_CFG_483XX* cfg) {
  try {
    return config_call(
        "OVmapiSet483XXNicPartCfg", handle, Shape::kNoInterface,
        [&] { return check_not_null(cfg, "pNicPart=NULL"); },
        [&](ADAPTER_INFO* r) {
          // The family test comes first, so that a set flag on another family cannot select a
          // FinchP routine.
          if (family(r) != OVMAPI_NIC_483XX) return Backend{};
          if (finchp(r)) return ORVN_BACKEND(SetFinchPNicPartCfg, r, cfg);
          return ORVN_BACKEND(Set483XXNicPartCfg, r, cfg);
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Chooses by the same two steps as the set call, family and then flag. Keep both choices in step,
// or a record would be written by one kind of routine and read by the other.
uint32_t OVmapiGet483XXNicPartCfg(uint32_t handle, OV_NIC_PART_CFG_483XX* cfg) {
  try {
    return config_call(
        "OVmapiGet483XXNicPartCfg", handle, Shape::kNoInterface,
        [&] { return check_not_null(cfg, "pNicPart=NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) != OVMAPI_NIC_483XX) return Backend{};
          if (finchp(r)) return ORVN_BACKEND(GetFinchPNicPartCfg, r, cfg);
          return ORVN_BACKEND(Get483XXNicPartCfg, r, cfg);
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// No pointer is taken, so there is no argument check. enable goes to the back-end as given, with
// no range applied here.
uint32_t OVmapiSetFLRCfg(uint32_t handle, uint32_t enable) {
  try {
    return config_call("OVmapiSetFLRCfg", handle, Shape::kNoInterface, nullptr,
                       [&](ADAPTER_INFO* r) {
                         if (family(r) == OVMAPI_NIC_46020)
                           return ORVN_BACKEND(Set46020FLRCfg, r, enable);
                         return Backend{};
                       });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Serves family 46020 whatever the state of its interface; a null feature is the one argument
// refused here.
uint32_t OVmapiGetFLRCfg(uint32_t handle, uint32_t* feature) {
  try {
    return config_call(
        "OVmapiGetFLRCfg", handle, Shape::kNoInterface,
        [&] { return check_not_null(feature, "pFLRCfg=NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Get46020FLRCfg, r, feature);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// The back-end's name carries no family, so the restriction to 46020 rests entirely on the test in
// the choice.
uint32_t OVmapiGetNivPortProfile(uint32_t handle, OV_NIV_PORT_PROFILE* profile) {
  try {
    return config_call(
        "OVmapiGetNivPortProfile", handle, Shape::kNoInterface,
        [&] { return check_not_null(profile, "pNivProfile=NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(GetNivPortProfile, r, profile);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Family 46020 only. The interface state is not examined, in contrast to OVmapiSetNicPartCfg().
uint32_t OVmapiSetNivCfg(uint32_t handle, OV_NIV_CFG* cfg) {
  try {
    return config_call(
        "OVmapiSetNivCfg", handle, Shape::kNoInterface,
        [&] { return check_not_null(cfg, "pNicPart=NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Set46020NivCfg, r, cfg);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Applies the same family rule as OVmapiSetNivCfg(), so an adapter whose family is refused by one
// call is refused by the other.
uint32_t OVmapiGetNivCfg(uint32_t handle, OV_NIV_CFG* cfg) {
  try {
    return config_call(
        "OVmapiGetNivCfg", handle, Shape::kNoInterface,
        [&] { return check_not_null(cfg, "pNicPart=NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Get46020NivCfg, r, cfg);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiSetExtVPD(uint32_t handle, const uint8_t* data, uint32_t length) {
  try {
    return config_call(
        "OVmapiSetExtVPD", handle, Shape::kNoInterface,
        [&]() -> std::string {
          // The explicit return type lets the literals, the local array and the empty braces all
          // become a std::string. The first condition that fails is the one reported.
          if (!data) return "pBuf == NULL";
          // Zero needs its own test, since 0 % 4 is 0 and would pass the one below.
          if (length == 0) return "uLen == 0";
          // The image is written in whole 32-bit words.
          if (length % 4 != 0) {
            // A length of 6 leaves remainder 2 and is logged as invalid 'uLen' 6, while 8 passes.
            // The longest text takes 15 characters, 10 digits and the terminator, 26 of the 48
            // bytes.
            char text[48];
            snprintf(text, sizeof text, "invalid 'uLen' %lu", static_cast<unsigned long>(length));
            return text;
          }
          return {};
        },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_2130) return ORVN_BACKEND(Set2130ExtVpd, r, data, length);
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Set46020ExtVpd, r, data, length);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Only length is required here; buffer goes to the back-end as it is, null included. The back-end
// gets the address of the caller's own length variable.
uint32_t OVmapiGetExtVPD(uint32_t handle, uint8_t* buffer, uint32_t* length) {
  try {
    return config_call(
        "OVmapiGetExtVPD", handle, Shape::kNoInterface,
        [&] { return check_not_null(length, "pLen == NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_2130) return ORVN_BACKEND(Get2130ExtVpd, r, buffer, length);
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Get46020ExtVpd, r, buffer, length);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// A 483XX adapter gets OVMAPI_NOT_SUPPORTED_NIC here; that family is served by
// OVmapiSet483XXNicPartCfg().
uint32_t OVmapiSetNicPartCfg(uint32_t handle, OV_NIC_PART_CFG* cfg) {
  try {
    return config_call(
        "OVmapiSetNicPartCfg", handle, Shape::kNeedsInterface,
        [&] { return check_not_null(cfg, "pNicPart=NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Set46020NicPartCfg, r, cfg);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetNicPartCfg(uint32_t handle, OV_NIC_PART_CFG* cfg) {
  try {
    return config_call(
        "OVmapiGetNicPartCfg", handle, Shape::kNeedsInterface,
        [&] { return check_not_null(cfg, "pNicPart=NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Get46020NicPartCfg, r, cfg);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Takes no record: the back-end gets nothing but the adapter copy, so there is no argument check
// either.
uint32_t OVmapiConfigNicPartMAC(uint32_t handle) {
  try {
    return config_call("OVmapiConfigNicPartMAC", handle, Shape::kNeedsInterface, nullptr,
                       [&](ADAPTER_INFO* r) {
                         if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(ConfigNicPartMAC, r);
                         return Backend{};
                       });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// The one call here with a pre-check, because whether a family can take the record depends on the
// record's content and not on the family alone.
uint32_t OVmapiSetUBAParams(uint32_t handle, OV_UBA_PARAMS* params) {
  try {
    // Shared with the pre-check lambda, so that its log line carries the same call name as those
    // of config_call().
    const char* name = "OVmapiSetUBAParams";
    return config_call(
        name, handle, Shape::kNeedsInterface,
        [&] { return check_not_null(params, "pUbaParams=NULL"); },
        [&](ADAPTER_INFO* r) {
          switch (family(r)) {
            case OVMAPI_NIC_2130: return ORVN_BACKEND(Set2130UbaCfg, r, params);
            case OVMAPI_NIC_3410: return ORVN_BACKEND(Set3410UbaCfg, r, params);
            case OVMAPI_NIC_46020: return ORVN_BACKEND(Set46020UbaCfg, r, params);
            case OVMAPI_NIC_483XX:
              if (finchp(r)) return ORVN_BACKEND(SetFinchPUbaCfg, r, params);
              return ORVN_BACKEND(Set483XXUbaCfg, r, params);
            default: return Backend{};
          }
        },
        // FCoE boot exists only on the families that have an FCoE function.
        [&](const ADAPTER_INFO& copy) -> uint32_t {
          // config_call() has already refused a null params, so the record can be read here. A
          // protocol other than 5 skips the family test.
          if (boot_protocol(params) != kUbaBootFcoe) return 0;
          const uint32_t f = copy.adapter.nic_type;
          // Protocol 5 on family 2130 ends here, before diagnostic mode. So does protocol 5 on a
          // family without a back-end, which with another protocol would get
          // OVMAPI_NOT_SUPPORTED_NIC.
          if (f != OVMAPI_NIC_46020 && f != OVMAPI_NIC_483XX) return OVMAPI_FEATURE_NOT_AVAILABLE;
          LogMsg(kLogInfo, "%s() Set FCoE Protocol for  [%d] NIC Type \r\n", name, static_cast<int>(f));
          return 0;
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Needs no pre-check, since nothing in the caller's record is read before the back-end runs.
uint32_t OVmapiGetUBAParams(uint32_t handle, OV_UBA_PARAMS* params) {
  try {
    return config_call(
        "OVmapiGetUBAParams", handle, Shape::kNeedsInterface,
        [&] { return check_not_null(params, "pUbaParams=NULL"); },
        [&](ADAPTER_INFO* r) {
          switch (family(r)) {
            case OVMAPI_NIC_2130: return ORVN_BACKEND(Get2130UbaCfg, r, params);
            case OVMAPI_NIC_3410: return ORVN_BACKEND(Get3410UbaCfg, r, params);
            case OVMAPI_NIC_46020: return ORVN_BACKEND(Get46020UbaCfg, r, params);
            case OVMAPI_NIC_483XX:
              if (finchp(r)) return ORVN_BACKEND(Get483XXFinchPUbaCfg, r, params);
              return ORVN_BACKEND(Get483XXUbaCfg, r, params);
            default: return Backend{};
          }
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Only a null data pointer is refused here; length, zero included, is left to the back-end.
// Families 2130 and 3410 have no branch and end as unsupported.
uint32_t OVmapiSetFcoeCfg(uint32_t handle, const uint8_t* data, uint32_t length) {
  try {
    return config_call(
        "OVmapiSetFcoeCfg", handle, Shape::kNeedsInterface,
        [&] { return check_not_null(data, "pBuf == NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Set46020FcoeCfg, r, data, length);
          if (family(r) == OVMAPI_NIC_483XX) return ORVN_BACKEND(Set483XXFcoeCfg, r, data, length);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Serves the same two families as the set call. A null buffer is not refused here, only a null
// length.
uint32_t OVmapiGetFcoeCfg(uint32_t handle, uint8_t* buffer, uint32_t* length) {
  try {
    return config_call(
        "OVmapiGetFcoeCfg", handle, Shape::kNeedsInterface,
        [&] { return check_not_null(length, "pLen == NULL"); },
        [&](ADAPTER_INFO* r) {
          if (family(r) == OVMAPI_NIC_46020) return ORVN_BACKEND(Get46020FcoeCfg, r, buffer, length);
          if (family(r) == OVMAPI_NIC_483XX) return ORVN_BACKEND(Get483XXFcoeCfg, r, buffer, length);
          return Backend{};
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Four families have a back-end. The 483XX branch does not look at the FinchP flag, unlike the one
// in OVmapiSetUBAParams().
uint32_t OVmapiSetIscsiCfg(uint32_t handle, const uint8_t* data, uint32_t length) {
  try {
    return config_call(
        "OVmapiSetIscsiCfg", handle, Shape::kNeedsInterface,
        [&] { return check_not_null(data, "pBuf == NULL"); },
        [&](ADAPTER_INFO* r) {
          switch (family(r)) {
            case OVMAPI_NIC_2130: return ORVN_BACKEND(Set2130IscsiCfg, r, data, length);
            case OVMAPI_NIC_3410: return ORVN_BACKEND(Set3410IscsiCfg, r, data, length);
            case OVMAPI_NIC_46020: return ORVN_BACKEND(Set46020IscsiCfg, r, data, length);
            case OVMAPI_NIC_483XX: return ORVN_BACKEND(Set483XXIscsiCfg, r, data, length);
            default: return Backend{};
          }
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Follows the family list of OVmapiSetIscsiCfg(); a family added to one switch needs its partner
// in the other.
uint32_t OVmapiGetIscsiCfg(uint32_t handle, uint8_t* buffer, uint32_t* length) {
  try {
    return config_call(
        "OVmapiGetIscsiCfg", handle, Shape::kNeedsInterface,
        [&] { return check_not_null(length, "pLen == NULL"); },
        [&](ADAPTER_INFO* r) {
          switch (family(r)) {
            case OVMAPI_NIC_2130: return ORVN_BACKEND(Get2130IscsiCfg, r, buffer, length);
            case OVMAPI_NIC_3410: return ORVN_BACKEND(Get3410IscsiCfg, r, buffer, length);
            case OVMAPI_NIC_46020: return ORVN_BACKEND(Get46020IscsiCfg, r, buffer, length);
            case OVMAPI_NIC_483XX: return ORVN_BACKEND(Get483XXIscsiCfg, r, buffer, length);
            default: return Backend{};
          }
        });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
