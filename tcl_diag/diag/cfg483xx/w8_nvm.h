// The engine's read-only view of a fourth-generation (W8) NVM: its image
// table, the two management-firmware bundles, the NVM directory and the
// choice of its active copy, image lookup and reads, and the 32-byte image
// header of a single-image upload (the engine's small file and memory
// helpers are in tcl_diag/diag/w8_files.h). All NVM access goes through the engine callback record of the
// facade call in progress; nothing here writes the NVM.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "tcl_diag/diag/w8_files.h"

struct w8_image_row {
  char name[32];
  char option[32];
  uint32_t type;
};

constexpr uint32_t kW8ImageTableRows = 47;
extern const w8_image_row g_image_table_w8[kW8ImageTableRows];

// The kind of a W8 upload.
enum upgrade_type_e : uint32_t { kUpgradeMfwBundle = 0, kUpgradeSingleImage = 1 };

namespace w8engine {
constexpr uint32_t kDirBase = 0x2000;
constexpr uint32_t kDirStride = 0x1000;
constexpr uint32_t kDirBufferSize = 4096;
constexpr uint32_t kDirHead = 12;
constexpr uint32_t kDirEntry = 20;
// A copy with more images is never the active directory.
constexpr uint32_t kMaxActiveDirImages = 149;
constexpr uint32_t kImageHeaderMagic = 0x669955AA;
constexpr uint32_t kBundleMagic = 0xBDBDBDBD;
constexpr uint32_t kImageHeaderSize = 32;

// Engine NVM access through the current callback record: 0 or -1. Four-byte
// transfers use the record's dword operations, others its block ones; with
// swap the bytes of each word are reversed. W8 writes never swap.
// A range beyond the NVM is refused before anything is allocated or read.
int nvm_read(uint32_t offset, void* out, uint32_t byte_count, bool swap);
// Where the bridge published no NVM size, no part of the family is larger.
constexpr uint64_t kUnknownNvmCeiling = 64ull << 20;
// Whether byte_count bytes from offset lie inside the NVM (its size as the
// bridge published it).
bool nvm_range_fits(uint64_t offset, uint64_t byte_count);
int nvm_write(uint32_t offset, const void* data, uint32_t byte_count);
// nvm_write of a buffer the caller owns: whole aligned words go out as
// they stand (never swapped, so left as they were), others as nvm_write.
int nvm_write_own(uint32_t offset, uint8_t* data, uint32_t byte_count);

// Little-endian words of an engine buffer.
uint32_t word_at(const uint8_t* buffer, uint32_t offset);
void set_word_at(uint8_t* buffer, uint32_t offset, uint32_t value);

// The directory's image count and its idx-th entry fields, clipped to the
// 4096-byte buffer.
uint32_t dir_count(const uint8_t* dir);
}  // namespace w8engine

// Image table.
uint32_t common_nvm_image_table_size_w8();
int find_image_in_table_by_name(const char* name, uint32_t* index);
int find_image_in_table(const char* option, uint32_t* index);
int image_name_2_type(const char* name, uint32_t* type);
int find_image_name_by_type(uint32_t type, char* name_out);
uint32_t get_alt_image_type(uint32_t bundle, uint32_t type);
int is_in_mfw_bundle_id(uint32_t type, uint32_t bundle);

// Directory.
// The NVM checksum of byte_count bytes taken as whole words (a partial last
// word counts whole, so the buffer must hold it).
void compute_crc_from_buf(const uint32_t* words, uint32_t byte_count, uint32_t* crc);
int nvm_compute_crc(uint32_t nvm_offset, uint32_t byte_count, uint32_t* crc);
int validate_dir(uint32_t copy, uint32_t count);
int get_active_dir(uint32_t* copy, uint32_t* next_mfw);
int secure_nvm_dir(uint32_t copy, uint8_t* dir);
int init_nvm_dir(uint8_t* dir);
// The caller frees *dir with os_if_free, also after a failure.
int alloc_and_get_nvm_dir(uint8_t** dir, uint32_t* copy, uint32_t* next_mfw);
int find_image_by_type_in_dir(const uint8_t* dir, uint32_t type, uint32_t* index);
int find_image_by_name_in_dir(const uint8_t* dir, const char* name, uint32_t* index);
int nvm_find_image(uint32_t type, uint32_t* nvm_offset, uint32_t* length, const uint8_t* dir);

// Image bytes from NVM (from_buffer 0) or from a buffer.
int image_read(uint8_t from_buffer, uint32_t nvm_base, const uint8_t* buffer, uint32_t offset,
               void* out, uint32_t byte_count);

// The header to send before a single image, or the image itself when it
// carries one (or for a bundle); null on bad arguments.
uint8_t* create_image_header(uint8_t* data, uint32_t length, uint32_t table_index,
                             uint32_t upgrade_type, uint8_t* header);

