/*
 * Finds room for images in NVM, moves other images together when the gaps are too small, programs
 * the data and points the directory or bootstrap record at it. prog_image_by_idx drives this: it
 * flattens a sectioned file, picks a directory entry, calls find_room, programs, and then updates
 * the pointer. That order matters, since an offset is recorded only after the data at it has been
 * written. Layout is a snapshot of the NVM's own records and goes stale with each update, so it is
 * read afresh where needed. Apart from enough_room, which answers 1 for yes, the int routines that
 * act on NVM return 0 for success.
 */
#include "nvm3410/placement.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvm3410/cfg_model.h"
#include "nvm3410/cfg_options.h"
#include "nvm3410/engine_env.h"
#include "nvm3410/layout.h"
#include "nvm3410/records.h"
#include "nvm3410/writer.h"
#include "engine/engine_console.h"

namespace nvm3410 {

namespace {

// One directory entry in stored word order; a count() of 0 marks it free.
struct Entry {
  uint32_t sram, attr, offset;
  uint32_t count() const { return attr & kByteCountMask; }
  uint32_t type() const { return attr & kTypeMask; }
};

// Boot code has no directory entry, so its three bootstrap words are kept beside the entries. Its
// length is in words, not bytes, and on buffered flash its offset is a physical address, unlike
// the entry offsets.
struct Layout {
  uint32_t boot_sram = 0, boot_words = 0, boot_offset = 0;
  Entry entries[kDirEntries] = {};
};

bool read_layout(const NVM_INTERFACE& rec, uint32_t dev, Layout& l) {
  uint32_t boot[3], dir[kDirEntries * 3];
  // The first read starts at 4 to skip the bootstrap magic and stops before its CRC word.
  if (!nvm_read_blk(rec, dev, 4, 12, boot) ||
      !nvm_read_blk(rec, dev, kDirOffset, kDirEntries * kDirEntrySize, dir))
    return false;
  l.boot_sram = boot[0];
  l.boot_words = boot[1];
  l.boot_offset = boot[2];
  for (uint32_t i = 0; i < kDirEntries; ++i) l.entries[i] = {dir[3 * i], dir[3 * i + 1], dir[3 * i + 2]};
  return true;
}

// An unknown size becomes 0, which makes the fit checks fail instead of letting an image through.
uint32_t nvm_size_of(const NVM_INTERFACE& rec) {
  uint32_t size = 0;
  return toe_int(rec, "NVM_SIZE", &size) ? size : 0;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// With a tag that two rows share, the first one wins: the ISB_CFG tag gives row 5, not row 6.
int first_row_with_tag(uint32_t tag) {
  for (int r = 0; r < kImgRows; ++r)
    if (img_table[r].tag == tag) return r;
  return -1;
}
int first_row_of_type(uint32_t type) {
  for (int r = 0; r < kImgRows; ++r)
    if (img_table[r].type == type) return r;
  return -1;
}

// Estimates the space an image takes, rounded up to whole words: a plain image of 1001 bytes
// counts as 1008. Sectioned files are measured by their flat size, since that is the form
// programmed.
uint64_t image_size(const NVM_INTERFACE& rec, const uint8_t* image, uint32_t length) {
  const uint32_t flat = fw_size(rec, image, length);
  const uint64_t size = flat ? uint64_t(flat) + 8 : uint64_t(length) + 4;
  return (size + 3) & ~uint64_t(3);
}

}  // namespace

// Adds up sizes and does not ask whether the free space is in one piece; find_room closes the
// gaps. The image of the given type is left out because it is being replaced. A failed device
// lookup or read also gives 0.
int enough_room(NVM_INTERFACE rec, uint32_t type, uint32_t needed) {
  uint32_t dev = 0;
  Layout l;
  if (!prepare_device(rec, &dev) || !read_layout(rec, dev, l)) return 0;
  uint64_t total = uint64_t(kImageAreaOffset) + needed;
  for (const Entry& e : l.entries)
    if (e.type() != type) total += e.count();
  if (type != kTypeBootCode) total += uint64_t(l.boot_words) * 4;
  return total <= nvm_size_of(rec) ? 1 : 0;
}

// The return value says whether the question could be answered; the answer itself goes to *fits.
// Each table row gets a new size from the file and an old size from NVM, and the new one, if there
// is one, replaces the old in the total. exclude is a list of tags ended by a zero.
int image_fit(NVM_INTERFACE rec, const uint8_t* file, uint32_t length, const char* option,
              const uint32_t* exclude, int* fits) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev) || !file) return 1;
  uint64_t fresh[kImgRows] = {}, old[kImgRows] = {};
  bool drop_xlib = false;
  uint64_t pos = 0;
  while (pos + 4 <= length) {
    if (le32(file + pos) != kBootstrapMagic) {
      // No record magic at the very start means the file is a single bare image, whose row must
      // come from the option.
      if (pos != 0) break;  // bytes after the last record
      int row = -1;
      // Rows with an empty option are passed over, as they have no switch to match.
      for (int r = 0; r < kImgRows && row < 0; ++r)
        if (option && img_table[r].option[0] && strcmp(img_table[r].option, option) == 0) row = r;
      if (row < 0) return 1;
      fresh[row] = image_size(rec, file, length);
      break;
    }
    if (pos + 8 > length) break;
    const uint32_t version = le32(file + pos + 4);
    if (version != 1 && version != 2) break;  // no known length: the walk ends here
    _image_header_t h;
    uint32_t header = 0;
    if (!read_image_header(file, length, pos, &h, &header)) {
      fail(rec, kCodeFileFormat, "Upgrade file record runs past the end of the file.");
      return 1;
    }
    if (version == 2 && h.type == img_table[kRowNcsiCmn].tag && pos + 140 <= length &&
        le32(file + pos + 136) > 0x01000605)
      drop_xlib = true;
    const int row = first_row_with_tag(h.type);
    // A record with an unknown tag adds no size, but the walk still steps over it. If a tag occurs
    // twice, the later record's size stands.
    if (row >= 0) fresh[row] = image_size(rec, file + pos + header, h.byte_cnt);
    pos += uint64_t(header) + h.byte_cnt;
  }
  // The 552-byte IPMI configuration image plus four bytes, as find_room also adds to an image's
  // length.
  if (option && strcmp(option, "-ipmi") == 0) fresh[kRowIpmiCfg] = 556;
  for (const uint32_t* t = exclude; t && *t; ++t) {
    bool xlib_done = false;
    for (int r = 0; r < kImgRows; ++r) {
      // An excluded image loses its new size in every row carrying the tag, so what NVM already
      // holds for those rows is counted instead.
      if (img_table[r].tag == *t) fresh[r] = 0;
      if (drop_xlib && !xlib_done && img_table[r].tag == img_table[kRowNcsiXlib].tag) {
        fresh[r] = 0;
        xlib_done = true;
      }
    }
  }
  Layout l;
  if (!read_layout(rec, dev, l)) return 1;
  // Bit 31 is kept out of the word count. Boot code is row 0 and is taken from the bootstrap
  // record, so the directory search below begins at row 1.
  old[0] = uint64_t(l.boot_words & 0x7FFFFFFF) * 4;
  for (int r = 1; r < kImgRows; ++r)
    for (const Entry& e : l.entries)
      if (e.count() && e.type() == img_table[r].type) {
        old[r] = e.count();
        break;
      }
  uint64_t total = kImageAreaOffset;
  // A new image of 0x2000 bytes replacing one of 0x3000 adds 0x2000; rows absent from both add
  // nothing.
  for (int r = 0; r < kImgRows; ++r) total += fresh[r] ? fresh[r] : old[r];
  if (fits) *fits = nvm_size_of(rec) >= total ? 1 : 0;
  return 0;
}

