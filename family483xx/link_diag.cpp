// Link diagnostics of a port: the lane layout of the port mode, the MCP
// link-status word, the FEC counters and the link-data record.
#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/phy_link.h"
#include "family483xx/port.h"
#include "family483xx/registers.h"
#include "host/mgmt_common.h"
#include "ov_link_diag.h"
#include "ovmapi_status.h"

namespace {

// Reads the link state and error counters of one adapter port from chip registers, raw PHY
// registers and the NVM configuration. get_fec_data takes the FEC mode from the link-status word
// and lets fec_counts choose the counters of the chip family. get_link_data turns the port mode
// into lane masks, the port's mask into a half, and the half and configuration words into a lane,
// which fill_lanes then uses for the per-lane values. The order of those steps matters because
// later ones consume earlier results. Both entry points identify the port first and turn
// exceptions into a status.
constexpr uint32_t kPortModeWord = 0x2C;
constexpr uint32_t kRookLaneWordLow = 0x30, kRookLaneWordHigh = 0x38, kLaneWord = 0x78;
constexpr uint32_t kLaneProbeRegister = 0x800D147;
constexpr uint32_t kPcsStatusFirstHalf = 0xC161, kPcsStatusSecondHalf = 0xC154;

// Words of the port section of the MCP public area.
constexpr uint32_t kLinkStatus = 4, kTransceiverWord = 1432, kWord536 = 536, kWord532 = 532;
// Bits 27 to 29, kept in place, so the OV_FEC_MODE values are compared without a shift.
constexpr uint32_t kFecModeMask = 0x38000000;

bool is_rook(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_ROOK) != 0; }
bool is_finch(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_FINCH) != 0; }
bool is_finchp(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_FINCHP) != 0; }
bool bit(uint32_t word, unsigned n) { return ((word >> n) & 1u) != 0; }

// masks holds one byte per port, port 0 lowest: 0x0000F00F gives port 0 the mask 0x0F, port 1 the
// mask 0xF0, and ports 2 and 3 nothing.
struct PortModeRow {
  uint32_t mode, chip_code, masks;
};
// Mode 3 is missing: its code comes from the PHY.
const PortModeRow kPortModes[] = {
    {0, 0, 0x0000F00F},  {1, 1, 0x00000C03},  {2, 2, 0x0000000F},  {4, 5, 0x80402010},
    {5, 6, 0x08040201},  {11, 12, 0x0000000F}, {12, 10, 0x00000201}, {13, 13, 0x00000001},
    {14, 9, 0x08040201}, {15, 11, 0x00000201},
};
constexpr uint32_t kMode3Masks = 0x08040201, kOtherModeChipCode = 14;

// Finch FEC counter registers by FEC mode and port.
struct FinchFecRow {
  uint32_t mode;
  uint32_t corrected[4], uncorrected[4];
};
const FinchFecRow kFinchFec[] = {
    {OV_FEC_MODE_FIRECODE, {0x8000A8, 0x8000B8, 0x8000C0, 0x8000C4},
     {0x8000C8, 0x8000D8, 0x8000E0, 0x8000E4}},
    {OV_FEC_MODE_RS, {0x801408, 0x801808, 0x801C08, 0x802008},
     {0x801410, 0x801810, 0x801C10, 0x802010}},
};
// Distance between the counters of neighbouring ports: port 1 finds its first corrected count at
// 0x9310BC + 0x200 = 0x9312BC.
constexpr uint32_t kFinchPFecStride = 512;
constexpr uint32_t kFinchPCorrected[] = {0x9310BC, 0x9310C0, 0x9310C4, 0x9310C8};
constexpr uint32_t kFinchPUncorrected[] = {0x9310CC, 0x9310D0, 0x9310D4, 0x9310D8};
// Each count is a pair of 16-bit registers, the high half next to the low.
constexpr uint32_t kRookCorrectedLow = 0x92B2, kRookCorrectedHigh = 0x92B3;
constexpr uint32_t kRookUncorrectedLow = 0x92B4, kRookUncorrectedHigh = 0x92B5;

