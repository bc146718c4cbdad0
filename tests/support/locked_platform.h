// A platform that serialises every call into another one, so that a
// single-threaded simulated host can stand under a multi-threaded caller.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testsupport {

// Each override takes m_, passes its arguments unchanged to inner_ and returns inner_'s result
// while the mutex is still held. A mapping from map_physical comes back inside a Window that
// shares the same m_, so register accesses and platform calls exclude each other too. inner_ is
// held by reference and must outlive this object, and this object must outlive the windows it
// hands out, because they keep a reference to its mutex.
class LockedPlatform final : public platform::Platform {
 public:
  explicit LockedPlatform(platform::Platform& inner) : inner_(inner) {}

  int read_file(const std::string& path, std::string& out) override {
    // The guard lives until after the return expression is evaluated, so out is filled before
    // another thread can enter inner_.
    Hold h(m_);
    return inner_.read_file(path, out);
  }
  int read_at(const std::string& path, uint64_t offset, void* buf, size_t len,
              size_t& got) override {
    Hold h(m_);
    return inner_.read_at(path, offset, buf, len, got);
  }
  int write_file(const std::string& path, const std::string& data,
                 platform::WriteMode mode) override {
    Hold h(m_);
    return inner_.write_file(path, data, mode);
  }
  int write_at(const std::string& path, uint64_t offset, const void* buf, size_t len) override {
    Hold h(m_);
    return inner_.write_at(path, offset, buf, len);
  }
  int exchange_at(const std::string& path, const void* command, size_t command_len, void* reply,
                  size_t reply_len, size_t& got, uint64_t pause_us) override {
    // Command, pause and reply happen under one hold, so no other thread's call through this
    // object can come between a command and its answer.
    Hold h(m_);
    return inner_.exchange_at(path, command, command_len, reply, reply_len, got, pause_us);
  }
  int remove_file(const std::string& path) override {
    Hold h(m_);
    return inner_.remove_file(path);
  }
  int make_dir(const std::string& path, uint32_t mode) override {
    Hold h(m_);
    return inner_.make_dir(path, mode);
  }
  int make_temp_dir(std::string& path_template) override {
    Hold h(m_);
    return inner_.make_temp_dir(path_template);
  }
  int remove_dir(const std::string& path) override {
    Hold h(m_);
    return inner_.remove_dir(path);
  }
  int list_dir(const std::string& path, std::vector<std::string>& names) override {
    Hold h(m_);
    return inner_.list_dir(path, names);
  }
  int stat(const std::string& path, platform::FileInfo& info, bool follow_links) override {
    Hold h(m_);
    return inner_.stat(path, info, follow_links);
  }
  int file_key(const std::string& path, int project, int32_t& key) override {
    Hold h(m_);
    return inner_.file_key(path, project, key);
  }
  int read_link(const std::string& path, std::string& target) override {
    Hold h(m_);
    return inner_.read_link(path, target);
  }
  int try_lock_node(const std::string& path, std::unique_ptr<platform::FileLock>& lock) override {
    Hold h(m_);
    return inner_.try_lock_node(path, lock);
  }
  int try_lock_file(const std::string& path, LockKind kind,
                    std::unique_ptr<platform::FileLock>& lock) override {
    Hold h(m_);
    return inner_.try_lock_file(path, kind, lock);
  }
  int net_request(const char* ifname, unsigned long request, void* arg) override {
    Hold h(m_);
    return inner_.net_request(ifname, request, arg);
  }
  int list_interface_addresses(std::vector<platform::InterfaceAddress>& out) override {
    Hold h(m_);
    return inner_.list_interface_addresses(out);
  }
  std::unique_ptr<platform::MemWindow> map_physical(uint64_t base, uint64_t size, bool writable,
                                                    int& err) override {
    Hold h(m_);
    // A failed mapping is passed on as null with err as inner_ set it. Wrapping that null would
    // give the caller a non-null Window whose first access dereferences nothing.
    auto w = inner_.map_physical(base, size, writable, err);
    if (!w) return nullptr;
    return std::make_unique<Window>(std::move(w), m_);
  }
  platform::CommandResult run_command(const std::vector<std::string>& argv) override {
    Hold h(m_);
    return inner_.run_command(argv);
  }
  platform::CommandResult run_command_with_stderr(const std::vector<std::string>& argv) override {
    Hold h(m_);
    return inner_.run_command_with_stderr(argv);
  }
  void* netlink_symbol(const char* name) override {
    Hold h(m_);
    return inner_.netlink_symbol(name);
  }
  void sleep_us(uint64_t microseconds) override {
    // The mutex stays held for the whole sleep, so other threads' calls wait until inner_ returns
    // from it.
    Hold h(m_);
    inner_.sleep_us(microseconds);
  }

 private:
  using Hold = std::lock_guard<std::recursive_mutex>;

  // Owns the inner mapping and puts its reads and writes under the platform's mutex.
  class Window final : public platform::MemWindow {
   public:
    Window(std::unique_ptr<platform::MemWindow> w, std::recursive_mutex& m)
        : w_(std::move(w)), m_(m) {}
    ~Window() override {
      // The mapping is dropped here by hand because members are destroyed after the destructor
      // body, when h has already let the mutex go. Without the reset, inner_'s cleanup could run
      // beside another thread's call.
      Hold h(m_);
      w_.reset();
    }
    // These three getters go straight to w_ without the mutex; the pointer itself stays the same
    // from construction until the destructor.
    uint64_t base() const override { return w_->base(); }
    uint64_t size() const override { return w_->size(); }
    bool writable() const override { return w_->writable(); }
    // One access is one hold. A read followed by a write is two holds, so a caller that needs both
    // as one step must bring its own lock.
    bool read8(uint64_t o, uint8_t& v) override { Hold h(m_); return w_->read8(o, v); }
    bool read16(uint64_t o, uint16_t& v) override { Hold h(m_); return w_->read16(o, v); }
    bool read32(uint64_t o, uint32_t& v) override { Hold h(m_); return w_->read32(o, v); }
    bool write8(uint64_t o, uint8_t v) override { Hold h(m_); return w_->write8(o, v); }
    bool write16(uint64_t o, uint16_t v) override { Hold h(m_); return w_->write16(o, v); }
    bool write32(uint64_t o, uint32_t v) override { Hold h(m_); return w_->write32(o, v); }
    bool read_bytes(uint64_t o, void* dst, uint64_t len) override {
      // The whole block is copied under one hold, so accesses from other threads through this
      // platform cannot fall into the middle of it.
      Hold h(m_);
      return w_->read_bytes(o, dst, len);
    }

   private:
    std::unique_ptr<platform::MemWindow> w_;
    std::recursive_mutex& m_;
  };

  platform::Platform& inner_;
  // Recursive, so a call that comes back into this object or one of its windows on the same
  // thread, for instance from a hook run by inner_, goes through instead of deadlocking.
  std::recursive_mutex m_;
};

}  // namespace testsupport
