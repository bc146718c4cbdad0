// Placing one image in the NVM: does a file fit, compaction to make room,
// programming, and the directory entry or bootstrap record with its CRC.
// Also the raw dump and the user block.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"

namespace nvm3410 {

int enough_room(NVM_INTERFACE rec, uint32_t type, uint32_t needed);
// 0 with *fits; 1 for a plain file whose option names no row, a device that
// cannot be prepared, or (code 26) a record that overruns the file.
int image_fit(NVM_INTERFACE rec, const uint8_t* file, uint32_t length, const char* option,
              const uint32_t* exclude, int* fits);
int find_room(NVM_INTERFACE rec, uint32_t type, uint32_t image_length, uint32_t* offset);
int update_dir_entry(NVM_INTERFACE rec, uint32_t index, uint32_t offset, uint32_t byte_count,
                     uint32_t sram, uint32_t type, uint32_t exec_env);
int update_bootstrap(NVM_INTERFACE rec, uint32_t sram, uint32_t byte_count, uint32_t offset);
int prog_image_by_idx(NVM_INTERFACE rec, const uint8_t* image, uint32_t length, int row);
int nvm_program_image_internal(NVM_INTERFACE rec, const uint8_t* image, uint32_t length,
                               uint32_t type);
int nvm_program_image(Tcl_Interp* interp, const uint8_t* image, uint32_t length, uint32_t type);
uint32_t ipmi_cfg_table_location(Tcl_Interp* interp, uint32_t version_code);
int create_user_block(NVM_INTERFACE rec, const uint8_t* buffer, uint32_t byte_count);
// buffer holds the aligned range (length + 8 bytes is always enough).
int nvm_dump_nvm_internal(NVM_INTERFACE rec, uint8_t* buffer, int nvm_order, uint32_t length,
                          uint32_t start, uint32_t* count);
int nvm_dump_nvm(Tcl_Interp* interp, uint8_t* buffer, int nvm_order, uint32_t length,
                 uint32_t start, uint32_t* count);

}  // namespace nvm3410
