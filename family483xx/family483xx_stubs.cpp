// Placeholders of the fourth-generation (family 483XX) back-end (see family483xx.h).
#include "family483xx/family483xx.h"

#include "mgmtapi/family_stub.h"

ORVN_FAMILY_STUB(uint32_t, W8_SFP_Decode_Cmd, (ADAPTER_INFO* record, _OV_SFP_DATA* data), (record, data), kFamilyNotBuilt)
