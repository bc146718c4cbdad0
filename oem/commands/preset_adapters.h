// The server maker's adapter lines that get special treatment on the flash
// road: the line whose boot-agent and expansion-ROM options are set after a
// flash (and set by flag in the cfg command), and the adapters whose option
// 16 is set after an upgrade. Both are 10G line boards: only that family's
// configuration takes the two options as flags and option 16 by number.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "host/family46020_products.h"
#include "ovmapi_info.h"
#include "tcl_diag/diag/upgrade46020/option_presets.h"

namespace presets {

// The maker's vendor id, the server maker's later subsystem vendor id, one
// of two device ids and one of two subsystem ids: the two Lumbo boards, a
// two-port and a four-port one.
constexpr uint32_t kPresetDevices[] = {family46020::kChip46040, family46020::kChip46046};
constexpr uint32_t kPresetSubsystems[] = {kLumbo[0], kLumbo[1]};
// The earlier maker's vendor id, the server maker's subsystem vendor id and
// one of two subsystem ids.
constexpr uint32_t kOption16Subsystems[] = {0x1F27, 0x1F28};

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
