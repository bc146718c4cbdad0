// The library's private folder, reached from the root down one step at a
// time through open descriptors, each step checked on the descriptor it
// opened (so no step can be swapped between its check and its use).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"

namespace platform {

namespace {

// Links followed on the way, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// A step of the walk: a folder, never a link.
constexpr int kStepFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The effective user counts, so a process running as root accepts only root's entries here, since
// both tests then compare with 0.
bool trusted_owner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// A step others cannot change: root's or this user's, writable by neither
// group nor others.
bool trusted_step(const struct stat& st) {
  // Mode 0755 passes because 0755 & 022 is 0, while 0775 leaves 020 and fails. A sticky folder
  // such as 01777 fails too, as the sticky bit is not looked at.
  return S_ISDIR(st.st_mode) && trusted_owner(st.st_uid) && (st.st_mode & 022) == 0;
}

// Splits a path on slashes, dropping empty steps and ".", so "/a//./b/" gives a, b. A ".." is
// kept, because only the walk knows which folder it leads back to.
std::deque<std::string> steps_of(const std::string& path) {
  std::deque<std::string> out;
  size_t from = 0;
  while (from <= path.size()) {
    size_t at = path.find('/', from);
    if (at == std::string::npos) at = path.size();
    std::string step = path.substr(from, at - from);
    if (!step.empty() && step != ".") out.push_back(step);
    from = at + 1;
  }
  return out;
}

// A name of the folder: one step, no way out of it.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Owns fd_ and closes it on destruction. Methods returning int give 0 or an errno value, never -1,
// and resolve each name relative to fd_, so renaming the folder's path does not redirect them.
class DescriptorFolder final : public PrivateFolder {
 public:
  DescriptorFolder(int fd, FolderCalls& calls) : fd_(fd), calls_(calls) {}
  ~DescriptorFolder() override { calls_.close(fd_); }

  int read(const std::string& name, std::string& out) override {
    out.clear();
    if (!plain_name(name)) return EINVAL;
    // O_NONBLOCK keeps the open from hanging on a FIFO before the regular-file check below can
    // refuse it. O_NOFOLLOW makes a link fail to open.
    const int fd =
        calls_.openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return errno;
    struct stat st;
    int rc = 0;
    if (calls_.fstat(fd, &st) != 0) rc = errno;
    else if (!S_ISREG(st.st_mode)) rc = EINVAL;
    else if (static_cast<uint64_t>(st.st_size) > kMaxReadBytes) rc = EFBIG;
    if (rc == 0) {
      out.resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      while (got < out.size()) {
        const ssize_t n = calls_.read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          rc = errno;
          break;
        }
        // End of file before the sized length: got stays short and the check below turns that into
        // EIO.
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      // A file that grew while it was read is not the file that was sized.
      char more;
      // The one-byte probe must report end of file. For a file sized at 10 bytes, an 11th byte
      // gives EIO, as does a failed probe. An empty file skips the loop and is still probed.
      if (rc == 0 && (got != out.size() || calls_.read(fd, &more, 1) != 0)) rc = EIO;
    }
    calls_.close(fd);
    if (rc != 0) out.clear();
    return rc;
  }

  // O_EXCL makes an existing name fail with EEXIST instead of being overwritten. After a failed
  // write the file stays under its name, so the caller has to remove it before trying that name
  // again.
  int write_new(const std::string& name, const void* data, size_t len, Durable durable) override {
    if (!plain_name(name)) return EINVAL;
    const int fd =
        calls_.openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd < 0) return errno;
    int rc = 0;
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
      const ssize_t n = calls_.write(fd, p, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        rc = errno;
        break;
      }
      p += n;
      len -= static_cast<size_t>(n);
    }
    // This flushes the file's content, not its entry in the folder; rename() flushes the folder
    // itself.
    if (rc == 0 && durable == Durable::yes && calls_.fsync(fd) != 0) rc = errno;
    // The close runs even after a failure, but its error is reported only when nothing failed
    // earlier.
    if (calls_.close(fd) != 0 && rc == 0) rc = errno;
    return rc;
  }

  int rename(const std::string& from, const std::string& to) override {
    if (!plain_name(from) || !plain_name(to)) return EINVAL;
    if (calls_.renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return errno;
    // The rename has already taken effect here, so an error from sync() does not mean the old name
    // is still in place.
    return sync();
  }

  int remove(const std::string& name, Durable durable) override {
    if (!plain_name(name)) return EINVAL;
    if (calls_.unlinkat(fd_, name.c_str(), 0) != 0) return errno;
    return durable == Durable::yes ? sync() : 0;
  }

  int stat(const std::string& name, FileInfo& info) override {
    if (!plain_name(name)) return EINVAL;
    struct stat st;
    if (calls_.fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    fill_file_info(st, info);
    return 0;
  }

  // The path goes through this process's own descriptor, so it works only in this process and
  // while this object is alive.
  std::string open_name(const std::string& name) override {
    return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
  }

 private:
  int sync() { return calls_.fsync(fd_) == 0 ? 0 : errno; }
  int fd_;
  FolderCalls& calls_;
};

}  // namespace

void fill_file_info(const struct stat& st, FileInfo& info) {
  info.is_regular = S_ISREG(st.st_mode);
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_link = S_ISLNK(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.links = st.st_nlink;
}

// The leading :: in these wrappers picks the system call; without it the method would call itself.
int FolderCalls::openat(int dir, const char* name, int flags, mode_t mode) {
  return ::openat(dir, name, flags, mode);
}
int FolderCalls::mkdirat(int dir, const char* name, mode_t mode) {
  return ::mkdirat(dir, name, mode);
}
int FolderCalls::dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int FolderCalls::close(int fd) { return ::close(fd); }
int FolderCalls::fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int FolderCalls::fstatat(int dir, const char* name, struct stat* st, int flags) {
  return ::fstatat(dir, name, st, flags);
}
ssize_t FolderCalls::readlinkat(int dir, const char* name, char* buf, size_t size) {
  return ::readlinkat(dir, name, buf, size);
}
ssize_t FolderCalls::read(int fd, void* buf, size_t size) { return ::read(fd, buf, size); }
ssize_t FolderCalls::write(int fd, const void* buf, size_t size) {
  return ::write(fd, buf, size);
}
int FolderCalls::fsync(int fd) { return ::fsync(fd); }
int FolderCalls::renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to);
}
int FolderCalls::unlinkat(int dir, const char* name, int flags) {
  return ::unlinkat(dir, name, flags);
}

