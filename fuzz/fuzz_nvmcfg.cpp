// libFuzzer target: see text_formats_harness.h.
#include <cstdio>

#include "fuzz/text_formats_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The second-generation VPD set prints on standard output.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  text_fuzz::run_nvmcfg(data, size);
  return 0;
}
