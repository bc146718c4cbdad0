// VPD fixtures: raw VPD blocks and images laid out byte by byte (not with
// the code under test), and a fake NVM of the 10G line engine that holds a
// VPD block at 0x540 and a "VPD" image in its extended directory, with
// injected failures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/common_nvm.h"

namespace testsupport {

using VpdBytes = std::vector<uint8_t>;
using VpdKeyword = std::pair<std::string, std::string>;  // keyword, data

// How the RV checksum of a block is made.
enum class VpdChecksum { from_start, from_vpd_r, wrong };

// A 256-byte block: 0x82 with name and its zero, 0x90, the keywords as
// given, RV filling VPD-R up to byte 126, 0x78 at 127.
VpdBytes vpd_block(const std::string& name, const std::vector<VpdKeyword>& keywords,
                   VpdChecksum checksum = VpdChecksum::from_start);

// A VPD image of declared size S in byte order: revision word (host order),
// 0x82 and name, 0x90 and VPD-R, RV, 0x78 at byte 3 + S.
VpdBytes vpd_image(const std::string& name, const std::vector<VpdKeyword>& keywords, uint32_t size,
                   uint32_t revision = 1);

// Sum of bytes [from, to] modulo 256.
uint8_t byte_sum(const VpdBytes& b, size_t from, size_t to);

class FakeVpdNvm : public diag::CommonNvm {
 public:
  static constexpr uint32_t kImageTableVpdRow = 7;
  static constexpr uint32_t kVpdImageOffset = 0x4000;

  FakeVpdNvm();

  // The VPD block at 0x540.
  void set_block(const VpdBytes& block);
  VpdBytes block() const;
  // Stores an image as the extended directory's "VPD" entry (its directory
  // length is the image's size plus a trailing word, S + 8).
  void set_image(const VpdBytes& image);
  // The stored image (directory length - 4 bytes); empty when none.
  VpdBytes image() const;
  bool image_present() const { return image_present_; }

  // Fault injection: the n-th call (from 1) of the kind fails; 0 never.
  int fail_read_nvram = 0;
  int fail_program_nvm = 0;
  int fail_prog_image = 0;
  int fail_delete = 0;
  bool prog_image_always_fails = false;
  bool no_vpd_row = false;

  // Byte counts programmed into the extended directory, in order.
  std::vector<uint32_t> prog_image_sizes;
  std::vector<uint32_t> prog_image_rows;
  int read_nvram_calls = 0;
  int program_nvm_calls = 0;
  int delete_calls = 0;
  std::vector<bool> read_swap_flags;

  int read_nvram(uint32_t offset, uint32_t* buf, uint32_t byte_cnt, bool swap) override;
  int program_nvm(const uint8_t* data, uint32_t byte_cnt, uint32_t offset, uint32_t flags,
                  uint32_t* out) override;
  int get_image_in_extended_dir_info(const char* name, uint32_t* offset, uint32_t* length,
                                     uint32_t* table_index) override;
  int dump_nvm_into_buf(uint8_t* buf, int convert, uint32_t byte_cnt, uint32_t offset,
                        uint32_t* count) override;
  int delete_vpd_image() override;
  int prog_image_in_extended_dir(const uint8_t* image, uint32_t byte_cnt, uint32_t table_index,
                                 uint32_t arg1, uint32_t arg2, uint32_t arg3,
                                 uint32_t arg4) override;

  std::vector<uint8_t> nvm;

 private:
  bool image_present_ = false;
  uint32_t image_length_ = 0;  // the directory's length
  int prog_image_calls_ = 0;
};

}  // namespace testsupport
