// Self-boot NVRAM of the 1G line: the software image (header, extension
// word, optional blocks, patches; at most 8 KB), the hardware image of
// eight parity-protected words, and the self-boot II mark of OTP memory.
#pragma once

#include <cstdint>

#include "family2130/family2130.h"
#include "ov_uba_params.h"

namespace f2130 {

constexpr uint32_t kSbMaxImage = 8192;
// The loaded software image in fixed places (host-order words).
struct SbRecord {
  static constexpr uint32_t kBytes = 8676;
  uint32_t w[kBytes / 4] = {};
  // Byte places.
  static constexpr uint32_t kExtWord = 76, kBlock0 = 80, kBlock1 = 84, kBlock2 = 100,
                            kBlock3 = 152, kVarBlock = 228, kRest = 484;
};

// Header length in bytes by revision; 0 for an invalid revision.
uint32_t SbHeaderBytes(uint32_t rev);
inline uint32_t SbRevision(uint32_t w0) { return (w0 >> 16) & 0x1F; }
inline uint32_t SbFormat(uint32_t w0) { return (w0 >> 21) & 7; }

}  // namespace f2130

bool SB_IsSelfbootImage(uint32_t word);
bool HW_SB_IsSelfbootImage(uint32_t word);
// raw: the four bytes in NVRAM order, byte 0 in bits 0-7.
bool SB_OTP_IsSelfbootIIImage(uint32_t raw);
bool Bir_OTP_IsSelfbootIIImage(uint32_t raw);
bool SB_IsSelfbootCapable(ADAPTER_INFO* r);

uint32_t SB_LoadNvram(ADAPTER_INFO* r, uint32_t* words, uint32_t count);
uint32_t HW_SB_LoadNvram(ADAPTER_INFO* r, uint32_t* words, uint32_t count);
uint32_t SB_Load(ADAPTER_INFO* r, uint32_t* offset, uint32_t* words, uint32_t count);
uint32_t SB_Save(ADAPTER_INFO* r, uint32_t* offset, const uint32_t* words, uint32_t count);
uint32_t HW_SB_Save(ADAPTER_INFO* r, uint32_t* offset, const uint32_t* words, uint32_t count);
uint32_t SB_OTP_Load32(ADAPTER_INFO* r, uint32_t* offset, uint32_t* raw);

uint32_t SB_GetVersion(const uint32_t* p);
uint8_t SB_Chksum(const uint8_t* bytes, uint32_t length);
uint32_t SB_FixChkSum(ADAPTER_INFO* r, const f2130::SbRecord* record);
uint32_t SB_PatchOffset(const f2130::SbRecord* record);
uint32_t SB_Nvram_Data_Size(ADAPTER_INFO* r, uint32_t* size);
uint32_t SB_LoadImage(ADAPTER_INFO* r, f2130::SbRecord* record, uint32_t mode);
uint32_t SelfbootChecksum(ADAPTER_INFO* r);

uint16_t parity(uint32_t value, uint32_t count);
uint32_t HW_SB_Parity(uint32_t group, const uint32_t* words);

uint32_t Get2130HwSbUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p);
uint32_t Set2130HwSbUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p);
uint32_t Get2130SwSbUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p);
uint32_t Set2130SwSbUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p);
