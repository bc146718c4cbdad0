// The nvm-cfg option calls of family 483XX adapters. The caller holds the
// adapter in diagnostic mode; the call picks the back-end path: the
// legacy one edits the NVM configuration image itself (Rook chips, and
// Finch chips under drivers before 8.60), the option-list one hands the
// rows to the driver's option interface.
#include <type_traits>

#include "family483xx/family483xx.h"
#include "mgmtapi/diag.h"
#include "host/mgmt_common.h"
#include "ovmapi_nvmcfg_option.h"
#include "settings/settings.h"

namespace {

// Operation of one path: its name for the log and the call.
template <typename Row>
struct PathOp {
  // Used only in the failure message of nvm_cfg_call(), so it should match the function stored
  // beside it.
  const char* name;
  uint32_t (*run)(ADAPTER_INFO*, uint32_t, Row*);
};

bool takes_legacy_path(const char* name, ADAPTER_INFO* r) {
  bool legacy = false;
  // Rook is decided by its flag alone; the driver version is asked for only on Finch.
  if (r->flags & OVMAPI_FLAG_ROOK) {
    legacy = true;
  } else if (r->flags & OVMAPI_FLAG_FINCH) {
    uint32_t older = 0;
    // Legacy needs a successful query that also reports an older driver. If the query fails, the
    // option list is used, as it is for a chip with neither flag.
    legacy = ov_chk_drvr_for_nvm_cfg(r, &older) == 0 && older != 0;
  }
  LogMsg(kLogInfo, "%s() uses the %s path\n", name, legacy ? "legacy nvm_cfg1" : "nvm-cfg option list");
  return legacy;
}

uint32_t factory_restore(const char* name, ADAPTER_INFO* r) {
  uint32_t supported = 0;
  // A failed check and a driver without the feature give the same answer, and the restore is not
  // attempted in either case.
  if (ov_chk_drvr_for_nvm_default_restore(r, &supported) != 0 || !supported) {
    LogMsg(kLogInfo, "%s() Default NVM CFG RESTORE returns OVMAPI_FEATURE_NOT_AVAILABLE", name);
    return OVMAPI_FEATURE_NOT_AVAILABLE;
  }
  const uint32_t rc = ov_finchp_restore_nvm_cfg_default(r);
  LogMsg(kLogInfo, "%s() Default NVM CFG RESTORE returns %u\n", name, rc);
  return rc;
}

template <typename Row>
uint32_t nvm_cfg_call(const char* name, uint32_t handle, uint32_t count, Row* rows,
                      bool is_write, PathOp<Row> legacy_op, PathOp<Row> list_op) {
  LogMsg(kLogInfo, "Enter %s()", name);
  ADAPTER_INFO copy;
  // Fetches the record and refuses a handle that fails validation. Diagnostic mode is neither
  // entered nor left in this function.
  uint32_t rc = ValidateDiag(handle, &copy);
  if (rc != 0) {
    LogMsg(kLogError, "%s() return %lu", name, static_cast<unsigned long>(rc));
    return rc;
  }
  if (!rows) {
    LogMsg(kLogError, "%s() return OVMAPI_INVALID_PARAMETER", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  // Decided at compile time, so default_cfg is never looked up in the row type of the length call.
  if constexpr (std::is_same_v<Row, OV_NVM_CFG_OPTION>) {
    if (is_write) {
      // A list of no rows has no first row to look at.
      const unsigned first_default = count > 0 ? rows[0].default_cfg : 0;
      LogMsg(kLogInfo, "%s() option_count %u NvmCFg[0].default_cfg %u \n", name, count,
             first_default);
      // Only a single row with default_cfg 1 means a factory restore. Two rows go the normal way
      // even if the first has it set. This comes before the family test, so factory_restore()
      // relies on its own support check.
      if (count == 1 && first_default == 1) return factory_restore(name, &copy);
    }
  }
  if (copy.adapter.nic_type != OVMAPI_NIC_483XX) {
    LogMsg(kLogInfo, "%s() returns OVMAPI_NOT_SUPPORTED_NIC", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  const bool legacy = takes_legacy_path(name, &copy);
  // Both operands are parameters of the same type, so the reference binds to one of them without a
  // copy and stays valid for the whole call.
  const PathOp<Row>& op = legacy ? legacy_op : list_op;
  rc = op.run(&copy, count, rows);
  if (rc != 0) {
    LogMsg(kLogError, "%s() %s() failed (%lu)", name, op.name, static_cast<unsigned long>(rc));
    return rc;
  }
  // A successful legacy call returns 0 without this line in the log.
  if (!legacy) LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  return 0;
}

}  // namespace

uint32_t OVmapiGetNvmCFGOptionsLength(uint32_t handle, uint32_t count, OV_NVM_CFG_OPTION_LEN* rows) {
  try {
    return nvm_cfg_call<OV_NVM_CFG_OPTION_LEN>(
        "OVmapiGetNvmCFGOptionsLength", handle, count, rows, false,
        {"ov_legacy_get_nvm_cfg_length_list", ov_legacy_get_nvm_cfg_length_list},
        {"ov_finchp_get_nvm_cfg_option_length_list", ov_finchp_get_nvm_cfg_option_length_list});
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiGetNvmCFGOptions(uint32_t handle, uint32_t count, OV_NVM_CFG_OPTION* rows) {
  try {
    // The row type is the same as in the set call, so the false passed for is_write is what keeps
    // a read with default_cfg 1 from starting a factory restore.
    return nvm_cfg_call<OV_NVM_CFG_OPTION>(
        "OVmapiGetNvmCFGOptions", handle, count, rows, false,
        {"ov_legacy_get_nvm_cfg_list", ov_legacy_get_nvm_cfg_list},
        {"ov_finchp_get_nvm_cfg_list", ov_finchp_get_nvm_cfg_list});
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t OVmapiSetNvmCFGOptions(uint32_t handle, uint32_t count, OV_NVM_CFG_OPTION* rows) {
  try {
    // Passing true enables the restore shortcut, so a single row with default_cfg 1 resets the
    // configuration instead of writing an option.
    return nvm_cfg_call<OV_NVM_CFG_OPTION>(
        "OVmapiSetNvmCFGOptions", handle, count, rows, true,
        {"ov_legacy_set_nvm_cfg_list", ov_legacy_set_nvm_cfg_list},
        {"ov_finchp_set_nvm_cfg_list", ov_finchp_set_nvm_cfg_list});
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
