// The family 3410 back-end's NVM readers (firmware information, the NVM
// test, the boot-agent settings and the iSCSI block) over a simulated velk
// port whose NVM is the input. The first input byte picks the chip, its
// flash kind and the PCI function; the rest is the NVM (at most 64 KiB).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "family3410/family3410.h"
#include "ov_fw_info_3410.h"
#include "ov_uba_params.h"
#include "platform/platform.h"
#include "sim/family3410/velk_adapter.h"

namespace family3410_fuzz {

constexpr size_t kMaxNvm = 0x10000;

struct Port {
  sim::Host host;
  sim::Adapter* adapter = nullptr;
  ADAPTER_INFO record{};
};

// One simulated host per function, made once.
inline Port& port(unsigned function) {
  static std::unique_ptr<Port> ports[2];
  std::unique_ptr<Port>& p = ports[function & 1];
  if (!p) {
    p = std::make_unique<Port>();
    sim::family3410::VelkPort setup;
    setup.pci = function ? "0000:05:00.1" : "0000:05:00.0";
    p->adapter = &sim::family3410::add_velk_port(p->host, setup);
    ADAPTER_INFO& r = p->record;
    strcpy(r.service_name, setup.ifname.c_str());
    strcpy(r.driver_name, "velk");
    r.adapter.nic_type = OVMAPI_NIC_3410;
    r.function = function & 1;
    r.pci_base_addr = p->adapter->bar0_base;
    r.hMutex = -1;
  }
  return *p;
}

inline void run(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint8_t choice = data[0];
  Port& p = port(choice >> 2 & 1);
  platform::ScopedPlatform use(p.host);
  // The host's request and pause logs would grow with every input.
  p.host.clear_net_requests();
  p.host.clear_pauses();
  p.adapter->nvm.assign(data + 1, data + 1 + std::min(size - 1, kMaxNvm));
  // Bit 0: chip 3410 (else 3414); bit 1: buffered flash.
  const uint32_t chip = choice & 1 ? 0x34100000 : 0x34140009;
  p.adapter->registers->set_reg32(0x808, chip);
  p.adapter->registers->set_reg32(0x6414, choice & 2 ? 0x02000003 : 0);
  ADAPTER_INFO r = p.record;
  r.chip_rev_id = chip;

  for (uint32_t v = 1; v <= 9; v += 4) {
    OV_FW_INFO_3410 info;
    memset(&info, 0, sizeof info);
    info.version = v;
    Get3410FwInfo(&r, &info);
  }
  std::vector<uint8_t> test(0x300);
  V3410RdTestNVRAM(&r, test.data());
  OV_UBA_PARAMS uba;
  memset(&uba, 0, sizeof uba);
  uba.version = 3;
  Get3410UbaCfg(&r, &uba);
  uint32_t length = 0;
  if (Get3410IscsiCfg(&r, nullptr, &length) == 0 && length <= kMaxNvm) {
    std::vector<uint8_t> block(length);
    Get3410IscsiCfg(&r, block.data(), &length);
  }
}

}  // namespace family3410_fuzz
