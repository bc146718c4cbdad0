// Placeholders of the NIC settings, DCB and transceiver back-end (see settings.h).
#include "settings/settings.h"

#include "mgmtapi/family_stub.h"

ORVN_FAMILY_STUB(uint32_t, CommitDcbxCfgParams, (ADAPTER_INFO* record, _OV_DCBX_CFG_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, SetDcbxCfgParams, (ADAPTER_INFO* record, _OV_DCBX_CFG_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetDcbxCfgParams, (ADAPTER_INFO* record, _OV_DCBX_CFG_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetDcbxParams, (ADAPTER_INFO* record, _OV_DCBX_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetLldpParams, (ADAPTER_INFO* record, _OV_LLDP_PARAMS* params), (record, params), kFamilyNotBuilt)
