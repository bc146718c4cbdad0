// libFuzzer target: the PLDM package header.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_harness::run_pldm(data, size);
  return 0;
}
