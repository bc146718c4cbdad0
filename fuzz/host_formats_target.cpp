// libFuzzer target for one reader of host_formats_harness.h: the build
// names it in ORVN_FUZZ_RUN. Absolute host paths go under a private root.
#include <cstdio>

#include "fuzz/host_formats_harness.h"
#include "fuzz/rooted_platform.h"

#ifndef ORVN_FUZZ_RUN
#error "ORVN_FUZZ_RUN names the harness function"
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The converters print their results on standard output.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  fuzz_harness::use_rooted_platform(host_fuzz::work_dir() + "/root");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host_fuzz::ORVN_FUZZ_RUN(data, size);
  return 0;
}
