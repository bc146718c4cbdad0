// Placeholders of the family 483XX calls the NIC settings use (see family483xx.h).
#include "family483xx/family483xx.h"

#include "mgmtapi/family_stub.h"

// Gives ORVN_FAMILY_STUB, for each RoCE mode and MTU getter and setter, the return type, the name,
// the typed parameters, the same parameters as bare arguments and the code kFamilyNotBuilt, which
// the two calls returning int cast to fit their signature.
ORVN_FAMILY_STUB(uint32_t, get_current_roce_status, (ADAPTER_INFO* record, uint32_t* mode), (record, mode), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, get_current_roce_mtu, (ADAPTER_INFO* record, uint32_t* mtu), (record, mtu), kFamilyNotBuilt)
ORVN_FAMILY_STUB(int, GetRoCECurVal, (ADAPTER_INFO* record, char* value, uint32_t* length), (record, value, length), static_cast<int>(kFamilyNotBuilt))
ORVN_FAMILY_STUB(int, GetRoCECurMtuVal, (ADAPTER_INFO* record, char* value, uint32_t* length), (record, value, length), static_cast<int>(kFamilyNotBuilt))
ORVN_FAMILY_STUB(uint32_t, SetRoCECurVal, (ADAPTER_INFO* record, const char* value), (record, value), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, SetRoCECurMtuVal, (ADAPTER_INFO* record, const char* value), (record, value), kFamilyNotBuilt)
