/*
 * Forwards facade calls to the engine functions behind engine_targets(). A method that takes a
 * record first builds an IVm2NvmMgr on it, which lives until the method returns; the two methods
 * without a record forward directly. Macros produce the bodies that share a signature, and the
 * remaining methods are written out because their parameters differ or their arguments need
 * adapting.
 */
#include "oem/engine/engine_facade.h"

#include "oem/engine/engine_targets.h"

FwUpgVm2 gFwUpgVm2;
// Has the interface type, so calls through it are virtual and it can be pointed at another
// implementation.
IFwUpgVm2* gpIFwUpgVm2 = &gFwUpgVm2;

// Returns the built-in object whatever gpIFwUpgVm2 points to at the time.
IFwUpgVm2* get_FwUpgVm2() { return &gFwUpgVm2; }

// Every operation with a record: the record of this call is current while
// the engine function runs.
#define ORVN_FACADE_CALL(name, ...)   \
  IVm2NvmMgr guard(&rec);             \
  return engine_targets().name(__VA_ARGS__)

// The interpreter-command style engine functions take the record's client
// data and interpreter.
#define ORVN_FACADE_TCL_CMD(name)                                                  \
  int FwUpgVm2::name(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {         \
    ORVN_FACADE_CALL(name, rec.client_data, rec.interp, objc, objv);               \
  }

// Here the engine function takes the whole record instead of two of its fields. Which of the two
// command macros fits a method depends on the parameter list of its engine function, since callers
// see the same signature either way.
#define ORVN_FACADE_TOE_CMD(name)                                                  \
  int FwUpgVm2::name(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {         \
    ORVN_FACADE_CALL(name, rec, objc, objv);                                       \
  }

// ORVN_FACADE_CALL expands to a declaration and a return, so it needs a braced body of its own and
// must come last in it. The guard is a named local, so it is destroyed only after the engine
// function has returned.
#define ORVN_FACADE_REC(name) \
  int FwUpgVm2::name(NVM_INTERFACE rec) { ORVN_FACADE_CALL(name, rec); }

// No record comes with this call, so no guard is built and the current record stays as it was.
int FwUpgVm2::toe_nvm_what_cb(char* text, void* data, uint32_t size, uint32_t* out) {
  return engine_targets().toe_nvm_what_cb(text, data, size, out);
}

// This line becomes FwUpgVm2::toe_nvm_read_cmd, which calls engine_targets().toe_nvm_read_cmd(rec,
// objc, objv). The name must therefore exist in both places. The macro closes the body itself, so
// no semicolon follows.
ORVN_FACADE_TOE_CMD(toe_nvm_read_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_show_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_write_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_fill_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_upgrade_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_vpd_show_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_cfg_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_prg_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_dump_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_dir_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_crc_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_usrblk_cmd)
ORVN_FACADE_TOE_CMD(toe_nvm_rescfg_cmd)
ORVN_FACADE_REC(toe_nvm_crc_check)

ORVN_FACADE_TCL_CMD(tcl_al_nvm_dir_cmd)
ORVN_FACADE_TCL_CMD(tcl_al_nvm_crc_cmd)
ORVN_FACADE_TCL_CMD(tcl_al_nvm_dump_cmd)
ORVN_FACADE_TCL_CMD(tcl_al_nvm_prg_cmd)
ORVN_FACADE_TCL_CMD(tcl_al_nvm_cfg_upgrade_cmd)
ORVN_FACADE_TCL_CMD(tcl_al_nvm_mbi_upgrade_cmd)
ORVN_FACADE_TCL_CMD(tcl_al_nvm_upgrade_cmd)
ORVN_FACADE_TCL_CMD(tcl_al_nvm_usrblk_cmd)
ORVN_FACADE_TCL_CMD(tcl_al_nvm_vlant_cmd)
ORVN_FACADE_TCL_CMD(tcl_al_nvm_vpd_show)

int FwUpgVm2::tcl_al_nvm_crc_check(NVM_INTERFACE rec) {
  // This engine function takes the interpreter alone, so ORVN_FACADE_REC, which passes the record,
  // does not fit.
  ORVN_FACADE_CALL(tcl_al_nvm_crc_check, rec.interp);
}

// The guard is given the address of rec, a by-value parameter. That address is good only until the
// method returns, so nothing may hold on to it afterwards.
int FwUpgVm2::set_wol_cfg(NVM_INTERFACE rec, int setting) {
  ORVN_FACADE_CALL(set_wol_cfg, rec, setting);
}
int FwUpgVm2::set_nvm_cfg(NVM_INTERFACE rec, uint32_t* words) {
  ORVN_FACADE_CALL(set_nvm_cfg, rec, words);
}
int FwUpgVm2::show_nvm_cfg(NVM_INTERFACE rec, uint32_t* words) {
  ORVN_FACADE_CALL(show_nvm_cfg, rec, words);
}
// Passes the type on as given; the _46020 method below is the one that chooses between two
// directories.
int FwUpgVm2::nvm_find_dir_entry_internal(NVM_INTERFACE rec, uint32_t type, uint32_t* index) {
  ORVN_FACADE_CALL(nvm_find_dir_entry_internal, rec, type, index);
}

// Types with bit 0 set live in the extended directory.
int FwUpgVm2::nvm_find_dir_entry_46020(NVM_INTERFACE rec, uint32_t type, uint32_t* index) {
  IVm2NvmMgr guard(&rec);
  // Type 7 has bit 0 set and goes to the extended lookup, type 6 goes to the plain one. The single
  // guard above covers both calls.
  if (type & 1u) return engine_targets().nvm_find_extended_dir_entry(rec, type, index);
  return engine_targets().nvm_find_dir_entry_internal(rec, type, index);
}

int FwUpgVm2::set_wol_cfg_46020(NVM_INTERFACE rec, int setting) {
  ORVN_FACADE_CALL(set_wol_cfg_46020, rec, setting);
}
int FwUpgVm2::set_wol_cfg_483XX(NVM_INTERFACE rec, int setting) {
  ORVN_FACADE_CALL(set_wol_cfg_483XX, rec, setting);
}
int FwUpgVm2::set_nvm_cfg_46020(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode) {
  ORVN_FACADE_CALL(set_nvm_cfg_46020, rec, row, mf_mode);
}
int FwUpgVm2::set_nvm_cfg_w8(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count) {
  // The engine function has one more parameter than the facade method; it is fixed at false here
  // and in the finchp method below.
  ORVN_FACADE_CALL(set_nvm_cfg_w8, rec, rows, count, false);
}
int FwUpgVm2::set_nvm_cfg_w8_finchp(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count) {
  ORVN_FACADE_CALL(set_nvm_cfg_w8_finchp, rec, rows, count, false);
}
uint32_t FwUpgVm2::show_nvm_cfg_w8(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count) {
  ORVN_FACADE_CALL(show_nvm_cfg_w8, rec, rows, count);
}
int FwUpgVm2::nvm_cfg_ex_w8(NVM_INTERFACE rec, _FWUPG_CFG_DATA_EX_T* rows, uint32_t count) {
  ORVN_FACADE_CALL(nvm_cfg_ex_w8, rec, rows, count);
}
int FwUpgVm2::show_nvm_cfg_46020(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode) {
  ORVN_FACADE_CALL(show_nvm_cfg_46020, rec, row, mf_mode);
}

ORVN_FACADE_REC(restore_factory_default_cfg_w8)
ORVN_FACADE_REC(show_active_swim_group)
ORVN_FACADE_REC(delete_same_ver_swimb_group)
ORVN_FACADE_REC(util_hasOMX)
ORVN_FACADE_REC(util_hasIPMI)
ORVN_FACADE_REC(util_hasNCSI)
ORVN_FACADE_REC(util_hasPXE)
ORVN_FACADE_REC(util_hasOMX_46020)
ORVN_FACADE_REC(util_hasIPMI_46020)
ORVN_FACADE_REC(util_hasNCSI_46020)
ORVN_FACADE_REC(util_hasPXE_46020)

int FwUpgVm2::get_file_size(const char* path, uint32_t* size) {
  // Needs only the path, so no record is made current.
  return engine_targets().get_file_size(path, size);
}
int FwUpgVm2::read_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer,
                            uint32_t length, uint32_t* count) {
  ORVN_FACADE_CALL(read_bin_file, rec, path, buffer, length, count);
}
int FwUpgVm2::write_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer,
                             uint32_t length, uint32_t* count) {
  ORVN_FACADE_CALL(write_bin_file, rec, path, buffer, length, count);
}
int FwUpgVm2::fw_ver_string(NVM_INTERFACE rec, uint8_t* image, uint32_t offset,
                            const char* kind, char* out) {
  ORVN_FACADE_CALL(fw_ver_string, rec, image, offset, kind, out);
}
// The engine function receives just the interpreter, yet the full record is still made current
// around it.
uint32_t FwUpgVm2::nvm_size(NVM_INTERFACE rec) { ORVN_FACADE_CALL(nvm_size, rec.interp); }
int FwUpgVm2::dg_find_image_type(NVM_INTERFACE rec, const char* option, uint32_t tag,
                                 uint32_t* type) {
  ORVN_FACADE_CALL(dg_find_image_type, rec, option, tag, type);
}
// In this and the next three methods image and size travel as a pair, and size must be the byte
// length of image.
int FwUpgVm2::dg_doUBAMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size) {
  ORVN_FACADE_CALL(dg_doUBAMatch, rec, image, size);
}
int FwUpgVm2::dg_doNCSIMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size) {
  ORVN_FACADE_CALL(dg_doNCSIMatch, rec, image, size);
}
int FwUpgVm2::dg_doFCOEMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size) {
  ORVN_FACADE_CALL(dg_doFCOEMatch, rec, image, size);
}
int FwUpgVm2::dg_doImageTypeMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size,
                                  uint32_t type) {
  ORVN_FACADE_CALL(dg_doImageTypeMatch, rec, image, size, type);
}
int FwUpgVm2::get_46020_NVM_data(NVM_INTERFACE rec, uint32_t item, uint8_t* image,
                                 uint32_t size, uint32_t* value) {
  ORVN_FACADE_CALL(get_46020_NVM_data, rec, item, image, size, value);
}
// Takes an item number like get_46020_NVM_data, but no image, and hands back its answer through
// offset.
int FwUpgVm2::get_46020_NVM_offset(NVM_INTERFACE rec, uint32_t item, uint32_t* offset) {
  ORVN_FACADE_CALL(get_46020_NVM_offset, rec, item, offset);
}
int FwUpgVm2::get_46020_ext_phy_type(NVM_INTERFACE rec, uint32_t port, uint32_t* type) {
  ORVN_FACADE_CALL(get_46020_ext_phy_type, rec, port, type);
}
int FwUpgVm2::check_46020_ext_phy_type(NVM_INTERFACE rec, uint32_t port, uint32_t type) {
  ORVN_FACADE_CALL(check_46020_ext_phy_type, rec, port, type);
}
int FwUpgVm2::getFwFileVerStr(NVM_INTERFACE rec, const char* path, uint32_t kind, char* out) {
  // kind is a number here, while fw_ver_string takes it as text, so the two values are not
  // interchangeable.
  ORVN_FACADE_CALL(getFwFileVerStr, rec, path, kind, out);
}
