// A simulated host for the tests and the demo: a file tree under a private
// temporary root, active file nodes, network interfaces backed by simulated
// adapters and drivers, physical memory regions, scripted commands and
// recorded pauses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "sim/adapter.h"
#include "sim/driver.h"
#include "sim/interface.h"
#include "sim/memory.h"
#include "sim/pci.h"

namespace sim {

// A file whose reads and writes run code (a driver's debugfs node, say).
struct ActiveNode {
  // Fills the content a read returns; returns 0 or an errno.
  std::function<int(std::string& content)> on_read;
  // Receives what was written; returns 0 or an errno.
  std::function<int(const std::string& data)> on_write;
  // A write at an offset (a binary attribute such as configuration space).
  // Without it only writes at offset 0 reach on_write.
  std::function<int(uint64_t offset, const std::string& data)> on_write_at;
  // The reply belongs to the descriptor that wrote the command (a driver's
  // command node): a read through an open of its own sees none.
  bool reply_per_open = false;
};

// An injected fault on one file (an active node or a plain file).
struct FileFault {
  int read_errno = 0;                  // reads fail with this
  std::optional<uint64_t> truncate_at;  // reads see the file cut at this size
  int write_errno = 0;                 // writes fail with this
  int times = -1;                      // operations it applies to; -1: always
};

// A network-device request as the host saw it, in order.
struct NetRequestRecord {
  std::string ifname;  // empty for SIOCGIFCONF
  unsigned long request = 0;
  uint32_t ethtool_cmd = 0;  // SIOCETHTOOL only
  // ETHTOOL_GEEPROM / ETHTOOL_SEEPROM as sent.
  uint32_t magic = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  // MII requests as sent.
  uint16_t phy_id = 0;
  uint16_t reg_num = 0;
  uint16_t val_in = 0;
  int result = 0;  // the errno answered, 0 for success
};

// Makes matching requests fail. An empty ifname matches every interface;
// ethtool_cmd narrows SIOCETHTOOL to one command.
struct RequestFault {
  std::string ifname;
  unsigned long request = 0;
  std::optional<uint32_t> ethtool_cmd;
  int err = 0;
  unsigned skip = 0;  // matching requests let through first
  int times = -1;     // failures left; -1: always
};

// A pause, with the number of network requests made before it.
struct PauseRecord {
  uint64_t microseconds = 0;
  size_t after_requests = 0;
};

// A scripted answer of an external command.
struct ScriptedCommand {
  ScriptedCommand(int status = 0, std::string out = {}, bool ran = true, std::string err = {})
      : exit_status(status), output(std::move(out)), started(ran), error_output(std::move(err)) {}
  int exit_status = 0;
  std::string output;
  bool started = true;
  std::string error_output;  // seen only by run_command_with_stderr
};

// What stands on the wire of an interface for the raw packet road.
class PacketPeer {
 public:
  virtual ~PacketPeer() = default;
  // A frame sent on the interface.
  virtual void sent(const std::vector<uint8_t>& frame) = 0;
  // The next frame a receiver gets and how long after its receive began it
  // arrives; false: none comes.
  virtual bool next(std::vector<uint8_t>& frame, uint64_t& delay_us) = 0;
};

// Every call of the host, the platform's and the test helpers', runs under
// one lock of the host, as the kernel serialises device requests under its
// network lock: threads of a caller may share a host. The calls that hand
// out a reference (net_requests(), pauses(), commands_run(), adapters(),
// find_interface()) are for the test's own thread while no other thread is
// in the host, or under hold(). A fork while another thread is inside the
// host leaves the child a lock no one will give back.
class Host : public platform::Platform {
 public:
  Host();
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The temporary folder that stands for "/". It starts with /tmp, /var/tmp,
  // /var/log, /var/lib, /etc and /lib/firmware.
  const std::string& root() const { return root_; }
  // Where a host path lives on the real file system.
  std::string real_path(const std::string& host_path) const;

  // Test helpers for the file tree (parents are created as needed).
  void add_file(const std::string& host_path, const std::string& content);
  void add_dir(const std::string& host_path);
  // An absolute target is stored as the equivalent relative one, so the
  // link cannot lead out of the root.
  void add_symlink(const std::string& host_path, const std::string& target);
  void add_node(const std::string& host_path, ActiveNode node);
  bool exists(const std::string& host_path) const;
  // What a read would return (an active node's rendered content), without faults.
  std::string file_content(const std::string& host_path) const;
  // Removes a file, link or folder tree and the active nodes in it.
  void remove_tree(const std::string& host_path);

