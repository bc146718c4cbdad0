// libFuzzer target: the settings readers of the driver's ethtool answers,
// through the simulated driver.
#include "fuzz/ethtool_reply_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ethtool_reply_fuzz::run(data, size);
  return 0;
}
