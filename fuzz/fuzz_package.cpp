// libFuzzer target: the multi-image package reader and its member versions.
#include <sys/stat.h>

#include <cstdio>

#include "fuzz/harness.h"
#include "fuzz/rooted_platform.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The version readers print their complaints on standard output.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  const std::string root = fuzz_harness::work_dir() + "/root";
  mkdir(root.c_str(), 0700);
  mkdir((root + "/var").c_str(), 0700);
  mkdir((root + "/var/tmp").c_str(), 0700);
  static fuzz_harness::RootedPlatform host(root);
  platform::set_current(&host);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_harness::run_package(data, size);
  return 0;
}