// A sum of chip registers; 0 or the first failed read's status.
uint32_t sum_registers(ADAPTER_INFO* r, uint32_t base, const uint32_t (&regs)[4], uint32_t* sum) {
  // Summed locally and stored at the end, so a failed read leaves the caller's value alone. The
  // total wraps at 32 bits.
  uint32_t total = 0;
  for (uint32_t reg : regs) {
    uint32_t v = 0;
    uint32_t rc = reg_read(r, base + reg, &v);
    if (rc != 0) {
      LogMsg(kLogError, "get_fec_data() reg_read(0x%X) failed(%lu)\n", base + reg,
             static_cast<unsigned long>(rc));
      return rc;
    }
    total += v;
  }
  *sum = total;
  return 0;
}

// Two 16-bit raw PHY registers as one count.
uint32_t rook_count(const char* node, uint32_t port, uint32_t low, uint32_t high, uint32_t* count) {
  // A low half of 0x0002 and a high half of 0x0001 make 0x00010002, or 65538. The count is written
  // only when both reads succeed.
  uint32_t lo = 0, hi = 0;
  uint32_t rc = ovmapi_phy_raw_read_internal(node, port, 0, low, &lo);
  if (rc == 0) rc = ovmapi_phy_raw_read_internal(node, port, 0, high, &hi);
  if (rc != 0) {
    LogMsg(kLogError, "get_fec_data() raw_read failed(%lu)\n", static_cast<unsigned long>(rc));
    return rc;
  }
  *count = (hi & 0xFFFFu) << 16 | (lo & 0xFFFFu);
  return 0;
}

// The chip family decides the source: FinchP sums the same registers whatever the mode, Finch
// looks them up by mode and port, and Rook goes through the PHY. A record with none of these flags
// returns 0 and leaves both counts unwritten.
uint32_t fec_counts(ADAPTER_INFO* r, uint32_t p, uint32_t mode, uint32_t* corrected,
                    uint32_t* uncorrected) {
  uint32_t rc = 0;
  if (is_finchp(r)) {
    if ((rc = sum_registers(r, p * kFinchPFecStride, kFinchPCorrected, corrected)) != 0) return rc;
    LogMsg(kLogInfo, "FinchP FEC core_err 0x%X\n", *corrected);
    if ((rc = sum_registers(r, p * kFinchPFecStride, kFinchPUncorrected, uncorrected)) != 0)
      return rc;
    LogMsg(kLogInfo, "FinchP FEC uncore_err 0x%X\n", *uncorrected);
  } else if (is_finch(r)) {
    *corrected = *uncorrected = 0;
    for (const FinchFecRow& row : kFinchFec) {
      // The port test also guards the four-entry arrays. With no matching row, both counts stay 0
      // and the call succeeds.
      if (row.mode != mode || p > 3) continue;
      for (auto [reg, out] : {std::make_pair(row.corrected[p], corrected),
                              std::make_pair(row.uncorrected[p], uncorrected)}) {
        if ((rc = reg_read(r, reg, out)) != 0) {
          LogMsg(kLogError, "get_fec_data() Finch reg_read(0x%X) failed(%lu)\n", reg,
                 static_cast<unsigned long>(rc));
          return rc;
        }
      }
    }
    LogMsg(kLogInfo, "Finch FEC core_err 0x%X\n", *corrected);
    LogMsg(kLogInfo, "Finch FEC uncore_err 0x%X\n", *uncorrected);
  } else if (is_rook(r)) {
    *corrected = *uncorrected = 0;
    // Without FEC the counts are reported as 0 and the PHY is not touched.
    if (mode == OV_FEC_MODE_NONE) return 0;
    const std::string node = w8phy::phy_node_path(r);
    if ((rc = rook_count(node.c_str(), p, kRookCorrectedLow, kRookCorrectedHigh, corrected)) != 0 ||
        (rc = rook_count(node.c_str(), p, kRookUncorrectedLow, kRookUncorrectedHigh, uncorrected)) != 0)
      return rc;
    LogMsg(kLogInfo, "Rook FEC uncore_err 0x%X\n", *uncorrected);
  }
  return 0;
}

