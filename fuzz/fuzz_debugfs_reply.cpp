// libFuzzer target: the debugfs tests node replies through the
// number, register and option readers.
#include "fuzz/debugfs_reply_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  debugfs_reply_fuzz::run(data, size);
  return 0;
}
