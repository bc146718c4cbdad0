// Images that some boards need in the extended directory and no firmware
// package brings: an empty BDN image for the server maker's boards (with a
// repair of a damaged one on one board) and an empty boot-configuration
// shadow image for one OEM's boards. The board is the one installed, known
// by the subsystem ids in the chip's shared memory.
#pragma once

#include <cstdint>

namespace nvm46020 {
// Board lists.
constexpr uint32_t kBdnRepairSubsystemId = 0x0A10;
constexpr uint32_t kShadowOemSubVendorId = 0x1F70;
constexpr uint32_t kShadowOemSubsystemIds[4] = {0x2101, 0x2102, 0x2103, 0x2104};
constexpr uint32_t kBdnBlockSize = 10748;
constexpr uint32_t kBdnImageSize = 0x9000;
constexpr uint32_t kShadowImageSize = 0x3000;
}  // namespace nvm46020

void add_bdn_image();
void add_shadow_pelk_ncsi_image();