// Bits 1 to 4 are masked but not shifted, which is why the cases are even: 0x0F masks to 14 and
// gives 10. Unlisted values give 0.
uint32_t speed_code(uint32_t ls) {
  switch (ls & 0x1E) {
    case 2: case 4: return 3;
    case 6: return 5;
    case 8: return 6;
    case 10: return 8;
    case 12: return 9;
    case 14: return 10;
    case 16: return 7;
    default: return 0;
  }
}

// Takes bits 8 to 15 and turns values outside the two ranges into 255: 0x2200 gives 34, while
// 0x2300 holds 35 and gives 255.
uint32_t transceiver_type(uint32_t word) {
  uint32_t t = (word >> 8) & 0xFF;
  return (t >= 1 && t <= 34) || (t >= 48 && t <= 85) ? t : 255;
}

// Bit 8 outranks the other two. Bits 21 and 22 must be tested together before either alone, or 3
// would never be returned.
uint64_t pause(uint32_t ls) {
  if (bit(ls, 8)) return 4;
  if (bit(ls, 21) && bit(ls, 22)) return 3;
  if (bit(ls, 22)) return 1;
  if (bit(ls, 21)) return 2;
  return 0;
}

// Bits 9 and 10 share flag 0x1, so a word with bits 9, 10 and 12 set gives 0x1 | 0x4 = 5.
uint64_t partner_abilities(uint32_t ls) {
  struct {
    unsigned bit;
    uint64_t flag;
  } const kBits[] = {{9, 0x1}, {10, 0x1}, {11, 0x2}, {12, 0x4}, {16, 0x8},
                     {13, 0x10}, {14, 0x20}, {15, 0x40}};
  uint64_t out = 0;
  for (const auto& b : kBits)
    if (bit(ls, b.bit)) out |= b.flag;
  return out;
}

// The link-status fields of the record.
void fill_status(uint32_t ls, uint64_t* d) {
  const bool up = bit(ls, 0), autoneg = bit(ls, 5);
  d[OV_LINK_UP] = up ? 1 : 0;
  d[OV_LINK_MAC_FAULTS] = (bit(ls, 24) ? 1 : 0) | (bit(ls, 25) ? 2 : 0);
  d[OV_LINK_STATUS_BIT23] = bit(ls, 23) ? 1 : 0;
  // Speed and pause are forced to 0 while the link is down, whatever their bits hold.
  d[OV_LINK_SPEED] = up ? speed_code(ls) : 0;
  d[OV_LINK_PAUSE] = up ? pause(ls) : 0;
  // Bit 6 outranks bit 7, and both outrank the plain autonegotiation bit.
  d[OV_LINK_AUTONEG] = bit(ls, 6) ? 2 : bit(ls, 7) ? 3 : (autoneg ? 1 : 0);
  // UINT64_MAX marks partner data as unavailable, which keeps it apart from 0, a partner with none
  // of the abilities.
  d[OV_LINK_PARTNER_ABILITY] = autoneg ? partner_abilities(ls) : UINT64_MAX;
  d[OV_LINK_PARTNER_PAUSE] = autoneg ? uint64_t{ls & 0xC0000u} : UINT64_MAX;
  d[OV_LINK_STATUS_WORD] = ls;
}

// The masked value of a chip register into out; 0 or the read's status.
uint32_t reg_field(ADAPTER_INFO* r, uint32_t address, uint32_t mask, uint64_t* out) {
  uint32_t v = 0;
  uint32_t rc = reg_read(r, address, &v);
  if (rc != 0) {
    LogMsg(kLogError, "get_link_data() reg_read(0x%X) failed(%lu)\n", address,
           static_cast<unsigned long>(rc));
    return rc;
  }
  *out = v & mask;
  return 0;
}

