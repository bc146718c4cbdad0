// NVRAM access of the families 2130, 3410 and 46020 through the drivers'
// ethtool EEPROM requests (SIOCETHTOOL with ETHTOOL_GEEPROM and
// ETHTOOL_SEEPROM), and through the old private driver interface of the
// 1G line. Transfers are cut into driver-sized requests, 1 ms apart.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "host/eeprom_magic.h"

// Registers of the 1G line touched around EEPROM writes.
constexpr uint32_t kGrcMiscLocalCtrl = 0x6808;
constexpr uint32_t kNvramSwArbitration = 0x7020;
// nvram_wp_flags of an EEPROM whose write protection the partner port controls.
constexpr uint32_t kPartnerWriteProtect = 0x100000FFu;

// Largest byte count of one request for a transfer of length bytes; 0 for
// a family without an EEPROM path.
uint32_t GetEepromMaxAccessSize(ADAPTER_INFO* record, uint32_t length);

// 0, 28 on a failed request, 5 for a family without an EEPROM path.
uint32_t EthtoolGetEeprom(ADAPTER_INFO* record, uint32_t start, uint8_t* buffer, uint32_t length);
// Also 255 (interface not up, device not in D0), 98 (partner's register
// unreadable) or the status of the partner's diagnostic mode.
uint32_t EthtoolSetEeprom(ADAPTER_INFO* record, uint32_t start, const uint8_t* data,
                          uint32_t length, uint32_t magic);

// The ethtool path when the driver has it, else the private path (busy
// answers retried; 63 after 10).
uint32_t KQReadEeprom(ADAPTER_INFO* record, uint32_t offset, uint8_t* buffer, uint32_t length);
uint32_t KQWriteEeprom(ADAPTER_INFO* record, uint32_t offset, const uint8_t* data, uint32_t length);

// The local-control register, then 50 us: 0, or 99.
uint32_t util_write_LocalCtrl(ADAPTER_INFO* record, uint32_t value);
