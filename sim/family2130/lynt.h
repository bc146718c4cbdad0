// A simulated 1G line (family 2130) chip behind the lynt driver: its chip
// revision, bond and port registers, the NVRAM strap register for the three
// NVRAM forms (EEPROM, buffered flash, unbuffered flash) with the page-size
// bits, the PHY's id registers, and the driver's EEPROM requests with its
// write magic, request size and the partner-held write protection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/family2130/ape.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"
#include "sim/stats_driver.h"

namespace sim::lynt {

enum class NvramForm { eeprom, buffered_flash, unbuffered_flash };

// The strap register value whose encoded (6-bit) code is code.
uint32_t strap_for_code(uint32_t code);
// A code of the chip's strap table for the form (the chips this simulator
// knows: Dorvik, Ferlo, Prennel, the 2175 group, Birka; others use bit 0).
// kNoTable for a chip without a strap table.
constexpr uint32_t kNoTable = 0xFFFFFFFFu;
uint32_t code_for(uint32_t asic, NvramForm form);

// 264-byte pages unless told otherwise (page-size bits 28-30 of the strap).
constexpr uint32_t kPages264 = 5;

struct ChipSetup {
  std::string pci = "0000:06:00.0";
  std::string ifname = "eth3";
  std::string version = "3.137";
  // The driver's name as it reports it.
  std::string driver = "lynt";
  Mac mac{0x02, 0x10, 0x18, 0x00, 0x00, 0x01};
  uint32_t chip_rev_id = 0x2147000;  // what the driver reports
  uint32_t device_id = 0x5150;
  uint8_t revision = 0x10;
  NvramForm form = NvramForm::unbuffered_flash;
  uint32_t page_size_code = kPages264;
  uint32_t function_id = 0;   // this function's port on multi-port chips
  uint32_t bond_bits = 0;     // misc-config bond bits
  uint32_t dual_mac_word = 0;  // configuration dword 0xB8 of older dual ports
  std::vector<uint8_t> nvm;
  // A management processor in BAR2, running, with its firmware enabled.
  bool ape = false;
  bool ape_gravin_layout = false;
};

// The driver's own self-test answers six results, by slot: 0 NVRAM,
// 1 link, 2 registers, 3 memory, 4 loopback (bit 0 MAC, bit 1 PHY failed),
// 5 interrupt; all 0 on a sound chip.
class LyntDriver : public sim::mgmt::StatsDriver {
 public:
  LyntDriver();
  // The largest EEPROM request of the NVRAM form: 16 bytes for an EEPROM.
  NvramForm form = NvramForm::unbuffered_flash;
  // The adapter whose general-purpose I/O register holds this EEPROM's
  // write protection; null when the EEPROM is not protected.
  Adapter* write_protect_owner = nullptr;
  unsigned refused_writes = 0;

 protected:
  int set_eeprom(DriverRequest& rq, ethtool_eeprom& hdr, const uint8_t* data) override;
  int get_eeprom(DriverRequest& rq, ethtool_eeprom& hdr, uint8_t* data) override;
};

struct Chip {
  Adapter* adapter = nullptr;
  std::shared_ptr<LyntDriver> driver;
  std::shared_ptr<Ape> ape;  // null without one
};

// Adds the function, its interface and registers; driver: a driver of
// its own (null: a plain LyntDriver).
Chip add_chip(Host& host, const ChipSetup& setup, std::shared_ptr<LyntDriver> driver = nullptr);

}  // namespace sim::lynt
