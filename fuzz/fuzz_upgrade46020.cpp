// libFuzzer target: the NC-SI package walk and the boot-agent header check
// of the 10G line upgrade road.
#include "fuzz/upgrade46020_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  upgrade46020_fuzz::run(data, size);
  return 0;
}
