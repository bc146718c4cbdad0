// Driver, bus and host facts of one adapter, and the adapter details call,
// as the registry's discovery and link-status code use them.
//
// Not built yet: the calls below are placeholders (they answer the
// not-supported status, or "not found" / "not usable") until the adapter
// facts and details calls are written; tests answer in their place through
// family_stub.h.
#pragma once

#include <cstdint>

#include "mgmtapi/adapter.h"
#include "mgmtapi/family_records.h"

// Permanent MAC into permanent_mac_addr: 0, 36, or the family reader's status.
uint32_t GetPermMacAddr(ADAPTER_INFO* record);
// PHY address into phy_addr: 1 found, 0 not.
int GetPhyAddr(ADAPTER_INFO* record);
// IPv4 and IPv6 facts of the record: 1 all read, 0 some failed.
int ReadTcpipInfoNET(ADAPTER_INFO* record);
// 1 when the interface or offload child is usable.
int IsNICEnabled(ADAPTER_INFO* record);
// The details record of one handle (versions 1 to 13).
uint32_t OVmapiGetTSLYNicInfoEx(uint32_t handle, _OV_TSLY_ADAPTER_INFO_EX* info);
