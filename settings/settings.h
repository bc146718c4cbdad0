// Calls of the NIC settings, DCB and transceiver back-end that the rest of the library uses.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "host/ethtool_link.h"
#include "host/family_records.h"
#include "orvn/export.h"
#include "ov_sfp_decode.h"  // GetSFPDataJSON

// Permanent MAC into permanent_mac_addr: 0, 36, or the family reader's status.
ORVN_C_EXPORT uint32_t GetPermMacAddr(ADAPTER_INFO* record);

// Saved settings and advanced parameters.
// Runs with the API lock held and must not take it.
void RestoreAdvNicParameters();
int GetCurrentVal(ADAPTER_INFO* record, const char* key, char* buffer, uint32_t* length);
uint32_t SetCurrentVal(ADAPTER_INFO* record, const char* key, const char* value);
int NicSupportedWolMagic(ADAPTER_INFO* record, uint32_t* supported);
int EthtoolGetRingBufferInfo(ADAPTER_INFO* record, ethtool_ringparam* ring);
uint32_t GetSpeedDuplexEnumFromEthtool(ADAPTER_INFO* record, char* buffer, uint32_t* length);
uint32_t GetFlowControlEnumFromEthtool(ADAPTER_INFO* record, char* buffer, uint32_t* length);
uint32_t GetRoCEStatusEnumFromSysfs(ADAPTER_INFO* record, char* buffer, uint32_t* length);
uint32_t GetRoCEMtuEnumFromSysfs(ADAPTER_INFO* record, char* buffer, uint32_t* length);
uint32_t GetRxVlanOffloadEnum(ADAPTER_INFO* record, char* buffer, uint32_t* length);
uint32_t GetTxVlanOffloadEnum(ADAPTER_INFO* record, char* buffer, uint32_t* length);
uint32_t ov_chk_drvr_for_nvm_cfg(ADAPTER_INFO* record, uint32_t* older);
uint32_t ov_chk_drvr_for_nvm_default_restore(ADAPTER_INFO* record, uint32_t* supported);
uint32_t ov_chk_drvr_for_keen_link_info(ADAPTER_INFO* record, uint32_t* capable);
uint32_t ov_get_keen_link_info(const char* ifname, uint32_t* value, uint32_t* second);
uint32_t ov_get_sys_lockdown_info(const char* ifname, uint32_t* capability, uint32_t* state);

// DCB and LLDP.
uint32_t CommitDcbxCfgParams(ADAPTER_INFO* record, _OV_DCBX_PARAMS* params);
uint32_t SetDcbxCfgParams(ADAPTER_INFO* record, _OV_DCBX_PARAMS* params);
uint32_t GetDcbxCfgParams(ADAPTER_INFO* record, _OV_DCBX_PARAMS* params);
uint32_t GetDcbxParams(ADAPTER_INFO* record, _OV_DCBX_PARAMS* params);
uint32_t GetLldpParams(ADAPTER_INFO* record, _OV_LLDP_PARAMS* params);

// Built elsewhere: the transceiver decoders (ov_sfp_decode.h) and readLine
// (settings/iscsi_iface.h).
