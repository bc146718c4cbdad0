/* The management processors of 1G-line adapters as a separately built
 * caller sees them: the configuration image, the data and web-data images
 * in NVRAM, the processor's shared memory, events for the running
 * management firmware, the port's management-enable state and the two key
 * words. Every call takes an adapter handle and returns a status of
 * ovmapi_status.h; an adapter of another family gives 36, but
 * OVmapiSetMgmtConfig with a buffer and a length of 0 has nothing to write
 * and returns 0 at once, whatever the adapter's family. */
#ifndef OVMAPI_MGMT_CPU_H
#define OVMAPI_MGMT_CPU_H

#include <stdint.h>

#include "orvn/export.h"
#include "ovmapi_status.h"

/* Bits of OVmapiGetMgmtProcessors. */
enum {
  OVMAPI_MGMT_CPU_ASF = 0x1,
  OVMAPI_MGMT_CPU_ASIC_1_2 = 0x2, /* the port's ASIC code is 1 or 2 */
  OVMAPI_MGMT_CPU_APE = 0x4
};

/* Size of the management processor's shared-memory window. */
enum { OVMAPI_MGMT_SHARED_MEM_SIZE = 4096 };

#ifdef __cplusplus
/* Exported under names that encode their parameter types. */
ORVN_EXPORT uint32_t OVmapiGetMgmtOTPKeys(uint32_t handle, uint32_t* first, uint32_t* second);
ORVN_EXPORT uint32_t OVmapiGetMgmtProcessors(uint32_t handle, uint32_t* bits);

ORVN_EXPORT uint32_t OVmapiCreateMgmtWebData(uint32_t handle, uint32_t length);
ORVN_EXPORT uint32_t OVmapiSetMgmtWebData(uint32_t handle, uint32_t offset, void* buffer,
                                          uint32_t length);
ORVN_EXPORT uint32_t OVmapiGetMgmtWebData(uint32_t handle, uint32_t offset, void* buffer,
                                          uint32_t length);
ORVN_EXPORT uint32_t OVmapiGetMgmtWebDataLength(uint32_t handle, uint32_t* length);

ORVN_EXPORT uint32_t OVmapiCreateMgmtData(uint32_t handle, uint32_t length);
ORVN_EXPORT uint32_t OVmapiSetMgmtData(uint32_t handle, uint32_t offset, void* buffer,
                                       uint32_t length);
ORVN_EXPORT uint32_t OVmapiGetMgmtData(uint32_t handle, uint32_t offset, void* buffer,
                                       uint32_t length);
ORVN_EXPORT uint32_t OVmapiGetMgmtDataLength(uint32_t handle, uint32_t* length);

ORVN_EXPORT uint32_t OVmapiGetMgmtSharedMem(uint32_t handle, uint32_t offset, void* buffer,
                                            uint32_t length);

ORVN_EXPORT uint32_t OVmapiSetMgmtConfig(uint32_t handle, void* buffer, uint32_t length);
ORVN_EXPORT uint32_t OVmapiGetMgmtConfig(uint32_t handle, void* buffer, uint32_t length);
ORVN_EXPORT uint32_t OVmapiGetMgmtConfigLength(uint32_t handle, uint32_t* length);

/* Posts 0x80000000 | c << 24 | b << 16 | a << 8 | 0x12 to the management
 * firmware, after copying the message (a multiple of 4 bytes) into its
 * shared buffer. */
ORVN_EXPORT uint32_t OVmapiAssertMgmtEvent(uint32_t handle, unsigned char a, unsigned char b,
                                           unsigned char c, void* message, uint32_t length);

ORVN_EXPORT uint32_t OVmapiSetMgmtEnableState(uint32_t handle, uint32_t state);
ORVN_EXPORT uint32_t OVmapiGetMgmtEnableState(uint32_t handle, uint32_t* state);
#endif

#endif
