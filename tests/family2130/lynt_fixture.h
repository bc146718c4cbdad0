// A simulated host with one lynt-driven 1G chip and the library's registry
// over it; the registry gives no record the family code 2, so the fixture
// marks the port's record as family 2130 with the chip revision the driver
// reports, as the family's calls expect.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "family2130/chip.h"
#include "family483xx/family483xx.h"
#include "sim/family2130/lynt.h"
#include "sim/sysfs.h"
#include "tests/mgmtapi/nvram_fixture.h"

namespace lynttest {

class LyntHost : public nvramtest::NvramHost {
 protected:
  // Adds the chip, starts the library and marks the record.
  void begin(sim::lynt::ChipSetup setup) {
    setup.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(setup.mac));
    if (setup.nvm.empty()) setup.nvm.assign(0x20000, 0xFF);
    chip_ = sim::lynt::add_chip(host_, setup);
    // The chip's registers are reached through its BAR window only, so a
    // refused window is a failed register read.
    host_.remove_tree(sim::sysfs::device_dir(chip_.adapter->pci) + "/config");
    host_.remove_tree(sim::sysfs::proc_config_path(chip_.adapter->pci));
    start();
    ADAPTER_INFO* r = live(setup.ifname.c_str());
    ASSERT_NE(r, nullptr);
    r->adapter.nic_type = OVMAPI_NIC_2130;
    r->chip_rev_id = setup.chip_rev_id;
    r->media_type = 1;
    rec_ = r;
    host_.clear_net_requests();
  }

  std::vector<uint8_t>& nvm() { return chip_.adapter->nvm; }
  sim::MemRegion& regs() { return *chip_.adapter->registers; }
  uint32_t h() const { return rec_->handle; }
  // A copy of the registry's record, as the management API hands it to the back-end.
  ADAPTER_INFO copy() const { return *rec_; }

  size_t eeprom_writes() const {
    size_t n = 0;
    for (const auto& e : eeprom_requests())
      if (e.cmd == ETHTOOL_SEEPROM) ++n;
    return n;
  }

  sim::lynt::Chip chip_;
  ADAPTER_INFO* rec_ = nullptr;
};

// A plain record of family 2130 for the predicates that read no device.
inline ADAPTER_INFO chip_record(uint32_t chip_rev_id, uint32_t device_id = 0x5150,
                                uint32_t family = OVMAPI_NIC_2130) {
  ADAPTER_INFO r;
  memset(&r, 0, sizeof r);
  r.adapter.nic_type = family;
  r.vendor_id = kEarlierVendorId;
  r.device_id = device_id;
  r.chip_rev_id = chip_rev_id;
  r.diag_socket = -1;
  r.hMutex = -1;
  return r;
}

}  // namespace lynttest
