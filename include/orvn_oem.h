/* The entry points of the firmware-update library as the server maker's
 * update tool calls them (oem_*), the two firmware-information exports, the
 * result codes and the adapter-information records. Every call returns an
 * unsigned 32-bit result code (0 success) unless stated, runs on the
 * caller's thread and leaves the management API as it found it. Calls that
 * reach adapters (all but oem_get_lib_version_info, oem_get_debug_info and
 * oem_text_for_error_code) run one at a time in the process: a call made
 * while another is running waits until that one has returned. Texts are
 * NUL-terminated; paths are ordinary file paths.
 *
 * A process may fork while a call (here or of the management API) is
 * running in another of its threads. The call goes on in the parent only.
 * The child may make calls of its own at once: they wait neither for the
 * parent's calls nor for the adapter records those calls were using, so the
 * child's refresh and last uninitialise of the management API return too.
 * From the child's first call on, an adapter the parent's call holds is held
 * by another process for the child, whose calls then fail on it as on any
 * adapter in use elsewhere. A child that only runs another program needs
 * nothing of this. */
#ifndef ORVN_OEM_H
#define ORVN_OEM_H

#include <stddef.h>
#include <stdint.h>

#include "orvn/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes; oem_text_for_error_code gives each one's text. */
enum {
  RET_SUCCESSFUL = 0,
  RET_REBOOT_REQUIRED = 1,
  RET_FW_ALREADY_INSTALLED = 2,
  RET_FWUPG_SKIPPED_MISC = 3,
  RET_DEVICE_ACCESS_FAILED = 4,
  RET_FWUPG_CANCELLED = 5,
  RET_DEPENDENCY_FAILURE = 6,
  RET_OPERATION_FAILED = 7,
  RET_FW_FILE_NOT_FOUND = 8,
  RET_FW_FILE_ACCESS_FAILED = 9,
  RET_DISCOV_FILE_NOT_FOUND = 10,
  RET_DISCOV_FILE_ACCESS_FAILED = 11,
  RET_DISCOV_FILE_CREATE_FAILED = 12,
  RET_VPD_CORRUPTION_DETECTED = 13,
  RET_FWUPG_FALIED_RESTORED_REBOOT_REQUIRED = 14,
  RET_FW_IMAGE_INTEGRITY_VALIDATION_FAILED = 15,
  RET_OVMAPI_INIT_FAILED = 101,
  RET_DISCOVER_DEVICE_FAILED = 102,
  RET_FW_IMAGE_INVALID = 103,
  RET_DEVICE_NOT_SUPPORTED = 104,
  RET_INITIALIZE_FAILED = 105,
  RET_FLASH_WITH_FILE_FAILED = 106,
  RET_XML_SYNTAX_ERROR = 107,
  RET_DIRECTORY_NOT_FOUND = 108,
  RET_INVALID_DUMP_FILE = 109,
  RET_RESTORE_FAILED = 110,
  RET_SHA256_AUTH_FAILED_ON_NVM_DUMP = 111,
  RET_MAC_SN_VALIDATION_FAILED = 112
};

/* One firmware item of an adapter record (1308 bytes, little-endian). */
enum { OEM_FW_ENTRY_COUNT = 20 };
typedef struct _OEM_FW_INFO {
  char fw_type[256];          /* "PXE", "MBI", "PHY", ... */
  char image_file[1024];      /* whole catalogue text, else the file's name */
  uint32_t active_ver[3];     /* the adapter's version, three numbers */
  uint32_t image_ver[3];      /* the offered image's version */
  uint8_t reserved_1304[4];   /* never written */
} OEM_FW_INFO;

/* One discovered adapter (27516 bytes, little-endian). Bytes the library
 * does not write keep what the caller put there. */
typedef struct _OEM_VENDOR_ADAPT_INFO {
  char adapter_name[1024];    /* catalogue name, else the branding name, else "" */
  char service_name[256];     /* interface name, or "VVVV.DDDD.SSSS.UUUU" */
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t subsystem_vendor_id;
  uint32_t subsystem_id;
  uint32_t segment;
  uint32_t bus;
  uint32_t device;
  uint32_t function;
  char slot_number[16];       /* "%08X" */
  char mac_address[20];       /* not terminated when all 20 are used */
  int32_t fw_count;           /* entries written, at most 20 */
  OEM_FW_INFO fw[OEM_FW_ENTRY_COUNT];
  uint8_t reserved_27512[4];  /* never written */
} OEM_VENDOR_ADAPT_INFO;