// The mask applies after the shift: shift 8 with mask 0x3F yields bits 8 to 13. On failure the
// output is not written.
uint32_t raw_field(const char* node, uint32_t port, uint32_t lane, uint32_t reg, unsigned shift,
                   uint32_t mask, uint64_t* out) {
  uint32_t v = 0;
  uint32_t rc = ovmapi_phy_raw_read_internal(node, port, lane, reg, &v);
  if (rc != 0) {
    LogMsg(kLogError, "get_link_data() raw_read(0x%X) failed(%lu)\n", reg,
           static_cast<unsigned long>(rc));
    return rc;
  }
  *out = (v >> shift) & mask;
  return 0;
}

// The per-lane PHY values and the PHY status flag of the chip.
uint32_t fill_lanes(ADAPTER_INFO* r, uint32_t p, uint32_t lane, bool half, uint32_t ls, uint64_t* d) {
  // The entries written depend on the chip: Finch sets lane values 0 to 2, FinchP adds value 3 and
  // the PHY status, and Rook sets the status plus, when half is true, values 0 to 2. The others
  // keep what the caller's array held.
  const bool autoneg = bit(ls, 5);
  uint32_t rc = 0;
  if (is_rook(r)) {
    const std::string node = w8phy::phy_node_path(r);
    const char* n = node.c_str();
    if (half &&
        ((rc = raw_field(n, p, lane, 0x800D094, 0, 0x1F, &d[OV_LINK_LANE_VALUE0])) != 0 ||
         (rc = raw_field(n, p, 0, 0x800D095, 0, 0x7F, &d[OV_LINK_LANE_VALUE1])) != 0 ||
         (rc = raw_field(n, p, lane, 0x800D094, 8, 0x3F, &d[OV_LINK_LANE_VALUE2])) != 0))
      return rc;
    // The half selects which block is scanned: 14 registers when true, 11 otherwise. The first
    // nonzero one settles the flag and ends the scan.
    const uint32_t first = half ? 0x800D010 : 0x800D020, last = half ? 0x800D01D : 0x800D02A;
    d[OV_LINK_PHY_STATUS] = 0;
    for (uint32_t reg = first; reg <= last; ++reg) {
      uint64_t v = 0;
      if ((rc = raw_field(n, p, lane, reg, 0, 0xFFFFFFFF, &v)) != 0) return rc;
      if (v != 0) {
        d[OV_LINK_PHY_STATUS] = 1;
        break;
      }
    }
  } else if (is_finch(r)) {
    // Lanes lie 0x2000 apart and autonegotiation selects a different register group: lane 3 with
    // it on reads value 0 at 0x6000 + 0x727D6C = 0x72DD6C.
    const uint32_t at = lane * 0x2000;
    if ((rc = reg_field(r, at + (autoneg ? 0x727D6C : 0x726E50), 0xF, &d[OV_LINK_LANE_VALUE0])) != 0 ||
        (rc = reg_field(r, at + (autoneg ? 0x727D70 : 0x726E58), 0xFF, &d[OV_LINK_LANE_VALUE1])) != 0 ||
        (rc = reg_field(r, at + (autoneg ? 0x727D68 : 0x726E48), 0x1F, &d[OV_LINK_LANE_VALUE2])) != 0)
      return rc;
  } else if (is_finchp(r)) {
    // Lanes lie 0x8000 apart here: lane 1 without autonegotiation reads value 0 at 0x1A28000 + 196
    // = 0x1A280C4.
    const uint32_t at = 0x1A20000 + lane * 0x8000;
    uint64_t status = 0;
    if ((rc = reg_field(r, at + (autoneg ? 36 : 196), 0xF, &d[OV_LINK_LANE_VALUE0])) != 0 ||
        (rc = reg_field(r, at + (autoneg ? 40 : 200), 0xF, &d[OV_LINK_LANE_VALUE1])) != 0 ||
        (rc = reg_field(r, at + (autoneg ? 44 : 204), 0xF, &d[OV_LINK_LANE_VALUE2])) != 0 ||
        (rc = reg_field(r, at + 0x844, 0xFFFFFFFF, &status)) != 0 ||
        (rc = reg_field(r, at + (autoneg ? 32 : 192), 0xF, &d[OV_LINK_LANE_VALUE3])) != 0)
      return rc;
    d[OV_LINK_PHY_STATUS] = status != 0 ? 1 : 0;
  }
  return 0;
}

}  // namespace

