// The engine facade: the one object through which the upgrade library calls
// the NVM engine. Each operation makes its record the current one
// (gpIVm2Nvm) for the duration of the call, calls the engine function of
// the same name (engine_targets()) and returns its result unchanged.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"

// Abstract boundary between the callers and the engine. Its operations are pure virtual, so a
// method added here also needs a declaration in FwUpgVm2 and a body in the facade source; without
// them FwUpgVm2 turns abstract and gFwUpgVm2 no longer compiles. Records are passed by value, so
// each call works with its own copy of the structure.
class IFwUpgVm2 {
 public:
  // Lets an implementation be destroyed through an interface pointer. The built-in object has
  // static storage, so a pointer to it must not be deleted.
  virtual ~IFwUpgVm2() = default;
  // Takes no record, so it runs under whatever record is current when it is called.
  virtual int toe_nvm_what_cb(char* text, void* data, uint32_t size, uint32_t* out) = 0;
  // From here to toe_nvm_rescfg_cmd the methods share one signature, which is what lets
  // FWUPG_Nvm_Cmd keep their addresses in a single table. objv[0] is the subcommand word: for "nvm
  // read a b" the interpreter passes four words, and this method gets objc 3 with "read" first.
  virtual int toe_nvm_read_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_show_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_write_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_fill_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_upgrade_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  // Has the shape of its neighbours, but the nvm command's table has no entry for it, so it is
  // reached only by a direct call.
  virtual int toe_nvm_vpd_show_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_cfg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_prg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_dump_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_dir_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_crc_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_usrblk_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int toe_nvm_rescfg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  // Has no argument list, so it does not fit the member pointer type of the nvm command's table.
  virtual int toe_nvm_crc_check(NVM_INTERFACE rec) = 0;
  // The tcl_al command methods look the same to the caller as the toe_nvm ones, but the record is
  // unpacked on the way: the engine function gets client_data and interp as its first two
  // arguments, in the order of an ordinary Tcl command. Other fields of the record are not passed
  // as arguments.
  virtual int tcl_al_nvm_dir_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int tcl_al_nvm_crc_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int tcl_al_nvm_dump_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int tcl_al_nvm_prg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int tcl_al_nvm_cfg_upgrade_cmd(NVM_INTERFACE rec, int objc,
                                         Tcl_Obj* const objv[]) = 0;
  virtual int tcl_al_nvm_mbi_upgrade_cmd(NVM_INTERFACE rec, int objc,
                                         Tcl_Obj* const objv[]) = 0;
  virtual int tcl_al_nvm_upgrade_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int tcl_al_nvm_usrblk_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int tcl_al_nvm_vlant_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  virtual int tcl_al_nvm_vpd_show(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) = 0;
  // Only the record's interpreter is handed to the engine function.
  virtual int tcl_al_nvm_crc_check(NVM_INTERFACE rec) = 0;
  // There are three such setters: this one, _46020 and _483XX. Each leads to its own engine
  // function and the facade does not look at the adapter type, so the caller must pick the right
  // one.
  virtual int set_wol_cfg(NVM_INTERFACE rec, int setting) = 0;
  // The array travels without a count here and in show_nvm_cfg, so its length is an agreement
  // between the caller and the engine function.
  virtual int set_nvm_cfg(NVM_INTERFACE rec, uint32_t* words) = 0;
  virtual int show_nvm_cfg(NVM_INTERFACE rec, uint32_t* words) = 0;
  virtual int nvm_find_dir_entry_internal(NVM_INTERFACE rec, uint32_t type,
                                          uint32_t* index) = 0;
  // The one method that may call an engine function of another name. It tests bit 0 of type: 5 is
  // looked up with nvm_find_extended_dir_entry, 4 with nvm_find_dir_entry_internal.
  virtual int nvm_find_dir_entry_46020(NVM_INTERFACE rec, uint32_t type, uint32_t* index) = 0;
  virtual int set_wol_cfg_46020(NVM_INTERFACE rec, int setting) = 0;
  virtual int set_wol_cfg_483XX(NVM_INTERFACE rec, int setting) = 0;
  // Works on a single row plus mf_mode, whereas the w8 methods take an array of rows and its
  // count.
  virtual int set_nvm_cfg_46020(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode) = 0;
  // count is the number of rows, not bytes. The engine function has a further flag that this
  // method sets to false, so a caller of the facade cannot choose it.
  virtual int set_nvm_cfg_w8(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count) = 0;
  virtual int set_nvm_cfg_w8_finchp(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows,
                                    uint32_t count) = 0;
  // The result is unsigned, unlike that of the setters, so a test for a value below zero can never
  // succeed.
  virtual uint32_t show_nvm_cfg_w8(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count) = 0;
  // Takes rows of a different structure from the other w8 methods, so an array built for those
  // cannot be passed here.
  virtual int nvm_cfg_ex_w8(NVM_INTERFACE rec, _FWUPG_CFG_DATA_EX_T* rows, uint32_t count) = 0;
  virtual int show_nvm_cfg_46020(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode) = 0;
  // From here to util_hasPXE_46020 the record is the only input, so whatever else the engine
  // function needs has to come from that record or from its own state.
  virtual int restore_factory_default_cfg_w8(NVM_INTERFACE rec) = 0;
  virtual int show_active_swim_group(NVM_INTERFACE rec) = 0;
  virtual int delete_same_ver_swimb_group(NVM_INTERFACE rec) = 0;
  // The util_has queries come in a plain set and a _46020 set with the same four endings. The
  // caller chooses the set, and the engine's int is returned as it is, not reduced to a bool.
  virtual int util_hasOMX(NVM_INTERFACE rec) = 0;
  virtual int util_hasIPMI(NVM_INTERFACE rec) = 0;
  virtual int util_hasNCSI(NVM_INTERFACE rec) = 0;
  virtual int util_hasPXE(NVM_INTERFACE rec) = 0;
  virtual int util_hasOMX_46020(NVM_INTERFACE rec) = 0;
  virtual int util_hasIPMI_46020(NVM_INTERFACE rec) = 0;
  virtual int util_hasNCSI_46020(NVM_INTERFACE rec) = 0;
  virtual int util_hasPXE_46020(NVM_INTERFACE rec) = 0;
  // Needs no record, so it can be called without one and leaves the current record alone.
  virtual int get_file_size(const char* path, uint32_t* size) = 0;
  virtual int read_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer,
                            uint32_t length, uint32_t* count) = 0;
  // buffer is not const even in this direction, so read-only data has to be copied before it can
  // be passed.
  virtual int write_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer,
                             uint32_t length, uint32_t* count) = 0;
  // offset is passed along with the start of image, so the caller must not add it to the pointer
  // as well.
  virtual int fw_ver_string(NVM_INTERFACE rec, uint8_t* image, uint32_t offset,
                            const char* kind, char* out) = 0;
  // Returns its value directly instead of through a pointer, which leaves no separate status to
  // test.
  virtual uint32_t nvm_size(NVM_INTERFACE rec) = 0;
  // The return value and the type found are separate: the second goes through the type pointer.
  virtual int dg_find_image_type(NVM_INTERFACE rec, const char* option, uint32_t tag,
                                 uint32_t* type) = 0;
  // The image buffers carry their length in bytes: reads outside it fail.
  virtual int dg_doUBAMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size) = 0;
  virtual int dg_doNCSIMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size) = 0;
  virtual int dg_doFCOEMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size) = 0;
  // The only one of the four match methods where the caller names the type to compare with.
  virtual int dg_doImageTypeMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size,
                                  uint32_t type) = 0;
  virtual int get_46020_NVM_data(NVM_INTERFACE rec, uint32_t item, uint8_t* image,
                                 uint32_t size, uint32_t* value) = 0;
  virtual int get_46020_NVM_offset(NVM_INTERFACE rec, uint32_t item, uint32_t* offset) = 0;
  // type is a pointer here because the answer is stored through it; in check_46020_ext_phy_type it
  // is a plain value supplied by the caller.
  virtual int get_46020_ext_phy_type(NVM_INTERFACE rec, uint32_t port, uint32_t* type) = 0;
  virtual int check_46020_ext_phy_type(NVM_INTERFACE rec, uint32_t port, uint32_t type) = 0;
  virtual int getFwFileVerStr(NVM_INTERFACE rec, const char* path, uint32_t kind,
                              char* out) = 0;
};

