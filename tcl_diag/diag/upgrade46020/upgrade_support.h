// What the 10G line upgrade road uses beside the NVM engine: the iSCSI step
// that decides how boot images and their configuration blocks are written,
// the NC-SI and boot-agent image checks, the incoming MFW version, the
// revision-id control after an MFW upgrade, the image-presence predicates,
// the VPD V0 writer, keeping VPD across a raw rewrite. Valid only inside an
// engine call on the selected adapter.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "formats/vpd_image.h"
#include "engine/engine_callback.h"

// iSCSI state: 0 no IP option, 1 "-ib", 2 "-ib_ipv6", 3 "-ib_ipv4n6".
// The flavour flag is the caller's and lasts across the records of one file.
int handle_iscsi_upgrade(Tcl_Interp* interp, const uint8_t* data, uint32_t row,
                         const uint8_t* header, uint32_t length, uint8_t* ip_flavour,
                         uint32_t iscsi_state, bool validate, bool prg_block, bool ib_option,
                         uint8_t* skip);

// 0 when the file may be written, 1 otherwise (reason in the result).
int verify_NCSI_images(Tcl_Interp* interp, uint32_t length, const uint8_t* data);
// 0 when the boot-agent image suits the selected chip, 1 otherwise.
int verify_uba_image(Tcl_Interp* interp, const uint8_t* image, uint32_t length);

// Sets new_mfw_* (nvm46020_swim.h) from the MFW1 image in data.
void Initialize_Image_Version_Globals(const uint8_t* data, uint32_t length, uint32_t row);

int common_nvm_check_rev_id_ctrl(Tcl_Interp* interp, int mfw_present);

int util_hasOMX_46020(NVM_INTERFACE rec);
int util_hasPXE_46020(NVM_INTERFACE rec);
int util_hasIPMI_46020(NVM_INTERFACE rec);
int util_hasNCSI_46020(NVM_INTERFACE rec);
int util_hasMFW_46020(NVM_INTERFACE rec);

int is_vpd_image_exist(NVM_INTERFACE rec, uint32_t* nvm_offset, uint32_t* byte_count);
int prog_extended_vpd_v0(Tcl_Interp* interp, uint32_t nvm_offset, uint32_t byte_count,
                         const char* text);

// Slot 0 PRODUCT_NAME, slot i+1 keyword i of the table; the YB keyword is
// kept as bytes (its count in yb_length). Copies are released by restore.
constexpr size_t kVpdKeepSlots = 1 + kVpdTableSlots;
int tcl_al_nvm_preserve_vpd(Tcl_Interp* interp, char* keep[kVpdKeepSlots], _vpd_table_t* table,
                            uint32_t* yb_length);
int tcl_al_nvm_restore_vpd(Tcl_Interp* interp, char* keep[kVpdKeepSlots], _vpd_table_t* table,
                           uint32_t* yb_length);
