/* ASF (Alert Standard Format) as a separately built caller sees it: the
 * system's ASF! and SMBIOS facts, the ASF configuration of a 1G-line
 * adapter in the record _OV_ASF_TABLE, and a copy of physical memory.
 * The record's layout binds; the offsets below are checked at compile
 * time. */
#ifndef OVMAPI_ASF_H
#define OVMAPI_ASF_H

#include <stddef.h>
#include <stdint.h>

#include "orvn/export.h"
#include "ovmapi_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record of versions 7 and 8 (1604 bytes). Byte 0 is the version, 4 to
 * 8; the version decides the fields after the first part (bytes 0-231),
 * which follow one another without gaps:
 *   4 (read from a format-4 image): second part, CRC word, version text
 *     (452 bytes);
 *   4 (read from a format-5 or -6 image): the first 5 bytes of the
 *     community block, second part, CRC word, version text (457 bytes);
 *   5: community block, second part, CRC word, version text, image format
 *     (488 bytes);
 *   6: as 5 with an 80-byte extension before the CRC word (568 bytes);
 *   7 and 8: as below.
 * Multi-byte ASF fields keep the byte order of the adapter's image. */
typedef struct _OV_ASF_TABLE {
  uint8_t version;                /* 0: structure version (in the image: its format) */
  uint8_t ipmi_byte;              /* 1 */
  uint8_t image_length_be[2];     /* 2-3: length of a format-6 image, big-endian */
  uint8_t watchdog_reset;         /* 4 */
  uint8_t poll_wait;              /* 5 */
  uint8_t system_id[2];           /* 6-7 */
  uint8_t iana_id[4];             /* 8-11 */
  uint8_t reserved_12[6];
  uint8_t alert_count;            /* 18: at most 8 */
  uint8_t alert_length;           /* 19: 12 when written */
  uint8_t alerts[8][12];          /* 20-115 */
  uint8_t control_count;          /* 116: at most 8 */
  uint8_t control_length;         /* 117: 4 when written */
  uint8_t reserved_118[2];
  uint8_t controls[8][4];         /* 120-151 */
  uint8_t rmcp_caps[7];           /* 152-158 */
  uint8_t rmcp_completion;        /* 159 */
  uint8_t rmcp_iana_id[4];        /* 160-163 */
  uint8_t rmcp_special_command;   /* 164 */
  uint8_t rmcp_special_param[2];  /* 165-166 */
  uint8_t rmcp_boot_options[2];   /* 167-168 */
  uint8_t rmcp_oem_params[2];     /* 169-170 */
  uint8_t reserved_171;
  uint8_t seeprom_address;        /* 172 */
  uint8_t smbus_count;            /* 173: at most 14 */
  uint8_t smbus_addresses[14];    /* 174-187 */
  uint8_t mgmt_enable;            /* 188: bit 0, management firmware enabled on the port */
  uint8_t reserved_189[3];
  uint8_t system_uuid[16];        /* 192-207 */
  uint8_t reserved_208[24];
  uint8_t community[32];          /* 232 */
  uint8_t second_part[200];       /* 264: carried, not interpreted */
  uint8_t extension[1108];        /* 464 */
  uint8_t crc[4];                 /* 1572: the image's CRC word as stored */
  char asf_version[16];           /* 1576: ASF firmware version text */
  uint32_t image_format;          /* 1592 */
  uint32_t image_length;          /* 1596: bytes */
  uint32_t firmware_kind;         /* 1600: version 8 only (OVMAPI_ASF_KIND_*) */
} OV_ASF_TABLE;

/* Sizes and positions of the smaller versions. */
enum {
  OV_ASF_FIRST_PART = 232,
  OV_ASF_SIZE_V4_FORMAT4 = 452,
  OV_ASF_SIZE_V4_FORMAT56 = 457,
  OV_ASF_SIZE_V5 = 488,
  OV_ASF_SIZE_V6 = 568,
  OV_ASF_SIZE_V7 = 1604
};

/* Firmware kind bits (version 8). */
enum {
  OVMAPI_ASF_KIND_MAJOR_ABOVE_5 = 0x1,
  OVMAPI_ASF_KIND_IPMI = 0x2,
  OVMAPI_ASF_KIND_OMX_CONFIG = 0x4
};

#ifdef __cplusplus
static_assert(offsetof(OV_ASF_TABLE, watchdog_reset) == 4, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, iana_id) == 8, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, alert_count) == 18, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, alerts) == 20, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, control_count) == 116, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, controls) == 120, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, rmcp_caps) == 152, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, rmcp_iana_id) == 160, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, rmcp_oem_params) == 169, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, seeprom_address) == 172, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, smbus_addresses) == 174, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, mgmt_enable) == 188, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, system_uuid) == 192, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, community) == OV_ASF_FIRST_PART, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, second_part) == 264, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, extension) == 464, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, crc) == 1572, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, asf_version) == 1576, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, image_format) == 1592, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, image_length) == 1596, "ASF table");
static_assert(offsetof(OV_ASF_TABLE, firmware_kind) == 1600, "ASF table");
static_assert(sizeof(OV_ASF_TABLE) == OV_ASF_SIZE_V7, "ASF table");
#endif

/* Copies length bytes of physical memory at address: 0, 106 when /dev/mem
 * cannot be opened, 107 when the range cannot be mapped. */
ORVN_EXPORT uint32_t OVmapiGetBIOS(uint64_t address, char* buffer, uint32_t length);
/* The ASF! table and the system UUID of the platform firmware into the
 * first part of the record (its version byte must be 4 to 8). */
ORVN_EXPORT uint32_t OVmapiGetSystemASFTables(OV_ASF_TABLE* table);

#ifdef __cplusplus
}

/* Exported under names that encode their parameter types. */
ORVN_EXPORT uint32_t OVmapiGetASFTable(uint32_t handle, _OV_ASF_TABLE* table);
ORVN_EXPORT uint32_t OVmapiSetASFTable(uint32_t handle, _OV_ASF_TABLE* table);
#endif

#endif
