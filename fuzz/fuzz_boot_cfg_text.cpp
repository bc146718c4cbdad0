// The boot-configuration text builders of the dump command.
#include <cstddef>
#include <cstdint>

#include "fuzz/boot_cfg_text_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boot_cfg_text_fuzz::run(data, size);
  return 0;
}