// Sweeps a cursor up from 0x600, sliding images down until a gap is large enough. With 0x800
// needed, A at 0x600 (0x1000 bytes) is passed and the cursor goes to 0x1600. B at 0x1A00 (0x400
// bytes) leaves a gap of just 0x400, so it moves to 0x1600, and the space from 0x1A00 on is tried
// next. Moves already made remain even if the search then fails.
int find_room(NVM_INTERFACE rec, uint32_t type, uint32_t image_length, uint32_t* offset) {
  const uint64_t needed = uint64_t(image_length) + 4;
  if (needed > UINT32_MAX || !enough_room(rec, type, static_cast<uint32_t>(needed))) {
    if (offset) *offset = 0xFFFFFFFF;
    return 1;
  }
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) return 1;
  const uint64_t size = nvm_size_of(rec);
  uint64_t cursor = kImageAreaOffset;
  while (cursor < size) {
    // Read again in every round, because the previous move changed an offset.
    Layout l;
    if (!read_layout(rec, dev, l)) return 1;
    int cand = -2;  // -2 none, -1 boot code, else the entry
    // Starting at the NVM size means that, with no image left, the gap measured is the one up to
    // the end of the NVM.
    uint64_t lowest = size, cand_size = 0;
    bool at_cursor = false;
    if (type != kTypeBootCode && l.boot_words) {
      // The bootstrap record holds a physical address on buffered flash; it is made linear to
      // compare with the cursor and the directory offsets.
      const uint64_t start = xlate_flash_virt_addr(rec, l.boot_offset, 0);
      if (start >= cursor && start <= lowest) {
        lowest = start;
        cand = -1;
        cand_size = uint64_t(l.boot_words) * 4;
        at_cursor = start == cursor;
      }
    }
    for (uint32_t i = 0; i < kDirEntries && !at_cursor; ++i) {
      const Entry& e = l.entries[i];
      // The old copy of the image being replaced counts as free space, so its area may be
      // overwritten before the new image is in place.
      if (!e.count() || e.type() == type) continue;
      if (e.offset >= cursor && e.offset <= lowest) {
        lowest = e.offset;
        cand = static_cast<int>(i);
        cand_size = e.count();
        // Nothing can start lower than the cursor, so the search stops here.
        at_cursor = e.offset == cursor;
      }
    }
    // lowest is at or above the cursor in every case, so the subtraction cannot wrap.
    if (lowest - cursor >= needed) {
      if (offset) *offset = static_cast<uint32_t>(cursor);
      return 0;
    }
    // No image left to move, or one that claims to run past the NVM.
    if (cand == -2 || lowest + cand_size > size) return 1;
    if (lowest > cursor) {
      std::vector<uint32_t> moving;
      try {
        moving.resize(cand_size / 4 + 1);
      } catch (...) {
        printfWrapper("memory allocation error\n");
        return 1;
      }
      const uint32_t from = static_cast<uint32_t>(lowest), to = static_cast<uint32_t>(cursor);
      const uint32_t bytes = static_cast<uint32_t>(cand_size);
      printfWrapper("Moving image size %08X from offset %08X to %08X\n", bytes, from, to);
      printfWrapper("Reading data from %08X...\n", from);
      // The whole image is held in memory before any write, because the ranges can overlap: 0x1000
      // bytes moving from 0x1800 to 0x1600 would otherwise overwrite their own source.
      if (!nvm_read_blk(rec, dev, from, bytes, moving.data())) {
        fail(rec, kCodeReadFailed, "NVM read failed.");
        return 1;
      }
      printfWrapper("Writing data to %08X...\n", to);
      // A move that did not land is never repointed: the old copy stays valid.
      if (!nvm_write_blk(rec, dev, to, bytes, moving.data())) {
        fail(rec, kCodeUpdateFailed, "NVM write failed.");
        return 1;
      }
      printfWrapper("Updating directory...\n");
      // Only the offset changes; load address, type and environment are passed on from the
      // snapshot. update_bootstrap takes the linear offset and converts it itself.
      const int repointed =
          cand == -1 ? update_bootstrap(rec, l.boot_sram, bytes, to)
                     : update_dir_entry(rec, static_cast<uint32_t>(cand), to, bytes,
                                        l.entries[cand].sram, l.entries[cand].type(),
                                        l.entries[cand].attr & kExecEnvMask);
      if (repointed != 0) return 1;
    }
    cursor += cand_size;
  }
  return 1;
}

