// libFuzzer target: the family 3410 upgrade-file record readers.
#include <cstddef>
#include <cstdint>

#include "fuzz/nvm3410_records_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nvm3410_fuzz::run(data, size);
  return 0;
}
