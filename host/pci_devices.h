// The host's PCI functions (from /proc/bus/pci and sysfs), an adapter's
// entry among them, naming from pci.ids files, and the completion of the
// adapter records from the PCI list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/node_list.h"
#include "host/adapter.h"
#include "orvn/export.h"

typedef struct _PCI_DEV_INFO {
  uint16_t dev_vendor_id;
  uint16_t dev_device_id;
  uint16_t dev_bus;
  uint8_t dev_device;    // devfn >> 3
  uint8_t dev_function;  // devfn & 7
  uint32_t dev_irq;
  uint8_t dev_config[256];  // the first dev_config_len bytes were read
  uint32_t dev_config_len;  // 256 for the maker's vendor ids, else 64
  uint64_t dev_base_addr[6];
  uint64_t dev_size[6];
  uint64_t dev_rom_base;
  uint64_t dev_rom_size;
  uint32_t dev_domain;  // 0 when not found
} PCI_DEV_INFO;

static_assert(offsetof(PCI_DEV_INFO, dev_irq) == 8, "PCI_DEV_INFO");
static_assert(offsetof(PCI_DEV_INFO, dev_config) == 12, "PCI_DEV_INFO");
static_assert(offsetof(PCI_DEV_INFO, dev_config_len) == 268, "PCI_DEV_INFO");
static_assert(offsetof(PCI_DEV_INFO, dev_base_addr) == 272, "PCI_DEV_INFO");
static_assert(offsetof(PCI_DEV_INFO, dev_domain) == 384, "PCI_DEV_INFO");

// Standard configuration-space offsets used here.
enum : unsigned {
  kPciCfgCommand = 0x04,
  kPciCfgRevision = 0x08,
  kPciCfgBar0 = 0x10,
  kPciCfgSubVendor = 0x2C,
  kPciCfgSubsystem = 0x2E,
  kPciCfgIntLine = 0x3C,
};
constexpr uint16_t kPciCommandMemory = 0x2;

// Index 0 is 0; index i is 64 KiB << (i - 1).
extern const uint32_t bar_size_table[16];
// The index whose value equals size exactly, or 0.
uint32_t BarSizeIndex(uint64_t size);

// Virtual functions the library does not manage: their records are dropped
// after the PCI completion.
struct PciVfRemoval {
  uint32_t vendor_id;
  uint32_t device_id;
  const char* message;  // one %x: the device id
};
extern const PciVfRemoval kPciVfRemovals[];
extern const size_t kPciVfRemovalCount;

// A new list of the functions in /proc/bus/pci/devices, in file order, or
// null. Free it with FreePciDevList.
NODE_LIST* GetAllPciDevInfo();
// Fills dev_domain and dev_config of one entry.
void GetPciCfgData(PCI_DEV_INFO* dev);
void FreePciDevList(NODE_LIST* list);
// The entry of tsmapi's PCI list at the record's domain, bus, device and
// function, or null.
PCI_DEV_INFO* GetPciCfgInfo(const ADAPTER_INFO* record);
// The same in a given list.
PCI_DEV_INFO* FindPciDevInfo(NODE_LIST* list, uint32_t domain, uint32_t bus, uint32_t device,
                             uint32_t function);

// 1 with the system pci.ids path in the 512-byte buffer, or 0.
int FindPciIdsFile(char* path);
ORVN_C_EXPORT int FindVM2PciIdsFile(char* path);
// Vendor and product names of an entry from the maker's or the system's
// pci.ids file. 0, or -1 when no ids file applies (the names then say
// "Unknown vendor" and "Unknown device" with the ids).
int GetProdInfo(const PCI_DEV_INFO* dev, const char* sys_ids, const char* maker_ids,
                char* vendor, size_t vendor_capacity, char* product, size_t product_capacity,
                int unused);
// 1 with the name of the subsystem line that follows line line_no of the
// file and carries the two ids, else 0.
int CheckSubvendorId(const char* ids_path, uint32_t line_no, uint16_t svid, uint16_t ssid,
                     char* name, size_t capacity);
// pci_base_addr and pci_base_addr2 from the function's sysfs resource file.
void GetPciBaseAddr(ADAPTER_INFO* record);
// Chip revision, bond id and the family's bus facts.
void GetSpecialDevInfo(ADAPTER_INFO* record, const PCI_DEV_INFO* dev);
// Discovery's two services that the completion uses (FindTslyPciIdsFile
// and ReadDriverGenInfoLinux); discovery installs them at start-up. A null
// entry means no maker's ids file and no PHY facts.
struct PciCompletionHooks {
  int (*find_maker_pci_ids)(char* path);  // 512-byte buffer; 1 found, 0 none
  uint32_t (*read_driver_gen_info)(ADAPTER_INFO* record);
};
extern PciCompletionHooks pci_completion_hooks;

// Completes every record of tsmapi's phy_list from the PCI list (which it
// builds into tsmapi.pci_list) and drops the unmanaged virtual functions.
void UpdateAdapterInfo();
