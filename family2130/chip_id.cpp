// Chip identification of the 1G line: predicates by ASIC code, the chip
// revision fix-ups, bond ids, port numbers, the partner port and the size of
// the on-chip memory.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "family2130/chip.h"
#include "family2130/family2130_ids.h"
#include "family46020/family46020.h"
#include "host/access.h"
#include "host/nvram_ethtool.h"
#include "host/mgmt_common.h"
#include "ovmapi.h"

using namespace f2130;

namespace {

// Tells the chips of the 1G line apart and fills in what the adapter record needs to know about
// them. Most predicates compare the ASIC code, chip_rev_id shifted right by 12, with a list of
// codes. HandleChipBondId stores the masked bond id and may rewrite chip_rev_id, so it has to run
// before the predicates that compare bond_id, and it can change the answer of the others.
// Identify2130Port sets the port fields, FindPartnerAdapter links the two records of a dual-port
// part, and GetInternalMemSize stores the memory size.
bool is_family(const ADAPTER_INFO* r) { return r->adapter.nic_type == OVMAPI_NIC_2130; }

// Looks at the code alone: a chip_rev_id of 0x9002 has code 9. Callers that may meet another
// family must test for it themselves or use family_code.
bool code_in(const ADAPTER_INFO* r, std::initializer_list<uint32_t> codes) {
  const uint32_t c = AsicCode(r);
  return std::find(codes.begin(), codes.end(), c) != codes.end();
}

// Family 2130 and one of the codes.
bool family_code(const ADAPTER_INFO* r, std::initializer_list<uint32_t> codes) {
  // The family comes first because chip_rev_id is laid out differently elsewhere; MapChipRev
  // shifts it by 4 for some families.
  return is_family(r) && code_in(r, codes);
}

// N is deduced from the array, so the id tables need no length or end mark.
template <size_t N>
bool device_in(const ADAPTER_INFO* r, const uint32_t (&ids)[N]) {
  return std::find(ids, ids + N, r->device_id) != ids + N;
}

bool earlier_vendor(const ADAPTER_INFO* r) { return r->vendor_id == kEarlierVendorId; }

// Bits 8-11 of the revision, the step that IsAx (0) and IsBx (1) test: 0x9102 gives 1.
uint32_t metal(uint32_t rev) { return (rev >> 8) & 0xF; }

}  // namespace

bool Is2130(ADAPTER_INFO* r) { return family_code(r, {kAsic2130}); }
// Below 0x1000 means ASIC code 0, whatever the step and low byte are.
bool Is2132(ADAPTER_INFO* r) { return is_family(r) && r->chip_rev_id < 0x1000; }
bool Is2136(ADAPTER_INFO* r) {
  // A part with this code but the first id of kDevice1960 is not counted. The other ids of that
  // table are not looked at here.
  return family_code(r, {kAsic2136}) && r->device_id != kDevice1960[0];
}
bool Is2138Only(ADAPTER_INFO* r) { return family_code(r, {kAsic2138}); }
bool Is2164(ADAPTER_INFO* r) { return family_code(r, {kAsic2164}); }
bool Is2166(ADAPTER_INFO* r) { return family_code(r, {kAsic2166}); }
bool Is2177(ADAPTER_INFO* r) { return family_code(r, {kAsic2177}); }
bool IsVNTE(ADAPTER_INFO* r) { return family_code(r, {kAsicVnte}); }
bool IsDorvik(ADAPTER_INFO* r) {
  bool yes = family_code(r, {kAsicDorvik});
  // This logs at every call, so each predicate built on IsDorvik writes to the log as well.
  LogMsg(kLogInfo, yes ? "IsDorvik: return TRUE\n" : "IsDorvik: return FALSE\n");
  return yes;
}
bool IsFerlo(ADAPTER_INFO* r) { return family_code(r, {kAsicFerlo}); }
bool IsPrennel(ADAPTER_INFO* r) { return family_code(r, {kAsicPrennel}); }
bool IsGravin(ADAPTER_INFO* r) { return family_code(r, {kAsicGravin}); }
bool IsHarvo(ADAPTER_INFO* r) {
  bool yes = family_code(r, {kAsicHarvo});
  LogMsg(kLogInfo, yes ? "IsHarvo: return TRUE\n" : "IsHarvo: return FALSE\n");
  return yes;
}
bool IsElvan(ADAPTER_INFO* r) { return family_code(r, {kAsicElvan}); }
bool IsBirka(ADAPTER_INFO* r) { return family_code(r, {kAsicBirka}); }
bool IsBirkaC0(ADAPTER_INFO* r) { return family_code(r, {kAsicBirkaC0}); }
bool IsTovin(ADAPTER_INFO* r) {
  bool yes = family_code(r, {kAsicTovin});
  LogMsg(kLogWarning, "IsTovin: return bRet = %d\n", yes ? 1 : 0);
  return yes;
}