namespace w8phy {

// Lanes count from 0 within each half; the low four mask bits are the first half. A mask of
// several lanes yields its lowest, so 0xC0 is lane 2 of the second half. Unlisted masks, 0
// included, give lane 0 of the second half.
LaneOfMask lane_of_mask(uint32_t mask) {
  switch (mask) {
    case 0x01: case 0x03: case 0x0F: return {0, 1};
    case 0x02: return {1, 1};
    case 0x04: case 0x0C: return {2, 1};
    case 0x08: return {3, 1};
    case 0x10: case 0x30: case 0xF0: return {0, 0};
    case 0x20: return {1, 0};
    case 0x40: case 0xC0: return {2, 0};
    case 0x80: return {3, 0};
    default: return {0, 0};
  }
}

// False means mode 3: the masks are set but chip_code is not, and the caller has to probe the PHY.
// A mode absent from the table gives code 14 and no lanes.
bool lane_layout(uint32_t port_mode, uint32_t* chip_code, uint32_t* lane_masks) {
  if (port_mode == 3) {
    *lane_masks = kMode3Masks;
    return false;
  }
  *chip_code = kOtherModeChipCode;
  *lane_masks = 0;
  for (const PortModeRow& row : kPortModes) {
    if (row.mode != port_mode) continue;
    *chip_code = row.chip_code;
    *lane_masks = row.masks;
  }
  return true;
}

}  // namespace w8phy

uint32_t ovmapi_get_chip_code_internal(ADAPTER_INFO* record, uint32_t* chip_code,
                                       uint32_t* lane_masks, const uint8_t* nvm_cfg1) {
  uint8_t word[4] = {};
  uint32_t mode = 0;
  // A small read at offset 0 tests whether NVM is readable. If it is not, the mode comes from the
  // caller's configuration copy, which must therefore reach at least offset 0x30.
  if (secure_nvm_read(record->service_name, 0, sizeof word, word, 0) != 0) {
    mode = nvm_cfg1::load_word(nvm_cfg1, kPortModeWord);
  } else {
    uint32_t offset = 0, length = 0;
    uint32_t rc = nvm_find_image(record->service_name, w8dir::kTypeNvmCfg1, &offset, &length, nullptr);
    if (rc != 0) {
      LogMsg(kLogError, "ovmapi_get_chip_code_internal nvm_find_image() failed\r\n");
      return rc;
    }
    if (length < kPortModeWord + 4) {
      LogMsg(kLogError, "ovmapi_get_chip_code_internal nvm_cfg1 of %lu bytes\r\n",
             static_cast<unsigned long>(length));
      return OVMAPI_E_READ_PAST_IMAGE;
    }
    rc = secure_nvm_read(record->service_name, offset + kPortModeWord, sizeof word, word, 0);
    if (rc != 0) {
      LogMsg(kLogError, "ovmapi_get_chip_code_internal ()secure_nvm_read() return %lu, offset 0x%08lX\r\n",
             static_cast<unsigned long>(rc), static_cast<unsigned long>(offset + kPortModeWord));
      return rc;
    }
    mode = nvm_cfg1::load_word(word, 0);
  }
  if (w8phy::lane_layout(mode & 0xFF, chip_code, lane_masks)) return 0;
  uint32_t probe = 0;
  const std::string node = w8phy::phy_node_path(record);
  // Probe value 4 gives code 3 and 7 gives code 4. Otherwise, or when the read fails, chip_code
  // keeps the caller's value and the result is still 0, so callers should initialize it.
  if (ovmapi_phy_raw_read_internal(node.c_str(), 0, 0, kLaneProbeRegister, &probe) == 0) {
    if (probe == 4) *chip_code = 3;
    else if (probe == 7) *chip_code = 4;
  }
  return 0;
}

