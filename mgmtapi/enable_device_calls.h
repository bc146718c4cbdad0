// Boot-device predicates: whether the host boots from an adapter (or, for
// an iSCSI or FCoE child function, from its parent).
#pragma once

#include <cstdint>

#include "host/adapter.h"

// By handle, looked up under the API lock in the physical adapters, then
// the iSCSI and FCoE children: 1 or 0, and 4 for an unknown handle (which
// reads as true to a caller testing for non-zero).
uint32_t IsBootDev(uint32_t handle);
uint32_t IsISCSIBootDevNDIS(uint32_t handle);
uint32_t IsISCSIBootDevHBA(uint32_t handle);
uint32_t IsFcoeBootDevHBA(uint32_t handle);

// The same tests on a record; IsNicBootDev first moves from a child to its parent.
bool IsNicBootDev(const ADAPTER_INFO* record);
bool IsNicISCSIBootDev(const ADAPTER_INFO* record);
bool IsNicFcoeBootDev(const ADAPTER_INFO* record);
