// A simulated 10G line (family 46020) adapter: the velkx driver, whose
// EEPROM writes take each whole word byte-reversed and store it back in
// NVM order, and the chip seen through each function's register window:
// function identity, 4-port straps, port swap, PCIe status, the chip id
// registers and the shared memory (shmem, shmem2, the multi-function area)
// with the words the back-end reads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "sim/mgmt_host.h"

namespace sim::family46020 {

// The velkx driver: the maker's EEPROM write magic and request limit, and
// the permanent address request.
class ExtPhy;

class VelkxDriver : public mgmt::NicDriver {
 public:
  VelkxDriver();

  // The external PHY that clause-45 MII requests reach (attach_phy).
  std::shared_ptr<ExtPhy> ext_phy;

 protected:
  int set_eeprom(DriverRequest& rq, ethtool_eeprom& hdr, const uint8_t* data) override;
  int ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;
  int mii(DriverRequest& rq, mii_ioctl_data& data) override;
};

// Largest EEPROM request the velkx driver takes.
constexpr uint32_t kVelkxRequestLimit = 1024;
// Where the simulated firmware puts its shared memory in every window.
constexpr uint32_t kShmemAt = 0x600000;
constexpr uint32_t kShmem2At = 0x620000;  // + 0x1000 for path 1
constexpr uint64_t kWindowSize = 0x800000;

struct PortSetup {
  uint32_t serdes_cfg = 0x02000000;  // SFI
  uint32_t ext_phy = 0;
  uint32_t ext_phy2 = 0;
  uint32_t validity = 0x1C0;
  uint32_t mailbox0 = 0x15;  // link up, 10G
  std::array<uint32_t, 2> iscsi_mac{};
  std::array<uint32_t, 2> fcoe_mac{};
  std::array<uint32_t, 2> fcoe_port_name{};
  std::array<uint32_t, 2> fcoe_node_name{};
};

// func_mf_config and func_ext_config of one PCI function.
struct FunctionSetup {
  std::array<uint32_t, 6> mf{0, 0xFFFF, 0xFFFFFFFF, 0xFFFF, 0, 0};
  std::array<uint32_t, 10> ext{};
};

struct ChipSetup {
  uint16_t chip = 0;
  // The PCI vendor id the functions report: the earlier maker's, or the
  // maker's own on its later boards.
  uint16_t vendor = ::family46020::kVendorId;
  uint32_t revision = 0;
  bool four_port = false;
  bool four_port_override = false;  // the override register decides
  bool swap = false;
  uint32_t pcie_status = (2u << 16) | (8u << 20);  // code 2, x8
  uint32_t feature_word = 0x100;                    // single function
  uint32_t shmem2_size = 556;
  uint32_t mf_cfg_addr = 0;
  uint32_t temperature = 47;
  uint32_t config_method = 2;
  // ports[path][port within the path]
  std::array<std::array<PortSetup, 2>, 2> ports{};
  std::array<FunctionSetup, 8> functions{};
};

// Writes the chip's registers and shared memory into the function's
// window, as function fn of the chip sees them.
void install(Adapter& adapter, const ChipSetup& chip, unsigned fn);

// The mf_base the simulated firmware uses when shmem2 names none.
uint32_t mf_base_of(uint16_t chip);

struct FunctionSpec {
  std::string pci;
  std::string ifname;
  Mac mac{};
  bool link_up = true;
};

// One adapter of the chip: its functions, the one NVM they all read and
// write (held by the first function), the same chip seen from each.
// Subsystem ids as given.
std::vector<Adapter*> add_adapter(Host& host, const ChipSetup& chip,
                                  const std::vector<FunctionSpec>& functions,
                                  const std::vector<uint8_t>& nvm, uint16_t subsystem_vendor,
                                  uint16_t subsystem, const std::string& firmware = "bc 7.10.4 PHY:2.1.7");

}  // namespace sim::family46020
