// Calls of the second-generation (family 3410) back-end that the rest of the
// library uses: firmware information (fw_info.cpp) and the device functions
// (device.cpp). All NVM access goes through the velk driver's EEPROM
// requests, which move NVM bytes in stored order.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "host/family_records.h"
#include "ov_fw_info_3410.h"

typedef struct _OV_TSLY_ADAPTER_INFO_EX OV_TSLY_ADAPTER_INFO_EX;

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

// The port number := the PCI function number; always 0.
uint32_t Identify3410Port(ADAPTER_INFO* record);
// The management firmware's shared-memory base: 0 or 98.
uint32_t Get3410ShareMemBaseAddr(ADAPTER_INFO* record, uint32_t* base);
// Bus type, speed and width codes from configuration space; always 0.
uint32_t Get3410PciBusInfo(ADAPTER_INFO* record, OV_TSLY_ADAPTER_INFO_EX* info);
// Raw NVM bytes through the driver; the write carries the EEPROM write magic.
uint32_t V3410ReadEeprom(ADAPTER_INFO* record, uint32_t offset, uint8_t* buffer, uint32_t count);
uint32_t V3410WriteEeprom(ADAPTER_INFO* record, uint32_t offset, const uint8_t* data,
                          uint32_t count);
// NVM 0x000-0x2FF into a 768-byte buffer, its magic and four block CRCs
// checked: 0, 58, or the read's status.
uint32_t V3410RdTestNVRAM(ADAPTER_INFO* record, uint8_t* nvm);
// The port's iSCSI boot block (ISB_CFG on port 0, ISB_CFG2 on port 1): 0,
// 58, 235, or the read's status.
uint32_t Get3410IscsiCfgOffsetLen(ADAPTER_INFO* record, uint32_t* offset, uint32_t* length);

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
