// Process-wide state of the W8 engine commands (plain globals: engine
// commands never overlap) and the selected adapter's facts from ::toe.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "formats/reg_dump.h"

namespace w8state {

// Dump-file mode: configuration images come from files split out of a
// register dump.
extern bool g_use_dump_files;
// An MBI upgrade is running and owns dump-file mode.
extern bool g_is_in_upgrade;
// The dump parser's file names: NVM_CFG1, DEFAULT_CFG, META, crash dump.
extern parsed_file_names g_parsed_file_names;

// The interpreter of the engine record in use (null outside a command).
Tcl_Interp* interp();
// ::toe(name) as an integer; false when unset or not a number.
bool toe_int(Tcl_Interp* interp, const char* name, int64_t* value);
// ::toe(NIC_TYPE) 6 and ::toe(CHIP_TYPE) 16.
bool is_wren();

}  // namespace w8state
