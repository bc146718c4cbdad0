// NVRAM type of the 1G line: the strap codes of the NVRAM configuration
// register, flash or EEPROM, buffered flash and its page size, and the size
// from the manufacturing block. Decisive answers are cached in the record.
#include <initializer_list>

#include "family2130/chip.h"
#include "family2130/family2130_ids.h"
#include "host/access.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ovmapi.h"

using namespace f2130;

namespace {

// Works out from the NVRAM configuration register what memory the chip is strapped to and how its
// addresses run. An encoder packs scattered register bits into a small code, and tables of code
// ranges per chip turn that code into flash or EEPROM, buffered or not. IsFlashNVRM and
// Nvram_AT_BufferedFlash share the flags in nvram_type: they look there first and add a flag once
// an answer is settled, so later calls can skip the register. The page size is not cached, and
// both address conversions depend on it.
uint32_t bit(uint32_t v, unsigned n) { return (v >> n) & 1; }

// A set of strap codes as inclusive ranges.
struct Range {
  uint32_t lo, hi;
};
// Both bounds count as members, so {8, 8} holds just code 8. An empty set gives false.
bool in(uint32_t code, std::initializer_list<Range> set) {
  for (const Range& r : set)
    if (code >= r.lo && code <= r.hi) return true;
  return false;
}

}  // namespace

// Register bits 1, 0, 24, 25, 22 and 23 become code bits 0 to 5; the lowest two swap places.
// Register value 0x02000003 gives 1 + 2 + 8 = 11. The range tables below are written in this
// numbering, so a change of order here would change what they mean.
uint32_t CorranNvEnc(uint32_t v) {
  return bit(v, 1) | bit(v, 0) << 1 | bit(v, 24) << 2 | bit(v, 25) << 3 | bit(v, 22) << 4 |
         bit(v, 23) << 5;
}

// The low four bits of CorranNvEnc, without register bits 22 and 23, so the code stays within 0 to
// 15.
uint32_t StirrowNvEnc(uint32_t v) {
  return bit(v, 1) | bit(v, 0) << 1 | bit(v, 24) << 2 | bit(v, 25) << 3;
}

bool IsFlashNVRM(ADAPTER_INFO* r) {
  // The flash flag is tested first and wins if both flags are set.
  if (r->nvram_type & kNvramIsFlash) return true;
  if (r->nvram_type & kNvramIsEeprom) return false;
  const uint32_t asic = AsicCode(r);
  // These chips and the next group are settled by type alone, without a register read.
  if (asic == kAsic2132 || asic == kAsic2130 || Is2177(r)) {
    r->nvram_type |= kNvramIsEeprom;
    return false;
  }
  if (IsGravin(r) || Is2146(r)) {
    r->nvram_type |= kNvramIsFlash;
    return true;
  }
  uint32_t v = 0;
  // A failed read gives false but caches nothing, so the next call tries again. False here does
  // not prove an EEPROM.
  if (!KQRegRd(r, kRegNvramConfig1, &v)) {
    LogMsg(kLogError, "IsFlashNVRM() KQRegRd() failed\r\n");
    return false;
  }
  const uint32_t code = CorranNvEnc(v);
  // The first matching chip row decides; a code in neither set stays undecided.
  auto decide = [&](uint32_t limit, std::initializer_list<Range> flash,
                    std::initializer_list<Range> eeprom, const char* message,
                    bool buffered_cache) {
    // In the Ferlo row, register 0x02000003 gives code 11, which lies in {10, 11}: EEPROM.
    // Register 0x01000002 gives code 5, in neither set, so it is logged, returns false and leaves
    // the record unmarked.
    if (code <= limit && in(code, flash)) {
      r->nvram_type |= buffered_cache ? kNvramIsBuffered : kNvramIsFlash;
      return true;
    }
    if (code <= limit && in(code, eeprom)) {
      r->nvram_type |= kNvramIsEeprom;
      return false;
    }
    LogMsg(kLogError, message, v, code);
    return false;
  };
  const bool harvo = IsHarvo(r);
  // Rows are tried from the top, so their order matters for a chip that satisfies several tests. A
  // Harvo that is neither Bx nor Ax falls through to the rows below.
  if (harvo && IsBx(r))
    return decide(62, {{0, 1}, {4, 5}, {8, 8}, {12, 12}, {32, 43}, {45, 45}, {52, 62}},
                  {{13, 13}, {15, 15}},
                  "IsFlashNVRM() Invalid Harvo Bx nvram mode (0x7014=%x, Table Enc=%x)\n", true);
  if (harvo && IsAx(r))
    return decide(62, {{4, 5}, {8, 9}, {12, 13}, {32, 38}, {40, 43}, {52, 62}}, {{6, 7}},
                  "IsFlashNVRM() Invalid Harvo Ax nvram mode (0x7014=%x, Table Enc=%x)\n", true);
  if (IsDorvik(r))
    return decide(30, {{2, 3}, {6, 9}, {20, 30}}, {{10, 11}},
                  "IsFlashNVRM() Invalid Dorvik nvram mode (0x7014=%x, Table Enc=%x)\n", false);
  if (IsFerlo(r))
    return decide(30, {{2, 3}, {6, 9}, {20, 30}}, {{10, 11}},
                  "IsFlashNVRM() Invalid Ferlo nvram mode (0x7014=%x, Table Enc=%x)\n", false);
  if (IsPrennel(r))
    return decide(62, {{4, 15}, {36, 38}, {40, 43}, {52, 62}}, {{2, 3}},
                  "IsFlashNVRM() Invalid Prennel nvram mode (0x7014=%x, Table Enc=%x)\n", false);
  if (IsBirka(r) || IsBirkaC0(r))
    return decide(30, {{16, 18}, {24, 26}, {28, 30}}, {{8, 8}, {12, 13}},
                  "IsFlashNVRM() Invalid Birka nvram mode (0x7014=%x, Table Enc=%x)\n", false);
  if (Is2164(r))
    return decide(26, {{2, 3}, {6, 6}, {10, 11}, {14, 14}, {16, 18}, {20, 22}, {24, 26}},
                  {{0, 0}, {8, 8}},
                  "IsFlashNVRM() Invalid Corran nvram mode (0x7014=%x, Table Enc=%x)\n", false);
  if (Is2166(r))
    return decide(63, {{3, 3}, {6, 6}, {11, 11}, {14, 14}, {16, 18}, {24, 26}, {28, 30}},
                  {{8, 8}, {12, 12}, {61, 61}, {63, 63}},
                  "IsFlashNVRM() Invalid MARLOW nvram mode (0x7014=%x, Table Enc=%x)\n", false);
  if (Is2175(r))
    return decide(30, {{2, 3}, {6, 6}, {11, 11}, {14, 14}, {16, 18}, {24, 26}, {28, 30}},
                  {{8, 8}, {12, 13}, {15, 15}},
                  "IsFlashNVRM() Invalid TULE nvram mode (0x7014=%x, Table Enc=%x)\n", false);
  // A chip without a row goes by bit 0 of the raw register, and the answer is cached either way.
  r->nvram_type |= (v & 1) ? kNvramIsFlash : kNvramIsEeprom;
  return (v & 1) != 0;
}

