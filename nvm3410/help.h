// The usage text of the nvm command set.
#pragma once

#include <cstdint>

namespace nvm3410 {

// Writes the whole text at position 0 (0, *length set); -1 at any other
// position. text must hold about 3.5 KB.
int toe_nvm_what_cb(char* text, void* context, uint32_t position, uint32_t* length);

}  // namespace nvm3410
