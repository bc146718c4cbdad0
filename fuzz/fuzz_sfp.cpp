// libFuzzer target: see settings_harness.h.
#include "fuzz/settings_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  settings_fuzz::run_sfp(data, size);
  return 0;
}
