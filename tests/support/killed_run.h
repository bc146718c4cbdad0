// A run of the library in a forked child that is killed (SIGKILL) right
// after the adapter's n-th NVM write has landed, as a power cut or a kill
// would stop it. The adapter should keep its NVM in a file
// (Adapter::keep_nvm_in_file) so the parent can take back what the child
// wrote. Header-only, for tests.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "sim/adapter.h"

namespace testsupport {

// True when the child died at that write; false when the run ended before
// it (fewer writes) or the child could not be made.
inline bool run_killed_after_nvm_write(sim::Adapter& adapter, uint64_t n,
                                       const std::function<void()>& body) {
  const uint64_t at = adapter.nvm_writes() + n;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    adapter.after_nvm_write = [at](sim::Adapter&, uint64_t writes) {
      if (writes == at) raise(SIGKILL);
    };
    body();
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace testsupport
