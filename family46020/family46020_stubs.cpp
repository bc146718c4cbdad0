// Placeholders of the 10G line (family 46020) back-end (see family46020.h).
#include "family46020/family46020.h"

#include "mgmtapi/family_stub.h"


ORVN_FAMILY_STUB(uint32_t, Set46020NicVLanCfg, (ADAPTER_INFO* record, _OV_VLAN_TABLE_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get46020NicVLanCfg, (ADAPTER_INFO* record, _OV_VLAN_TABLE_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set46020FLRCfg, (ADAPTER_INFO* record, uint32_t enable), (record, enable), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get46020FLRCfg, (ADAPTER_INFO* record, uint32_t* value), (record, value), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetNivPortProfile, (ADAPTER_INFO* record, _OV_NIV_PORT_PROFILE* profile), (record, profile), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set46020NivCfg, (ADAPTER_INFO* record, _OV_NIV_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get46020NivCfg, (ADAPTER_INFO* record, _OV_NIV_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set46020NicPartCfg, (ADAPTER_INFO* record, _OV_NIC_PART_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get46020NicPartCfg, (ADAPTER_INFO* record, _OV_NIC_PART_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, ConfigNicPartMAC, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set46020UbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get46020UbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, SetDcbNvramCfg, (ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetDcbNvramCfg, (ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set46020ResCfg, (ADAPTER_INFO* record, _OV_RES_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get46020ResCfg, (ADAPTER_INFO* record, _OV_RES_CFG* cfg, ADAPTER_INFO* work), (record, cfg, work), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, SetSRIOVforSF, (ADAPTER_INFO* record, uint32_t enable, uint32_t count), (record, enable, count), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetSRIOVforSF, (ADAPTER_INFO* record, uint32_t* enable, uint32_t* count), (record, enable, count), kFamilyNotBuilt)
