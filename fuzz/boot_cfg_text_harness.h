// The iSCSI and FCoE boot-configuration text builders of the dump command
// over untrusted image bytes (32-bit words big-endian, as the dump hands
// them over). Shared by the fuzz target and the unit test that replays its
// kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tcl_diag/diag/commands/dump_cmd.h"

namespace boot_cfg_text_fuzz {

inline void run(const uint8_t* data, size_t size) {
  const uint32_t length = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  const std::string iscsi = iscsi_cfg_text(data, length);
  const std::string fcoe = fcoe_cfg_text(data, length);
  // The text never carries a CHAP secret's characters: at most the mask.
  if (iscsi.find("Chap Password: ") != std::string::npos &&
      iscsi.find("Chap Password: ********") == std::string::npos)
    __builtin_trap();
  (void)fcoe;
}

}  // namespace boot_cfg_text_fuzz
