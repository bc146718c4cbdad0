#include "formats/scratch_names.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"

namespace formats {

const char kLibraryFolder[] = "/var/lib/orvn_kvfwupg";

namespace {

struct ScratchKind {
  const char* folder;
  const char* stem;
  char after_pid;  // the character that ends the process id
  bool is_folder;
};

// Every name of scratch the library makes in a shared folder.
constexpr ScratchKind kKinds[] = {
    {"/var/tmp", "mbi.", '.', true},              // package members
    {"/var/tmp", "pldmmbi.", '.', true},          // package taken out of a PLDM file
    {"/tmp", "orvn_regdump_", '.', true},         // register-dump sections
    {"/tmp", "orvn_vpd_", '.', true},             // a VPD template read back
    {"/lib/firmware", "nvm_putfile-", '-', false},  // uploads to the 483XX driver
    {"/lib/firmware", "nvm_write-", '-', false},
    {"/lib/firmware", "nvm_cfgfile-", '-', false},
    // An image held for its upgrade, in the library's own folder.
    {kLibraryFolder, "Image#_", '.', false},
};

// The process id in name after stem, or 0 when the name is not of that form.
long pid_in(const std::string& name, const ScratchKind& kind) {
  const std::string stem = kind.stem;
  if (name.compare(0, stem.size(), stem) != 0) return 0;
  long pid = 0;
  size_t at = stem.size();
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
    pid = pid * 10 + (name[at] - '0');
    if (pid > INT32_MAX) return 0;
  }
  if (at == stem.size() || at + 1 >= name.size() || name[at] != kind.after_pid) return 0;
  return pid;
}

// Only a process that is certainly gone counts as dead.
bool is_dead(platform::Platform& host, long pid) {
  if (pid <= 0 || pid == static_cast<long>(getpid())) return false;
  platform::FileInfo info;
  return host.stat("/proc/" + std::to_string(pid), info, false) == ENOENT;
}

bool ours(const platform::FileInfo& info) {
  return !info.is_link && info.owner == static_cast<uint32_t>(geteuid());
}

void remove_folder(platform::Platform& host, const std::string& path) {
  platform::FileInfo info;
  if (host.stat(path, info, false) != 0 || !info.is_dir || !ours(info)) return;
  std::vector<std::string> names;
  if (host.list_dir(path, names) != 0) return;
  for (const std::string& n : names) {
    const std::string entry = path + "/" + n;
    platform::FileInfo e;
    // A link is removed itself, never followed; a folder is not ours.
    if (host.stat(entry, e, false) == 0 && !e.is_dir) host.remove_file(entry);
  }
  host.remove_dir(path);
}

void remove_upload(platform::Platform& host, const std::string& path) {
  platform::FileInfo info;
  if (host.stat(path, info, false) == 0 && info.is_regular && ours(info)) host.remove_file(path);
}

// The real names of the live scratch folders, each with the process that
// made it: a forked child inherits the list but none of the folders.
struct LiveFolder {
  std::string real;
  pid_t pid;
};

std::mutex& live_lock() {
  static std::mutex* m = new std::mutex;  // outlives every folder's destructor
  return *m;
}

std::vector<LiveFolder>& live_folders() {
  static auto* v = new std::vector<LiveFolder>;
  return *v;
}

void add_live(const std::string& real) {
  std::lock_guard<std::mutex> held(live_lock());
  live_folders().push_back({real, getpid()});
}

void drop_live(const std::string& real) {
  std::lock_guard<std::mutex> held(live_lock());
  auto& v = live_folders();
  const pid_t me = getpid();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it->real == real && it->pid == me) {
      v.erase(it);
      return;
    }
  }
}

}  // namespace

bool HeldByThisProcess(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string name = file.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const std::string parent = file.substr(0, slash);
  std::lock_guard<std::mutex> held(live_lock());
  const pid_t me = getpid();
  for (const LiveFolder& f : live_folders())
    if (f.pid == me && f.real == parent) return true;
  return false;
}

std::string ScratchFolderTemplate(const std::string& folder, const char* stem) {
  return folder + "/" + stem + std::to_string(static_cast<long>(getpid())) + ".XXXXXX";
}

bool HoldScratch(platform::Platform& host, const std::string& path,
                 std::unique_ptr<platform::FileLock>& lock) {
  const int rc = host.try_lock_node(path, lock);
  return rc != EWOULDBLOCK && rc != ENOENT;
}

platform::Platform& ScratchFolder::host() const {
  return where_ == ScratchHost::real ? platform::linux_platform() : platform::current();
}

int ScratchFolder::make(ScratchHost where, const std::string& folder, const char* stem) {
  if (!real_.empty()) drop_live(real_);
  real_.clear();
  where_ = where;
  platform::Platform& host = this->host();
  // A sweep elsewhere may take a fresh folder before its lock; a few tries.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string path = ScratchFolderTemplate(folder, stem);
    const int rc = host.make_temp_dir(path);
    if (rc != 0) return rc;
    std::unique_ptr<platform::FileLock> lock;
    if (!HoldScratch(host, path, lock)) continue;
    path_ = path;
    lock_ = std::move(lock);
    real_ = host.open_name(path);
    add_live(real_);
    return 0;
  }
  return EAGAIN;
}

int ScratchFolder::remove() {
  if (path_.empty()) return 0;
  const int rc = host().remove_dir(path_);
  if (rc != 0) return rc;
  drop_live(real_);
  real_.clear();
  path_.clear();
  lock_.reset();
  return 0;
}

ScratchFolder::~ScratchFolder() {
  if (!real_.empty()) drop_live(real_);
}

void SweepStaleScratch() {
  platform::Platform& host = platform::current();
  std::string listed_folder;
  std::vector<std::string> names;
  for (const ScratchKind& kind : kKinds) {
    if (listed_folder != kind.folder) {
      listed_folder = kind.folder;
      names.clear();
      if (host.list_dir(listed_folder, names) != 0) names.clear();
    }
    for (const std::string& name : names) {
      if (!is_dead(host, pid_in(name, kind))) continue;
      const std::string path = listed_folder + "/" + name;
      // A run that holds the item is alive, whatever its id looks like
      // here; the lock is kept until the item is gone.
      std::unique_ptr<platform::FileLock> lock;
      if (host.try_lock_node(path, lock) != 0) continue;
      if (kind.is_folder)
        remove_folder(host, path);
      else
        remove_upload(host, path);
    }
  }
}

}  // namespace formats
