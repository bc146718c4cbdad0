// Calls of the second-generation (family 3410) back-end that the rest of the library uses.
//
// Built: Get3410FwInfo (fw_info.cpp). The other calls are placeholders
// that answer the not-supported status (36) until they are written; tests
// answer in their place through family_stub.h.
#pragma once

#include <cstdint>

#include "mgmtapi/adapter.h"
#include "mgmtapi/family_records.h"
#include "ov_fw_info_3410.h"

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

namespace family3410 {
// The version text of the image at an NVM offset into text (at least 16
// bytes; empty when the type has none or a read fails) and, for the boot
// agent and the iSCSI boot image, fields of the record when one is given.
// A text of 16 raw bytes is not terminated here.
void fw_ver_string(ADAPTER_INFO* record, uint32_t offset, uint32_t type, char* text,
                   _OV_FW_INFO_3410* info, uint32_t byte_count);
// The linear NVM address of a flash address; -1 when a register read fails.
int64_t xlate_flash_virt_addr(ADAPTER_INFO* record, uint32_t physical);
}  // namespace family3410
