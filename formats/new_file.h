// Output files whose names the caller gives: always made afresh, never
// opened through a link, a hard link or a FIFO planted under that name.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace formats {

// Creates path for writing: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600 unless
// another is given (a file a peer reads), close-on-exec. The descriptor, or
// -1 with errno set (EEXIST when anything has that name already).
int create_new_file(const char* path, mode_t mode = 0600);
// Removes what has that name first (a link itself, never its target), then
// creates the file as create_new_file does.
int replace_with_new_file(const char* path, mode_t mode = 0600);
// Writes all size bytes, retrying on EINTR; false on an error.
bool write_all(int fd, const void* data, size_t size);

}  // namespace formats
