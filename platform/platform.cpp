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

bool trusted_probe(const FileInfo& info, uint32_t effective_user) {
  return info.is_regular && !info.is_link && (info.owner == effective_user || info.owner == 0) &&
         (info.mode & 022) == 0;
}

ScopedPlatform::ScopedPlatform(Platform& p) : previous_(g_installed) { g_installed = &p; }

ScopedPlatform::~ScopedPlatform() { g_installed = previous_; }

}  // namespace platform
