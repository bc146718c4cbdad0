#include "oem/engine/engine_targets.h"

#include "tcl_diag/diag/commands/crc_cmd.h"
#include "tcl_diag/diag/commands/dir_cmd.h"
#include "tcl_diag/diag/commands/dump_cmd.h"
#include "tcl_diag/diag/commands/mbi_upgrade_cmd.h"
#include "tcl_diag/diag/commands/usrblk_cmd.h"
#include "tcl_diag/diag/commands/w8_upgrade_cmd.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_common_nvm.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "tcl_diag/diag/upgrade46020/cfg_options_46020.h"
#include "tcl_diag/diag/upgrade46020/prg_cmd.h"
#include "tcl_diag/diag/upgrade46020/upgrade_support.h"
#include "tcl_diag/diag/w8_files.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "engine/common_nvm.h"
#include "nvm3410/cfg_cmd.h"
#include "nvm3410/facade_rows.h"
#include "nvm3410/help.h"
#include "nvm3410/inspect.h"
#include "nvm3410/layout.h"
#include "nvm3410/prg.h"
#include "nvm3410/selector.h"
#include "nvm3410/upgrade.h"
#include "nvm3410/usrblk.h"
#include "tcl_diag/diag/cfg483xx/cfg_factory.h"
#include "tcl_diag/diag/cfg483xx/cfg_merge.h"
#include "tcl_diag/diag/cfg483xx/cfg_rows.h"
#include "tcl_diag/diag/cfg483xx/cfg_show.h"
#include "tcl_diag/diag/cfg483xx/vpd_keywords.h"