// A wide group, unlike Is2138Only, which accepts a single code. Codes 0, 1, 2 and 7 are left out.
bool Is2138(ADAPTER_INFO* r) {
  return family_code(r, {3, 4, 5, 6, 8, 9, 10, 11, 12, kAsicDorvik, kAsicFerlo, kAsicPrennel,
                         kAsicGravin, kAsicHarvo, kAsic2171, kAsic2173, kAsicElvan, kAsicBirkaC0,
                         kAsicTovin, kAsicBirka, kAsic21926});
}
bool Is2136OrLater(ADAPTER_INFO* r) { return Is2136(r) || Is2138(r); }
bool Is2146(ADAPTER_INFO* r) { return family_code(r, {5, 8, 9}); }
bool Is2175(ADAPTER_INFO* r) {
  return family_code(r, {11, kAsic2171, kAsic2173, kAsicElvan, kAsicTovin});
}
bool IsObrin(ADAPTER_INFO* r) { return family_code(r, {kAsic2171, kAsic2173}); }

bool Is1960(ADAPTER_INFO* r) {
  return earlier_vendor(r) && is_family(r) && device_in(r, kDevice1960);
}

bool IsPavlin3(ADAPTER_INFO* r) {
  return earlier_vendor(r) && is_family(r) && !Is1960(r) &&
         code_in(r, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, kAsicDorvik, kAsicFerlo,
                     kAsicPrennel, kAsicGravin, kAsicHarvo, kAsic2171, kAsic2173, kAsicElvan,
                     kAsicBirkaC0, kAsicTovin, kAsicBirka});
}

// Unlike IsPavlin3 this has no vendor test, and codes 0 and 7 are missing from the list.
bool IsLockSupported(ADAPTER_INFO* r) {
  return is_family(r) && !Is1960(r) &&
         code_in(r, {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, kAsicDorvik, kAsicFerlo, kAsicPrennel,
                     kAsicGravin, kAsicHarvo, kAsic2171, kAsic2173, kAsicElvan, kAsicBirkaC0,
                     kAsicTovin, kAsicBirka});
}

bool UnlockFlash(ADAPTER_INFO* r, uint32_t value) {
  // A chip without the lock has nothing to release, so this is success and no register is written.
  if (!IsLockSupported(r)) return true;
  return KQRegWr(r, kNvramSwArbitration, value);
}

// Works by exclusion: a code that is not listed, such as that of a newer chip, answers true. The
// family is not tested, so the caller must already know that it has a 1G chip.
bool IsDorvikOrLater(ADAPTER_INFO* r) {
  return !code_in(r, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, kAsicGravin, kAsic2171,
                      kAsic2173, kAsicElvan, kAsicBirkaC0, kAsicTovin, kAsicBirka});
}

bool HasAPE(ADAPTER_INFO* r) {
  // Only the code is compared, with no family test. The same codes on another family would answer
  // true.
  return code_in(r, {kAsicDorvik, kAsicFerlo, kAsicPrennel, kAsicGravin, kAsicHarvo});
}

bool IsDeviceSupportManufactureIIRegion(ADAPTER_INFO* r) {
  return IsFerlo(r) || IsDorvik(r) || IsPrennel(r) || IsHarvo(r);
}
bool IsKQDualPort(ADAPTER_INFO* r) { return Is2136(r) || Is2146(r) || IsDorvik(r) || IsPrennel(r); }
bool IsKQMultiPort(ADAPTER_INFO* r) { return IsKQDualPort(r) || IsFerlo(r); }

