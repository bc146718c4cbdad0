// One input through the readers of an adapter's register window and shared
// memory, on a simulated adapter whose firmware laid them out: byte 0 picks
// the family and chip, the rest is XORed, byte by byte, onto the words and
// spans the readers take (so an empty rest leaves the firmware's own
// layout). The 10G line: the identity, strap, shared-memory base and PCIe
// registers, then shmem and shmem2. The fourth generation: the public-area
// and descriptor pointers, then the public area, the descriptor with the
// external PHY words, the sections and the running nvm_cfg1.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "family46020/chip_map.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "family483xx/fw_versions.h"
#include "family483xx/port.h"
#include "family483xx/registers.h"
#include "formats/reg_dump.h"
#include "fuzz/memory_tmp.h"
#include "platform/platform.h"
#include "sim/family46020/fixtures.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"

namespace shmem_fuzz {

// The input after the selector, XORed onto what it covers in turn.
struct Overlay {
  const uint8_t* p;
  const uint8_t* end;
  void apply(uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n && p < end; ++i) bytes[i] ^= *p++;
  }
  uint32_t word(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    apply(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
};

inline uint32_t window_word(sim::MemRegion& m, uint32_t at) {
  uint32_t v = 0;
  if (uint64_t(at) + 4 <= m.bytes.size()) memcpy(&v, m.bytes.data() + at, 4);
  return v;
}

inline void run_46020(uint8_t pick, Overlay in) {
  using namespace family46020;
  static const sim::family46020::ChipSetup kChips[] = {
      sim::family46020::w5_chip(), sim::family46020::w6_chip(), sim::family46020::w7_chip()};
  const sim::family46020::ChipSetup& chip = kChips[(pick >> 1) % 3];
  fuzz_harness::OnMemoryFs memory_fs;
  sim::Host host;
  platform::ScopedPlatform use(host);
  sim::mgmt::prepare_host(host);
  sim::family46020::FunctionSpec fn;
  fn.pci = (pick & 8) ? "0000:03:00.1" : "0000:03:00.0";
  fn.ifname = "eth0";
  sim::Adapter* a = sim::family46020::add_adapter(host, chip, {fn}, std::vector<uint8_t>(0x1000, 0xFF),
                                                   0x1F6A, sim::family46020::kW7Subsystem)[0];
  sim::MemRegion& regs = *a->registers;
  for (uint32_t reg : {kRegFunctionId, kRegPort4ModeOverride, kRegPort4Mode, kRegShmemBase, kRegSpio,
                       kRegShmem2Base0, kRegShmem2Base1, kRegPcieStatus})
    regs.set_reg32(reg, in.word(window_word(regs, reg)));
  for (auto span : {std::pair<uint32_t, uint32_t>{sim::family46020::kShmemAt, 0xC00},
                    {sim::family46020::kShmem2At, 0x240}, {sim::family46020::kShmem2At + 0x1000, 0x240}})
    if (uint64_t(span.first) + span.second <= regs.bytes.size())
      in.apply(regs.bytes.data() + span.first, span.second);

  ADAPTER_INFO r;
  memset(&r, 0, sizeof r);
  strcpy(r.service_name, "eth0");
  strcpy(r.driver_name, "velkx");
  r.adapter.nic_type = OVMAPI_NIC_46020;
  r.chip_rev_id = uint32_t(chip.chip) << 16;
  r.device_id = chip.chip;
  r.bus = 3;
  r.function = (pick & 8) ? 1 : 0;
  r.pci_base_addr = a->bar0_base;
  r.hMutex = -1;
  r.diag_socket = -1;
  (void)Identify46020Port(&r);
  (void)ReadV60VbdDrvInfo(nullptr, &r, 0);
  uint32_t value = 0;
  (void)GetShmemBase2(&r, &value);
  (void)get_curr_config_method(&r, &value);
  uint32_t mf[6] = {}, ext[10] = {};
  get_mf_mode(&r, mf, ext);
  uint32_t mailbox[4];
  for (uint32_t port = 0; port < 4; ++port) (void)get_port_mb_info(&r, mailbox, port);
  std::vector<uint32_t> dev_info(270);
  (void)get_shmem_dev_info(&r, dev_info.data());
  (void)DEV46020_get_port_num(&r, &value);
}

inline void run_483xx(uint8_t pick, Overlay in) {
  static const sim::w8::Chip kChips[] = {sim::w8::Chip::rook, sim::w8::Chip::wren,
                                         sim::w8::Chip::finch, sim::w8::Chip::finchp};
  sim::w8::Setup s;
  s.chip = kChips[(pick >> 1) % 4];
  s.nvm_size = 0x20000;
  if (pick & 8) s.pci = "0000:3b:00.5";
  fuzz_harness::OnMemoryFs memory_fs;
  sim::Host host;
  platform::ScopedPlatform use(host);
  sim::w8::W8Function fn = sim::w8::add_w8_function(host, s);
  sim::w8::Mcp& mcp = *fn.mcp;
  for (uint32_t reg : {0x8C20u, 0x8C80u}) mcp.regs[reg] = in.word(mcp.regs[reg]);
  const uint32_t base = sim::w8::Mcp::kSharedStart;
  for (auto span : {std::pair<uint32_t, uint32_t>{(base | sim::w8::kPublicPointer) - base, 0x40},
                    {sim::w8::kDescriptor - base, 0xA00},
                    {0x20000 + sim::w8::kGlobalSection, 0x2800},
                    {0x20000 + sim::w8::kNvmCfg1Offset, 0x1000}})
    if (uint64_t(span.first) + span.second <= mcp.shared.size())
      in.apply(mcp.shared.data() + span.first, span.second);

  gDrvNvmAccess = -1;
  w8regs::debugfs_flag = 0;
  ADAPTER_INFO r = sim::w8::adapter_record(fn, s);

  std::vector<uint8_t> pub(w8regs::kPublicDataSize);
  (void)Identify483XXPort(&r, nullptr, pub.data());
  (void)Update483XXSpeed(&r, pub.data());
  (void)read_mcp_public_data(&r, pub.data());
  (void)get_curr_temperature_w8(&r);
  char text[w8ver::kText];
  (void)w8_get_ext_phy_fw_version(&r, text);
  for (uint32_t i = 0; i < 8; ++i) (void)GetAdjustedFuncCap(&r, i, 0, 0);
  gDrvNvmAccess = -1;
  w8regs::debugfs_flag = 0;
}

inline void run(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x10000) return;
  Overlay in{data + 1, data + size};
  if (data[0] & 1) run_483xx(data[0], in);
  else run_46020(data[0], in);
}

}  // namespace shmem_fuzz
