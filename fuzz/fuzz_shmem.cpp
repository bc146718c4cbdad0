// libFuzzer target: the register-window and shared-memory readers of the
// 10G line and the fourth generation.
#include "fuzz/shmem_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shmem_fuzz::run(data, size);
  return 0;
}
