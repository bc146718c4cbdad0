// The engine callback record: everything the NVM engine may ask of its
// surroundings (the interpreter, the selected adapter's NVM, registers and
// nvm-cfg options, console, command evaluation, result reporting). A fresh
// record is built for every engine call and passed by value; the engine
// never reaches the management API or the upgrade globals any other way.
#pragma once

#include <tcl.h>

#include <cstdint>

// One nvm-cfg option row of the engine's configuration commands.
typedef struct _FWUPG_CFG_DATA {
  uint64_t flag;       // how the row is to be read or which item it names
  uint64_t value;      // value to set, or the value read back
  uint32_t mac_upper;  // the two MAC words of the MAC rows
  uint32_t mac_lower;
  uint32_t option_id;
  char* text;          // option name, VPD text or counted byte string
} FWUPG_CFG_DATA;

// Extended option row of the fourth-generation configuration engine.
struct _FWUPG_CFG_DATA_EX_T;

// Row flag that asks the nvm-cfg write for a factory restore.
constexpr uint64_t kCfgFactoryRestoreFlag = 0x0004000000000000ull;

typedef struct _NVM_INTERFACE_ {
  Tcl_Interp* interp;
  int (*env_get_int)(Tcl_Interp* interp, const char* name, uint32_t* value);
  void (*toe_flush)();
  int (*toe_getch)();
  void (*tcl_setintobjdisptype)(Tcl_Obj* object, int kind);
  uint32_t (*td_read_nv_mem32)(uint32_t selector, uint32_t offset, uint32_t* value, bool swap);
  uint32_t (*td_write_nv_mem32)(uint32_t selector, uint32_t offset, uint32_t value, bool swap);
  uint32_t (*td_read_nv_mem_blk)(uint32_t selector, uint32_t offset, uint32_t byte_count,
                                 uint32_t* words, bool swap);
  uint32_t (*td_write_nv_mem_blk)(uint32_t selector, uint32_t offset, uint32_t byte_count,
                                  uint32_t* words, bool swap);
  uint32_t (*td_read_reg32)(uint32_t selector, uint32_t reg, uint32_t* value);
  uint32_t (*td_write_reg32)(uint32_t selector, uint32_t reg, uint32_t value);
  int (*tm_exec_cmd)(Tcl_Interp* interp, const char* script, uint8_t flag);
  void (*collect_dev_info)(uint32_t device, uint8_t flag);
  void (*disp_dev_title)();
  void (*disp_dev_info)(int device);
  void (*error_handler)(int code);
  uint32_t dev_selector;
  uint32_t chip_id;
  void* client_data;
  uint32_t (*read_nvm_cfg)(uint32_t selector, FWUPG_CFG_DATA* rows, uint32_t count);
  int (*write_nvm_cfg)(uint32_t selector, FWUPG_CFG_DATA* rows, uint32_t count);
} NVM_INTERFACE;

// The engine's last result (0: nothing reported). Callers that run an
// engine command set it to 0 first; the last code stored wins.
extern uint32_t g_uUpgRetCode;

// The record of the facade call in progress; null outside facade calls.
extern NVM_INTERFACE* gpIVm2Nvm;

// A record for the interpreter and the client data of the command being
// served (null outside a command): every operation set, selector 0, the
// chip id of the selected adapter.
NVM_INTERFACE nvm_interface_internal(Tcl_Interp* interp, void* client_data);
// A copy of the record of the facade call in progress. Only valid inside
// a facade call.
NVM_INTERFACE nvm_interface(Tcl_Interp* interp);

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

extern "C" {
// Both store code in g_uUpgRetCode; the second returns its address.
void error_handler(int code);
uint32_t* internal_error_handler(uint32_t code);
}
