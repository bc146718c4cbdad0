// The NVM layout of the 10G line (family 46020): byte order, block
// checksums, the bootstrap record, the 16-entry directory, the extended
// directory, the fixed configuration blocks of each path, the configuration
// images (partition, NIV, profiles, VLAN table) and the sectioned
// firmware file. Free of the engine and the interpreter, so the family's
// management-API back-end reads the same layout through this header.
//
// Every NVM field is a 32-bit word stored most significant byte first; the
// last word of a protected block is the CRC-32 of its other bytes, stored
// least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvm46020 {

// Bootstrap record.
constexpr uint32_t kBootstrapOffset = 0;
constexpr uint32_t kBootstrapSize = 20;
constexpr uint32_t kBootstrapMagic = 0x669955AA;
// Directory block: 16 entries of 12 bytes, 40 unused bytes, the CRC word.
constexpr uint32_t kDirOffset = 20;
constexpr uint32_t kDirSize = 236;
constexpr uint32_t kDirEntries = 16;
constexpr uint32_t kDirEntrySize = 12;
constexpr uint32_t kDirCrcOffset = 252;
// Fixed blocks of path 0 and path 1 (path 1 on W6 and W7 only).
constexpr uint32_t kMfgCfgSize = 848;
constexpr uint32_t kFeatCfgSize = 240;
constexpr uint32_t kPath0MfgCfg = 256;
constexpr uint32_t kPath0FeatCfg = 1104;
constexpr uint32_t kVpdOffset = 1344;
constexpr uint32_t kVpdSize = 256;
constexpr uint32_t kReservedOffset = 1600;
constexpr uint32_t kPath1MfgCfg = 2024;
constexpr uint32_t kPath1FeatCfg = 2872;
constexpr uint32_t kPortHwSectionOffset = 44;
constexpr uint32_t kPortHwSectionSize = 400;
// Image area.
constexpr uint32_t kImageAreaW5x = 2024;
constexpr uint32_t kImageAreaW6W7 = 3112;
// Extended directory block.
constexpr uint32_t kExtDirSize = 780;
constexpr uint32_t kExtDirRecordSize = 776;
constexpr uint32_t kExtDirMaxImages = 64;
constexpr uint32_t kExtDirEntryIndex = 15;
constexpr uint32_t kExtDirType = 0xE0000000;
constexpr uint32_t kExtDirExecEnv = 0x01000000;
// Image types that the layout itself names.
constexpr uint32_t kBc1Type = 0xF0000000;
constexpr uint32_t kBc2Type = 0x00000000;
// Code word of a directory entry.
constexpr uint32_t kTypeMask = 0xF0800003;
constexpr uint32_t kExecEnvMask = 0x0F000000;
constexpr uint32_t kByteCntMask = 0x007FFFFC;
// Words inside images.
constexpr uint32_t kVersionWordOffset = 28;
constexpr uint32_t kSwimVersionOffset = 32;
// Sectioned firmware file.
constexpr uint32_t kSectionedMagic = 0x45901011;
constexpr uint32_t kSectionedHeadSize = 88;

constexpr uint32_t code_type(uint32_t code_word) { return code_word & kTypeMask; }
constexpr uint32_t code_exec_env(uint32_t code_word) { return code_word & kExecEnvMask; }
constexpr uint32_t code_byte_cnt(uint32_t code_word) { return code_word & kByteCntMask; }
constexpr uint32_t make_code_word(uint32_t type, uint32_t exec_env, uint32_t byte_cnt) {
  return (type & kTypeMask) | (exec_env & kExecEnvMask) | (byte_cnt & kByteCntMask);
}
constexpr uint32_t dir_entry_offset(uint32_t n) { return kDirOffset + kDirEntrySize * n; }
constexpr uint32_t image_area_start(bool w5x) { return w5x ? kImageAreaW5x : kImageAreaW6W7; }

// A directory or extended-directory entry, host-order words.
struct DirEntry {
  uint32_t sram_addr;
  uint32_t code_word;
  uint32_t start;
  uint32_t type() const { return code_type(code_word); }
  uint32_t exec_env() const { return code_exec_env(code_word); }
  uint32_t byte_cnt() const { return code_byte_cnt(code_word); }
  bool empty() const { return byte_cnt() == 0; }
};

