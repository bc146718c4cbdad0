// The fourth-generation NVM directory (two copies, each with its checksum),
// the NVM checksum, the 32-byte image header and the image table; and the
// image store that replaces an image through a secure upload.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace w8dir {

constexpr uint32_t kCopyBase = 0x2000;  // copy 0 ("DIR1"); copy 1 ("DIR2") one page higher
constexpr uint32_t kPage = 4096;
constexpr uint32_t kHeader = 12;        // sequence, count, reserved
constexpr uint32_t kEntry = 20;         // type, offset, length, SRAM load, SRAM run
constexpr uint32_t kMaxCandidateCount = 99;
constexpr uint32_t kMaxEntries = 204;   // 12 + 204 x 20 + 4 = 4096
constexpr uint32_t kErasedSeq = 0xFFFFFFFF, kInvalidSeq = 0xFFFFFFFE;

constexpr uint32_t copy_base(uint32_t copy) { return kCopyBase + copy * kPage; }

// Image header words.
constexpr uint32_t kImageMagic = 0x669955AA;
constexpr uint32_t kImageHeaderVersion = 3;
constexpr uint32_t kImageHeaderSize = 32;
constexpr uint32_t kBundleMagic = 0xBDBDBDBD;

// Image types the back-end asks for.
constexpr uint32_t kTypeNvmCfg1 = 10, kTypeDir1 = 12, kTypeDir2 = 19, kTypeDefaultCfg = 26,
                   kTypeMeta = 28;

struct ImageRow {
  const char* name;
  const char* option;
  uint32_t type;
};
// The 47 rows of the image table, in their order.
const std::vector<ImageRow>& image_table();
// The row whose option is exactly the text, or null.
const ImageRow* find_option(const char* option);

// The 32-byte header of an image of the type and data length.
std::vector<uint8_t> image_header(uint32_t type, uint32_t length);

// Reads NVM bytes: 0 or a failure code.
using Reader = std::function<uint32_t(uint32_t offset, uint32_t length, uint8_t* out)>;
struct Readers {
  Reader header;  // the two 8-byte copy headers
  Reader body;    // everything else
};

// 0 when the copy's stored checksum matches, else 1.
uint32_t validate(const Readers& nvm, uint32_t copy, uint32_t count);
// 0 with the copy to use and its next-MFW bit, or 1 when none is valid.
uint32_t active_copy(const Readers& nvm, uint32_t* copy, uint32_t* next_mfw);
// Reads the copy into the 4096-byte buffer and checks it: 0 or 1.
uint32_t read_copy(const Readers& nvm, uint32_t copy, uint8_t* dir);
// The default directory (sequence 1, the directory image itself).
void fill_default(uint8_t* dir);
// The directory to use (the default one when no copy is valid): 0 or 1.
uint32_t load(const Readers& nvm, std::vector<uint8_t>& dir);
// The first entry of the type in a loaded directory: 0, or 1 when absent.
uint32_t find(const std::vector<uint8_t>& dir, uint32_t type, uint32_t* offset, uint32_t* length,
              uint32_t* index);

}  // namespace w8dir

// The NVM checksum of count bytes (a multiple of 4).
uint32_t compute_crc_from_buf(const uint8_t* buffer, uint32_t count, uint32_t* crc);
uint32_t nvm_compute_crc(const char* ifname, uint32_t offset, uint32_t count, uint32_t* crc);
uint32_t validate_dir(const char* ifname, uint32_t copy, uint32_t count);
uint32_t get_active_dir(const char* ifname, uint32_t* copy, uint32_t* next_mfw);
uint32_t init_nvm_dir(const char* ifname, uint8_t* dir);
uint32_t secure_nvm_dir(const char* ifname, uint32_t copy, uint8_t* dir);
// Fills dir with the 4096-byte directory in use: 0 or 1.
uint32_t alloc_and_get_nvm_dir(const char* ifname, std::vector<uint8_t>& dir);
// The first entry of the type; the directory is read when none is given.
uint32_t nvm_find_image(const char* ifname, uint32_t type, uint32_t* offset, uint32_t* length,
                        const std::vector<uint8_t>* dir);
uint32_t nvm_find_image_and_index(const char* ifname, uint32_t type, uint32_t* offset,
                                  uint32_t* length, const std::vector<uint8_t>* dir,
                                  uint32_t* index);
// Uploads an image with its header (image set) or a bundle: 0 or 1.
uint32_t secure_nvm_upgrade(const char* ifname, const uint8_t* header, const uint8_t* data,
                            uint32_t length, bool image);
// Replaces the image named by its option ("-cfg", "-def_cfg", ...): 0 or 1.
uint32_t nvm_store_cfg(const char* ifname, const char* option, const uint8_t* data,
                       uint32_t length);
// Reads the stored nvm_cfg1 image (4240 bytes) into image; a failed search
// logs find_text, a failed read logs read_text with the status (%d). 0 or
// the failing step's status.
uint32_t read_nvm_cfg1_image(const char* ifname, std::vector<uint8_t>& image,
                             const char* find_text, const char* read_text);