bool Nvram_AT_BufferedFlash(ADAPTER_INFO* r) {
  // Negative flags are checked first, so a record marked as EEPROM gives false whatever else it
  // holds.
  if (r->nvram_type & (kNvramIsEeprom | kNvramNotBuffered)) return false;
  if (r->nvram_type & kNvramIsBuffered) return true;
  const uint32_t asic = AsicCode(r);
  if (asic == kAsic2132 || asic == kAsic2130) {
    r->nvram_type |= kNvramNotBuffered;
    return false;
  }
  uint32_t v = 0;
  if (!KQRegRd(r, kRegNvramConfig1, &v)) {
    LogMsg(kLogDiag, "Nvram_AT_BufferedFlash() read NVRAM_CONFIG1_REG failed\r\n");
    return false;
  }
  const uint32_t code = CorranNvEnc(v);
  bool known = true, buffered = false;
  if (IsHarvo(r)) {
    buffered = code <= 60 && in(code, {{4, 5}, {36, 38}, {52, 55}, {60, 60}});
  } else if (IsPrennel(r)) {
    buffered = code <= 60 && in(code, {{4, 7}, {36, 38}, {52, 55}, {60, 60}});
  } else if (IsFerlo(r) || IsDorvik(r)) {
    // Code 8 shows how these sets differ from those in IsFlashNVRM: there it is flash, here it
    // lies outside the ranges and counts as unbuffered.
    buffered = code <= 28 && in(code, {{6, 7}, {20, 23}, {28, 28}});
  } else if (IsGravin(r)) {
    buffered = code <= 36 && in(code, {{4, 4}, {16, 17}, {36, 36}});
  } else if (Is2166(r)) {
    buffered = code <= 30 && in(code, {{3, 3}, {11, 11}, {28, 30}});
  } else if (IsBirka(r) || IsBirkaC0(r)) {
    buffered = code <= 30 && in(code, {{16, 18}, {28, 30}});
  } else if (Is2175(r) && IsTovin(r)) {
    // Must stand before the plain Is2175 branch, whose set lacks 16 to 18; the other way round, a
    // Tovin strapped to 17 would count as unbuffered.
    buffered = code <= 30 && in(code, {{3, 3}, {11, 11}, {16, 18}, {28, 30}});
  } else if (Is2175(r)) {
    buffered = code <= 30 && in(code, {{3, 3}, {11, 11}, {28, 30}});
  } else if (Is2177(r)) {
    buffered = false;
  } else if (Is2146(r)) {
    // Code 11 means register bits 0, 1 and 25 set and bit 24 clear.
    buffered = StirrowNvEnc(v) == 11;
  } else {
    known = false;
  }
  if (!known) {
    // For a chip with no row, bit 31 decides whether the negative answer is cached. With it clear
    // the result is still false, but the next call reads the register again.
    if (v & 0x80000000u) r->nvram_type |= kNvramNotBuffered;
    return false;
  }
  r->nvram_type |= buffered ? kNvramIsBuffered : kNvramNotBuffered;
  return buffered;
}

