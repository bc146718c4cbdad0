// libFuzzer target: the loading of a recovery copy and its side file that
// an interrupted run left, on a simulated host.
#include "fuzz/recovery_copy_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  recovery_copy_fuzz::run(data, size);
  return 0;
}
