// The DCB netlink reply reader: message checks, nested attributes and the
// CEE translation over arbitrary received bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/dcb_reply_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_harness::CheckDcbReply(data, size);
  return 0;
}
