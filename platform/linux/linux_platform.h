#pragma once

#include <sys/stat.h>

#include "platform/platform.h"

namespace platform {

// The real host: paths as they are, ioctls on a datagram socket, /dev/mem,
// fork/exec, dlopen'ed libnl, real sleeps.
Platform& linux_platform();

// The FileInfo of an lstat(2) or stat(2) answer.
void fill_file_info(const struct stat& st, FileInfo& info);

// open_private_folder with root_fd as the root: an absolute path, and an
// absolute link on the way, start there (the simulated host's root).
int open_private_folder_at(int root_fd, const std::string& path,
                           std::unique_ptr<PrivateFolder>& out);

// How long a command may run before it is killed (default two minutes).
void set_command_deadline_ms(uint64_t ms);

// The most output a command may give (more kills it).
constexpr size_t kMaxCommandOutput = 16u << 20;

}  // namespace platform
