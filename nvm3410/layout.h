// The family 3410 NVM map and the routines every other engine routine rests
// on: the block CRC, the directory, the image table, buffered-flash
// addresses, sectioned firmware files, word conversion, host files and the
// virtual NVM buffer.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <vector>

#include "engine/engine_callback.h"

namespace nvm3410 {

constexpr uint32_t kBootstrapMagic = 0x669955AA;
constexpr uint32_t kSectionedMagic = 0x45901011;
constexpr uint32_t kBootstrapOffset = 0x000;
constexpr uint32_t kBootstrapLength = 0x14;
constexpr uint32_t kDirOffset = 0x014;
constexpr uint32_t kDirLength = 0xEC;
constexpr uint32_t kDirCrcOffset = 0x0FC;
constexpr uint32_t kDirEntries = 16;
constexpr uint32_t kDirEntrySize = 12;
constexpr uint32_t kSpareNumberOffset = 0x0E8;
constexpr uint32_t kHwInfoOffset = 0x100;
constexpr uint32_t kFeatInfoOffset = 0x200;
constexpr uint32_t kVpdOffset = 0x300;
constexpr uint32_t kBlockLength = 0x100;
constexpr uint32_t kImageAreaOffset = 0x600;

// Code attribute fields.
constexpr uint32_t kTypeMask = 0xF0000001;
constexpr uint32_t kExecEnvMask = 0x0F000000;
constexpr uint32_t kByteCountMask = 0x00FFFFFC;

// Image types.
constexpr uint32_t kTypeBootCode = 0xF0000000;
constexpr uint32_t kTypeBc2 = 0x00000000;
constexpr uint32_t kTypeUba = 0x10000000;
constexpr uint32_t kTypeOmx = 0x30000000;
constexpr uint32_t kTypeNcsiCmn = 0x40000000;
constexpr uint32_t kTypeIpmiCfg = 0x70000000;
constexpr uint32_t kTypeIpmiInit = 0x80000000;
constexpr uint32_t kTypeIpmiServ = 0x90000000;
constexpr uint32_t kTypeUserBlock = 0xA0000000;
constexpr uint32_t kTypeIsbCprg = 0xB0000000;
constexpr uint32_t kTypeIscsiBoot = 0xD0000000;

constexpr uint32_t kExecHost = 0x01000000;
constexpr uint32_t kExecMcp = 0x07000000;

struct ImgRow {
  const char* name;
  const char* option;  // empty: no switch of its own
  uint32_t exec_env;   // in bits 27-24
  uint32_t type;
  uint32_t tag;        // type word of an upgrade-file record
};
constexpr int kImgRows = 21;
extern const ImgRow img_table[kImgRows];

// The index of each img_table row, for the routines that work on one image.
enum ImgRowIndex : int {
  kRowBc1 = 0, kRowBc2 = 1, kRowUba = 2, kRowL2Rxp = 3, kRowIscsiB = 4, kRowIsbCfg = 5,
  kRowIsbCfg2 = 6, kRowIsbCprg = 7, kRowIpmiCfg = 8, kRowIpmiInit = 9, kRowIpmiServ = 10,
  kRowOmx = 11, kRowNcsiCmn = 12, kRowNcsiXlib = 13, kRowNcsiElib = 14, kRowUsrBlk = 15,
  kRowFcoeB = 16, kRowFebCfg = 17, kRowFebCfg2 = 18, kRowFebCprg = 19, kRowKcf = 20,
};

struct BlockRow {
  const char* name;
  uint32_t start;
  uint32_t length;  // the CRC word is the last word
};
extern const BlockRow block_table[4];

// Name of an execution environment (bits 27-24 shifted down); "UNKNOWN"
// for 10 to 15.
const char* exec_env_name(uint32_t env);

// The block CRC word as it belongs in the last word (host value of the
// big-endian NVM word), from a CRC register run over the block.
inline uint32_t crc_word_of(uint32_t reg) {
  reg = ~reg;
  return (reg & 0xFF) << 24 | (reg & 0xFF00) << 8 | (reg >> 8 & 0xFF00) | reg >> 24;
}

int compute_crc(Tcl_Interp* interp, const uint32_t* words, uint32_t byte_count, int swap,
                uint32_t* reg);
int compute_image_crc(NVM_INTERFACE rec, uint32_t offset, uint32_t byte_count,
                      uint32_t* computed, uint32_t* stored);

int nvm_find_dir_entry_internal(NVM_INTERFACE rec, uint32_t type, uint32_t* index);
int nvm_find_dir_entry(Tcl_Interp* interp, uint32_t type, uint32_t* index);
int nvm_get_dir_info_internal(NVM_INTERFACE rec, uint32_t index, uint32_t* offset,
                              uint32_t* byte_count, uint32_t* sram, uint32_t* type,
                              uint32_t* exec_env);
int nvm_get_dir_info(Tcl_Interp* interp, uint32_t index, uint32_t* offset, uint32_t* byte_count,
                     uint32_t* sram, uint32_t* type, uint32_t* exec_env);
// Checks a directory index (code 30) and looks up the device (code 7),
// with their result texts.
bool locate_dir_entry(const NVM_INTERFACE& rec, uint32_t index, uint32_t* dev);
int find_empty_entry(NVM_INTERFACE rec, uint32_t* index);

int util_hasPXE(NVM_INTERFACE rec);
int util_hasNCSI(NVM_INTERFACE rec);
int util_hasOMX(NVM_INTERFACE rec);
int util_hasIPMI(NVM_INTERFACE rec);

uint32_t xlate_flash_virt_addr(NVM_INTERFACE rec, uint32_t physical, int force);
uint32_t xlate_flash_phy_addr(NVM_INTERFACE rec, uint32_t linear, int force);

// Flat size of a sectioned firmware file; 0 when it is not one or the
// buffer cannot hold its header.
uint32_t fw_size(NVM_INTERFACE rec, const uint8_t* buffer, uint32_t length);

uint32_t u32_from_array(int big_endian, const uint8_t* buffer, uint32_t offset);
void u32_to_array(int big_endian, uint8_t* buffer, uint32_t offset, uint32_t value);
void swap_bytes(uint32_t* words, uint32_t byte_count);

int nvm_get_vpd_info(uint32_t dev, char* manufacturer, char* v0);

int read_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                  uint32_t* read_length);
int write_bin_file(NVM_INTERFACE rec, const char* path, const uint8_t* data, uint32_t length,
                   uint32_t* written);

// The virtual NVM buffer.
extern std::vector<uint8_t> g_buf;
extern uint32_t g_file_size;
int read_from_vnvm_file(NVM_INTERFACE rec, const char* path);
void clear_gbuf();
int nvm_vnvm_access_prep(uint32_t dev);
int write_to_vnvm_file(NVM_INTERFACE rec, const char* path);

}  // namespace nvm3410
