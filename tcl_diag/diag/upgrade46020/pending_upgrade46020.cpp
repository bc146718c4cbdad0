// Placeholders of the 10G line upgrade routines still being written; each
// answers the engine's not-supported result. Removed piece by piece.
#include "oem/engine/engine_targets.h"
#include "tcl_diag/diag/upgrade46020/cfg_options_46020.h"
#include "tcl_diag/diag/upgrade46020/upgrade_support.h"

namespace {
int not_built() {
  internal_error_handler(kEngineNotSupported);
  return 1;
}
}  // namespace

// Support routines.
int handle_iscsi_upgrade(Tcl_Interp*, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                         uint8_t*, uint32_t, bool, bool, bool, uint8_t*) { return -1 * not_built(); }
int verify_NCSI_images(Tcl_Interp*, uint32_t, const uint8_t*) { return not_built(); }
int verify_uba_image(Tcl_Interp*, const uint8_t*, uint32_t) { return not_built(); }
void Initialize_Image_Version_Globals(const uint8_t*, uint32_t, uint32_t) { not_built(); }
int common_nvm_check_rev_id_ctrl(Tcl_Interp*, int) { return not_built(); }
int util_hasOMX_46020(NVM_INTERFACE) { return 0; }
int util_hasPXE_46020(NVM_INTERFACE) { return 0; }
int util_hasIPMI_46020(NVM_INTERFACE) { return 0; }
int util_hasNCSI_46020(NVM_INTERFACE) { return 0; }
int util_hasMFW_46020(NVM_INTERFACE) { return 0; }
int is_vpd_image_exist(NVM_INTERFACE, uint32_t*, uint32_t*) { return 0; }
int prog_extended_vpd_v0(Tcl_Interp*, uint32_t, uint32_t, const char*) { return not_built(); }
int tcl_al_nvm_preserve_vpd(Tcl_Interp*, char*[kVpdKeepSlots], _vpd_table_t*, uint32_t*) { return 0; }
int tcl_al_nvm_restore_vpd(Tcl_Interp*, char*[kVpdKeepSlots], _vpd_table_t*, uint32_t*) { return not_built(); }

// Configuration options.
int set_nvm_cfg_46020(NVM_INTERFACE, FWUPG_CFG_DATA*, uint32_t) { return not_built(); }
int show_nvm_cfg_46020(NVM_INTERFACE, FWUPG_CFG_DATA*, uint32_t) { return not_built(); }
int set_wol_cfg_46020(NVM_INTERFACE, int) { return not_built(); }
int set_mbi_version_w7(Tcl_Interp*, uint32_t, uint32_t) { return not_built(); }
int update_cfg_value_46020(nvm_cfg*, uint32_t, uint32_t) { return not_built(); }
int is_valid_option_value_46020(uint32_t, uint32_t) { return 0; }
int show_cfg_value_46020(const nvm_cfg*, uint32_t) { return not_built(); }
uint32_t get_available_vf(const uint8_t*) { return 0; }
