// Lists of configuration rows applied to a fourth-generation adapter: each
// row names one item by a single-bit row flag (or an option id) and carries
// the value. Rook, Wren and Finch rows change NVM_CFG1 in place and store it
// whole; FinchP rows become option-id rows for the driver's option write.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"
#include "tcl_diag/diag/cfg483xx/nvmcfg_options.h"

// Row flags of the row lists.
namespace cfgrow {
constexpr uint64_t kFuncMac = 0x2;
constexpr uint64_t kBootProtocol = 0x1000;
constexpr uint64_t kOptionById = 0x4000;
constexpr uint64_t kDcbxMode = 0x20000;
constexpr uint64_t kSriov = 0x200000;
constexpr uint64_t kVpdV0 = 0x2000000;
constexpr uint64_t kVpdV9 = 0x200000000;
constexpr uint64_t kRocePriority = 0x400000000;
constexpr uint64_t kEeePowerMode = 0x800000000;
constexpr uint64_t kFecForceMode = 0x1000000000;
constexpr uint64_t kFecAnMode = 0x2000000000;
constexpr uint64_t kKeenLink = 0x4000000000;
constexpr uint64_t kRdma = 0x10000000000;
constexpr uint64_t kRelaxedOrdering = 0x20000000000;
constexpr uint64_t kPortMode = 0x40000000000;
constexpr uint64_t kLldpMac = 0x80000000000;
constexpr uint64_t kOption83Or191 = 0x100000000000;
constexpr uint64_t kOption81Or75 = 0x200000000000;
constexpr uint64_t kMfwLinkSpeed = 0x400000000000;
constexpr uint64_t kDrvLinkSpeed = 0x800000000000;
constexpr uint64_t kSpeedCapLow = 0x1000000000000;
constexpr uint64_t kSpeedCapHigh = 0x2000000000000;
}  // namespace cfgrow

int set_nvm_cfg_w8(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count, bool all);
int set_nvm_cfg_w8_finchp(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count, bool all);
int nvm_cfg_ex_w8(NVM_INTERFACE rec, _FWUPG_CFG_DATA_EX_T* rows, uint32_t count);
int set_wol_cfg_483XX(NVM_INTERFACE rec, int enable);
