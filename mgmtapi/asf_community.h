// The SNMP community text that a converted ASF image receives: the setting
// OVMAPI_ASF_COMMUNITY when it holds 1 to 31 printable ASCII characters,
// else "public". The value grants access to the adapter's management
// firmware: no log line may carry it.
#pragma once

#include <string>

std::string AsfCommunityText();
