#include "oem/commands/command_seams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "oem/engine/engine_targets.h"

namespace commands {

namespace {

// Until the image filter serves these commands, a file is taken as fit
// when it can be read; the family engines still check what they program.
FilterAnswer read_only_check(Tcl_Interp*, const char* path, FwupgVm2::eFwFileType) {
  FilterAnswer a;
  a.loaded = ReadWholeFile(path, a.bytes);
  a.valid = a.loaded;
  a.reason = a.loaded ? 0 : 63;
  return a;
}

int export_not_built(const char*, const char*, const char*) {
  return static_cast<int>(kEngineNotSupported);
}

constexpr Seams kShipped = {read_only_check, export_not_built};
Seams g_seams = kShipped;

// Files the commands read whole are images and NVM dumps.
constexpr off_t kMaxFile = 64 * 1024 * 1024;

}  // namespace

Seams& seams() { return g_seams; }
const Seams& default_seams() { return kShipped; }

bool ReadWholeFile(const char* path, std::vector<uint8_t>& out) {
  out.clear();
  if (!path) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFile;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < out.size()) {
      ssize_t n = read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += static_cast<size_t>(n);
    }
  }
  close(fd);
  if (!ok) out.clear();
  return ok;
}

}  // namespace commands
