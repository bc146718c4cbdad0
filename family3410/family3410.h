// Calls of the second-generation (family 3410) back-end that the rest of the library uses.
//
// Not built yet: every call below is a placeholder that answers the
// not-supported status (36), or the neutral answer noted beside it, until
// this family's back-end is written; tests answer in its place through
// family_stub.h. Placeholders: all calls of this header.
#pragma once

#include <cstdint>

#include "mgmtapi/adapter.h"
#include "mgmtapi/family_records.h"

// Driver facts, identity and firmware.
uint32_t Read3410VbdDrvInfo(ADAPTER_INFO* record);
uint32_t V41GetTSLYNicInfo(_OV_TSLY_ADAPTER_INFO_EX* details, ADAPTER_INFO* record, uint32_t unused);
uint32_t GetVelkPermMacAddr(ADAPTER_INFO* record);
uint32_t Get3410FwInfo(ADAPTER_INFO* record, _OV_FW_INFO_3410* info);

// NVRAM configuration.
uint32_t Set3410UbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Get3410UbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Set3410IscsiCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Get3410IscsiCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