  // External commands: the answer for an exact argument vector.
  void script_command(const std::vector<std::string>& argv, ScriptedCommand answer);
  // Answers every run of a program (argv[0]) that no exact script matches.
  using CommandHandler = std::function<ScriptedCommand(const std::vector<std::string>& argv)>;
  void script_program(const std::string& program, CommandHandler handler);
  const std::vector<std::vector<std::string>>& commands_run() const { return commands_run_; }

  // Pauses asked for, in order, in microseconds.
  const std::vector<uint64_t>& pauses() const { return pauses_; }
  const std::vector<PauseRecord>& pause_log() const { return pause_log_; }
  void clear_pauses() {
    auto held = hold();
    pauses_.clear();
    pause_log_.clear();
  }

  // Raw packet road: packet sockets of an interface meet its peer (none:
  // nothing comes back). A receive that gets nothing waits out its timeout
  // on the virtual clock.
  void set_packet_peer(const std::string& ifname, std::shared_ptr<PacketPeer> peer);
  PacketPeer* packet_peer(const std::string& ifname) const;
  // The next open fails at step with err.
  void fail_packet_open(platform::PacketStep step, int err) {
    auto held = hold();
    packet_fault_step_ = step;
    packet_fault_errno_ = err;
  }
  struct PacketOpen {
    std::string ifname;
    uint16_t ethertype = 0;
  };
  const std::vector<PacketOpen>& packet_opens() const { return packet_opens_; }
  // Packet sockets open now.
  int open_packet_sockets() const { auto held = hold(); return open_packet_sockets_; }
  // The virtual clock of monotonic_us: every pause and every wait of the
  // packet road moves it on.
  uint64_t clock_us() const { auto held = hold(); return clock_us_; }
  void advance_clock(uint64_t us) { auto held = hold(); clock_us_ += us; }

  // Physical memory: a region of bytes; writes may run code (a doorbell).
  using MemRegion = sim::MemRegion;
  MemRegion& add_memory(uint64_t base, std::vector<uint8_t> bytes);
  // Makes map_physical fail with this errno (0 clears it): a missing /dev/mem.
  void fail_physical_memory(int err) { auto held = hold(); physical_memory_errno_ = err; }
  // Calls of map_physical so far, failed ones included.
  uint64_t physical_maps() const { auto held = hold(); return physical_maps_; }

  // Netlink functions the DCB code looks up by name.
  void add_netlink_symbol(const std::string& name, void* fn) {
    auto held = hold();
    netlink_[name] = fn;
  }
  void remove_netlink_symbol(const std::string& name) { auto held = hold(); netlink_.erase(name); }
  // A library path that opens; every opened library offers the symbols above.
  void add_netlink_library(const std::string& path) {
    auto held = hold();
    netlink_libraries_[path] = 0;
  }
  void remove_netlink_library(const std::string& path) {
    auto held = hold();
    netlink_libraries_.erase(path);
  }
  // Paths opened, in order, and how many opens are not closed yet.
  const std::vector<std::string>& netlink_opens() const { return netlink_opens_; }
  int netlink_open_count() const { auto held = hold(); return netlink_open_count_; }

  // Files: make reads or writes of one path fail or come back short.
  // An existing path is resolved through symlinks, so any name of the file counts.
  void fault_file(const std::string& host_path, FileFault fault);
  void clear_file_faults() { auto held = hold(); file_faults_.clear(); }
  // Makes the configuration space of a PCI function refuse an open for
  // register access with err (0 clears it), as the kernel refuses it to a
  // process without the right: the device road, which looks the node up
  // before it opens it, gives up. Reads of the attribute still work.
  void fail_config_open(const PciAddress& pci, int err);

  // Root or not: without privilege the requests the kernel reserves to
  // CAP_NET_ADMIN give EPERM, configuration space reads stop at 64 bytes
  // and writes to it give EACCES, and /dev/mem cannot be mapped (EACCES).
  void set_privileged(bool p) { auto held = hold(); privileged_ = p; }
  bool privileged() const { auto held = hold(); return privileged_; }

  // Simulated network. Names and indexes are unique (std::invalid_argument
  // otherwise); a zero index gets the next free one. The sysfs and procfs
  // views follow.
  Interface& add_interface(Interface iface);
  Interface* find_interface(const std::string& name);
  void remove_interface(const std::string& name);
  const std::vector<std::unique_ptr<Interface>>& interfaces() const { return interfaces_; }

  // Adds a PCI function: builds its configuration space when empty, maps
  // BAR0 (and BAR2) as memory regions, creates its interface (or links an
  // existing one without adapter) and writes its sysfs view.
  Adapter& add_adapter(Adapter adapter);
  Adapter* find_adapter(const std::string& pci_name);
  const std::vector<std::unique_ptr<Adapter>>& adapters() const { return adapters_; }
  // Rewrites the static sysfs files of an adapter after its fields changed.
  void refresh_sysfs(Adapter& adapter);

