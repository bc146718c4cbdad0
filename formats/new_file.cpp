/*
 * Creates output files by exclusive open and writes buffers out in full; the replacing form
 * unlinks the name, then takes the same path.
 */
#include "formats/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace formats {

int create_new_file(const char* path, mode_t mode) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int replace_with_new_file(const char* path, mode_t mode) {
  // A failed unlink needs no check: a name still present makes the exclusive create fail.
  if (path) ::unlink(path);
  return create_new_file(path, mode);
}

bool write_all(int fd, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop might never end.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace formats
