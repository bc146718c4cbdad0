/*
 * Adapts the family 3410 engine functions to the signatures the facade's rows call. Three of them
 * forward their arguments, casting the option row where there is one; the version lookup also
 * routes its number by whether an image is given.
 */
#include "nvm3410/facade_rows.h"

#include "nvm3410/layout.h"
#include "nvm3410/records.h"
#include "nvm3410/selector.h"

namespace nvm3410 {

int facade_set_nvm_cfg(NVM_INTERFACE rec, uint32_t* words) {
  return set_nvm_cfg(rec, reinterpret_cast<const FWUPG_CFG_DATA*>(words));
}

int facade_show_nvm_cfg(NVM_INTERFACE rec, uint32_t* words) {
  return show_nvm_cfg(rec, reinterpret_cast<const FWUPG_CFG_DATA*>(words));
}

int facade_write_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                          uint32_t* written) {
  return write_bin_file(rec, path, buffer, length, written);
}

int facade_fw_ver_string(NVM_INTERFACE rec, uint8_t* image, uint32_t offset_or_length,
                         const char* name, char* text) {
  // The unused one of length and offset is passed as 0.
  if (image)
    fw_ver_string(rec, image, offset_or_length, 0, name, text);
  else
    fw_ver_string(rec, nullptr, 0, offset_or_length, name, text);
  return 0;
}

}  // namespace nvm3410
