// libFuzzer target: the family 3410 engine's readers of its NVM.
#include <cstddef>
#include <cstdint>

#include "fuzz/nvm3410_engine_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nvm3410_engine_fuzz::run(data, size);
  return 0;
}
