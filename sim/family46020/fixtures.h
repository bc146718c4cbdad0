// The three simulated 10G line adapters the tests and the demo use: a W5
// two-port, a W6 two-port (two paths, one port each) and a W7 four-port
// with two paths, each with its port words, link and storage addresses.
#pragma once

#include "sim/family46020/velkx_chip.h"

namespace sim::family46020 {

ChipSetup w5_chip();
ChipSetup w6_chip();
ChipSetup w7_chip();

// The server maker's subsystem ids the fixtures carry (a kv_devices row).
constexpr uint16_t kW6Subsystem = 0x1F12;
constexpr uint16_t kW7Subsystem = 0x1F23;

}  // namespace sim::family46020
