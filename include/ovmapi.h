/* The management API (OVmapi*) as a separately built caller sees it: the
 * exported calls of start-up, enumeration, diagnostic mode and link status,
 * and the caller records they fill. Every record is a binary interface; the
 * offsets below are checked at compile time and must not change. */
#ifndef OVMAPI_H
#define OVMAPI_H

#include <stddef.h>
#include <stdint.h>

#include "orvn/export.h"
#include "ovmapi_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the management API. */
enum { OVMAPI_MAJOR_VERSION = 6, OVMAPI_MINOR_VERSION = 40, OVMAPI_BUILD_VERSION = 11 };

/* Family codes (nic_type). */
enum {
  OVMAPI_NIC_OTHER = 0,     /* another maker's adapter, or a driver the library does not serve */
  OVMAPI_NIC_2130 = 2,
  OVMAPI_NIC_UNKNOWN = 3,   /* not yet identified */
  OVMAPI_NIC_3410 = 4,
  OVMAPI_NIC_46020 = 5,
  OVMAPI_NIC_483XX = 6,
  OVMAPI_NIC_FLUMEN = 7,
  OVMAPI_NIC_ISCSI_CHILD = 103,
  OVMAPI_NIC_FCOE_CHILD = 105
};

/* Adapter flags. */
enum {
  OVMAPI_FLAG_NO_DRIVER = 0x01,   /* no driver bound to the function */
  OVMAPI_FLAG_ASF_POSSIBLE = 0x02,
  OVMAPI_FLAG_FCOE_STORAGE = 0x04,
  OVMAPI_FLAG_ISCSI_STORAGE = 0x08,
  OVMAPI_FLAG_FINCH = 0x10,
  OVMAPI_FLAG_ROOK = 0x20,
  OVMAPI_FLAG_FINCHP = 0x40
};

/* The identity block of an adapter (532 bytes): what OVmapiGetAllPhyNic
 * hands out per adapter, and bytes 8 to 539 of _OV_ADAPTER_INFO_EX. */
typedef struct _OV_ADAPTER_INFO {
  uint32_t nic_type;
  uint32_t handle;
  char title[120];
  char product_name[84];
  char description[120];
  uint32_t dhcp_enabled;
  char ip_addr[20];
  char subnet_mask[20];
  char gateway[20];
  uint32_t driver_loaded;
  char current_mac_addr[20];
  char permanent_mac_addr[20];
  char driver_version[40];
  uint8_t reserved[52];
} OV_ADAPTER_INFO;

/* PCI identity of one adapter (versions 1 and 2). */
typedef struct _OV_NIC_PCI_INFO {
  uint16_t version;
  uint16_t vendor_id;
  uint16_t device_id;
  uint16_t subsystem_vendor_id;
  uint16_t subsystem_id;
  char manufacturer[82];
  uint32_t revision_id;   /* version 2 from here on */
  uint32_t bus;
  uint32_t device;
  uint32_t function;
  int32_t slot_number;    /* -1 unknown */
  uint32_t mem_base_low;
  uint32_t mem_base_high;
  uint32_t irq;
} OV_NIC_PCI_INFO;

/* Link facts of one adapter. */
typedef struct _OV_LINK_STATUS {
  uint32_t link_up;
  uint32_t local_rx_status;
  uint32_t remote_rx_status;
  uint32_t autoneg;
  uint32_t req_speed_duplex;
  uint32_t full_duplex;
  uint32_t line_speed;
} OV_LINK_STATUS;

/* Extended link record (versions 1 to 4). */
typedef struct _OV_LINK_STATUS_EX {
  uint32_t version;
  OV_LINK_STATUS link;
  uint32_t speed_kbps;        /* 0 while the interface is not loaded */
  uint32_t driver_loaded;
  uint32_t drv_ver_major;
  uint32_t drv_ver_minor;
  uint32_t dhcp_enabled;      /* rows with IP facts: only when asked */
  char ip_addr[20];
  char subnet_mask[20];
  char gateway[20];
  char current_mac_addr[20];
  char permanent_mac_addr[20];
  uint8_t ipv6_addr[128];
  uint8_t reserved[320];      /* written by no call */
  uint32_t handle;
  uint8_t ipv6_gateway[32];
  uint32_t ipv6_word;
  uint32_t status;            /* 0, or 4 for an unknown handle (GetAllIPInfo) */
  uint32_t supported_flag;
  uint32_t mtu;
  uint32_t speed_mbps;        /* versions 2 to 4 */
  uint32_t pause_flags;       /* versions 3 and 4 */
  uint32_t temperature;       /* version 4 */
} OV_LINK_STATUS_EX;

/* Kinds of OVmapiGetIpAddrInfo. */
enum { OVMAPI_IP_ADDRESS = 0, OVMAPI_IP_SUBNET_MASK = 1, OVMAPI_IP_GATEWAY = 2 };
/* Bytes a caller's buffer of OVmapiGetIpAddrInfo must hold. */
enum { OVMAPI_IP_TEXT_SIZE = 256 };

