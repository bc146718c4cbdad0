// Placeholders of the fourth-generation (family 483XX) back-end (see family483xx.h).
#include "family483xx/family483xx.h"

#include "mgmtapi/family_stub.h"

ORVN_FAMILY_STUB(uint32_t, Set483XXUbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, SetFinchPUbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get483XXUbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get483XXFinchPUbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, W8_SFP_Decode_Cmd, (ADAPTER_INFO* record, _OV_SFP_DATA* data), (record, data), kFamilyNotBuilt)
