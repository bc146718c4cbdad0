// SWIM image groups of the 10G line NVM: which group the running
// management firmware uses, which group holds the version being installed,
// and removal of groups, unused SWIM images and management-firmware images.
// Valid only inside an engine call.
#pragma once

#include <cstdint>

// Running management-firmware version, stored by each version routine.
extern uint32_t running_bc_major, running_bc_minor, running_bc_build, running_bc_drop;
// Version of the MFW1 image being installed; set by MFW1 programming and by
// the upgrade command, read here.
extern uint32_t new_mfw_major, new_mfw_minor, new_mfw_build, new_mfw_drop;

enum delete_mfw_cmd { delete_mfw_none = 0, delete_mfw_all = 1, delete_mfw_secondary = 2 };

// Group answers: 1 group A, 2 group B, 3 both, 0 none.
int common_nvm_find_active_unused_swim_images(uint32_t* active, uint32_t* new_version);
int common_nvm_find_same_version_active(uint32_t* running, uint32_t* new_version);
int common_nvm_delete_swim_group_b_images();
int common_nvm_delete_unused_swim_images(uint32_t* active);
int common_nvm_delete_mfw_and_swim_images(uint32_t kind, int delete_inactive);
