// The 10G line (family 46020) NVM engine calls that the VPD, module-list and
// HW_SET work uses, on the NVM of the adapter selected for the engine.
//
// The common_nvm_* functions forward to the engine behind diag::common_nvm().
// By default that is the family's engine, which the engine layer above
// installs at start (working on the record of the facade call in progress;
// outside a facade call its reads and writes fail); with none installed,
// every call fails. Tests install a fake NVM for a scope with
// diag::ScopedCommonNvm.
#pragma once

#include <cstdint>

namespace diag {

class CommonNvm {
 public:
  virtual ~CommonNvm() = default;
  // byte_cnt bytes at offset into buf (the four-byte read for a count of 4);
  // 0 or -1.
  virtual int read_nvram(uint32_t offset, uint32_t* buf, uint32_t byte_cnt, bool swap) = 0;
  // Programs byte_cnt bytes at offset; 0 or a status.
  virtual int program_nvm(const uint8_t* data, uint32_t byte_cnt, uint32_t offset,
                          uint32_t flags, uint32_t* out) = 0;
  // The first image-table row whose name contains name, and its image's
  // place in the extended directory; 0 or -1.
  virtual int get_image_in_extended_dir_info(const char* name, uint32_t* offset,
                                             uint32_t* length, uint32_t* table_index) = 0;
  // byte_cnt bytes from offset (rounded down to a word) into buf, which holds
  // byte_cnt rounded up to a word; each 32-bit word big-endian when convert
  // is non-zero. 0 or a status; count receives the bytes read.
  virtual int dump_nvm_into_buf(uint8_t* buf, int convert, uint32_t byte_cnt, uint32_t offset,
                                uint32_t* count) = 0;
  // Removes the VPD image's directory entry; 0 or -1.
  virtual int delete_vpd_image() = 0;
  // Programs an image of the given image-table row into the extended
  // directory; 0 or a status.
  virtual int prog_image_in_extended_dir(const uint8_t* image, uint32_t byte_cnt,
                                         uint32_t table_index, uint32_t arg1, uint32_t arg2,
                                         uint32_t arg3, uint32_t arg4) = 0;
};

// The engine calls go here.
CommonNvm& common_nvm();
// The default engine: the one installed by set_default_common_nvm, else
// one that supports nothing.
CommonNvm& default_common_nvm();
// Installs the default engine (not owned).
void set_default_common_nvm(CommonNvm* nvm);
// Installs nvm (not owned); null goes back to the default.
void set_common_nvm(CommonNvm* nvm);

class ScopedCommonNvm {
 public:
  explicit ScopedCommonNvm(CommonNvm& nvm);
  ~ScopedCommonNvm();
  ScopedCommonNvm(const ScopedCommonNvm&) = delete;
  ScopedCommonNvm& operator=(const ScopedCommonNvm&) = delete;

 private:
  CommonNvm* previous_;
};

}  // namespace diag

int common_nvm_read_nvram(uint32_t offset, uint32_t* buf, uint32_t byte_cnt, bool swap);
int common_nvm_program_nvm(const uint8_t* data, uint32_t byte_cnt, uint32_t offset,
                           uint32_t flags, uint32_t* out);
int common_nvm_get_image_in_extended_dir_info(const char* name, uint32_t* offset,
                                              uint32_t* length, uint32_t* table_index);
int common_nvm_dump_nvm_into_buf(uint8_t* buf, int convert, uint32_t byte_cnt, uint32_t offset,
                                 uint32_t* count);
int common_nvm_delete_vpd_image();
int common_nvm_prog_image_in_extended_dir(const uint8_t* image, uint32_t byte_cnt,
                                          uint32_t table_index, uint32_t arg1, uint32_t arg2,
                                          uint32_t arg3, uint32_t arg4);
