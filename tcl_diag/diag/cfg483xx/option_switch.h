// The fourth-generation option switch: 67 option ids read and written as
// fixed bit fields of an nvm_cfg1 image (1,060 host-order words), the port
// mode rules, the RDMA and RoCE checks and the environment switches.
#pragma once

#include <tcl.h>

#include <cstdint>

// Lets the RDMA write skip its device checks (0 at load).
extern uint32_t force_rdma_w8_rook;

int access_cfg_value_w8(Tcl_Interp* interp, uint32_t* cfg, uint32_t id, uint64_t& value,
                        uint32_t set, bool all);
int access_cfg_value_w8_v2(Tcl_Interp* interp, uint32_t* cfg, uint32_t id, uint64_t& value,
                           uint32_t set, bool all);
int set_port_mode(Tcl_Interp* interp, uint32_t* cfg, uint32_t new_mode, uint32_t curr_port_mode);
const char* get_port_mode_str(uint64_t code);
bool is_valid_option_value_W8(uint32_t id, uint64_t value);
bool is_valid_range(uint64_t value, uint64_t low, uint64_t high);
bool force_pldm_env();
bool force_rdma_env();
void print_mac_addr(const char* label, uint64_t value);
