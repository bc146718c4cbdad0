// Link settings: the ethtool request primitive, the newer link-settings
// requests with their word-count handshake and the older settings
// requests, and the "SpeedDuplex" parameter (enumeration, current value,
// setter) in the link-mode numbering (newer requests) or the legacy one.
#include <linux/sockios.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "foundation/mgmt_log.h"
#include "host/driver_info.h"
#include "settings/param_text.h"
#include "platform/platform.h"
#include "host/w8_products.h"
#include "settings/param_contract.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "settings/store.h"

using namespace settings;
using namespace link_products;

namespace {

// Translates between an adapter's link state and the number text of one speed/duplex parameter.
// Listing, reading and writing each try get_ethtool_linksettings first, and a null result sends
// them down the older path, where the same number can mean another mode: 27 is a 56G mode on the
// first path and a 25G mode on the second. The read is not passive: when it finds no value to
// name, it can call the setter with "6", which stores that value and asks for autonegotiation.
// Structures from get_ethtool_linksettings belong to the caller and are freed here before each
// function returns.
constexpr uint32_t kNoValue = 0xFFFFFFFFu;

struct ModeDef {
  uint32_t bit;
  const char* name;
};
// Bit numbers follow the kernel's link-mode numbering and double as the parameter values listed to
// the caller, in row order. Gaps matter: bit 20 has no row, so in_mode_defs rejects it even though
// speed_rows names it as a 10G candidate.
constexpr ModeDef mode_defs[37] = {
    {0, "10baseT/Half"},          {1, "10baseT/Full"},         {2, "100baseT/Half"},
    {3, "100baseT/Full"},         {4, "1000baseT/Half"},       {5, "1000baseT/Full"},
    {17, "1000baseKX/Full"},      {15, "2500baseX/Full"},      {12, "10000baseT/Full"},
    {18, "10000baseKX4/Full"},    {19, "10000baseKR/Full"},    {21, "20000baseMLD2/Full"},
    {22, "20000baseKR2/Full"},    {23, "40000baseKR4/Full"},   {24, "40000baseCR4/Full"},
    {25, "40000baseSR4/Full"},    {26, "40000baseLR4/Full"},   {27, "56000baseKR4/Full"},
    {28, "56000baseCR4/Full"},    {29, "56000baseSR4/Full"},   {30, "56000baseLR4/Full"},
    {31, "25000baseCR/Full"},     {32, "25000baseKR/Full"},    {33, "25000baseSR/Full"},
    {34, "50000baseCR2/Full"},    {35, "50000baseKR2/Full"},   {36, "100000baseKR4/Full"},
    {37, "100000baseSR4/Full"},   {38, "100000baseCR4/Full"},  {39, "100000baseLR4_ER4/Full"},
    {40, "50000baseSR2/Full"},    {41, "1000baseX/Full"},      {42, "10000baseCR/Full"},
    {43, "10000baseSR/Full"},     {44, "10000baseLR/Full"},    {45, "10000baseLRM/Full"},
    {46, "10000baseER/Full"},
};

bool in_mode_defs(uint32_t bit) {
  for (const ModeDef& m : mode_defs)
    if (m.bit == bit) return true;
  return false;
}

// The values index the listed array of six in GetSpeedDuplexEnumFromEthtool, so a further class
// needs a larger array there.
enum SpeedClass { kNoClass, k10G, k20G, k25G, k50G, k100G };

// Modes without a class of their own, such as those of 1G, 40G and 56G, give kNoClass. Example:
// bit 43 lies in 42 to 46 and gives k10G, while bit 40 gives k50G although it stands apart from 34
// and 35.
SpeedClass speed_class(uint32_t bit) {
  if (bit == 12 || (bit >= 18 && bit <= 20) || (bit >= 42 && bit <= 46)) return k10G;
  if (bit == 21 || bit == 22) return k20G;
  if (bit >= 31 && bit <= 33) return k25G;
  if (bit == 34 || bit == 35 || bit == 40) return k50G;
  if (bit >= 36 && bit <= 39) return k100G;
  return kNoClass;
}

bool is_483xx(const ADAPTER_INFO* r) { return r->adapter.nic_type == OVMAPI_NIC_483XX; }
bool makers(const ADAPTER_INFO* r) { return r->vendor_id == kOrvaneVendorId; }

// The one value a speed gives with the candidate modes that refine it
// (the last supported one wins), in link-mode numbering.
struct SpeedRow {
  uint32_t speed;
  // Stands when there is no supported mask or when none of the candidates is set in it.
  uint32_t start;
  // The order is a preference from low to high, not a numeric one: in the 40G row 25 comes after
  // 26, so a port with both reports 25.
  std::vector<uint32_t> candidates;
};

// Built once on the first call. The readers also scan it just to learn whether a speed has a row
// at all.
const std::vector<SpeedRow>& speed_rows() {
  static const std::vector<SpeedRow> rows = {
      {10, 1, {}},
      {100, 3, {}},
      {1000, 5, {41}},  // 1000baseKX/Full keeps 5
      {10000, 12, {12, 18, 19, 20, 42, 43, 44, 45, 46}},
      {20000, 22, {22, 21}},
      {25000, 32, {31, 32, 33}},
      {40000, 23, {23, 24, 26, 25}},
      {50000, 35, {34, 35, 40}},
      {100000, 36, {36, 38, 37, 39}},
  };
  return rows;
}

// The 10G start value of a family 483XX port: 19 for the ids that have a
// 10G mode, none for the others.
uint32_t start_10g_483xx(const ADAPTER_INFO* r, bool multi_and_first_25g_only) {
  // The flag decides the case of kDevice25GSecond alone: 19 without it, kNoValue with it. Callers
  // take kNoValue to mean that there is nothing to write.
  const uint32_t d = r->device_id;
  if (d == kDevice25GFirst || d == kDeviceMultiSpeed) return 19;
  if (!multi_and_first_25g_only && d == kDevice25GSecond) return 19;
  return kNoValue;
}

// A speed/duplex value chosen from a speed in link-mode numbering; the
// candidates refine it from the supported mask.
uint32_t value_for_speed_v2(const ADAPTER_INFO* r, uint32_t speed, const uint32_t* supported,
                            bool npar) {
  // Example: 25000 starts at 32; with bits 31 and 33 supported the loop moves to 31 and then to
  // 33, which is returned. A null mask leaves the start value, and a speed without a row gives
  // kNoValue.
  for (const SpeedRow& row : speed_rows()) {
    if (row.speed != speed) continue;
    uint32_t value = row.start;
    // Outside NPAR a family 483XX port starts at 19 in place of 12, and a supported candidate can
    // still replace it below.
    if (speed == 10000 && is_483xx(r)) value = npar ? start_10g_483xx(r, true) : 19;
    // fix_npar_speed_v2 has no 10G value for the other family 483XX ids.
    if (value == kNoValue) return kNoValue;
    if (supported)
      for (uint32_t c : row.candidates)
        if (in_mode_defs(c) && ethtool_link_mode_test_bit(c, supported)) value = c;
    return value;
  }
  return kNoValue;
}

// The buffer must hold 64 bytes, the size of the one that EthtoolGetSpeedDuplexCurVal passes down
// through the fix_npar functions.
void write_text(char* out, uint32_t value) { snprintf(out, 64, "%u", value); }


}  // namespace

