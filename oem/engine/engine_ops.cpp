/*
 * Builds the record of callbacks through which the engine reaches the adapter, and defines the
 * functions those callbacks point to. The builder is registered during static initialisation, so
 * it also serves callers that have no record at hand. Nearly all device, environment and script
 * operations pass their arguments unchanged to the shared g_VelkHelper and return its result,
 * which leaves selector handling, byte swapping and error codes to that object. The console and
 * display operations are handled here, mostly as empty functions.
 */
#include "oem/engine/engine_ops.h"

#include <cstdio>

#include "oem/engine/engine_bridge.h"

NVM_INTERFACE nvm_interface_internal(Tcl_Interp* interp, void* client_data) {
  // Value-initialised first, so a field that gets no assignment below holds its default rather
  // than an indeterminate value.
  NVM_INTERFACE rec{};
  rec.interp = interp;
  rec.env_get_int = ::env_get_int;
  rec.toe_flush = ::toe_flush;
  rec.toe_getch = ::toe_getch;
  rec.tcl_setintobjdisptype = ::tcl_setintobjdisptype;
  rec.td_read_nv_mem32 = ::td_read_nv_mem32;
  rec.td_write_nv_mem32 = ::td_write_nv_mem32;
  rec.td_read_nv_mem_blk = ::td_read_nv_mem_blk;
  rec.td_write_nv_mem_blk = ::td_write_nv_mem_blk;
  rec.td_read_reg32 = ::td_read_reg32;
  rec.td_write_reg32 = ::td_write_reg32;
  rec.tm_exec_cmd = ::tm_exec_cmd;
  rec.collect_dev_info = ::collect_dev_info;
  rec.disp_dev_title = ::disp_dev_title;
  rec.disp_dev_info = ::disp_dev_info;
  rec.error_handler = ::error_handler;
  rec.dev_selector = 0;
  // Copied when the record is built: a record kept across a change of g_AdapterInfoEx still
  // carries the earlier chip id, so build a new one after selecting another adapter.
  rec.chip_id = g_AdapterInfoEx.chip_id;
  rec.client_data = client_data;
  rec.read_nvm_cfg = ::td_read_nvm_cfg;
  rec.write_nvm_cfg = ::td_write_nvm_cfg;
  return rec;
}

namespace {
// nvm_interface builds its record outside a facade call with the operations
// above.
const bool g_fresh_record_builder_set = (set_fresh_record_builder(nvm_interface_internal), true);
}  // namespace

int env_get_int(Tcl_Interp* interp, const char* name, uint32_t* value) {
  return g_VelkHelper.env_get_int(interp, name, value);
}

void toe_flush() { g_VelkHelper.toe_flush(); }

// Blocks until standard input delivers a character, and returns EOF, a negative value, at end of
// input or on error.
int toe_getch() { return getchar(); }

// Does nothing, yet it must exist: the record's slot then holds a callable function instead of a
// null pointer.
void tcl_setintobjdisptype(Tcl_Obj*, int) {}

uint32_t td_read_nv_mem32(uint32_t selector, uint32_t offset, uint32_t* value, bool swap) {
  return g_VelkHelper.td_read_nv_mem32(selector, offset, value, swap);
}

uint32_t td_write_nv_mem32(uint32_t selector, uint32_t offset, uint32_t value, bool swap) {
  return g_VelkHelper.td_write_nv_mem32(selector, offset, value, swap);
}

uint32_t td_read_nv_mem_blk(uint32_t selector, uint32_t offset, uint32_t byte_count,
                            uint32_t* words, bool swap) {
  return g_VelkHelper.td_read_nv_mem_blk(selector, offset, byte_count, words, swap);
}

uint32_t td_write_nv_mem_blk(uint32_t selector, uint32_t offset, uint32_t byte_count,
                             uint32_t* words, bool swap) {
  return g_VelkHelper.td_write_nv_mem_blk(selector, offset, byte_count, words, swap);
}

uint32_t td_read_reg32(uint32_t selector, uint32_t reg, uint32_t* value) {
  return g_VelkHelper.td_read_reg32(selector, reg, value);
}

uint32_t td_write_reg32(uint32_t selector, uint32_t reg, uint32_t value) {
  return g_VelkHelper.td_write_reg32(selector, reg, value);
}

int tm_exec_cmd(Tcl_Interp* interp, const char* script, uint8_t flag) {
  return g_VelkHelper.tm_exec_cmd(interp, script, flag);
}

// These three produce no output and ignore their arguments; like the empty function above, they
// keep their slots callable.
void collect_dev_info(uint32_t, uint8_t) {}
void disp_dev_title() {}
void disp_dev_info(int) {}

uint32_t td_read_nvm_cfg(uint32_t selector, FWUPG_CFG_DATA* rows, uint32_t count) {
  return g_VelkHelper.td_read_nvm_cfg(selector, rows, count);
}

int td_write_nvm_cfg(uint32_t selector, FWUPG_CFG_DATA* rows, uint32_t count) {
  return g_VelkHelper.td_write_nvm_cfg(selector, rows, count);
}
