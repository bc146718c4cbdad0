// The one seam between the library and the operating system's device world.
// Library code never touches /sys, /proc, /dev, /lib/firmware, ioctls,
// physical memory, child processes or sleeps directly: it asks current().
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct FileInfo {
  bool is_regular = false;
  bool is_dir = false;
  bool is_link = false;
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits
  uint32_t owner = 0;  // user id
  uint64_t links = 1;
};

// An exclusive advisory lock on a lock file, a file or a folder; released
// when destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// The most read_file hands back: more is refused with EFBIG.
constexpr uint64_t kMaxReadBytes = 64ull << 20;

// Whether a file found by probing folders that others may write (the
// current folder, a folder an environment variable names) may be used:
// a regular file, not a link, owned by this user or root and writable by
// neither group nor others.
bool trusted_probe(const FileInfo& info, uint32_t effective_user);

// A buffer a whole file of some MiB is read into. From 2 MiB on it is
// 2 MiB aligned and asks for huge pages, so filling it costs a few page
// faults instead of one per 4 KiB. Null when memory is short.
struct LargeBufferFree {
  void operator()(uint8_t* p) const;
};
using LargeBuffer = std::unique_ptr<uint8_t[], LargeBufferFree>;
LargeBuffer allocate_large_buffer(uint64_t size);

// How write_file opens its target.
enum class WriteMode {
  existing,   // O_WRONLY on a node that must exist (sysfs, debugfs, procfs)
  replace,    // O_CREAT|O_TRUNC|O_NOFOLLOW, mode 0600, in the library's own folders
  exclusive,  // O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, for files in shared folders
  append_log,  // O_APPEND|O_CREAT|O_NOFOLLOW, mode 0600, regular files only
  exclusive_synced  // as exclusive, and the data is on disk before it returns
};

// Whether a change to a private folder is on disk before the call returns:
// the recovery copy's must outlast a crash; scratch that every return
// removes and a later run sweeps need not.
enum class Durable { yes, no };

// A folder of the library's that only root (or this user) can change,
// held open: every call names a file of it relative to the open folder,
// so no later change of a path above it redirects them. Each call returns
// 0 or an errno.
class PrivateFolder {
 public:
  virtual ~PrivateFolder() = default;
  // A regular file of the folder (no link), as read_file reads one.
  virtual int read(const std::string& name, std::string& out) = 0;
  // Creates name (O_EXCL, no link, 0600), writes it whole and, when
  // durable, syncs it.
  virtual int write_new(const std::string& name, const void* data, size_t len,
                        Durable durable) = 0;
  // rename(2) inside the folder, then the folder synced.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // unlink(2), then, when durable, the folder synced; ENOENT when there is
  // no such name.
  virtual int remove(const std::string& name, Durable durable) = 0;
  // lstat(2) of a name of the folder.
  virtual int stat(const std::string& name, FileInfo& info) = 0;
  // The name under which code that opens files by itself (the NVM engines)
  // reaches a file of the folder: through the open folder.
  virtual std::string open_name(const std::string& name) = 0;
};

// A mapped range of physical memory or of a register BAR. Accesses outside
// the window, or writes to a read-only window, return false and do nothing.
class MemWindow {
 public:
  virtual ~MemWindow() = default;
  virtual uint64_t base() const = 0;
  virtual uint64_t size() const = 0;
  virtual bool writable() const = 0;
  virtual bool read8(uint64_t offset, uint8_t& value) = 0;
  virtual bool read16(uint64_t offset, uint16_t& value) = 0;
  virtual bool read32(uint64_t offset, uint32_t& value) = 0;
  virtual bool write8(uint64_t offset, uint8_t value) = 0;
  virtual bool write16(uint64_t offset, uint16_t value) = 0;
  virtual bool write32(uint64_t offset, uint32_t value) = 0;
  // Copies len bytes starting at offset; false when the range leaves the window.
  virtual bool read_bytes(uint64_t offset, void* dst, uint64_t len) = 0;
};

struct CommandResult {
  bool started = false;    // false: the program could not be run at all
  int exit_status = -1;    // exit code of a normal exit, else -1
  bool timed_out = false;  // killed at its deadline (or for too much output); no output kept
  std::string output;      // standard output
};

// One entry of the getifaddrs view of the host's interfaces.
struct InterfaceAddress {
  std::string name;
  unsigned flags = 0;  // IFF_*
  bool has_addr = false;
  bool has_netmask = false;
  bool has_broadaddr = false;  // broadcast, or the peer on a point-to-point link
  sockaddr_storage addr{};
  sockaddr_storage netmask{};
  sockaddr_storage broadaddr{};
};