// Writes the entry first and then brings the directory CRC up to date by reading the directory
// back from NVM. Until the second write lands, the stored CRC does not match. A byte count of 0
// frees the entry, which is how prog_image_by_idx deletes one.
int update_dir_entry(NVM_INTERFACE rec, uint32_t index, uint32_t offset, uint32_t byte_count,
                     uint32_t sram, uint32_t type, uint32_t exec_env) {
  uint32_t dev = 0;
  if (!locate_dir_entry(rec, index, &dev)) return -1;
  const uint32_t entry[3] = {
      sram, (type & kTypeMask) | (exec_env & kExecEnvMask) | (byte_count & kByteCountMask),
      offset};
  if (!nvm_write_blk(rec, dev, kDirOffset + kDirEntrySize * index, kDirEntrySize, entry)) {
    fail(rec, kCodeUpdateFailed, "NVM write failed.");
    return -1;
  }
  uint32_t computed = 0, stored = 0;
  if (compute_image_crc(rec, kDirOffset, kDirLength, &computed, &stored) != 0 ||
      (computed != stored && !nvm_write32(rec, dev, kDirCrcOffset, computed))) {
    fail(rec, kCodeChecksum, "Update directory CRC failed.");
    return -1;
  }
  return 0;
}

// Takes a linear offset and a byte count but stores a physical address and a word count. On
// buffered flash, offset 0x600 is page 5, byte 216, and is stored as 5 * 512 + 216 = 0xAD8. A byte
// count of 0 writes a zero in place of the magic. Errors are returned without a result text, so
// the caller has to supply one.
int update_bootstrap(NVM_INTERFACE rec, uint32_t sram, uint32_t byte_count, uint32_t offset) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) return 1;
  uint32_t record[5] = {byte_count ? kBootstrapMagic : 0, sram, byte_count / 4,
                        xlate_flash_phy_addr(rec, offset, 0), 0};
  uint32_t reg = 0xFFFFFFFF;
  // The CRC covers the first four words; the fifth is where it goes.
  compute_crc(rec.interp, record, 16, 0, &reg);
  record[4] = crc_word_of(reg);
  if (!nvm_write_blk(rec, dev, kBootstrapOffset, kBootstrapLength, record)) return 1;
  printfWrapper("update bootstrap: start=%x; byte_cnt=%d; crc=0x%x\n", offset, byte_count,
                record[4]);
  return 0;
}

