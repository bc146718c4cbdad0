// libFuzzer target: the 10G line's reader of lspci's SR-IOV capability lines.
#include "fuzz/sriov46020_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sriov46020_fuzz::run(data, size);
  return 0;
}
