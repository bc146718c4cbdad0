// Placeholders of the fourth-generation (family 483XX) back-end (see family483xx.h).
#include "family483xx/family483xx.h"

#include "mgmtapi/family_stub.h"

ORVN_FAMILY_STUB(uint32_t, Set483XXUbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, SetFinchPUbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get483XXUbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get483XXFinchPUbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set483XXFcoeCfg, (ADAPTER_INFO* record, const uint8_t* data, uint32_t length), (record, data, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set483XXIscsiCfg, (ADAPTER_INFO* record, const uint8_t* data, uint32_t length), (record, data, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get483XXFcoeCfg, (ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get483XXIscsiCfg, (ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set483XXDcbNvramCfg, (ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, SetFinchPDcbNvramCfg, (ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get483XXDcbNvramCfg, (ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetFinchPDcbNvramCfg, (ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg), (record, cfg), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, W8_SFP_Decode_Cmd, (ADAPTER_INFO* record, _OV_SFP_DATA* data), (record, data), kFamilyNotBuilt)
