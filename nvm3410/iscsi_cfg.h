// The iSCSI boot configuration blocks (version 1, 1 KB, IPv4; version 2,
// 2 KB, IPv4 or IPv6 flavour), their conversions, and the keeping of the
// iSCSI and FCoE configuration blocks when a whole NVM image is written.
// Blocks are byte records with little-endian fields, as a file holds them.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"

namespace nvm3410 {

constexpr uint32_t kIscsiV1Size = 1024;
constexpr uint32_t kIscsiV2Size = 2048;

// Byte offsets of the fields the engine touches.
namespace iscsi_v1 {
constexpr uint32_t kOptions = 4, kGeneralText = 8, kGeneralByte1 = 41, kGeneralByte2 = 42,
                   kGeneralSettings = 128, kAddr1 = 168, kName = 180, kText2 = 309,
                   kText3 = 342, kAddr4 = 359, kAddr5 = 363, kTarget1 = 424, kTarget2 = 680,
                   kTargetSize = 256;
// Within a target record.
constexpr uint32_t kTWord1 = 0, kTWord2 = 2, kTAddr = 4, kTWord3 = 8, kTName = 10, kTText2 = 43,
                   kTText3 = 60;
}  // namespace iscsi_v1
namespace iscsi_v2 {
constexpr uint32_t kOptions = 4, kGeneralText = 8, kGeneralByte1 = 41, kGeneralByte2 = 42,
                   kGeneralSettings = 128, kAddr1 = 168, kPrefixLength = 184, kName = 248,
                   kText2 = 377, kText3 = 506, kTarget1 = 704, kTarget2 = 1280,
                   kTargetSize = 576;
constexpr uint32_t kTWord1 = 0, kTWord2 = 2, kTAddr = 4, kTWord3 = 20, kTName = 22, kTText2 = 151,
                   kTText3 = 168;
}  // namespace iscsi_v2
constexpr uint32_t kIpv6Option = 0x100;
constexpr uint8_t kIpv6PrefixLength = 64;

int ib_migrate_cfgblk_v1_to_v2(const uint8_t* v1, uint8_t* v2, int ipv6);
int ib_migrate_cfgblk_v2_to_v1(const uint8_t* v2, uint8_t* v1);
int ib_migrate_v2_cfgblk(uint8_t* v2, int ipv4);

// Copies the NVM's configuration blocks of row 5 ("ISB_CFG") or 17
// ("FEB_CFG") into a whole NVM image; messages go to the result text.
int preserve_ib_feb_cfg(NVM_INTERFACE rec, uint8_t* image, uint32_t image_length, int row,
                        uint32_t dev, int big_endian);

}  // namespace nvm3410
