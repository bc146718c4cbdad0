// Placeholders of the NIC settings, DCB and transceiver back-end (see settings.h).
#include "settings/settings.h"

#include "mgmtapi/family_stub.h"

ORVN_FAMILY_STUB(uint32_t, GetSFPDataJSON, (char (*identity)[256], char (*diagnostics)[256], uint32_t* lanes, const _OV_SFP_DATA& decoded), (identity, diagnostics, lanes, decoded), kFamilyNotBuilt)
ORVN_FAMILY_STUB(int, readLine, (const char* folder, const char* name, char* buffer, uint32_t size), (folder, name, buffer, size), 0)
