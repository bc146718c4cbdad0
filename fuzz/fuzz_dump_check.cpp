// libFuzzer target: the dump check that gates a restore, over a dump file
// and a simulated 10G line adapter.
#include "fuzz/dump_check_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dump_check_fuzz::run(data, size);
  return 0;
}
