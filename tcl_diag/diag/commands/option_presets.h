// Option presets applied once new firmware is in NVM, chosen by whose
// adapter it is: the fourth-generation presets after a multi-image upgrade,
// the 10G line presets after an MFW upgrade or a raw rewrite, and whether a
// multi-image upgrade runs its own CRC check. Each preset returns 0 when it
// does not apply, else the status of the configuration write.
#pragma once

#include <tcl.h>

#include <cstdint>

int set_cfg_option_46020(Tcl_Interp* interp, uint64_t flag, uint32_t option_id, uint64_t value);

// Fourth generation. vpd_dump may be null.
int set_options_if_kv(Tcl_Interp* interp, const char* vpd_dump);
int set_options_if_w8_kv(Tcl_Interp* interp);
int set_options_if_pelk(Tcl_Interp* interp);
int set_options_if_w8_pelk(Tcl_Interp* interp);
int set_options_if_orvane(Tcl_Interp* interp);
int set_options_if_w8_lorvia(Tcl_Interp* interp);
int set_options_if_w8_rook_orvane(Tcl_Interp* interp);
int set_pldm_option_kasuri(Tcl_Interp* interp);
int set_options_if_tarvo(Tcl_Interp* interp);
int set_options_if_w8_rook_tarvo(Tcl_Interp* interp);
int set_options_if_W8(Tcl_Interp* interp);

// 10G line.
int set_options_if_molvey(Tcl_Interp* interp);
int set_options_if_lumbo(Tcl_Interp* interp);
int set_options_if_fennic(Tcl_Interp* interp);
int set_cfg_option_occb(Tcl_Interp* interp, uint32_t value);
int set_cfg_option_dci(Tcl_Interp* interp, uint32_t value);
int set_options_if_tarrin(Tcl_Interp* interp);
int set_options_if_hollin(Tcl_Interp* interp);
int set_options_if_jinto(Tcl_Interp* interp);

int run_crc_check(Tcl_Interp* interp);
