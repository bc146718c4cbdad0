#include "sim/host.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/linux/linux_platform.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

// A simulated region seen through a window; writes run the region's hook.
class SimWindow final : public platform::MemWindow {
 public:
  SimWindow(Host::MemRegion& r, uint64_t offset, uint64_t size, bool writable)
      : r_(r), off_(offset), size_(size), writable_(writable) {}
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
    if (o > size_ || len > size_ - o) return false;
    if (len) std::memcpy(dst, r_.bytes.data() + off_ + o, len);
    return true;
  }

 private:
  template <typename T>
  bool rd(uint64_t o, T& v) {
    if (o > size_ || sizeof(T) > size_ - o) return false;
    std::memcpy(&v, r_.bytes.data() + off_ + o, sizeof(T));
    return true;
  }
  template <typename T>
  bool wr(uint64_t o, T v) {
    if (!writable_ || o > size_ || sizeof(T) > size_ - o) return false;
    std::memcpy(r_.bytes.data() + off_ + o, &v, sizeof(T));
    if (r_.on_write) r_.on_write(r_, off_ + o, sizeof(T));
    return true;
  }

  Host::MemRegion& r_;
  uint64_t off_;
  uint64_t size_;
  bool writable_;
};

}  // namespace

Host::Host() {
  std::string tmpl = (fs::temp_directory_path() / "orvn-sim-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  root_ = buf.data();
}

Host::~Host() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string Host::real_path(const std::string& host_path) const {
  if (host_path.empty() || host_path[0] != '/') return root_ + "/" + host_path;
  return root_ + host_path;
}

void Host::add_file(const std::string& host_path, const std::string& content) {
  fs::path p = real_path(host_path);
  fs::create_directories(p.parent_path());
  if (linux_impl().write_file(p.string(), content, platform::WriteMode::replace) != 0)
    throw std::runtime_error("cannot write " + p.string());
}

void Host::add_dir(const std::string& host_path) { fs::create_directories(real_path(host_path)); }

void Host::add_symlink(const std::string& host_path, const std::string& target) {
  fs::path p = real_path(host_path);
  fs::create_directories(p.parent_path());
  std::error_code ec;
  fs::remove(p, ec);
  fs::create_symlink(target, p);
}

void Host::add_node(const std::string& host_path, ActiveNode node) {
  // A placeholder file lets folder listings and stat see the node.
  add_file(host_path, "");
  nodes_[host_path] = std::move(node);
}

bool Host::exists(const std::string& host_path) const {
  std::error_code ec;
  return fs::symlink_status(real_path(host_path), ec).type() != fs::file_type::not_found;
}

std::string Host::file_content(const std::string& host_path) const {
  std::string out;
  linux_impl().read_file(real_path(host_path), out);
  return out;
}

void Host::script_command(const std::vector<std::string>& argv, ScriptedCommand answer) {
  commands_[argv] = std::move(answer);
}

Host::MemRegion& Host::add_memory(uint64_t base, std::vector<uint8_t> bytes) {
  auto r = std::make_unique<MemRegion>();
  r->base = base;
  r->bytes = std::move(bytes);
  memory_.push_back(std::move(r));
  return *memory_.back();
}

platform::Platform& Host::linux_impl() { return platform::linux_platform(); }

int Host::read_file(const std::string& path, std::string& out) {
  auto n = nodes_.find(path);
  if (n != nodes_.end()) {
    out.clear();
    return n->second.on_read ? n->second.on_read(out) : EACCES;
  }
  return linux_impl().read_file(real_path(path), out);
}

int Host::read_at(const std::string& path, uint64_t offset, void* buf, size_t len, size_t& got) {
  got = 0;
  auto n = nodes_.find(path);
  if (n != nodes_.end()) {
    std::string content;
    if (!n->second.on_read) return EACCES;
    int rc = n->second.on_read(content);
    if (rc) return rc;
    if (offset < content.size()) {
      got = std::min<uint64_t>(len, content.size() - offset);
      std::memcpy(buf, content.data() + offset, got);
    }
    return 0;
  }
  return linux_impl().read_at(real_path(path), offset, buf, len, got);
}

int Host::write_file(const std::string& path, const std::string& data, platform::WriteMode mode) {
  auto n = nodes_.find(path);
  if (n != nodes_.end()) return n->second.on_write ? n->second.on_write(data) : EACCES;
  return linux_impl().write_file(real_path(path), data, mode);
}

int Host::write_at(const std::string& path, uint64_t offset, const void* buf, size_t len) {
  auto n = nodes_.find(path);
  if (n != nodes_.end()) {
    if (offset != 0 || !n->second.on_write) return EINVAL;
    return n->second.on_write(std::string(static_cast<const char*>(buf), len));
  }
  return linux_impl().write_at(real_path(path), offset, buf, len);
}

int Host::remove_file(const std::string& path) {
  nodes_.erase(path);
  return linux_impl().remove_file(real_path(path));
}

int Host::make_dir(const std::string& path, uint32_t mode) {
  return linux_impl().make_dir(real_path(path), mode);
}

int Host::make_temp_dir(std::string& path_template) {
  std::string real = real_path(path_template);
  int rc = linux_impl().make_temp_dir(real);
  if (rc == 0) path_template = real.substr(root_.size());
  return rc;
}

int Host::remove_dir(const std::string& path) { return linux_impl().remove_dir(real_path(path)); }

int Host::list_dir(const std::string& path, std::vector<std::string>& names) {
  return linux_impl().list_dir(real_path(path), names);
}

int Host::stat(const std::string& path, platform::FileInfo& info, bool follow_links) {
  return linux_impl().stat(real_path(path), info, follow_links);
}

int Host::read_link(const std::string& path, std::string& target) {
  return linux_impl().read_link(real_path(path), target);
}

int Host::net_request(const char* ifname, unsigned long request, void* arg) {
  if (!net_handler_) return ENODEV;
  return net_handler_(ifname, request, arg);
}

int Host::list_interface_addresses(std::vector<platform::InterfaceAddress>& out) {
  out.clear();
  return address_lister_ ? address_lister_(out) : 0;
}

std::unique_ptr<platform::MemWindow> Host::map_physical(uint64_t base, uint64_t size,
                                                        bool writable, int& err) {
  err = 0;
  if (physical_memory_errno_) {
    err = physical_memory_errno_;
    return nullptr;
  }
  for (auto& r : memory_) {
    uint64_t len = r->bytes.size();
    if (base >= r->base && base - r->base <= len && size <= len - (base - r->base))
      return std::make_unique<SimWindow>(*r, base - r->base, size, writable);
  }
  err = EFAULT;
  return nullptr;
}

platform::CommandResult Host::run_command(const std::vector<std::string>& argv) {
  commands_run_.push_back(argv);
  platform::CommandResult res;
  auto it = commands_.find(argv);
  if (it == commands_.end()) return res;  // not installed on this host
  res.started = it->second.started;
  res.exit_status = it->second.started ? it->second.exit_status : -1;
  res.output = it->second.output;
  return res;
}

void* Host::netlink_symbol(const char* name) {
  auto it = netlink_.find(name);
  return it == netlink_.end() ? nullptr : it->second;
}

void Host::sleep_us(uint64_t microseconds) { pauses_.push_back(microseconds); }

}  // namespace sim
