// libFuzzer target: the fourth-generation firmware information over the
// NVM of a simulated Rook.
#include "fuzz/w8_fw_info_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  w8_fw_info_fuzz::run(data, size);
  return 0;
}
