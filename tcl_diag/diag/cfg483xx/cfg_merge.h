// The configuration upgrade merge: an incoming configuration image merged
// with the board's live (NVM_CFG1) and factory (DEFAULT_CFG) images under
// the rules of both metadata images, then NVM_CFG1, DEFAULT_CFG and META
// stored. Engine command "update_cfg" (also "_update_cfg").
#pragma once

#include <tcl.h>

#include <cstdint>

// update_cfg [-F] <nvm_cfg file> <META or MFW file> [<DEFAULT_CFG> <NVM_CFG1> <META> dump
// files]: 0 done, 1 failed or skipped, or the failing read or merge status.
int tcl_al_nvm_cfg_upgrade_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                               Tcl_Obj* const objv[]);

// Every image is a whole 4240-byte configuration image. 0, 143 (board
// metadata unparsable, or both) or 167 (incoming metadata unparsable).
int nvmcfg_update_cfg(Tcl_Interp* interp, const uint8_t* board_default, uint32_t default_length,
                      const uint8_t* board_cfg, uint32_t cfg_length, const char* board_meta,
                      uint32_t board_meta_length, const uint8_t* incoming,
                      uint32_t incoming_length, const char* incoming_meta,
                      uint32_t incoming_meta_length, uint8_t* out_cfg, uint32_t* out_cfg_length,
                      uint8_t* out_default, uint32_t* out_default_length);

// Words are host-order words of whole images.
void update_cfg_opt(const uint32_t* board_cfg, const uint32_t* board_default,
                    const uint32_t* incoming, uint32_t* out_cfg, uint32_t* out_default,
                    const char* key, uint32_t first_bit, uint32_t size, const char* config_class,
                    uint32_t count, uint32_t element_size, bool in_board, bool preserved);

// From the image's port-mode byte, or from NVM_CFG1 in the NVM: 0 or -1.
int read_num_ports_from_nvm(const uint8_t* image, uint32_t* ports);
uint32_t num_ports_for_port_mode(uint32_t mode);
bool preserve_option(const char* text);
