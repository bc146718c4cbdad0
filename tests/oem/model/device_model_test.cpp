/*
 * Checks the firmware item and device model on hand-built adapter records, with the management
 * call that yields a service name replaced by a fake. A helper fills a matching pair of records, a
 * test adjusts single fields, and a Device built from the pair is then queried. Other tests call
 * the type-code, branding and bus-key functions directly. The bus-key test works on a global map,
 * so it clears it before and after.
 */
#include "oem/model/device_model.h"

#include <gtest/gtest.h>

#include <cstring>

#include "oem/engine/engine_mgmt.h"
#include "oem/model/kv_products.h"
#include "ovmapi.h"

namespace {

using kv_products::kMakerVendor;
using kv_products::kServerMakerSubVendor;

struct Records {
  OV_ADAPTER_INFO_EX info;
  OV_TSLY_ADAPTER_INFO_EX details;
};

// Writes the same four IDs into both records; a test that needs them to disagree changes one side
// afterwards.
Records records(uint32_t family, uint32_t device_id, uint32_t subsystem_id,
                uint32_t sub_vendor = kServerMakerSubVendor) {
  Records r;
  // Clears padding as well as fields, so whatever is not set below, such as domain, bus and
  // supported_flag, reads as 0.
  memset(&r, 0, sizeof r);
  r.info.nic_type = family;
  r.info.vendor_id = r.details.vendor_id = kMakerVendor;
  r.info.device_id = r.details.device_id = device_id;
  r.info.subsystem_vendor_id = r.details.subsystem_vendor_id = sub_vendor;
  r.info.subsystem_id = r.details.subsystem_id = subsystem_id;
  return r;
}

class DeviceModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads name_rc at call time, so a test can switch to failure between two Device
    // constructions. Handle and size are recorded even when the call fails.
    fake->GetServiceName = [this](uint32_t handle, char* buffer, uint32_t size) -> uint32_t {
      asked_handle = handle;
      asked_size = size;
      if (name_rc != 0) return name_rc;
      snprintf(buffer, size, "%s", "eth7");
      return 0;
    };
  }
  engine_mgmt::ScopedMgmtCalls fake;
  uint32_t name_rc = 0;
  uint32_t asked_handle = 0;
  uint32_t asked_size = 0;
};

TEST(FirmwareKinds, NamesAndEngineCodes) {
  const struct {
    int kind;
    const char* name;
    int vm2;
    uint32_t vm1;
  } cases[] = {
      {0, "Bootcode", 0, 0}, {1, "PXE", 1, 1},     {2, "iSCSI", 5, 5},   {3, "OMX", 3, 4},
      {4, "IPMI", 2, 11},    {5, "NCSI", 4, 12},   {6, "ASF", 25, 2},    {7, "DASH", 25, 3},
      {8, "L2", 8, 15},      {9, "FCoE", 11, 15},  {10, "Bootcode", 10, 15},
      {11, "SMASH", 25, 14}, {12, "KCF", 14, 10},  {13, "MBI", 15, 15},  {14, "PHY", 7, 15},
      {15, "", 25, 15},      {-1, "", 25, 15},
  };
  for (const auto& c : cases) {
    // Kinds 15 and -1 have no name and get the fallback codes 25 and 15. Those codes are not
    // unique to them: ASF also maps to 25 and MBI to 15, so a code cannot be turned back into a
    // kind.
    auto k = static_cast<eFirmwareType>(c.kind);
    EXPECT_STREQ(c.name, FirmwareTypeName(k)) << c.kind;
    EXPECT_EQ(c.vm2, GetVm2FwType(k)) << c.kind;
    EXPECT_EQ(c.vm1, GetVm1FwType(k)) << c.kind;
    EXPECT_EQ(c.name, Firmware(k, "1.0", "", "", "").m_typeName);
  }
}

