// The IPMI configuration image (552 bytes, type 0x70000000), the "ipmi"
// command with its "cfg" and "crc" sub-commands, and the engine's console
// display routines.
#pragma once

#include <tcl.h>

#include <cstdint>

namespace nvm3410 {

struct _ipmi_cfg_t {
  uint8_t flags;  // bits 0-2 speed, 5 duplex, 6 pause, 7 auto-negotiation
};

constexpr uint32_t kIpmiImageWords = 138;
constexpr uint32_t kIpmiImageBytes = kIpmiImageWords * 4;
constexpr uint32_t kIpmiVersionWord = 0x06000000;
constexpr uint32_t kIpmiCfgWord = 53;
constexpr uint32_t kIpmiCrcWord = 137;

int ipmi_create_cfg(Tcl_Interp* interp);
int load_ipmi_cfg(Tcl_Interp* interp, _ipmi_cfg_t* cfg);
int store_ipmi_cfg(Tcl_Interp* interp, const _ipmi_cfg_t* cfg);
const char* extract_ipmi_cfg_value(const _ipmi_cfg_t* cfg, int item, int numeric);
int update_ipmi_cfg_value(Tcl_Interp* interp, _ipmi_cfg_t* cfg, int item, const char* text);
void display_ipmi_cfg(Tcl_Interp* interp, const _ipmi_cfg_t* cfg);
int toe_ipmi_cfg_cmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int toe_ipmi_crc_cmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int toe_ipmi_cmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int toe_ipmi_what_cb(char* text, void* data, uint32_t part, uint32_t* length);

void disp_8bit_array(const uint8_t* bytes, uint32_t start, uint32_t count);
// Lines of width words (4 when width is 0 or above 8), each after its address.
void disp_32bit_array(const uint32_t* words, uint32_t start, uint32_t count, uint32_t width);
int disp_pause(Tcl_Interp* interp, const char* message);

}  // namespace nvm3410
