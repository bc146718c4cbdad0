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

// A copy of the record of the facade call in progress. Only valid inside
// a facade call.
NVM_INTERFACE nvm_interface(Tcl_Interp* interp);

// Builds the record nvm_interface gives outside a facade call; the upgrade
// layer hands its builder down at start. Without one that record has no
// operations.
using FreshRecordBuilder = NVM_INTERFACE (*)(Tcl_Interp* interp, void* client_data);
void set_fresh_record_builder(FreshRecordBuilder builder);

// Points gpIVm2Nvm at a record for one scope and puts the previous value
// back, also when the scope is left by an exception.
class IVm2NvmMgr {
 public:
  explicit IVm2NvmMgr(NVM_INTERFACE* rec);
  ~IVm2NvmMgr();
  IVm2NvmMgr(const IVm2NvmMgr&) = delete;
  IVm2NvmMgr& operator=(const IVm2NvmMgr&) = delete;

 private:
  NVM_INTERFACE* previous_;
};

extern "C" {
// Both store code in g_uUpgRetCode; the second returns its address.
void error_handler(int code);
uint32_t* internal_error_handler(uint32_t code);
}
