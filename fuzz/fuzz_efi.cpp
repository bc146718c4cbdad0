// libFuzzer target: the EFI and Tiano decompressors.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_harness::run_efi(data, size);
  return 0;
}
