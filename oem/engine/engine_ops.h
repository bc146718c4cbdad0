// The operations the upgrade layer puts into the engine callback record:
// each serves the engine through the engine bridge on the selected adapter.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"

// A record for the interpreter and the client data of the command being
// served (null outside a command): every operation set, selector 0, the
// chip id of the selected adapter.
NVM_INTERFACE nvm_interface_internal(Tcl_Interp* interp, void* client_data);

// The operations the builder puts into the record.
int env_get_int(Tcl_Interp* interp, const char* name, uint32_t* value);
void toe_flush();
int toe_getch();
void tcl_setintobjdisptype(Tcl_Obj* object, int kind);
uint32_t td_read_nv_mem32(uint32_t selector, uint32_t offset, uint32_t* value, bool swap);
uint32_t td_write_nv_mem32(uint32_t selector, uint32_t offset, uint32_t value, bool swap);
uint32_t td_read_nv_mem_blk(uint32_t selector, uint32_t offset, uint32_t byte_count,
                            uint32_t* words, bool swap);
uint32_t td_write_nv_mem_blk(uint32_t selector, uint32_t offset, uint32_t byte_count,
                             uint32_t* words, bool swap);
uint32_t td_read_reg32(uint32_t selector, uint32_t reg, uint32_t* value);
uint32_t td_write_reg32(uint32_t selector, uint32_t reg, uint32_t value);
int tm_exec_cmd(Tcl_Interp* interp, const char* script, uint8_t flag);
void collect_dev_info(uint32_t device, uint8_t flag);
void disp_dev_title();
void disp_dev_info(int device);
uint32_t td_read_nvm_cfg(uint32_t selector, FWUPG_CFG_DATA* rows, uint32_t count);
int td_write_nvm_cfg(uint32_t selector, FWUPG_CFG_DATA* rows, uint32_t count);