// Code, bond id and device id must all agree. bond_id is valid only after HandleChipBondId has
// filled it.
bool Is2153(ADAPTER_INFO* r) {
  return IsHarvo(r) && r->bond_id == kBond2153 && r->device_id == kDevice2153;
}
bool Is2168(ADAPTER_INFO* r) {
  return IsHarvo(r) && r->bond_id == kBond2168 && r->device_id == kDevice2168;
}
bool IsSolvane(ADAPTER_INFO* r) {
  if (!is_family(r)) return false;
  const uint32_t c = AsicCode(r);
  // Gravin qualifies by its code alone, Harvo only as one of the two bonded parts.
  return c == kAsicGravin || (c == kAsicHarvo && (Is2153(r) || Is2168(r)));
}

// This part and the next share one ASIC code; only the bond id tells them apart.
bool Is2173M(ADAPTER_INFO* r) { return family_code(r, {kAsic2173}) && r->bond_id == kBond2173M; }
bool Is2171M(ADAPTER_INFO* r) { return family_code(r, {kAsic2173}) && r->bond_id == kBond2171M; }
// Reads the bond bits from the chip instead of using bond_id, so it works before HandleChipBondId
// but costs a register read. A failed read answers false.
bool Is2151(ADAPTER_INFO* r) {
  if (!is_family(r)) return false;
  uint32_t v = 0;
  if (!KQRegRd(r, kRegMiscConfig, &v)) {
    LogMsg(kLogError, "Is2151() KQRegRd() failed\r\n");
    return false;
  }
  // Bits 14 and 15 do not count. For kAsic2173 the mask 0x0801E000 shrinks to 0x08012000.
  v = (v & util_get_bond_mask(r)) & ~0xC000u;
  return v == kBond2151 && AsicCode(r) == kAsic2173;
}
bool IsKR_D4_61_Only(ADAPTER_INFO* r) { return Is2173M(r) || Is2171M(r) || Is2151(r); }
bool IsKR_D4_61(ADAPTER_INFO* r) { return IsKR_D4_61_Only(r) || IsElvan(r) || IsTovin(r); }

bool IsNICfe(ADAPTER_INFO* r) { return is_family(r) && device_in(r, kDeviceFastEthernet); }

bool IsUTP(const ADAPTER_INFO* r) { return r->media_type == 1; }
bool IsAx(const ADAPTER_INFO* r) { return metal(r->chip_rev_id) == 0; }
bool IsBx(const ADAPTER_INFO* r) { return metal(r->chip_rev_id) == 1; }

// Returns the corrected revision; the caller stores it. Families that are not named keep their
// value.
uint32_t MapChipRev(ADAPTER_INFO* r) {
  const uint32_t family = r->adapter.nic_type;
  uint32_t rev = r->chip_rev_id;
  if (family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020 ||
      family == OVMAPI_NIC_ISCSI_CHILD || family == OVMAPI_NIC_FCOE_CHILD)
    return rev >> 4;
  if (family != OVMAPI_NIC_2130) return rev;
  // The tests below look at the stored value while rev collects the changes, so two rules can
  // apply in turn. For kDevice2132 of the earlier vendor, 0x0105 becomes 0x0005 by the first rule
  // and 0x0003 by the third.
  const uint32_t stored = r->chip_rev_id;
  const bool earlier = earlier_vendor(r);
  const uint32_t step = metal(stored), byte = stored & 0xFF;
  if (earlier && r->device_id == kDevice2132 && step == 1) rev &= 0xF0FF;
  if (earlier && r->device_id == kDevice2130 && step == 1 && byte == 4) rev = (rev & 0xFF00) | 3;
  if (earlier && r->device_id == kDevice2132 && step == 1 && byte == 5) rev = (rev & 0xFF00) | 3;
  if ((stored >> 12) == kAsic9 && byte == 1 && r->revision_id == 0xA2) {
    // The one rule that also writes the record itself; the others only change the return value.
    r->chip_rev_id = 0x9002;
    rev = 0x9002;
  }
  if (earlier && r->device_id == kDevice2152 && (stored >> 12) == kAsic2166 && step == 2)
    rev &= 0xF0FF;
  return rev;
}

