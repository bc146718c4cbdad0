// The indirect register window a chip keeps in its configuration space: a
// register address written at one dword selects the BAR0 register that the
// dword at another then reads, as the drivers' fallback road uses it when
// BAR0 cannot be mapped.
#pragma once

#include "sim/adapter.h"

namespace sim {

// Installs the window on the adapter (its on_config_write); a register past
// BAR0 reads all ones, as a master abort does.
void attach_config_register_window(Adapter& adapter, unsigned address_at, unsigned data_at);

}  // namespace sim
