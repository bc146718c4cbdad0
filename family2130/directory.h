// The directory-based NVRAM of the 1G line: bootstrap record, 8 primary
// entries, the manufacturing block with its checksums, region B and the
// extended directory of 16 more entries; finding, erasing, placing
// (with compaction) and writing images.
#pragma once

#include <cstdint>

#include "family2130/family2130.h"

namespace f2130 {

// NVRAM map.
constexpr uint32_t kBootstrapLen = 20;
// The map is contiguous: the directory follows the 20 bootstrap bytes (0x14), its 8 entries of 12
// bytes take 96, and 0x14 + 96 gives 0x74, where the manufacturing block starts.
constexpr uint32_t kDirOffset = 0x14;
constexpr uint32_t kDirEntries = 8;
constexpr uint32_t kDirBytes = 96;
constexpr uint32_t kManufOffset = 0x74;
constexpr uint32_t kManufLen = 140;
// The checksum covers the first 136 bytes of the block, so it sits at 0x74 + 136 = 0xFC, in the
// last four of the 140 bytes.
constexpr uint32_t kManufCrcBytes = 136;
constexpr uint32_t kDirChecksumAt = 0x75;
constexpr uint32_t kFwMajorAt = 0x96;
constexpr uint32_t kFwMinorAt = 0x97;
constexpr uint32_t kRegionBOffset = 0x200;
constexpr uint32_t kImageAreaStart = 0x200;
// 0x200 + 140: images start here when the space before it has to stay free for region B.
constexpr uint32_t kImageAreaStartRegionB = 0x28C;
constexpr uint32_t kExtEntries = 16;
constexpr uint32_t kExtEntryBytes = 192;
constexpr uint32_t kExtImageBytes = 196;
// Packed like DirEntry::type_len: type 0x10 and 0x31 = 49 words, which is 196 bytes, the 16
// entries of 12 bytes plus four more.
constexpr uint32_t kExtTypeLen = 0x10000031;
constexpr uint32_t kAllEntries = kDirEntries + kExtEntries;

enum ImageType : uint32_t {
  kTypeBootAgent = 0,
  kTypeIscsiPort0 = 5,
  kTypeVersion6 = 6,
  kTypeEnd = 8,
  kTypeVersion9 = 9,
  kTypeIscsiPort1 = 11,
  kTypeExtDir = 0x10,
  kTypeExtVpd = 20,
  kTypeIscsiPort2 = 0x82,
  kTypeIscsiPort3 = 0x83,
  kTypeExt88 = 0x88,
};

// Statuses of the directory operations.
enum : uint32_t {
  kDirNoMemory = 1,
  kDirTypeExists = 238,
  kDirNoEntry = 239,
  kDirBadSize = 240,
  kDirNoRoom = 241,
  kDirNotFound = 247,
};

// type_len holds the type in its top 8 bits and the length in 32-bit words in its low 22. Bits 22
// and 23 belong to neither and are dropped by both accessors.
struct DirEntry {
  uint32_t load = 0;
  uint32_t type_len = 0;
  uint32_t offset = 0;
  uint32_t type() const { return type_len >> 24; }
  uint32_t words() const { return type_len & 0x3FFFFF; }
  // The largest length is 0x3FFFFF words, or 0xFFFFFC bytes, so narrowing the result to 32 bits
  // loses nothing.
  uint64_t bytes() const { return uint64_t{words()} * 4; }
  // The length marks a slot as taken, because type 0 is a valid type (kTypeBootAgent).
  bool used() const { return words() != 0; }
};

// Entries to and from their 12 stored bytes.
DirEntry ReadEntry(const uint8_t* p);
void WriteEntry(uint8_t* p, const DirEntry& e);

}  // namespace f2130

bool DirValidBootCode(ADAPTER_INFO* r, uint32_t* valid);
bool IsBootcodeSupportSDID(ADAPTER_INFO* r);
void DirGetCodeStartandLen(int index, const f2130::DirEntry* entries, uint32_t boot_start,
                           uint32_t boot_len, uint32_t* start, uint32_t* length, uint32_t* type);
uint8_t util_2s_complement(const uint8_t* bytes, uint32_t count, int negate);
int DirFind(ADAPTER_INFO* r, uint32_t type, const f2130::DirEntry* entries);
// The result is negative when the type is absent. From 0x80 up it names an entry of the extended
// directory, to be read with Find2130EntryInfoInExtendDir; smaller values index the primary
// entries in the header.
int FindFirmDirIndex(ADAPTER_INFO* r, uint32_t type, const uint8_t* header);
uint32_t Find2130EntryInfoInExtendDir(ADAPTER_INFO* r, const uint8_t* header, int index,
                                      f2130::DirEntry* entry);
uint32_t DirUpdateChecksum(ADAPTER_INFO* r);
uint32_t DirExtUpdateChecksum(ADAPTER_INFO* r);
uint32_t DirNVRAMGetBootStartandLen(ADAPTER_INFO* r, uint32_t* start, uint32_t* length,
                                    uint32_t* extended);
uint32_t DirErase(ADAPTER_INFO* r, uint32_t type, f2130::DirEntry* entries);
uint32_t DirFindEntry(ADAPTER_INFO* r, f2130::DirEntry* dir, uint32_t type, int* index,
                      bool overwrite);
uint32_t DirCreateExtdir(ADAPTER_INFO* r, f2130::DirEntry* dir, int* index);
uint32_t DirFindNvramSpace(ADAPTER_INFO* r, f2130::DirEntry* dir, uint32_t* offset,
                           uint32_t length, bool with_boot_code);
uint32_t DirRemoveAllProgramGap(ADAPTER_INFO* r, f2130::DirEntry* dir, uint32_t* boot_start,
                                uint32_t boot_len, uint32_t* offset, uint32_t length,
                                bool compact_all, bool extended);
