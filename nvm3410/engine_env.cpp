/*
 * Wraps the callback record so that engine routines can read adapter variables, pick a device,
 * report errors and access NVM words without testing the callbacks themselves. An absent callback
 * or interpreter becomes a false, zero or empty answer, or no action. The record's calls return 0
 * for success, which the wrappers turn into true. A routine calls prepare_device first and passes
 * the selector it gets to the NVM wrappers.
 */
#include "nvm3410/engine_env.h"

#include <vector>

#include "nvm3410/layout.h"

namespace nvm3410 {

uint8_t g_other_function = 0;

bool toe_int(const NVM_INTERFACE& rec, const char* name, uint32_t* value) {
  uint32_t v = 0;
  // On failure the caller's variable is left untouched, so a default set beforehand survives; a
  // null value pointer makes this a plain presence test.
  if (!rec.env_get_int || rec.env_get_int(rec.interp, name, &v) != 0) return false;
  if (value) *value = v;
  return true;
}

std::string toe_text(const NVM_INTERFACE& rec, const char* name) {
  if (!rec.interp) return std::string();
  const char* v = Tcl_GetVar2(rec.interp, "::toe", name, TCL_GLOBAL_ONLY);
  return v ? v : "";
}

uint32_t board_of(const NVM_INTERFACE& rec) {
  uint32_t board = 0;
  return toe_int(rec, "BOARD", &board) ? board : 0;
}

bool is_dual_port(uint32_t board) { return board == 3414 || board == 3418 || board == 46052; }

bool use_port1(const NVM_INTERFACE& rec, uint32_t board) {
  if (!is_dual_port(board)) return false;
  uint32_t port0 = 0;
  toe_int(rec, "PORT0", &port0);
  // PORT0 = 1 with the flag clear gives false != false, so port 0; setting the flag flips the
  // answer. A missing PORT0 reads as 0 and counts as port 1.
  return (port0 == 0) != (g_other_function != 0);
}

bool prepare_device(const NVM_INTERFACE& rec, uint32_t* dev) {
  uint32_t d = 0;
  if (!toe_int(rec, "DEV", &d)) return false;
  if (nvm_vnvm_access_prep(d) != 0) return false;
  if (dev) *dev = d;
  return true;
}

void append_result(const NVM_INTERFACE& rec, const std::string& text) {
  if (rec.interp) Tcl_AppendResult(rec.interp, text.c_str(), static_cast<char*>(nullptr));
}

void report(const NVM_INTERFACE& rec, int code) {
  if (rec.error_handler) rec.error_handler(code);
}

void fail(const NVM_INTERFACE& rec, int code, const std::string& text) {
  report(rec, code);
  append_result(rec, text);
}

void flush(const NVM_INTERFACE& rec) {
  if (rec.toe_flush) rec.toe_flush();
}

bool nvm_read32(const NVM_INTERFACE& rec, uint32_t dev, uint32_t offset, uint32_t* value) {
  uint32_t v = 0;
  if (!rec.td_read_nv_mem32 || rec.td_read_nv_mem32(dev, offset, &v, true) != 0) return false;
  *value = v;
  return true;
}

bool nvm_write32(const NVM_INTERFACE& rec, uint32_t dev, uint32_t offset, uint32_t value) {
  return rec.td_write_nv_mem32 && rec.td_write_nv_mem32(dev, offset, value, true) == 0;
}

bool nvm_read_blk(const NVM_INTERFACE& rec, uint32_t dev, uint32_t offset, uint32_t bytes,
                  uint32_t* words) {
  return rec.td_read_nv_mem_blk && rec.td_read_nv_mem_blk(dev, offset, bytes, words, true) == 0;
}

bool nvm_write_blk(const NVM_INTERFACE& rec, uint32_t dev, uint32_t offset, uint32_t bytes,
                   const uint32_t* words) {
  if (!rec.td_write_nv_mem_blk) return false;
  // The size rounds up to whole words, so 5 bytes copy 2 words and the caller's array must hold
  // both.
  std::vector<uint32_t> copy(words, words + (bytes + 3) / 4);
  return rec.td_write_nv_mem_blk(dev, offset, bytes, copy.data(), true) == 0;
}

}  // namespace nvm3410
