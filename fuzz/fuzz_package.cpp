// libFuzzer target: the multi-image package reader and its member versions.
#include <cstdio>

#include "fuzz/harness.h"
#include "fuzz/rooted_platform.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The version readers print their complaints on standard output.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  fuzz_harness::use_rooted_platform(fuzz_harness::work_dir() + "/root", {"/var", "/var/tmp"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_harness::run_package(data, size);
  return 0;
}
