/*
 * Builds a simulated network port from a plain description and answers its permanent-address
 * request. add_velk_port registers a driver and setup with the host, then fills the NVM, registers
 * and configuration space of the adapter it gets back. Later ethtool requests reach VelkDriver,
 * which leaves other commands to its base class.
 */
#include "sim/family3410/velk_adapter.h"

#include <linux/ethtool.h>

#include <cerrno>
#include <cstring>

#include "sim/adapter.h"

namespace sim::family3410 {

int VelkDriver::ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  if (rq.adapter && cmd == ETHTOOL_GPERMADDR) {
    if (!answers_perm_addr) return EOPNOTSUPP;
    ethtool_perm_addr hdr;
    std::memcpy(&hdr, block, sizeof hdr);
    // The caller's size is the room behind the header: below 6 nothing is written, and a larger
    // one comes back as 6.
    if (hdr.size < 6) return E2BIG;
    hdr.size = 6;
    std::memcpy(block, &hdr, sizeof hdr);
    std::memcpy(block + sizeof hdr, rq.adapter->mac.data(), 6);
    return 0;
  }
  return NicDriver::ethtool_other(rq, cmd, block);
}

namespace {
// Stores the low byte first, as PCI configuration space does; the caller checks the size.
void put_config32(Adapter& a, unsigned at, uint32_t v) {
  for (int i = 0; i < 4; ++i) a.config[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

Adapter& add_velk_port(Host& host, const VelkPort& p) {
  mgmt::NicSetup s;
  s.pci = p.pci;
  s.ifname = p.ifname;
  s.driver = "velk";
  s.version = p.driver_version;
  s.vendor = kVelkVendor;
  s.device = p.device;
  s.subsystem_vendor = p.subsystem_vendor;
  s.subsystem_device = p.subsystem;
  s.mac = p.mac;
  s.link_up = p.link_up;
  s.bar0_size = kVelkBar0Size;
  auto drv = std::make_shared<VelkDriver>();
  drv->speed = 1000;
  drv->port = PORT_TP;
  drv->answers_perm_addr = p.answers_perm_addr;
  drv->supported = drv->advertising = 0x20 | (p.fibre ? SUPPORTED_FIBRE : 0);
  Adapter& a = mgmt::add_nic(host, s, drv);
  a.nvm = p.nvm;
  a.eeprom_request_limit = kEepromRequestLimit;
  if (a.registers) {
    a.registers->set_reg32(0x808, p.chip_id);
    a.registers->set_reg32(0x6414, p.nvm_config);
    // Runs last, so an entry for 0x808 or 0x6414 overrides the value set above.
    for (const auto& [at, value] : p.registers) a.registers->set_reg32(at, value);
  }
  if (a.config.size() >= 0x100) {
    put_config32(a, 0x6C, p.misc_status);
    put_config32(a, 0x70, p.clock_control);
    a.config[0xBE] = static_cast<uint8_t>(p.link_status);
    a.config[0xBF] = static_cast<uint8_t>(p.link_status >> 8);
  }
  return a;
}

}  // namespace sim::family3410