  // Makes open_request_socket fail with err (0 clears it), as socket(2)
  // does when the process is out of descriptors.
  void fail_request_socket(int err) { auto held = hold(); request_socket_errno_ = err; }
  // Faults on network-device requests.
  void add_request_fault(RequestFault fault) {
    auto held = hold();
    request_faults_.push_back(std::move(fault));
  }
  void fail_request(const std::string& ifname, unsigned long request, int err, int times = -1);
  void fail_ethtool(const std::string& ifname, uint32_t cmd, int err, int times = -1);
  void clear_request_faults() { auto held = hold(); request_faults_.clear(); }

  // Every network-device request made, in order.
  const std::vector<NetRequestRecord>& net_requests() const { return net_requests_; }
  void clear_net_requests() { auto held = hold(); net_requests_.clear(); }

  // Network-device requests go to this handler when set, in place of the
  // interface and driver model (recording and faults still apply).
  // Returns 0 or an errno.
  using NetHandler = std::function<int(const char* ifname, unsigned long request, void* arg)>;
  void set_net_handler(NetHandler h) { auto held = hold(); net_handler_ = std::move(h); }
  using AddressLister = std::function<int(std::vector<platform::InterfaceAddress>&)>;
  void set_address_lister(AddressLister l) { auto held = hold(); address_lister_ = std::move(l); }

  // Holds off every other thread's call of the host for the life of the
  // lock: a test changes an interface or an adapter under it while other
  // threads make requests. The lock is recursive.
  std::unique_lock<std::recursive_mutex> hold() const {
    return std::unique_lock<std::recursive_mutex>(calls_);
  }

  // A host path with its symlinks resolved inside the root ("" when it
  // leaves the root).
  std::string resolve(const std::string& host_path) const;

  // platform::Platform
  int read_file(const std::string& path, std::string& out) override;
  int read_at(const std::string& path, uint64_t offset, void* buf, size_t len,
              size_t& got) override;
  int write_file(const std::string& path, const std::string& data,
                 platform::WriteMode mode) override;
  int write_pieces(const std::string& path, const FilePiece* pieces, size_t count,
                   platform::WriteMode mode) override;
  int write_bytes(const std::string& path, const void* data, size_t len,
                  platform::WriteMode mode) override;
  int write_at(const std::string& path, uint64_t offset, const void* buf, size_t len) override;
  int exchange_at(const std::string& path, const void* command, size_t command_len, void* reply,
                  size_t reply_len, size_t& got, uint64_t pause_us) override;
  // Without privilege the tree's files are root's: one opens only when
  // others may read and write it.
  int open_read_write(const std::string& path) override;
  int remove_file(const std::string& path) override;
  int make_dir(const std::string& path, uint32_t mode) override;
  int make_temp_dir(std::string& path_template) override;
  int remove_dir(const std::string& path) override;
  int list_dir(const std::string& path, std::vector<std::string>& names) override;
  int stat(const std::string& path, platform::FileInfo& info, bool follow_links) override;
  // The key of the simulated file's real stand-in, so processes that share
  // a simulated host meet on one key.
  int file_key(const std::string& path, int project, int32_t& key) override;
  int read_link(const std::string& path, std::string& target) override;
  int rename_file(const std::string& from, const std::string& to) override;
  std::string open_name(const std::string& path) override { return real_path(path); }
  // Checked from the simulated root down, its steps' real owners and modes
  // as they stand; the folder's file calls see the file faults and report
  // each change to after_folder_step.
  int open_private_folder(const std::string& path,
                          std::unique_ptr<platform::PrivateFolder>& out) override;
  // Runs after each change a private folder made (write_new, rename,
  // remove), with the call's name and the file's host path; a test may end
  // the process there.
  std::function<void(const std::string& call, const std::string& path)> after_folder_step;
  int lock_file(const std::string& path, std::unique_ptr<platform::FileLock>& lock) override;
  int try_lock_node(const std::string& path, std::unique_ptr<platform::FileLock>& lock) override;
  int try_lock_file(const std::string& path, LockKind kind,
                    std::unique_ptr<platform::FileLock>& lock) override;
  int net_request(const char* ifname, unsigned long request, void* arg) override;
  int open_request_socket(std::unique_ptr<platform::RequestSocket>& socket) override;
  int list_interface_addresses(std::vector<platform::InterfaceAddress>& out) override;
  std::unique_ptr<platform::MemWindow> map_physical(uint64_t base, uint64_t size, bool writable,
                                                    int& err) override;
  platform::CommandResult run_command(const std::vector<std::string>& argv) override;
  platform::CommandResult run_command_with_stderr(const std::vector<std::string>& argv) override;
  void* netlink_symbol(const char* name) override;
  void* netlink_open(const std::string& path, std::string& error) override;
  void* netlink_lookup(void* library, const char* name) override;
  void netlink_close(void* library) override;
  void sleep_us(uint64_t microseconds) override;
  int open_packet_socket(const std::string& ifname, uint16_t ethertype,
                         std::unique_ptr<platform::PacketSocket>& socket,
                         platform::PacketStep& failed) override;
  uint64_t monotonic_us() override { auto held = hold(); return clock_us_; }
  // Packet sockets report their end here.
  void packet_socket_closed() { auto held = hold(); --open_packet_sockets_; }

