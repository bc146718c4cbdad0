/*
 * Holds the mode flags and dump file names that engine commands share, and reads adapter facts
 * from the ::toe array.
 */
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"

#include "engine/engine_callback.h"

namespace w8state {

bool g_use_dump_files = false;
bool g_is_in_upgrade = false;
parsed_file_names g_parsed_file_names = {};

Tcl_Interp* interp() { return nvm_interface(nullptr).interp; }

bool toe_int(Tcl_Interp* in, const char* name, int64_t* value) {
  if (!in || !name) return false;
  Tcl_Obj* obj = Tcl_GetVar2Ex(in, "::toe", name, TCL_GLOBAL_ONLY);
  Tcl_WideInt v = 0;
  // The null interpreter keeps a failed conversion from replacing the command's result with an
  // error message.
  if (!obj || Tcl_GetWideIntFromObj(nullptr, obj, &v) != TCL_OK) return false;
  if (value) *value = v;
  return true;
}

bool is_wren() {
  int64_t nic = 0, chip = 0;
  Tcl_Interp* in = interp();
  return toe_int(in, "NIC_TYPE", &nic) && nic == 6 && toe_int(in, "CHIP_TYPE", &chip) &&
         chip == 16;
}

}  // namespace w8state
