// The fourth-generation NVM directory readers over untrusted NVM bytes: the
// input stands for the NVM from the first directory copy on (0x2000).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "family483xx/nvm_dir.h"

extern "C" void LogMsg(uint32_t, const char*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = [data, size](uint32_t off, uint32_t len, uint8_t* out) -> uint32_t {
    // The end is summed in 64 bits so it cannot wrap: offset 0xFFFFFFFF with length 2 gives
    // 0x100000001 and is refused. Testing off first keeps the subtraction from going below zero.
    uint64_t end = uint64_t{off} + len;
    if (off < w8dir::kCopyBase || end - w8dir::kCopyBase > size) return 1;
    if (len) std::memcpy(out, data + (off - w8dir::kCopyBase), len);
    return 0;
  };
  w8dir::Readers nvm{reader, reader};
  std::vector<uint8_t> dir;
  if (w8dir::load(nvm, dir) == 0) {
    uint32_t off = 0, len = 0, idx = 0;
    for (uint32_t type : {w8dir::kTypeNvmCfg1, w8dir::kTypeDir1, w8dir::kTypeDefaultCfg})
      w8dir::find(dir, type, &off, &len, &idx);
  }
  // Both copies are read and validated even when load failed. The count comes from input bytes 4
  // to 7, or is 0 for inputs under 8 bytes.
  for (uint32_t copy = 0; copy < 2; ++copy) {
    uint8_t page[w8dir::kPage];
    w8dir::read_copy(nvm, copy, page);
    uint32_t count = 0;
    if (size >= 8) std::memcpy(&count, data + 4, 4);
    w8dir::validate(nvm, copy, count);
  }
  uint32_t crc = 0;
  // The length is rounded down to whole 32-bit words, so 11 bytes become 8.
  compute_crc_from_buf(data, static_cast<uint32_t>(size & ~size_t{3}), &crc);
  return 0;
}
