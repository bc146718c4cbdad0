// NVM access of the 10G line engine and its knowledge of the NVM: the read
// and write wrappers over the callback record, block checksums, the image
// table lookups, the directory, the bootstrap record and the extended
// directory. Every access goes to the record of the facade call in progress.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"
#include "engine/common_nvm.h"
#include "formats/nvm46020_layout.h"

using nvm46020::extended_dir_image_t;

// The engine's side of common_nvm_read_nvram, common_nvm_dump_nvm_into_buf,
// common_nvm_delete_vpd_image and common_nvm_get_image_in_extended_dir_info
// (common_nvm.h), which reach it through diag::common_nvm().
int common_nvm_engine_read_nvram(uint32_t address, uint32_t* words, uint32_t byte_cnt,
                                 bool convert);
int common_nvm_engine_dump_nvm_into_buf(uint8_t* buf, int nvm_order, uint32_t byte_cnt,
                                        uint32_t start, uint32_t* count);
int common_nvm_engine_delete_vpd_image();
int common_nvm_engine_get_image_in_extended_dir_info(const char* part, uint32_t* offset,
                                                     uint32_t* length, uint32_t* row);
int common_nvm_write_nvram(uint32_t address, uint32_t* words, uint32_t byte_cnt, bool convert);
// Whether the adapter's driver stores each word of a write byte-reversed
// (every chip of the line), so that common_nvm_write_nvram reverses the
// words before the write and back after it.
bool common_nvm_write_reverses_words();
// The same write for words already in the driver's order (reversed where
// common_nvm_write_reverses_words): nothing is reversed on the way, and the
// words are left as the record leaves them. For callers that assemble a
// scratch copy anyway.
int common_nvm_write_nvram_driver_order(uint32_t address, uint32_t* words, uint32_t byte_cnt,
                                        bool convert);
// Kind 0 reads NVM at source + offset; kind 1 copies from the image of
// source_size bytes at address source and fails outside it; -1 otherwise.
int common_nvm_read_NVM_or_image(uint32_t kind, uint64_t source, uint64_t source_size,
                                 uint32_t offset, uint32_t* words, uint32_t byte_cnt);
uint32_t common_nvm_compute_crc(const uint32_t* words, uint32_t byte_cnt, bool convert,
                                uint32_t* crc);
int common_nvm_compute_image_crc(uint32_t offset, uint32_t byte_cnt, uint32_t* computed,
                                 uint32_t* stored);
uint32_t dg_os_swap_bytes(uint32_t* words, uint32_t byte_cnt);
uint32_t common_nvm_os_swap_bytes(uint32_t* words, uint32_t byte_cnt);
uint32_t common_nvm_get_bc_ver(uint32_t* version);
uint32_t common_nvm_fw_ver_code(uint32_t offset);
uint32_t common_nvm_xlate_flash_phy_addr(uint32_t address);
uint32_t common_nvm_xlate_flash_virt_addr(uint32_t address);
int common_nvm_fix_shmem_offset_for_older_versions();
int common_nvm_init_npar_nvm_image(uint32_t kind);
void print_buffer(const uint8_t* bytes, uint32_t length);

// Image table.
uint32_t common_nvm_image_table_size();
int common_nvm_find_entry_in_image_table(uint32_t type, uint32_t* row);
int dg_find_image_type(NVM_INTERFACE rec, const char* option, uint32_t tag, uint32_t* type);
int is_swim_image(uint32_t type);
int common_nvm_nvm_is_legacy_iscsi_image(const uint8_t* header, uint32_t size);
int common_nvm_is_bcv_image_type(const uint8_t* image, uint32_t size);

// Directory and bootstrap.
int common_nvm_nvm_get_dir_info(uint32_t n, uint32_t* start, uint32_t* byte_cnt,
                                uint32_t* sram_addr, uint32_t* type, uint32_t* exec_env);
int common_nvm_nvm_find_dir_entry(uint32_t type, uint32_t* index, uint32_t* start);
int common_nvm_find_empty_entry(uint32_t* index);
int common_nvm_update_dir_entry(uint32_t n, uint32_t start, uint32_t byte_cnt, uint32_t sram_addr,
                                uint32_t type, uint32_t exec_env);
// Points entry n at start after its image was moved there; the old place
// may already be overwritten.
int common_nvm_repoint_moved_dir_entry(uint32_t n, uint32_t start);
int common_nvm_update_bootstrap(uint32_t sram_addr, uint32_t byte_cnt, uint32_t start);
int common_nvm_delete_bc_and_ncsi_images();
// image: a whole-NVM image of size bytes in host-order words.
int isDirEntryThereInFile(const uint8_t* image, uint32_t size, uint32_t type);
int dg_doNCSIMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size);
int dg_doUBAMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size);
int dg_doKCFMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size);
int dg_doImageTypeMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size, uint32_t type);
int dg_doFCOEMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size);

// Extended directory.
int common_nvm_nvm_parse_extended_dir_image(uint32_t start, uint32_t byte_cnt,
                                            extended_dir_image_t* out);
int common_nvm_nvm_find_extended_dir_entry(uint32_t type, const extended_dir_image_t* dir,
                                           int32_t* index, uint32_t* start, uint32_t* sram_addr,
                                           uint32_t* byte_cnt, uint32_t* exec_env);
int common_nvm_nvm_find_image_in_extended_dir(uint32_t* present, uint32_t type, uint32_t* start,
                                              uint32_t* byte_cnt, int32_t* index);
int nvm_find_extended_dir_entry(NVM_INTERFACE rec, uint32_t type, uint32_t* index);
int common_nvm_validate_extended_dir_byte_cnt();
int common_nvm_nvm_delete_extended_dir_entry(extended_dir_image_t* dir, uint32_t n,
                                             uint32_t ext_dir_start);
int common_nvm_delete_kcf_image();
// Writes the record and its checksum (780 bytes) at offset in one write.
int common_nvm_write_extended_dir(uint32_t offset, const extended_dir_image_t& dir);

// Whether the directory (and the extended directory it names) is sound
// enough to be changed: checksums match, every entry in use lies inside
// the NVM and no two images overlap. Writers refuse to touch anything else.
bool common_nvm_directory_is_sound();