#ifdef __cplusplus
static_assert(sizeof(OV_ADAPTER_INFO) == 532, "identity block");
static_assert(offsetof(OV_ADAPTER_INFO, title) == 8, "identity block");
static_assert(offsetof(OV_ADAPTER_INFO, dhcp_enabled) == 332, "identity block");
static_assert(offsetof(OV_ADAPTER_INFO, driver_loaded) == 396, "identity block");
static_assert(offsetof(OV_ADAPTER_INFO, permanent_mac_addr) == 420, "identity block");
static_assert(offsetof(OV_ADAPTER_INFO, driver_version) == 440, "identity block");
static_assert(offsetof(OV_ADAPTER_INFO, reserved) == 480, "identity block");

static_assert(offsetof(OV_NIC_PCI_INFO, manufacturer) == 10, "PCI record");
static_assert(offsetof(OV_NIC_PCI_INFO, revision_id) == 92, "PCI record");
static_assert(offsetof(OV_NIC_PCI_INFO, slot_number) == 108, "PCI record");
static_assert(offsetof(OV_NIC_PCI_INFO, irq) == 120, "PCI record");
static_assert(sizeof(OV_NIC_PCI_INFO) == 124, "PCI record");

static_assert(sizeof(OV_LINK_STATUS) == 28, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, link) == 4, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, speed_kbps) == 32, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, dhcp_enabled) == 48, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, ip_addr) == 52, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, current_mac_addr) == 112, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, permanent_mac_addr) == 132, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, ipv6_addr) == 152, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, handle) == 600, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, ipv6_gateway) == 604, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, ipv6_word) == 636, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, status) == 640, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, supported_flag) == 644, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, mtu) == 648, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, speed_mbps) == 652, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, pause_flags) == 656, "link record");
static_assert(offsetof(OV_LINK_STATUS_EX, temperature) == 660, "link record");
static_assert(sizeof(OV_LINK_STATUS_EX) == 664, "link record");
#endif

/* Start-up and shutdown (reference counted). */
ORVN_EXPORT uint32_t OVmapiInitializeEx(uint32_t flags);
ORVN_EXPORT uint32_t OVmapiInitialize(void);
ORVN_EXPORT uint32_t OVmapiUninitialize(void);
ORVN_EXPORT uint32_t OVmapiRefreshData(void);
ORVN_EXPORT uint32_t OVmapiGetVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
/* 0 when initialised, else 39. */
ORVN_EXPORT uint32_t OVmapiIsInitialized(void);

/* Diagnostic mode: exclusive use of an adapter across processes. */
ORVN_EXPORT uint32_t OVmapiInitDiag(uint32_t handle);
ORVN_EXPORT uint32_t OVmapiUnInitDiag(uint32_t handle);

/* Enumeration and names. */
ORVN_EXPORT uint32_t OVmapiGetNumPhyNicEx(uint32_t* count);
ORVN_EXPORT uint32_t OVmapiGetNumPhyNic(uint32_t* count);
ORVN_EXPORT uint32_t OVmapiGetAllPhyNicHandles(uint32_t* handles, uint32_t capacity);
ORVN_EXPORT uint32_t OVmapiGetHandleByServiceName(const char* name, uint32_t* handle);
ORVN_EXPORT uint32_t OVmapiGetServiceName(uint32_t handle, char* buffer, uint32_t length);
ORVN_EXPORT uint32_t OVmapiGetNicPciInfo(uint32_t handle, OV_NIC_PCI_INFO* info);
ORVN_EXPORT uint32_t OVmapiGetIpAddrInfo(uint32_t handle, uint32_t kind, char* buffer,
                                         uint32_t* length);

/* The identity blocks of every physical adapter, in handle order; 3 when
 * count is smaller than the number of adapters (nothing written). */
ORVN_EXPORT uint32_t OVmapiGetAllPhyNic(OV_ADAPTER_INFO* adapters, uint32_t count);

/* Link status; with_ip non-zero also refreshes and returns the IP facts. */
ORVN_EXPORT uint32_t RetrieveLinkStatusEx(uint32_t handle, OV_LINK_STATUS_EX* status,
                                          uint32_t with_ip);
/* IP facts for records whose handle word is set; per-record status 4 for an
 * unknown handle. 0, or 5 for a NULL array with a count. */
ORVN_EXPORT uint32_t GetAllIPInfo(OV_LINK_STATUS_EX** records, uint32_t count);

/* Semaphore helpers kept for callers of the library. */
ORVN_EXPORT int LockClose(int id);
ORVN_EXPORT int SemSignal(int id);
ORVN_EXPORT int SemOpen(int32_t key);

#ifdef __cplusplus
}
#endif

#endif
