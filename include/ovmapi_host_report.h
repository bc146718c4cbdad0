/* The host report: a JSON document about the host and one port of a
 * family 483XX adapter, written to a file the caller names, and the line
 * writers and fact gatherers it is made of. String values are escaped for
 * JSON; a line holds at most 255 characters (its value is cut at a whole
 * character or escape). */
#ifndef OVMAPI_HOST_REPORT_H
#define OVMAPI_HOST_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include "orvn/export.h"
#include "ov_fw_info_483xx_ex.h"
#include "ovmapi_status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _ADAPTER_INFO; /* the library's adapter record, opaque to callers */

/* Text areas of the transceiver decoder. */
enum {
  OVMAPI_REPORT_TEXT = 256,          /* every text buffer below */
  OVMAPI_REPORT_IDENTITY_SLOTS = 6,  /* 1 vendor, 2 part number, 3 serial, 4 revision, 5 date */
  OVMAPI_REPORT_DIAG_SLOTS = 30,     /* 5 quantities of 6 slots */
  OVMAPI_REPORT_LANES = 8,
  OVMAPI_REPORT_NQN = 257
};

/* Module kinds of get_sfp_fw_info_per_func. */
enum { OVMAPI_MODULE_SFP = 0, OVMAPI_MODULE_QSFP = 1, OVMAPI_MODULE_NONE = 2 };

/* Writes the report for the port of the handle to path, replacing any file
 * there (a link is removed, not followed): 0, 4, 5, 36, 39, or 106 when the
 * file cannot be created. */
ORVN_EXPORT uint32_t OVmapiGetOEMRequestedInfo(uint32_t handle, const char* path);

/* The whole document for the family 483XX port named ifname; count is the
 * number of family 483XX records. 0, 5 (no file, no name or a count of 0),
 * or 39 (document left unfinished). */
ORVN_EXPORT uint32_t create_json_response(FILE* file, uint32_t count, const char* ifname);

/* One line each: 12, 16 or 20 spaces, the key, the value, a comma where
 * asked, a line feed. */
ORVN_EXPORT void add_host_info(FILE* file, const char* key, const char* value);
ORVN_EXPORT void add_adapter_port_info(FILE* file, const char* key, const char* value);
ORVN_EXPORT void add_adapter_port_info_bin(FILE* file, const char* key, uint32_t value);
ORVN_EXPORT void add_sfp_info(FILE* file, const char* key, const char* value, int comma);
ORVN_EXPORT void add_sfp_info_bin(FILE* file, const char* key, uint32_t value, int comma);
/* Indented by 24 spaces. */
ORVN_EXPORT void add_sfp_lane_diag_info(FILE* file, const char* key, const char* value,
                                        int comma);

/* The "adapterport" object. */
ORVN_EXPORT void add_adapter_port_entry_json(
    FILE* file, const struct _ADAPTER_INFO* port, const char* model, const char* serial,
    uint32_t status, uint32_t supported,
    const char (*identity)[OVMAPI_REPORT_TEXT], const char (*diagnostics)[OVMAPI_REPORT_TEXT],
    const OV_FW_INFO_483XX_EX* firmware, uint32_t current, const char* media,
    const uint32_t* lanes, uint8_t module_kind, const char* ipv6, uint8_t connector);

/* Firmware, VPD (model, serial) and transceiver facts of one port; the
 * status of the transceiver decoder, or 5 for a null pointer. */
ORVN_EXPORT uint32_t get_sfp_fw_info_per_func(
    struct _ADAPTER_INFO* port, char (*identity)[OVMAPI_REPORT_TEXT],
    char (*diagnostics)[OVMAPI_REPORT_TEXT], OV_FW_INFO_483XX_EX* firmware, char* model,
    char* serial, char* media, uint32_t* lanes, uint8_t* module_kind, uint8_t* connector);

/* "Auto", "UTP", ... of a media code: 0, or 5 for a null text. */
ORVN_EXPORT uint32_t get_media_type(uint32_t media, char* text);
/* The report's speed bits: 0, or 5 for a null output. */
ORVN_EXPORT uint32_t port_speed_info(uint32_t speed_cap_mask, uint32_t line_speed,
                                     uint32_t* supported, uint32_t* current);
/* /etc/nvme/hostnqn without its final line feed: 0, 5, or 106. */
ORVN_EXPORT uint32_t get_host_nqn(char* buffer);
/* The port's IPv6 address as text: 0, 5, or 235 for none. */
ORVN_EXPORT uint32_t get_ipv6_address(const struct _ADAPTER_INFO* port, char* text);
/* The distribution's name and type code (0 unknown, 1 RedHat, 2 SuSE,
 * 4 Ubuntu, 5 PowerKVM, 6 OracleLinux, 8 Citrix); 5 for a null name. */
ORVN_EXPORT uint32_t GetDistroTypeInternal(char* name);
/* The distribution's version text: 0, or 235. */
ORVN_EXPORT uint32_t GetOSDistroVersion(uint32_t type, char* text);
/* 1 when the first line of folder/name was read (trailing white space
 * removed, cut to size - 1 bytes), else 0. */
ORVN_EXPORT int ReadLineInternal(const char* folder, const char* name, char* buffer,
                                 uint32_t size);
/* 1 when folder/name exists, else 0. */
ORVN_EXPORT int DoesPathFileExists(const char* folder, const char* name);

#ifdef __cplusplus
}
#endif

#endif
