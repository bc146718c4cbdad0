// The checks the store-file fuzz target runs on one input; the unit tests
// replay kept inputs through the same checks.
#pragma once

#include <cstdint>
#include <string>

#include "settings/store_text.h"

namespace fuzz_harness {

// Traps when a read after a replacement does not find what was written or
// the DCBX words do not survive a render and load.
inline void CheckStoreText(const std::string& text) {
  std::string value;
  for (const char* key : {"FECMode", "JumboPacket", "", "A"}) {
    FindStoreValue(text, key, &value);
    const std::string out = ReplaceStoreValue(text, key, "12");
    std::string again;
    if (*key && (!FindStoreValue(out, key, &again) || again != "12")) __builtin_trap();
    (void)StoreGrowth(text, key, "12");
  }
  uint32_t words[kDcbxAdminWords] = {};
  LoadDcbxText(text, words);
  uint32_t back[kDcbxAdminWords] = {};
  LoadDcbxText(RenderDcbxText(words), back);
  for (uint32_t id = 1; id <= 65; ++id) {
    const int w = DcbxWordOfId(id);
    if (w < 0 || back[w] != words[w]) __builtin_trap();
  }
}

}  // namespace fuzz_harness