// The version code compares as a plain number: 0x01010500 gives the lower address, 0x01020000
// already the higher.
uint32_t ipmi_cfg_table_location(Tcl_Interp*, uint32_t version_code) {
  return version_code >= 0x01020000 ? 0x08000010 : 0x08000000;
}

namespace {

// The IPMI table address from the "IPMI_INIT" image in NVM (the lower
// address when there is none).
uint32_t ipmi_table_address(const NVM_INTERFACE& rec) {
  uint32_t index = 0, offset = 0;
  if (nvm_find_dir_entry_internal(rec, kTypeIpmiInit, &index) != 0 ||
      nvm_get_dir_info_internal(rec, index, &offset, nullptr, nullptr, nullptr, nullptr) != 0)
    return 0x08000000;
  return ipmi_cfg_table_location(rec.interp, fw_ver_code(rec, offset));
}

// Expansion ROM size option after a boot agent: 2^d >= length, d from 10 to 23.
void set_rom_size(const NVM_INTERFACE& rec, uint32_t length, bool* ok) {
  // The option text counts from 1 for 1 KB: 65536 bytes give d = 16 and the text "7", one byte
  // more gives "8".
  int d = 10;
  while (d <= 23 && (uint64_t(1) << d) < length) ++d;
  if (d > 23) return;  // no value fits; the option stays as it is
  _nvm_cfg_t cfg;
  memset(&cfg, 0, sizeof cfg);
  char text[8], message[100];
  snprintf(text, sizeof text, "%d", d - 9);
  uint8_t area = 0;
  // The chain stops at the first failure, so a configuration that could not be loaded or changed
  // is not stored. *ok is cleared on failure and otherwise left alone, keeping an earlier failure.
  if (load_cfg(rec, &cfg) != 0 || update_cfg_value(rec, &cfg, 28, text, message, &area) != 0 ||
      store_cfg(rec, &cfg, 15) != 0)
    *ok = false;
}

}  // namespace

