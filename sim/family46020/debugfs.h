// The velkx driver's debugfs "tests" node of a simulated 10G line function:
// "reg_read 0x<reg>" answers the register of the function's window in
// decimal, "reg_write 0x<reg> 0x<value>" stores it. The library falls back
// on it where physical memory cannot be mapped.
#pragma once

#include "sim/host.h"

namespace sim::family46020 {

void add_tests_node(Host& host, Adapter& adapter);

}  // namespace sim::family46020
