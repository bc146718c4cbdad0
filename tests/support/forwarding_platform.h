// A platform that hands every call to another one (a simulated host, say);
// tests derive from it and override the few calls they want to change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

// Arguments go on unchanged and the target's answer comes back as it stands, status codes and out
// parameters included. An override in a subclass catches only the calls made on this object: when
// the target calls one of its own methods inside, that call does not come back here.
class ForwardingPlatform : public platform::Platform {
 public:
  // Keeps a reference, not a copy: the target must outlive this object, and later changes to it
  // show through at once.
  explicit ForwardingPlatform(platform::Platform& to) : to_(to) {}

  int read_file(const std::string& p, std::string& o) override { return to_.read_file(p, o); }
  int read_at(const std::string& p, uint64_t o, void* b, size_t n, size_t& g) override {
    return to_.read_at(p, o, b, n, g);
  }
  int write_file(const std::string& p, const std::string& d, platform::WriteMode m) override {
    return to_.write_file(p, d, m);
  }
  // Goes straight to the target, as exchange_at does, so a subclass that fails or records writes
  // in write_file alone does not see these.
  int write_at(const std::string& p, uint64_t o, const void* b, size_t n) override {
    return to_.write_at(p, o, b, n);
  }
  int exchange_at(const std::string& p, const void* c, size_t cn, void* r, size_t rn, size_t& g,
                  uint64_t us) override {
    return to_.exchange_at(p, c, cn, r, rn, g, us);
  }
  int remove_file(const std::string& p) override { return to_.remove_file(p); }
  int make_dir(const std::string& p, uint32_t m) override { return to_.make_dir(p, m); }
  int make_temp_dir(std::string& t) override { return to_.make_temp_dir(t); }
  int remove_dir(const std::string& p) override { return to_.remove_dir(p); }
  int list_dir(const std::string& p, std::vector<std::string>& n) override { return to_.list_dir(p, n); }
  int stat(const std::string& p, platform::FileInfo& i, bool f) override { return to_.stat(p, i, f); }
  int read_link(const std::string& p, std::string& t) override { return to_.read_link(p, t); }
  int file_key(const std::string& p, int j, int32_t& k) override { return to_.file_key(p, j, k); }
  int rename_file(const std::string& from, const std::string& to) override {
    return to_.rename_file(from, to);
  }
  std::string open_name(const std::string& p) override { return to_.open_name(p); }
  // What a caller does through the folder it gets bypasses this class; a subclass that wants to
  // change those calls has to put its own wrapper in out.
  int open_private_folder(const std::string& p,
                          std::unique_ptr<platform::PrivateFolder>& out) override {
    return to_.open_private_folder(p, out);
  }
  // The three lock calls are forwarded apart, so a subclass that refuses one of them leaves the
  // other two working.
  int lock_file(const std::string& p, std::unique_ptr<platform::FileLock>& l) override {
    return to_.lock_file(p, l);
  }
  int try_lock_node(const std::string& p, std::unique_ptr<platform::FileLock>& l) override {
    return to_.try_lock_node(p, l);
  }
  int try_lock_file(const std::string& p, LockKind k, std::unique_ptr<platform::FileLock>& l) override {
    return to_.try_lock_file(p, k, l);
  }
  int net_request(const char* i, unsigned long r, void* a) override { return to_.net_request(i, r, a); }
  int list_interface_addresses(std::vector<platform::InterfaceAddress>& o) override {
    return to_.list_interface_addresses(o);
  }
  // Only the mapping passes here; reads and writes through the returned window do not.
  std::unique_ptr<platform::MemWindow> map_physical(uint64_t b, uint64_t s, bool w, int& e) override {
    return to_.map_physical(b, s, w, e);
  }
  platform::CommandResult run_command(const std::vector<std::string>& a) override {
    return to_.run_command(a);
  }
  // Does not go through run_command: a subclass that replaces commands has to override both.
  platform::CommandResult run_command_with_stderr(const std::vector<std::string>& a) override {
    return to_.run_command_with_stderr(a);
  }
  void* netlink_symbol(const char* n) override { return to_.netlink_symbol(n); }
  void sleep_us(uint64_t us) override { to_.sleep_us(us); }

 protected:
  // write_bytes and write_pieces are left to go through write_file, which
  // tests override; a subclass that overrides none of the three can hand
  // them on whole.
  platform::Platform& target() { return to_; }

 private:
  platform::Platform& to_;
};

}  // namespace testsupport
