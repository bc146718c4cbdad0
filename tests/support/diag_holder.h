// Another process holding an adapter in diagnostic mode: a forked child
// runs OVmapiInitDiag and keeps the adapter until released (or until the
// holder goes out of scope). Diagnostic mode is a real SysV semaphore set,
// so the parent sees the adapter as busy.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "ovmapi.h"

namespace testsupport {

class DiagHolder {
 public:
  DiagHolder() = default;
  DiagHolder(const DiagHolder&) = delete;
  DiagHolder& operator=(const DiagHolder&) = delete;
  ~DiagHolder() { release(); }

  // The child's OVmapiInitDiag status, once it holds the adapter (or failed
  // to); ~0u when the child could not be started.
  uint32_t hold(uint32_t handle) {
    int up[2], down[2];
    if (pipe(up) != 0) return ~0u;
    if (pipe(down) != 0) {
      close(up[0]);
      close(up[1]);
      return ~0u;
    }
    pid_t pid = fork();
    if (pid == 0) {
      // Only the parent keeps the write end: its death ends the hold too.
      close(down[1]);
      close(up[0]);
      uint32_t rc = OVmapiInitDiag(handle);
      (void)!write(up[1], &rc, sizeof rc);
      char c;
      (void)!read(down[0], &c, 1);
      _exit(0);  // still holding: the kernel gives the adapter back
    }
    close(up[1]);
    close(down[0]);
    if (pid < 0) {
      close(up[0]);
      close(down[1]);
      return ~0u;
    }
    pid_ = pid;
    to_child_ = down[1];
    uint32_t status = ~0u;
    if (read(up[0], &status, sizeof status) != static_cast<ssize_t>(sizeof status)) status = ~0u;
    close(up[0]);
    return status;
  }

  void release() {
    if (pid_ <= 0) return;
    char c = 'x';
    (void)!write(to_child_, &c, 1);
    int st = 0;
    waitpid(pid_, &st, 0);
    close(to_child_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
};

}  // namespace testsupport
