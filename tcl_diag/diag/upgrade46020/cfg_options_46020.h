// Single configuration items of a 10G line adapter: boot-agent and
// management enables, wake-on-LAN, MACs, SR-IOV and VFs, DCBX, VPD keywords
// and the items addressed by option id. Each call loads the configuration
// of the current path and port, changes or prints one item and stores it
// back. Valid only inside an engine call.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"
#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"

int set_nvm_cfg_46020(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode);
int show_nvm_cfg_46020(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode);
// The VF count of the VC mode: none.
uint32_t GetVFVC();
int set_wol_cfg_46020(NVM_INTERFACE rec, int enable);
int set_mbi_version_w7(Tcl_Interp* interp, uint32_t version, uint32_t date);
int update_cfg_value_46020(nvm_cfg* cfg, uint32_t option_id, uint32_t value);
int is_valid_option_value_46020(uint32_t option_id, uint32_t value);
int show_cfg_value_46020(const nvm_cfg* cfg, uint32_t option_id);
// npar is the partition block as common_nvm_load_cfg gives it.
uint32_t get_available_vf(const uint8_t* npar);
