// Placeholders of the NIC settings, DCB and transceiver back-end (see settings.h).
#include "settings/settings.h"

#include "mgmtapi/family_stub.h"

ORVN_FAMILY_STUB(void, RestoreAdvNicParameters, (), (), (void)0)
ORVN_FAMILY_STUB(uint32_t, GetEthtoolLinkInfo, (ADAPTER_INFO* record, OV_ETHTOOL_LINK_INFO* info), (record, info), kFamilyNotBuilt)
ORVN_FAMILY_STUB(int, GetCurrentVal, (ADAPTER_INFO* record, const char* key, char* buffer, uint32_t* length), (record, key, buffer, length), -1)
ORVN_FAMILY_STUB(uint32_t, SetCurrentVal, (ADAPTER_INFO* record, const char* key, const char* value), (record, key, value), kFamilyNotBuilt)
ORVN_FAMILY_STUB(int, NicSupportedWolMagic, (ADAPTER_INFO* record, uint32_t* supported), (record, supported), -1)
ORVN_FAMILY_STUB(int, EthtoolGetRingBufferInfo, (ADAPTER_INFO* record, ethtool_ringparam* ring), (record, ring), -1)
ORVN_FAMILY_STUB(uint32_t, GetSpeedDuplexEnumFromEthtool, (ADAPTER_INFO* record, char* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetFlowControlEnumFromEthtool, (ADAPTER_INFO* record, char* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetRoCEStatusEnumFromSysfs, (ADAPTER_INFO* record, char* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetRoCEMtuEnumFromSysfs, (ADAPTER_INFO* record, char* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetRxVlanOffloadEnum, (ADAPTER_INFO* record, char* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetTxVlanOffloadEnum, (ADAPTER_INFO* record, char* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, ov_chk_drvr_for_nvm_cfg, (ADAPTER_INFO* record, uint32_t* older), (record, older), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, ov_chk_drvr_for_nvm_default_restore, (ADAPTER_INFO* record, uint32_t* supported), (record, supported), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, ov_chk_drvr_for_keen_link_info, (ADAPTER_INFO* record, uint32_t* capable), (record, capable), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, ov_get_keen_link_info, (const char* ifname, uint32_t* value, uint32_t* second), (ifname, value, second), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, ov_get_sys_lockdown_info, (const char* ifname, uint32_t* capability, uint32_t* state), (ifname, capability, state), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, CommitDcbxCfgParams, (ADAPTER_INFO* record, _OV_DCBX_CFG_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, SetDcbxCfgParams, (ADAPTER_INFO* record, _OV_DCBX_CFG_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetDcbxCfgParams, (ADAPTER_INFO* record, _OV_DCBX_CFG_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetDcbxParams, (ADAPTER_INFO* record, _OV_DCBX_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetLldpParams, (ADAPTER_INFO* record, _OV_LLDP_PARAMS* params), (record, params), kFamilyNotBuilt)
