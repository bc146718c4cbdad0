// A run of the library in a forked child that stops at one point of its
// run until the test lets it go on, so the test (another process) can act
// while the run is there. Header-only, for tests.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace testsupport {

// The run's result code (at most 255) is the child's exit status.
class PausedRun {
 public:
  using Pause = std::function<void()>;
  PausedRun() = default;
  PausedRun(const PausedRun&) = delete;
  PausedRun& operator=(const PausedRun&) = delete;
  ~PausedRun() { finish(); }

  // arm runs first in the child, handed what stops the run (once) where
  // it is called; then body runs.
  bool start(const std::function<void(const Pause&)>& arm, const std::function<uint32_t()>& body) {
    int up[2], down[2];
    if (pipe(up) != 0) return false;
    if (pipe(down) != 0) {
      close(up[0]);
      close(up[1]);
      return false;
    }
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      bool paused = false;
      arm([&paused, to = up[1], from = down[0]] {
        if (paused) return;
        paused = true;
        char c = 'p';
        (void)!write(to, &c, 1);
        (void)!read(from, &c, 1);
      });
      const uint32_t rc = body();
      _exit(static_cast<int>(std::min<uint32_t>(rc, 255)));
    }
    close(up[1]);
    close(down[0]);
    from_child_ = up[0];
    to_child_ = down[1];
    return pid_ > 0;
  }
  // Waits until the run is at its point; false when it ended first.
  bool reached() {
    pollfd p{from_child_, POLLIN, 0};
    char c;
    return poll(&p, 1, 120000) == 1 && read(from_child_, &c, 1) == 1;
  }
  // Lets the run go on and waits for it: its result, -1 when the child
  // did not end by itself.
  int finish() {
    if (pid_ <= 0) return -1;
    close(to_child_);
    close(from_child_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int from_child_ = -1, to_child_ = -1;
};

}  // namespace testsupport
