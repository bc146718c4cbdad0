// Room finding in the image area of a 10G line NVM: whether an image fits
// at all, and a place for it, compacting the area as the search goes (each
// image in front of a hole too small is moved down and repointed). The SWIM
// image the management firmware runs from and the BDN image stay where
// they are unless a dry run shows no place can be found without moving
// them. Valid only inside an engine call.
#pragma once

#include <cstdint>

#include "formats/nvm46020_layout.h"

using nvm46020::extended_dir_image_t;

// 1 when an image of byte_cnt bytes (CRC word included) fits, 2 when it
// fits only after the SWIM images go (MFW1 with a tag list), else 0.
int enough_room(int is_w5x, uint32_t type, uint32_t byte_cnt, const uint32_t* tags,
                uint32_t tag_count);
// 0 with the place in *start; -1 no room (*start is -1 when the room check
// refused); -2 no buffer for a move. ext_dir (may be null) receives the
// parsed extended directory.
int common_nvm_find_room(uint32_t type, uint32_t byte_cnt, extended_dir_image_t* ext_dir,
                         uint32_t reserved_start, uint32_t reserved_len, uint32_t* start);
// The same search on copies, moving nothing fixed and writing nothing:
// 0 when a place exists, else -1.
int common_nvm_find_room_virtual(uint32_t type, uint32_t byte_cnt, uint32_t reserved_start,
                                 uint32_t reserved_len, uint32_t* cursor, uint32_t version);
int active_swim_image(uint32_t type, uint32_t start, uint32_t version);
int fixed_offset_image(uint32_t type, uint32_t start, uint32_t version);
