// Test NVM images of the 10G line (family 46020), built from the NVM map on
// their own (not with the engine's code): bootstrap record, 16-entry
// directory, extended directory, the fixed configuration blocks of each
// path and images with their trailing CRC words, for W5, W6 and W7. The
// validator checks an image just as independently.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

enum class NvmGen { W5, W6, W7 };

using NvmBytes = std::vector<uint8_t>;

// A payload of n bytes (a multiple of 4) with a version text at offset 16
// and the version code word at offset 28; other bytes follow a pattern.
NvmBytes nvm_payload(uint32_t n, const std::string& text16 = "", uint32_t version_word = 0,
                     uint8_t seed = 1);

class Nvm46020Builder {
 public:
  Nvm46020Builder(NvmGen gen, uint32_t nvm_size);

  // Images are placed one after the other from the image-area start (or at
  // at, when given); the builder appends each image's CRC word. Each call
  // returns the image's NVM offset.
  uint32_t add_dir_image(uint32_t type, uint32_t exec_env, const NvmBytes& payload,
                         uint32_t sram_addr = 0, int slot = -1, uint32_t at = 0);
  uint32_t add_ext_image(uint32_t type, uint32_t exec_env, const NvmBytes& payload,
                         uint32_t sram_addr = 0, uint32_t at = 0);
  // The first-stage bootcode, described by the bootstrap record.
  uint32_t set_bc1(const NvmBytes& payload, uint32_t sram_addr = 0x8000);
  // Where the extended directory block goes (default: after the images).
  void place_ext_dir_at(uint32_t offset) { ext_dir_at_ = offset; }
  // PCI id words of port 0 of each path (vendor << 16 | device).
  void set_pci_ids(uint32_t ids, uint32_t subsys) { pci_ids_ = ids; subsys_ = subsys; }
  // Bytes (NVM order) or a word inside the fixed blocks, laid in before the
  // blocks are sealed; later calls win.
  void set_fixed_bytes(uint32_t at, const NvmBytes& bytes) { fixed_.push_back({at, bytes}); }
  void set_fixed_word(uint32_t at, uint32_t value);

  // The image in NVM byte order.
  NvmBytes build() const;
  uint32_t ext_dir_offset() const { return ext_dir_offset_; }
  uint32_t image_area_start() const;

 private:
  struct Image {
    uint32_t type, exec_env, sram, start;
    NvmBytes bytes;  // payload and CRC word
    int slot;
  };
  uint32_t place(uint32_t length, uint32_t at);

  NvmGen gen_;
  uint32_t size_;
  uint32_t next_;
  std::vector<Image> dir_;
  std::vector<Image> ext_;
  bool has_bc1_ = false;
  Image bc1_{};
  uint32_t ext_dir_at_ = 0;
  mutable uint32_t ext_dir_offset_ = 0;
  std::vector<std::pair<uint32_t, NvmBytes>> fixed_;
  uint32_t pci_ids_ = 0x1F5B46B0;
  uint32_t subsys_ = 0x00011F5B;
};

// Each 32-bit word byte-reversed: NVM order to host order and back.
NvmBytes nvm_swap_words(const NvmBytes& image);

// Big-endian word and the stored CRC check of a block of the image.
uint32_t nvm_be32(const NvmBytes& image, uint32_t at);
void nvm_put_be32(NvmBytes& image, uint32_t at, uint32_t value);
// Recomputes the CRC word of the block [at, at + n).
void nvm_seal(NvmBytes& image, uint32_t at, uint32_t n);

// Every problem found, one text each; empty when the image is sound.
std::vector<std::string> validate_nvm46020(const NvmBytes& image, NvmGen gen,
                                           bool host_order = false);
// Whether faults is the one fault a torn request over a record written in
// place leaves: the bootstrap, the directory or the extended directory
// failing its CRC.
inline bool torn_record(const std::vector<std::string>& faults) {
  return faults.size() == 1 && (faults[0] == "bootstrap CRC" || faults[0] == "directory CRC" ||
                                faults[0] == "extended directory CRC");
}

}  // namespace testsupport
