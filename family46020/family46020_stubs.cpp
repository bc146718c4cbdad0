// Placeholders of the 10G line (family 46020) back-end (see family46020.h).
#include "family46020/family46020.h"

#include "mgmtapi/family_stub.h"

ORVN_FAMILY_STUB(uint32_t, FindIscsi, (), (), 0)
ORVN_FAMILY_STUB(uint32_t, GetChildInfo, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetIserChildInfo, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, UpdateFcoeServiceName, (ADAPTER_INFO* child), (child), kFamilyNotBuilt)
ORVN_FAMILY_STUB(bool, IscsiDevBound, (ADAPTER_INFO* child), (child), false)
ORVN_FAMILY_STUB(bool, FcoeDeviceOnLine, (ADAPTER_INFO* child), (child), false)

ORVN_FAMILY_STUB(uint32_t, Write46020PhyFirmware, (ADAPTER_INFO* record, const uint8_t* image, uint32_t length), (record, image, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set46020ExtVpd, (ADAPTER_INFO* record, const uint8_t* data, uint32_t length), (record, data, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get46020ExtVpd, (ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set46020FcoeCfg, (ADAPTER_INFO* record, const uint8_t* data, uint32_t length), (record, data, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set46020IscsiCfg, (ADAPTER_INFO* record, const uint8_t* data, uint32_t length), (record, data, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get46020FcoeCfg, (ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get46020IscsiCfg, (ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(int, IsSriovSupported, (ADAPTER_INFO* record), (record), 0)
ORVN_FAMILY_STUB(uint32_t, get_num_vf_vc, (ADAPTER_INFO* record, uint32_t* count), (record, count), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetSRIOVSwitchStats, (ADAPTER_INFO* record, OV_SRIOV_SWITCH_STATS* stats), (record, stats), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetSRIOVSwitchInfo, (ADAPTER_INFO* record, _OV_SRIOV_SWITCH_INFO* info), (record, info), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetSRIOVVFStats, (ADAPTER_INFO* record, OV_SRIOV_SWITCH_STATS* stats, uint32_t capacity, _OV_SRIOV_VF_STATS* vfs), (record, stats, capacity, vfs), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetSRIOVVFInfo, (ADAPTER_INFO* record, uint32_t* count, _OV_SRIOV_VF_INFO* vfs), (record, count, vfs), kFamilyNotBuilt)
