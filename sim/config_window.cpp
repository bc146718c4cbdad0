/*
 * Emulates the indirect read in a configuration-write hook: a write starting at address_at copies
 * the selected register into the data dword, lowest byte first.
 */
#include "sim/config_window.h"

namespace sim {

void attach_config_register_window(Adapter& adapter, unsigned address_at, unsigned data_at) {
  adapter.on_config_write = [address_at, data_at](Adapter& a, uint64_t offset, size_t) {
    if (offset != address_at || a.config.size() < data_at + 4u) return;
    const uint32_t reg = a.config32(address_at);
    uint32_t v = 0xFFFFFFFFu;
    // The 64-bit sum keeps a register address near 0xFFFFFFFF from wrapping round.
    if (a.registers && uint64_t{reg} + 4 <= a.registers->bytes.size()) v = a.registers->reg32(reg);
    for (unsigned i = 0; i < 4; ++i) a.config[data_at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
}

}  // namespace sim
