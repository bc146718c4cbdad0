// The engine's devices and the two commands that work on them. Device 0 is
// the adapter the command was run for; devices 1 on are the other family
// 3410 adapters the management API lists, in handle order. "device n"
// makes one the selected adapter (its records, its ::toe variables, and the
// diagnostic mode its NVM access needs); "nvm" runs the family 3410 nvm
// command set on the selected adapter.
#pragma once

#include <tcl.h>

namespace engine_devices {

// Lists the devices for the selected adapter and publishes their number in
// ::toe(TOTAL_DEV) and the PCI slot of each, domain:bus:device in hex, in
// ::toe(DEV_SLOT,n). Run before a family 3410 engine command; true when it
// made the list (the caller then ends it), false inside a command that
// already has one.
bool Begin(Tcl_Interp* interp);
// Selects device 0 again (leaving the diagnostic mode entered for another
// one). Run after the command; true when device 0 is selected.
bool End(Tcl_Interp* interp);

}  // namespace engine_devices

// "device n ?-no_display?": selects engine device n. Prints nothing.
int FWUPG_Device_Cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// "nvm <subcommand> ...": the family 3410 nvm command set.
int FWUPG_Nvm_Cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