// Answers for a single mode: 0 with *supported at 1 when the port has it, else kDataNotFound with
// *supported at 0. A bit without a row in mode_defs and a null settings result end in the same way
// as an unsupported mode.
uint32_t GetSpeedDuplexInfoFromEthtoolV2(ADAPTER_INFO* record, uint32_t bit, uint32_t* supported) {
  if (!record || !supported) return OVMAPI_INVALID_PARAMETER;
  *supported = 0;
  _LINK_SETTINGS_INFO* s = get_ethtool_linksettings(record);
  if (s && in_mode_defs(bit) && ethtool_link_mode_test_bit(bit, s->supported)) {
    *supported = 1;
    free(s);
    LogMsg(kTrace, "GetSpeedDuplexInfoFromEthtoolV2: exit OK\n");
    return 0;
  }
  // The pointer may be null here, which free accepts.
  free(s);
  LogMsg(kTrace, "GetSpeedDuplexInfoFromEthtoolV2: exit DATA_NOT_FOUND\n");
  return kDataNotFound;
}

namespace {

// The family test comes first, so a board of another family does not match whatever its ids are.
// The row type is a template parameter so that the 16-bit and 32-bit tables can share one loop.
template <typename Row, size_t N>
bool board_in(const ADAPTER_INFO* r, const Row (&rows)[N], bool compare_device) {
  if (!is_483xx(r)) return false;
  for (const Row& row : rows)
    if (row.vendor == r->vendor_id && (!compare_device || row.device == r->device_id) &&
        row.subsystem_vendor == r->subsystem_vendor_id && row.subsystem == r->subsystem_id)
      return true;
  return false;
}

}  // namespace

