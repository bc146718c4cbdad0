// "_upgrade [-F] -mbi <file>": a multi-image package, bare or wrapped in a
// PLDM package, put on a W7 or fourth-generation adapter. The members run
// one by one through the interpreter's single-image commands (FinchP takes
// the package whole), then the package version is recorded and, on the
// fourth generation, the configuration merged, presets written and the
// serial number and MACs checked.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ZEDirIda_Internal {
class MonolithicImage;
}

int tcl_al_nvm_mbi_upgrade_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                               Tcl_Obj* const objv[]);

// Where the private scratch folder of a PLDM-wrapped package is made
// ("/var/tmp"); tests give each run a folder of its own.
void mbi_set_scratch_parent(const std::string& folder);

// DONVM_TRANSLATION names one of the releases whose options are rewritten
// after the upgrade.
bool do_translation();
// The board has FCoE or iSCSI capability and the package's NVM_CFG member
// has neither, and DO_DOWNGRADE_TESSEL is not set.
bool is_downgrade_blocked(Tcl_Interp* interp, ZEDirIda_Internal::MonolithicImage& package);
bool is_prevent_downgrade_for_kv_tessel(Tcl_Interp* interp,
                                        ZEDirIda_Internal::MonolithicImage& package,
                                        uint16_t subsystem_id);

// A member command line of the package as words: the command's own words
// (from the package's command table), then the member file's path as one
// word, whatever characters it holds. Empty when the line starts with no
// known command.
std::vector<std::string> mbi_member_words(const std::string& line);
// The translation command as words: "update_cfg", "-F" and the two member
// paths it names (each one of files, the members written). Empty when the
// line is empty or names other files.
std::vector<std::string> mbi_translation_words(const std::string& line,
                                               const std::vector<std::string>& files);
