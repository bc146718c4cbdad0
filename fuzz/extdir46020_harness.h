// One image programmed into the extended directory of a simulated W7 port
// by the family 46020 back-end, over an NVM whose head comes from the
// input: the directory, the extended directory and the image are the
// fuzzer's; the signature and the bootstrap, directory and extended
// directory checksums are sealed so the walk gets past the lookup. Input:
// byte 0 picks the image type, bytes 1-2 the image length (little-endian),
// then the image, then the NVM head.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "family46020/ext_dir_program.h"
#include "host/family46020_products.h"
#include "platform/platform.h"
#include "sim/family46020/fixtures.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"
#include "formats/nvm46020_layout.h"

namespace extdir46020_fuzz {

constexpr uint32_t kNvmSize = 0x8000;
constexpr uint32_t kTypes[] = {0xA0000001, 0x10000001, 0x10000000, 0x20000003, 0x80000001,
                               0x12345678};

struct Run {
  uint32_t status = 0;
  std::vector<uint8_t> nvm;  // afterwards
};

inline std::vector<uint8_t> sealed_nvm(const uint8_t* head, size_t n) {
  using namespace nvm46020;
  std::vector<uint8_t> nvm(kNvmSize, 0xFF);
  memcpy(nvm.data(), head, std::min<size_t>(n, kNvmSize));
  const uint8_t sig[4] = {0x66, 0x99, 0x55, 0xAA};
  memcpy(nvm.data(), sig, 4);
  seal_block(nvm.data(), kBootstrapSize);
  seal_block(nvm.data() + kDirOffset, kDirSize);
  const uint8_t* e15 = nvm.data() + dir_entry_offset(kExtDirEntryIndex);
  const uint32_t at = load_be32(e15 + 8);
  if (code_type(load_be32(e15 + 4)) == kExtDirType && uint64_t(at) + kExtDirSize <= kNvmSize)
    seal_block(nvm.data() + at, kExtDirSize);
  return nvm;
}

inline Run run_one(const uint8_t* data, size_t size) {
  Run out;
  if (size < 3) return out;
  const uint32_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  const size_t len = std::min<size_t>(data[1] | data[2] << 8, size - 3);
  const uint8_t* image = data + 3;
  out.nvm = sealed_nvm(image + len, size - 3 - len);

  sim::Host host;
  platform::ScopedPlatform use(host);
  sim::mgmt::prepare_host(host);
  sim::family46020::FunctionSpec fn;
  fn.pci = "0000:03:00.0";
  fn.ifname = "eth0";
  sim::Adapter* a = sim::family46020::add_adapter(host, sim::family46020::w7_chip(), {fn}, out.nvm,
                                                   0x1F6A, sim::family46020::kW7Subsystem)[0];
  ADAPTER_INFO r;
  memset(&r, 0, sizeof r);
  strcpy(r.service_name, "eth0");
  strcpy(r.driver_name, "velkx");
  r.adapter.nic_type = OVMAPI_NIC_46020;
  r.chip_rev_id = uint32_t(family46020::kChip46040) << 16;
  r.device_id = family46020::kChip46040;
  r.bus = 3;
  r.pci_base_addr = a->bar0_base;
  r.eedump_len = kNvmSize;
  r.hMutex = -1;
  r.diag_socket = -1;
  out.status = family46020::common_nvm_prog_image_in_extended_dir(&r, image, uint32_t(len), type, 0);
  out.nvm = a->nvm;
  // The ROM header check on its own, on the same bytes.
  family46020::common_nvm_update_uba_hdr(image, len, family46020::kVendorId, family46020::kChip46040);
  return out;
}

inline void run(const uint8_t* data, size_t size) { run_one(data, size); }

}  // namespace extdir46020_fuzz
