// Placeholders of the adapter facts and details calls (see adapter_facts.h).
#include "mgmtapi/adapter_facts.h"

#include "mgmtapi/family_stub.h"

// The value at the end of an entry follows the return type: kFamilyNotBuilt for the uint32_t
// status calls, 0 for the int calls, which a truth test on IsNICEnabled reads as not enabled.
ORVN_FAMILY_STUB(uint32_t, GetPermMacAddr, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(int, GetPhyAddr, (ADAPTER_INFO* record), (record), 0)
ORVN_FAMILY_STUB(int, ReadTcpipInfoNET, (ADAPTER_INFO* record), (record), 0)
ORVN_FAMILY_STUB(int, IsNICEnabled, (ADAPTER_INFO* record), (record), 0)
ORVN_FAMILY_STUB(uint32_t, OVmapiGetTSLYNicInfoEx,
                 (uint32_t handle, _OV_TSLY_ADAPTER_INFO_EX* info), (handle, info),
                 kFamilyNotBuilt)
