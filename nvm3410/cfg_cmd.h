// The configuration commands: nvm cfg (list, edit, default, dump, save,
// cancel) and nvm rescfg (the iSCSI pending-task count of the port).
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "nvm3410/cfg_model.h"
#include "engine/engine_callback.h"

namespace nvm3410 {

int toe_nvm_cfg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
int toe_nvm_rescfg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]);
int display_cfg(const _nvm_cfg_t* cfg, NVM_INTERFACE rec);
int dump_cfg_to_file(NVM_INTERFACE rec, const char* file, const _nvm_cfg_t* cfg, char* message,
                     size_t size);

// The longest dump file name nvm cfg takes.
constexpr size_t kCfgDumpNameMax = 80;

// One nvm cfg entry setting option to value, so that the command stores
// the value exactly as given: a value that nvm cfg would evaluate
// ("[...]"), unwrap ("{...}") or trim (leading blanks) is given in braces.
std::string cfg_entry(int option, const std::string& value);
// text as one double-quoted Tcl word that reads back as text.
std::string tcl_word(const std::string& text);

}  // namespace nvm3410