// A raw packet socket bound to one interface and one EtherType.
class PacketSocket {
 public:
  virtual ~PacketSocket() = default;
  // SO_RCVTIMEO / SO_SNDTIMEO; 0 or an errno.
  virtual int set_receive_timeout(uint64_t microseconds) = 0;
  virtual int set_send_timeout(uint64_t microseconds) = 0;
  // One whole frame; 0 or an errno.
  virtual int send(const uint8_t* frame, size_t length) = 0;
  // The next frame, cut to capacity; EAGAIN when the receive timeout passed.
  virtual int receive(uint8_t* buffer, size_t capacity, size_t& got) = 0;
};

// A datagram socket kept open for a run of network-device requests.
class RequestSocket {
 public:
  virtual ~RequestSocket() = default;
  // As Platform::net_request, on this socket.
  virtual int request(const char* ifname, unsigned long request, void* arg) = 0;
};

// The step of opening a packet socket that failed.
enum class PacketStep { socket, index, bind };

class Platform {
 public:
  virtual ~Platform() = default;

  // Files on the host, named by absolute path. Every call returns 0 or an errno.
  // read_file and read_at open without waiting (a FIFO never blocks) and
  // read regular files only (EINVAL otherwise); read_file refuses more than
  // kMaxReadBytes (EFBIG).
  virtual int read_file(const std::string& path, std::string& out) = 0;
  // Reads up to len bytes at offset (PCI configuration space and the like).
  virtual int read_at(const std::string& path, uint64_t offset, void* buf, size_t len,
                      size_t& got) = 0;
  virtual int write_file(const std::string& path, const std::string& data, WriteMode mode) = 0;
  // write_file of len bytes at data, for large buffers that should not be
  // copied into a string first.
  virtual int write_bytes(const std::string& path, const void* data, size_t len, WriteMode mode) {
    return write_file(path, std::string(static_cast<const char*>(data), len), mode);
  }
  // write_file of the pieces one after the other: a small head before a
  // large body, without joining them into one buffer first.
  struct FilePiece {
    const void* data;
    size_t len;
  };
  virtual int write_pieces(const std::string& path, const FilePiece* pieces, size_t count,
                           WriteMode mode) {
    if (count == 1) return write_bytes(path, pieces[0].data, pieces[0].len, mode);
    std::string joined;
    for (size_t i = 0; i < count; ++i)
      joined.append(static_cast<const char*>(pieces[i].data), pieces[i].len);
    return write_file(path, joined, mode);
  }
  // Writes into an existing file at offset (PCI configuration space).
  virtual int write_at(const std::string& path, uint64_t offset, const void* buf,
                       size_t len) = 0;
  // One exchange with a driver's command node (a debugfs "tests" file): the
  // node opened once for reading and writing, the command written at offset
  // 0 and, when reply_len is not 0, after a pause of pause_us a reply of up
  // to reply_len bytes read at offset 0 through the same descriptor.
  virtual int exchange_at(const std::string& path, const void* command, size_t command_len,
                          void* reply, size_t reply_len, size_t& got, uint64_t pause_us) = 0;
  // Opens the file for reading and writing and closes it again, nothing
  // read or written: 0 or the errno of the open.
  virtual int open_read_write(const std::string& path) {
    (void)path;
    return ENOSYS;
  }
  virtual int remove_file(const std::string& path) = 0;
  virtual int make_dir(const std::string& path, uint32_t mode) = 0;
  // mkdtemp: the template ends in "XXXXXX" and receives the created name.
  virtual int make_temp_dir(std::string& path_template) = 0;
  // Removes an empty folder.
  virtual int remove_dir(const std::string& path) = 0;
  // Names in the folder, without "." and "..", in the order the host gives.
  virtual int list_dir(const std::string& path, std::vector<std::string>& names) = 0;
  virtual int stat(const std::string& path, FileInfo& info, bool follow_links) = 0;
  virtual int read_link(const std::string& path, std::string& target) = 0;
  // The System V IPC key of an existing file and a project byte (ftok
  // rules). 0 or an errno.
  virtual int file_key(const std::string& path, int project, int32_t& key) {
    (void)path;
    (void)project;
    key = -1;
    return ENOSYS;
  }
  // rename(2), then the target's folder is synced so the new name lasts.
  virtual int rename_file(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
    return ENOSYS;
  }
  // The name under which code that opens files by itself (the NVM engines,
  // the image filter) reaches a host file that the library placed.
  virtual std::string open_name(const std::string& path) { return path; }
  // Opens the folder at path (made 0700 when its last step is missing)
  // when every step from the root down is root's or this user's and
  // writable by neither group nor others, every link on the way is root's
  // or this user's, and the folder itself is this user's. EPERM for a
  // step that fails that, else 0 or an errno.
  virtual int open_private_folder(const std::string& path, std::unique_ptr<PrivateFolder>& out) {
    (void)path;
    out.reset();
    return ENOSYS;
  }
  // Opens (creating, mode 0600, no links followed) the lock file and waits
  // for an exclusive flock on it.
  virtual int lock_file(const std::string& path, std::unique_ptr<FileLock>& lock) {
    (void)path;
    lock.reset();
    return ENOSYS;
  }

