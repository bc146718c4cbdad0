// libFuzzer target: the NVM tool's CRC and directory walks.
#include <cstddef>
#include <cstdint>

#include "fuzz/nvm_walks_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nvm_walks_fuzz::run(data, size);
  return 0;
}
