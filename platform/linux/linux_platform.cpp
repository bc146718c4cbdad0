/*
 * Carries out the platform calls on Linux and reports most failures as errno values, with 0 for
 * success. File calls open, act and close within one call, while locks, memory windows and sockets
 * are handed out as objects whose destructors release what they hold. Commands run in a forked
 * child under one deadline, with their output on one pipe and a failed exec reported on a second.
 * A single platform object serves the whole process; between calls it remembers the netlink
 * library it loaded.
 */
#include "platform/linux/linux_platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

namespace platform {

namespace {

// Milliseconds. Atomic because one thread may set it while another starts a command; each run
// reads it once, so a change does not move a deadline already running.
std::atomic<uint64_t> g_command_deadline_ms{120000};

// Returns 0 or an errno value. A short write is carried on from where it stopped, so success means
// that all n bytes were taken.
int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// A view of physical memory. The mapping starts on a page boundary, so map_ and map_len_ are what
// munmap needs, while start_ points at the byte for base_. Offsets given to the accessors count
// from base_.
class LinuxWindow final : public MemWindow {
 public:
  LinuxWindow(void* map, size_t map_len, uint8_t* start, uint64_t base, uint64_t size,
              bool writable)
      : map_(map), map_len_(map_len), start_(start), base_(base), size_(size),
        writable_(writable) {}
  ~LinuxWindow() override { ::munmap(map_, map_len_); }

  uint64_t base() const override { return base_; }
  uint64_t size() const override { return size_; }
  bool writable() const override { return writable_; }

  bool read8(uint64_t o, uint8_t& v) override { return rd(o, v); }
  bool read16(uint64_t o, uint16_t& v) override { return rd(o, v); }
  bool read32(uint64_t o, uint32_t& v) override { return rd(o, v); }
  bool write8(uint64_t o, uint8_t v) override { return wr(o, v); }
  bool write16(uint64_t o, uint16_t v) override { return wr(o, v); }
  bool write32(uint64_t o, uint32_t v) override { return wr(o, v); }

  bool read_bytes(uint64_t o, void* dst, uint64_t len) override {
    // Compared by subtraction because o + len could wrap. With size 16, offset 12 and length 8, 8
    // is more than the 4 bytes left and the read is refused.
    if (o > size_ || len > size_ - o) return false;
    // Volatile byte loads keep the compiler from merging, widening or dropping accesses, which
    // matters when the range is device registers.
    volatile const uint8_t* s = start_ + o;
    auto* d = static_cast<uint8_t*>(dst);
    for (uint64_t i = 0; i < len; ++i) d[i] = s[i];
    return true;
  }

 private:
  // One access of exactly T's width, so a 32-bit register is not read in pieces. v stays as it was
  // when the range check fails.
  template <typename T>
  bool rd(uint64_t o, T& v) {
    if (o > size_ || sizeof(T) > size_ - o) return false;
    v = *reinterpret_cast<volatile const T*>(start_ + o);
    return true;
  }
  template <typename T>
  bool wr(uint64_t o, T v) {
    // A read-only window is mapped without PROT_WRITE, so a store that got past this test would
    // end the process with a signal.
    if (!writable_ || o > size_ || sizeof(T) > size_ - o) return false;
    *reinterpret_cast<volatile T*>(start_ + o) = v;
    return true;
  }

