// The 256-byte VPD block (PCI VPD in its first 128 bytes) and the VPD
// record it converts to. Two sets of the same rules: the second-generation
// engine's (messages on standard output) and the 10G line engine's dg_*
// (messages on the engine console).
#pragma once

#include <cstddef>
#include <cstdint>

// Tags and sizes of the PCI VPD resources used here.
constexpr uint8_t kVpdIdTag = 0x82;
constexpr uint8_t kVpdReadOnlyTag = 0x90;
constexpr uint8_t kVpdWritableTag = 0x91;
constexpr uint8_t kVpdEndTag = 0x78;
constexpr size_t kVpdBlockSize = 256;
// The VPD proper: bytes 0 to 127 of the block; byte 127 is the end tag.
constexpr size_t kVpdBlockData = 128;

// The VPD record (279 bytes). Texts are zero-terminated.
struct _vpd_info_t {
  char product_name[49];
  char part_number[17];
  char ec_number[11];
  char serial_number[17];
  char manufacturing_id[5];
  char asset_tag[17];
  char v0[17];
  char v1[17];
  uint8_t yb[128];
  uint8_t yb_len;
};
static_assert(sizeof(_vpd_info_t) == 279, "VPD record layout");

// The raw block as stored.
struct media_vpd_t {
  uint8_t bytes[kVpdBlockSize];
};

// The head of a large resource; read from bytes with vpd_read_region.
struct _vpd_region_t {
  uint8_t tag;
  uint16_t length;  // little-endian in the bytes
};

// Field choices of vpd_set_defaults.
enum : uint32_t {
  kVpdDefProductName = 0x01,
  kVpdDefPartNumber = 0x02,
  kVpdDefEcNumber = 0x04,
  kVpdDefSerialNumber = 0x08,
  kVpdDefManufacturingId = 0x10,
  kVpdDefAssetTag = 0x20,
  kVpdDefV0 = 0x40,
  kVpdDefV1 = 0x80,
  // What a bad checksum or an unknown keyword resets.
  kVpdDefCorrupt = 0x5E
};

// Where a set prints.
enum class VpdConsole { standard_output, engine_console };

// The head at bytes[0..2]; false when fewer than 3 bytes are given.
bool vpd_read_region(const uint8_t* bytes, size_t available, _vpd_region_t& region);
// True when the region starts with tag and its length is at most maximum.
bool vpd_check_region(uint8_t tag, const uint8_t* region, size_t available, uint32_t maximum);
// 0 when the keyword at block[cursor] is the one asked for: its data (cut to
// maximum, with a message) is copied to destination, its copied length to
// copied (when given), and cursor moves behind the whole field. -1 otherwise,
// and when the field's head or copied data would leave the block.
int vpd_check_field(const uint8_t* block, size_t block_size, size_t& cursor, const char* keyword,
                    uint32_t maximum, uint8_t* destination, uint8_t* copied, VpdConsole console);

// Second-generation set (family 3410): messages on standard output.
void get_vpd_info(_vpd_info_t* record, const uint8_t* block, int verbose);
// Builds the block from the record; false (block zeroed) when the fields do
// not fit the 127 bytes of VPD.
bool set_vpd_info(const _vpd_info_t* record, uint8_t* block);
void vpd_set_defaults(_vpd_info_t* record, uint32_t mask);

// 10G line set (family 46020): messages on the engine console.
void dg_get_vpd_info(_vpd_info_t* record, const uint8_t* block, int verbose);
bool dg_set_vpd_info(const _vpd_info_t* record, uint8_t* block);
void dg_vpd_set_defaults(_vpd_info_t* record, uint32_t mask);
// The 10G line VPD block reader and writer on the block store.
void common_nvm_get_vpd_info(_vpd_info_t* record, const uint8_t* block, int verbose);
bool common_nvm_set_vpd_info(const _vpd_info_t* record, uint8_t* block);
