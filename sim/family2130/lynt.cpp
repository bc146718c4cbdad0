/*
 * Builds a simulated chip whose registers describe a chosen NVRAM form. add_chip gets a code from
 * code_for, spreads it over the strap register with strap_for_code, seeds the other registers and
 * attaches the management processor if asked. LyntDriver puts its size and write-protection checks
 * in front of the inherited EEPROM handling.
 */
#include "sim/family2130/lynt.h"

#include <cerrno>

#include "family2130/ape.h"
#include "family2130/family2130_ids.h"
#include "host/adapter.h"

namespace sim::lynt {

namespace {

uint32_t bit(uint32_t v, unsigned n) { return (v >> n) & 1; }

}  // namespace

uint32_t strap_for_code(uint32_t code) {
  // Code bits 0 to 5 land in register bits 1, 0, 24, 25, 22 and 23. Code 10 has bits 1 and 3 set
  // and gives 0x02000001.
  return bit(code, 0) << 1 | bit(code, 1) << 0 | bit(code, 2) << 24 | bit(code, 3) << 25 |
         bit(code, 4) << 22 | bit(code, 5) << 23;
}

uint32_t code_for(uint32_t asic, NvramForm form) {
  using namespace f2130;
  // This index fixes the column order of the rows below: EEPROM, buffered, unbuffered. Prennel
  // with buffered flash gives 4.
  const int f = form == NvramForm::eeprom ? 0 : form == NvramForm::buffered_flash ? 1 : 2;
  switch (asic) {
    case kAsicDorvik:
    case kAsicFerlo: return (const uint32_t[]){10, 20, 2}[f];
    case kAsicPrennel: return (const uint32_t[]){2, 4, 8}[f];
    case kAsic11:
    case kAsic2171:
    case kAsic2173:
    case kAsicElvan: return (const uint32_t[]){8, 3, 2}[f];
    case kAsicBirka:
    case kAsicBirkaC0: return (const uint32_t[]){8, 16, 24}[f];
    default: return kNoTable;
  }
}

LyntDriver::LyntDriver() : StatsDriver(kEepromWriteMagic) {
  test_results.assign(6, 0);
  speed = 1000;
  port = PORT_TP;
  supported = advertising = 0x20;  // 1000baseT_Full
  autoneg = 1;
  // The PHY's identifier registers.
  mii_regs[2] = 0x0020;
  mii_regs[3] = 0x60C1;
}

int LyntDriver::get_eeprom(DriverRequest& rq, ethtool_eeprom& hdr, uint8_t* data) {
  // add_chip also sets the adapter's own limit to 16 for this form, so a test that changes form
  // later must change both.
  if (form == NvramForm::eeprom && hdr.len > 16) return EINVAL;
  return NicDriver::get_eeprom(rq, hdr, data);
}

int LyntDriver::set_eeprom(DriverRequest& rq, ethtool_eeprom& hdr, const uint8_t* data) {
  if (form == NvramForm::eeprom && hdr.len > 16) return EINVAL;
  if (write_protect_owner) {
    uint32_t ctrl = write_protect_owner->registers->reg32(f2130::kRegLocalCtrl);
    // A write needs the release bit set and the hold bit clear in the owner's register. add_chip
    // starts with hold set, so such an owner refuses writes until the host changes it.
    if (!(ctrl & f2130::kLocalCtrlWpRelease) || (ctrl & f2130::kLocalCtrlWpHold)) {
      ++refused_writes;
      return EPERM;
    }
  }
  return NicDriver::set_eeprom(rq, hdr, data);
}

Chip add_chip(Host& host, const ChipSetup& s, std::shared_ptr<LyntDriver> drv) {
  if (!drv) drv = std::make_shared<LyntDriver>();
  // This overwrites the form of a driver passed in by the caller.
  drv->form = s.form;
  sim::mgmt::NicSetup n;
  n.pci = s.pci;
  n.ifname = s.ifname;
  n.driver = s.driver;
  n.version = s.version;
  n.vendor = kEarlierVendorId;
  n.device = static_cast<uint16_t>(s.device_id);
  n.subsystem_vendor = kEarlierVendorId;
  n.revision = s.revision;
  n.mac = s.mac;
  // attach_ape throws without a BAR2 of at least 0x9000 bytes, so the size must be set before the
  // function is added.
  if (s.ape) n.bar2_size = 0x10000;
  Adapter& a = sim::mgmt::add_nic(host, n, drv);
  a.nvm = s.nvm;
  a.eeprom_request_limit = s.form == NvramForm::eeprom ? 16 : 1024;
  MemRegion& regs = *a.registers;
  // Dropping the low 12 bits leaves the chip number: 0x2147000 becomes 0x2147.
  const uint32_t asic = s.chip_rev_id >> 12;
  const uint32_t code = code_for(asic, s.form);
  // Chips without a strap table tell flash by bit 0 alone.
  uint32_t strap = code == kNoTable ? (s.form == NvramForm::eeprom ? 0u : 1u) : strap_for_code(code);
  // Page code 5 adds 0x50000000, so with strap code 2 the register reads 0x50000001.
  strap |= (s.page_size_code & 7) << 28;
  regs.set_reg32(f2130::kRegNvramConfig1, strap);
  regs.set_reg32(f2130::kRegNvramPopulated, s.nvm.empty() ? 0 : 0x20);
  regs.set_reg32(f2130::kRegMiscConfig, s.bond_bits);
  regs.set_reg32(f2130::kRegBirkaBond, s.bond_bits);
  // The shift keeps the low two bits of the id, and bit 29 repeats the lowest: id 1 gives
  // 0x60000000, id 2 gives 0x80000000.
  regs.set_reg32(f2130::kRegPortStatus, s.function_id << 30 | (s.function_id & 1) << 29);
  regs.set_reg32(f2130::kCfgDualMac, s.dual_mac_word);
  regs.set_reg32(f2130::kRegLocalCtrl, f2130::kLocalCtrlWpHold);
  Chip chip{&a, drv, nullptr};
  if (s.ape) {
    chip.ape = attach_ape(a, s.ape_gravin_layout);
    regs.set_reg32(f2130::kApeMgmtWord, 0x80);
  }
  return chip;
}

}  // namespace sim::lynt
