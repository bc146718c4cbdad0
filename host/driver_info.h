// What a driver says of itself: one ethtool request with its retry under
// the "p" name, the driver information request (ETHTOOL_GDRVINFO), the old
// 1G driver's text file and the identity of an offload child's driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/adapter.h"
#include "orvn/export.h"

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
// One ethtool request on the record's interface, sent once more on the
// "p" name when the driver answers EOPNOTSUPP. data is the request block;
// *retried tells whether the answer came from the "p" name. 0 or errno.
int EthtoolRequest(const ADAPTER_INFO* record, void* data, bool* retried);

// Fills the record's driver, versions, bus address, firmware text and
// family from the driver's answer: 0, or -1.
int EthtoolGetDrvInfo(ADAPTER_INFO* record);
// The tsx2130 driver's "/proc/net/nicinfo/<name>.info" into details: 1
// read (and the media type learnt), 0 not.
int GetDrvInfo(ADAPTER_INFO* record, NICINFO_DRV_INFO* details, uint32_t size);
// Driver, texts and identity of an iSCSI or FCoE offload child. 1.
int GetDevInfoFromEnum(ADAPTER_INFO* child);
// The driver's permanent address: 0, or 28.
ORVN_C_EXPORT uint32_t EthtoolGetPermAddr(ADAPTER_INFO* record);
