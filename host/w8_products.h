// Product data of the fourth-generation (family 483XX) adapters: PCI ids,
// chip numbers and the product lists the back-end checks. One table for the
// library and the simulated adapters alike. Lists end with an all-zero row.
#pragma once

#include <cstdint>

#include "host/adapter.h"

namespace w8products {

// PCI device ids (vendor kOrvaneVendorId). The high byte tells the chip:
// 0x16 Rook, 0x80 Finch, 0x81 FinchP.
constexpr uint16_t kRook2x25G = 0x1634;
constexpr uint16_t kRook2x10G = 0x1644;
constexpr uint16_t kRook4x10G = 0x1654;
constexpr uint16_t kRook4x1G10G = 0x1656;
constexpr uint16_t kWren2x25G = 0x1664;
constexpr uint16_t kFinch2x25G = 0x8070;
constexpr uint16_t kFinch4x10G = 0x8074;
constexpr uint16_t kFinchP2x25G = 0x8170;
constexpr uint16_t kFinchP4x1G10G = 0x8176;

// Subsystem ids of the maker's own boards.
constexpr uint16_t kSubsysDual = 0x0101;
constexpr uint16_t kSubsysQuad = 0x0104;
constexpr uint16_t kSubsysQuadOcp = 0x0204;
constexpr uint16_t kSubsysOem = 0x0301;

// Chip-number register (0x976C) values AND 0xFF00 of the chips whose
// driver answers register reads over debugfs (FinchP reports Finch's).
constexpr uint32_t kChipNumRook = 0x1600;
constexpr uint32_t kChipNumWren = 0x1700;
constexpr uint32_t kChipNumFinch = 0x8000;

struct PciIds16 {
  uint16_t vendor, device, subsystem_vendor, subsystem;
};
struct PciIds32 {
  uint32_t vendor, device, subsystem_vendor, subsystem;
};

// Four-port 1G/10G boards: four device ids, two subsystem ids each.
constexpr PciIds16 kFourPortDevices[] = {
    {kOrvaneVendorId, kRook4x10G, kOrvaneVendorId, kSubsysQuad},
    {kOrvaneVendorId, kRook4x10G, kOrvaneVendorId, kSubsysQuadOcp},
    {kOrvaneVendorId, kRook4x1G10G, kOrvaneVendorId, kSubsysQuad},
    {kOrvaneVendorId, kRook4x1G10G, kOrvaneVendorId, kSubsysQuadOcp},
    {kOrvaneVendorId, kFinch4x10G, kOrvaneVendorId, kSubsysQuad},
    {kOrvaneVendorId, kFinch4x10G, kOrvaneVendorId, kSubsysQuadOcp},
    {kOrvaneVendorId, kFinchP4x1G10G, kOrvaneVendorId, kSubsysQuad},
    {kOrvaneVendorId, kFinchP4x1G10G, kOrvaneVendorId, kSubsysQuadOcp},
    {0, 0, 0, 0},
};

// Boards built for the OEM line.
constexpr PciIds32 kTarvoAdapters[] = {
    {kOrvaneVendorId, kRook2x25G, kOrvaneVendorId, kSubsysOem},
    {kOrvaneVendorId, kRook2x10G, kOrvaneVendorId, kSubsysOem},
    {kOrvaneVendorId, kFinch2x25G, kOrvaneVendorId, kSubsysOem},
    {kOrvaneVendorId, kFinchP2x25G, kOrvaneVendorId, kSubsysOem},
    {0, 0, 0, 0},
};

// Rook boards under the server maker's later subsystem vendor id that do iWARP.
constexpr PciIds32 kRookIwarpSupport[] = {
    {kOrvaneVendorId, kRook2x25G, kServerMakerSubVendorId2, 0x0A01},
    {kOrvaneVendorId, kRook2x25G, kServerMakerSubVendorId2, 0x0A02},
    {kOrvaneVendorId, kRook2x10G, kServerMakerSubVendorId2, 0x0A03},
    {kOrvaneVendorId, kRook4x10G, kServerMakerSubVendorId2, 0x0A04},
    {0, 0, 0, 0},
};

}  // namespace w8products

// The boards the link settings treat apart: device ids by role and the
// board tables.
namespace link_products {

constexpr uint32_t kDevice100G = 0x8070;
constexpr uint32_t kDevice50G = 0x8071;
constexpr uint32_t kDevice25GFirst = 0x8072;
constexpr uint32_t kDevice25GSecond = 0x8073;
constexpr uint32_t kDeviceMultiSpeed = 0x8074;
constexpr uint32_t kDeviceAutonegOnlyFirst = 0x8075;
constexpr uint32_t kDeviceAutonegOnlySecond = 0x8076;

using PciIds32 = w8products::PciIds32;
using PciIds16 = w8products::PciIds16;

constexpr PciIds32 split4x10_adapter[3] = {
    {kOrvaneVendorId, kDeviceMultiSpeed, kServerMakerSubVendorId, 0x0A01},
    {kOrvaneVendorId, kDeviceMultiSpeed, kServerMakerSubVendorId, 0x0A02},
    {kOrvaneVendorId, kDevice100G, kServerMakerSubVendorId, 0x0A03},
};
constexpr PciIds32 autoneg_off_adapter[1] = {
    {kOrvaneVendorId, kDevice25GFirst, kServerMakerSubVendorId, 0x0B01},
};
constexpr PciIds16 finch_25G_devices[9] = {
    {kOrvaneVendorId, kDevice25GFirst, kServerMakerSubVendorId, 0x0C01},
    {kOrvaneVendorId, kDevice25GFirst, kServerMakerSubVendorId, 0x0C02},
    {kOrvaneVendorId, kDevice25GFirst, kServerMakerSubVendorId, 0x0C03},
    {kOrvaneVendorId, kDevice25GSecond, kServerMakerSubVendorId, 0x0C04},
    {kOrvaneVendorId, kDevice25GSecond, kServerMakerSubVendorId, 0x0C05},
    {kOrvaneVendorId, kDeviceMultiSpeed, kServerMakerSubVendorId, 0x0C06},
    {kOrvaneVendorId, kDeviceMultiSpeed, kServerMakerSubVendorId2, 0x0C07},
    {kOrvaneVendorId, kDeviceMultiSpeed, kServerMakerSubVendorId2, 0x0C08},
    {kOrvaneVendorId, kDeviceMultiSpeed, kOrvaneVendorId, 0x0C09},
};
constexpr PciIds16 finch_50G_devices[1] = {
    {kOrvaneVendorId, kDevice50G, kServerMakerSubVendorId, 0x0D01},
};

}  // namespace link_products
