// Checks of the family 46020 back-end on NVM bytes read through the driver.
#pragma once

#include <cstdint>

namespace family46020 {

// The signature, bootstrap and directory checksums of the first 256 NVM
// bytes; 0, or 58 with the failure logged under who's name.
uint32_t check_nvm_header(const uint8_t* nvm, const char* who);

}  // namespace family46020
