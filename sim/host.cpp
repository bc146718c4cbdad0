/*
 * Plays a Linux host out of a temporary folder that stands for its root, with tables in memory for
 * nodes, file faults, scripted commands and physical memory. A path takes two forms: real_path
 * gives the file under the root for the real call, and resolve gives the link-free key for the
 * node and fault tables. Reads and writes by path look for a fault, then for a node, and otherwise
 * go to the real Linux platform. The lock is recursive because methods call one another and hooks
 * run while it is held.
 */
#include "sim/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/linux/linux_platform.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

// A simulated region seen through a window; reads and writes run the hooks,
// under the host's lock as every other call of the host.
class SimWindow final : public platform::MemWindow {
 public:
  // Keeps references to the region and to the host's lock, so a window must not outlive its Host.
  // Adding more regions does not disturb it, since each region is allocated on its own.
  SimWindow(MemRegion& r, uint64_t offset, uint64_t size, bool writable,
            std::recursive_mutex& calls)
      : r_(r), off_(offset), size_(size), writable_(writable), calls_(calls) {}
  uint64_t base() const override { return r_.base + off_; }
  uint64_t size() const override { return size_; }
  bool writable() const override { return writable_; }
  bool read8(uint64_t o, uint8_t& v) override { return rd(o, v); }
  bool read16(uint64_t o, uint16_t& v) override { return rd(o, v); }
  bool read32(uint64_t o, uint32_t& v) override { return rd(o, v); }
  bool write8(uint64_t o, uint8_t v) override { return wr(o, v); }
  bool write16(uint64_t o, uint16_t v) override { return wr(o, v); }
  bool write32(uint64_t o, uint32_t v) override { return wr(o, v); }
  bool read_bytes(uint64_t o, void* dst, uint64_t len) override {
    std::lock_guard<std::recursive_mutex> held(calls_);
    if (o > size_ || len > size_ - o) return false;
    if (len) std::memcpy(dst, r_.bytes.data() + off_ + o, len);
    return true;
  }

 private:
  // The region may have been resized by a hook; never touch past its end.
  bool inside(uint64_t o, uint64_t width) const {
    // Subtracting instead of adding keeps a huge o from wrapping round. With size_ 16 and width 4,
    // o = 12 passes (4 <= 4) and o = 13 fails (4 > 3).
    return o <= size_ && width <= size_ - o && off_ + o + width <= r_.bytes.size();
  }
  template <typename T>
  bool rd(uint64_t o, T& v) {
    std::lock_guard<std::recursive_mutex> held(calls_);
    if (!inside(o, sizeof(T))) return false;
    // The hook runs before the copy, so it can refresh the bytes this very read returns. It may
    // also shrink the region, hence the second check, and data() is taken only afterwards because
    // a resize can move the buffer.
    if (r_.on_read) r_.on_read(r_, off_ + o, sizeof(T));
    if (!inside(o, sizeof(T))) return false;
    std::memcpy(&v, r_.bytes.data() + off_ + o, sizeof(T));
    return true;
  }
  template <typename T>
  bool wr(uint64_t o, T v) {
    std::lock_guard<std::recursive_mutex> held(calls_);
    if (!writable_ || !inside(o, sizeof(T))) return false;
    // Stored before the hook runs, so on_write finds the new value in the region. Nothing touches
    // the bytes after the hook, so no second check is needed here.
    std::memcpy(r_.bytes.data() + off_ + o, &v, sizeof(T));
    if (r_.on_write) r_.on_write(r_, off_ + o, sizeof(T));
    return true;
  }

  MemRegion& r_;
  uint64_t off_;
  uint64_t size_;
  bool writable_;
  std::recursive_mutex& calls_;
};