// The record must not be null for these two checks, because board_in reads it at once.
int IsFinch_25G_DEVICE(const ADAPTER_INFO* r) { return board_in(r, finch_25G_devices, false); }
int IsFinch_50G_DEVICE(const ADAPTER_INFO* r) { return board_in(r, finch_50G_devices, false); }

int Is4X10SplitAdapter(const ADAPTER_INFO* r) {
  // Unlike the finch checks, this one treats a null record as no match and also requires the
  // device id to agree.
  if (!r || !board_in(r, split4x10_adapter, true)) return 0;
  LogMsg(kTrace, "Split Mode 4X10 detected");
  return 1;
}

int IsAutoNegOffAdapter(const ADAPTER_INFO* r) {
  if (!r || !board_in(r, autoneg_off_adapter, true)) return 0;
  LogMsg(kTrace, "AutoNeg Off adapter detected");
  return 1;
}

// The list is made of number and name pairs. *length comes in as the buffer size and goes out as
// the size needed, so after OVMAPI_BUFSHORT the caller can try again with that size. On
// kCannotRead *length is left as it was.
uint32_t GetSpeedDuplexEnumFromEthtool(ADAPTER_INFO* record, char* buffer, uint32_t* length) {
  if (!record || !length) return OVMAPI_INVALID_PARAMETER;
  LogMsg(kTrace, "GetSpeedDuplexEnumFromEthtool: enter\n");
  TextListBuilder out(buffer, *length);
  auto add = [&out](uint32_t value, const char* name) {
    out.add_number(value);
    out.add(name);
  };
  _LINK_SETTINGS_INFO* s = get_ethtool_linksettings(record);
  if (s) {
    // Remembers which speed classes the supported mask has already given, so that the capability
    // step below adds an entry only for a class that has none. Example: a supported bit 43 sets
    // listed[k10G], and capability 0x02 then adds nothing.
    bool listed[6] = {};
    for (const ModeDef& m : mode_defs) {
      if (!ethtool_link_mode_test_bit(m.bit, s->supported)) continue;
      add(m.bit, m.name);
      listed[speed_class(m.bit)] = true;
    }
    if (makers(record)) {
      uint32_t autoneg = 0;
      // A failed query still lists value 6; it is left out only when the query succeeds and
      // reports no support.
      const uint32_t rc = IsAutoNegSupported(record, &autoneg);
      if (rc != 0) add(6, "AutoNeg");
      else if (autoneg) add(6, "Autoneg");
    }
    if (makers(record) && (record->flags & (OVMAPI_FLAG_FINCH | OVMAPI_FLAG_ROOK | OVMAPI_FLAG_FINCHP))) {
      // Must come before speed_cap_mask is read, so that the mask is taken from the record after
      // its update.
      Update483xxAdapterInfo(record);
      const uint32_t caps = record->speed_cap_mask & 0xFFFF;
      if ((caps & 0x02) && !listed[k10G]) add(19, "10000baseKR_Full");
      if ((caps & 0x04) && !listed[k20G]) add(22, "20000baseKR2/Full");
      if (caps & 0x08) {
        // Starts at 1, so the 25G entry is listed unless the check changes the state; rc itself
        // goes only to the log.
        uint32_t state = 1;
        const uint32_t rc = ov_check_25G_support(record->service_name, &state);
        LogMsg(kTrace, "%s ov_check_25G_support() returns %u State %u\n", rc == 0 ? "PASS" : "FAIL",
               rc, state);
        if (state == 1 && !listed[k25G]) add(32, "25000baseKR_Full");
      }
      if ((caps & 0x20) && !listed[k50G]) add(35, "50000baseKR2_Full");
      if ((caps & 0x40) && !listed[k100G]) add(36, "100000baseKR4_Full");
    }
    free(s);
  } else {
    // From here the bits follow the legacy numbering, in which 27, 28 and 29 are the 25G, 50G and
    // 100G modes. They are added by device id, together with bit 6 for autonegotiation.
    uint32_t mask = 0;
    if (GetSpeedDuplexEnumInformation(record, &mask) != 0) return kCannotRead;
    if (makers(record)) {
      const uint32_t d = record->device_id;
      if (d == kDevice100G) mask |= 1u << 29 | 1u << 6;
      else if (d == kDevice50G) mask |= 1u << 28 | 1u << 6;
      else if (d == kDevice25GFirst || d == kDevice25GSecond) mask |= 1u << 27 | 1u << 6;
      else if (d == kDeviceAutonegOnlyFirst || d == kDeviceAutonegOnlySecond) mask |= 1u << 6;
      else if (d == kDeviceMultiSpeed) {
        Update483xxAdapterInfo(record);
        // A multi-speed adapter can gain 25G, 50G or both, from its capability bits or from the
        // board tables. Setting a bit twice changes nothing.
        if (record->speed_cap_mask & 0x08) mask |= 1u << 27 | 1u << 6;
        if (record->speed_cap_mask & 0x20) mask |= 1u << 28 | 1u << 6;
        if (IsFinch_25G_DEVICE(record)) mask |= 1u << 27 | 1u << 6;
        if (IsFinch_50G_DEVICE(record)) mask |= 1u << 28 | 1u << 6;
      }
    }
    // Keeps bits 0 to 6, 12, 17, 19 and 21 to 30, exactly those that have a row in legacy. A new
    // row needs its bit here as well, or it is never listed.
    mask &= 0x7FEA107Fu;
    const uint32_t family = record->adapter.nic_type;
    const bool gigabit = family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020 || family == OVMAPI_NIC_483XX;
    static const ModeDef legacy[] = {
        {19, "10000baseKR_Full"},  {17, "1000baseKX_Full"},   {26, "40000baseLR4_Full"},
        {25, "40000baseSR4_Full"}, {24, "40000baseCR4_Full"}, {23, "40000baseKR4_Full"},
        {27, "25000baseKR_Full"},  {28, "50000baseKR2_Full"}, {29, "100000baseKR4_Full"},
        {30, "100000baseCR4_Full"}, {0, "10BaseT/Half"},      {1, "10BaseT/Full"},
        {2, "100BaseT/Half"},      {3, "100BaseT/Full"},      {4, "1000BaseT/Half"},
        {5, "1000BaseT/Full"},     {6, "AutoNeg"},            {12, "10000BaseT/Full"},
        {22, "20000baseKR2/Full"}, {21, "20000baseMLD2/Full"},
    };
    for (const ModeDef& m : legacy) {
      if (!((mask >> m.bit) & 1u)) continue;
      // The two 1000BaseT values are dropped for other families even when the mask offers them.
      if ((m.bit == 4 || m.bit == 5) && !gigabit) continue;
      add(m.bit, m.name);
    }
  }
  out.finish();
  // Kept for the log line, because *length is about to be overwritten with the size needed.
  const uint32_t given = *length;
  *length = out.needed();
  uint32_t rc = 0;
  if (out.short_buffer()) {
    LogMsg(kFail, "GetSpeedDuplexEnumFromEthtool: OVMAPI_BUFSHORT, input(%lu) req(%lu)\n",
           static_cast<unsigned long>(given), static_cast<unsigned long>(out.needed()));
    rc = OVMAPI_BUFSHORT;
  }
  LogMsg(kTrace, "GetSpeedDuplexEnumFromEthtool: exit, uRet = 0x%x\n", rc);
  return rc;
}