// Selects the bits that carry the bond id, which differ by chip. The default, 0x0001E000, is bits
// 13-16.
uint32_t util_get_bond_mask(const ADAPTER_INFO* r) {
  switch (AsicCode(r)) {
    // Harvo keeps all bits because HandleChipBondId has already picked them from two registers.
    case kAsicHarvo: return 0xFFFFFFFFu;
    case kAsicDorvik:
    case kAsicFerlo:
    case kAsicPrennel: return 0x0001E000u;
    case kAsic2166: return 0xC8018000u;
    case kAsicGravin: return 0xD801E000u;
    case kAsic2173:
    case kAsicElvan:
    case kAsicTovin: return 0x0801E000u;
    case kAsicBirkaC0:
    case kAsicBirka:
    case kAsic21926: return 0x0000FFFFu;
    default: return 0x0001E000u;
  }
}

// After a failed register read both bond_id and chip_rev_id keep their old values.
void HandleChipBondId(ADAPTER_INFO* r) {
  if (!IsNicSupported(r) || !is_family(r)) return;
  uint32_t bits = 0;
  if (IsHarvo(r)) {
    uint32_t a = 0, b = 0;
    if (!KQRegRd(r, kRegHarvoBond0, &a) || !KQRegRd(r, kRegHarvoBond1, &b)) {
      LogMsg(kLogError, "HandleChipBondId(): KQRegRd() failed\r\n");
      return;
    }
    // Bits 29-31 of one register and bit 17 of the other do not overlap, so they join into one id
    // without shifting.
    bits = (a & 0xE0000000u) | (b & 0x00020000u);
  } else if (IsBirka(r) || IsBirkaC0(r)) {
    if (!KQRegRd(r, kRegBirkaBond, &bits)) {
      LogMsg(kLogError, "HandleChipBondId(): failed to read Bond ID register\r\n");
      return;
    }
  } else if (!KQRegRd(r, kRegMiscConfig, &bits)) {
    LogMsg(kLogError, "HandleChipBondId() GRC_MISC_CONFIG failed\r\n");
    return;
  }
  r->bond_id = bits & util_get_bond_mask(r);
  if (AsicCode(r) == kAsic5) {
    // The two listed bond ids mark a kAsic5 chip that is to be treated as kAsic2164. Only bits
    // 12-15 change, so step and low byte stay, and MapChipRev is skipped.
    if (r->bond_id == kBondAsic5As6[0] || r->bond_id == kBondAsic5As6[1])
      r->chip_rev_id = (r->chip_rev_id & ~0xF000u) | (uint32_t{kAsic2164} << 12);
    return;
  }
  r->chip_rev_id = MapChipRev(r);
}

