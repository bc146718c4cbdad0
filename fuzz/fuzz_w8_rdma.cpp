// libFuzzer target: the fourth-generation RDMA MTU and statistics readers.
#include "fuzz/w8_rdma_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  w8_rdma_fuzz::run(data, size);
  return 0;
}