struct BootstrapRecord {
  uint32_t magic;
  uint32_t sram_addr;
  uint32_t dword_cnt;
  uint32_t start;
  uint32_t crc;
};

// The parsed extended directory: count, total and the 64 entries. Entries
// in use are in host order; unused ones stay as read.
typedef struct _extended_dir_image_t {
  uint32_t num_images;
  uint32_t byte_cnt;
  DirEntry entries[kExtDirMaxImages];
} extended_dir_image_t;
static_assert(sizeof(_extended_dir_image_t) == kExtDirRecordSize, "extended directory record");

// A section of a sectioned firmware file (little-endian words).
typedef struct DIR_ENTRY {
  uint32_t offset;     // 0: unused section
  uint32_t load_addr;
  uint32_t length;
} DIR_ENTRY;

struct SectionedHead {
  uint32_t magic;
  uint32_t sixth_used;
  DIR_ENTRY sections[6];
};

// A fixed protected block of the NVM map.
struct FixedBlock {
  const char* name;
  uint32_t offset;
  uint32_t size;  // CRC word included
};
// The protected fixed blocks of a chip generation (path 0, and path 1 on W6
// and W7), in NVM order; returns their count (at most 6).
size_t fixed_blocks(bool w5x, FixedBlock out[6]);

// Big-endian word at offset of NVM-order bytes; false when it does not fit.
bool read_be32(const uint8_t* data, size_t size, uint64_t offset, uint32_t* out);
void put_be32(uint8_t* at, uint32_t value);
uint32_t load_be32(const uint8_t* at);

// The checksum word of a block of n bytes in NVM order (n - 4 bytes
// covered), as the block stores it read as a little-endian number.
uint32_t block_crc(const uint8_t* block, size_t n);
// The stored checksum word of such a block (its last 4 bytes, little-endian).
uint32_t stored_block_crc(const uint8_t* block, size_t n);
// Writes the checksum into the last 4 bytes.
void seal_block(uint8_t* block, size_t n);
bool block_crc_ok(const uint8_t* block, size_t n);

// Reads the extended directory from NVM-order bytes (at least 776).
// False for a short block or a count above 64; the total is not checked.
bool parse_extended_dir(const uint8_t* block, size_t size, extended_dir_image_t* out);
// Writes the record as 776 NVM-order bytes (the CRC is not part of it).
void encode_extended_dir(const extended_dir_image_t& dir, uint8_t out[kExtDirRecordSize]);

// Reads the 88-byte head of a sectioned file of size bytes; false when the
// magic is wrong or a section in use lies outside the file.
bool parse_sectioned_head(const uint8_t* file, size_t size, SectionedHead* out);

// The configuration images: their directory types, sizes and the slices
// of one port or function.
constexpr uint32_t kNparType = 0x50000001;
constexpr uint32_t kNivType = 0xD0000001;
constexpr uint32_t kNivProfilesType = 0xD0000003;
constexpr uint32_t kExtSharedType = 0xE0000003;
constexpr uint32_t kVlanTableType = 0x80800001;

constexpr uint32_t kNparSize = 508;
constexpr uint32_t kNivSize = 1124;
constexpr uint32_t kNivProfileSlot = 5120;
constexpr uint32_t kNivProfilesSize = 2 * kNivProfileSlot;
constexpr uint32_t kExtSharedBuffer = 256;
constexpr uint32_t kExtSharedCfg = 80;
constexpr uint32_t kVlanTableSize = 4296;
// PCI functions whose slices the partition and NIV blocks hold.
constexpr uint32_t kCfgFunctions = 8;
// Slices of the partition and NIV blocks.
constexpr uint32_t kNparFuncRecord = 52, kNparFuncSize = 48;
constexpr uint32_t kNivFuncRecord = 36, kNivFuncSize = 136;

constexpr uint32_t npar_port_slice(uint32_t path, uint32_t port) { return 4 + 12 * port + 24 * path; }
constexpr uint32_t npar_func_slice(uint32_t f) { return kNparFuncRecord + kNparFuncSize * f; }
constexpr uint32_t niv_port_word(uint32_t path, uint32_t port) { return 12 + 8 * path + 4 * port; }
constexpr uint32_t niv_func_slice(uint32_t f) { return kNivFuncRecord + kNivFuncSize * f; }

}  // namespace nvm46020
