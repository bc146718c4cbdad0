#pragma once

#include "platform/platform.h"

namespace platform {

// The real host: paths as they are, ioctls on a datagram socket, /dev/mem,
// fork/exec, dlopen'ed libnl, real sleeps.
Platform& linux_platform();

}  // namespace platform
