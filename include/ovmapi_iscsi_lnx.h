/* iSCSI interface definitions (open-iscsi iface files) of one adapter port
 * of the iSCSI offload driver: the exchanged record, the exported calls and
 * the platform facts found when the library is loaded. */
#ifndef OVMAPI_ISCSI_LNX_H
#define OVMAPI_ISCSI_LNX_H

#include <stddef.h>
#include <stdint.h>

#include "orvn/export.h"

struct _ADAPTER_INFO;

/* Address configuration and family. */
enum {
  OVMAPI_ISCSI_ADDR_DHCP = 1, /* or IPv6 automatic */
  OVMAPI_ISCSI_ADDR_STATIC = 2,
  OVMAPI_ISCSI_ADDR_NONE = 3,
  OVMAPI_ISCSI_FAMILY_IPV6 = 0,
  OVMAPI_ISCSI_FAMILY_IPV4 = 1,
};
/* Operations. */
enum {
  OVMAPI_ISCSI_OP_READ = 1,
  OVMAPI_ISCSI_OP_UPDATE = 2,
  OVMAPI_ISCSI_OP_CREATE = 3,
  OVMAPI_ISCSI_OP_DELETE = 4,
};

typedef struct _OVMAPI_ISCSI_CONFIG_LNX {
  uint32_t mark;             /* 1 in every record GetISCSIConfig2 writes */
  char iface_name[256];      /* name of the iface file */
  char initiator_name[256];  /* at most 255 characters */
  uint32_t addr_config;      /* OVMAPI_ISCSI_ADDR_* */
  uint32_t addr_family;      /* OVMAPI_ISCSI_FAMILY_* */
  int32_t vlan_id;           /* -1 none */
  int32_t iface_num;         /* -1 none */
  uint8_t ipv4_addr[4];      /* network byte order */
  uint8_t ipv4_mask[4];      /* network byte order; all ones when unknown */
  uint32_t ipv4_static;      /* all ones for a static IPv4 address */
  uint8_t ipv6_addr[16];     /* network byte order */
  int32_t ipv6_prefix;       /* -1 unknown */
  uint32_t reserved[5];
  uint32_t operation;        /* OVMAPI_ISCSI_OP_* */
  uint32_t done;             /* cleared by SetISCSIConfig2 */
} OVMAPI_ISCSI_CONFIG_LNX;

/* Distribution type: 0 unknown, 1 Red Hat, 2 SuSE. */
typedef enum { DISTRO_UNKNOWN = 0, DISTRO_REDHAT = 1, DISTRO_SUSE = 2 } DistroType;

typedef struct _ISCSI_PLATFORM_INFO {
  int32_t distro;         /* DistroType */
  uint32_t major;
  uint32_t minor;         /* update or service-pack level */
  int32_t extended_keys;  /* iface.vlan_id, iface_num, initiatorname, subnet_mask */
  int32_t prefix;         /* iface.ipaddress may carry "/<prefix length>" */
  uint32_t reserved;
  const char* iface_dir;  /* null when the distribution is unknown */
} ISCSI_PLATFORM_INFO;

#ifdef __cplusplus
static_assert(sizeof(OVMAPI_ISCSI_CONFIG_LNX) == 592, "iSCSI iface record");
static_assert(offsetof(OVMAPI_ISCSI_CONFIG_LNX, iface_name) == 4, "iSCSI iface record");
static_assert(offsetof(OVMAPI_ISCSI_CONFIG_LNX, initiator_name) == 260, "iSCSI iface record");
static_assert(offsetof(OVMAPI_ISCSI_CONFIG_LNX, addr_config) == 516, "iSCSI iface record");
static_assert(offsetof(OVMAPI_ISCSI_CONFIG_LNX, vlan_id) == 524, "iSCSI iface record");
static_assert(offsetof(OVMAPI_ISCSI_CONFIG_LNX, ipv4_addr) == 532, "iSCSI iface record");
static_assert(offsetof(OVMAPI_ISCSI_CONFIG_LNX, ipv4_static) == 540, "iSCSI iface record");
static_assert(offsetof(OVMAPI_ISCSI_CONFIG_LNX, ipv6_addr) == 544, "iSCSI iface record");
static_assert(offsetof(OVMAPI_ISCSI_CONFIG_LNX, ipv6_prefix) == 560, "iSCSI iface record");
static_assert(offsetof(OVMAPI_ISCSI_CONFIG_LNX, operation) == 584, "iSCSI iface record");
static_assert(offsetof(OVMAPI_ISCSI_CONFIG_LNX, done) == 588, "iSCSI iface record");
static_assert(offsetof(ISCSI_PLATFORM_INFO, iface_dir) == 24, "platform facts");
extern "C" {
#endif

/* Set once when the library is loaded. */
ORVN_EXPORT extern ISCSI_PLATFORM_INFO s_PlatformInfo;

/* Null records: *count := the number of files in the iface folder (an
 * upper bound), 0. Otherwise *count is the records' capacity on entry and
 * the number filled on return: 0; 3 when the port has more iface files
 * than the capacity (*count then holds the folder's file count); 5 for a
 * null adapter or count; 6 when the distribution was not recognised; 8
 * when the folder cannot be listed. */
ORVN_EXPORT uint32_t GetISCSIConfig2(struct _ADAPTER_INFO* adapter,
                                     OVMAPI_ISCSI_CONFIG_LNX* records, uint32_t* count);
/* Applies each record's operation; single failures are logged. 0, 5, 6. */
ORVN_EXPORT uint32_t SetISCSIConfig2(struct _ADAPTER_INFO* adapter,
                                     OVMAPI_ISCSI_CONFIG_LNX* records, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
