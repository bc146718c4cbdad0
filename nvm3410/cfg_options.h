// The numbered configuration options 1 to 81: labels, defaults, value
// names, applicability, display and value forms, and parsing into the
// configuration record.
#pragma once

#include <cstdint>

#include "nvm3410/cfg_model.h"
#include "engine/engine_callback.h"

namespace nvm3410 {

constexpr int kCfgOptions = 82;  // index = option number; 0 unused
// The label of an option as listed: padded to the value column, ending
// with ": ". Empty for the options never offered.
const char* cfg_msg(int option);
extern const char* const default_values[kCfgOptions];

// The subsystem vendor id for which option 81 (keep link) is offered.
constexpr uint32_t kKeepLinkSvid = 0x1D2E;

// Applicability: mode 1 editors and listings, mode 0 the replay part of a
// dump (which also withholds the MAC options). The message buffer (at
// least 100 bytes) is cleared first.
int applicable_cfg_value(NVM_INTERFACE rec, int option, int mode, char* message);
// Mode 0 display form, mode 1 value form; the text lives in a static
// buffer that the next call overwrites.
const char* extract_cfg_value(NVM_INTERFACE rec, const _nvm_cfg_t* cfg, int option, int mode);
// 0 taken (its area ORed into *area), 1 refused (record unchanged).
int update_cfg_value(NVM_INTERFACE rec, _nvm_cfg_t* cfg, int option, const char* value,
                     char* message, uint8_t* area);
const char* get_default_cfg(uint32_t chip_id, int column);
int gen2_tx_preemp_val_index(uint32_t* pattern, uint32_t* index, int to_index);
int check_link_value(const char* phy_type, uint8_t fiber_2g5, uint32_t value);

}  // namespace nvm3410
