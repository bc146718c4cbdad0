// The system ASF scan: the ACPI root pointer and root table in BIOS memory,
// the ASF! table they lead to, and the SMBIOS structure table with the
// system UUID. Results go into the first part (bytes 0-231) of the caller's
// ASF table record, at the byte positions that record defines.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of the ASF table record that the scan fills.
enum : size_t {
  kAsfRecWatchdog = 4,
  kAsfRecPollWait = 5,
  kAsfRecSystemId = 6,
  kAsfRecIanaId = 8,
  kAsfRecAlertCount = 18,
  kAsfRecAlertLength = 19,
  kAsfRecAlerts = 20,         // 8 entries of 12 bytes
  kAsfRecControlCount = 116,
  kAsfRecControlLength = 117,
  kAsfRecControls = 120,      // 8 entries of 4 bytes
  kAsfRecRmcpCaps = 152,      // 7 bytes
  kAsfRecRmcpCompletion = 159,
  kAsfRecRmcpIana = 160,
  kAsfRecRmcpSpecial = 164,
  kAsfRecRmcpSpecialParam = 165,
  kAsfRecRmcpBootOptions = 167,
  kAsfRecRmcpOemParams = 169,
  kAsfRecSeeprom = 172,
  kAsfRecAddrCount = 173,
  kAsfRecAddrs = 174,         // 14 addresses
  kAsfRecUuid = 192,          // 16 bytes
  kAsfRecFirstPart = 232,
};

// Copies length bytes of physical memory at address into buffer: 0, 106
// when /dev/mem cannot be opened, 107 when the range cannot be mapped.
using BiosReadFn = uint32_t (*)(uint64_t address, char* buffer, uint32_t length);
uint32_t ReadBiosMemory(uint64_t address, char* buffer, uint32_t length);

// 1 when an ACPI root pointer was found in the window (whatever followed),
// 0 when not. *asf_parsed receives ScanASF's answer when a sound ASF! table
// was found and is left unchanged otherwise.
int ScanACPI(void* record, const uint8_t* window, uint32_t length, uint64_t base,
             int* asf_parsed, BiosReadFn read = ReadBiosMemory);
// 1 parsed, 0 malformed.
int ScanASF(void* record, const uint8_t* table, uint32_t length);
// 1 when a System Information structure was seen, else 0.
int ScanSMBios(void* record, const uint8_t* window, uint32_t length, uint64_t base,
               BiosReadFn read = ReadBiosMemory);
void PrintASFTables(const void* record);
// String n (1-based) of a structure's string set of available bytes, or
// null for 0, a number beyond the set, or a set that is not terminated.
const char* FindString(const char* strings, size_t available, unsigned n);