  // Opens (creating, mode 0600, no links followed) the lock file and takes
  // an flock on it without waiting: EWOULDBLOCK while another open file
  // holds one that excludes it (any other lock for an exclusive one, an
  // exclusive one for a shared one); ENOENT when path no longer names the
  // file that was locked.
  enum class LockKind { exclusive, shared };
  virtual int try_lock_file(const std::string& path, LockKind kind,
                            std::unique_ptr<FileLock>& lock) {
    (void)path;
    (void)kind;
    lock.reset();
    return ENOSYS;
  }

  // Opens the existing regular file or folder at path (never through a
  // link) and takes an exclusive flock on it without waiting: EWOULDBLOCK
  // while another open file holds one, ENOENT when path no longer names the
  // node that was locked (it was removed or replaced meanwhile).
  virtual int try_lock_node(const std::string& path, std::unique_ptr<FileLock>& lock) {
    (void)path;
    lock.reset();
    return ENOSYS;
  }
  // A network-device request as ioctl(2) would make it on a socket.
  // For SIOCGIFCONF arg is a struct ifconf* and ifname is empty; for the
  // others arg is a struct ifreq* whose ifr_name is ifname.
  // Returns 0 or the errno the kernel gives.
  virtual int net_request(const char* ifname, unsigned long request, void* arg) = 0;
  // An AF_INET datagram socket for several requests; 0 or the errno of
  // socket(2). By default each request opens its own (net_request).
  virtual int open_request_socket(std::unique_ptr<RequestSocket>& socket);
  // The getifaddrs view; returns 0 or an errno.
  virtual int list_interface_addresses(std::vector<InterfaceAddress>& out) = 0;

  // Maps physical memory [base, base+size). Null with err set on failure.
  virtual std::unique_ptr<MemWindow> map_physical(uint64_t base, uint64_t size, bool writable,
                                                  int& err) = 0;

  // Runs argv[0] with the arguments, no shell. A bare name is looked up
  // in the system folders only (/usr/sbin, /usr/bin, /sbin, /bin), never in
  // the caller's PATH; the program gets a minimal environment, no
  // descriptor but its standard ones, and a deadline.
  virtual CommandResult run_command(const std::vector<std::string>& argv) = 0;
  // The same with the program's standard error joined to its output.
  virtual CommandResult run_command_with_stderr(const std::vector<std::string>& argv) {
    return run_command(argv);
  }

  // A function of the run-time loaded netlink library, looked up by name;
  // null when the library or the name is not there.
  virtual void* netlink_symbol(const char* name) = 0;
  // The netlink library by path, as the DCB code loads it: opened with
  // immediate binding (null, with the loader's error text, when it does not
  // open), its functions looked up by name, and closed again.
  virtual void* netlink_open(const std::string& path, std::string& error) {
    (void)path;
    error = "no run-time loader";
    return nullptr;
  }
  virtual void* netlink_lookup(void* library, const char* name) {
    (void)library;
    (void)name;
    return nullptr;
  }
  virtual void netlink_close(void* library) { (void)library; }

  // A raw packet socket (AF_PACKET) for the EtherType (host order), bound
  // to the interface found by its index (SIOCGIFINDEX). 0 or an errno, with
  // the failing step.
  virtual int open_packet_socket(const std::string& ifname, uint16_t ethertype,
                                 std::unique_ptr<PacketSocket>& socket, PacketStep& failed) {
    (void)ifname;
    (void)ethertype;
    socket.reset();
    failed = PacketStep::socket;
    return ENOSYS;
  }

  virtual void sleep_us(uint64_t microseconds) = 0;
  // A monotonic clock in microseconds, for waits measured while something
  // else (a receive) blocks.
  virtual uint64_t monotonic_us();
};

// The platform in use: the Linux one unless a test or the demo installed another.
Platform& current();
// Installs p (not owned); null goes back to the Linux platform.
void set_current(Platform* p);

// Installs a platform for the lifetime of the object.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& p);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace platform