uint32_t read_pcs_status_reg(ADAPTER_INFO* record, uint32_t port, uint32_t, uint32_t* status,
                             uint32_t lane_masks, uint8_t half[4]) {
  // Masks of 0x80402010 and port 2 give 0x40, which is lane 2 of the second half. A port above 3
  // has no byte, and shifting for it would exceed the word's width.
  const uint32_t mask = port < 4 ? (lane_masks >> (8 * port)) & 0xFF : 0;
  const w8phy::LaneOfMask l = w8phy::lane_of_mask(mask);
  if (port < 4) half[port] = l.first_half;
  uint32_t v = 0;
  const std::string node = w8phy::phy_node_path(record);
  ovmapi_phy_raw_read_internal(node.c_str(), port, l.lane,
                               l.first_half ? kPcsStatusFirstHalf : kPcsStatusSecondHalf, &v);
  *status = (v & 2u) ? 1 : 2;
  return 0;
}

uint32_t get_master_lane_for_port(ADAPTER_INFO* record, uint32_t port, uint32_t* lane,
                                  const uint8_t* nvm_cfg1, const uint8_t half[4]) {
  if (is_rook(record)) {
    // half must already be filled by read_pcs_status_reg, since it selects the word. Each port has
    // four bits there: 0x3210 gives port 2 the lane 2.
    const bool first = port < 4 && half[port] == 1;
    const uint32_t word = nvm_cfg1::load_word(nvm_cfg1, first ? kRookLaneWordHigh : kRookLaneWordLow);
    *lane = port < 4 ? (word >> (4 * port)) & 0xF : 1;
    return 0;
  }
  const uint32_t word = nvm_cfg1::load_word(nvm_cfg1, kLaneWord);
  // Here the lanes name their ports, two bits each from bit 10 up, so the search runs over lanes.
  // If lanes 2 and 3 both name port 1, lane 3 wins; if none matches, the lane keeps the caller's
  // value.
  for (uint32_t k = 0; k < 4; ++k)
    if (((word >> (10 + 2 * k)) & 3u) == port) *lane = k;
  return 0;
}

uint32_t read_mcp_public(ADAPTER_INFO* record, uint32_t port, uint32_t offset, uint32_t* value) {
  uint32_t pointer = 0;
  uint64_t start = 0;
  uint32_t rc = reg_read(record, w8regs::kMcpPublicPointer, &pointer);
  if (rc != 0) return rc;
  if (pointer == 0) return 1;
  if ((rc = mcp_port_section(record, pointer, port, &start)) != 0) return rc;
  // The 64-bit sum makes sure that the word's last byte is at or below 0xFFFFFFFF before the
  // address is cut to 32 bits.
  if (start + offset + 4 > uint64_t{UINT32_MAX} + 1) return OVMAPI_E_REG_READ_FAILED;
  uint32_t v = 0;
  if ((rc = reg_read(record, static_cast<uint32_t>(start + offset), &v)) != 0) return rc;
  *value = v;
  return 0;
}

