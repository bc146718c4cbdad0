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
#include "sim/host.h"

namespace testsupport {

// Runs body in a forked child after arm() set up what kills it (SIGKILL);
// true when the child died that way, false when the run ended first or the
// child could not be made.
inline bool run_killed(const std::function<void()>& arm, const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    arm();
    body();
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// True when the child died at that write; false when the run ended before
// it (fewer writes) or the child could not be made.
inline bool run_killed_after_nvm_write(sim::Adapter& adapter, uint64_t n,
                                       const std::function<void()>& body) {
  const uint64_t at = adapter.nvm_writes() + n;
  return run_killed(
      [&adapter, at] {
        adapter.after_nvm_write = [at](sim::Adapter&, uint64_t writes) {
          if (writes == at) raise(SIGKILL);
        };
      },
      body);
}

// The same, killed right after the n-th change (a write, rename or
// removal) that a private folder of the host made; steps counted from the
// start of body.
inline bool run_killed_after_folder_step(sim::Host& host, uint64_t n,
                                         const std::function<void()>& body) {
  return run_killed(
      [&host, n] {
        host.after_folder_step = [n, steps = uint64_t{0}](const std::string&,
                                                          const std::string&) mutable {
          if (++steps == n) raise(SIGKILL);
        };
      },
      body);
}

}  // namespace testsupport