// The directory entry is secured before find_room because find_room already rewrites NVM, and a
// full directory should be noticed before that. The entry index stays valid across the moves,
// since they update entries in place. The boot code branch returns early, as it ends in the
// bootstrap record instead of the directory.
int prog_image_by_idx(NVM_INTERFACE rec, const uint8_t* image, uint32_t length, int row) {
  if (row < 0 || row >= kImgRows || !image) return 1;
  const ImgRow& r = img_table[row];
  std::vector<uint8_t> flat;
  uint32_t sram = r.exec_env == kExecHost ? 0 : 0x08000000;
  if (length >= 4 && le32(image) == kSectionedMagic) {
    const uint32_t size = fw_size(rec, image, length);
    if (size == 0) {
      fail(rec, kCodeFileFormat, "Invalid sectioned firmware file.");
      return 1;
    }
    // Checked before allocating, because the size comes from header words that could claim almost
    // 4 GB.
    if (size > nvm_size_of(rec)) {
      fail(rec, kCodeNoSpace, "Not enough space in NVM.");
      return 1;
    }
    try {
      // Zero filled, so gaps between sections are programmed as zeros.
      flat.assign(uint64_t(size) + 4, 0);
    } catch (...) {
      fail(rec, kCodeNoMemory, "No more host memory.");
      return 1;
    }
    // The base and section count must be taken as fw_size takes them, or the offsets below would
    // not fit the size it returned.
    const uint32_t base = le32(image + 20);
    const int sections = le32(image + 4) ? 6 : 5;
    for (int s = 0; s < sections; ++s) {
      const uint8_t* d = image + 16 + 12 * s;
      const uint32_t from = le32(d), load = le32(d + 4), bytes = le32(d + 8);
      if (load < base || from == 0) continue;
      // Both ends are checked in 64 bits: the section must lie within the file and also within the
      // flat copy.
      if (uint64_t(from) + bytes > length || uint64_t(load - base) + bytes > size) {
        fail(rec, kCodeFileFormat, "Invalid sectioned firmware file.");
        return 1;
      }
      memcpy(flat.data() + (load - base), image + from, bytes);
    }
    // The rest of the routine works on the flat copy, which is declared at function level so that
    // it outlives this block.
    image = flat.data();
    length = size;
    sram = base;
  }
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) {
    fail(rec, kCodeNoAdapter, "Can't find device index.");
    return 1;
  }
  uint32_t entry = 0;
  if (nvm_find_dir_entry_internal(rec, r.type, &entry) != 0 && find_empty_entry(rec, &entry) != 0) {
    fail(rec, kCodeNoDirEntry, "No directory entry left.");
    return 1;
  }
  uint32_t offset = 0;
  if (find_room(rec, r.type, length, &offset) != 0) {
    fail(rec, kCodeNoSpace, "Not enough space in NVM.");
    return 1;
  }
  uint32_t written = 0;
  if (program_nvm(rec, image, length, offset, kPrgCrc, &written) != 0) {
    fail(rec, kCodeProgramming, "Programming NVM failed.");
    return 1;
  }
  // Side updates that fail are remembered here while the image is still entered in the directory;
  // the error is reported at the end.
  bool ok = true;
  if (r.type == kTypeBootCode) {
    char text[kVerTextSize];
    fw_ver_string(rec, nullptr, 0, offset, "BC1", text);
    printfWrapper("BC Version: %s (0x%08x)\n", text, fw_ver_code(rec, offset));
    if (update_bootstrap(rec, sram, written, offset) != 0) {
      fail(rec, kCodeBootstrapUpdate, "Bootstrap update in NVM failed.");
      return 1;
    }
    return 0;
  }
  if (r.type == kTypeUba) set_rom_size(rec, length, &ok);
  if (r.type == kTypeIscsiBoot) {
    char text[kVerTextSize];
    fw_ver_string(rec, nullptr, 0, offset, "ISCSI_B", text);
    int major = 0, minor = 0, sub = 0;
    // A version text of "v7.0.1" has major 7 and deletes the ISB_CPRG entry; "v6.2.3" keeps it, as
    // does a text that does not parse.
    if (sscanf(text, "v%d.%d.%d", &major, &minor, &sub) == 3 && major > 6) {
      printfWrapper("iBoot: %d.%d.%d\n", major, minor, sub);
      uint32_t cprg = 0;
      if (nvm_find_dir_entry_internal(rec, kTypeIsbCprg, &cprg) == 0) {
        printfWrapper("deleting cprg\n");
        if (update_dir_entry(rec, cprg, 0, 0, 0, 0, 0) != 0) ok = false;
      }
    }
  }
  // This address depends on the version of the IPMI_INIT image now in NVM, so it overrides the one
  // chosen above.
  if (r.type == kTypeIpmiCfg) sram = ipmi_table_address(rec);
  if (update_dir_entry(rec, entry, offset, written, sram, r.type, r.exec_env) != 0) {
    fail(rec, kCodeDirUpdate, "Directory update in NVM failed.");
    return 1;
  }
  if (!ok) {
    fail(rec, kCodeUpdateFailed, "Configuration update after programming failed.");
    return 1;
  }
  return 0;
}

