/*
 * Fills a simulated host with the commands, memory, PCI functions and sysfs files a test needs,
 * and answers the driver requests of its network functions. The builders hand finished adapters to
 * the host, then add what depends on the registered function, such as interface addresses.
 * NicDriver answers from its own fields at the time of the request, and ethtool commands it does
 * not take itself go on to GenericDriver.
 */
#include "sim/mgmt_host.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "foundation/md5.h"
#include "sim/sysfs.h"

namespace sim::mgmt {

int NicDriver::ethtool(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  // An interface without an adapter borrows the backing one. The rebuilt request has an adapter,
  // so this recursion goes one level deep; ifr is unchanged, so refusals still go by the name the
  // caller used.
  if (!rq.adapter && backing) {
    DriverRequest as_port{rq.host, rq.iface, backing, rq.request, rq.ifr};
    return ethtool(as_port, cmd, block);
  }
  auto it = refuse_on.find(rq.ifr.ifr_name);
  if (it != refuse_on.end() && it->second.count(cmd)) return EOPNOTSUPP;
  // With the matching magic and a length of exactly 4, an EEPROM request becomes a register
  // access. The offset counts 32-bit words, so offset 3 reaches key 12. Anything else falls
  // through to GenericDriver, and a zero reg_magic turns this path off.
  if ((cmd == ETHTOOL_GEEPROM || cmd == ETHTOOL_SEEPROM) && reg_magic != 0) {
    ethtool_eeprom hdr;
    std::memcpy(&hdr, block, sizeof hdr);
    if (hdr.magic == reg_magic && hdr.len == 4) {
      uint32_t reg = hdr.offset * 4;
      if (cmd == ETHTOOL_GEEPROM) {
        uint32_t v = registers[reg];
        std::memcpy(block + sizeof hdr, &v, 4);
      } else {
        uint32_t v;
        std::memcpy(&v, block + sizeof hdr, 4);
        registers[reg] = v;
      }
      return 0;
    }
  }
  return GenericDriver::ethtool(rq, cmd, block);
}

int NicDriver::ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  if (!rq.adapter) return EOPNOTSUPP;
  if (cmd == ETHTOOL_GSET) {
    ethtool_cmd ecmd;
    std::memset(&ecmd, 0, sizeof ecmd);
    ecmd.cmd = cmd;
    ecmd.supported = supported;
    ecmd.advertising = advertising;
    // The speed is split over two 16-bit fields: 100000 (0x186A0) gives speed 0x86A0 and speed_hi
    // 1.
    ecmd.speed = static_cast<uint16_t>(speed & 0xFFFF);
    ecmd.speed_hi = static_cast<uint16_t>(speed >> 16);
    ecmd.duplex = duplex;
    ecmd.port = port;
    ecmd.phy_address = phy_address;
    ecmd.autoneg = autoneg;
    std::memcpy(block, &ecmd, sizeof ecmd);
    return 0;
  }
  if (cmd == ETHTOOL_GPAUSEPARAM) {
    ethtool_pauseparam p;
    std::memset(&p, 0, sizeof p);
    p.cmd = cmd;
    p.autoneg = pause_autoneg;
    p.rx_pause = rx_pause;
    p.tx_pause = tx_pause;
    std::memcpy(block, &p, sizeof p);
    return 0;
  }
  return EOPNOTSUPP;
}

int NicDriver::mii(DriverRequest& rq, mii_ioctl_data& d) {
  // Backing need not be swapped in here, since the answers come from the driver's own fields; it
  // only has to exist.
  if (!rq.adapter && !backing) return EOPNOTSUPP;
  if (refuse_mii_on.count(rq.ifr.ifr_name)) return EOPNOTSUPP;
  switch (rq.request) {
    case SIOCGMIIPHY:
      d.phy_id = phy_address;
      return 0;
    case SIOCGMIIREG:
      if (d.phy_id != phy_address) return EIO;
      d.val_out = mii_regs[d.reg_num];
      return 0;
    case SIOCSMIIREG:
      if (d.phy_id != phy_address) return EIO;
      mii_regs[d.reg_num] = d.val_in;
      return 0;
    default:
      return EOPNOTSUPP;
  }
}

void remove_diag_set(const Mac& mac) {
  char text[20] = {};
  snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
  // The key hashes all 20 bytes, the 12 hex digits and the zeros after them, so the buffer's size
  // is part of the key. This is a semaphore set of the real system. Without IPC_CREAT semget only
  // finds an existing set, and a missing one is left at that.
  const int id = semget(static_cast<key_t>(md_32(text, sizeof text)), 3, 0);
  if (id != -1) semctl(id, 0, IPC_RMID);
}

