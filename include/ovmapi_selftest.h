/* Hardware self-tests of an adapter and the stop and restart of its driver
 * around them. Every call needs the adapter held in diagnostic mode by the
 * caller (OVmapiInitDiag) and returns 0 when the test passed. */
#ifndef OVMAPI_SELFTEST_H
#define OVMAPI_SELFTEST_H

#include <stdint.h>

#include "ovmapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loopback kinds of OVmapiTestLoopBackEx. */
enum { OVMAPI_LOOPBACK_MAC = 0, OVMAPI_LOOPBACK_PHY = 1, OVMAPI_LOOPBACK_EXTERNAL = 3 };

ORVN_EXPORT uint32_t OVmapiTestControlRegistersEx(uint32_t handle);
ORVN_EXPORT uint32_t OVmapiTestMIIRegistersEx(uint32_t handle);
ORVN_EXPORT uint32_t OVmapiTestInternalMemoryEx(uint32_t handle);
ORVN_EXPORT uint32_t OVmapiTestInterruptEx(uint32_t handle);
ORVN_EXPORT uint32_t OVmapiTestLoopBackEx(uint32_t handle, uint32_t kind);
/* A duration of 0 blinks for 2 seconds. */
ORVN_EXPORT uint32_t OVmapiTestLEDsEx(uint32_t handle, uint32_t seconds);
ORVN_EXPORT uint32_t OVmapiTestEEPROMEx(uint32_t handle);
ORVN_EXPORT uint32_t OVmapiTestCPUEx(uint32_t handle);
ORVN_EXPORT uint32_t OVmapiTestASF(uint32_t handle);
ORVN_EXPORT uint32_t OVmapiSuspendDriverEx(uint32_t handle);
ORVN_EXPORT uint32_t OVmapiResumeDriverEx(uint32_t handle);

#ifdef __cplusplus
}

ORVN_EXPORT uint32_t OVmapiTestExternalMemoryEx(uint32_t handle, uint32_t size);
#endif

#endif
