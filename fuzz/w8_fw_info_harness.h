// One input through the fourth-generation firmware information: the input
// is the NVM of a simulated Rook (0xFF past its end), whose directory walk,
// nvm_cfg1 words, image version texts (boot agent, KCF, HW init, PLDM) and
// VPD are read for every record version.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "family483xx/family483xx.h"
#include "family483xx/registers.h"
#include "formats/reg_dump.h"
#include "fuzz/memory_tmp.h"
#include "ov_fw_info_483xx_ex.h"
#include "platform/platform.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/host.h"

namespace w8_fw_info_fuzz {

constexpr size_t kNvmSize = 0x20000;

// A text field holds its terminator.
inline void check_text(const char* field, size_t size) {
  if (!memchr(field, '\0', size)) std::abort();
}

inline void run(const uint8_t* data, size_t size) {
  if (size > kNvmSize) return;
  fuzz_harness::OnMemoryFs memory_fs;
  sim::Host host;
  platform::ScopedPlatform use(host);
  sim::w8::Setup s;
  s.nvm_size = kNvmSize;
  s.firmware = "mfw 8.37.7.0 storm 8.37.2.0";
  sim::w8::W8Function fn = sim::w8::add_w8_function(host, s);
  fn.adapter->nvm.assign(kNvmSize, 0xFF);
  std::copy(data, data + size, fn.adapter->nvm.begin());

  gDrvNvmAccess = -1;
  w8regs::debugfs_flag = 0;
  ADAPTER_INFO r = sim::w8::adapter_record(fn, s);

  for (uint32_t version : {1u, 2u, 6u}) {
    OV_FW_INFO_483XX_EX info;
    memset(&info, 0, sizeof info);
    info.version = version;
    if (Get483XXFwInfoEx(&r, &info) != 0) continue;
    check_text(info.mfw_ver, sizeof info.mfw_ver);
    check_text(info.uba_ver, sizeof info.uba_ver);
    check_text(info.kcf_ver, sizeof info.kcf_ver);
    check_text(info.init_hw, sizeof info.init_hw);
    check_text(info.mbi_ver, sizeof info.mbi_ver);
    check_text(info.pldm_ver, sizeof info.pldm_ver);
    check_text(info.vpd.product_name, sizeof info.vpd.product_name);
  }
  _OV_FW_INFO_483XX old;
  memset(&old, 0, sizeof old);
  (void)Get483XXFwInfo(&r, &old);
  gDrvNvmAccess = -1;
  w8regs::debugfs_flag = 0;
}

}  // namespace w8_fw_info_fuzz
