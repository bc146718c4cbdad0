#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/platform.h"

namespace platform {

// The real host: paths as they are, ioctls on a datagram socket, /dev/mem,
// fork/exec, dlopen'ed libnl, real sleeps.
Platform& linux_platform();

// The FileInfo of an lstat(2) or stat(2) answer.
void fill_file_info(const struct stat& st, FileInfo& info);

// The kernel calls a private folder makes, each answering as the call
// itself does (-1 with errno set on failure). The base class makes the real
// calls; a test derives from it to count them or to make one fail.
class FolderCalls {
 public:
  virtual ~FolderCalls() = default;
  virtual int openat(int dir, const char* name, int flags, mode_t mode);
  virtual int mkdirat(int dir, const char* name, mode_t mode);
  // fcntl(F_DUPFD_CLOEXEC).
  virtual int dup(int fd);
  virtual int close(int fd);
  virtual int fstat(int fd, struct stat* st);
  virtual int fstatat(int dir, const char* name, struct stat* st, int flags);
  virtual ssize_t readlinkat(int dir, const char* name, char* buf, size_t size);
  virtual ssize_t read(int fd, void* buf, size_t size);
  virtual ssize_t write(int fd, const void* buf, size_t size);
  virtual int fsync(int fd);
  virtual int renameat(int from_dir, const char* from, int to_dir, const char* to);
  virtual int unlinkat(int dir, const char* name, int flags);
};

// The real calls, as every platform's folders make them.
FolderCalls& kernel_folder_calls();

// open_private_folder with root_fd as the root: an absolute path, and an
// absolute link on the way, start there (the simulated host's root). The
// folder makes its calls through calls, which must outlive it.
int open_private_folder_at(int root_fd, const std::string& path,
                           std::unique_ptr<PrivateFolder>& out,
                           FolderCalls& calls = kernel_folder_calls());

// How long a command may run before it is killed (default two minutes).
void set_command_deadline_ms(uint64_t ms);

// The most output a command may give (more kills it).
constexpr size_t kMaxCommandOutput = 16u << 20;

}  // namespace platform
