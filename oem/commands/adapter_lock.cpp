#include "oem/commands/adapter_lock.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/tsly_debug.h"
#include "platform/platform.h"

namespace adapter_lock {

const char kLockFolder[] = "/run/orvn_kvfwupg";

namespace {

constexpr unsigned kLog = 4;

// The holds of this process, by adapter location.
struct Entry {
  std::unique_ptr<platform::FileLock> lock;
  Kind kind;
  unsigned depth;
  long pid;
  std::thread::id thread;
};

std::mutex g_mutex;

std::map<std::string, Entry>& holds() {
  static std::map<std::string, Entry>* entries = new std::map<std::string, Entry>;
  return *entries;
}

// Opens the folder of the locks (made when missing, refused when others
// can change it) and tries the lock file in it.
int try_lock(const std::string& path, Kind kind, std::unique_ptr<platform::FileLock>& lock) {
  platform::Platform& host = platform::current();
  std::unique_ptr<platform::PrivateFolder> folder;
  int rc = host.open_private_folder(kLockFolder, folder);
  if (rc != 0) return rc;
  const auto mode =
      kind == Kind::write ? platform::Platform::LockKind::exclusive : platform::Platform::LockKind::shared;
  // ENOENT: the file was replaced between its opening and its lock; the
  // new one is the one that counts.
  for (int attempt = 0; attempt < 3; ++attempt) {
    rc = host.try_lock_file(path, mode, lock);
    if (rc != ENOENT) break;
  }
  return rc;
}

}  // namespace

std::string LocationOf(const OV_ADAPTER_INFO_EX& function) {
  char text[32];
  snprintf(text, sizeof text, "%04x:%02x:%02x", function.domain & 0xFFFF, function.bus & 0xFF,
           function.device & 0x1F);
  return text;
}

std::string LockPath(const std::string& location) {
  return std::string(kLockFolder) + "/nvm-" + location + ".lock";
}

Outcome Hold::Take(const OV_ADAPTER_INFO_EX& function, Kind kind) {
  if (held()) return Outcome::held;
  try {
    const std::string location = LocationOf(function);
    const long pid = static_cast<long>(getpid());
    std::lock_guard<std::mutex> guard(g_mutex);
    std::map<std::string, Entry>& entries = holds();
    auto it = entries.find(location);
    // A hold a forked child found in its memory is its parent's: the
    // descriptor it keeps shares the parent's lock, never one of its own.
    if (it != entries.end() && it->second.pid != pid) {
      entries.erase(it);
      it = entries.end();
    }
    if (it != entries.end()) {
      Entry& e = it->second;
      if (e.thread != std::this_thread::get_id() || (e.kind == Kind::read && kind == Kind::write))
        return Outcome::in_use;
      ++e.depth;
    } else {
      const std::string path = LockPath(location);
      std::unique_ptr<platform::FileLock> lock;
      const int rc = try_lock(path, kind, lock);
      if (rc == EWOULDBLOCK) return Outcome::in_use;
      if (rc != 0 || !lock) {
        TslyDebug::PrintToFile(kLog, "%s(): the NVM lock %s could not be taken (%d).\n",
                               "adapter_lock::Hold::Take", path.c_str(), rc);
        return Outcome::unavailable;
      }
      entries.emplace(location, Entry{std::move(lock), kind, 1, pid, std::this_thread::get_id()});
    }
    location_ = location;
    pid_ = pid;
    return Outcome::held;
  } catch (...) {
    return Outcome::unavailable;
  }
}

Hold::~Hold() {
  if (!held() || pid_ != static_cast<long>(getpid())) return;
  std::lock_guard<std::mutex> guard(g_mutex);
  std::map<std::string, Entry>& entries = holds();
  auto it = entries.find(location_);
  if (it != entries.end() && --it->second.depth == 0) entries.erase(it);
}

}  // namespace adapter_lock
