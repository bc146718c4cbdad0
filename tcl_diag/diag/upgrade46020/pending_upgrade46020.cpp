// Placeholders of the 10G line upgrade routines still being written; each
// answers the engine's not-supported result. Removed piece by piece.
#include "tcl_diag/diag/commands/option_presets.h"
#include "oem/engine/engine_targets.h"
#include "tcl_diag/diag/upgrade46020/cfg_options_46020.h"
#include "tcl_diag/diag/upgrade46020/upgrade_support.h"

namespace {
int not_built() {
  internal_error_handler(kEngineNotSupported);
  return 1;
}
}  // namespace

// Configuration options.
int set_nvm_cfg_46020(NVM_INTERFACE, FWUPG_CFG_DATA*, uint32_t) { return not_built(); }
int show_nvm_cfg_46020(NVM_INTERFACE, FWUPG_CFG_DATA*, uint32_t) { return not_built(); }
int set_wol_cfg_46020(NVM_INTERFACE, int) { return not_built(); }
int set_mbi_version_w7(Tcl_Interp*, uint32_t, uint32_t) { return not_built(); }
int update_cfg_value_46020(nvm_cfg*, uint32_t, uint32_t) { return not_built(); }
int is_valid_option_value_46020(uint32_t, uint32_t) { return 0; }
int show_cfg_value_46020(const nvm_cfg*, uint32_t) { return not_built(); }
uint32_t get_available_vf(const uint8_t*) { return 0; }

// Presets.
int set_cfg_option_46020(Tcl_Interp*, uint64_t, uint32_t, uint64_t) { return not_built(); }
int set_options_if_kv(Tcl_Interp*, const char*) { return 0; }
int set_options_if_w8_kv(Tcl_Interp*) { return 0; }
int set_options_if_pelk(Tcl_Interp*) { return 0; }
int set_options_if_w8_pelk(Tcl_Interp*) { return 0; }
int set_options_if_orvane(Tcl_Interp*) { return 0; }
int set_options_if_w8_lorvia(Tcl_Interp*) { return 0; }
int set_options_if_w8_rook_orvane(Tcl_Interp*) { return 0; }
int set_pldm_option_kasuri(Tcl_Interp*) { return 0; }
int set_options_if_tarvo(Tcl_Interp*) { return 0; }
int set_options_if_w8_rook_tarvo(Tcl_Interp*) { return 0; }
int set_options_if_W8(Tcl_Interp*) { return 0; }
int set_options_if_molvey(Tcl_Interp*) { return 0; }
int set_options_if_lumbo(Tcl_Interp*) { return 0; }
int set_options_if_fennic(Tcl_Interp*) { return 0; }
int set_cfg_option_occb(Tcl_Interp*, uint32_t) { return 0; }
int set_cfg_option_dci(Tcl_Interp*, uint32_t) { return 0; }
int set_options_if_tarrin(Tcl_Interp*) { return 0; }
int set_options_if_hollin(Tcl_Interp*) { return 0; }
int set_options_if_jinto(Tcl_Interp*) { return 0; }
int run_crc_check(Tcl_Interp*) { return 0; }
