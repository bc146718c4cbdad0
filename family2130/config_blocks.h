// NVRAM configuration blocks of the 1G line: per-port boot-agent settings in
// the manufacturing block and region B, the iSCSI boot and extended VPD
// images, the LOM flag, EEPROM write protection and the permanent MAC.
#pragma once

#include <cstdint>

#include "family2130/family2130.h"
#include "ov_uba_params.h"

namespace f2130 {
constexpr uint32_t kRegionBLen = 140;
// Per-port fields.
constexpr uint32_t kFeatureWordAt[4] = {0xC4, 0xD4, 0x50, 0x60};  // ports 2, 3: in region B
constexpr uint32_t kVlanAt[4] = {0x9C, 0x9E, 0x28, 0x2A};
constexpr uint32_t kMacFieldAt[2] = {0x7C, 0xCC};
constexpr uint32_t kPortSwapAt = 0xDC;
constexpr uint32_t kWriteProtectTested = 0x10000000u;
}  // namespace f2130

uint32_t Set2130LegacyUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p);
uint32_t Get2130LegacyUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p);
// word: four bytes, big-endian, changed in place.
void UpdatePortFeatInUbaCfg(ADAPTER_INFO* r, uint8_t* word, const OV_UBA_PARAMS* p);
uint32_t CommitUbaCfgChangeForPort2and3(ADAPTER_INFO* r, OV_UBA_PARAMS* p);
uint32_t ReadManufactB(ADAPTER_INFO* r, uint8_t* region);
uint32_t WriteManufactB(ADAPTER_INFO* r, uint8_t* region);
uint32_t Get2130IscsiCfgOffsetLen(ADAPTER_INFO* r, uint32_t* offset, uint32_t* length);
uint32_t Chk2130MultiPortLOM(ADAPTER_INFO* r, uint32_t* lom);