void prepare_host(Host& host, const std::string& kernel_release) {
  host.script_command({"uname", "-r"}, {0, kernel_release + "\n", true});
  host.script_command({"netstat", "-nr"},
                      {0,
                       "Kernel IP routing table\n"
                       "Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface\n",
                       true});
  host.add_memory(0x80000, std::vector<uint8_t>(0x20000, 0));
}

void add_slot_table(Host& host, const std::vector<SlotEntry>& slots) {
  std::vector<uint8_t> bios(0x10000, 0);
  // A 32-byte header and 16 bytes per slot: two slots give 64, stored low byte first as 40 00. The
  // table starts at 0x100 in the region, so at most 4078 slots fit.
  size_t size = 32 + 16 * slots.size();
  uint8_t* t = bios.data() + 0x100;
  std::memcpy(t, "$PIR", 4);
  t[4] = 0x00;
  t[5] = 0x01;
  t[6] = static_cast<uint8_t>(size & 0xFF);
  t[7] = static_cast<uint8_t>(size >> 8);
  for (size_t i = 0; i < slots.size(); ++i) {
    uint8_t* e = t + 32 + 16 * i;
    e[0] = slots[i].bus;
    // The device number sits above three function bits, left zero: device 3 becomes 0x18.
    e[1] = static_cast<uint8_t>(slots[i].device << 3);
    e[14] = slots[i].slot;
  }
  // Must come after every other byte is set, while t[31] is still zero. The last byte then brings
  // the sum of the table to 0 modulo 256: a sum of 0x34 stores 0xCC.
  uint8_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + t[i]);
  t[31] = static_cast<uint8_t>(0x100 - sum);
  host.add_memory(0xF0000, std::move(bios));
}

namespace {

PciAddress parse_pci(const std::string& text) {
  PciAddress a;
  // Throws before the caller has touched the host, so a bad address leaves nothing half added.
  if (!PciAddress::parse(text, a)) throw std::invalid_argument("bad PCI address " + text);
  return a;
}

}  // namespace

Adapter& add_nic(Host& host, const NicSetup& s, std::shared_ptr<Driver> driver) {
  Adapter a;
  a.pci = parse_pci(s.pci);
  a.vendor_id = s.vendor;
  a.device_id = s.device;
  a.subsystem_vendor_id = s.subsystem_vendor;
  a.subsystem_device_id = s.subsystem_device;
  a.revision = s.revision;
  a.bar2_size = s.bar2_size;
  a.mac = s.mac;
  a.ifname = s.ifname;
  a.driver_name = s.driver;
  a.driver_version = s.version;
  a.firmware_version = s.firmware;
  a.bus_info = s.bus_info;
  a.link_up = s.link_up;
  // A zero size keeps the default of Adapter, whereas bar2_size is copied even when zero.
  if (s.bar0_size) a.bar0_size = s.bar0_size;
  a.driver = driver ? std::move(driver) : std::make_shared<NicDriver>();
  Adapter& added = host.add_adapter(std::move(a));
  // The addresses wait until here because add_adapter creates or links the interface; on a linked
  // one they replace those it had.
  if (Interface* i = host.find_interface(s.ifname)) {
    i->ipv4 = s.ipv4;
    i->netmask = s.netmask;
  }
  return added;
}

Adapter& add_storage_function(Host& host, const StorageSetup& s) {
  Adapter a;
  a.pci = parse_pci(s.pci);
  a.vendor_id = s.vendor;
  a.device_id = s.device;
  a.revision = s.revision;
  a.class_code = 0x010000;  // mass storage
  a.driver_name = s.driver;
  a.driver_version = s.version;
  Adapter& added = host.add_adapter(std::move(a));
  host.add_dir(sysfs::device_dir(added.pci) + "/" + s.host_name);
  std::string scsi = "/sys/class/scsi_host/" + s.host_name;
  // This driver's port has its state and speed under scsi_host and its MAC under iscsi_host. For
  // any other driver, state, speed and the two names go under fc_host, and only the MAC under
  // scsi_host.
  if (s.driver == "ardoi") {
    host.add_file(scsi + "/port_state", s.port_state + "\n");
    host.add_file(scsi + "/speed", s.speed + "\n");
    host.add_file("/sys/class/iscsi_host/" + s.host_name + "/hwaddress", s.mac + "\n");
  } else {
    std::string fc = "/sys/class/fc_host/" + s.host_name;
    host.add_file(fc + "/port_state", s.port_state + "\n");
    host.add_file(fc + "/speed", s.speed + "\n");
    host.add_file(fc + "/node_name", s.node_name + "\n");
    host.add_file(fc + "/port_name", s.port_name + "\n");
    host.add_file(scsi + "/fcoe_mac", s.mac + "\n");
  }
  return added;
}

void add_pci_ids(Host& host, const std::string& content) {
  host.add_file("/usr/share/hwdata/pci.ids", content);
}

}  // namespace sim::mgmt
