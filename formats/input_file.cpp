/*
 * Opens an input file under an InputRule and reads it whole into a vector or a large buffer. Both
 * loaders go through one template, which opens the file, asks the caller's lambda for memory of
 * that size, reads and closes. The size is the one measured at open, so bytes appended later are
 * not read.
 */
#include "formats/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace formats {

int open_input_file(const char* path, const InputRule& rule, uint64_t* size) {
  if (size) *size = 0;
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  const int fd =
      ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (rule.follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat st;
  int refusal = 0;
  // The checks run on the open descriptor, so they hold for the very file that will be read even
  // if the path is replaced meanwhile. A size of exactly max_size is allowed; for private files
  // mode 0644 passes and 0664 does not.
  if (::fstat(fd, &st) != 0)
    refusal = errno;
  else if (!S_ISREG(st.st_mode) || st.st_size < 0)
    refusal = EINVAL;
  else if (static_cast<uint64_t>(st.st_size) > rule.max_size)
    refusal = EFBIG;
  else if (rule.private_only &&
           ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & 022) != 0))
    refusal = EPERM;
  if (refusal != 0) {
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = refusal;
    return -1;
  }
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

bool read_exactly(int fd, uint8_t* out, uint64_t size) {
  // Slices keep each request within what read takes at once.
  constexpr uint64_t kSlice = 1u << 30;
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, std::min(size - done, kSlice));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before size bytes, for example because it was shortened after the
    // open.
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

namespace {

// Opens path by rule and reads it whole into what room(size) gives; false
// when it is refused, room gives no room for a file that has bytes, or the
// read fails.
template <typename Room>
bool read_whole(const char* path, const InputRule& rule, Room room) {
  uint64_t size = 0;
  const int fd = open_input_file(path, rule, &size);
  if (fd < 0) return false;
  uint8_t* out = room(size);
  const bool ok = (out || size == 0) && read_exactly(fd, out, size);
  ::close(fd);
  return ok;
}

}  // namespace

bool read_input_file(const char* path, const InputRule& rule, std::vector<uint8_t>& out) {
  out.clear();
  const bool ok = read_whole(path, rule, [&](uint64_t size) -> uint8_t* {
    // Caught here so that the exception cannot skip the close in read_whole.
    try {
      out.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return out.data();
  });
  if (!ok) out.clear();
  return ok;
}

platform::LargeBuffer read_input_file(const char* path, const InputRule& rule, uint64_t& size) {
  platform::LargeBuffer out;
  size = 0;
  const bool ok = read_whole(path, rule, [&](uint64_t n) {
    out = platform::allocate_large_buffer(n);
    size = n;
    return out.get();
  });
  // The lambda may have set the buffer and size before the read failed, so both are undone.
  if (!ok) {
    out.reset();
    size = 0;
  }
  return out;
}

}  // namespace formats
