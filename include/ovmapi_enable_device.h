/* Taking an adapter's network interface down and up, and passing one
 * network-device request of the caller's to an adapter's interface. */
#ifndef OVMAPI_ENABLE_DEVICE_H
#define OVMAPI_ENABLE_DEVICE_H

#include <stdint.h>

#include "ovmapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operations of OVmapiEnableDevice. */
enum { OVMAPI_DEVICE_DOWN = 0, OVMAPI_DEVICE_UP = 1, OVMAPI_DEVICE_RESTART = 2 };

/* Refused for adapters the host boots from (251, 254) and for offload
 * child functions (200). */
ORVN_EXPORT uint32_t OVmapiEnableDevice(uint32_t handle, uint32_t operation);

/* data begins with an interface request (struct ifreq) naming the
 * adapter's interface; the driver may answer on the name with a "p" before
 * it, which is then written there. The three reserved words are ignored.
 * *error receives the errno of a failed request (28). */
ORVN_EXPORT uint32_t OVmapiDoNicIOCTL(uint32_t handle, uint32_t request, void* data,
                                      uint32_t reserved1, uint32_t reserved2, uint32_t reserved3,
                                      int* error);

#ifdef __cplusplus
}
#endif

#endif
