// The management processor (APE) of the newer 1G chips: its registers in
// the second memory BAR, the hardware locks shared with its firmware, and
// the events posted to it. The calls the management API uses are declared
// in family2130.h.
#pragma once

#include <cstdint>

#include "family2130/family2130.h"

namespace f2130 {

enum : uint32_t {
  kApeMode = 0x0000,
  kApeDoorbell = 0x000C,
  kApeLockRequestGravin = 0x002C,
  kApeLockGrantGravin = 0x004C,
  kApeLockRequest = 0x8400,
  kApeLockGrant = 0x8420,
  kApeSignatureReg = 0x4000,
  kApeStatus = 0x400C,
  kApeBufferOffset = 0x401C,
  kApeBufferLength = 0x4020,
  kApeEvent = 0x4300,
  kApeEventLength = 0x4304,
};
constexpr uint32_t kApeSignature = 0x41504521u;  // "APE!"
constexpr uint32_t kApeModeRun = 1u << 0;
constexpr uint32_t kApeModeHalt = 1u << 1;
constexpr uint32_t kApeModeHaltExtra = 1u << 13;
constexpr uint32_t kApeLockBit = 0x2000;
constexpr uint32_t kApeEventPending = 0x80000000u;
constexpr uint32_t kApeEventLock = 4;
constexpr uint32_t kApeMgmtWord = 0xB58;  // chip memory; bit 7: management firmware enabled

uint32_t ApeEventWord(uint8_t a, uint8_t b, uint8_t c);

}  // namespace f2130

// 1 on success, 0 on failure; count is in bytes, a multiple of 4, and the
// access stays inside one page.
int WriteTsxBAR1(ADAPTER_INFO* record, uint32_t offset, const uint8_t* buffer, uint32_t length);

// Non-zero (all bits set) when the lock was granted.
uint32_t OBTAIN_APE_MUTEX(ADAPTER_INFO* record, uint32_t lock);
void RELEASE_APE_MUTEX(ADAPTER_INFO* record, uint32_t lock);
void RELEASE_ALL_APE_MUTEX_2148(ADAPTER_INFO* record);

bool IsAPEHalted(ADAPTER_INFO* record);
uint32_t RunAPE(ADAPTER_INFO* record);
