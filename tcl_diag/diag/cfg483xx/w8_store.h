// The one road by which the engine puts anything into a W8 NVM (secure
// uploads checked against what the NVM holds), the configuration-image
// store and load, the boot-agent specifics, and dump-file mode.
#pragma once

#include <tcl.h>

#include <cstdint>

namespace w8store {
// The NVM_CFG1 / DEFAULT_CFG image size.
constexpr uint32_t kCfgImageSize = 4240;
// The full path of a dump slot's file, or "" when the slot is empty.
const char* dump_file(uint32_t slot);
// The copy of the adapter's VPD file that dump-file mode keeps, in the
// private folder of the dump's files ("" when that folder cannot be made).
const char* vpd_copy_file();
}  // namespace w8store

int secure_nvm_upgrade(Tcl_Interp* interp, const uint8_t* header, uint8_t* data,
                       uint32_t length, uint32_t upgrade_type, bool validate);
int nvm_store_cfg_w8(Tcl_Interp* interp, uint32_t type, uint8_t* data, uint32_t length,
                     bool flag);
int nvm_store_image(Tcl_Interp* interp, const char* option, uint8_t* data, uint32_t length);
int vpd_upgrade_image(Tcl_Interp* interp, uint8_t* data, uint32_t length);
int nvm_load_image(Tcl_Interp* interp, uint32_t type, uint8_t** buffer, uint32_t* nvm_offset,
                   uint32_t* length);
int access_mbi_version_w8(Tcl_Interp* interp, uint32_t* version, uint32_t* date, bool set,
                          uint32_t image_type);
void post_upgrade_image_specific(Tcl_Interp* interp);
// The walk stays inside length; a zero length is refused.
int update_uba_hdr(Tcl_Interp* interp, uint8_t* data, uint32_t length);
int use_ethtool_f_upgrade(Tcl_Interp* interp, uint32_t parse_flags, bool copy_vpd);
int reverse_endianity_file(Tcl_Interp* interp, const char* path);
// Deletes the dump files and clears the names.
void remove_w8_dumps();
