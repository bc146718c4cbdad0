// Places in a fourth-generation configuration image and a recorder of the
// rows the engine hands the FinchP option write, for the configuration tests.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine_callback.h"

namespace w8test {

constexpr uint32_t port_at(uint32_t port, uint32_t offset) { return 0x230 + 600 * port + offset; }
constexpr uint32_t func_at(uint32_t func, uint32_t offset) { return 0xB90 + 80 * func + offset; }

// Put into a record's write_nvm_cfg: keeps the rows of the last write.
inline std::vector<FWUPG_CFG_DATA>& written_rows() {
  static std::vector<FWUPG_CFG_DATA> rows;
  return rows;
}
inline int record_nvm_cfg_write(uint32_t, FWUPG_CFG_DATA* rows, uint32_t count) {
  written_rows().assign(rows, rows + count);
  return 0;
}

}  // namespace w8test
