// How firmware versions are cut out of free texts and compared when the
// discovery road chooses a firmware item's action.
#pragma once

#include <cstdint>
#include <string>

#include "ov_fw_info_46020.h"

namespace oem_model {

// Up to four dotted unsigned numbers, read like "%u.%u.%u.%u"; parts not
// read are 0. A number past 32 bits saturates at 0xFFFFFFFF.
struct Version4 {
  uint32_t part[4];
};
Version4 ParseVersion4(const char* text);

}  // namespace oem_model

bool IsVersionChar(char c);
// The longest run of digits and dots that ends text.
std::string ExtractVersion(const char* text);
// 1 when a > b, -1 when a < b, 0 when equal.
int32_t CompareVersion(const char* a, const char* b);
// True when current <= candidate.
bool CompareFwVersions(const char* current, const char* candidate);
// Is the boot agent new enough to carry the configuration utility.
bool isKCFUpgAllowed(const char* active, const char* image, bool strict);
// Does a 46020 adapter still run sub-components of an older release.
bool IsNVMSubCompFwsVersOlder(OV_FW_INFO_46020 info);
