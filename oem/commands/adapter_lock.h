// One writer of an adapter's NVM at a time, across processes. All functions
// of an adapter (one PCI domain, bus and device) share its NVM, while
// diagnostic mode keeps out only the functions of one port; so a run that
// writes the NVM (a flash, a restore, a bring-back of a recovery copy)
// holds an exclusive flock on the adapter's own lock file, whichever
// function it goes through, and a whole-NVM dump holds a shared one. The
// locks are only tried, never waited for: a second run fails at once. A
// lock dies with its process, so a recovery copy found while its adapter's
// lock can be taken was left by a run that is gone. The files stay, in a
// folder of their own under /run: a location names an adapter only until
// the next boot, and /run starts empty then.
//
// Within one process the holds nest: a package member's upgrade inside the
// package's, or the upgrade command inside a flash road, reuse the hold of
// the run around them. Another thread of the process counts as another run.
#pragma once

#include <string>

#include "ovmapi_info.h"

namespace adapter_lock {

// The folder of the lock files, which only root (or the library's user)
// may write, checked from the root down.
extern const char kLockFolder[];

// The adapter of a function: its PCI domain, bus and device ("0001:82:00").
std::string LocationOf(const OV_ADAPTER_INFO_EX& function);
// The lock file of the adapter at a location:
// "<kLockFolder>/nvm-<location>.lock".
std::string LockPath(const std::string& location);

enum class Kind {
  write,  // exclusive: the run writes the NVM
  read,   // shared: the run reads the whole NVM
};

enum class Outcome {
  held,         // this run holds the adapter
  in_use,       // another run holds it in a way that excludes this one
  unavailable,  // the lock file could not be made or locked (logged)
};

// A hold of one adapter, released when the object goes.
class Hold {
 public:
  Hold() = default;
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // Takes the adapter of the function for this run. A hold of this thread
  // already there is reused when it covers kind (a write hold covers a
  // read); one taken only for reading does not become a write hold.
  Outcome Take(const OV_ADAPTER_INFO_EX& function, Kind kind);
  bool held() const { return !location_.empty(); }

 private:
  std::string location_;
  long pid_ = 0;
};

}  // namespace adapter_lock
