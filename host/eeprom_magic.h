// The EEPROM write convention of the lynt, velk and velkx drivers: every
// ETHTOOL_SEEPROM request that writes NVRAM carries this word in its magic
// field, and the drivers refuse a write without it. The simulated drivers
// take the same constant, so the two cannot drift apart.
#pragma once

#include <cstdint>

constexpr uint32_t kEepromWriteMagic = 0x4F564E56u;
