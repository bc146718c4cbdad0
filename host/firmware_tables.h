// Platform firmware tables read from physical memory: the iSCSI boot
// firmware table (iBFT) in low memory, which marks boot ports, and the PCI
// interrupt-routing table ($PIR) in the BIOS area, which gives slot numbers.
#pragma once

#include <cstdint>

#include "host/adapter.h"

// Boot bits of an adapter record's supported_flag.
enum : uint32_t {
  kBootDeviceFlag = 0x8,   // the port is a boot device
  kBootBiftFlag = 0x400,   // table signature "BIFT"
  kBootIbftFlag = 0x800,   // table signature "iBFT" (or iSCSI boot configured)
  kBootFbftFlag = 0x4000,  // table signature "fBFT" (or FCoE boot configured)
};

// Physical ranges the tables are searched in.
constexpr uint64_t kIbftWindowBase = 0x80000;
constexpr uint64_t kIbftWindowSize = 0x20000;
constexpr uint64_t kPirWindowBase = 0xF0000;
constexpr uint64_t kPirWindowSize = 0x10000;

// True when a failed mapping means /dev/mem cannot be opened at all (as
// opposed to a range that cannot be mapped).
bool IsMemDeviceUnavailable(int err);

// Finds and copies the iBFT into tsmapi.ibft_loc (malloc'ed, with its
// length in tsmapi.ibft_len). 0 (also when /dev/mem cannot be opened), 28
// when low memory cannot be mapped, 1 when the copy cannot be allocated.
uint32_t CheckIscsiBoot();
// Searches a window for the table and copies it. 0 (copied or none found),
// 1 no memory for the copy.
uint32_t search_ibft(const uint8_t* window, uint64_t length);
// Sets or clears the boot bits of the record's supported_flag.
void SetIscsiBootFlagsForDevice(ADAPTER_INFO* record);
// Sets slot_number of every record of tsmapi.phy_list from the $PIR table.
// 1 when the table was found and applied, else 0.
int GetSlotNumber();