uint32_t get_fec_data(ADAPTER_INFO* record, uint32_t* fec_mode, uint32_t* corrected,
                      uint32_t* uncorrected) {
  if (!record || !fec_mode || !corrected || !uncorrected) return OVMAPI_INVALID_PARAMETER;
  try {
    uint32_t rc = Identify483XXPort(record, nullptr, nullptr);
    if (rc != 0) {
      LogMsg(kLogError, "get_fec_data() Identify483XXPort() failed(%lu)\r\n", static_cast<unsigned long>(rc));
      return rc;
    }
    const uint32_t p = w8phy::port_of(record);
    LogMsg(kLogInfo, "FEC port number %d\n", static_cast<int>(p));
    uint32_t ls = 0;
    if ((rc = read_mcp_public(record, p, kLinkStatus, &ls)) != 0) {
      LogMsg(kLogError, "get_fec_data() read_mcp_public() failed(%lu)\n", static_cast<unsigned long>(rc));
      return rc;
    }
    const uint32_t bits = ls & kFecModeMask;
    uint32_t mode = OV_FEC_MODE_NONE;
    if (bits == OV_FEC_MODE_FIRECODE) {
      mode = bits;
      LogMsg(kLogInfo, "LINK_STATUS_FEC_MODE_FIRECODE_CL74\n");
    } else if (bits == OV_FEC_MODE_RS) {
      mode = bits;
      LogMsg(kLogInfo, "LINK_STATUS_FEC_MODE_RS_CL91\n");
    } else if (bits == 0) {
      LogMsg(kLogInfo, "LINK_STATUS_FEC_MODE_NONE\n");
    }
    *fec_mode = mode;
    LogMsg(kLogInfo, "FEC type 0x%X\n", mode);
    // fec_mode is already stored at this point, so it stays valid for the caller even if reading
    // the counters fails.
    return fec_counts(record, p, mode, corrected, uncorrected);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t get_link_data(ADAPTER_INFO* record, uint64_t* data) {
  if (!record || !data) return OVMAPI_INVALID_PARAMETER;
  try {
    std::vector<uint8_t> cfg(nvm_cfg1::kImageSize);
    uint32_t rc = Identify483XXPort(record, cfg.data(), nullptr);
    if (rc != 0) {
      LogMsg(kLogError, "get_link_data() Identify483XXPort() failed(%lu)\r\n", static_cast<unsigned long>(rc));
      return rc;
    }
    const uint32_t p = w8phy::port_of(record);
    uint32_t chip = 0, masks = 0;
    // Failure is not fatal: the chip code is reported as 0, and the masks, still 0, lead to lane 0
    // of the second half in the next step.
    if ((rc = ovmapi_get_chip_code_internal(record, &chip, &masks, cfg.data())) != 0) {
      LogMsg(kLogError, "get_link_data() ovmapi_get_chip_code_internal() failed(%lu)\n",
             static_cast<unsigned long>(rc));
      chip = 0;
    }
    uint8_t half[4] = {};
    uint32_t pcs = 0;
    // Has to run before get_master_lane_for_port and fill_lanes, because it sets half[p] for both.
    read_pcs_status_reg(record, p, 0, &pcs, masks, half);
    LogMsg(kLogInfo, "get_link_data() port number %d\n", static_cast<int>(p));
    uint32_t lane = 0;
    get_master_lane_for_port(record, p, &lane, cfg.data(), half);
    LogMsg(kLogInfo, "get_link_data() lane number %d\n", static_cast<int>(lane));

    uint32_t ls = 0, transceiver = 0, w536 = 0, w532 = 0;
    // The four words are collected before data is first written, so a failure here leaves the
    // caller's record untouched.
    for (auto [offset, out] : {std::make_pair(kLinkStatus, &ls), std::make_pair(kTransceiverWord, &transceiver),
                               std::make_pair(kWord536, &w536), std::make_pair(kWord532, &w532)}) {
      if ((rc = read_mcp_public(record, p, offset, out)) != 0) {
        LogMsg(kLogError, "get_link_data() read_mcp_public (%u) failed(%lu)\n", offset,
               static_cast<unsigned long>(rc));
        return rc;
      }
    }
    data[OV_LINK_CHIP_CODE] = chip;
    fill_status(ls, data);
    data[OV_LINK_TRANSCEIVER] = transceiver_type(transceiver);
    data[OV_LINK_PORT_WORD536] = w536;
    data[OV_LINK_PORT_WORD532_HI] = (w532 >> 8) & 0xFF;
    data[OV_LINK_PORT_WORD532_LO] = w532 & 0xFF;
    // Runs last, so if a lane read fails the status is returned with the fields above already
    // filled.
    return fill_lanes(record, p, lane, p < 4 && half[p] == 1, ls, data);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
