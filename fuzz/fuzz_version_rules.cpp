// libFuzzer target: the version rules of the discovery road over version
// texts and a firmware record's version fields.
#include "fuzz/version_rules_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  version_rules_fuzz::run(data, size);
  return 0;
}
