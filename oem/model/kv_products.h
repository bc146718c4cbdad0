// Product data of the server maker's adapters, shared by the library and the
// simulated host: the adapter list (marketing names) and the maker's
// device-id to ASIC list. Rows are matched in order; the first match wins.
#pragma once

#include <cstdint>

#include "host/w8_products.h"
#include "host/adapter.h"
#include "oem/commands/preset_adapters.h"

namespace kv_products {

constexpr uint16_t kServerMakerSubVendor = kServerMakerSubVendorId;
// The 10G and 1G lines' vendor id.
constexpr uint16_t kMakerVendor = kEarlierVendorId;
// The fourth-generation (25G) line's vendor id.
constexpr uint16_t kW8Vendor = kOrvaneVendorId;
// The 10G boards of the flash road's option presets: the Lumbo line (the
// maker's own vendor id, the later subsystem vendor id) and the two boards
// whose option 16 is set after an upgrade.
constexpr uint16_t kLumboVendor = kOrvaneVendorId;
constexpr uint16_t kServerMakerLaterSubVendor = kServerMakerSubVendorId2;
constexpr uint16_t kLumboDual = presets::kPresetSubsystems[0];
constexpr uint16_t kLumboQuad = presets::kPresetSubsystems[1];
constexpr uint16_t kOption16Dual = presets::kOption16Subsystems[0];
constexpr uint16_t kOption16Quad = presets::kOption16Subsystems[1];
// Subsystem ids of the server maker's fourth-generation boards.
constexpr uint16_t kRookDualSubsystem = 0x1030;
constexpr uint16_t kRookQuadSubsystem = 0x1031;

struct KvDeviceInfo {
  uint16_t vendor_id;
  uint16_t device_id;
  uint16_t subsystem_vendor_id;
  uint16_t subsystem_id;
  char name[1024];
};

constexpr KvDeviceInfo kv_Devices_Info_List[] = {
    {kMakerVendor, 0x46A0, kServerMakerSubVendor, 0x1001, "Dual Port 10G SFP+ Server Adapter"},
    {kMakerVendor, 0x46A4, kServerMakerSubVendor, 0x1002, "Dual Port 10G Base-T Server Adapter"},
    {kMakerVendor, 0x46A5, kServerMakerSubVendor, 0x1002, "Dual Port 10G Base-T Server Adapter"},
    {kMakerVendor, 0x46B0, kServerMakerSubVendor, 0x1003, "Quad Port 10G Mezzanine Card"},
    {kMakerVendor, 0x3410, kServerMakerSubVendor, 0x1010, "Dual Port 1G Server Adapter"},
    {kMakerVendor, 0x3414, kServerMakerSubVendor, 0x1011, "Quad Port 1G Network Daughter Card"},
    {kMakerVendor, 0x4830, kServerMakerSubVendor, 0x1020, "Dual Port 25G Server Adapter"},
    {kMakerVendor, 0x46A6, kServerMakerSubVendor, 0x1F12, "Dual Port 10G SFP+ Mezzanine Adapter"},
    {kMakerVendor, 0x46B6, kServerMakerSubVendor, 0x1F23, "Quad Port 10G Network Daughter Card"},
    {kLumboVendor, 0x46B0, kServerMakerLaterSubVendor, kLumboDual, "Dual Port 10G SFP+ Server Adapter"},
    {kLumboVendor, 0x46B6, kServerMakerLaterSubVendor, kLumboQuad,
     "Quad Port 10G SFP+ Network Daughter Card"},
    {kMakerVendor, 0x46B0, kServerMakerSubVendor, kOption16Dual, "Dual Port 10G Base-T Server Adapter"},
    {kMakerVendor, 0x46B6, kServerMakerSubVendor, kOption16Quad,
     "Quad Port 10G Base-T Network Daughter Card"},
    // One board, two device ids: its functions run at 25G or 10G.
    {kW8Vendor, w8products::kRook2x25G, kServerMakerSubVendor, kRookDualSubsystem,
     "Dual Port 25G SFP28 Server Adapter"},
    {kW8Vendor, w8products::kRook2x10G, kServerMakerSubVendor, kRookDualSubsystem,
     "Dual Port 25G SFP28 Server Adapter"},
    {kW8Vendor, w8products::kRook4x10G, kServerMakerSubVendor, kRookQuadSubsystem,
     "Quad Port 10/25G SFP28 Network Daughter Card"},
};

struct AsicVersion {
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t subsystem_vendor_id;
  uint32_t subsystem_id;
  const char* asic_version;
  uint64_t unused;
};

constexpr AsicVersion DeviceIdToAsicVersionList[] = {
    {kMakerVendor, 0x46A0, kServerMakerSubVendor, 0x1001, "TSX46020", 0},
    {kMakerVendor, 0x46A4, kServerMakerSubVendor, 0x1002, "TSX46024", 0},
    {kMakerVendor, 0x46A5, kServerMakerSubVendor, 0x1002, "TSX46024", 0},
    {kMakerVendor, 0x46B0, kServerMakerSubVendor, 0x1003, "TSX46040", 0},
    {kMakerVendor, 0x3410, kServerMakerSubVendor, 0x1010, "TSX3410", 0},
    {kMakerVendor, 0x3414, kServerMakerSubVendor, 0x1011, "TSX3414", 0},
    {kMakerVendor, 0x4830, kServerMakerSubVendor, 0x1020, "TSX48300", 0},
    {kMakerVendor, 0x46A6, kServerMakerSubVendor, 0x1F12, "TSX46026", 0},
    {kMakerVendor, 0x46B6, kServerMakerSubVendor, 0x1F23, "TSX46046", 0},
    {kLumboVendor, 0x46B0, kServerMakerLaterSubVendor, kLumboDual, "TSX46040", 0},
    {kLumboVendor, 0x46B6, kServerMakerLaterSubVendor, kLumboQuad, "TSX46046", 0},
    {kMakerVendor, 0x46B0, kServerMakerSubVendor, kOption16Dual, "TSX46040", 0},
    {kMakerVendor, 0x46B6, kServerMakerSubVendor, kOption16Quad, "TSX46046", 0},
    {kW8Vendor, w8products::kRook2x25G, kServerMakerSubVendor, kRookDualSubsystem, "TSX48316", 0},
    {kW8Vendor, w8products::kRook2x10G, kServerMakerSubVendor, kRookDualSubsystem, "TSX48316", 0},
    {kW8Vendor, w8products::kRook4x10G, kServerMakerSubVendor, kRookQuadSubsystem, "TSX48316", 0},
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "N/A", 0},
};

}  // namespace kv_products
