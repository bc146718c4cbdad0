// Chip identification and NVRAM type of the 1G line: the predicates over the
// adapter record's ASIC code, bond id and PCI ids, and the decoding of the
// NVRAM strap register. The calls other subsystems use are in family2130.h.
#pragma once

#include <cstdint>

#include "family2130/family2130.h"

inline uint32_t AsicCode(const ADAPTER_INFO* r) { return r->chip_rev_id >> 12; }

bool Is2130(ADAPTER_INFO* r);
bool Is2132(ADAPTER_INFO* r);
bool Is2136(ADAPTER_INFO* r);
bool Is2138Only(ADAPTER_INFO* r);
bool Is2164(ADAPTER_INFO* r);
bool Is2166(ADAPTER_INFO* r);
bool Is2177(ADAPTER_INFO* r);
bool IsGravin(ADAPTER_INFO* r);
bool IsHarvo(ADAPTER_INFO* r);
bool IsElvan(ADAPTER_INFO* r);
bool IsBirka(ADAPTER_INFO* r);
bool IsBirkaC0(ADAPTER_INFO* r);
bool IsTovin(ADAPTER_INFO* r);
bool Is2138(ADAPTER_INFO* r);
bool Is2136OrLater(ADAPTER_INFO* r);
bool Is2146(ADAPTER_INFO* r);
bool Is2175(ADAPTER_INFO* r);
bool IsObrin(ADAPTER_INFO* r);
bool IsDorvikOrLater(ADAPTER_INFO* r);
bool IsDeviceSupportManufactureIIRegion(ADAPTER_INFO* r);
bool IsKQDualPort(ADAPTER_INFO* r);
bool Is2173M(ADAPTER_INFO* r);
bool Is2171M(ADAPTER_INFO* r);
bool Is2151(ADAPTER_INFO* r);
bool IsKR_D4_61_Only(ADAPTER_INFO* r);
bool IsKR_D4_61(ADAPTER_INFO* r);
bool IsNICfe(ADAPTER_INFO* r);
bool IsUTP(const ADAPTER_INFO* r);
bool IsAx(const ADAPTER_INFO* r);
bool IsBx(const ADAPTER_INFO* r);

uint32_t util_get_bond_mask(const ADAPTER_INFO* r);
void HandleChipBondId(ADAPTER_INFO* r);
// The other port of a dual-port part in the list from head; copied into
// copy. Null when none (or no copy buffer).
ADAPTER_INFO* FindPartnerAdapter(ADAPTER_INFO* r, ADAPTER_INFO* head, ADAPTER_INFO* copy);
bool Is2ndPort(const ADAPTER_INFO* r, uint32_t port);

// NVRAM type (cached in nvram_type bits 28-31).
constexpr uint32_t kNvramIsEeprom = 1u << 28;
constexpr uint32_t kNvramIsFlash = 1u << 29;
constexpr uint32_t kNvramIsBuffered = 1u << 30;
constexpr uint32_t kNvramNotBuffered = 1u << 31;

uint32_t CorranNvEnc(uint32_t value);
uint32_t StirrowNvEnc(uint32_t value);
bool Nvram_AT_BufferedFlash(ADAPTER_INFO* r);
uint32_t nvram_BufferedFlashPageSize(ADAPTER_INFO* r);
uint32_t FlashPhysicalToLogicalAddress(ADAPTER_INFO* r, uint32_t address);
// The inverse: a linear offset in the page-address form of 264-byte pages.
uint32_t FlashLogicalToPhysicalAddress(ADAPTER_INFO* r, uint32_t offset);
uint32_t GetNvramSize(ADAPTER_INFO* r, uint32_t* size);
