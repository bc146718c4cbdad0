// The VPD keywords of a fourth-generation adapter (NVM image 7, or the
// "vpd" copy in dump mode): the keyword table, single keywords, a keyword
// changed or added and the image reprogrammed, the firmware-version
// keywords of the server maker's boards, and the VPD show command.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "formats/vpd_image.h"

// Largest VPD image or file the reader takes.
constexpr uint32_t kW8VpdMaxBytes = 8192;

// 0, the file read status, 30 no VPD image, 34 no memory, 150 NVM read
// failed, 165 malformed (or larger than kW8VpdMaxBytes).
int get_vpd_info_from_image_w8(Tcl_Interp* interp, _vpd_table_t* table, uint32_t* image_length,
                               const char* vpd_file);
// text receives at least kVpdSlotData bytes; it is empty when the keyword
// is absent or its data empty.
int get_vpd_option_from_nvm(Tcl_Interp* interp, const char* keyword, char* text,
                            uint32_t* length);
// 0, 1 VPD not readable, -1 image not built (also: text too long, table
// full) or not written.
int prog_extended_vpd_v0_w8(Tcl_Interp* interp, const char* keyword, const char* text,
                            const char* vpd_file);
int prog_vpd_values_w8(Tcl_Interp* interp, const char* keyword, const char* text,
                       const char* vpd_file);
int set_vpd_values_if_w8_kv(Tcl_Interp* interp, const char* vpd_file);
int tcl_al_nvm_vpd_show(ClientData client_data, Tcl_Interp* interp, int objc,
                        Tcl_Obj* const objv[]);
