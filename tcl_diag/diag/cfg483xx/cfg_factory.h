// The factory configuration of a fourth-generation adapter: the live
// NVM_CFG1 rebuilt from the factory copy DEFAULT_CFG, keeping what belongs
// to this very adapter, and the iSCSI and FCoE boot blocks reset to their
// defaults.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"

constexpr uint32_t kIscsiCfgSize = 24580, kFcoeCfgSize = 8196;
// Targets a boot block holds.
constexpr uint32_t kIscsiTargets = 4, kFcoeTargets = 4;

int restore_factory_default_cfg_w8(NVM_INTERFACE rec);
// The quiet form of the repair: only the store's status.
int factory_restore(Tcl_Interp* interp);
// 0, 30 when the image is not in NVM, or the store's status.
int set_defaults_iscsi_cfg(NVM_INTERFACE rec);
int set_defaults_fcoe_cfg(NVM_INTERFACE rec);

// The default images built from the current one (its version and control
// words are kept; a short current image gives zeros for what it lacks).
void build_default_iscsi_cfg(const uint8_t* current, uint32_t length, uint8_t* out);
void build_default_fcoe_cfg(const uint8_t* current, uint32_t length, uint8_t* out,
                            bool server_maker);