// The getter comes here when the link speed has no row, and the physical port speed in the record
// is used instead. Example: a physical speed of 25000 with modes 32 and 33 supported writes "33".
// If the physical speed has no row either, "6" is written.
void fix_npar_speed_v2(ADAPTER_INFO* record, char* value) {
  LogMsg(kTrace, "fix_npar_speed speed in MBps%d\n", static_cast<int>(record->phy_link_speed_mbps));
  const uint32_t speed = record->phy_link_speed_mbps;
  uint32_t v = kNoValue;
  _LINK_SETTINGS_INFO* s = nullptr;
  bool listed = false;
  for (const SpeedRow& row : speed_rows())
    if (row.speed == speed) listed = true;
  if (listed) {
    s = get_ethtool_linksettings(record);
    v = value_for_speed_v2(record, speed, s ? s->supported : nullptr, true);
    free(s);
    // The caller's text stays untouched. In the getter it is still empty, which leads to the
    // default "6" there.
    if (v == kNoValue) return;  // no 10G value for this family 483XX id
  } else {
    LogMsg(kFail, "fix_npar_speed unlisted speed value\n");
    v = 6;
  }
  write_text(value, v);
}

// Does the same in the legacy numbering and without a supported mask: 25000 gives 27 here, where
// the other function gives 31, 32 or 33.
void fix_npar_speed(ADAPTER_INFO* record, char* value) {
  LogMsg(kTrace, "fix_npar_speed speed in MBps%d\n", static_cast<int>(record->phy_link_speed_mbps));
  uint32_t v;
  switch (record->phy_link_speed_mbps) {
    case 10: v = 1; break;
    case 100: v = 3; break;
    case 1000: v = 5; break;
    case 10000:
      if (!is_483xx(record)) v = 12;
      else if ((v = start_10g_483xx(record, true)) == kNoValue) return;
      break;
    case 25000: v = 27; break;
    case 40000: v = 23; break;
    case 50000: v = 28; break;
    case 100000: v = 29; break;
    default:
      LogMsg(kFail, "fix_npar_speed unlisted speed value\n");
      v = 6;
  }
  write_text(value, v);
}