  void* map_;
  size_t map_len_;
  uint8_t* start_;
  uint64_t base_;
  uint64_t size_;
  bool writable_;
};

// Closing the descriptor drops the flock.
class FdLock final : public FileLock {
 public:
  // Takes over a descriptor that is already locked and closes it on destruction.
  explicit FdLock(int fd) : fd_(fd) {}
  ~FdLock() override { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens (creating, 0600, no link) the regular file at path and flocks it
// with operation (LOCK_EX or LOCK_SH, perhaps LOCK_NB).
int open_and_lock(const std::string& path, int operation, std::unique_ptr<FileLock>& lock) {
  lock.reset();
  // A flock belongs to the open file, not to the process, so a descriptor inherited by another
  // program would keep the lock after FdLock closed its own. O_CLOEXEC prevents that.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  // With LOCK_NB a lock held elsewhere comes back at once as EWOULDBLOCK; without it the call
  // waits, and a signal restarts the wait.
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because close may overwrite errno.
    int rc = errno;
    ::close(fd);
    return rc;
  }
  lock = std::make_unique<FdLock>(fd);
  return 0;
}

// Says once per log file on standard error (never in the log) that
// nothing is written to it.
void refuse_log_once(const std::string& path) {
  // Shared by all threads; the set keeps each refused path for the life of the process.
  static std::mutex m;
  static std::set<std::string> told;
  std::lock_guard<std::mutex> g(m);
  if (!told.insert(path).second) return;
  std::fprintf(stderr,
               "%s: log file belongs to another user, has another name or can be changed by "
               "others; nothing is written to it\n",
               path.c_str());
}

// Keeps one socket open for a series of ioctl requests, where net_request opens a new one for
// each. Copying is deleted because two owners would close the same descriptor.
class LinuxRequestSocket : public RequestSocket {
 public:
  explicit LinuxRequestSocket(int fd) : fd_(fd) {}
  ~LinuxRequestSocket() override { ::close(fd_); }
  LinuxRequestSocket(const LinuxRequestSocket&) = delete;
  LinuxRequestSocket& operator=(const LinuxRequestSocket&) = delete;
  // The interface name is not used here; the kernel learns the interface from the block behind
  // arg.
  int request(const char*, unsigned long request, void* arg) override {
    return ::ioctl(fd_, request, arg) < 0 ? errno : 0;
  }

 private:
  int fd_;
};

class LinuxPacketSocket : public PacketSocket {
 public:
  explicit LinuxPacketSocket(int fd) : fd_(fd) {}
  ~LinuxPacketSocket() override { ::close(fd_); }
  LinuxPacketSocket(const LinuxPacketSocket&) = delete;
  LinuxPacketSocket& operator=(const LinuxPacketSocket&) = delete;

  int set_receive_timeout(uint64_t us) override { return set_timeout(SO_RCVTIMEO, us); }
  int set_send_timeout(uint64_t us) override { return set_timeout(SO_SNDTIMEO, us); }
  // A frame goes out whole or counts as failed: sending the rest later would make a second frame,
  // so a short count becomes EMSGSIZE.
  int send(const uint8_t* frame, size_t length) override {
    ssize_t n = ::send(fd_, frame, length, 0);
    if (n < 0) return errno;
    return static_cast<size_t>(n) == length ? 0 : EMSGSIZE;
  }
  // A timeout comes back as EAGAIN. After a signal the wait starts again with the full timeout. A
  // frame longer than capacity is cut, and got then equals capacity.
  int receive(uint8_t* buffer, size_t capacity, size_t& got) override {
    got = 0;
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, capacity, 0);
      if (n >= 0) {
        got = static_cast<size_t>(n);
        return 0;
      }
      if (errno != EINTR) return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
  }

