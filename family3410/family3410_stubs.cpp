// Placeholders of the second-generation (family 3410) back-end (see family3410.h).
#include "family3410/family3410.h"

#include "mgmtapi/family_stub.h"

// Each entry repeats its signature from family3410.h by hand, as type, name, parameters and bare
// argument names. A changed parameter type here would make an overload and leave the declared
// function undefined at link time. Get3410FwInfo has no entry because fw_info.cpp defines it.
ORVN_FAMILY_STUB(uint32_t, Read3410VbdDrvInfo, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, V41GetTSLYNicInfo, (_OV_TSLY_ADAPTER_INFO_EX* details, ADAPTER_INFO* record, uint32_t unused), (details, record, unused), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetVelkPermMacAddr, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set3410UbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get3410UbaCfg, (ADAPTER_INFO* record, OV_UBA_PARAMS* params), (record, params), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Set3410IscsiCfg, (ADAPTER_INFO* record, const uint8_t* data, uint32_t length), (record, data, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, Get3410IscsiCfg, (ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length), (record, buffer, length), kFamilyNotBuilt)
