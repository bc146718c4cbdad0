// libFuzzer target: the DCB netlink receive loop over replies of the
// simulated DCB peer.
#include "fuzz/dcb_netlink_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dcb_netlink_fuzz::run(data, size);
  return 0;
}