TEST(FirmwareItem, FileImageVersionAndActionOnlyWithAFileOrAnAction) {
  // An empty file and a null action together drop the image version 7.14.0, while the active
  // version stays.
  Firmware none(FW_PXE, "PCI30 UBA v7.13.2", "", "7.14.0", nullptr);
  EXPECT_EQ("", none.m_file);
  EXPECT_EQ("", none.m_imageVersion);
  EXPECT_EQ("", none.m_action);
  EXPECT_EQ("PCI30 UBA v7.13.2", none.m_activeVersion);

  // The action alone is enough to keep the image version; the null file becomes an empty string.
  Firmware with_action(FW_MBI, "7.13.0", nullptr, "7.14.0", "upgrade");
  EXPECT_EQ("", with_action.m_file);
  EXPECT_EQ("7.14.0", with_action.m_imageVersion);
  EXPECT_EQ("upgrade", with_action.m_action);

  Firmware with_file(FW_BOOTCODE, "7.13.0", "/fw/bc.bin", nullptr, "");
  EXPECT_EQ("/fw/bc.bin", with_file.m_file);
  EXPECT_EQ("", with_file.m_imageVersion);
  EXPECT_EQ("", with_file.m_reserved);
}

TEST_F(DeviceModelTest, ServiceNameOrTheIdFallback) {
  Records r = records(OVMAPI_NIC_46020, 0x46A0, 0x1001);
  Device named(42, r.info, r.details, "/fw");
  EXPECT_EQ(42u, asked_handle);
  EXPECT_EQ(520u, asked_size);
  EXPECT_EQ("eth7", named.m_serviceName);
  EXPECT_TRUE(named.IsDevice("eth7"));
  EXPECT_FALSE(named.IsDevice("ETH7"));
  EXPECT_FALSE(named.m_kcfAllowed);

  // With a nonzero return code the name is built from vendor, device, subsystem vendor and
  // subsystem ID, as four-digit upper-case hex joined by dots.
  name_rc = 51;
  Device fallback(43, r.info, r.details, "/fw");
  EXPECT_EQ("1F5B.46A0.1F6A.1001", fallback.m_serviceName);
}

TEST_F(DeviceModelTest, IsDeviceMatchesDomainFromInfoAndBdfFromDetails) {
  Records r = records(OVMAPI_NIC_46020, 0x46A0, 0x1001);
  r.info.domain = 1;
  r.info.bus = 99;  // the details' bus is the one matched
  r.details.bus = 4;
  r.details.device = 0;
  r.details.function = 1;
  Device d(1, r.info, r.details, "/fw");
  EXPECT_TRUE(d.IsDevice(1, 4, 0, 1));
  EXPECT_FALSE(d.IsDevice(0, 4, 0, 1));
  EXPECT_FALSE(d.IsDevice(1, 99, 0, 1));
  EXPECT_FALSE(d.IsDevice(1, 4, 0, 0));
}

TEST_F(DeviceModelTest, CopiesCarryRecordsItemsAndFlag) {
  Records r = records(OVMAPI_NIC_46020, 0x46A0, 0x1001);
  Device d(1, r.info, r.details, "/fw");
  d.m_firmwares.emplace_back(FW_MBI, "7.13.0", "/fw/mbi.bin", "7.14.0", "upgrade");
  d.m_kcfAllowed = true;
  Device copy = d;
  EXPECT_EQ(0, memcmp(&copy.m_adapterInfo, &d.m_adapterInfo, sizeof d.m_adapterInfo));
  EXPECT_EQ(0, memcmp(&copy.m_adapterDetails, &d.m_adapterDetails, sizeof d.m_adapterDetails));
  ASSERT_EQ(1u, copy.m_firmwares.size());
  EXPECT_EQ("upgrade", copy.m_firmwares[0].m_action);
  EXPECT_TRUE(copy.m_kcfAllowed);
}

