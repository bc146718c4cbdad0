// Calls of the 10G line (family 46020) back-end that the rest of the library uses.
//
// Not built yet: every call below is a placeholder that answers the
// not-supported status (36), or the neutral answer noted beside it, until
// this family's back-end is written; tests answer in its place through
// family_stub.h. Placeholders: all calls of this header but IsOrvaneVM2.
#pragma once

#include <cstdint>

#include "mgmtapi/adapter.h"
#include "mgmtapi/family_records.h"

// Discovery and identity.
// The maker's own VM2 board (built): vendor and subsystem device id.
bool IsOrvaneVM2(const ADAPTER_INFO* record);
// 2 for a velki iSCSI transport, 1 for the 1G line's, else 0.
uint32_t FindIscsi();
uint32_t GetChildInfo(ADAPTER_INFO* record);
uint32_t GetIserChildInfo(ADAPTER_INFO* record);
uint32_t UpdateFcoeServiceName(ADAPTER_INFO* child);
bool IscsiDevBound(ADAPTER_INFO* child);
bool FcoeDeviceOnLine(ADAPTER_INFO* child);
uint32_t Identify46020Port(ADAPTER_INFO* record);
// Details may be null.
uint32_t ReadV60VbdDrvInfo(_OV_TSLY_ADAPTER_INFO_EX* details, ADAPTER_INFO* record, uint32_t unused);
uint32_t ReadV80VbdDrvInfo(_OV_TSLY_ADAPTER_INFO_EX* details, ADAPTER_INFO* record, uint32_t unused);
uint32_t Get46020PermMacAddr(ADAPTER_INFO* record);
uint32_t get_curr_temperature(ADAPTER_INFO* record);

// Firmware.
uint32_t Get46020FwInfo(ADAPTER_INFO* record, _OV_FW_INFO_46020* info);
uint32_t Write46020PhyFirmware(ADAPTER_INFO* record, const uint8_t* image, uint32_t length);

// NVRAM configuration blocks.
uint32_t Set46020NicVLanCfg(ADAPTER_INFO* record, _OV_VLAN_TABLE_CFG* cfg);
uint32_t Get46020NicVLanCfg(ADAPTER_INFO* record, _OV_VLAN_TABLE_CFG* cfg);
uint32_t Set46020FLRCfg(ADAPTER_INFO* record, uint32_t enable);
uint32_t Get46020FLRCfg(ADAPTER_INFO* record, uint32_t* value);
uint32_t GetNivPortProfile(ADAPTER_INFO* record, _OV_NIV_PORT_PROFILE* profile);
uint32_t Set46020NivCfg(ADAPTER_INFO* record, _OV_NIV_CFG* cfg);
uint32_t Get46020NivCfg(ADAPTER_INFO* record, _OV_NIV_CFG* cfg);
uint32_t Set46020ExtVpd(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Get46020ExtVpd(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
uint32_t Set46020NicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG* cfg);
uint32_t Get46020NicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG* cfg);
uint32_t ConfigNicPartMAC(ADAPTER_INFO* record);
uint32_t Set46020UbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Get46020UbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Set46020FcoeCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Set46020IscsiCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Get46020FcoeCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
uint32_t Get46020IscsiCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
uint32_t SetDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg);
uint32_t GetDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg);
uint32_t Set46020ResCfg(ADAPTER_INFO* record, _OV_RES_CFG* cfg);
uint32_t Get46020ResCfg(ADAPTER_INFO* record, _OV_RES_CFG* cfg, ADAPTER_INFO* work);

// SR-IOV and shared memory.
uint32_t get_num_vf_vc(ADAPTER_INFO* record, uint32_t* count);
uint32_t get_curr_config_method(ADAPTER_INFO* record, uint32_t* method);
uint32_t GetSRIOVSwitchStats(ADAPTER_INFO* record, OV_SRIOV_SWITCH_STATS* stats);
uint32_t GetSRIOVSwitchInfo(ADAPTER_INFO* record, _OV_SRIOV_SWITCH_INFO* info);
uint32_t GetSRIOVVFStats(ADAPTER_INFO* record, OV_SRIOV_SWITCH_STATS* stats, uint32_t capacity, _OV_SRIOV_VF_STATS* vfs);
uint32_t GetSRIOVVFInfo(ADAPTER_INFO* record, uint32_t* count, _OV_SRIOV_VF_INFO* vfs);
uint32_t SetSRIOVforSF(ADAPTER_INFO* record, uint32_t enable, uint32_t count);
uint32_t GetSRIOVforSF(ADAPTER_INFO* record, uint32_t* enable, uint32_t* count);
