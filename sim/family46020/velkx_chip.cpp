/*
 * Plays the velkx driver and fills each function's register window with the chip as that function
 * sees it. add_adapter creates the functions one by one, gives the NVM to the first, points the
 * others at it and calls install, which derives path and port from the function number. Later
 * requests arrive at VelkxDriver: EEPROM writes end in the shared NVM, and clause-45 MII requests
 * go to the attached PHY.
 */
#include "sim/family46020/velkx_chip.h"

#include <cerrno>
#include <cstring>

#include <linux/sockios.h>

#include "family46020/chip_map.h"
#include "host/family46020_products.h"
#include "host/eeprom_magic.h"
#include "sim/adapter.h"
#include "sim/family46020/ext_phy.h"

namespace sim::family46020 {

using namespace ::family46020;

VelkxDriver::VelkxDriver() : mgmt::NicDriver(kEepromWriteMagic) {}

int VelkxDriver::set_eeprom(DriverRequest& rq, ethtool_eeprom& hdr, const uint8_t* data) {
  Adapter& a = *rq.adapter;
  // A limit of 0 means no limit; otherwise a longer request is refused before the NVM is touched.
  if (a.eeprom_request_limit && hdr.len > a.eeprom_request_limit) return EINVAL;
  if (hdr.magic != write_magic()) return EINVAL;
  std::vector<uint8_t> stored(data, data + hdr.len);
  // Each whole word is turned end for end: 11 22 33 44 is stored as 44 33 22 11. A tail of one to
  // three bytes keeps its order, so of 6 bytes the last two stay as they came.
  for (uint32_t i = 0; i + 4 <= hdr.len; i += 4) {
    std::swap(stored[i], stored[i + 3]);
    std::swap(stored[i + 1], stored[i + 2]);
  }
  return a.nvm_owner().write_nvm(hdr.offset, stored.data(), stored.size());
}

int VelkxDriver::ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  if (cmd != ETHTOOL_GPERMADDR || !rq.adapter) return mgmt::NicDriver::ethtool_other(rq, cmd, block);
  ethtool_perm_addr hdr;
  std::memcpy(&hdr, block, sizeof hdr);
  // As the kernel: a caller's room below the address length is refused.
  const uint32_t room = hdr.size;
  // The caller's room had to be saved first, because this overwrites it. The block then holds the
  // needed size, 6, on the EOVERFLOW path as well.
  hdr.size = 6;
  std::memcpy(block, &hdr, sizeof hdr);
  if (room < 6) return EOVERFLOW;
  std::memcpy(block + sizeof hdr, rq.adapter->mac.data(), 6);
  return 0;
}

int VelkxDriver::mii(DriverRequest& rq, mii_ioctl_data& d) {
  // Clause-45 ids (bit 15) go to the external PHY at their port address.
  const bool reg_request = rq.request == SIOCGMIIREG || rq.request == SIOCSMIIREG;
  if (!ext_phy || !reg_request || !(d.phy_id & 0x8000)) return mgmt::NicDriver::mii(rq, d);
  // Bits 5 to 9 of the id hold the port address and bits 0 to 4 the device: 0x8221 means address
  // 0x11, device 1.
  if (((d.phy_id >> 5) & 0x1F) != ext_phy->address) return EIO;
  uint16_t value = d.val_in;
  const int rc = ext_phy->access(rq.request == SIOCSMIIREG, uint8_t(d.phy_id & 0x1F), d.reg_num, value);
  // The result field is filled after a successful read; a write or a failed access leaves it
  // alone.
  if (rc == 0 && rq.request == SIOCGMIIREG) d.val_out = value;
  return rc;
}

// A chip id found in neither list gets the later offset.
uint32_t mf_base_of(uint16_t chip) {
  if (chip_in(kW5Chips, chip)) return kShmemAt + kShmemMfBase + kMfOffsetW5;
  if (chip_in(kW5HChips, chip)) return kShmemAt + kShmemMfBase + kMfOffsetW5_5;
  return kShmemAt + kShmemMfBase + kMfOffsetLater;
}