// Returns 0 on success, -1 for a missing argument or unreadable settings and -2 for a short
// buffer, in which case *length holds the size needed. A null buffer asks for that size only.
int EthtoolGetSpeedDuplexCurVal(ADAPTER_INFO* record, char* buffer, uint32_t* length) {
  if (!record || !length) return -1;
  if (buffer && *length > 0) buffer[0] = '\0';
  // A failure here is only logged, and the speed is read all the same.
  uint32_t rc = GetPermMacAddr(record);
  if (rc != 0)
    LogMsg(kFail, "EthtoolGetSpeedDuplexCurVal: failed in GetPermMacAddr, uRet = 0x%x\n", rc);
  if (is_483xx(record)) Update483xxAdapterInfo(record);

  char value[64] = {};
  _LINK_SETTINGS_INFO* s = get_ethtool_linksettings(record);
  if (s) {
    const uint32_t speed = s->base.speed;
    LogMsg(kTrace, "EthtoolGetSpeedDuplexCurVal: LinkSettings Speed %d\n", static_cast<int>(speed));
    LogMsg(kTrace, "EthtoolGetSpeedDuplexCurVal: LinkSettings Duplex %d\n",
           static_cast<int>(s->base.duplex));
    if (s->base.duplex == DUPLEX_FULL) {
      uint32_t v = value_for_speed_v2(record, speed, s->supported, false);
      // Separates a speed that has a row from one such as 3000, which fix_npar_speed_v2 then
      // judges by the physical port speed.
      bool listed = false;
      for (const SpeedRow& row : speed_rows())
        if (row.speed == speed) listed = true;
      if (listed) {
        if (v != kNoValue) write_text(value, v);
      } else {
        fix_npar_speed_v2(record, value);
      }
    } else if (s->base.duplex == DUPLEX_HALF) {
      write_text(value, speed == 10 ? 0 : speed == 100 ? 2 : speed == 1000 ? 4 : speed);
    }
    LogMsg(kTrace, "[%s] current speed is Speed [%s]\n", record->service_name, value);
    free(s);
  } else {
    ethtool_cmd e;
    memset(&e, 0, sizeof e);
    if (EthtoolGetSettingsInfo(record, &e) != 0) return -1;
    // The older structure keeps the speed in two 16-bit halves; the lower one ends at 65535, so
    // 100000 needs both.
    const uint32_t speed = static_cast<uint32_t>(e.speed) | (static_cast<uint32_t>(e.speed_hi) << 16);
    LogMsg(kTrace,
           "EthtoolGetSpeedDuplexCurVal: supported = 0x%x, advertising = 0x%x, speed = %u (phy %u), "
           "duplex = %u, port = %u, phy_address = %u, transceiver = %u, autoneg = %u\n",
           e.supported, e.advertising, speed, record->phy_link_speed_mbps, e.duplex, e.port,
           e.phy_address, e.transceiver, e.autoneg);
    if (e.duplex == DUPLEX_FULL) {
      uint32_t mask = 0;
      const bool have_mask = GetSpeedDuplexEnumInformation(record, &mask) == 0;
      // Without a mask each test is false, so 1000 gives 5, and 10000 gives 12 outside family
      // 483XX.
      auto bit = [&](unsigned b) { return have_mask && ((mask >> b) & 1u); };
      uint32_t v = kNoValue;
      switch (speed) {
        case 10: v = 1; break;
        case 100: v = 3; break;
        case 1000: v = bit(17) ? 17 : 5; break;
        case 10000:
          if (is_483xx(record)) v = start_10g_483xx(record, false);
          else v = bit(19) ? 19 : bit(18) ? 18 : bit(20) ? 20 : 12;
          break;
        case 20000:
          v = 22;
          if (bit(21)) v = 21;
          break;
        case 25000: v = 27; break;
        case 50000: v = 28; break;
        case 100000: v = 29; break;
        case 40000:
          // Each later hit overwrites v, so the highest supported bit wins. With none of the four
          // set, v stays kNoValue and the default below applies.
          for (unsigned b : {23u, 24u, 25u, 26u})
            if (bit(b)) v = b;
          break;
        default:
          // Writes value by itself. As v stays kNoValue, the write after the switch does not
          // replace that text.
          fix_npar_speed(record, value);
      }
      if (v != kNoValue) write_text(value, v);
    } else if (e.duplex == DUPLEX_HALF) {
      write_text(value, speed == 10 ? 0 : speed == 100 ? 2 : speed == 1000 ? 4 : speed);
    }
  }
  bool as_default = false;
  // The text is empty when the duplex is neither full nor half, or when the speed led to no value.
  if (value[0] == '\0') {
    strcpy(value, "6");
    as_default = true;
  }
  const uint32_t required = static_cast<uint32_t>(strlen(value) + 1);
  LogMsg(kTrace, "EthtoolGetSpeedDuplexCurVal: requiredLen = %d, *pCurValLen = %d\n",
         static_cast<int>(required), static_cast<int>(*length));
  const uint32_t given = *length;
  *length = required;
  // This return and the next come before the set request, so a size query or a short buffer does
  // not change the adapter.
  if (buffer && given < required) return -2;
  if (!buffer) return 0;
  if (as_default) {
    // A link without a speed the parameter can name goes back to autonegotiation.
    const uint32_t set = EthtoolSetSpeedDuplexCurVal(record, "6");
    LogMsg(kTrace, " [%s] Setting default AutoNeg speed [%s] returns %d\n", record->service_name,
           value, static_cast<int>(set));
  }
  memcpy(buffer, value, required);
  return 0;
}

