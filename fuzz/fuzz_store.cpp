// The settings store's file reader: advParam lookups and replacements and
// the dcbxParam loader over arbitrary file bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/store_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_harness::CheckStoreText(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
