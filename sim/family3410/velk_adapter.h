// A simulated family 3410 function behind the velk driver: EEPROM requests
// of at most 1024 bytes (a transfer of up to 16 bytes is one request of its
// own length) with the maker's write magic, the permanent-address request,
// the chip identification (0x808) and NVM configuration (0x6414) registers,
// the PCI bus facts of configuration space, and the NVM a test built.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/host.h"
#include "sim/mgmt_host.h"

namespace sim::family3410 {

constexpr uint32_t kEepromRequestLimit = 1024;
constexpr uint16_t kVelkVendor = 0x1F5B;
// Registers and the management firmware's shared memory (0x160000 on).
constexpr uint64_t kVelkBar0Size = 0x200000;

class VelkDriver : public mgmt::NicDriver {
 public:
  bool answers_perm_addr = true;  // false: ETHTOOL_GPERMADDR is not supported

 protected:
  int ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;
};

struct VelkPort {
  std::string pci = "0000:05:00.0";
  std::string ifname = "eth0";
  uint16_t device = 0x3414;
  uint16_t subsystem_vendor = kVelkVendor;  // the server maker's id makes it one of its adapters
  uint16_t subsystem = 0x0B01;
  Mac mac{0x02, 0x10, 0x18, 0x34, 0x14, 0x00};
  std::string driver_version = "3.9.1";
  bool link_up = true;
  uint32_t chip_id = 0x34140000;  // register 0x808: chip number in the upper half
  uint32_t nvm_config = 0;        // register 0x6414; 0x02000003 under the mask: buffered flash
  // Configuration dwords of the bus facts.
  uint32_t misc_status = 0;     // 0x6C
  uint32_t clock_control = 0;   // 0x70
  uint16_t link_status = 0x41;  // 0xBE: width x4, speed code 1
  bool fibre = false;
  bool answers_perm_addr = true;            // what the link settings report as the port
  // Further register words, the management firmware's shared memory among them.
  std::map<uint32_t, uint32_t> registers;
  std::vector<uint8_t> nvm;
};

// Adds the function with its interface, driver, registers and NVM.
Adapter& add_velk_port(Host& host, const VelkPort& port);

}  // namespace sim::family3410