 private:
  friend class HostFolder;
  static platform::Platform& linux_impl();
  platform::CommandResult run(const std::vector<std::string>& argv, bool with_stderr);
  const ActiveNode* find_node(const std::string& resolved) const;
  std::optional<FileFault> take_fault(const std::string& resolved, bool for_read);
  void publish_adapter(Adapter& a);
  int model_request(NetRequestRecord& rec, unsigned long request, void* arg);
  int interface_request(NetRequestRecord& rec, unsigned long request, ifreq& ifr);
  int driver_request(Interface& iface, unsigned long request, ifreq& ifr);
  bool fault_for(const NetRequestRecord& rec, int& err);
  void publish(Interface& iface);
  void unpublish(const Interface& iface);
  void publish_proc();

  // Recursive: a driver or an active node calls the host back (a pause,
  // a file) inside a request.
  mutable std::recursive_mutex calls_;
  std::string root_;
  std::string root_canon_;                    // root_ with its own symlinks resolved
  int owner_ = 0;                             // the process that created the root
  std::map<std::string, ActiveNode> nodes_;  // by resolved host path
  // Resolutions of existing paths, each with the file it named then: a hit
  // costs one stat instead of a walk over every link. Cleared whenever the
  // host adds, removes or renames a name.
  struct Resolved {
    std::string path;
    uint64_t device = 0, inode = 0;
  };
  mutable std::unordered_map<std::string, Resolved> resolved_;
  std::map<std::vector<std::string>, ScriptedCommand> commands_;
  std::vector<std::vector<std::string>> commands_run_;
  std::vector<uint64_t> pauses_;
  std::vector<std::unique_ptr<MemRegion>> memory_;
  std::multimap<uint64_t, MemRegion*> memory_index_;  // by base
  bool memory_overlaps_ = false;                      // two regions ever overlapped
  int physical_memory_errno_ = 0;
  int request_socket_errno_ = 0;
  uint64_t physical_maps_ = 0;
  std::map<std::string, void*> netlink_;
  std::map<std::string, int> netlink_libraries_;  // the value's address is the handle
  std::vector<std::string> netlink_opens_;
  int netlink_open_count_ = 0;
  NetHandler net_handler_;
  AddressLister address_lister_;
  std::map<std::string, CommandHandler> programs_;
  std::vector<PauseRecord> pause_log_;
  std::map<std::string, FileFault> file_faults_;
  std::map<std::string, int> config_open_faults_;  // by resolved path, seen by stat
  bool privileged_ = true;
  std::vector<std::unique_ptr<Interface>> interfaces_;
  // By name, so that a request on a host of many interfaces costs what it
  // costs on a small one. A name is fixed once added: a rename is a remove
  // and an add.
  std::unordered_map<std::string, Interface*> interface_index_;
  std::vector<std::unique_ptr<Adapter>> adapters_;
  int next_index_ = 1;
  uint64_t next_bar_ = 0xf0000000;
  bool proc_published_ = false;
  bool vlan_published_ = false;
  std::map<std::string, std::string> published_driver_;  // PCI name -> driver folder
  std::vector<RequestFault> request_faults_;
  std::vector<NetRequestRecord> net_requests_;
  std::map<std::string, std::shared_ptr<PacketPeer>> packet_peers_;
  std::vector<PacketOpen> packet_opens_;
  int open_packet_sockets_ = 0;
  platform::PacketStep packet_fault_step_ = platform::PacketStep::socket;
  int packet_fault_errno_ = 0;
  uint64_t clock_us_ = 0;
};

// The relative target the kernel gives a sysfs link at link_path that
// points to target_path (both absolute host paths): up to the nearest
// common ancestor of the link's folder and the target's folder, then down.
std::string relative_link_target(const std::string& link_path, const std::string& target_path);

}  // namespace sim
