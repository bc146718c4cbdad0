/*
 * Checks the predicates that sort adapters by chip generation, PHY arrangement and server maker,
 * using hand-made records and no simulated host. record() gives a zeroed ADAPTER_INFO with a chip
 * number and family, the tests fill in the fields under test, and table rows hold the expected
 * answers. These are compared with 0 and 1, so a predicate must return exactly 1 for yes, not just
 * something nonzero. Where several must all say no, their sum is compared with 0.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "family46020/family46020.h"
#include "host/family46020_products.h"

namespace {

using namespace family46020;

// Fields not set here stay zero, so a test has to fill in whatever else its predicate reads. The
// revision is nonzero, so a predicate that compared the whole chip_rev_id with a bare chip number
// would fail.
ADAPTER_INFO record(uint16_t chip, uint32_t family = OVMAPI_NIC_46020) {
  ADAPTER_INFO r;
  memset(&r, 0, sizeof r);
  r.adapter.nic_type = family;
  r.chip_rev_id = chip_rev_id_of(chip, 0x1234);
  r.vendor_id = kVendorId;
  return r;
}

TEST(ChipPredicates, GenerationOfEveryChipNumber) {
  struct Case {
    uint16_t chip;
    int w5, w5_5, w5x, w6, w7;
  };
  // Rows come from the product tables, so a chip added to one of them is tested without a new row.
  // W5 and W5H chips differ in w5 and w5_5 but both expect w5x.
  std::vector<Case> cases;
  for (uint16_t c : kW5Chips) cases.push_back({c, 1, 0, 1, 0, 0});
  for (uint16_t c : kW5HChips) cases.push_back({c, 0, 1, 1, 0, 0});
  for (uint16_t c : kW6Chips) cases.push_back({c, 0, 0, 0, 1, 0});
  for (uint16_t c : kW7Chips) cases.push_back({c, 0, 0, 0, 0, 1});
  cases.push_back({0x46A3, 0, 0, 0, 0, 0});  // just past the W5x range
  cases.push_back({0x1644, 0, 0, 0, 0, 0});
  // Fixed sizes: adding a chip to either table means changing its count here.
  EXPECT_EQ(std::size(kW7Chips), 11u);
  EXPECT_EQ(std::size(kW6Chips), 4u);
  for (const Case& c : cases) {
    ADAPTER_INFO r = record(c.chip);
    SCOPED_TRACE(c.chip);
    EXPECT_EQ(IsW5(&r), c.w5);
    EXPECT_EQ(IsW5_5(&r), c.w5_5);
    EXPECT_EQ(IsW5x(&r), c.w5x);
    EXPECT_EQ(IsW6(&r), c.w6);
    EXPECT_EQ(IsW7(&r), c.w7);
    // Another family's record with the same chip number is none of them.
    ADAPTER_INFO other = record(c.chip, OVMAPI_NIC_483XX);
    EXPECT_EQ(IsW5x(&other) + IsW6(&other) + IsW7(&other), 0);
  }
}

TEST(ChipPredicates, TheRevisionHalfTakesNoPart) {
  ADAPTER_INFO r = record(kChip46026);
  // The lowest and highest revision and the top bit alone.
  for (uint32_t rev : {0u, 0xFFFFu, 0x8000u}) {
    r.chip_rev_id = chip_rev_id_of(kChip46026, rev);
    EXPECT_EQ(IsW6(&r), 1);
  }
}

TEST(ChipPredicates, PhyArrangement) {
  // serdes goes into port_hw_cfg and the two PHY values into ext_phy_type. A PHY's type is in bits
  // 8 to 15: 0x0500 has type 5, while 0x00FF has type 0 and so counts as no second PHY. The multi
  // answer also needs family 46020, as the 483XX row with 0x0900 and 0x0500 shows.
  struct Case {
    uint16_t chip;
    uint32_t family, serdes, phy, phy2;
    int multi, sfp, dev_sfp;
  };
  const Case cases[] = {
      {kChip46040, OVMAPI_NIC_46020, 3u << 24, 0, 0, 0, 1, 0},       // W7, serdes bit 25 only
      {kChip46026, OVMAPI_NIC_46020, 2u << 24, 0, 0, 0, 0, 1},       // W6, SFI
      {kChip46040, OVMAPI_NIC_46020, 2u << 24, 0, 0, 0, 1, 1},       // both
      {kChip46024, OVMAPI_NIC_46020, 0, 0x0900, 0x0500, 1, 1, 1},    // SFP PHY, second PHY
      {kChip46024, OVMAPI_NIC_46020, 0, 0x0A00, 0xFF00, 0, 1, 1},    // second PHY type 0xFF
      {kChip46024, OVMAPI_NIC_46020, 0, 0x0F12, 0x0000, 0, 1, 1},
      {kChip46024, OVMAPI_NIC_46020, 0, 0x0500, 0x00FF, 0, 0, 0},    // low byte not the type
      {kChip46024, OVMAPI_NIC_483XX, 2u << 24, 0x0900, 0x0500, 0, 1, 1},  // SFP tests ignore family
      {kChip46024, OVMAPI_NIC_483XX, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ADAPTER_INFO r = record(c.chip, c.family);
    r.port_hw_cfg = c.serdes;
    r.ext_phy_type[0] = c.phy;
    r.ext_phy_type[1] = c.phy2;
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << " " << c.serdes << " " << c.phy);
    EXPECT_EQ(IsMultiPhy(&r), c.multi);
    EXPECT_EQ(IsSFPInterface(&r), c.sfp);
    EXPECT_EQ(DevHasSfpInterface(&r), c.dev_sfp);
  }
}

TEST(ChipPredicates, ServerMakerTables) {
  EXPECT_EQ(std::size(kv_devices), 19u);
  EXPECT_EQ(std::size(update_mac_allowed_adapters), 13u);
  // The device column fills device_id only; the chip number is kChip46026 in every row.
  struct Case {
    uint32_t vendor, device, sub_vendor, sub;
    int weavex, npar15, mac_update, vm2;
  };
  const Case cases[] = {
      {kVendorId, kChip46026, kServerMakerSub, 0x1F12, 1, 1, 1, 0},
      {kVendorId, 0x1234, kServerMakerSub, 0x1F12, 1, 1, 1, 0},   // device id not compared
      {kVendorId, kChip46026, kServerMakerSub, 0x1F13, 0, 1, 0, 0},  // NPAR 1.5, not Weavex
      {kVendorId, kChip46024, kOtherOemSub, 0x2101, 0, 0, 1, 0},
      {kOwnVendorId, kChip46046, kServerMakerLaterSub, 0x1F31, 0, 1, 0, 1},
      {kOwnVendorId, kChip46040, kServerMakerLaterSub, 0x1F32, 0, 1, 0, 1},
      {kOwnVendorId, kChip46040, kServerMakerSub, 0x1F32, 0, 0, 0, 1},  // vm2 reads vendor and sub
      {kVendorId, kChip46040, kServerMakerLaterSub, 0x1F31, 0, 0, 0, 0},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0},  // ids still unset
  };
  for (const Case& c : cases) {
    ADAPTER_INFO r = record(kChip46026);
    r.vendor_id = c.vendor;
    r.device_id = c.device;
    r.subsystem_vendor_id = c.sub_vendor;
    r.subsystem_id = c.sub;
    SCOPED_TRACE(testing::Message() << std::hex << c.vendor << " " << c.sub_vendor << " " << c.sub);
    EXPECT_EQ(IsKV_MF_Weavex_Mode(&r), c.weavex);
    EXPECT_EQ(IsKV_NPAR15(&r), c.npar15);
    EXPECT_EQ(CanUpdateNPARMAC(&r), c.mac_update);
    EXPECT_EQ(IsOrvaneVM2(&r), c.vm2);
    // The same ids under another family must match none of the four, whatever the row expected
    // before.
    r.adapter.nic_type = OVMAPI_NIC_3410;
    EXPECT_EQ(IsKV_MF_Weavex_Mode(&r) + IsKV_NPAR15(&r) + CanUpdateNPARMAC(&r) + IsOrvaneVM2(&r),
              0);
  }
}

}  // namespace
