// libFuzzer target: the fourth-generation phy node replies through the
// register and transceiver page readers.
#include "fuzz/w8_phy_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  w8_phy_fuzz::run(data, size);
  return 0;
}
