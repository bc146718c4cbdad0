// What the family 3410 engine needs of the upgrade layer, for its fuzz
// target: no facade call is in progress (the console is text_formats_console.cpp).
#include <sys/stat.h>

#include "engine/engine_callback.h"
#include "oem/engine/engine_targets.h"

uint32_t g_uUpgRetCode = 0;
NVM_INTERFACE* gpIVm2Nvm = nullptr;

NVM_INTERFACE nvm_interface(Tcl_Interp*) { return gpIVm2Nvm ? *gpIVm2Nvm : NVM_INTERFACE{}; }

int get_file_size(const char* path, uint32_t* size) {
  struct stat st;
  if (!path || !size || ::stat(path, &st) != 0) return 1;
  *size = static_cast<uint32_t>(st.st_size);
  return 0;
}