// a is an ancestor of b, or b itself (both lexically normal, absolute).
bool is_prefix(const fs::path& a, const fs::path& b) {
  // Compares whole path components, so /a/b is not taken for an ancestor of /a/bc as a comparison
  // of characters would.
  auto bi = b.begin();
  for (auto ai = a.begin(); ai != a.end(); ++ai, ++bi) {
    if (ai->empty()) continue;  // a trailing separator
    if (bi == b.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace

// Climbs from the link's folder until it is an ancestor of the target's folder, adding one "../"
// per step, then appends the way down. For link /sys/class/net/eth0 and target /sys/devices/x/eth0
// it climbs to /sys and gives "../../devices/x/eth0". The loop ends at "/" at the latest, which is
// an ancestor of every absolute path.
std::string relative_link_target(const std::string& link_path, const std::string& target_path) {
  fs::path link = fs::path("/" + link_path).lexically_normal();
  fs::path target = fs::path("/" + target_path).lexically_normal();
  fs::path base = link.parent_path();
  fs::path target_dir = target.parent_path();
  std::string out;
  while (!is_prefix(base, target_dir)) {
    base = base.parent_path();
    out += "../";
  }
  return out + target.lexically_relative(base).string();
}

namespace {

// Makes the missing folders of a real path 0755 whatever the umask, as a
// host's own folders are (a folder check from the root down reads them).
void make_folders(const fs::path& real) {
  // Errors are not reported from here; add_file notices a missing folder when its write fails. A
  // folder that already exists keeps its mode, and a dangling link counts as existing because
  // symlink_status does not follow it.
  std::error_code ec;
  fs::path at;
  for (const fs::path& step : real) {
    at /= step;
    if (fs::exists(fs::symlink_status(at, ec))) continue;
    // mkdir masks its mode with the umask, so under 077 the folder would come out 0700; the chmod
    // restores 0755.
    if (::mkdir(at.c_str(), 0755) == 0) ::chmod(at.c_str(), 0755);
  }
}

}  // namespace

Host::Host() {
  std::string tmpl = (fs::temp_directory_path() / "orvn-sim-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  root_ = buf.data();
  owner_ = ::getpid();
  // The temporary folder may itself be reached through a link. resolve compares canonical paths,
  // so it needs the root in that form too, while root_ stays as the prefix for real calls.
  root_canon_ = fs::canonical(root_).string();
  // The folders every Linux host has and the library writes into.
  for (const char* d :
       {"/tmp", "/var/tmp", "/var/log", "/var/lib", "/run", "/etc", "/lib/firmware"})
    make_folders(real_path(d));
}

Host::~Host() {
  // A forked child that ends leaves the tree to the process that made it.
  if (::getpid() != owner_) return;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// The leading "/" makes the path absolute, and normalising then drops any ".." above it:
// "../../etc" becomes "/etc". Only the text is examined; links are left to resolve and to the
// system call.
std::string Host::real_path(const std::string& host_path) const {
  // Lexically inside the root whatever ".." the path holds.
  std::string p = fs::path("/" + host_path).lexically_normal().string();
  if (p == "/") return root_;
  return root_ + p;
}

// Returns the key for nodes_ and file_faults_: the canonical path with the root cut off, so a link
// and its target share one entry. A path that names nothing gives its normalised text, and one
// whose links lead out of the root gives an empty string.
std::string Host::resolve(const std::string& host_path) const {
  auto held = hold();
  const std::string real = real_path(host_path);
  // A path that names nothing needs no link resolution; this keeps probing
  // loops over absent files (a PCI domain search) cheap.
  struct ::stat st;
  if (::stat(real.c_str(), &st) != 0) return fs::path("/" + host_path).lexically_normal().string();
  auto hit = resolved_.find(host_path);
  // A remembered answer counts only while the path still reaches the same device and inode, so a
  // file replaced under the same name is resolved anew.
  if (hit != resolved_.end() && hit->second.device == st.st_dev && hit->second.inode == st.st_ino)
    return hit->second.path;
  std::error_code ec;
  fs::path c = fs::canonical(real, ec);
  if (ec) return fs::path("/" + host_path).lexically_normal().string();
  std::string s = c.string();
  std::string r;
  // The character after the root must be a slash; otherwise a sibling folder whose name merely
  // begins with the root's name would pass as inside.
  if (s == root_canon_)
    r = "/";
  else if (s.size() > root_canon_.size() && s.compare(0, root_canon_.size(), root_canon_) == 0 &&
           s[root_canon_.size()] == '/')
    r = s.substr(root_canon_.size());
  resolved_[host_path] = Resolved{r, uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return r;
}

void Host::add_file(const std::string& host_path, const std::string& content) {
  auto held = hold();
  // New entries can change where a remembered path leads, so the cache is dropped whole.
  resolved_.clear();
  fs::path p = real_path(host_path);
  make_folders(p.parent_path());
  // Goes straight to the Linux platform, so setting up a file neither uses up a fault nor runs a
  // node's write hook.
  if (linux_impl().write_file(p.string(), content, platform::WriteMode::replace) != 0)
    throw std::runtime_error("cannot write " + p.string());
}

void Host::add_dir(const std::string& host_path) {
  auto held = hold();
  resolved_.clear();
  make_folders(real_path(host_path));
}

void Host::add_symlink(const std::string& host_path, const std::string& target) {
  auto held = hold();
  resolved_.clear();
  fs::path p = real_path(host_path);
  make_folders(p.parent_path());
  std::error_code ec;
  // create_symlink refuses a name that is taken, so an old file, link or empty folder goes first.
  // A folder with content survives this removal, and create_symlink then throws.
  fs::remove(p, ec);
  std::string t = target;
  // An absolute target would be followed from the real machine's root, not the simulated one, so
  // it is rewritten relative to the link.
  if (!t.empty() && t[0] == '/') t = relative_link_target(host_path, target);
  fs::create_symlink(t, p);
}

void Host::add_node(const std::string& host_path, ActiveNode node) {
  auto held = hold();
  // A placeholder file lets folder listings and stat see the node.
  add_file(host_path, "");
  // Resolved only once the placeholder exists: below a linked folder an absent file would give the
  // unresolved text as its key, and later calls would miss the node. Adding a node at the same key
  // replaces the old one.
  nodes_[resolve(host_path)] = std::move(node);
}

bool Host::exists(const std::string& host_path) const {
  std::error_code ec;
  // Does not follow the last link, so a dangling link counts as existing.
  return fs::symlink_status(real_path(host_path), ec).type() != fs::file_type::not_found;
}

// Looks at content without consulting or using up file faults, unlike read_file. A node's read
// hook does run, with its side effects, and errors are dropped.
std::string Host::file_content(const std::string& host_path) const {
  auto held = hold();
  std::string out;
  if (const ActiveNode* n = find_node(resolve(host_path))) {
    if (n->on_read) n->on_read(out);
    return out;
  }
  linux_impl().read_file(real_path(host_path), out);
  return out;
}

void Host::remove_tree(const std::string& host_path) {
  auto held = hold();
  // Taken before anything is deleted, because links can only be followed while the tree stands.
  std::string r = resolve(host_path);
  resolved_.clear();
  fs::path real = real_path(host_path);
  std::error_code ec;
  // A link goes, not what it points to.
  if (fs::symlink_status(real, ec).type() == fs::file_type::symlink) {
    fs::remove(real, ec);
    return;
  }
  if (!r.empty() && r != "/") {
    // The slash limits the match to what lies below: removing /dev/a drops the node /dev/a/x but
    // keeps /dev/ab.
    std::string prefix = r + "/";
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (it->first == r || it->first.compare(0, prefix.size(), prefix) == 0)
        it = nodes_.erase(it);
      else
        ++it;
    }
  }
  fs::remove_all(real, ec);
}

void Host::script_command(const std::vector<std::string>& argv, ScriptedCommand answer) {
  auto held = hold();
  // The whole argument list is the key, so a change in any argument or in their order is another
  // command. Scripting the same list again replaces the answer.
  commands_[argv] = std::move(answer);
}

void Host::script_program(const std::string& program, CommandHandler handler) {
  auto held = hold();
  programs_[program] = std::move(handler);
}

// The returned reference stays valid as more regions are added, because memory_ holds pointers and
// not the regions themselves.
MemRegion& Host::add_memory(uint64_t base, std::vector<uint8_t> bytes) {
  auto held = hold();
  auto r = std::make_unique<MemRegion>();
  r->base = base;
  r->bytes = std::move(bytes);
  const uint64_t end = base + r->bytes.size();
  // Ranges are half open: [0x1000, 0x2000) and [0x2000, 0x3000) touch without overlapping. One
  // overlap sets the flag for good and makes map_physical search in the order of adding.
  for (const auto& other : memory_)
    if (base < other->base + other->bytes.size() && other->base < end) memory_overlaps_ = true;
  memory_index_.emplace(base, r.get());
  memory_.push_back(std::move(r));
  return *memory_.back();
}

void Host::fault_file(const std::string& host_path, FileFault fault) {
  auto held = hold();
  // The key is fixed at this moment, so links on the path should be in place before the fault is
  // set.
  file_faults_[resolve(host_path)] = fault;
}

platform::Platform& Host::linux_impl() { return platform::linux_platform(); }

const ActiveNode* Host::find_node(const std::string& resolved) const {
  auto n = nodes_.find(resolved);
  return n == nodes_.end() ? nullptr : &n->second;
}

// Hands out the fault if it concerns this direction and uses up one of its times. A positive count
// runs down to 0, after which the entry stays but no longer acts; a negative count never runs out.
// With times 2, two matching calls get the fault and the third gets nothing. A read leaves a fault
// that only concerns writes uncounted.
std::optional<FileFault> Host::take_fault(const std::string& resolved, bool for_read) {
  auto it = file_faults_.find(resolved);
  if (it == file_faults_.end()) return std::nullopt;
  FileFault& f = it->second;
  bool applies = for_read ? (f.read_errno != 0 || f.truncate_at.has_value()) : f.write_errno != 0;
  if (!applies || f.times == 0) return std::nullopt;
  FileFault copy = f;
  if (f.times > 0) --f.times;
  return copy;
}

int Host::read_file(const std::string& path, std::string& out) {
  auto held = hold();
  out.clear();
  std::string r = resolve(path);
  // Taken before the node is looked up, so a read error keeps the node's hook from running.
  std::optional<FileFault> fault = take_fault(r, true);
  if (fault && fault->read_errno) return fault->read_errno;
  int rc;
  if (const ActiveNode* n = find_node(r))
    rc = n->on_read ? n->on_read(out) : EACCES;
  else
    rc = linux_impl().read_file(real_path(path), out);
  // Shortens only a successful read and never lengthens it: ten bytes with truncate_at 20 stay
  // ten.
  if (rc == 0 && fault && fault->truncate_at && out.size() > *fault->truncate_at)
    out.resize(static_cast<size_t>(*fault->truncate_at));
  return rc;
}

int Host::read_at(const std::string& path, uint64_t offset, void* buf, size_t len, size_t& got) {
  auto held = hold();
  got = 0;
  std::string r = resolve(path);
  std::optional<FileFault> fault = take_fault(r, true);
  if (fault && fault->read_errno) return fault->read_errno;
  if (fault && fault->truncate_at) {
    uint64_t end = *fault->truncate_at;
    // Cuts the request, not the content. With truncate_at 100, a read of 64 at offset 90 asks for
    // 10 bytes, and one at offset 100 gets 0, which looks like the end of the file.
    len = offset >= end ? 0 : static_cast<size_t>(std::min<uint64_t>(len, end - offset));
  }
  if (const ActiveNode* n = find_node(r)) {
    std::string content;
    if (!n->on_read) return EACCES;
    // Such a node shows an empty read here and its hook does not run. exchange_at does not test
    // the flag, so a command and its reply in one call still work.
    if (n->reply_per_open) return 0;
    // The hook produces the full content on every call and a slice is copied out, so reading in
    // pieces runs it once per piece.
    int rc = n->on_read(content);
    if (rc) return rc;
    if (offset < content.size()) {
      got = static_cast<size_t>(std::min<uint64_t>(len, content.size() - offset));
      if (got) std::memcpy(buf, content.data() + offset, got);
    }
    return 0;
  }
  return linux_impl().read_at(real_path(path), offset, buf, len, got);
}

int Host::write_file(const std::string& path, const std::string& data, platform::WriteMode mode) {
  auto held = hold();
  std::string r = resolve(path);
  // For writes take_fault returns only faults with a nonzero write_errno, so the value needs no
  // further test.
  if (std::optional<FileFault> fault = take_fault(r, false)) return fault->write_errno;
  if (const ActiveNode* n = find_node(r)) {
    // The node already exists, so a write that must create its file fails before the hook sees any
    // data.
    if (mode == platform::WriteMode::exclusive || mode == platform::WriteMode::exclusive_synced)
      return EEXIST;
    return n->on_write ? n->on_write(data) : EACCES;
  }
  return linux_impl().write_file(real_path(path), data, mode);
}

// A large file goes to the root without a copy into a string first; a
// node takes its bytes as text.
int Host::write_bytes(const std::string& path, const void* data, size_t len,
                      platform::WriteMode mode) {
  auto held = hold();
  std::string r = resolve(path);
  // Only asks whether a fault entry exists, since taking it here would use it up twice: write_file
  // takes it. A used-up or read-only entry also goes this way, with write_file deciding its
  // effect.
  if (find_node(r) || file_faults_.count(r))
    return write_file(path, std::string(static_cast<const char*>(data), len), mode);
  return linux_impl().write_bytes(real_path(path), data, len, mode);
}

int Host::write_pieces(const std::string& path, const FilePiece* pieces, size_t count,
                       platform::WriteMode mode) {
  auto held = hold();
  std::string r = resolve(path);
  // The qualified name selects the base class's version; a plain call would come back to this
  // override without end.
  if (find_node(r) || file_faults_.count(r)) return Platform::write_pieces(path, pieces, count, mode);
  return linux_impl().write_pieces(real_path(path), pieces, count, mode);
}

int Host::write_at(const std::string& path, uint64_t offset, const void* buf, size_t len) {
  auto held = hold();
  std::string r = resolve(path);
  if (std::optional<FileFault> fault = take_fault(r, false)) return fault->write_errno;
  if (const ActiveNode* n = find_node(r)) {
    std::string data(static_cast<const char*>(buf), len);
    if (n->on_write_at) return n->on_write_at(offset, data);
    // on_write has no offset parameter, so without on_write_at a node can accept only a write that
    // starts at 0.
    if (offset != 0 || !n->on_write) return EINVAL;
    return n->on_write(data);
  }
  return linux_impl().write_at(real_path(path), offset, buf, len);
}

int Host::exchange_at(const std::string& path, const void* command, size_t command_len,
                      void* reply, size_t reply_len, size_t& got, uint64_t pause_us) {
  auto held = hold();
  got = 0;
  std::string r = resolve(path);
  const ActiveNode* n = find_node(r);
  if (!n) return linux_impl().exchange_at(real_path(path), command, command_len, reply, reply_len,
                                          got, pause_us);
  // Opened for reading and writing: a node without both refuses the open.
  if (!n->on_read || !n->on_write) return EACCES;
  // The write fault comes before the command reaches the node. The read fault is taken only after
  // on_write has succeeded, so a failed reply still leaves the command's effects in place.
  if (std::optional<FileFault> fault = take_fault(r, false)) return fault->write_errno;
  int rc = n->on_write(std::string(static_cast<const char*>(command), command_len));
  // With no reply wanted, the pause, the read fault and the read hook are all skipped.
  if (rc != 0 || reply_len == 0) return rc;
  if (pause_us) sleep_us(pause_us);
  std::optional<FileFault> fault = take_fault(r, true);
  if (fault && fault->read_errno) return fault->read_errno;
  std::string content;
  rc = n->on_read(content);
  if (rc != 0) return rc;
  if (fault && fault->truncate_at && content.size() > *fault->truncate_at)
    content.resize(static_cast<size_t>(*fault->truncate_at));
  // A reply longer than the buffer is cut to reply_len, and got tells how much was copied.
  got = std::min(reply_len, content.size());
  if (got) std::memcpy(reply, content.data(), got);
  return 0;
}

int Host::open_read_write(const std::string& path) {
  auto held = hold();
  std::string r = resolve(path);
  if (std::optional<FileFault> fault = take_fault(r, false)) {
    if (fault->write_errno) return fault->write_errno;
  }
  if (const ActiveNode* n = find_node(r)) return n->on_read && n->on_write ? 0 : EACCES;
  // The process running the simulation usually owns these files, so a real open would succeed. An
  // unprivileged user is modelled by the permission bits for others: 0666 passes, 0644 gives
  // EACCES. An absent file falls through to the real call.
  if (!privileged_) {
    struct stat st;
    if (::stat(real_path(path).c_str(), &st) == 0 && (st.st_mode & (S_IROTH | S_IWOTH)) != (S_IROTH | S_IWOTH))
      return EACCES;
  }
  return linux_impl().open_read_write(real_path(path));
}

int Host::remove_file(const std::string& path) {
  auto held = hold();
  // Must come before the removal; afterwards a path through links could no longer be followed to
  // the node's key.
  std::string r = resolve(path);
  std::error_code ec;
  // Removing a link to a node leaves the node in place.
  bool is_link = fs::symlink_status(real_path(path), ec).type() == fs::file_type::symlink;
  int rc = linux_impl().remove_file(real_path(path));
  resolved_.clear();
  if (rc == 0 && !is_link) nodes_.erase(r);
  return rc;
}

int Host::make_dir(const std::string& path, uint32_t mode) {
  auto held = hold();
  return linux_impl().make_dir(real_path(path), mode);
}

int Host::make_temp_dir(std::string& path_template) {
  auto held = hold();
  std::string real = real_path(path_template);
  int rc = linux_impl().make_temp_dir(real);
  // Cuts the root off again so that the caller gets a path of the simulated host. On failure the
  // template stays as it was.
  if (rc == 0) path_template = real.substr(root_.size());
  return rc;
}

int Host::remove_dir(const std::string& path) {
  auto held = hold();
  resolved_.clear();
  return linux_impl().remove_dir(real_path(path));
}

int Host::list_dir(const std::string& path, std::vector<std::string>& names) {
  auto held = hold();
  return linux_impl().list_dir(real_path(path), names);
}

int Host::stat(const std::string& path, platform::FileInfo& info, bool follow_links) {
  auto held = hold();
  if (!config_open_faults_.empty()) {
    // The lookup follows links whatever follow_links says, so asking about a link to a faulted
    // path fails too. The test for an empty table spares ordinary calls the resolving.
    auto it = config_open_faults_.find(resolve(path));
    if (it != config_open_faults_.end()) return it->second;
  }
  return linux_impl().stat(real_path(path), info, follow_links);
}

int Host::file_key(const std::string& path, int project, int32_t& key) {
  auto held = hold();
  return linux_impl().file_key(real_path(path), project, key);
}

int Host::read_link(const std::string& path, std::string& target) {
  auto held = hold();
  return linux_impl().read_link(real_path(path), target);
}

int Host::rename_file(const std::string& from, const std::string& to) {
  auto held = hold();
  // A rename counts as a write to its destination, so a fault set on the source has no effect.
  if (std::optional<FileFault> fault = take_fault(resolve(to), false)) return fault->write_errno;
  resolved_.clear();
  return linux_impl().rename_file(real_path(from), real_path(to));
}

// A private folder of the simulated host: the real folder under the root,
// held open, with the host's file faults and its step hook.
class HostFolder final : public platform::PrivateFolder {
 public:
  // Does its file work through the folder already opened, and uses path_ only for fault keys and
  // for the names given to the hook. Nodes are not consulted here. The Host is held by reference
  // and must outlive the folder.
  HostFolder(Host& host, std::string path, std::unique_ptr<platform::PrivateFolder> real)
      : host_(host), path_(std::move(path)), real_(std::move(real)) {}
  int read(const std::string& name, std::string& out) override {
    auto held = host_.hold();
    out.clear();
    std::optional<FileFault> fault = host_.take_fault(host_.resolve(host_path(name)), true);
    if (fault && fault->read_errno) return fault->read_errno;
    const int rc = real_->read(name, out);
    if (rc == 0 && fault && fault->truncate_at && out.size() > *fault->truncate_at)
      out.resize(static_cast<size_t>(*fault->truncate_at));
    return rc;
  }
  int write_new(const std::string& name, const void* data, size_t len,
                platform::Durable durable) override {
    auto held = host_.hold();
    // With a fault nothing is written, and the step hook does not run either.
    if (std::optional<FileFault> f = host_.take_fault(host_.resolve(host_path(name)), false))
      return f->write_errno;
    return stepped("write_new", name, real_->write_new(name, data, len, durable));
  }
  int rename(const std::string& from, const std::string& to) override {
    auto held = host_.hold();
    if (std::optional<FileFault> f = host_.take_fault(host_.resolve(host_path(to)), false))
      return f->write_errno;
    host_.resolved_.clear();
    return stepped("rename", to, real_->rename(from, to));
  }
  int remove(const std::string& name, platform::Durable durable) override {
    auto held = host_.hold();
    host_.resolved_.clear();
    return stepped("remove", name, real_->remove(name, durable));
  }
  int stat(const std::string& name, platform::FileInfo& info) override {
    auto held = host_.hold();
    return real_->stat(name, info);
  }
  std::string open_name(const std::string& name) override { return real_->open_name(name); }

 private:
  std::string host_path(const std::string& name) const { return path_ + "/" + name; }
  int stepped(const char* call, const std::string& name, int rc) {
    // Runs only after a successful step and still under the host's lock, so the hook sees the
    // folder as that step left it. For a rename it gets the new name.
    if (rc == 0 && host_.after_folder_step) host_.after_folder_step(call, host_path(name));
    return rc;
  }
  Host& host_;
  std::string path_;
  std::unique_ptr<platform::PrivateFolder> real_;
};

int Host::open_private_folder(const std::string& path,
                              std::unique_ptr<platform::PrivateFolder>& out) {
  auto held = hold();
  out.reset();
  resolved_.clear();
  // The root's descriptor is needed only while the folder is being opened, and is closed whether
  // that succeeds or not.
  const int root = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return errno;
  std::unique_ptr<platform::PrivateFolder> real;
  const int rc = platform::open_private_folder_at(root, path, real);
  ::close(root);
  if (rc == 0)
    out = std::make_unique<HostFolder>(*this, fs::path("/" + path).lexically_normal().string(),
                                       std::move(real));
  return rc;
}

int Host::lock_file(const std::string& path, std::unique_ptr<platform::FileLock>& lock) {
  // Takes no host lock, unlike the try_ calls: waiting for a file lock while holding it would shut
  // out the thread that could release that file.
  return linux_impl().lock_file(real_path(path), lock);
}

int Host::try_lock_node(const std::string& path, std::unique_ptr<platform::FileLock>& lock) {
  auto held = hold();
  return linux_impl().try_lock_node(real_path(path), lock);
}

int Host::try_lock_file(const std::string& path, LockKind kind,
                        std::unique_ptr<platform::FileLock>& lock) {
  auto held = hold();
  return linux_impl().try_lock_file(real_path(path), kind, lock);
}

std::unique_ptr<platform::MemWindow> Host::map_physical(uint64_t base, uint64_t size,
                                                        bool writable, int& err) {
  auto held = hold();
  // Counts attempts, so refused and failed mappings are included.
  ++physical_maps_;
  err = 0;
  // A set errno takes precedence; lacking privilege alone gives EACCES.
  if (physical_memory_errno_ || !privileged_) {
    err = physical_memory_errno_ ? physical_memory_errno_ : EACCES;
    return nullptr;
  }
  if (size == 0) {
    err = EINVAL;
    return nullptr;
  }
  // The range must lie within one region, and the differences cannot wrap. In a region at 0x1000
  // of length 0x100, a request for 0x20 bytes at 0x10F0 fails, as only 0x10 remain.
  auto holds = [&](const MemRegion& r) {
    const uint64_t len = r.bytes.size();
    return base >= r.base && base - r.base <= len && size <= len - (base - r.base);
  };
  // Apart regions: the one that starts last at or before base, found in
  // logarithmic time; else the first that holds the range, as added.
  if (!memory_overlaps_) {
    // upper_bound gives the first region starting after base, so the one before it is the only
    // candidate when regions lie apart. begin() means that none starts at or before base.
    auto it = memory_index_.upper_bound(base);
    if (it != memory_index_.begin() && holds(*std::prev(it)->second))
      return std::make_unique<SimWindow>(*std::prev(it)->second, base - std::prev(it)->second->base,
                                         size, writable, calls_);
  }
  for (auto& r : memory_)
    if (holds(*r)) return std::make_unique<SimWindow>(*r, base - r->base, size, writable, calls_);
  err = EFAULT;
  return nullptr;
}

platform::CommandResult Host::run_command(const std::vector<std::string>& argv) {
  return run(argv, false);
}

platform::CommandResult Host::run_command_with_stderr(const std::vector<std::string>& argv) {
  return run(argv, true);
}

platform::CommandResult Host::run(const std::vector<std::string>& argv, bool with_stderr) {
  auto held = hold();
  // Recorded before the lookup, so attempts to run a program that is not installed show up as
  // well.
  commands_run_.push_back(argv);
  platform::CommandResult res;
  auto it = commands_.find(argv);
  ScriptedCommand answer;
  if (it != commands_.end()) {
    answer = it->second;
  } else {
    // An exact argument list wins over the program's handler, which lets one device have its own
    // answer while the handler covers the rest. An empty list has no argv[0] to look up.
    auto p = argv.empty() ? programs_.end() : programs_.find(argv[0]);
    if (p == programs_.end()) return res;  // not installed on this host
    answer = p->second(argv);
  }
  res.started = answer.started;
  res.exit_status = answer.started ? answer.exit_status : -1;
  // Error output is appended after all of the normal output, not interleaved. A command that did
  // not start yields no output and status -1.
  if (answer.started) res.output = with_stderr ? answer.output + answer.error_output : answer.output;
  return res;
}

void* Host::netlink_symbol(const char* name) {
  auto held = hold();
  auto it = netlink_.find(name);
  return it == netlink_.end() ? nullptr : it->second;
}

void* Host::netlink_open(const std::string& path, std::string& error) {
  auto held = hold();
  auto it = netlink_libraries_.find(path);
  if (it == netlink_libraries_.end()) {
    error = path + ": cannot open shared object file: No such file or directory";
    return nullptr;
  }
  netlink_opens_.push_back(path);
  ++netlink_open_count_;
  // The handle is the address of the table entry: never null, and used only as a token.
  return &it->second;
}

void* Host::netlink_lookup(void* library, const char* name) {
  auto held = hold();
  // Which library is passed does not matter beyond being non-null, since all share one symbol
  // table.
  return library ? netlink_symbol(name) : nullptr;
}

void Host::netlink_close(void* library) {
  auto held = hold();
  // Closing null leaves the count alone, so it stays equal to successful opens minus closes.
  if (library) --netlink_open_count_;
}

void Host::sleep_us(uint64_t microseconds) {
  auto held = hold();
  // Only the simulated clock moves; the caller does not wait. The log pairs each pause with the
  // number of network requests so far: 500 microseconds after three requests is logged as {500,
  // 3}.
  clock_us_ += microseconds;
  pauses_.push_back(microseconds);
  pause_log_.push_back({microseconds, net_requests_.size()});
}

}  // namespace sim
