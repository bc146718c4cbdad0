// "_upgrade [-F] -<type> [type options] <file>" on a third-generation (W7)
// 10G line adapter: a file of upgrade records (20-byte header and image
// each) or one bare image, written through the 10G line NVM engine into the
// directory or the extended directory, with what each image kind needs (MFW
// and SWIM groups, iSCSI and FCoE boot blocks, the boot agent's header,
// VPD, module-list and HW_SET text files). After a complete write the
// power-on register is set, the presets of the adapter applied and the VPD
// fields the new firmware describes refreshed. Valid only inside an engine
// call on the selected adapter.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

// 0 success, 1 failure, -2 when the MFW package's tag list cannot be held.
int tcl_al_nvm_upgrade_cmd_w7(ClientData client_data, Tcl_Interp* interp, int objc,
                              Tcl_Obj* const objv[]);

namespace w7upgrade {

constexpr uint32_t kRecordMagic = 0x669955AA;
constexpr uint32_t kRecordHeaderSize = 20;

// The usage line of the command (without the command name).
std::string usage_text();

}  // namespace w7upgrade