namespace {

// For value 6 the setter applies neither field, since autonegotiation chooses both.
struct ForcedMode {
  uint32_t speed;
  uint8_t duplex;
};

// The accepted values of the setter: false when the value is refused.
bool accepted_mode(uint32_t value, bool link_modes, uint32_t family, ForcedMode* mode) {
  const bool v5 = family == OVMAPI_NIC_46020, v6 = family == OVMAPI_NIC_483XX;
  const bool v4 = family == OVMAPI_NIC_3410;
  // Returns true each time, so a family test joined to it with && both decides the answer and
  // leaves *mode untouched when the value is refused.
  auto set = [mode](uint32_t speed, uint8_t duplex) {
    *mode = {speed, duplex};
    return true;
  };
  switch (value) {
    case 0: return set(10, DUPLEX_HALF);
    case 1: return set(10, DUPLEX_FULL);
    case 2: return set(100, DUPLEX_HALF);
    case 3: return set(100, DUPLEX_FULL);
    case 4: return (v4 || v5 || v6) && set(1000, DUPLEX_HALF);
    case 5: return (v4 || v5 || v6) && set(1000, DUPLEX_FULL);
    case 6: return set(0, DUPLEX_UNKNOWN);
    case 17: return v5 && set(1000, DUPLEX_FULL);
    case 21: case 22: return (v5 || v6) && set(20000, DUPLEX_FULL);
    case 23: case 24: case 25: case 26: return v6 && set(40000, DUPLEX_FULL);
    default: break;
  }
  // The two numberings part here. Value 27 is refused with link modes, where it names a 56G mode,
  // but means 25000 in the legacy one. Value 12 is open to families 46020 and 483XX with link
  // modes, and to 46020 alone without.
  if (link_modes) {
    if (value == 12 || (value >= 18 && value <= 20) || (value >= 42 && value <= 46))
      return (v5 || v6) && set(10000, DUPLEX_FULL);
    if (value >= 31 && value <= 33) return v6 && set(25000, DUPLEX_FULL);
    if (value == 34 || value == 35 || value == 40) return v6 && set(50000, DUPLEX_FULL);
    if (value >= 36 && value <= 39) return v6 && set(100000, DUPLEX_FULL);
    return false;
  }
  if (value == 12) return v5 && set(10000, DUPLEX_FULL);
  if (value == 19) return (v5 || v6) && set(10000, DUPLEX_FULL);
  if (value == 27) return v6 && set(25000, DUPLEX_FULL);
  if (value == 28) return v6 && set(50000, DUPLEX_FULL);
  if (value == 29 || value == 30) return v6 && set(100000, DUPLEX_FULL);
  return false;
}

}  // namespace

