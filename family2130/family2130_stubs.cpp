// Placeholders of the 1G line (family 2130) back-end (see family2130.h).
#include "family2130/family2130.h"

#include "mgmtapi/family_stub.h"

ORVN_FAMILY_STUB(uint32_t, KQdiagTestRegisters, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagTestMii, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagTestIntMemory, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagTestInterrupt, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagTestEEPROM, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagTestCPU, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQDiagTestASF, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagTestExtMemory, (ADAPTER_INFO* record, uint32_t size), (record, size), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagTestLoopBack, (ADAPTER_INFO* record, uint32_t kind), (record, kind), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagTestLEDs, (ADAPTER_INFO* record, uint32_t seconds), (record, seconds), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagSuspendDrv, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagResumeDriver, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
