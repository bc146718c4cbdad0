/*
 * Keeps one process-wide pointer to the installed Platform and hands out the Linux one while that
 * pointer is null. set_current and ScopedPlatform both write it, so nested scopes must end in
 * reverse order. The rest is an allocator for large reads, a file check and default bodies for
 * Platform.
 */
#include "platform/platform.h"

#include <sys/mman.h>

#include <cstdlib>
#include <ctime>
#include <memory>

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

void LargeBufferFree::operator()(uint8_t* p) const { std::free(p); }

LargeBuffer allocate_large_buffer(uint64_t size) {
  constexpr uint64_t kHuge = 2u << 20;
  // A zero size still asks for one byte, so null means failure and not an empty request.
  if (size < kHuge) return LargeBuffer(static_cast<uint8_t*>(std::malloc(size ? size : 1)));
  // The cap also keeps the rounding below from overflowing. aligned_alloc wants a multiple of its
  // alignment, so 3 MiB becomes 4 MiB.
  if (size > (uint64_t(1) << 40)) return nullptr;
  const uint64_t rounded = (size + kHuge - 1) & ~(kHuge - 1);
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(kHuge, rounded));
  // Only a hint: without huge pages the buffer still works.
  if (p) (void)::madvise(p, rounded, MADV_HUGEPAGE);
  return LargeBuffer(p);
}

namespace {

class ForwardingRequestSocket : public RequestSocket {
 public:
  explicit ForwardingRequestSocket(Platform& p) : platform_(p) {}
  int request(const char* ifname, unsigned long request, void* arg) override {
    return platform_.net_request(ifname, request, arg);
  }

 private:
  // Borrowed: the platform must outlive the socket.
  Platform& platform_;
};

}  // namespace

int Platform::open_request_socket(std::unique_ptr<RequestSocket>& socket) {
  socket = std::make_unique<ForwardingRequestSocket>(*this);
  return 0;
}

uint64_t Platform::monotonic_us() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

ScopedPlatform::ScopedPlatform(Platform& p) : previous_(g_installed) { g_installed = &p; }

ScopedPlatform::~ScopedPlatform() { g_installed = previous_; }

}  // namespace platform