// Has no data members, so one instance serves nested calls without mixing them up; what belongs to
// a call lives in its record and guard. The override on each method makes the compiler reject a
// signature that has drifted from the interface.
class FwUpgVm2 : public IFwUpgVm2 {
 public:
  int toe_nvm_what_cb(char* text, void* data, uint32_t size, uint32_t* out) override;
  // The command methods down to toe_nvm_rescfg_cmd get their bodies from ORVN_FACADE_TOE_CMD. A
  // change of signature therefore goes into that macro and touches the whole group.
  int toe_nvm_read_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_show_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_write_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_fill_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_upgrade_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_vpd_show_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_cfg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_prg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_dump_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_dir_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_crc_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_usrblk_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_rescfg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int toe_nvm_crc_check(NVM_INTERFACE rec) override;
  // Bodies from here to tcl_al_nvm_vpd_show come from ORVN_FACADE_TCL_CMD, the macro that unpacks
  // the record.
  int tcl_al_nvm_dir_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int tcl_al_nvm_crc_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int tcl_al_nvm_dump_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int tcl_al_nvm_prg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int tcl_al_nvm_cfg_upgrade_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int tcl_al_nvm_mbi_upgrade_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int tcl_al_nvm_upgrade_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int tcl_al_nvm_usrblk_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int tcl_al_nvm_vlant_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int tcl_al_nvm_vpd_show(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) override;
  int tcl_al_nvm_crc_check(NVM_INTERFACE rec) override;
  int set_wol_cfg(NVM_INTERFACE rec, int setting) override;
  int set_nvm_cfg(NVM_INTERFACE rec, uint32_t* words) override;
  int show_nvm_cfg(NVM_INTERFACE rec, uint32_t* words) override;
  int nvm_find_dir_entry_internal(NVM_INTERFACE rec, uint32_t type, uint32_t* index) override;
  // Written by hand, since it has two possible targets and the call macro allows for one.
  int nvm_find_dir_entry_46020(NVM_INTERFACE rec, uint32_t type, uint32_t* index) override;
  int set_wol_cfg_46020(NVM_INTERFACE rec, int setting) override;
  int set_wol_cfg_483XX(NVM_INTERFACE rec, int setting) override;
  int set_nvm_cfg_46020(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode) override;
  int set_nvm_cfg_w8(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count) override;
  int set_nvm_cfg_w8_finchp(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count) override;
  uint32_t show_nvm_cfg_w8(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count) override;
  int nvm_cfg_ex_w8(NVM_INTERFACE rec, _FWUPG_CFG_DATA_EX_T* rows, uint32_t count) override;
  int show_nvm_cfg_46020(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode) override;
  // This method and the record-only ones after it, up to util_hasPXE_46020, are made by
  // ORVN_FACADE_REC.
  int restore_factory_default_cfg_w8(NVM_INTERFACE rec) override;
  int show_active_swim_group(NVM_INTERFACE rec) override;
  int delete_same_ver_swimb_group(NVM_INTERFACE rec) override;
  int util_hasOMX(NVM_INTERFACE rec) override;
  int util_hasIPMI(NVM_INTERFACE rec) override;
  int util_hasNCSI(NVM_INTERFACE rec) override;
  int util_hasPXE(NVM_INTERFACE rec) override;
  int util_hasOMX_46020(NVM_INTERFACE rec) override;
  int util_hasIPMI_46020(NVM_INTERFACE rec) override;
  int util_hasNCSI_46020(NVM_INTERFACE rec) override;
  int util_hasPXE_46020(NVM_INTERFACE rec) override;
  int get_file_size(const char* path, uint32_t* size) override;
  int read_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                    uint32_t* count) override;
  int write_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                     uint32_t* count) override;
  int fw_ver_string(NVM_INTERFACE rec, uint8_t* image, uint32_t offset, const char* kind,
                    char* out) override;
  uint32_t nvm_size(NVM_INTERFACE rec) override;
  int dg_find_image_type(NVM_INTERFACE rec, const char* option, uint32_t tag,
                         uint32_t* type) override;
  int dg_doUBAMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size) override;
  int dg_doNCSIMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size) override;
  int dg_doFCOEMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size) override;
  int dg_doImageTypeMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size,
                          uint32_t type) override;
  int get_46020_NVM_data(NVM_INTERFACE rec, uint32_t item, uint8_t* image, uint32_t size,
                         uint32_t* value) override;
  int get_46020_NVM_offset(NVM_INTERFACE rec, uint32_t item, uint32_t* offset) override;
  int get_46020_ext_phy_type(NVM_INTERFACE rec, uint32_t port, uint32_t* type) override;
  int check_46020_ext_phy_type(NVM_INTERFACE rec, uint32_t port, uint32_t type) override;
  int getFwFileVerStr(NVM_INTERFACE rec, const char* path, uint32_t kind, char* out) override;
};

// The single facade instance, and the pointer through which the
// interpreter commands call it.
extern FwUpgVm2 gFwUpgVm2;
// FWUPG_Nvm_Cmd calls through this pointer, so pointing it elsewhere redirects the nvm
// subcommands. It must not be null when a subcommand runs.
extern IFwUpgVm2* gpIFwUpgVm2;
// Gives the built-in object, not the current value of gpIFwUpgVm2.
IFwUpgVm2* get_FwUpgVm2();
