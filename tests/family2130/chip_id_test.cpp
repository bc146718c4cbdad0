/*
 * Checks how an adapter record is classified from its chip revision, device, vendor, bond and
 * family fields, and then how the port number and bond id are read from registers. The first tests
 * build records with chip_record and call the predicates and lookups directly, so no device is
 * needed. The ASIC code is the chip revision shifted right by 12, which is why the tables hold
 * codes and the loops shift them back up. The later tests call begin() on a simulated chip, set
 * registers and then work on a local record from copy().
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "family2130/chip.h"
#include "family2130/family2130_ids.h"
#include "family46020/family46020.h"
#include "host/family46020_products.h"
#include "lynt_fixture.h"

namespace {

using lynttest::chip_record;
using Pred = std::function<bool(ADAPTER_INFO*)>;

// Ties a predicate to the text used for it in the rows. The text is the lookup key, so it must be
// spelled the same in both tables.
struct Named {
  const char* name;
  Pred fn;
};

// Each predicate against every known ASIC code, and one the tables do not list.
TEST(ChipPredicates, TruthTableByAsicCode) {
  // Only predicates in this list are checked. A name that stands in a row but not here is silently
  // ignored, so a new predicate must be added here as well as to its rows.
  const std::vector<Named> preds = {
      {"Is2130", Is2130},     {"Is2136", Is2136},         {"Is2138Only", Is2138Only},
      {"Is2164", Is2164},     {"Is2166", Is2166},         {"Is2177", Is2177},
      {"IsVNTE", IsVNTE},     {"IsDorvik", IsDorvik},     {"IsFerlo", IsFerlo},
      {"IsPrennel", IsPrennel}, {"IsGravin", IsGravin},   {"IsHarvo", IsHarvo},
      {"IsElvan", IsElvan},   {"IsBirka", IsBirka},       {"IsBirkaC0", IsBirkaC0},
      {"IsTovin", IsTovin},   {"Is2138", Is2138},         {"Is2146", Is2146},
      {"Is2175", Is2175},     {"IsObrin", IsObrin},       {"IsPavlin3", IsPavlin3},
      {"IsLockSupported", IsLockSupported}, {"IsDorvikOrLater", IsDorvikOrLater},
      {"HasAPE", HasAPE},     {"ManufIIRegion", IsDeviceSupportManufactureIIRegion},
      {"IsKQDualPort", IsKQDualPort}, {"IsKQMultiPort", IsKQMultiPort},
  };
  // Codes and the predicates true for each (Is2132 is checked apart).
  struct Row {
    uint32_t code;
    // The complete set of true answers for the code. A predicate left out is expected to be false,
    // so each row checks the whole list and not just the names it gives.
    std::vector<std::string> yes;
  } rows[] = {
      {0, {"IsPavlin3"}},
      {1, {"IsPavlin3", "IsLockSupported"}},
      {2, {"Is2136", "IsPavlin3", "IsLockSupported", "IsKQDualPort", "IsKQMultiPort"}},
      {3, {"Is2138Only", "Is2138", "IsPavlin3", "IsLockSupported"}},
      {4, {"Is2138", "IsPavlin3", "IsLockSupported"}},
      {5, {"Is2138", "Is2146", "IsPavlin3", "IsLockSupported", "IsKQDualPort", "IsKQMultiPort"}},
      {6, {"Is2164", "Is2138", "IsPavlin3", "IsLockSupported"}},
      {7, {"Is2130", "IsPavlin3"}},
      {8, {"IsVNTE", "Is2138", "Is2146", "IsPavlin3", "IsLockSupported", "IsKQDualPort",
           "IsKQMultiPort"}},
      {9, {"Is2138", "Is2146", "IsPavlin3", "IsLockSupported", "IsKQDualPort", "IsKQMultiPort"}},
      {10, {"Is2166", "Is2138", "IsPavlin3", "IsLockSupported"}},
      {11, {"Is2138", "Is2175", "IsPavlin3", "IsLockSupported"}},
      {12, {"Is2177", "Is2138", "IsPavlin3", "IsLockSupported"}},
      {0x2147, {"IsDorvik", "Is2138", "IsPavlin3", "IsLockSupported", "IsDorvikOrLater", "HasAPE",
                "ManufIIRegion", "IsKQDualPort", "IsKQMultiPort"}},
      {0x2149, {"IsFerlo", "Is2138", "IsPavlin3", "IsLockSupported", "IsDorvikOrLater", "HasAPE",
                "ManufIIRegion", "IsKQMultiPort"}},
      {0x2150, {"IsPrennel", "Is2138", "IsPavlin3", "IsLockSupported", "IsDorvikOrLater",
                "HasAPE", "ManufIIRegion", "IsKQDualPort", "IsKQMultiPort"}},
      {0x2167, {"IsGravin", "Is2138", "IsPavlin3", "IsLockSupported", "HasAPE"}},
      {0x2168, {"IsHarvo", "Is2138", "IsPavlin3", "IsLockSupported", "IsDorvikOrLater", "HasAPE",
                "ManufIIRegion"}},
      {0x2171, {"Is2138", "Is2175", "IsObrin", "IsPavlin3", "IsLockSupported"}},
      {0x2173, {"Is2138", "Is2175", "IsObrin", "IsPavlin3", "IsLockSupported"}},
      {0x2174, {"IsElvan", "Is2138", "Is2175", "IsPavlin3", "IsLockSupported"}},
      {0x21906, {"IsBirkaC0", "Is2138", "IsPavlin3", "IsLockSupported"}},
      {0x21920, {"IsTovin", "Is2138", "Is2175", "IsPavlin3", "IsLockSupported"}},
      {0x21925, {"IsBirka", "Is2138", "IsPavlin3", "IsLockSupported"}},
      {0x21926, {"Is2138", "IsDorvikOrLater"}},
      {0x3333, {"IsDorvikOrLater"}},  // listed nowhere
  };
  for (const Row& row : rows) {
    // The low 12 bits stay zero, so the row tests the code alone: code 5 becomes 0x5000 and 0x2147
    // becomes 0x2147000.
    ADAPTER_INFO r = chip_record(row.code << 12);
    for (const Named& p : preds) {
      // The elements are std::string, so this compares text and not pointers.
      bool want = std::find(row.yes.begin(), row.yes.end(), p.name) != row.yes.end();
      EXPECT_EQ(p.fn(&r), want) << p.name << " for code 0x" << std::hex << row.code;
    }
  }
}

TEST(ChipPredicates, FamilyCheckedPredicatesAreFalseForOtherFamiliesButAsicOnlyOnesAreNot) {
  // The revision says Dorvik but the family is 3410. Predicates that also look at the family must
  // answer false, while those that look only at the code still answer true.
  ADAPTER_INFO r = chip_record(0x2147000, 0x5150, OVMAPI_NIC_3410);
  EXPECT_FALSE(IsDorvik(&r));
  EXPECT_FALSE(Is2138(&r));
  EXPECT_FALSE(IsPavlin3(&r));
  EXPECT_TRUE(HasAPE(&r)) << "looks at the ASIC code only";
  EXPECT_TRUE(IsDorvikOrLater(&r));
}

TEST(ChipPredicates, DeviceIdsAndBondIdsTellVariantsApart) {
  // 0x0FFF is the highest revision that still has code 0, and 0x1000 below is the first with code
  // 1, so the pair pins the edge of the range.
  ADAPTER_INFO r = chip_record(0x0FFF);
  EXPECT_TRUE(Is2132(&r));
  r.chip_rev_id = 0x1000;
  EXPECT_FALSE(Is2132(&r));

  // Code 2 would satisfy Is2136, IsPavlin3 and IsLockSupported in the table above. Here the device
  // id alone turns them off.
  r = chip_record(0x2000, f2130::kDevice1960[0]);
  EXPECT_FALSE(Is2136(&r)) << "the first 10/100 id is no 2136";
  EXPECT_TRUE(Is1960(&r));
  EXPECT_TRUE(IsNICfe(&r));
  EXPECT_FALSE(IsPavlin3(&r)) << "the 10/100 part is excluded";
  EXPECT_FALSE(IsLockSupported(&r));
  r.device_id = f2130::kDeviceFastEthernet[11];
  EXPECT_TRUE(IsNICfe(&r));
  EXPECT_FALSE(Is1960(&r));
  r.vendor_id = kOrvaneVendorId;
  r.device_id = f2130::kDevice1960[1];
  EXPECT_FALSE(Is1960(&r)) << "the earlier maker's part only";

  // Both M variants share code 0x2173, so only the bond id can separate them.
  r = chip_record(0x2173000);
  r.bond_id = f2130::kBond2173M;
  EXPECT_TRUE(Is2173M(&r));
  EXPECT_FALSE(Is2171M(&r));
  r.bond_id = f2130::kBond2171M;
  EXPECT_TRUE(Is2171M(&r));

  r = chip_record(0x2168000, f2130::kDevice2168);
  EXPECT_TRUE(Is2168(&r));
  EXPECT_TRUE(IsSolvane(&r));
  // The device id is still that of the 2168, so bond and device now disagree and neither name fits
  // until the device id follows below.
  r.bond_id = f2130::kBond2153;
  EXPECT_FALSE(Is2168(&r));
  EXPECT_FALSE(IsSolvane(&r)) << "bond 2153 with the 2168 device id";
  r.device_id = f2130::kDevice2153;
  EXPECT_TRUE(Is2153(&r));
  EXPECT_TRUE(IsSolvane(&r));
  r = chip_record(0x2167000);
  EXPECT_TRUE(IsSolvane(&r));

  // Bits 8 to 11 hold 1 here, which makes this a B step and not an A step, while the code is still
  // 0x2147.
  r = chip_record(0x2147100);
  r.media_type = 1;
  EXPECT_TRUE(IsUTP(&r));
  EXPECT_TRUE(IsBx(&r));
  EXPECT_FALSE(IsAx(&r));
}

TEST(MapChipRev, FixUpsInOrderAndOnlyTheRevisionFixChangesTheRecord) {
  struct Case {
    const char* what;
    // want is the returned revision and stored_after is what the record holds afterwards. For
    // 0x0102 the call returns 0x0002 but the record keeps 0x0102. Only the code 9 case at PCI
    // revision A2 writes its result, 0x9002, back.
    uint32_t family, device, rev, pci_rev, want, stored_after;
  } cases[] = {
      {"family 3410 shifts by 4", OVMAPI_NIC_3410, 0, 0x57A0, 0, 0x57A, 0x57A0},
      {"family 46020 shifts by 4", OVMAPI_NIC_46020, 0, 0x1234, 0, 0x123, 0x1234},
      {"another family unchanged", OVMAPI_NIC_483XX, 0, 0x1234, 0, 0x1234, 0x1234},
      {"2132 metal step 1 cleared", OVMAPI_NIC_2130, f2130::kDevice2132, 0x0102, 0, 0x0002, 0x0102},
      {"2132 step 1 revision 5 becomes 3", OVMAPI_NIC_2130, f2130::kDevice2132, 0x0105, 0, 0x0003,
       0x0105},
      {"2130 step 1 revision 4 becomes 3", OVMAPI_NIC_2130, f2130::kDevice2130, 0x7104, 0, 0x7103,
       0x7104},
      {"code 9 revision 1 at PCI revision A2", OVMAPI_NIC_2130, 0x5150, 0x9001, 0xA2, 0x9002,
       0x9002},
      {"code 9 at another PCI revision", OVMAPI_NIC_2130, 0x5150, 0x9001, 0xA1, 0x9001, 0x9001},
      {"2152 code 10 step 2", OVMAPI_NIC_2130, f2130::kDevice2152, 0xA203, 0, 0xA003, 0xA203},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ADAPTER_INFO r = chip_record(c.rev, c.device, c.family);
    r.revision_id = c.pci_rev;
    EXPECT_EQ(MapChipRev(&r), c.want);
    // Must follow the call, since the call itself may change the stored revision.
    EXPECT_EQ(r.chip_rev_id, c.stored_after);
  }
}

TEST(BondMask, ByAsicCode) {
  // The mask selects the bond bits of a register word. 0x0001E000 is bits 13 to 16, so for code 5
  // a word of 0x8001 yields bond 0x8000 and bit 0 drops out.
  const std::pair<uint32_t, uint32_t> rows[] = {
      {0x2168, 0xFFFFFFFF}, {0x2147, 0x0001E000}, {0x2149, 0x0001E000}, {0x2150, 0x0001E000},
      {10, 0xC8018000},     {0x2167, 0xD801E000}, {0x2173, 0x0801E000}, {0x2174, 0x0801E000},
      {0x21920, 0x0801E000}, {0x21906, 0x0000FFFF}, {0x21925, 0x0000FFFF},
      {0x21926, 0x0000FFFF}, {5, 0x0001E000}};
  for (auto [code, mask] : rows) {
    ADAPTER_INFO r = chip_record(code << 12);
    EXPECT_EQ(util_get_bond_mask(&r), mask) << std::hex << code;
  }
}

TEST(InternalMemSize, ByAsicCodeOnlyForTheEarlierMakersParts) {
  // The size is stored in the record, while the return value is 1 even for the last code, whose
  // size is 0.
  const std::pair<uint32_t, uint32_t> rows[] = {
      {0, 0x26F50},     {7, 0x26F50},     {3, 0x101A14},    {4, 0x113E00},   {9, 0x111E14},
      {6, 0x110E00},    {0x2167, 0x10F22C}, {0x2174, 0x10F220}, {12, 0x102820},
      {0x2147, 0x12E610}, {0x2150, 0x12D610}, {0x2168, 0x14BF38}, {0x21906, 0x147338},
      {0x21920, 0x11F32C}, {0x21926, 0}};
  for (auto [code, size] : rows) {
    ADAPTER_INFO r = chip_record(code << 12);
    EXPECT_EQ(GetInternalMemSize(&r), 1u);
    EXPECT_EQ(r.internal_mem_size, size) << std::hex << code;
  }
  ADAPTER_INFO r = chip_record(0x2147000);
  r.vendor_id = kOrvaneVendorId;
  // A nonzero start shows that 0 is really stored for the other vendor and not just left over.
  r.internal_mem_size = 7;
  GetInternalMemSize(&r);
  EXPECT_EQ(r.internal_mem_size, 0u);
  r = chip_record(0x2000, f2130::kDevice1960[1]);
  GetInternalMemSize(&r);
  EXPECT_EQ(r.internal_mem_size, 0u);
}

TEST(OrvaneVm2, VendorFamilyAndSubsystemId) {
  ADAPTER_INFO r = chip_record(0, 0x1650, OVMAPI_NIC_46020);
  // Vendor, family and subsystem id must all match. Each false case below breaks one of them and
  // first restores the one broken before.
  r.vendor_id = kOrvaneVendorId;
  r.subsystem_id = family46020::kOrvaneVm2Subsystems[1];
  EXPECT_TRUE(IsOrvaneVM2(&r));
  r.subsystem_id = 0x1234;
  EXPECT_FALSE(IsOrvaneVM2(&r));
  r.subsystem_id = family46020::kOrvaneVm2Subsystems[0];
  r.vendor_id = kEarlierVendorId;
  EXPECT_FALSE(IsOrvaneVM2(&r));
  r.vendor_id = kOrvaneVendorId;
  r.adapter.nic_type = OVMAPI_NIC_2130;
  EXPECT_FALSE(IsOrvaneVM2(&r));
}

TEST(PartnerAdapter, SameBusAndDeviceOtherFunctionOnDualPortsOnly) {
  // b and c are copied before the function numbers are set, so all three start on the same bus and
  // device. c is then moved to another bus.
  ADAPTER_INFO a = chip_record(0x2147000), b = a, c = a;
  a.function = 0;
  b.function = 1;
  c.bus = 9;
  c.function = 1;
  // The list runs a, c, b. c also has function 1, so a search that ignored the bus would stop at c
  // and return the wrong port.
  a.next = &c;
  c.next = &b;
  ADAPTER_INFO buf;
  EXPECT_EQ(FindPartnerAdapter(&a, &a, nullptr), nullptr) << "no copy buffer";
  EXPECT_EQ(FindPartnerAdapter(&a, &a, &buf), &b);
  // A match links both records to each other and also copies the partner into the buffer.
  EXPECT_EQ(a.partner, &b);
  EXPECT_EQ(b.partner, &a);
  EXPECT_EQ(buf.function, 1u);
  // The second argument reverses the question: with 0 function 1 is the second port, with 1
  // function 0 is.
  EXPECT_TRUE(Is2ndPort(&b, 0));
  EXPECT_FALSE(Is2ndPort(&b, 1));
  EXPECT_TRUE(Is2ndPort(&a, 1));

  // A one-port chip has to be turned away by its code before the list is touched, because
  // following the pointer below would crash.
  ADAPTER_INFO single = chip_record(0x2173000);
  ADAPTER_INFO* poison = reinterpret_cast<ADAPTER_INFO*>(0x1);  // never walked
  EXPECT_EQ(FindPartnerAdapter(&single, poison, &buf), nullptr);
  EXPECT_FALSE(Is2ndPort(&single, 0));
}

// ---- On a simulated chip ----

class ChipOnLynt : public lynttest::LyntHost {};

TEST_F(ChipOnLynt, FerloPortsComeFromBitsThirtyAndThirtyOne) {
  sim::lynt::ChipSetup s;
  s.chip_rev_id = 0x2149000;
  begin(s);
  for (uint32_t port = 0; port < 4; ++port) {
    // The low bits are noise that must not reach the result. Port 2 gives 0x80001234, and only its
    // top two bits count.
    regs().set_reg32(0x362C, port << 30 | 0x1234);
    ADAPTER_INFO r = copy();
    EXPECT_EQ(Identify2130Port(&r), 0u);
    EXPECT_EQ(r.function_id, port);
    EXPECT_EQ(r.port_2130, 0u);
  }
  ADAPTER_INFO r = copy();
  // Only the local record becomes a Dorvik. With bit 29 alone set, the four-port rule would read
  // port 0, so the 1 expected below proves that the other rule was used.
  r.chip_rev_id = 0x2147000;
  regs().set_reg32(0x362C, 1u << 29);
  EXPECT_EQ(Identify2130Port(&r), 0u);
  EXPECT_EQ(r.function_id, 1u) << "Dorvik: bit 29";
  host_.fail_physical_memory(EACCES);
  EXPECT_EQ(Identify2130Port(&r), 98u);
}

TEST_F(ChipOnLynt, OlderDualPortTeamingIsRefusedWith36AfterStoringTheWord) {
  sim::lynt::ChipSetup s;
  s.chip_rev_id = 0x2000;
  // 0x7 and the 0x5 written later differ only in bit 1, so that bit is what brings the refusal.
  s.dual_mac_word = 0x7;
  begin(s);
  ADAPTER_INFO r = copy();
  EXPECT_EQ(Identify2130Port(&r), 36u);
  EXPECT_EQ(r.port_2130, 7u) << "the dual-MAC word is already stored";
  regs().set_reg32(0xB8, 0x5);
  EXPECT_EQ(Identify2130Port(&r), 0u);
  EXPECT_EQ(r.function_id, 1u);
  r.chip_rev_id = 0x2173000;
  // A stale port number shows that a single-port chip gets 0 stored.
  r.function_id = 3;
  EXPECT_EQ(Identify2130Port(&r), 0u);
  EXPECT_EQ(r.function_id, 0u) << "single port";
  r.adapter.nic_type = OVMAPI_NIC_3410;
  EXPECT_EQ(Identify2130Port(&r), 36u);
}

TEST_F(ChipOnLynt, BondIdTurnsCodeFiveIntoSixForBondsZeroAnd8000) {
  sim::lynt::ChipSetup s;
  // Code 5, revision 1. The code may change with the bond read below.
  s.chip_rev_id = 0x5001;
  begin(s);
  // The handling runs for the drivers the management API serves.
  for (auto [bond, code] : {std::pair<uint32_t, uint32_t>{0x8000, 6}, {0, 6}, {0x4000, 5}}) {
    regs().set_reg32(0x6804, bond | 0x1);  // bit 0 is no bond bit
    ADAPTER_INFO r = copy();
    strcpy(r.driver_name, "velk");
    HandleChipBondId(&r);
    EXPECT_EQ(r.bond_id, bond);
    EXPECT_EQ(r.chip_rev_id >> 12, code) << std::hex << bond;
    EXPECT_EQ(Is2164(&r), code == 6);
  }
  ADAPTER_INFO r = copy();
  HandleChipBondId(&r);
  EXPECT_EQ(r.chip_rev_id, 0x5001u) << "lynt is not a driver the management API serves";

  // Harvo reads two registers; the rest of the chip revision goes through MapChipRev.
  r = copy();
  strcpy(r.driver_name, "velk");
  r.chip_rev_id = 0x2168000;
  // With every bit set in both registers, the result shows exactly which bits are taken: 29 to 31
  // and 17, which make 0xE0020000.
  regs().set_reg32(0x3638, 0xFFFFFFFF);
  regs().set_reg32(0x363C, 0xFFFFFFFF);
  HandleChipBondId(&r);
  EXPECT_EQ(r.bond_id, 0xE0020000u);
  host_.fail_physical_memory(EACCES);
  // A marker value, so that a store after the failed read would show.
  r.bond_id = 5;
  HandleChipBondId(&r);
  EXPECT_EQ(r.bond_id, 5u) << "a failed read leaves the record";
}

TEST_F(ChipOnLynt, Is2151ReadsTheBondRegisterAndAFailedReadIsFalse) {
  sim::lynt::ChipSetup s;
  s.chip_rev_id = 0x2173000;
  begin(s);
  // This sets bits 27, 14 and 15. Without the last two, 0x08000000 is left to be matched.
  regs().set_reg32(0x6804, 0x0800C000);  // bits 14-15 do not count
  ADAPTER_INFO r = copy();
  EXPECT_TRUE(Is2151(&r));
  EXPECT_TRUE(IsKR_D4_61(&r));
  // Elvan fails Is2151 whatever the register holds, yet still counts for the wider predicate.
  r.chip_rev_id = 0x2174000;
  EXPECT_FALSE(Is2151(&r));
  EXPECT_TRUE(IsKR_D4_61(&r)) << "Elvan";
  r.chip_rev_id = 0x2173000;
  host_.fail_physical_memory(EACCES);
  EXPECT_FALSE(Is2151(&r));
}

}  // namespace