// Finds out which port of the chip this record is. Callers that index tables by function_id or act
// only on port 0 need this first. When a read fails, function_id keeps its old value.
uint32_t Identify2130Port(ADAPTER_INFO* r) {
  LogMsg(kLogDiag, "Identify2130Port(): enter\r\n");
  if (!is_family(r)) {
    LogMsg(kLogDiag, "Identify2130Port() Invalid NIC type.\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (!IsKQMultiPort(r)) {
    r->port_2130 = 0;
    r->function_id = 0;
    return 0;
  }
  r->port_2130 = 0;
  const bool dorvik = IsDorvik(r), ferlo = IsFerlo(r), prennel = IsPrennel(r);
  if (dorvik || ferlo || prennel) {
    uint32_t v = 0;
    if (!ReadTsxReg(r, kRegPortStatus, &v)) {
      LogMsg(kLogError, "Identify2130Port: failed to read register\r\n");
      return OVMAPI_E_REG_READ_FAILED;
    }
    // The port number sits at a different place per chip. A value of 0x80000000 gives 2 on Ferlo,
    // which has two bits, but 0 on Dorvik (bit 29) and Prennel (bit 30).
    r->function_id = dorvik ? (v >> 29) & 1 : ferlo ? (v >> 30) & 3 : (v >> 30) & 1;
    LogMsg(kLogInfo, "Identify2130Port: function_id = 0x%x\n", r->function_id);
  } else {
    uint32_t dual = 0;
    if (!KQPciCfgRd(r, kCfgDualMac, &dual)) {
      LogMsg(kLogDiag, "Identify2130Port() read KQ_DUAL_MAC_REG failed\r\n");
      return OVMAPI_E_REG_READ_FAILED;
    }
    r->port_2130 = dual;
    // Both low bits set means the teaming mode, which is refused. port_2130 already holds the
    // value by then.
    if ((dual & 3) == 3) {
      LogMsg(kLogError, "Identify2130Port() the adapter runs in a teaming mode that is not served\r\n");
      return OVMAPI_NOT_SUPPORTED_NIC;
    }
    // Bit 2 is the port: a value of 4 gives function 1.
    r->function_id = (dual >> 2) & 1;
  }
  LogMsg(kLogDiag, "Identify2130Port(): exit\r\n");
  return 0;
}

ADAPTER_INFO* FindPartnerAdapter(ADAPTER_INFO* r, ADAPTER_INFO* head, ADAPTER_INFO* copy) {
  if (!copy || !IsKQDualPort(r)) return nullptr;
  ADAPTER_INFO* self = nullptr;
  ADAPTER_INFO* found = nullptr;
  // Both ports share bus and device and differ in function. The first match of each kind counts,
  // and the walk goes on until the list ends because self and partner may come in either order.
  for (ADAPTER_INFO* p = head; p; p = p->next) {
    const bool same_slot = p->bus == r->bus && p->device == r->device;
    if (same_slot && p->function == r->function && !self) self = p;
    if (same_slot && p->function != r->function && !found) found = p;
  }
  if (!found) return nullptr;
  r->partner = found;
  // The list's record points at the list's own record of this port, never
  // at a caller's copy that goes away.
  if (self) {
    self->partner = found;
    found->partner = self;
  }
  // Copied after the linking, so the copy carries the partner pointer too. The return value is the
  // list's record, not the copy.
  memcpy(copy, found, sizeof *copy);
  return found;
}

bool Is2ndPort(const ADAPTER_INFO* r, uint32_t port) {
  ADAPTER_INFO* m = const_cast<ADAPTER_INFO*>(r);
  if (!IsKQDualPort(m)) return false;
  // port says whether the two ports are swapped: with 0 the second port is function 1, with any
  // other value it is function 0.
  return port == 0 ? r->function == 1 : r->function == 0;
}

// The result goes into internal_mem_size, and the return value is 1 in every case. A size of 0
// means that the adapter or its code is not covered.
uint32_t GetInternalMemSize(ADAPTER_INFO* r) {
  uint32_t size = 0;
  if ((earlier_vendor(r) || IsOrvaneVM2(r)) && is_family(r) && !Is1960(r)) {
    switch (AsicCode(r)) {
      case 0: case 1: case 2: case 7: size = 0x00026F50; break;
      case 3: size = 0x00101A14; break;
      case 4: size = 0x00113E00; break;
      case 5: case 8: case 9: size = 0x00111E14; break;
      case 6: size = 0x00110E00; break;
      case 10: case kAsicGravin: size = 0x0010F22C; break;
      case 11: case kAsic2171: case kAsic2173: case kAsicElvan: size = 0x0010F220; break;
      case 12: size = 0x00102820; break;
      case kAsicDorvik: size = 0x0012E610; break;
      case kAsicFerlo: case kAsicPrennel: size = 0x0012D610; break;
      case kAsicHarvo: size = 0x0014BF38; break;
      case kAsicBirkaC0: case kAsicBirka: size = 0x00147338; break;
      case kAsicTovin: size = 0x0011F32C; break;
      default: size = 0; break;
    }
  }
  r->internal_mem_size = size;
  return 1;
}
