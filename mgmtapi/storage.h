// Fourth-generation storage functions: PCI functions of the ardoi (iSCSI)
// and ardof (FCoE) drivers that carry a SCSI host instead of a network
// interface. Each SCSI host becomes a record of family 6 with a storage flag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/adapter.h"
#include "host/sysfs_files.h"

void Detect483xxStorageAdapters(const char* driver, int is_iscsi);
void Fill483xxStorageAdapterData(const char* pci_address, const char* host_name, int is_iscsi);
void Update483XXStorageLinkStateAndSpeed(ADAPTER_INFO* record);
// Hex-digit pairs (after an optional 0x) into count bytes, which are cleared first.
void ConvertStrArrToHex(uint8_t* out, const char* text, size_t count);
// The product name of a vendor and device from the maker's pci.ids, else
// the system's; name is left as it was when not found.
void ReadDataFromPciIds(uint32_t vendor, uint32_t device, char* name, size_t capacity);
