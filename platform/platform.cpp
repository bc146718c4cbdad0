#include "platform/platform.h"

#include "platform/linux/linux_platform.h"

namespace platform {

namespace {
Platform* g_installed = nullptr;
}

Platform& current() {
  if (g_installed) return *g_installed;
  return linux_platform();
}

void set_current(Platform* p) { g_installed = p; }

ScopedPlatform::ScopedPlatform(Platform& p) : previous_(g_installed) { g_installed = &p; }

ScopedPlatform::~ScopedPlatform() { g_installed = previous_; }

}  // namespace platform
