// Adapter discovery: one record per physical interface of the host's
// interface list, filled from the list and from the driver's ethtool
// answers; the refresh of a record's driver facts; the PHY identity; the
// legacy driver-details file; offload-child identity; the maker's pci.ids.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/adapter.h"

struct ifi_info;

// Details of the old 1G driver's text file (92 bytes).
typedef struct _NICINFO_DRV_INFO {
  uint32_t first_word;
  uint16_t bus;
  uint8_t slot;
  uint8_t function;
  uint16_t vendor_id;
  uint16_t device_id;
  uint16_t subsystem_vendor_id;
  uint16_t subsystem_id;
  uint32_t memory;
  uint8_t bus_kind;      // 1 PCI, 2 PCI-X
  uint8_t reserved;
  uint8_t bus_width;     // 1 32-bit, 2 64-bit
  uint8_t bus_clock;     // 0x80 | clock code
  uint8_t irq;
  uint8_t permanent_mac[6];
  uint8_t pad0;
  uint32_t media;
  uint32_t speed;
  uint32_t duplex;
  uint32_t link;
  uint8_t current_mac[6];
  uint16_t drv_major;
  uint16_t drv_minor;
  uint16_t flag_word;
  uint32_t state;        // 0 normal, 5 suspended
  uint32_t advertisement;
  uint32_t forced;
  uint8_t reserved2[20];
} NICINFO_DRV_INFO;
static_assert(sizeof(NICINFO_DRV_INFO) == 92, "driver details");
static_assert(offsetof(NICINFO_DRV_INFO, media) == 32, "driver details");
static_assert(offsetof(NICINFO_DRV_INFO, current_mac) == 48, "driver details");
static_assert(offsetof(NICINFO_DRV_INFO, state) == 60, "driver details");

uint32_t ifi_tsmapi_print_all();
bool ifi_tsmapi_print(ADAPTER_INFO* record, const ifi_info* ifi);
bool isVnic(const char* name);
bool GetInfoFromEthtool(ADAPTER_INFO* record);
int EthtoolGetDrvInfo(ADAPTER_INFO* record);
uint32_t ReadDriverGenInfo(ADAPTER_INFO* record);
uint32_t ReadDriverGenInfoLinux(ADAPTER_INFO* record);
uint32_t GetPhyId(ADAPTER_INFO* record);
int GetDrvInfo(ADAPTER_INFO* record, NICINFO_DRV_INFO* details, uint32_t size);
int GetDevInfoFromEnum(ADAPTER_INFO* child);

extern char gpInstallationPath[512];
extern char gpModuleNamePath[512];
void GetInstallationPath();
// 1 with the path in the 512-byte buffer, or 0 with it cleared.
int FindTslyPciIdsFile(char* path);

// One ethtool request on the record's interface, sent once more on the
// "p" name when the driver answers EOPNOTSUPP. data is the request block;
// *retried tells whether the answer came from the "p" name. 0 or errno.
int EthtoolRequest(const ADAPTER_INFO* record, void* data, bool* retried);
