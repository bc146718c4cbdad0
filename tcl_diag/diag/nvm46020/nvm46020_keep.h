// What a whole-NVM image written over a 10G line adapter takes from the
// adapter's present NVM: its hardware and feature configuration, its MAC
// pairs and its iSCSI and FCoE boot-configuration blocks. The image buffer
// starts at NVM offset 0, so its offsets are NVM offsets; with nvm_order its
// words are big-endian (as a dump holds them), else host order. Nothing is
// written outside the first length bytes of the buffer. Valid only inside
// an engine call.
#pragma once

#include <cstdint>

// Carries the feature block, the shared hardware words and both port
// hardware sections of each path, leaving the port's first three MAC pairs
// to the image. 0, or the failing read's code.
int common_nvm_keep_nvm_config(uint32_t length, uint32_t* image, int nvm_order);
// Carries the MAC pair whose lower word is at offset (erased pairs become
// zeros). 0, or the failing read's code.
int common_nvm_keep_mac(uint32_t offset, uint32_t length, uint32_t* image, int nvm_order);
// An image the boot-block carry reads and changes without it lying in
// one buffer: its words, as they lie in memory, at word-aligned offsets
// below length().
class CarriedImage {
 public:
  virtual uint32_t length() const = 0;
  virtual uint32_t word(uint32_t at) const = 0;
  // Puts count words at at; false when they cannot be kept.
  virtual bool put(uint32_t at, const uint32_t* words, uint32_t count) = 0;

 protected:
  ~CarriedImage() = default;
};

// kind 1 iSCSI, 0 FCoE: each function's boot-configuration block is
// carried when the image has a block of that kind of the same length.
// 0, or -1 when a read or the present extended directory fails.
int common_nvm_keep_iscsi_fcoe_boot_config(uint32_t length, uint32_t* image, int nvm_order,
                                           int kind);
int common_nvm_keep_iscsi_fcoe_boot_config(CarriedImage& image, int nvm_order, int kind);
