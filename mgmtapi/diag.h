// Diagnostic mode (exclusive use of an adapter shared between processes)
// and the two call shapes built on it.
#pragma once

#include <cstdint>

#include "host/adapter.h"

// Enter and leave diagnostic mode for one live record; API lock held.
uint32_t InitDiag(ADAPTER_INFO* record);
uint32_t UnInitDiag(ADAPTER_INFO* record);

// Whether another process holds the adapter of handle in diagnostic mode:
// entering it fails with 63 (the port's other functions included) while
// this process holds none of them. Enters and leaves at once when it can.
bool DiagHeldElsewhere(uint32_t handle);

// Configuration shape: looks the handle up in phy_list into *copy and tells
// whether this process already holds it in diagnostic mode. 0, 39 or 4.
uint32_t CanDoDiag(uint32_t handle, uint32_t* in_diag, ADAPTER_INFO* copy);
// Raw-access shape: the caller must hold diagnostic mode (79), the adapter
// must be the maker's (36) and served by a supported driver (131).
uint32_t ValidateDiag(uint32_t handle, ADAPTER_INFO* copy);

// Records of phy_list sharing one port.
bool ArePortSiblings(const ADAPTER_INFO* a, const ADAPTER_INFO* b);
