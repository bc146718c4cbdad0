// The server maker's adapter lines that get special treatment on the flash
// road: the line whose boot-agent and expansion-ROM options are set after a
// flash (and set by flag in the cfg command), and the adapters whose option
// 16 is set after an upgrade.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "ovmapi_info.h"

namespace presets {

// The maker's vendor id, the server maker's later subsystem vendor id, one
// of two device ids and one of two subsystem ids.
constexpr uint32_t kPresetDevices[] = {0x4830, 0x4834};
constexpr uint32_t kPresetSubsystems[] = {0x1020, 0x1021};
// The earlier maker's vendor id, the server maker's subsystem vendor id and
// one of two subsystem ids.
constexpr uint32_t kOption16Subsystems[] = {0x1010, 0x1011};

inline bool in(const uint32_t (&list)[2], uint32_t v) { return list[0] == v || list[1] == v; }

inline bool IsPresetAdapter(const OV_ADAPTER_INFO_EX& a) {
  return a.vendor_id == kOrvaneVendorId && a.subsystem_vendor_id == kServerMakerSubVendorId2 &&
         in(kPresetDevices, a.device_id) && in(kPresetSubsystems, a.subsystem_id);
}

inline bool WantsOption16AfterUpgrade(const OV_ADAPTER_INFO_EX& a) {
  return a.vendor_id == kEarlierVendorId && a.subsystem_vendor_id == kServerMakerSubVendorId &&
         in(kOption16Subsystems, a.subsystem_id);
}

}  // namespace presets