void install(Adapter& adapter, const ChipSetup& c, unsigned fn) {
  MemRegion& w = *adapter.registers;
  const bool w5x = c.chip >= kW5xFirst && c.chip <= kW5xLast;
  // Chips in the W5x range have one path, and bit 0 of fn picks the PF. On the others the
  // functions alternate between paths: fn 3 is PF 1 on path 1, so its identity word is 0x10001.
  const unsigned path = w5x ? 0 : fn & 1;
  const unsigned pf = w5x ? fn & 1 : fn >> 1;
  w.set_reg32(kRegFunctionId, w5x ? pf : (pf | path << 16));
  // Bit 0 says the override counts and bit 1 carries its mode: 3 for four ports, 1 for two. The
  // plain mode register then reads 0, so a reader that ignores the override sees two-port mode.
  w.set_reg32(kRegPort4ModeOverride, c.four_port_override ? (1u | (c.four_port ? 2u : 0u)) : 0u);
  w.set_reg32(kRegPort4Mode, c.four_port_override ? 0u : (c.four_port ? 1u : 0u));
  w.set_reg32(kRegSpio, c.swap ? 8u : 0u);
  w.set_reg32(kRegPcieStatus, c.pcie_status);
  w.set_reg32(kRegChipRev, c.revision & 0xF);
  // A revision of 0x123 is split into chip revision 3 and metal 0x12.
  w.set_reg32(kRegChipMetal, (c.revision >> 4) & 0xFF);
  w.set_reg32(kRegChipNum, c.chip);
  w.set_reg32(kRegChipTestReg, 0);
  w.set_reg32(kRegShmemBase, kShmemAt);
  const bool has_shmem2 = !w5x;
  w.set_reg32(kRegShmem2Base0, has_shmem2 ? kShmem2At : 0);
  w.set_reg32(kRegShmem2Base1, has_shmem2 ? kShmem2At + 0x1000 : 0);

  // This path's shmem.
  const auto& ports = c.ports[path];
  // There are four validity words but two ports per path, so words 2 and 3 repeat ports 0 and 1.
  for (unsigned p = 0; p < 4; ++p) w.set_reg32(kShmemAt + 4 * p, ports[p & 1].validity);
  for (unsigned p = 0; p < 2; ++p) {
    const PortSetup& s = ports[p];
    w.set_reg32(kShmemAt + kShmemSerdesCfg + kShmemPortHwStride * p, s.serdes_cfg);
    w.set_reg32(kShmemAt + kShmemExtPhyCfg + kShmemPortHwStride * p, s.ext_phy);
    w.set_reg32(kShmemAt + kShmemExtPhy2Cfg + kShmemPortHwStride * p, s.ext_phy2);
    w.set_reg32(kShmemAt + kShmemMailbox + 16 * p, s.mailbox0);
    const uint32_t info = kShmemAt + kShmemDevInfo + kDevInfoPortStride * p;
    // The two arrays run in parallel: entry k of the values belongs at entry k of the offsets.
    const std::array<uint32_t, 2>* pairs[] = {&s.iscsi_mac, &s.fcoe_mac, &s.fcoe_port_name,
                                              &s.fcoe_node_name};
    const uint32_t at[] = {kDevInfoIscsiMac, kDevInfoFcoeMac, kDevInfoFcoePortName,
                           kDevInfoFcoeNodeName};
    for (int k = 0; k < 4; ++k) {
      w.set_reg32(info + at[k], (*pairs[k])[0]);
      w.set_reg32(info + at[k] + 4, (*pairs[k])[1]);
    }
  }
  w.set_reg32(kShmemAt + kShmemFeatureWord, c.feature_word);

  // A non-zero mf_cfg_addr moves the multi-function area, and shmem2 below announces the same
  // address; the two have to agree for a reader to find it.
  const uint32_t mf_base = c.mf_cfg_addr ? c.mf_cfg_addr : mf_base_of(c.chip);
  // The window receives the entries of all eight functions, including those the adapter was not
  // given.
  for (unsigned n = 0; n < c.functions.size(); ++n) {
    for (unsigned k = 0; k < 6; ++k)
      w.set_reg32(mf_base + kMfFuncConfig + kMfFuncConfigSize * n + 4 * k, c.functions[n].mf[k]);
    for (unsigned k = 0; k < 10; ++k)
      w.set_reg32(mf_base + kMfFuncExtConfig + kMfFuncExtConfigSize * n + 4 * k,
                  c.functions[n].ext[k]);
  }

  if (has_shmem2) {
    for (uint32_t base : {kShmem2At, kShmem2At + 0x1000}) {
      w.set_reg32(base + kShmem2Size, c.shmem2_size);
      w.set_reg32(base + kShmem2MfCfgAddr, c.mf_cfg_addr);
      w.set_reg32(base + kShmem2NivWord, 1);
      w.set_reg32(base + kShmem2Temperature, c.temperature);
      w.set_reg32(base + kShmem2ConfigMethod, c.config_method);
    }
  }
}

std::vector<Adapter*> add_adapter(Host& host, const ChipSetup& chip,
                                  const std::vector<FunctionSpec>& functions,
                                  const std::vector<uint8_t>& nvm, uint16_t subsystem_vendor,
                                  uint16_t subsystem, const std::string& firmware) {
  std::vector<Adapter*> out;
  for (unsigned fn = 0; fn < functions.size(); ++fn) {
    const FunctionSpec& f = functions[fn];
    mgmt::NicSetup s;
    s.pci = f.pci;
    s.ifname = f.ifname;
    s.driver = "velkx";
    s.version = "7.14.2";
    s.firmware = firmware;
    s.vendor = chip.vendor;
    s.device = chip.chip;
    s.subsystem_vendor = subsystem_vendor;
    s.subsystem_device = subsystem;
    s.mac = f.mac;
    s.link_up = f.link_up;
    s.bar0_size = kWindowSize;
    Adapter& a = mgmt::add_nic(host, s, std::make_shared<VelkxDriver>());
    // The adapter's one NVM part lives with its first function; every other
    // function's driver reads and writes that one.
    if (out.empty()) a.nvm = nvm;
    else a.nvm_shared_with = out.front();
    a.eeprom_request_limit = kVelkxRequestLimit;
    // The view follows the PCI function number and not the place in the list, so a lone function
    // at .2 is still laid out as function 2.
    install(a, chip, a.pci.function);
    out.push_back(&a);
  }
  return out;
}

}  // namespace sim::family46020
