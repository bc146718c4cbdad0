// The family 3410 engine functions in the shapes of the engine facade's
// target rows.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"

namespace nvm3410 {

// words: one _FWUPG_CFG_DATA option row.
int facade_set_nvm_cfg(NVM_INTERFACE rec, uint32_t* words);
int facade_show_nvm_cfg(NVM_INTERFACE rec, uint32_t* words);
int facade_write_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                          uint32_t* written);
// With an image buffer, the word after it is the buffer's length in bytes
// and no read goes past it; without one, it is the NVM offset of the
// image. Always 0.
int facade_fw_ver_string(NVM_INTERFACE rec, uint8_t* image, uint32_t offset_or_length,
                         const char* name, char* text);

}  // namespace nvm3410