 private:
  int set_timeout(int option, uint64_t us) {
    // 1500000 microseconds become 1 second and 500000 microseconds. Zero means no timeout to the
    // kernel, so the call may then wait for ever.
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    return ::setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : errno;
  }
  int fd_;
};

class LinuxPlatform final : public Platform {
 public:
  // Gives the whole content or nothing: on failure out is empty, even when part of the file was
  // already read.
  int read_file(const std::string& path, std::string& out) override {
    out.clear();
    int fd = -1;
    uint64_t size_hint = 0;
    int rc = open_regular(path, fd, &size_hint);
    if (rc != 0) return rc;
    // Read straight into the string, sized by what the file claims plus a
    // byte to see its end; sysfs and procfs tell no true size, so the
    // string grows as bytes arrive and the cap counts what arrived.
    constexpr size_t kCap = static_cast<size_t>(kMaxReadBytes);
    size_t got = 0;
    // A size hint of 10000 gives 10001 bytes: the first read can take the whole file and the next
    // sees its end without growing. A hint of 0 gives 4096. The limit is kCap + 1, so that one
    // byte too many can be noticed.
    out.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(size_hint, 4095), kCap)) + 1);
    for (;;) {
      if (got == out.size()) {
        // The buffer is full. More than kCap bytes means the file is too large; otherwise the
        // buffer doubles, say from 4096 to 8192, up to kCap + 1.
        if (got > kCap) {
          rc = EFBIG;
          break;
        }
        out.resize(std::min(out.size() * 2, kCap + 1));
      }
      ssize_t n = ::read(fd, &out[got], out.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        rc = errno;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (rc == 0 && got > kCap) rc = EFBIG;
    if (rc != 0)
      out.clear();
    else
      out.resize(got);
    return rc;
  }

  // Reaching the end of the file early is not an error: the result is 0 and got is less than len,
  // so callers must look at got. After a read error, got still tells how many bytes arrived before
  // it.
  int read_at(const std::string& path, uint64_t offset, void* buf, size_t len,
              size_t& got) override {
    got = 0;
    int fd = -1;
    int rc = open_regular(path, fd);
    if (rc != 0) return rc;
    while (got < len) {
      ssize_t n = ::pread(fd, static_cast<char*>(buf) + got, len - got,
                          static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        rc = errno;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    return rc;
  }

  // write_file and write_bytes both end in write_pieces, so the open flags and log checks live in
  // one place.
  int write_file(const std::string& path, const std::string& data, WriteMode mode) override {
    return write_bytes(path, data.data(), data.size(), mode);
  }

  int write_bytes(const std::string& path, const void* data, size_t len, WriteMode mode) override {
    const FilePiece piece{data, len};
    return write_pieces(path, &piece, 1, mode);
  }

  // Writes the pieces one after another through one descriptor. A failure stops at that piece and
  // leaves what was already written in the file.
  int write_pieces(const std::string& path, const FilePiece* pieces, size_t count,
                   WriteMode mode) override {
    int flags = O_WRONLY | O_CLOEXEC;
    switch (mode) {
      // Neither creates nor truncates: a missing file fails with ENOENT, and 3 bytes written over
      // a 10-byte file leave its last 7 in place. Links are followed in this mode.
      case WriteMode::existing: break;
      case WriteMode::replace: flags |= O_CREAT | O_TRUNC | O_NOFOLLOW; break;
      // O_EXCL makes an existing name fail with EEXIST, so the caller knows that it made the file.
      case WriteMode::exclusive: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
      // O_NONBLOCK makes a FIFO without a reader fail at once instead of hanging the logger; the
      // regular-file check below turns away other kinds of node.
      case WriteMode::append_log: flags |= O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK; break;
      case WriteMode::exclusive_synced: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
    }
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return errno;
    if (mode == WriteMode::append_log) {
      struct stat st;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
      }
      // A log another user made first (or can write, or reaches through a
      // second name) would let that user read it, forge lines or fill it.
      if (st.st_uid != ::geteuid() || st.st_nlink != 1 || (st.st_mode & 022) != 0) {
        ::close(fd);
        refuse_log_once(path);
        return EPERM;
      }
    }
    int rc = 0;
    for (size_t i = 0; i < count && rc == 0; ++i)
      rc = write_all(fd, static_cast<const char*>(pieces[i].data), pieces[i].len);
    // Flushed before the close, so that a caller who then uses rename_file does not put a name on
    // data that a crash could still lose.
    if (rc == 0 && mode == WriteMode::exclusive_synced && ::fsync(fd) != 0) rc = errno;
    // Some file systems report a failed write at close. An earlier error is kept in preference to
    // this one.
    if (::close(fd) != 0 && rc == 0) rc = errno;
    return rc;
  }

  // The folder is flushed after the rename, since the new name is an entry in the folder and not
  // in the file. An error from that later part leaves the rename done, so a non-zero result does
  // not prove that the old name is still there.
  int rename_file(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    const size_t slash = to.find_last_of('/');
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives the working directory.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
  }

  int open_private_folder(const std::string& path, std::unique_ptr<PrivateFolder>& out) override {
    out.reset();
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return errno;
    // The root descriptor is lent for this call and closed here whether it succeeds or not.
    const int rc = open_private_folder_at(root, path, out);
    ::close(root);
    return rc;
  }

  // Waits as long as another holder keeps the lock; try_lock_file is the one that returns at once.
  int lock_file(const std::string& path, std::unique_ptr<FileLock>& lock) override {
    return open_and_lock(path, LOCK_EX, lock);
  }

  // Shared locks can be held side by side, an exclusive one excludes both kinds. A busy lock gives
  // EWOULDBLOCK; ENOENT says that the name no longer leads to the locked file.
  int try_lock_file(const std::string& path, LockKind kind, std::unique_ptr<FileLock>& lock) override {
    const int rc =
        open_and_lock(path, (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB, lock);
    if (rc != 0) return rc;
    // A lock on a file that another run removed or replaced meanwhile
    // excludes no one.
    struct stat held, named;
    // open_and_lock hands out an FdLock, so the cast holds. Device and inode are compared together
    // because inode numbers repeat across file systems, and lstat keeps a link now under the name
    // from passing as the file.
    if (::fstat(static_cast<FdLock&>(*lock).fd(), &held) != 0 ||
        ::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
      lock.reset();
      return ENOENT;
    }
    return 0;
  }

  // Locks a file or folder that already exists and creates nothing. Reading rights are enough for
  // flock, and a folder could not be opened for writing. The name is checked again after locking,
  // as in try_lock_file.
  int try_lock_node(const std::string& path, std::unique_ptr<FileLock>& lock) override {
    lock.reset();
    // O_NONBLOCK: a FIFO under the name does not hold the caller up.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat held;
    if (::fstat(fd, &held) != 0 || !(S_ISREG(held.st_mode) || S_ISDIR(held.st_mode))) {
      ::close(fd);
      return EINVAL;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      int rc = errno;
      ::close(fd);
      return rc;
    }
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
      ::close(fd);
      return ENOENT;
    }
    lock = std::make_unique<FdLock>(fd);
    return 0;
  }

  // The file must exist and is not truncated. Bytes written before a failure stay written.
  int write_at(const std::string& path, uint64_t offset, const void* buf, size_t len) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = 0;
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::pwrite(fd, static_cast<const char*>(buf) + done, len - done,
                           static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        rc = errno;
        break;
      }
      // Without this stop a write that takes nothing would repeat for ever.
      if (n == 0) {  // a sysfs attribute at its end takes nothing more
        rc = EIO;
        break;
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return rc;
  }

  // Sends a command and reads its reply, both at offset 0 and through one descriptor, since a node
  // that ties the reply to the open file would lose it on a close between them. A reply_len of 0
  // skips both the pause and the read. A short reply is no error; got tells its length.
  int exchange_at(const std::string& path, const void* command, size_t command_len, void* reply,
                  size_t reply_len, size_t& got, uint64_t pause_us) override {
    got = 0;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = 0;
    ssize_t n = 0;
    // Repeated only when a signal interrupted the call before anything was taken, so the node does
    // not get the command twice.
    do {
      n = ::pwrite(fd, command, command_len, 0);
    } while (n < 0 && errno == EINTR);
    // A node takes its command in one write.
    if (n < 0)
      rc = errno;
    else if (static_cast<size_t>(n) != command_len)
      rc = EIO;
    if (rc == 0 && reply_len != 0) {
      if (pause_us) sleep_us(pause_us);
      do {
        n = ::pread(fd, reply, reply_len, 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0)
        rc = errno;
      else
        got = static_cast<size_t>(n);
    }
    ::close(fd);
    return rc;
  }

  // Tests whether the path can be opened both ways and keeps nothing open. O_NONBLOCK avoids
  // waiting on a device that is not ready.
  int open_read_write(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }

  int remove_file(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }

  // The process umask still removes bits from mode.
  int make_dir(const std::string& path, uint32_t mode) override {
    return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
  }

  int make_temp_dir(std::string& path_template) override {
    // mkdtemp replaces the six trailing X characters in place, so it needs a writable, terminated
    // copy. The caller's template changes only on success.
    std::vector<char> buf(path_template.begin(), path_template.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return errno;
    path_template = buf.data();
    return 0;
  }

  // Removes an empty folder only; one with entries fails.
  int remove_dir(const std::string& path) override {
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
  }

  // Names come in the order the file system gives them, unsorted and without their folder.
  int list_dir(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    DIR* d = ::opendir(path.c_str());
    if (!d) return errno;
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return 0;
  }

  int stat(const std::string& path, FileInfo& info, bool follow_links) override {
    struct stat st;
    // For a link whose target is gone, stat fails with ENOENT while lstat describes the link
    // itself.
    int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return errno;
    fill_file_info(st, info);
    return 0;
  }

  int file_key(const std::string& path, int project, int32_t& key) override {
    // Cleared so that an old errno is not taken for the cause when ftok returns -1; ENOENT stands
    // in when no cause was set. key is written either way and holds -1 on failure.
    errno = 0;
    key_t k = ::ftok(path.c_str(), project);
    key = static_cast<int32_t>(k);
    return k == -1 ? (errno != 0 ? errno : ENOENT) : 0;
  }

  int read_link(const std::string& path, std::string& target) override {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0) return errno;
    // readlink cuts a long target without saying so and adds no terminator, so a completely filled
    // buffer cannot be told from a cut one.
    if (static_cast<size_t>(n) == sizeof buf) return ENAMETOOLONG;  // possibly cut
    target.assign(buf, static_cast<size_t>(n));
    return 0;
  }

  int net_request(const char* ifname, unsigned long request, void* arg) override {
    (void)ifname;
    // The datagram socket is just a handle for interface ioctls; no packet is sent through it.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int rc = ::ioctl(fd, request, arg) < 0 ? errno : 0;
    ::close(fd);
    return rc;
  }

  int open_request_socket(std::unique_ptr<RequestSocket>& socket) override {
    socket.reset();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    socket = std::make_unique<LinuxRequestSocket>(fd);
    return 0;
  }

  // There is one entry for each address, not for each interface: a port with an IPv4 and an IPv6
  // address appears at least twice under the same name.
  int list_interface_addresses(std::vector<InterfaceAddress>& out) override {
    out.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return errno;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      InterfaceAddress e;
      e.name = a->ifa_name ? a->ifa_name : "";
      e.flags = a->ifa_flags;
      auto copy = [](const sockaddr* s, sockaddr_storage& d) {
        if (!s) return false;
        // A Linux sockaddr carries no length, so the family decides how much to copy. IPv6 and
        // link-layer addresses are longer than a plain sockaddr and would be cut by its size.
        size_t len = s->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                     : s->sa_family == AF_INET   ? sizeof(sockaddr_in)
                     : s->sa_family == AF_PACKET ? sizeof(sockaddr_ll)
                                                 : sizeof(sockaddr);
        std::memcpy(&d, s, len);
        return true;
      };
      // The flags tell a missing address from one that was copied; a null pointer leaves the
      // storage unfilled.
      e.has_addr = copy(a->ifa_addr, e.addr);
      e.has_netmask = copy(a->ifa_netmask, e.netmask);
      e.has_broadaddr = copy(a->ifa_broadaddr, e.broadaddr);
      out.push_back(e);
    }
    ::freeifaddrs(list);
    return 0;
  }

  // Returns a window, or null with the cause in err. The caller's base need not be page aligned.
  std::unique_ptr<MemWindow> map_physical(uint64_t base, uint64_t size, bool writable,
                                          int& err) override {
    err = 0;
    if (size == 0) {
      err = EINVAL;
      return nullptr;
    }
    long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    // mmap takes page-aligned offsets. With 4096-byte pages, base 0x12345 gives start 0x12000 and
    // lead 0x345, so a size of 0x100 maps 0x445 bytes.
    uint64_t start = base & ~static_cast<uint64_t>(page - 1);
    uint64_t lead = base - start;
    // Keeps size + lead from wrapping and the end of the range within the signed file offset that
    // mmap takes.
    if (size > SIZE_MAX - lead || start > static_cast<uint64_t>(INT64_MAX) ||
        size + lead > static_cast<uint64_t>(INT64_MAX) - start) {
      err = EINVAL;
      return nullptr;
    }
    uint64_t len = size + lead;
    // O_SYNC on /dev/mem asks for an uncached mapping, so that writes reach a device instead of
    // resting in the cache.
    int fd = ::open("/dev/mem", (writable ? O_RDWR | O_SYNC : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
      err = errno;
      return nullptr;
    }
    void* m = ::mmap(nullptr, len, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd,
                     static_cast<off_t>(start));
    // Saved before the close can change it. The mapping stays valid once the descriptor is closed.
    int merr = errno;
    ::close(fd);
    if (m == MAP_FAILED) {
      err = merr;
      return nullptr;
    }
    return std::make_unique<LinuxWindow>(m, len, static_cast<uint8_t*>(m) + (base - start), base,
                                         size, writable);
  }

  // Error output goes to /dev/null; run_command_with_stderr puts it into the same pipe as standard
  // output, in the order written.
  CommandResult run_command(const std::vector<std::string>& argv) override {
    return run(argv, false);
  }

  CommandResult run_command_with_stderr(const std::vector<std::string>& argv) override {
    return run(argv, true);
  }

  // Runs a program to its end, the deadline or the output limit. The result is untouched when
  // nothing could be started; started is set once the exec worked, and timed_out when the child
  // was killed. Output from a killed run is dropped, so that a cut text is not taken for a whole
  // one.
  CommandResult run(const std::vector<std::string>& argv, bool with_stderr) {
    CommandResult res;
    if (argv.empty() || argv[0].empty()) return res;
    std::string program = resolve_program(argv[0]);
    if (program.empty()) return res;
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) return res;
    int out[2];
    int status_pipe[2];  // carries the exec errno; closed by a successful exec
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(devnull);
      return res;
    }
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      ::close(devnull);
      return res;
    }
    // Everything the child needs is built before fork: it only calls
    // async-signal-safe functions.
    std::vector<char*> args;
    // execve wants char* but does not change the strings. The pointers lead into argv, which
    // outlives the child's use of them.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // These two variables are the program's whole environment. The caller's PATH has no effect,
    // and the C locale keeps messages untranslated for code that reads them.
    static char path_env[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char locale_env[] = "LC_ALL=C";
    char* env[] = {path_env, locale_env, nullptr};
    rlimit fds{};
    // Needed only by the loop that runs when close_range fails. An unlimited or very high limit is
    // cut to 65536 to keep that loop short.
    int max_fd = ::getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur != RLIM_INFINITY &&
                         fds.rlim_cur < 65536
                     ? static_cast<int>(fds.rlim_cur)
                     : 65536;
    pid_t pid = ::fork();
    if (pid < 0) {
      ::close(out[0]);
      ::close(out[1]);
      ::close(status_pipe[0]);
      ::close(status_pipe[1]);
      ::close(devnull);
      return res;
    }
    // dup2 clears close-on-exec on its copies, so descriptors 0 to 2 survive the exec while the
    // originals do not. The child leaves through _exit, which does not flush stdio buffers copied
    // from the parent.
    if (pid == 0) {
      ::setpgid(0, 0);  // its own group, so that a deadline kills what it started too
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(with_stderr ? out[1] : devnull, STDERR_FILENO);
      // No descriptor of the caller reaches the program: mark them all
      // close-on-exec (the status pipe must live until the exec).
      if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::execve(program.c_str(), args.data(), env);
      // Reached only when execve failed; the parent learns the reason through the status pipe.
      int e = errno;
      ssize_t ignored = ::write(status_pipe[1], &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(status_pipe[1]);
    ::close(devnull);

    // The parent has closed its writing ends by now; with one left open, its reads would not see
    // the end of the data. The steady clock keeps a change of the system time from moving the
    // deadline.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_command_deadline_ms.load());
    bool killed = false;
    char buf[8192];
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) {
        killed = true;
        break;
      }
      pollfd p{out[0], POLLIN, 0};
      // Waits at most a second a round, which also keeps a very long deadline within poll's int. A
      // round without data goes back to the deadline test.
      int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      if (ready == 0) continue;
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Zero means that all holders of the writing end have closed it, which can happen before the
      // program exits; wait_until handles that case.
      if (n <= 0) break;
      // Tested before appending, so output stays within the limit. Going over it is reported like
      // a timeout, with empty output.
      if (res.output.size() + static_cast<size_t>(n) > kMaxCommandOutput) {
        killed = true;
        break;
      }
      res.output.append(buf, static_cast<size_t>(n));
    }
    if (killed) ::kill(-pid, SIGKILL);
    ::close(out[0]);
    int exec_errno = 0;
    ssize_t got;
    // A successful exec closes the pipe and gives 0 bytes; a full int is the errno of a failed
    // one. It comes after the kill, so a stuck child cannot hold it up.
    while ((got = ::read(status_pipe[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    ::close(status_pipe[0]);
    int status = 0;
    pid_t w = wait_until(pid, status, deadline, killed);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {  // the program never ran
      res.output.clear();
      return res;
    }
    res.started = true;
    // Set by the reading loop or by wait_until, whichever ended the child.
    if (killed) {
      res.timed_out = true;
      res.output.clear();
      return res;
    }
    // A program ended by a signal has no exit code, so exit_status keeps its initial value.
    if (w == pid && WIFEXITED(status)) res.exit_status = WEXITSTATUS(status);
    return res;
  }

  // The program a name stands for: a bare name in the system folders, an
  // absolute path as it is; "" when there is none.
  static std::string resolve_program(const std::string& name) {
    // c_str() would end at the embedded zero, so a different program from the one named would be
    // run.
    if (name.find('\0') != std::string::npos) return "";
    if (name[0] == '/') return name;
    // A relative path with a slash would depend on the working directory and is refused; only
    // "/x/tool" or a plain "tool" gets through.
    if (name.find('/') != std::string::npos) return "";
    for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
      std::string p = std::string(dir) + "/" + name;
      struct stat st;
      // A folder can carry the execute bit too, hence the regular-file test. The first match in
      // folder order wins.
      if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0)
        return p;
    }
    return "";
  }

  // Reaps the child; one that outlives the deadline (its output closed
  // early) is killed then.
  static pid_t wait_until(pid_t pid, int& status, std::chrono::steady_clock::time_point deadline,
                          bool& killed) {
    for (;;) {
      // Before a kill the child is polled about once a millisecond, so the deadline can still be
      // noticed. After SIGKILL it is sure to end, and a blocking wait collects it without leaving
      // a zombie.
      pid_t w = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
      if (w == pid) return w;
      // ECHILD, for example, when the child was already collected elsewhere; run then reports no
      // exit code.
      if (w < 0 && errno != EINTR) return w;
      if (w == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ::kill(-pid, SIGKILL);
          killed = true;
        } else {
          ::usleep(1000);
        }
      }
    }
  }

  // Looks a name up in the netlink library, which is loaded on first use. Null means that no
  // library was found or that it lacks the name.
  void* netlink_symbol(const char* name) override {
    if (!nl_handle_ && !nl_tried_) {
      // Set before the search, so a failed search is not repeated on later calls.
      nl_tried_ = true;
      // Tried in order: version 3 of the library first, then version 1.
      static const char* const kPaths[] = {
          "libnl-route-3.so.200", "/usr/lib/x86_64-linux-gnu/libnl-route-3.so.200",
          "libnl-route-3.so", "libnl.so.1", "/usr/lib/libnl.so.1", "/lib/libnl.so.1"};
      for (const char* p : kPaths) {
        nl_handle_ = ::dlopen(p, RTLD_NOW | RTLD_GLOBAL);
        if (nl_handle_) break;
      }
    }
    return nl_handle_ ? ::dlsym(nl_handle_, name) : nullptr;
  }

  // Opens a library the caller owns and gives back through netlink_close; it is separate from the
  // handle netlink_symbol keeps. error is written only on failure.
  void* netlink_open(const std::string& path, std::string& error) override {
    void* h = ::dlopen(path.c_str(), RTLD_NOW);
    if (h) {
      ::dlerror();  // a successful open leaves no pending error text
      return h;
    }
    // dlerror clears its text once read, so it is called a single time and the pointer kept.
    const char* text = ::dlerror();
    error = text ? text : "";
    return nullptr;
  }
  void* netlink_lookup(void* library, const char* name) override {
    return library ? ::dlsym(library, name) : nullptr;
  }
  void netlink_close(void* library) override {
    if (library) ::dlclose(library);
  }

  // Opens a raw socket for one ethertype on one interface. failed names the step that went wrong
  // and has meaning only with a non-zero result, since it already says socket at the start.
  int open_packet_socket(const std::string& ifname, uint16_t ethertype,
                         std::unique_ptr<PacketSocket>& out, PacketStep& failed) override {
    out.reset();
    failed = PacketStep::socket;
    int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ethertype));
    if (fd < 0) return errno;
    // Owned from here on, so each early return below closes the descriptor.
    auto sock = std::make_unique<LinuxPacketSocket>(fd);
    ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    // The name needs room for its terminator: with IFNAMSIZ at 16, 15 characters fit.
    if (ifname.size() >= IFNAMSIZ) {
      failed = PacketStep::index;
      return ENODEV;
    }
    memcpy(ifr.ifr_name, ifname.c_str(), ifname.size());
    if (::ioctl(fd, SIOCGIFINDEX, &ifr) != 0) {
      failed = PacketStep::index;
      return errno;
    }
    sockaddr_ll addr;
    memset(&addr, 0, sizeof addr);
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ethertype);
    addr.sll_ifindex = ifr.ifr_ifindex;
    // Until it is bound, a packet socket takes matching frames from all interfaces; the index
    // limits it to this one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      failed = PacketStep::bind;
      return errno;
    }
    out = std::move(sock);
    return 0;
  }

  void sleep_us(uint64_t microseconds) override {
    // 1500000 microseconds become 1 second and 500000000 nanoseconds. nanosleep writes the time
    // left back into ts, so a signal does not shorten or restart the sleep.
    timespec ts{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>((microseconds % 1000000) * 1000)};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

 private:
  // Opens for reading without waiting on a FIFO or a device, and keeps the
  // descriptor only for a regular file.
  static int open_regular(const std::string& path, int& fd, uint64_t* size = nullptr) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st;
    // Checked on the open descriptor, not on the name, so what was tested is what gets read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      fd = -1;
      return EINVAL;
    }
    // A hint only: read_file uses it to size its first buffer and still reads to the real end.
    if (size) *size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return 0;
  }

  // Stays loaded once found; nothing in this class closes it.
  void* nl_handle_ = nullptr;
  bool nl_tried_ = false;
};

}  // namespace

// Applies to commands started afterwards. With 0, a program that starts is killed at once and
// reported as timed out.
void set_command_deadline_ms(uint64_t ms) { g_command_deadline_ms.store(ms); }

Platform& linux_platform() {
  // Built on the first call, which the language guards against two threads at once; later calls
  // return the same object.
  static LinuxPlatform p;
  return p;
}

}  // namespace platform
