// One simulated PCI function of the maker: identity, MAC, driver identity,
// the NVM, configuration space and register window. Fill the fields, then
// hand it to Host::add_adapter, which creates its interface, maps its BARs
// and writes its sysfs and procfs view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/interface.h"
#include "sim/memory.h"
#include "sim/pci.h"

namespace sim {

class Driver;

// Where the builder puts the capabilities; 0x68..0xab stay free for
// family-specific windows.
namespace cfg {
constexpr unsigned kPmCap = 0x48;    // power management; PMCSR at +4
constexpr unsigned kMsiCap = 0x58;   // MSI, 64-bit
constexpr unsigned kPcieCap = 0xac;  // PCI Express (only in a 4096-byte space)
}  // namespace cfg

class Adapter {
 public:
  PciAddress pci;
  uint16_t vendor_id = 0;
  uint16_t device_id = 0;
  uint16_t subsystem_vendor_id = 0;
  uint16_t subsystem_device_id = 0;
  uint8_t revision = 0;
  uint32_t class_code = 0x020000;  // Ethernet controller
  unsigned irq = 16;
  Mac mac{};  // permanent address
  std::string ifname;  // empty: a function without a network interface

  // What the driver reports (ETHTOOL_GDRVINFO, /sys/module/<driver>/version).
  std::string driver_name;
  std::string driver_version;
  std::string firmware_version;
  // A firmware version text of 32 or more characters fills the whole field
  // unterminated, as a driver copying it with strncpy leaves it.
  bool firmware_version_fills_field = false;
  std::string erom_version;
  std::string bus_info;  // empty: the PCI address text
  uint32_t regdump_len = 0;
  uint32_t n_stats = 0;
  uint32_t testinfo_len = 0;
  uint32_t n_priv_flags = 0;

  bool link_up = true;

  std::vector<uint8_t> nvm;
  // Another function of the same chip whose NVM this one reads and writes
  // (the two ports of a dual-port chip share one part); null: its own.
  Adapter* nvm_shared_with = nullptr;
  Adapter& nvm_owner() { return nvm_shared_with ? *nvm_shared_with : *this; }
  // Largest EEPROM request (bytes) the driver accepts; 0: any size.
  uint32_t eeprom_request_limit = 0;

  // Configuration space: 4096 bytes (PCI Express) or 256. Built from the
  // fields above when left empty; later changes of the id fields do not
  // rewrite it.
  size_t config_size = 4096;
  std::vector<uint8_t> config;
  // Runs after a write to configuration space (through sysfs or procfs).
  std::function<void(Adapter&, uint64_t offset, size_t len)> on_config_write;

  // 64-bit memory BARs. A zero base is chosen by the host.
  uint64_t bar0_base = 0;
  uint64_t bar0_size = 0x10000;
  uint64_t bar2_base = 0;
  uint64_t bar2_size = 0;  // 0: no BAR2

  std::shared_ptr<Driver> driver;

  // Set by the host: the register windows as physical memory regions.
  MemRegion* registers = nullptr;  // BAR0
  MemRegion* bar2 = nullptr;

  std::string pci_name() const { return pci.text(); }
  std::string reported_bus_info() const { return bus_info.empty() ? pci.text() : bus_info; }

  // Every NVM write of a simulated driver goes through here so that the
  // injected faults apply. Returns 0 or an errno; on a failing write the
  // NVM holds exactly the bytes a real part would (the partial prefix).
  int write_nvm(uint64_t offset, const uint8_t* data, size_t len);
  // The nth NVM write from now (1 = the next one) fails with err after
  // writing its first partial_bytes bytes (kTornHalf: the first half of
  // whatever that request is, rounded down).
  static constexpr size_t kTornHalf = SIZE_MAX;
  void fail_nvm_write(unsigned nth, int err, size_t partial_bytes = 0);
  uint64_t nvm_writes() const { return nvm_writes_; }
  // Keeps the NVM in a file as well, every write written through to it, so
  // a forked child killed midway leaves what it wrote for its parent.
  // False when the file cannot be written.
  bool keep_nvm_in_file(const std::string& path);
  // Takes the NVM back from that file; false when it cannot be read.
  bool load_nvm_from_file();
  // Puts the NVM in memory that this process shares with every process it
  // forks from now on, as two tools on one host share the one part: the
  // driver's EEPROM reads and every write_nvm, in any of them, see what the
  // others wrote. nvm keeps only this process's own writes; take the part
  // as all of them left it with load_shared_nvm. False when the memory
  // cannot be mapped.
  bool share_nvm_over_fork();
  bool load_shared_nvm();
  // The NVM bytes at offset as the driver reads them: from the shared
  // memory once there is one. EINVAL for a range outside the NVM.
  int read_nvm(uint64_t offset, uint8_t* out, size_t len) const;
  // Runs after each NVM write has landed (and reached the file), with the
  // count of writes so far; a test may end the process there.
  std::function<void(Adapter&, uint64_t writes)> after_nvm_write;
  // Runs after the driver answered an NVM read (a test may change the NVM
  // there, as a write that landed meanwhile would).
  std::function<void(Adapter&, uint64_t offset, size_t len)> after_nvm_read;
  // Where each NVM write went, in order, while a test wants to know.
  struct NvmWrite {
    uint64_t offset;
    size_t length;
  };
  bool log_nvm_writes = false;
  std::vector<NvmWrite> nvm_write_log;

  // Fills config from the fields (called by the host when config is empty).
  void build_config();
  // Power state D0..D3 in the power-management capability.
  void set_power_state(unsigned d_state);
  uint16_t config16(unsigned offset) const;
  uint32_t config32(unsigned offset) const;

 private:
  struct NvmWriteFault {
    uint64_t at;  // value of nvm_writes_ that triggers it
    int err;
    size_t partial;
  };
  std::vector<NvmWriteFault> nvm_faults_;
  std::string nvm_file_;
  void write_through(uint64_t offset, size_t len);
  // The shared copy of the NVM, unmapped with the last owner; a later
  // change of nvm's size leaves it as it was made.
  std::shared_ptr<uint8_t> shared_nvm_;
  size_t shared_size_ = 0;
  uint64_t nvm_writes_ = 0;
};

}  // namespace sim
