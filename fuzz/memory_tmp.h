// Puts the folders a simulated host makes while in scope on a memory file
// system where there is one: the settings store syncs every save, which on
// a disk would bound a target to a few runs a second. The folder is still
// the host's private one, removed with it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace fuzz_harness {

class OnMemoryFs {
 public:
  OnMemoryFs() {
    const char* old = getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) setenv("TMPDIR", "/dev/shm", 1);
  }
  ~OnMemoryFs() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  OnMemoryFs(const OnMemoryFs&) = delete;
  OnMemoryFs& operator=(const OnMemoryFs&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace fuzz_harness
