// What a family 46020 adapter is: chip generation, PHY arrangement and the
// server maker's adapter tables. Pure functions of the adapter record.
#include "family46020/family46020.h"
#include "host/family46020_products.h"
#include "host/mgmt_common.h"

namespace {

using namespace family46020;

// Answers questions about an adapter from the ids, chip revision and PHY words held in its record,
// without reading the chip. The chip, table and second-PHY tests go through is_46020, which also
// turns a null record into a no. The two SFP tests check for null themselves and share sfp_phy, so
// its PHY types count whatever the NIC type.
bool is_46020(const ADAPTER_INFO* r) { return r && r->adapter.nic_type == OVMAPI_NIC_46020; }
uint32_t chip_number(const ADAPTER_INFO* r) { return r->chip_rev_id >> 16; }

bool sfp_phy(const ADAPTER_INFO* r) {
  const uint32_t type = r->ext_phy_type[0] & 0xFF00;
  return type == 0x0900 || type == 0x0A00 || type == 0x0F00;
}

// First row (in table order) with the adapter's vendor, subsystem vendor
// and subsystem ids that satisfies pick.
template <typename Row, size_t N, typename Pick>
bool table_match(const ADAPTER_INFO* r, const Row (&rows)[N], Pick pick) {
  // A row that matches the ids but fails pick does not end the search, so a later row with the
  // same ids can still match.
  for (const Row& row : rows)
    if (row.vendor == r->vendor_id && row.subsystem_vendor == r->subsystem_vendor_id &&
        row.subsystem == r->subsystem_id && pick(row))
      return true;
  return false;
}

}  // namespace

int IsW5(const ADAPTER_INFO* r) { return is_46020(r) && chip_in(kW5Chips, chip_number(r)); }
int IsW5_5(const ADAPTER_INFO* r) { return is_46020(r) && chip_in(kW5HChips, chip_number(r)); }
int IsW5x(const ADAPTER_INFO* r) {
  return is_46020(r) && chip_number(r) >= kW5xFirst && chip_number(r) <= kW5xLast;
}
int IsW6(const ADAPTER_INFO* r) {
  if (!is_46020(r)) return 0;
  LogMsg(kLogInfo, "IsW6: pAdapter->device_id = 0x%x, chip_rev_id = 0x%x\n", r->device_id,
         r->chip_rev_id);
  if (!chip_in(kW6Chips, chip_number(r))) return 0;
  LogMsg(kLogInfo, "IsW6: return TRUE\n");
  return 1;
}
int IsW7(const ADAPTER_INFO* r) { return is_46020(r) && chip_in(kW7Chips, chip_number(r)); }

int IsMultiPhy(const ADAPTER_INFO* r) {
  if (!is_46020(r)) return 0;
  const uint32_t type = r->ext_phy_type[1] & 0xFF00;
  // Both 0 and 0xFF00 in the type bits mean that no second PHY counts.
  return type != 0 && type != 0xFF00;
}

int IsSFPInterface(const ADAPTER_INFO* r) {
  if (!r) return 0;
  return (IsW7(r) && (r->port_hw_cfg & (1u << 25))) || sfp_phy(r);
}

int DevHasSfpInterface(const ADAPTER_INFO* r) {
  if (!r) return 0;
  // The whole four-bit field must equal 2: 0x02000000 passes and 0x03000000 does not, though bit
  // 25, which IsSFPInterface tests on W7, is set in both.
  if (((r->port_hw_cfg >> 24) & 0xF) == 2) {
    LogMsg(kLogInfo, "DevHasSfpInterface PORT_HW_CFG_NET_SERDES_IF_SFI\n");
    return 1;
  }
  LogMsg(kLogInfo, "DevHasSfpInterface ExtPhy 0x%X\n", r->ext_phy_type[0] & 0xFF00);
  return sfp_phy(r);
}

int IsKV_MF_Weavex_Mode(const ADAPTER_INFO* r) {
  return is_46020(r) &&
         table_match(r, kv_devices, [](const KvDevice& d) { return (d.flags & kKvWeavex) != 0; });
}
int IsKV_NPAR15(const ADAPTER_INFO* r) {
  return is_46020(r) && table_match(r, kv_devices, [](const KvDevice&) { return true; });
}
int CanUpdateNPARMAC(const ADAPTER_INFO* r) {
  return is_46020(r) &&
         table_match(r, update_mac_allowed_adapters, [](const MacUpdateAdapter&) { return true; });
}
int IsOrvaneVM2(const ADAPTER_INFO* r) {
  // The subsystem vendor is not compared here, unlike in the table lookups.
  if (!is_46020(r) || r->vendor_id != kOwnVendorId) return 0;
  for (uint16_t sub : kOrvaneVm2Subsystems)
    if (r->subsystem_id == sub) return 1;
  return 0;
}