// A type without a table row returns 1 and sets no result text.
int nvm_program_image_internal(NVM_INTERFACE rec, const uint8_t* image, uint32_t length,
                               uint32_t type) {
  const int row = first_row_of_type(type);
  return row < 0 ? 1 : prog_image_by_idx(rec, image, length, row);
}

int nvm_program_image(Tcl_Interp* interp, const uint8_t* image, uint32_t length, uint32_t type) {
  return nvm_program_image_internal(nvm_interface(interp), image, length, type);
}

// Follows the same order as prog_image_by_idx. The free entry is filled in last, so a failed
// programming step leaves it free.
int create_user_block(NVM_INTERFACE rec, const uint8_t* buffer, uint32_t byte_count) {
  uint32_t entry = 0, offset = 0, written = 0;
  if (find_empty_entry(rec, &entry) != 0) {
    fail(rec, kCodeNoDirEntry, "No directory entry left.");
    return 1;
  }
  if (find_room(rec, kTypeUserBlock, byte_count, &offset) != 0) {
    fail(rec, kCodeNoSpace, "Not enough space in NVM.");
    return 1;
  }
  if (program_nvm(rec, buffer, byte_count, offset, kPrgCrc, &written) != 0) {
    fail(rec, kCodeProgramming, "Programming NVM failed.");
    return 1;
  }
  if (update_dir_entry(rec, entry, offset, written, 0xFFFFFFFF, kTypeUserBlock, kExecHost) != 0) {
    fail(rec, kCodeDirUpdate, "Directory update in NVM failed.");
    return 1;
  }
  return 0;
}

// Widens the range to whole words: start 0x102 with length 5 reads 0x100 to 0x108, and *count
// becomes 8. The buffer must hold that widened size, and the byte asked for lies at start & 3
// within it. A nonzero nvm_order stores each word high byte first, otherwise in host order.
int nvm_dump_nvm_internal(NVM_INTERFACE rec, uint8_t* buffer, int nvm_order, uint32_t length,
                          uint32_t start, uint32_t* count) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev) || !buffer) return 1;
  const uint64_t from = start & ~3u;
  const uint64_t to = (uint64_t(start) + length + 3) & ~uint64_t(3);
  const uint32_t bytes = static_cast<uint32_t>(to - from);
  std::vector<uint32_t> words(bytes / 4);
  if (bytes && !nvm_read_blk(rec, dev, static_cast<uint32_t>(from), bytes, words.data())) {
    append_result(rec, "NVM read failed.");
    return 1;
  }
  for (uint32_t i = 0; i < words.size(); ++i) u32_to_array(nvm_order ? 1 : 0, buffer, 4 * i, words[i]);
  if (count) *count = bytes;
  return 0;
}

int nvm_dump_nvm(Tcl_Interp* interp, uint8_t* buffer, int nvm_order, uint32_t length,
                 uint32_t start, uint32_t* count) {
  return nvm_dump_nvm_internal(nvm_interface(interp), buffer, nvm_order, length, start, count);
}

}  // namespace nvm3410
