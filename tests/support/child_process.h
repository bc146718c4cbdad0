// Runs a piece of a test in a fresh child process (state that lasts for the
// life of a process, such as the library's log switch, stays there). The
// body's result is the child's exit status; 255 when it threw or died.
#pragma once

#include <grp.h>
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

// run_in_child for a body that would hang on a fault: a child still running
// after the given seconds is killed, and counts as 255.
inline int run_in_child_within(unsigned seconds, const std::function<int()>& body) {
  return run_in_child([&] {
    alarm(seconds);
    return body();
  });
}

// The unprivileged user the rows that depend on the caller's rights run as.
constexpr uid_t kNobody = 65534;

// Runs body in a child that has given up root for uid (group too, no
// supplementary groups), so checks that root would pass are seen as a
// plain user meets them. 254 when the rights could not be dropped.
inline int run_as_user(uid_t uid, const std::function<int()>& body) {
  return run_in_child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0)
      return 254;
    return body();
  });
}

}  // namespace testsupport