#ifdef __cplusplus
#define ORVN_OEM_ASSERT(c, m) static_assert(c, m)
#else
#define ORVN_OEM_ASSERT(c, m) _Static_assert(c, m)
#endif
ORVN_OEM_ASSERT(offsetof(OEM_FW_INFO, image_file) == 256, "firmware entry");
ORVN_OEM_ASSERT(offsetof(OEM_FW_INFO, active_ver) == 1280, "firmware entry");
ORVN_OEM_ASSERT(offsetof(OEM_FW_INFO, image_ver) == 1292, "firmware entry");
ORVN_OEM_ASSERT(offsetof(OEM_FW_INFO, reserved_1304) == 1304, "firmware entry");
ORVN_OEM_ASSERT(sizeof(OEM_FW_INFO) == 1308, "firmware entry");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, service_name) == 1024, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, vendor_id) == 1280, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, device_id) == 1284, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, subsystem_vendor_id) == 1288, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, subsystem_id) == 1292, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, segment) == 1296, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, bus) == 1300, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, device) == 1304, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, function) == 1308, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, slot_number) == 1312, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, mac_address) == 1328, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, fw_count) == 1348, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, fw) == 1352, "adapter record");
ORVN_OEM_ASSERT(offsetof(OEM_VENDOR_ADAPT_INFO, reserved_27512) == 27512, "adapter record");
ORVN_OEM_ASSERT(sizeof(OEM_VENDOR_ADAPT_INFO) == 27516, "adapter record");
#undef ORVN_OEM_ASSERT

/* Discovers the adapters against the firmware directory and writes the
 * discovery file. 0; 12 when no adapter qualifies or the file cannot be
 * written; 107 malformed NICFWData.xml; 108 no such directory; 101, 102. */
ORVN_C_EXPORT uint32_t oem_do_discovery_with_files(const char* discovery_file,
                                                   const char* firmware_dir);

/* Counts the adapters for which the firmware directory holds a valid image
 * and fills one record per adapter. There is no capacity argument: a
 * non-null records must hold one OEM_VENDOR_ADAPT_INFO for every adapter
 * this call finds. Ask with null first for the count; the second call
 * discovers anew, so give room for a few more if adapters may appear in
 * between. 0; 102 when none is found (count 0); 108; 101. */
ORVN_C_EXPORT uint32_t oem_get_adapter_info(void* records, int* count, const char* firmware_dir);

/* Flashes every firmware item of the discovery file that is not skipped,
 * writes each item's outcome ("action_status") and "takes_effect" back into
 * the file. 1 when something was flashed and nothing failed; 3 when
 * nothing was flashed; 106 when any item failed; 108, 10, 11, 101, 102. */
ORVN_C_EXPORT uint32_t oem_do_flash_with_file(const char* discovery_file,
                                              const char* firmware_dir);
/* Writes the whole NVM of the function at the PCI address into dump_file
 * (type "NVM"). 0; 7 other type or failed dump; 108 no such folder; 8 an
 * old dump cannot be removed; 3 no such function; 104 family without a
 * dump; 101, 102. */
ORVN_C_EXPORT uint32_t oem_get_full_flash_dump_PCI(const char* dump_file, const char* type,
                                                   int segment, unsigned bus, unsigned device,
                                                   unsigned function);
/* Flashes one image file onto the function at the PCI address ("-F" when
 * force). 1 success; 8 no such file; 3 no such function; 15 image not for
 * this function; the upgrade's codes otherwise. */
ORVN_C_EXPORT uint32_t oem_do_full_flash_PCI(const char* image_file, int force, int segment,
                                             int bus, unsigned device, unsigned function);

/* The library's version text (constant storage). */
ORVN_C_EXPORT const char* oem_get_lib_version_info(void);
/* Turns the library's log on, appending to path: 0, or 7 when the file
 * cannot be opened (the setting stays as it was). */
ORVN_C_EXPORT uint32_t oem_get_debug_info(const char* path);
/* The text of a result code (constant storage, not to be freed). */
ORVN_C_EXPORT const char* oem_text_for_error_code(int code);

/* Firmware versions of a multi-image package, or of every adapter's NVM,
 * written to an XML file. */
ORVN_C_EXPORT uint32_t orvane_internal_get_mbi_fw_info(const char* xml_file,
                                                       const char* package_file);
ORVN_C_EXPORT uint32_t orvane_internal_get_adapter_fw_info(const char* xml_file);

#ifdef __cplusplus
}
#endif

#endif
