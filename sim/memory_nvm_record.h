// An engine callback record over an NVM held in memory, for the engine's
// fuzz target and benchmarks: NVM reads and writes copy bytes (each 32-bit
// word converted when asked), registers answer a fixed pattern, nothing
// pauses. As the line's driver does, a chip of the 10G line stores each
// written word byte-reversed. Header only; one NVM at a time (the record's
// operations are plain functions).
#pragma once

#include <tcl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/family46020_products.h"
#include "foundation/crc32.h"
#include "engine/engine_callback.h"

namespace sim {

class MemoryNvmRecord {
 public:
  static std::vector<uint8_t>& nvm() {
    static std::vector<uint8_t> bytes;
    return bytes;
  }

  static NVM_INTERFACE record(Tcl_Interp* interp, uint32_t chip_id) {
    NVM_INTERFACE r{};
    r.interp = interp;
    r.td_read_nv_mem32 = read_dw;
    r.td_read_nv_mem_blk = read_blk;
    r.td_write_nv_mem32 = write_dw;
    r.td_write_nv_mem_blk = write_blk;
    r.td_read_reg32 = read_reg;
    r.chip_id = chip_id;
    reversing() = family46020::chip_of_line((chip_id >> 12) & 0xFFFF);
    return r;
  }

 private:
  static bool& reversing() {
    static bool on = false;
    return on;
  }
  static uint32_t read_blk(uint32_t, uint32_t off, uint32_t n, uint32_t* w, bool swap) {
    const uint32_t count = n / 4;
    if (uint64_t(off) + uint64_t(count) * 4 > nvm().size()) return 4;
    memcpy(w, nvm().data() + off, size_t(count) * 4);
    if (swap) Swap_Buffer(w, count);
    return 0;
  }
  static uint32_t read_dw(uint32_t s, uint32_t off, uint32_t* v, bool swap) {
    return read_blk(s, off, 4, v, swap);
  }
  static uint32_t write_blk(uint32_t, uint32_t off, uint32_t n, uint32_t* w, bool swap) {
    const uint32_t count = (n + 3) / 4;
    if (uint64_t(off) + uint64_t(count) * 4 > nvm().size()) return 18;
    if (swap) Swap_Buffer(w, count);
    uint8_t* to = nvm().data() + off;
    // Each word stored byte-reversed; the caller's words stay as they are.
    if (reversing()) foundation::reverse_word_bytes(to, w, count);
    else memcpy(to, w, size_t(count) * 4);
    return 0;
  }
  static uint32_t write_dw(uint32_t s, uint32_t off, uint32_t v, bool swap) {
    return write_blk(s, off, 4, &v, swap);
  }
  static uint32_t read_reg(uint32_t, uint32_t reg, uint32_t* v) {
    *v = reg * 2654435761u;
    return 0;
  }
};

}  // namespace sim
