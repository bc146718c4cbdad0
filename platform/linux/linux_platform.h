#pragma once

#include "platform/platform.h"

namespace platform {

// The real host: paths as they are, ioctls on a datagram socket, /dev/mem,
// fork/exec, dlopen'ed libnl, real sleeps.
Platform& linux_platform();

// How long a command may run before it is killed (default two minutes).
void set_command_deadline_ms(uint64_t ms);

// The most output a command may give (more kills it).
constexpr size_t kMaxCommandOutput = 16u << 20;

}  // namespace platform