FolderCalls& kernel_folder_calls() {
  static FolderCalls calls;
  return calls;
}

// Walks the path with a stack of open folders and a queue of steps still to take. Returns 0 with
// out set, or an errno value with out null and every descriptor opened here closed.
int open_private_folder_at(int root_fd, const std::string& path,
                           std::unique_ptr<PrivateFolder>& out, FolderCalls& calls) {
  out.reset();
  if (path.empty() || path[0] != '/') return EINVAL;
  // The folders open from the root down; ".." goes back up one, never
  // above the root.
  std::vector<int> open;
  auto close_all = [&] {
    for (int fd : open) calls.close(fd);
    open.clear();
  };
  auto from_root = [&]() -> int {
    close_all();
    // A duplicate is taken so that close_all never closes the caller's root_fd.
    const int fd = calls.dup(root_fd);
    if (fd < 0) return errno;
    open.push_back(fd);
    struct stat st;
    if (calls.fstat(fd, &st) != 0) return errno;
    return trusted_step(st) ? 0 : EPERM;
  };
  int rc = from_root();
  std::deque<std::string> todo = steps_of(path);
  int links = 0;
  while (rc == 0 && !todo.empty()) {
    const std::string step = todo.front();
    todo.pop_front();
    if (step == "..") {
      // Going back pops to a folder already checked. The root stays at the bottom, so "/a/../../b"
      // ends at "/b".
      if (open.size() > 1) {
        calls.close(open.back());
        open.pop_back();
      }
      continue;
    }
    const bool last = todo.empty();
    int fd = calls.openat(open.back(), step.c_str(), kStepFlags, 0);
    // Only the last step is created; a missing folder earlier on the way ends in ENOENT. EEXIST
    // from mkdirat means someone else made it first, and the second open and the checks below
    // judge what is there.
    if (fd < 0 && errno == ENOENT && last) {
      if (calls.mkdirat(open.back(), step.c_str(), 0700) != 0 && errno != EEXIST) {
        rc = errno;
        break;
      }
      fd = calls.openat(open.back(), step.c_str(), kStepFlags, 0);
    }
    if (fd < 0) {
      // Saved before fstatat can overwrite errno. ENOTDIR is also what a plain file gives, hence
      // the link test.
      const int err = errno;
      struct stat st;
      // A link on the way: followed only when root or this user made it
      // (the folder it sits in is already known to be theirs alone). The
      // folder itself is a real folder, never a link.
      if ((err == ELOOP || err == ENOTDIR) &&
          calls.fstatat(open.back(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        if (last || !trusted_owner(st.st_uid)) {
          rc = EPERM;
          break;
        }
        if (++links > kMaxLinks) {
          rc = ELOOP;
          break;
        }
        char target[4096];
        const ssize_t n = calls.readlinkat(open.back(), step.c_str(), target, sizeof target);
        // readlinkat cuts a long target without an error, so a completely filled buffer is treated
        // as too long.
        if (n <= 0 || static_cast<size_t>(n) == sizeof target) {
          rc = n < 0 ? errno : ENAMETOOLONG;
          break;
        }
        const std::string to(target, static_cast<size_t>(n));
        std::deque<std::string> more = steps_of(to);
        // The link's steps go before the remaining ones: with c left and a target of "x/y", the
        // queue becomes x, y, c. A relative target continues from the folder holding the link, an
        // absolute one restarts at the root.
        todo.insert(todo.begin(), more.begin(), more.end());
        if (to[0] == '/') rc = from_root();
        continue;
      }
      rc = err;
      break;
    }
    // Pushed before it is checked, so close_all also covers a step that is refused.
    open.push_back(fd);
    struct stat st;
    if (calls.fstat(fd, &st) != 0) {
      rc = errno;
      break;
    }
    if (!trusted_step(st)) rc = EPERM;
  }
  // Root's folders are accepted on the way, but the final one must belong to this user.
  if (rc == 0) {
    struct stat st;
    if (calls.fstat(open.back(), &st) != 0) rc = errno;
    else if (st.st_uid != ::geteuid()) rc = EPERM;
  }
  if (rc != 0) {
    close_all();
    return rc;
  }
  const int folder = open.back();
  // Taken off the stack first, so close_all spares it and its ownership passes to the
  // DescriptorFolder.
  open.pop_back();
  close_all();
  out = std::make_unique<DescriptorFolder>(folder, calls);
  return 0;
}

}  // namespace platform
