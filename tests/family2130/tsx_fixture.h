// A simulated host with one 1G chip behind the old private driver, held
// suspended (the self-tests' diagnostic mode), and a copy of its record as
// the management API hands it to the back-end.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "family2130/selftest/selftest.h"
#include "host/access.h"
#include "host/mgmt_common.h"
#include "sim/family2130/tsx_chip.h"
#include "tests/family2130/lynt_fixture.h"

namespace tsxtest {

// Chip revisions by the ASIC code they carry.
constexpr uint32_t kChip2130 = 0x7000;      // two processors, PHY-driven LEDs
constexpr uint32_t kChip2132 = 0x0100;
constexpr uint32_t kChip2138 = 0x3000;      // the one chip that resets its processor
constexpr uint32_t kChip2146 = 0x5000;
constexpr uint32_t kChip2164 = 0x6000;
constexpr uint32_t kChip2166 = 0xA000;
constexpr uint32_t kChip2175 = 0xB000;
constexpr uint32_t kChipDorvik = 0x2147000;

class TsxHost : public lynttest::LyntHost {
 protected:
  void begin_tsx(uint32_t chip_rev_id = kChip2130, bool fiber = false) {
    // Each chip of a test gets a function and interface of its own.
    sim::lynt::ChipSetup setup;
    char pci[16];
    snprintf(pci, sizeof pci, "0000:%02x:00.0", 6 + chips_);
    setup.pci = pci;
    setup.ifname = "eth" + std::to_string(3 + chips_);
    if (chips_++ > 0) mgmttest::reset_library();
    setup.chip_rev_id = chip_rev_id;
    setup.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(setup.mac));
    setup.nvm.assign(0x20000, 0xFF);
    drv_ = std::make_shared<sim::lynt::TsxDriver>();
    if (fiber) drv_->port = PORT_FIBRE;
    chip_ = sim::lynt::add_tsx_chip(host_, setup, drv_);
    start();
    ADAPTER_INFO* r = live(setup.ifname.c_str());
    ASSERT_NE(r, nullptr);
    r->adapter.nic_type = OVMAPI_NIC_2130;
    r->chip_rev_id = setup.chip_rev_id;
    r->media_type = fiber ? 4 : 1;
    rec_ = r;
    r_ = *r;
    host_.clear_net_requests();
    host_.clear_pauses();
  }

  sim::lynt::TsxDriver& chip() { return *drv_; }
  uint64_t paused_us() const {
    uint64_t n = 0;
    for (uint64_t p : host_.pauses()) n += p;
    return n;
  }
  size_t pauses_of(uint64_t us) const {
    size_t n = 0;
    for (uint64_t p : host_.pauses()) n += p == us;
    return n;
  }

  std::shared_ptr<sim::lynt::TsxDriver> drv_;
  ADAPTER_INFO r_;
  int chips_ = 0;
};

}  // namespace tsxtest
