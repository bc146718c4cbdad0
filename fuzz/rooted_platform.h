// A platform for the fuzz targets: the real file calls, with every absolute
// path moved under a private root folder, so member files never reach the
// host's /var/tmp. Device calls answer "not supported".
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <initializer_list>
#include <string>

#include "platform/linux/linux_platform.h"

namespace fuzz_harness {

// Forwards file calls to the Linux platform with root_ put in front of the path, and answers the
// network, physical memory, command and sleep calls itself with fixed results. Callers go on using
// host paths: map() adds the root on the way in, and make_temp_dir(), which hands a path back,
// takes it off again. No method changes the root after construction, so one object serves one
// folder tree.
class RootedPlatform final : public platform::Platform {
 public:
  explicit RootedPlatform(std::string root) : root_(std::move(root)) {}
  // Plain joining, with no separator added: root "/tmp/r" and "/var/tmp/x" give
  // "/tmp/r/var/tmp/x", so p has to start with a slash.
  std::string map(const std::string& p) const { return root_ + p; }

  int read_file(const std::string& p, std::string& out) override { return real().read_file(map(p), out); }
  int read_at(const std::string& p, uint64_t o, void* b, size_t n, size_t& got) override {
    return real().read_at(map(p), o, b, n, got);
  }
  int write_file(const std::string& p, const std::string& d, platform::WriteMode m) override {
    return real().write_file(map(p), d, m);
  }
  int write_at(const std::string& p, uint64_t o, const void* b, size_t n) override {
    return real().write_at(map(p), o, b, n);
  }
  int exchange_at(const std::string& p, const void* c, size_t cn, void* r, size_t rn, size_t& got,
                  uint64_t us) override {
    return real().exchange_at(map(p), c, cn, r, rn, got, us);
  }
  int remove_file(const std::string& p) override { return real().remove_file(map(p)); }
  int make_dir(const std::string& p, uint32_t mode) override { return real().make_dir(map(p), mode); }
  int make_temp_dir(std::string& t) override {
    std::string r = map(t);
    int rc = real().make_temp_dir(r);
    // The caller will pass this name back through map(), so the root must come off here or it
    // would be added twice. On failure t keeps the caller's template.
    if (rc == 0) t = r.substr(root_.size());
    return rc;
  }
  int remove_dir(const std::string& p) override { return real().remove_dir(map(p)); }
  int list_dir(const std::string& p, std::vector<std::string>& n) override {
    return real().list_dir(map(p), n);
  }
  int stat(const std::string& p, platform::FileInfo& i, bool f) override {
    return real().stat(map(p), i, f);
  }
  int read_link(const std::string& p, std::string& t) override { return real().read_link(map(p), t); }
  int try_lock_node(const std::string& p, std::unique_ptr<platform::FileLock>& l) override {
    return real().try_lock_node(map(p), l);
  }
  int try_lock_file(const std::string& p, LockKind k, std::unique_ptr<platform::FileLock>& l) override {
    return real().try_lock_file(map(p), k, l);
  }
  int net_request(const char*, unsigned long, void*) override { return EOPNOTSUPP; }
  // Succeeds with an empty list, so callers see a host without interfaces rather than an error.
  int list_interface_addresses(std::vector<platform::InterfaceAddress>& out) override {
    out.clear();
    return 0;
  }
  std::unique_ptr<platform::MemWindow> map_physical(uint64_t, uint64_t, bool, int& err) override {
    err = EACCES;
    return nullptr;
  }
  platform::CommandResult run_command(const std::vector<std::string>&) override { return {}; }
  void* netlink_symbol(const char*) override { return nullptr; }
  void sleep_us(uint64_t) override {}

 private:
  static platform::Platform& real() { return platform::linux_platform(); }
  std::string root_;
};

// Makes the root and the given folders under it, and installs the rooted
// platform as the current one for the rest of the process.
inline void use_rooted_platform(const std::string& root,
                                std::initializer_list<const char*> folders = {}) {
  mkdir(root.c_str(), 0700);
  // mkdir makes one level only, so a parent must be listed before its child, "/var" before
  // "/var/tmp". A folder that already exists is kept.
  for (const char* f : folders) mkdir((root + f).c_str(), 0700);
  // Static because set_current() gets its address and it must outlive this call; the root of the
  // first call stays in force.
  static RootedPlatform host(root);
  platform::set_current(&host);
}

}  // namespace fuzz_harness
