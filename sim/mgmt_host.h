// Pieces of a simulated host that the management API's start-up reads:
// the kernel release, low memory and the BIOS's interrupt-routing table, a
// NIC driver that answers link, pause and MII requests, NIC functions and
// the fourth-generation storage functions with their SCSI hosts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/eeprom_magic.h"
#include "sim/host.h"

namespace sim::mgmt {

// A GenericDriver that also answers ETHTOOL_GSET, ETHTOOL_GPAUSEPARAM and
// the MII requests, and can refuse chosen requests on the plain interface
// name with EOPNOTSUPP (drivers reached through a "p"-prefixed name).
class NicDriver : public GenericDriver {
 public:
  // The maker's drivers demand their EEPROM write magic; the old private
  // interface's driver takes 0.
  explicit NicDriver(uint32_t write_magic = kEepromWriteMagic) : GenericDriver(write_magic) {}

  uint32_t speed = 10000;  // Mbit/s
  uint8_t duplex = 1;      // DUPLEX_FULL
  uint8_t port = PORT_FIBRE;
  uint32_t supported = 0x1000;  // 10000baseT_Full
  uint32_t advertising = 0x1000;
  uint8_t autoneg = 0;
  uint8_t phy_address = 1;
  bool pause_autoneg = true, rx_pause = true, tx_pause = false;
  std::map<uint16_t, uint16_t> mii_regs;
  // ethtool commands answered with EOPNOTSUPP on these interface names.
  std::map<std::string, std::set<uint32_t>> refuse_on;
  // MII requests answered with EOPNOTSUPP on these interface names.
  std::set<std::string> refuse_mii_on;
  // Answers to ETHTOOL_GEEPROM with this magic (the register-access
  // selector); empty: not answered.
  uint32_t reg_magic = 0;
  std::map<uint32_t, uint32_t> registers;  // by register offset
  // Answers for an interface without a PCI function of its own (a "p"
  // name standing for the same port).
  Adapter* backing = nullptr;

 protected:
  int ethtool(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;
  int ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;
  int mii(DriverRequest& rq, mii_ioctl_data& data) override;
};

// Scripts "uname -r" and "netstat -nr" and maps empty low memory, so that
// the start-up finds no boot table but can read memory.
void prepare_host(Host& host, const std::string& kernel_release = "5.15.0-91-generic");
// Removes the diagnostic-mode semaphore set the management API keeps for
// the MAC, when one is left (a real system resource, outside the host).
void remove_diag_set(const Mac& mac);

// Writes the BIOS area with an interrupt-routing table giving each
// (bus, device) its slot.
struct SlotEntry {
  uint8_t bus;
  uint8_t device;
  uint8_t slot;
};
void add_slot_table(Host& host, const std::vector<SlotEntry>& slots);

struct NicSetup {
  std::string pci;  // "0000:03:00.0"
  std::string ifname;
  std::string driver;
  std::string version;
  std::string firmware;
  std::string bus_info;  // empty: the PCI address
  uint16_t vendor = 0;
  uint16_t device = 0;
  uint16_t subsystem_vendor = 0;
  uint16_t subsystem_device = 0;
  uint8_t revision = 0x10;
  uint64_t bar2_size = 0;  // 0: no BAR2
  Mac mac{};
  bool link_up = true;
  std::string ipv4;
  std::string netmask;
  uint64_t bar0_size = 0x10000;  // the register window
};
// Adds the function with its interface; the driver defaults to a NicDriver.
Adapter& add_nic(Host& host, const NicSetup& setup, std::shared_ptr<Driver> driver = nullptr);

struct StorageSetup {
  std::string pci;
  std::string driver;  // "ardoi" or "ardof"
  std::string version;
  std::string host_name;  // "host7"
  uint16_t vendor = 0;
  uint16_t device = 0;
  uint8_t revision = 0;
  std::string port_state = "Online";
  std::string speed = "25 Gbit";
  std::string mac = "02:4f:56:aa:bb:01";  // hwaddress (iSCSI) or fcoe_mac (FCoE)
  std::string node_name = "0x20000024ff123456";
  std::string port_name = "0x21000024ff123456";
};
Adapter& add_storage_function(Host& host, const StorageSetup& setup);

// A pci.ids file at /usr/share/hwdata/pci.ids.
void add_pci_ids(Host& host, const std::string& content);

}  // namespace sim::mgmt
