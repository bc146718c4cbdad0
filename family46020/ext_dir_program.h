// Programming an image into the extended directory of a family 46020 NVM
// from the management API's back-end, through the raw NVM access: the room
// check and place search (which compacts the image area), preparing the
// image, the check of a boot agent's ROM headers and the rewrite of the
// extended directory. NVM data stays in NVM byte order; the words that are
// interpreted are converted one by one. Results are management-API codes.
#pragma once

#include <cstdint>
#include <memory>

#include "family46020/family46020.h"
#include "formats/nvm46020_layout.h"

namespace family46020 {

constexpr uint32_t kNoRoom = 241;
constexpr uint32_t kBadBootAgent = 228;
// Directory entry 15's code word for an extended directory block.
constexpr uint32_t kExtDirCodeWord = 0xE100030C;

// The extended directory as stored: count, total, 64 entries of 12 bytes.
using ExtDirBlock = uint8_t[nvm46020::kExtDirRecordSize];

// 0 when byte_cnt bytes (CRC word included) fit, 241 when they do not,
// 235 when the extended directory cannot be found, or a read status.
uint32_t enough_room(ADAPTER_INFO* r, uint32_t type, uint32_t byte_cnt);
// A place for an image of byte_cnt bytes (without its CRC word), moving
// images down to close holes; ext_dir receives the NVM's extended directory
// as the search last read it. 0 with *start; 241 no room (*start is all
// ones when the room check refused); 58, 1, or a read or write status.
uint32_t common_nvm_find_room(ADAPTER_INFO* r, uint32_t type, uint32_t byte_cnt,
                              ExtDirBlock ext_dir, uint32_t* start);

// An image ready to be written: the caller's bytes, or the flat image of a
// sectioned file (owned here).
struct PreparedImage {
  const uint8_t* data = nullptr;
  uint32_t byte_cnt = 0;
  uint32_t load_addr = 0;
  std::unique_ptr<uint8_t[]> flat;
};
// 0; 1 when the flat image cannot be allocated; 5 for a sectioned file
// that does not fit its own sections; 228 for a boot agent whose ROM
// headers do not carry the port's ids; a read status.
uint32_t common_nvm_perform_image_manipulation(ADAPTER_INFO* r, const uint8_t* buffer,
                                               uint32_t byte_cnt, uint32_t type,
                                               uint32_t exec_env, PreparedImage* out);
// 0 when every image of the chain carries the ids, else 228. Changes nothing.
uint32_t common_nvm_update_uba_hdr(const uint8_t* rom, uint64_t size, uint16_t vendor,
                                   uint16_t device);
// Sets the type's entry (the last one when the type is new: the caller has
// raised the count) and the total, writes the block with its checksum and
// points directory entry 15 at it. 0, 5, or a status.
uint32_t common_nvm_nvm_update_extended_dir_image(ADAPTER_INFO* r, uint8_t* ext_dir, uint32_t type,
                                                  uint32_t byte_cnt, uint32_t start,
                                                  uint32_t load_addr, uint32_t old_byte_cnt,
                                                  uint32_t exec_env);
// Programs the image of that type (the FCoE set for FEB_CFG) into the
// extended directory, creating the directory when there is none. flag is
// not used. 0, 36 for a type the image table does not know, or a status.
uint32_t common_nvm_prog_image_in_extended_dir(ADAPTER_INFO* r, const uint8_t* buffer,
                                               uint32_t byte_cnt, uint32_t type, uint32_t flag);

}  // namespace family46020
