// Placeholders of the 1G line (family 2130) back-end (see family2130.h).
#include "family2130/family2130.h"

#include "mgmtapi/family_stub.h"

ORVN_FAMILY_STUB(int, IsASFPossible, (ADAPTER_INFO* record), (record), 0)
ORVN_FAMILY_STUB(uint32_t, GetMgmtWebDataLen, (ADAPTER_INFO* record, uint32_t* length, uint8_t* header, int* index), (record, length, header, index), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetMgmtDataLen, (ADAPTER_INFO* record, uint32_t* length, uint8_t* header, int* index), (record, length, header, index), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetMgmtCfgLen, (ADAPTER_INFO* record, uint32_t* length, uint8_t* header, int* index, int* is_ape), (record, length, header, index, is_ape), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetMgmtCfg, (ADAPTER_INFO* record, uint8_t* buffer, uint32_t length), (record, buffer, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, SetMgmtCfg, (ADAPTER_INFO* record, const uint8_t* data, uint32_t length), (record, data, length), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetMgmtEnableState, (ADAPTER_INFO* record, uint8_t* header, uint32_t* state), (record, header, state), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, CommitMgmtEnableState, (ADAPTER_INFO* record, uint32_t state, uint8_t* header), (record, state, header), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, GetAsfInfo, (ADAPTER_INFO* record, uint8_t* header, uint8_t* image, char* text, uint32_t* offset, uint32_t* length), (record, header, image, text, offset, length), kFamilyNotBuilt)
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