uint32_t nvram_BufferedFlashPageSize(ADAPTER_INFO* r) {
  // Chips outside this list get 264 without a register read.
  if (!(IsKR_D4_61(r) || IsGravin(r) || IsDorvik(r) || IsFerlo(r) || IsBirka(r) ||
        IsBirkaC0(r) || IsPrennel(r) || IsHarvo(r)))
    return 264;
  uint32_t v = 0;
  if (!KQRegRd(r, kRegNvramConfig1, &v)) {
    LogMsg(kLogError, "nvram_BufferedFlashPageSize() KQRegRd() failed\r\n");
    return 264;
  }
  static const uint32_t kSizes[8] = {256, 512, 1024, 2048, 4096, 264, 264, 264};
  // Bits 28 to 30 are the index: 0x10000000 picks 512. The mask drops bit 31 and keeps the index
  // within the eight entries.
  return kSizes[(v >> 28) & 7];
}

// With 264-byte pages, physical page starts lie 512 apart while logical offsets are packed.
// Address 0x205 is page 1, byte 5, so the result is 264 + 5 = 269. Other page sizes need no
// conversion.
uint32_t FlashPhysicalToLogicalAddress(ADAPTER_INFO* r, uint32_t address) {
  if (nvram_BufferedFlashPageSize(r) != 264) return address;
  return (address >> 9) * 264 + (address & 0x1FF);
}

uint32_t FlashLogicalToPhysicalAddress(ADAPTER_INFO* r, uint32_t offset) {
  if (nvram_BufferedFlashPageSize(r) != 264) return offset;
  // The inverse: 269 is page 1, byte 5, giving 0x205. The remainder is at most 263 and fits in
  // nine bits, so the OR cannot disturb the page number.
  return (offset / 264) << 9 | (offset % 264);
}

// Takes a count of KB from bytes 2 and 3 at 0xF0, low byte first: 0x00, 0x02 gives 512 KB, or
// 524288. The largest count, 65535, still fits 32 bits after scaling. A failed read returns its
// error and leaves *size as it was.
uint32_t GetNvramSize(ADAPTER_INFO* r, uint32_t* size) {
  uint8_t b[4] = {};
  uint32_t rc = KQReadEeprom(r, 0xF0, b, sizeof b);
  if (rc != 0) {
    LogMsg(kLogError, "GetSeepromSize() KQReadEeprom() failed %lu\r\n",
           static_cast<unsigned long>(rc));
    return rc;
  }
  *size = (static_cast<uint32_t>(b[2]) | static_cast<uint32_t>(b[3]) << 8) * 1024u;
  return 0;
}

// Gives 0 in one case, a Tovin chip with strap code 0. A failed register read gives 1.
int NicUseNVRAM(ADAPTER_INFO* r) {
  if (!IsTovin(r)) return 1;
  uint32_t v = 0;
  if (!KQRegRd(r, kRegNvramConfig1, &v)) {
    LogMsg(kLogWarning, "failed to get value in Reg. 0x7014\n");
    return 1;
  }
  LogMsg(kLogWarning, "value in Reg. 0x7014 = 0x%x\n", v);
  const uint32_t code = CorranNvEnc(v);
  LogMsg(kLogWarning, "uType = 0x%x\n", code);
  switch (code) {
    case 0: LogMsg(kLogWarning, "OTP configuration\n"); return 0;
    case 8: LogMsg(kLogWarning, "Microchip EEPROM - small\n"); return 1;
    case 11: LogMsg(kLogWarning, "ATmel AT45DB011B legach strap\n"); return 1;
    case 13: LogMsg(kLogWarning, "EEPROM - large\n"); return 1;
    default: break;
  }
  if (in(code, {{16, 18}, {24, 26}, {28, 30}})) {
    LogMsg(kLogWarning, "ST or ATMEL Flash chip\n");
    uint32_t p = 0;
    if (!KQRegRd(r, kRegNvramPopulated, &p)) {
      LogMsg(kLogWarning, "KQRegRd() failed in reading 0x7038\r\n");
      return 1;
    }
    LogMsg(kLogInfo, "value in Reg. 0x7038 = 0x%x\n", p);
    // The populated bit affects just the log text; the result is 1 either way.
    LogMsg(kLogWarning, (p & 0x20) ? "bit5 of 0x7038 is set, NVRAM is populated\n"
                                   : "bit5 of 0x7038 is not set, check if NVRAM is populated\n");
    return 1;
  }
  LogMsg(kLogWarning, "No NVRAM detected\n");
  return 1;
}
