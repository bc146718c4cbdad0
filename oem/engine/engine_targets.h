// The engine functions behind the engine facade, one row per facade
// operation. The table is constant: each row is the function the library
// ships. (Test programs link their own engine_targets() in place of this
// one: tests/support/test_engine_targets.h.)
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"

using EngineCmdFn = int (*)(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
using EngineTclCmdFn = int (*)(ClientData client_data, Tcl_Interp* interp, int objc,
                               Tcl_Obj* const objv[]);
using EngineRecFn = int (*)(NVM_INTERFACE rec);

// The shipped table fills this struct by position, so the order of the members is part of the
// contract: insert, remove or move a row here and in the initialiser together. The compiler
// catches a slip only where the signatures differ. Exchanging set_wol_cfg_46020 and
// set_wol_cfg_483XX, for example, would compile and call the wrong function, and a row left off
// the end of the initialiser would become a null pointer.
struct EngineTargets {
  int (*toe_nvm_what_cb)(char* text, void* data, uint32_t size, uint32_t* out);
  // Rows of this type take the record by value, so a target works on its own copy and changes it
  // makes to the record's fields do not reach the caller. Results have to travel through the
  // return value, the interpreter or pointers the record holds.
  EngineCmdFn toe_nvm_read_cmd;
  EngineCmdFn toe_nvm_show_cmd;
  EngineCmdFn toe_nvm_write_cmd;
  EngineCmdFn toe_nvm_fill_cmd;
  EngineCmdFn toe_nvm_upgrade_cmd;
  EngineCmdFn toe_nvm_vpd_show_cmd;
  EngineCmdFn toe_nvm_cfg_cmd;
  EngineCmdFn toe_nvm_prg_cmd;
  EngineCmdFn toe_nvm_dump_cmd;
  EngineCmdFn toe_nvm_dir_cmd;
  EngineCmdFn toe_nvm_crc_cmd;
  EngineCmdFn toe_nvm_usrblk_cmd;
  EngineCmdFn toe_nvm_rescfg_cmd;
  EngineRecFn toe_nvm_crc_check;
  // These rows have the standard Tcl object-command signature: they receive the interpreter and
  // client data directly instead of a record, so the facade cannot pass them record fields such as
  // dev_selector as an argument.
  EngineTclCmdFn tcl_al_nvm_dir_cmd;
  EngineTclCmdFn tcl_al_nvm_crc_cmd;
  EngineTclCmdFn tcl_al_nvm_dump_cmd;
  EngineTclCmdFn tcl_al_nvm_prg_cmd;
  EngineTclCmdFn tcl_al_nvm_cfg_upgrade_cmd;
  EngineTclCmdFn tcl_al_nvm_mbi_upgrade_cmd;
  EngineTclCmdFn tcl_al_nvm_upgrade_cmd;
  EngineTclCmdFn tcl_al_nvm_usrblk_cmd;
  EngineTclCmdFn tcl_al_nvm_vlant_cmd;
  EngineTclCmdFn tcl_al_nvm_vpd_show;
  int (*tcl_al_nvm_crc_check)(Tcl_Interp* interp);
  int (*set_wol_cfg)(NVM_INTERFACE rec, int setting);
  // Takes bare 32-bit words and no count, unlike the _w8 rows below, which take FWUPG_CFG_DATA
  // rows with their number. The two forms are not interchangeable.
  int (*set_nvm_cfg)(NVM_INTERFACE rec, uint32_t* words);
  int (*show_nvm_cfg)(NVM_INTERFACE rec, uint32_t* words);
  int (*nvm_find_dir_entry_internal)(NVM_INTERFACE rec, uint32_t type, uint32_t* index);
  // The extended-directory lookup behind nvm_find_dir_entry_46020.
  int (*nvm_find_extended_dir_entry)(NVM_INTERFACE rec, uint32_t type, uint32_t* index);
  int (*set_wol_cfg_46020)(NVM_INTERFACE rec, int setting);
  int (*set_wol_cfg_483XX)(NVM_INTERFACE rec, int setting);
  // Works on a single row and takes the multi-function mode as its last argument; the _w8 setters
  // have a row count in that position, and both are uint32_t, so the compiler does not tell them
  // apart.
  int (*set_nvm_cfg_46020)(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode);
  int (*set_nvm_cfg_w8)(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count, bool flag);
  int (*set_nvm_cfg_w8_finchp)(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count,
                               bool flag);
  // Returns uint32_t where the neighbouring configuration rows return int, so it cannot share
  // their pointer type.
  uint32_t (*show_nvm_cfg_w8)(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count);
  int (*nvm_cfg_ex_w8)(NVM_INTERFACE rec, _FWUPG_CFG_DATA_EX_T* rows, uint32_t count);
  int (*show_nvm_cfg_46020)(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode);
  EngineRecFn restore_factory_default_cfg_w8;
  EngineRecFn show_active_swim_group;
  EngineRecFn delete_same_ver_swimb_group;
  EngineRecFn util_hasOMX;
  EngineRecFn util_hasIPMI;
  EngineRecFn util_hasNCSI;
  EngineRecFn util_hasPXE;
  EngineRecFn util_hasOMX_46020;
  EngineRecFn util_hasIPMI_46020;
  EngineRecFn util_hasNCSI_46020;
  EngineRecFn util_hasPXE_46020;
  int (*get_file_size)(const char* path, uint32_t* size);
  // The buffer's length goes in by value and a separate count comes back through the pointer;
  // write_bin_file below has the same shape, so exchanging the two would compile.
  int (*read_bin_file)(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                       uint32_t* count);
  int (*write_bin_file)(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                        uint32_t* count);
  int (*fw_ver_string)(NVM_INTERFACE rec, uint8_t* image, uint32_t offset, const char* kind,
                       char* out);
  // Zero stands for every failure: a null interpreter, an unset variable, a value that is not an
  // integer, or one outside 0 to UINT32_MAX. A published 4294967295 is returned as it is, while
  // 4294967296 gives 0, so callers must treat 0 as size unknown.
  uint32_t (*nvm_size)(Tcl_Interp* interp);
  int (*dg_find_image_type)(NVM_INTERFACE rec, const char* option, uint32_t tag,
                            uint32_t* type);
  // Image buffers come with their length in bytes.
  int (*dg_doUBAMatch)(NVM_INTERFACE rec, uint8_t* image, uint32_t size);
  int (*dg_doNCSIMatch)(NVM_INTERFACE rec, uint8_t* image, uint32_t size);
  int (*dg_doFCOEMatch)(NVM_INTERFACE rec, uint8_t* image, uint32_t size);
  int (*dg_doImageTypeMatch)(NVM_INTERFACE rec, uint8_t* image, uint32_t size, uint32_t type);
  int (*get_46020_NVM_data)(NVM_INTERFACE rec, uint32_t item, uint8_t* image, uint32_t size,
                            uint32_t* value);
  int (*get_46020_NVM_offset)(NVM_INTERFACE rec, uint32_t item, uint32_t* offset);
  int (*get_46020_ext_phy_type)(NVM_INTERFACE rec, uint32_t port, uint32_t* type);
  int (*check_46020_ext_phy_type)(NVM_INTERFACE rec, uint32_t port, uint32_t type);
  int (*getFwFileVerStr)(NVM_INTERFACE rec, const char* path, uint32_t kind, char* out);
};

// The table the facade calls.
const EngineTargets& engine_targets();

// The NVM size the bridge published in ::toe(NVM_SIZE) (0 when unset).
uint32_t nvm_size(Tcl_Interp* interp);
