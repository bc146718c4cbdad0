// Input files whose names the caller gives or a folder listing found:
// opened without waiting on a FIFO or a device, taken only when they are
// regular files, and never larger than what the reader can use.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace formats {

struct InputRule {
  uint64_t max_size;
  // False: the name itself must be the file, not a link to it.
  bool follow_links = true;
  // True: owned by root or the effective user and not writable by group or
  // others, as a file found in a shared folder must be.
  bool private_only = false;
};

// The descriptor (close-on-exec) with the file's size, or -1 with errno:
// EINVAL not a regular file, EFBIG larger than max_size, EPERM not private,
// or what open gave.
int open_input_file(const char* path, const InputRule& rule, uint64_t* size);
// Reads exactly size bytes from fd; false on an error or an early end.
bool read_exactly(int fd, uint8_t* out, uint64_t size);
// The whole file; false (out empty) when it is refused or cannot be read.
bool read_input_file(const char* path, const InputRule& rule, std::vector<uint8_t>& out);
// The same into a large buffer that is not zero-filled first (a file of
// some MiB costs a few page faults); null, size 0, when it is refused,
// cannot be read or memory is short.
platform::LargeBuffer read_input_file(const char* path, const InputRule& rule, uint64_t& size);

}  // namespace formats