TEST(ServerMakerAdapters, MatchWithoutTheDeviceId) {
  const auto& first = kv_products::kv_Devices_Info_List[1];
  // Only the subsystem ID comes from the table row; the device ID is set by hand and plays no part
  // in the match.
  Records other_device = records(OVMAPI_NIC_46020, 0x46AF, first.subsystem_id);
  EXPECT_TRUE(IsKV_Adapter(other_device.details));
  EXPECT_EQ(first.name, GetKVDeviceBrandingName(other_device.details));

  Records foreign = records(OVMAPI_NIC_46020, first.device_id, first.subsystem_id, 0x1F6C);
  EXPECT_FALSE(IsKV_Adapter(foreign.details));
  EXPECT_EQ("", GetKVDeviceBrandingName(foreign.details));

  // Adding 0x10000 leaves the low 16 bits equal to the row's, so a comparison that truncated the
  // field would wrongly match.
  Records wide = records(OVMAPI_NIC_46020, first.device_id, first.subsystem_id + 0x10000);
  EXPECT_FALSE(IsKV_Adapter(wide.details));  // a field above 16 bits never matches
}

TEST_F(DeviceModelTest, NicTypeAndRebootRule) {
  const struct {
    uint32_t family;
    uint32_t device_id;
    uint32_t subsystem_id;
    // Goes into supported_flag. For the unlisted device 0x3499, bit 10 alone turns the reboot
    // answer from false to true.
    uint32_t caps;
    const char* nic_type;
    bool reboot;
  } cases[] = {
      {OVMAPI_NIC_46020, 0x46A0, 0x1001, 0, "TSX46020", true},
      {OVMAPI_NIC_483XX, 0x4830, 0x1020, 0, "TSX48300", true},
      {OVMAPI_NIC_3410, 0x3414, 0x1011, 0, "TSX3414", true},
      {OVMAPI_NIC_3410, 0x3410, 0x1010, 0, "TSX3410", false},
      {OVMAPI_NIC_3410, 0x3499, 0x1010, 0, "Unknown", false},
      {OVMAPI_NIC_3410, 0x3499, 0x1010, 1u << 10, "Unknown", true},
      {OVMAPI_NIC_3410, 0xFFFFFFFF, 0xFFFFFFFF, 0, "Unknown", false},
  };
  for (const auto& c : cases) {
    Records r = records(c.family, c.device_id, c.subsystem_id);
    // Device and subsystem ID are already all ones here; this sets the two vendor fields of info
    // as well, so all four IDs there are 0xFFFFFFFF.
    if (c.device_id == 0xFFFFFFFF) {
      r.info.vendor_id = r.info.subsystem_vendor_id = 0xFFFFFFFF;  // the end row is never returned
    }
    r.details.supported_flag = c.caps;
    Device d(1, r.info, r.details, "/fw");
    // Prints the ID in decimal, so both 0x3499 rows show as 13465 and only the expected values
    // tell them apart.
    SCOPED_TRACE(c.device_id);
    EXPECT_EQ(c.nic_type, d.NicType());
    EXPECT_EQ(c.reboot, d.IsRebootRequiredForFwupg());
  }
}

TEST(UniqueAdapterEntry, OneDevicePerDomainAndBus) {
  kvDevicesMap.clear();
  EXPECT_TRUE(is_Unique_Adapter_Entry(0, 4, 0, "02:00:00:00:00:01"));
  EXPECT_FALSE(is_Unique_Adapter_Entry(0, 4, 1, "02:00:00:00:00:02"));  // same bus, other device
  EXPECT_TRUE(is_Unique_Adapter_Entry(1, 4, 0, "02:00:00:00:00:03"));   // other domain
  // The domain sits in the upper 16 bits and the bus below it. The device number is not part of
  // the key, which is why device 1 on bus 4 was refused above.
  EXPECT_EQ(0x00010004u, KvBusKey(1, 4));
  EXPECT_EQ(0xFFFF00FFu, KvBusKey(0xFFFF, 0xFF));
  // The refused second call must leave the first address in place.
  EXPECT_EQ("02:00:00:00:00:01", kvDevicesMap.at(KvBusKey(0, 4)));
  kvDevicesMap.clear();
}

}  // namespace
