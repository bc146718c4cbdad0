// PCI identities of the fourth-generation (family 483XX) adapters that the
// link settings treat apart: device ids by role and the board tables.
#pragma once

#include <cstdint>

#include "mgmtapi/adapter.h"

namespace link_products {

// The device ids and board tables feed the link code in link_settings.cpp. The ids choose the 10G
// start value and the modes added on the older request path, while the tables are searched row by
// row to recognise particular boards. The split and autoneg-off tables are matched with the device
// id included, the two finch tables without it.
constexpr uint32_t kDevice100G = 0x8070;
constexpr uint32_t kDevice50G = 0x8071;
constexpr uint32_t kDevice25GFirst = 0x8072;
constexpr uint32_t kDevice25GSecond = 0x8073;
constexpr uint32_t kDeviceMultiSpeed = 0x8074;
constexpr uint32_t kDeviceAutonegOnlyFirst = 0x8075;
constexpr uint32_t kDeviceAutonegOnlySecond = 0x8076;

struct PciIds32 {
  uint32_t vendor, device, subsystem_vendor, subsystem_device;
};
struct PciIds16 {
  uint16_t vendor, device, subsystem_vendor, subsystem_device;
};

constexpr PciIds32 split4x10_adapter[3] = {
    {kOrvaneVendorId, kDeviceMultiSpeed, kServerMakerSubVendorId, 0x0A01},
    {kOrvaneVendorId, kDeviceMultiSpeed, kServerMakerSubVendorId, 0x0A02},
    {kOrvaneVendorId, kDevice100G, kServerMakerSubVendorId, 0x0A03},
};
constexpr PciIds32 autoneg_off_adapter[1] = {
    {kOrvaneVendorId, kDevice25GFirst, kServerMakerSubVendorId, 0x0B01},
};
// The device column plays no part in the 25G check, so a match rests on the other columns. Keep
// those distinct from finch_50G_devices, or one board would match both tables.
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
