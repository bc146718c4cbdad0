// "_crc" and "crc": the CRC words of a 10G line or fourth-generation NVM,
// listed in full or for one region or image, and rewritten on request on
// the 10G line. Also the fixed 10G line report of the engine facade and the
// silent check of the four W8 configuration images.
#pragma once

#include <tcl.h>

#include <cstdint>

int tcl_al_nvm_crc_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                       Tcl_Obj* const objv[]);
int tcl_al_nvm_crc_check(Tcl_Interp* interp);
// result: the sum of NVM_CFG1 1, DEFAULT_CFG 2, VPD 4 and META 8 for each
// of them whose CRC does not match. 2 for a null result, 1 for an inbox
// driver, else the directory read's status.
int perform_crc_check(Tcl_Interp* interp, uint32_t* result);
