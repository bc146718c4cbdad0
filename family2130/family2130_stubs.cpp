// Placeholders of the 1G line (family 2130) back-end (see family2130.h).
#include "family2130/family2130.h"

#include "mgmtapi/family_stub.h"

ORVN_FAMILY_STUB(uint32_t, KQDiagTestASF, (ADAPTER_INFO* record), (record), kFamilyNotBuilt)
ORVN_FAMILY_STUB(uint32_t, KQdiagTestLoopBack, (ADAPTER_INFO* record, uint32_t kind), (record, kind), kFamilyNotBuilt)