namespace {

constexpr EngineTargets kShipped = {
    nvm3410::toe_nvm_what_cb,  // toe_nvm_what_cb
    nvm3410::toe_nvm_read_cmd,  // toe_nvm_read_cmd
    nvm3410::toe_nvm_show_cmd,  // toe_nvm_show_cmd
    nvm3410::toe_nvm_write_cmd,  // toe_nvm_write_cmd
    nvm3410::toe_nvm_fill_cmd,  // toe_nvm_fill_cmd
    nvm3410::toe_nvm_upgrade_cmd,  // toe_nvm_upgrade_cmd
    nvm3410::toe_nvm_vpd_show_cmd,  // toe_nvm_vpd_show_cmd
    nvm3410::toe_nvm_cfg_cmd,  // toe_nvm_cfg_cmd
    nvm3410::toe_nvm_prg_cmd,  // toe_nvm_prg_cmd
    nvm3410::toe_nvm_dump_cmd,  // toe_nvm_dump_cmd
    nvm3410::toe_nvm_dir_cmd,  // toe_nvm_dir_cmd
    nvm3410::toe_nvm_crc_cmd,  // toe_nvm_crc_cmd
    nvm3410::toe_nvm_usrblk_cmd,  // toe_nvm_usrblk_cmd
    nvm3410::toe_nvm_rescfg_cmd,  // toe_nvm_rescfg_cmd
    nvm3410::toe_nvm_crc_check,  // toe_nvm_crc_check
    tcl_al_nvm_dir_cmd,   // tcl_al_nvm_dir_cmd
    tcl_al_nvm_crc_cmd,   // tcl_al_nvm_crc_cmd
    tcl_al_nvm_dump_cmd,  // tcl_al_nvm_dump_cmd
    tcl_al_nvm_prg_cmd,   // tcl_al_nvm_prg_cmd
    tcl_al_nvm_cfg_upgrade_cmd,  // tcl_al_nvm_cfg_upgrade_cmd
    tcl_al_nvm_mbi_upgrade_cmd,  // tcl_al_nvm_mbi_upgrade_cmd
    tcl_al_nvm_upgrade_cmd,  // tcl_al_nvm_upgrade_cmd
    tcl_al_nvm_usrblk_cmd,  // tcl_al_nvm_usrblk_cmd
    tcl_al_nvm_vlant_cmd,  // tcl_al_nvm_vlant_cmd
    tcl_al_nvm_vpd_show,  // tcl_al_nvm_vpd_show
    tcl_al_nvm_crc_check,  // tcl_al_nvm_crc_check
    nvm3410::set_wol_cfg,  // set_wol_cfg
    nvm3410::facade_set_nvm_cfg,  // set_nvm_cfg
    nvm3410::facade_show_nvm_cfg,  // show_nvm_cfg
    nvm3410::nvm_find_dir_entry_internal,  // nvm_find_dir_entry_internal
    nvm_find_extended_dir_entry,  // nvm_find_extended_dir_entry
    set_wol_cfg_46020,    // set_wol_cfg_46020
    set_wol_cfg_483XX,    // set_wol_cfg_483XX
    set_nvm_cfg_46020,    // set_nvm_cfg_46020
    set_nvm_cfg_w8,       // set_nvm_cfg_w8
    set_nvm_cfg_w8_finchp,  // set_nvm_cfg_w8_finchp
    show_nvm_cfg_w8,      // show_nvm_cfg_w8
    nvm_cfg_ex_w8,        // nvm_cfg_ex_w8
    show_nvm_cfg_46020,   // show_nvm_cfg_46020
    restore_factory_default_cfg_w8,  // restore_factory_default_cfg_w8
    show_active_swim_group,  // show_active_swim_group
    delete_same_ver_swimb_group,  // delete_same_ver_swimb_group
    nvm3410::util_hasOMX,  // util_hasOMX
    nvm3410::util_hasIPMI,  // util_hasIPMI
    nvm3410::util_hasNCSI,  // util_hasNCSI
    nvm3410::util_hasPXE,  // util_hasPXE
    util_hasOMX_46020,    // util_hasOMX_46020
    util_hasIPMI_46020,    // util_hasIPMI_46020
    util_hasNCSI_46020,    // util_hasNCSI_46020
    util_hasPXE_46020,    // util_hasPXE_46020
    get_file_size,        // get_file_size
    nvm3410::read_bin_file,  // read_bin_file
    nvm3410::facade_write_bin_file,  // write_bin_file
    nvm3410::facade_fw_ver_string,  // fw_ver_string
    nvm_size,             // nvm_size
    dg_find_image_type,   // dg_find_image_type
    dg_doUBAMatch,        // dg_doUBAMatch
    dg_doNCSIMatch,       // dg_doNCSIMatch
    dg_doFCOEMatch,       // dg_doFCOEMatch
    dg_doImageTypeMatch,  // dg_doImageTypeMatch
    get_46020_NVM_data,   // get_46020_NVM_data
    get_46020_NVM_offset, // get_46020_NVM_offset
    get_46020_ext_phy_type,    // get_46020_ext_phy_type
    check_46020_ext_phy_type,  // check_46020_ext_phy_type
    getFwFileVerStr,      // getFwFileVerStr
};

// The VPD, module-list and HW_SET work reaches the 10G line's NVM engine.
const bool g_common_nvm_set = (diag::set_default_common_nvm(&diag::nvm46020_common_nvm()), true);

}  // namespace

// Defined apart from its callers (engine_facade.cpp), so that a test
// program's link can hand those calls to a stand-in.
const EngineTargets& engine_targets() { return kShipped; }

uint32_t nvm_size(Tcl_Interp* interp) {
  if (!interp) return 0;
  Tcl_Obj* value = Tcl_GetVar2Ex(interp, "::toe", "NVM_SIZE", TCL_GLOBAL_ONLY);
  Tcl_WideInt size = 0;
  if (!value || Tcl_GetWideIntFromObj(nullptr, value, &size) != TCL_OK) return 0;
  if (size < 0 || size > static_cast<Tcl_WideInt>(UINT32_MAX)) return 0;
  return static_cast<uint32_t>(size);
}