// Works in the order check, store, apply. kRefused means that the value failed a check or could
// not be stored, and no change was sent to the adapter. kRebootRequired means that the value is
// stored but was not applied now.
uint32_t EthtoolSetSpeedDuplexCurVal(ADAPTER_INFO* record, const char* text) {
  if (!record || !text) return kRefused;
  LogMsg(kTrace, "EthtoolSetSpeedDuplexCurVal: enter, new value = %s\n", text);
  uint32_t value = 0;
  if (!parse_digits(text, &value)) return kRefused;
  _LINK_SETTINGS_INFO* s = get_ethtool_linksettings(record);
  ForcedMode mode{};
  if (!accepted_mode(value, s != nullptr, record->adapter.nic_type, &mode)) {
    free(s);
    return kRefused;
  }
  if (save_setting(record, "SpeedDuplex", text) != 0) {
    free(s);
    return kRefused;
  }
  uint32_t result = kRebootRequired;
  const bool autoneg = value == 6;
  if (s) {
    // A family 483XX port that already autonegotiates is not sent the request again. The value has
    // been stored by this point, so the answer is success.
    if (is_483xx(record) && s->base.autoneg == AUTONEG_ENABLE && autoneg) {
      LogMsg(kTrace, "[%s] link->base.autoneg %d [NOT Setting SPEED %d]\n", record->service_name,
             s->base.autoneg, static_cast<int>(value));
      free(s);
      return 0;
    }
    // The structure came from the adapter, so the fields not set here go back as they were read.
    if (autoneg) {
      s->base.autoneg = AUTONEG_ENABLE;
    } else {
      s->base.autoneg = AUTONEG_DISABLE;
      s->base.speed = mode.speed;
      s->base.duplex = mode.duplex;
    }
    if (set_ethtool_linksettings(record, s) >= 0) result = 0;
    free(s);
    return result;
  }
  ethtool_cmd e;
  memset(&e, 0, sizeof e);
  if (EthtoolGetSettingsInfo(record, &e) != 0) return kRebootRequired;
  if (is_483xx(record) && e.autoneg == AUTONEG_ENABLE && autoneg) {
    LogMsg(kTrace, "[%s] ecmd.autoneg %d [NOT Setting SPEED %d]\n", record->service_name, e.autoneg,
           static_cast<int>(value));
    return 0;
  }
  e.cmd = ETHTOOL_SSET;
  if (autoneg) {
    e.autoneg = AUTONEG_ENABLE;
    // Adds each supported mode except bits 13 and 14, the two pause bits, whose advertised state
    // stays as read. Bit 6 then advertises autonegotiation itself.
    e.advertising = e.advertising | (e.supported & ~(1u << 6 | 1u << 13 | 1u << 14)) | 1u << 6;
  } else {
    e.autoneg = AUTONEG_DISABLE;
    // Example: 100000 is 0x186A0, so speed gets 0x86A0 and speed_hi gets 1.
    e.speed = static_cast<uint16_t>(mode.speed & 0xFFFF);
    e.speed_hi = static_cast<uint16_t>(mode.speed >> 16);
    e.duplex = mode.duplex;
  }
  LogMsg(kTrace,
         "EthtoolSetSpeedDuplexCurVal: ioctl() %s ETHTOOL_SSET, autoneg = 0x%x, speed = 0x%x, "
         "duplex = 0x%x, advertising = 0x%x, supported = 0x%x\n",
         record->service_name, e.autoneg, mode.speed, e.duplex, e.advertising, e.supported);
  return EthtoolSend(record, &e) >= 0 ? 0 : kRebootRequired;
}
