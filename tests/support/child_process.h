// Runs a piece of a test in a fresh child process (state that lasts for the
// life of a process, such as the library's log switch, stays there). The
// body's result is the child's exit status; 255 when it threw or died.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testsupport {

inline int run_in_child(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 255;
    try {
      rc = body();
    } catch (...) {
    }
    _exit(rc);
  }
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

}  // namespace testsupport
