// Placeholders of the 10G line upgrade routines still being written; each
// answers the engine's not-supported result. Removed piece by piece.
#include "tcl_diag/diag/commands/option_presets.h"
#include "oem/engine/engine_targets.h"

namespace {
// Reports to the engine's internal handler and also returns 1, so the caller sees a failure. Only
// set_cfg_option_46020 answers this way.
int not_built() {
  internal_error_handler(kEngineNotSupported);
  return 1;
}
}  // namespace

// Presets.
int set_cfg_option_46020(Tcl_Interp*, uint64_t, uint32_t, uint64_t) { return not_built(); }
// From here on 0 is returned silently, which a caller cannot tell from a preset that does not
// apply. The signatures equal those in option_presets.cpp, so a program can link just one of the
// two definitions.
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
// Here 0 means that no separate CRC check is asked for, whichever adapter is selected.
int run_crc_check(Tcl_Interp*) { return 0; }
