// Names of the scratch the library makes in shared folders, and the sweep
// of what a run that was killed left behind. Every such name carries the
// id of the process that made it, so a later run can tell a dead run's
// scratch from a live one's and never touches another process's files.
// A run holds an advisory lock on each such item while it uses it: a copy
// of the library in another PID namespace that shares the folder sees a
// process id that looks dead there, and the lock is what tells it the item
// is still in use.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace formats {

// The library's own folder, which only root may write: the NVM recovery
// copies and the images held for an upgrade.
extern const char kLibraryFolder[];

// The mkdtemp template of a scratch folder of this process:
// "<folder>/<stem><pid>.XXXXXX" (stem "mbi.", "pldmmbi.", "orvn_regdump_",
// "orvn_vpd_").
std::string ScratchFolderTemplate(const std::string& folder, const char* stem);

// Takes the lock on the scratch item just made at path, through host.
// False when a sweep took the item between its making and the lock (it is
// being or has been removed: make another). Where the file system has no
// locks the item is used unlocked; no sweep can lock it there either.
bool HoldScratch(platform::Platform& host, const std::string& path,
                 std::unique_ptr<platform::FileLock>& lock);

// Where a scratch folder lives: among the library's own files (through the
// current platform), or on the real file system under the name as given,
// for a folder whose files the engine opens by these names itself.
enum class ScratchHost { library, real };

// A scratch folder of this process, locked from its making until it is
// removed or the object goes. While it lives its real name is known to
// HeldByThisProcess.
class ScratchFolder {
 public:
  ScratchFolder() = default;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  // Makes "<folder>/<stem><pid>.XXXXXX". 0 or an errno.
  int make(ScratchHost where, const std::string& folder, const char* stem);
  // The folder ("" before make).
  const std::string& path() const { return path_; }
  // Removes the folder, which must be empty by then, and drops the lock;
  // 0 or an errno (the folder stays held then).
  int remove();

 private:
  platform::Platform& host() const;

  ScratchHost where_ = ScratchHost::library;
  std::string path_;
  std::unique_ptr<platform::FileLock> lock_;
  // The name the folder has on the real file system.
  std::string real_;
};

// True when file is a name directly inside a scratch folder that this
// process made and still holds, spelled as that folder's real name: bytes
// the library wrote itself, where no other user can change them.
bool HeldByThisProcess(const std::string& file);

// Removes, through the platform, the scratch folders and upload files the
// library names this way whose process is no longer running and which no
// run holds locked: only entries owned by this user, never a link nor what
// it leads to, never a folder inside a scratch folder. Folders of live or
// locking processes, of this process and names of any other form stay.
void SweepStaleScratch();

}  // namespace formats
