// libFuzzer target: the family 3410 back-end's NVM readers.
#include "fuzz/family3410_nvm_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  family3410_fuzz::run(data, size);
  return 0;
}
