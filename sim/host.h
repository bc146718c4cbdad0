// A simulated host for the tests and the demo: a file tree under a private
// temporary root, active file nodes, network interfaces backed by simulated
// adapters and drivers, physical memory regions, scripted commands and
// recorded pauses.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace sim {

// A file whose reads and writes run code (a driver's debugfs node, say).
struct ActiveNode {
  // Fills the content a read returns; returns 0 or an errno.
  std::function<int(std::string& content)> on_read;
  // Receives what was written; returns 0 or an errno.
  std::function<int(const std::string& data)> on_write;
};

// A scripted answer of an external command.
struct ScriptedCommand {
  int exit_status = 0;
  std::string output;
  bool started = true;
};

class Host : public platform::Platform {
 public:
  Host();
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The temporary folder that stands for "/".
  const std::string& root() const { return root_; }
  // Where a host path lives on the real file system.
  std::string real_path(const std::string& host_path) const;

  // Test helpers for the file tree (parents are created as needed).
  void add_file(const std::string& host_path, const std::string& content);
  void add_dir(const std::string& host_path);
  void add_symlink(const std::string& host_path, const std::string& target);
  void add_node(const std::string& host_path, ActiveNode node);
  bool exists(const std::string& host_path) const;
  std::string file_content(const std::string& host_path) const;

  // External commands: the answer for an exact argument vector.
  void script_command(const std::vector<std::string>& argv, ScriptedCommand answer);
  const std::vector<std::vector<std::string>>& commands_run() const { return commands_run_; }

  // Pauses asked for, in order, in microseconds.
  const std::vector<uint64_t>& pauses() const { return pauses_; }
  void clear_pauses() { pauses_.clear(); }

  // Physical memory: a region of bytes; writes may run code (a doorbell).
  struct MemRegion {
    uint64_t base = 0;
    std::vector<uint8_t> bytes;
    // Called after each write with the offset in the region and the width in bytes.
    std::function<void(MemRegion& region, uint64_t offset, unsigned width)> on_write;
  };
  MemRegion& add_memory(uint64_t base, std::vector<uint8_t> bytes);
  // Makes map_physical fail with this errno (0 clears it): a missing /dev/mem.
  void fail_physical_memory(int err) { physical_memory_errno_ = err; }

  // Netlink functions the DCB code looks up by name.
  void add_netlink_symbol(const std::string& name, void* fn) { netlink_[name] = fn; }

  // Network-device requests go to this handler when set; the adapter and
  // driver model installs it. Returns 0 or an errno.
  using NetHandler = std::function<int(const char* ifname, unsigned long request, void* arg)>;
  void set_net_handler(NetHandler h) { net_handler_ = std::move(h); }
  using AddressLister = std::function<int(std::vector<platform::InterfaceAddress>&)>;
  void set_address_lister(AddressLister l) { address_lister_ = std::move(l); }

  // platform::Platform
  int read_file(const std::string& path, std::string& out) override;
  int read_at(const std::string& path, uint64_t offset, void* buf, size_t len,
              size_t& got) override;
  int write_file(const std::string& path, const std::string& data,
                 platform::WriteMode mode) override;
  int write_at(const std::string& path, uint64_t offset, const void* buf, size_t len) override;
  int remove_file(const std::string& path) override;
  int make_dir(const std::string& path, uint32_t mode) override;
  int make_temp_dir(std::string& path_template) override;
  int remove_dir(const std::string& path) override;
  int list_dir(const std::string& path, std::vector<std::string>& names) override;
  int stat(const std::string& path, platform::FileInfo& info, bool follow_links) override;
  int read_link(const std::string& path, std::string& target) override;
  int net_request(const char* ifname, unsigned long request, void* arg) override;
  int list_interface_addresses(std::vector<platform::InterfaceAddress>& out) override;
  std::unique_ptr<platform::MemWindow> map_physical(uint64_t base, uint64_t size, bool writable,
                                                    int& err) override;
  platform::CommandResult run_command(const std::vector<std::string>& argv) override;
  void* netlink_symbol(const char* name) override;
  void sleep_us(uint64_t microseconds) override;

 private:
  static platform::Platform& linux_impl();

  std::string root_;
  std::map<std::string, ActiveNode> nodes_;
  std::map<std::vector<std::string>, ScriptedCommand> commands_;
  std::vector<std::vector<std::string>> commands_run_;
  std::vector<uint64_t> pauses_;
  std::vector<std::unique_ptr<MemRegion>> memory_;
  int physical_memory_errno_ = 0;
  std::map<std::string, void*> netlink_;
  NetHandler net_handler_;
  AddressLister address_lister_;
};

}  // namespace sim
