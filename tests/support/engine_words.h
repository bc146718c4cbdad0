// Runs a family 3410 engine command of an in-memory rig with its words
// (the command word first), the rig's result text emptied before.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

#include "tests/support/nvm3410_builder.h"

namespace testsupport {

using EngineCmd = int (*)(NVM_INTERFACE, int, Tcl_Obj* const[]);

inline int run_engine_cmd(Nvm3410Rig& rig, EngineCmd cmd, const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objv;
  for (const std::string& w : words) {
    objv.push_back(Tcl_NewStringObj(w.c_str(), -1));
    Tcl_IncrRefCount(objv.back());
  }
  rig.reset_result();
  const int rc = cmd(rig.rec(), int(objv.size()), objv.data());
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  return rc;
}

}  // namespace testsupport
