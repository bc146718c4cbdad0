// One PHY firmware file through the 10G line's external PHY download on a
// simulated W6 port. The first input byte picks the PHY behind the port
// (775x6, 7752, SFX7101 or a serial-ROM PHY); the rest is the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "family46020/family46020.h"
#include "host/family46020_products.h"
#include "platform/platform.h"
#include "sim/family46020/ext_phy.h"
#include "sim/family46020/fixtures.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"

namespace phy46020_fuzz {

constexpr uint8_t kPhyAddress = 5;

struct Run {
  std::shared_ptr<sim::family46020::ExtPhy> phy;
  uint32_t status = 0;
};

inline Run run_one(const uint8_t* data, size_t size) {
  Run out;
  if (size < 1) return out;
  static const uint32_t kWords[] = {0x0B00, 0x0700, 0x0800, 0x0900};
  const unsigned kind = data[0] % 4;
  switch (kind) {
    case 0:
    case 1: out.phy = std::make_shared<sim::family46020::MailboxPhy>(kPhyAddress); break;
    case 2: out.phy = std::make_shared<sim::family46020::SpiFlashPhy>(kPhyAddress); break;
    default: out.phy = std::make_shared<sim::family46020::SerialRomPhy>(kPhyAddress); break;
  }
  sim::Host host;
  platform::ScopedPlatform use(host);
  sim::mgmt::prepare_host(host);
  sim::family46020::ChipSetup chip = sim::family46020::w6_chip();
  chip.ports[0][0].ext_phy = kWords[kind] | kPhyAddress;
  sim::family46020::FunctionSpec fn;
  fn.pci = "0000:03:00.0";
  fn.ifname = "eth0";
  sim::Adapter* a = sim::family46020::add_adapter(host, chip, {fn}, {}, 0x1F6A, 0x1F12)[0];
  sim::family46020::attach_phy(host, *a, out.phy);

  ADAPTER_INFO r;
  memset(&r, 0, sizeof r);
  strcpy(r.service_name, "eth0");
  strcpy(r.driver_name, "velkx");
  r.adapter.nic_type = OVMAPI_NIC_46020;
  r.chip_rev_id = uint32_t(family46020::kChip46026) << 16;
  r.bus = 3;
  r.pci_base_addr = a->bar0_base;
  r.hMutex = -1;
  r.diag_socket = -1;
  out.status = Write46020PhyFirmware(&r, data + 1, uint32_t(size - 1));
  return out;
}

inline void run(const uint8_t* data, size_t size) { run_one(data, size); }

}  // namespace phy46020_fuzz
