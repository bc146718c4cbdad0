// Version texts of the images in a 10G line NVM, read from the NVM or from
// an image file in memory: one text per image kind, the walk of a boot
// agent's option-ROM chain (with the EFI drivers' versions, expanded where
// compressed) and the helpers of both. Free of the engine and the
// interpreter; the reader says where the words come from and how far the
// image goes, and nothing is read outside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nvm46020 {

// Where an image's words come from.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  // byte_cnt bytes (whole words) at offset of the image into words, each a
  // host-order value; 0, or non-zero on failure.
  virtual int read(uint64_t offset, uint32_t* words, uint32_t byte_cnt) = 0;
  // How many bytes the image may have; reads beyond fail.
  virtual uint64_t size() const = 0;
};

// An image held in memory in host-order words.
class BufferReader : public ImageReader {
 public:
  BufferReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  int read(uint64_t offset, uint32_t* words, uint32_t byte_cnt) override;
  uint64_t size() const override { return size_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// Where the readers' messages go ("invalid EFI image\n" and the like).
using Say = void (*)(const char* text);

constexpr int kRomSlots = 9;
extern const char* const kRomSlotNames[kRomSlots];

// The largest EFI driver a boot-agent ROM may expand to.
constexpr uint32_t kMaxEfiImage = 16u << 20;

// Fills text (size bytes, at least 50) for the image kind name; empty when
// a read fails. Returns 0, or -1 when a read failed.
int fw_ver_text(ImageReader& image, const char* name, char* text, size_t size, Say say);
// The ROM chain walk: nine version words and names; slots whose kind is
// absent keep what the caller put there. 0 or a failure code.
int rom_image_versions(ImageReader& image, uint32_t versions[kRomSlots],
                       const char* names[kRomSlots], Say say);
// The version of the EFI driver in the ROM image at rom_offset of
// rom_length bytes. 0 or -1.
int efi_driver_version(ImageReader& image, uint64_t rom_offset, uint64_t rom_length,
                       uint32_t* version, Say say);

}  // namespace nvm46020
