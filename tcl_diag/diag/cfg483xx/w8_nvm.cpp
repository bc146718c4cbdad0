/*
 * Finds, reads, checks and writes the images of the adapter's NVM. Transfers go through the
 * callbacks of the current engine record, which move whole words, so nvm_read widens a request and
 * cuts the wanted bytes out again. Above that sit the image table, which maps names, options and
 * types, and the two directory copies: get_active_dir picks the valid one with the higher sequence
 * number, secure_nvm_dir loads it, and nvm_find_image looks up an offset and length in it. In
 * dump-file mode no active directory is reported and a one-entry default stands in.
 */
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Log/qndl_debug.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "engine/engine_callback.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

namespace {

// Copies at most 31 characters of each text into a zeroed row, at compile time, so the unused rest
// of both fields stays zero.
constexpr w8_image_row row(const char* name, const char* option, uint32_t type) {
  w8_image_row r{};
  for (int i = 0; i < 31 && name[i]; ++i) r.name[i] = name[i];
  for (int i = 0; i < 31 && option[i]; ++i) r.option[i] = option[i];
  r.type = type;
  return r;
}

// Bundle 0 type, bundle 1 type.
constexpr uint32_t kBundlePairs[][2] = {{1, 2},   {3, 4},   {8, 9},   {13, 21},
                                        {14, 22}, {15, 23}, {18, 24}, {32, 33}};

}  // namespace

// Rows 0 to 42 are the family's image table; the engine adds four rows.
const w8_image_row g_image_table_w8[kW8ImageTableRows] = {
    row("TIM1", "-tim1", 1),
    row("TIM2", "-tim2", 2),
    row("MIM1", "-mim1", 3),
    row("MIM2", "-mim2", 4),
    row("UBA", "-uba", 5),
    row("OPT_MODULES", "-optm", 6),
    row("VPD", "-vpd", 7),
    row("MFW_TRACE1", "-mfwt1", 8),
    row("MFW_TRACE2", "-mfwt2", 9),
    row("NVM_CFG1", "-cfg", 10),
    row("L2B", "-l2b", 11),
    row("DIR1", "-dir1", 12),
    row("PLOVER_FW1", "-plover1", 13),
    row("SKUA_FW1", "-skua1", 14),
    row("PCIE_FW1", "-pcie1", 15),
    row("HW_SET", "-hw_set", 16),
    row("LIM", "-lim", 17),
    row("AVS_FW1", "-avs1", 18),
    row("DIR2", "-dir2", 19),
    row("KCF", "-kcf", 20),
    row("PLOVER_FW2", "-plover2", 21),
    row("SKUA_FW2", "-skua2", 22),
    row("PCIE_FW2", "-pcie2", 23),
    row("AVS_FW2", "-avs2", 24),
    row("INIT_HW", "-init_hw", 25),
    row("DEFAULT_CFG", "-def_cfg", 26),
    row("CRASH_DUMP", "-mdump", 27),
    row("META", "-meta", 28),
    row("ISCSI_CFG", "-iscsi_cfg", 29),
    row("FCOE_CFG", "-fcoe_cfg", 31),
    row("ETH_PHY_FW1", "-ethphy1", 32),
    row("ETH_PHY_FW2", "-ethphy2", 33),
    row("BDN", "-bdn", 34),
    row("PK", "-pk", 36),
    row("RECOVERY", "-recovery", 37),
    row("PLDM", "-pldm", 38),
    row("UPK1", "-upk1", 39),
    row("UPK2", "-upk2", 40),
    row("ROMTEST", "-romtest", 240),
    row("MASTER_KC", "-kc", 41),
    row("HW_DUMP", "-hw_dump", 43),
    row("HW_DUMP_OUT", "-hw_dump_out", 44),
    row("BACKUP_KC", "", 42),
    row("META_BIN", "-meta_bin", 0x30),
    row("PHY_71X52X0", "-phy_71x52x0", 0x31),
    row("PHY_SLAVE_71X52X0", "-slave_phy_71x52x0", 0x32),
    row("PHY_ZR", "-phy_zr", 0x33),
};

namespace w8engine {

uint32_t word_at(const uint8_t* buffer, uint32_t offset) {
  return nvm_cfg1::load_word(buffer, offset);
}

void set_word_at(uint8_t* buffer, uint32_t offset, uint32_t value) {
  nvm_cfg1::store_word(buffer, offset, value);
}

uint32_t dir_count(const uint8_t* dir) {
  const uint32_t count = word_at(dir, 4);
  // The count comes from the NVM, so it is capped at the entries that fit in the buffer beside the
  // header and the CRC word. Loops over the directory then stay inside it even if the count is
  // damaged.
  constexpr uint32_t room = (kDirBufferSize - kDirHead - 4) / kDirEntry;
  return count < room ? count : room;
}

// A size of 0 means unknown and is replaced by a fixed ceiling. Subtracting the count from the
// size, after checking it is not larger, avoids an overflowing sum: with a size of 100, 4 bytes at
// 96 fit and 4 bytes at 97 do not.
bool nvm_range_fits(uint64_t offset, uint64_t byte_count) {
  const uint64_t known = common_nvm_nvm_size();
  const uint64_t size = known != 0 ? known : kUnknownNvmCeiling;
  return byte_count <= size && offset <= size - byte_count;
}

// Reads any byte range, aligned or not. Zero bytes succeed without touching the device or needing
// a buffer.
int nvm_read(uint32_t offset, void* out, uint32_t byte_count, bool swap) {
  if (byte_count == 0) return 0;
  if (!out) return -1;
  if (!nvm_range_fits(offset, byte_count)) {
    W8LOG(4, "NVM read of (%u) bytes at (%u) runs past the NVM", byte_count, offset);
    return -1;
  }
  NVM_INTERFACE rec = nvm_interface(nullptr);
  // The record moves whole words: cover the range with aligned ones.
  const uint32_t start = offset & ~3u;
  // For 6 bytes at offset 5, start is 4 and end is 12, so two words are read and the copy below
  // begins one byte into them. The sum is 64-bit so that it cannot wrap near the top of the
  // address range.
  const uint64_t end = (uint64_t{offset} + byte_count + 3) & ~uint64_t{3};
  if (end > uint64_t{UINT32_MAX} + 1) return -1;
  const uint32_t span = static_cast<uint32_t>(end - start);
  std::vector<uint32_t> words(span / 4, 0);
  // Starting from failure makes a record with no suitable callback report an error instead of
  // returning the zeroed words as data.
  uint32_t rc = 1;
  // A single word prefers the 32-bit callback and falls back to the block one when that is not
  // set.
  if (span == 4 && rec.td_read_nv_mem32)
    rc = rec.td_read_nv_mem32(rec.dev_selector, start, words.data(), swap);
  else if (rec.td_read_nv_mem_blk)
    rc = rec.td_read_nv_mem_blk(rec.dev_selector, start, span, words.data(), swap);
  if (rc != 0) {
    W8LOG(4, "Reading from NVM failed, addr (%u), byte_cnt (%u), swapBytes (%d)", offset,
          byte_count, swap ? 1 : 0);
    return -1;
  }
  memcpy(out, reinterpret_cast<const uint8_t*>(words.data()) + (offset - start), byte_count);
  return 0;
}

namespace {

// Takes word-aligned storage and picks the callback as nvm_read does; a missing callback counts as
// a failed write.
int write_words(uint32_t offset, uint32_t* words, uint32_t byte_count) {
  NVM_INTERFACE rec = nvm_interface(nullptr);
  uint32_t rc = 1;
  if (byte_count == 4 && rec.td_write_nv_mem32)
    rc = rec.td_write_nv_mem32(rec.dev_selector, offset, words[0], false);
  else if (rec.td_write_nv_mem_blk)
    rc = rec.td_write_nv_mem_blk(rec.dev_selector, offset, byte_count, words, false);
  if (rc != 0) {
    W8LOG(4, "Writing to NVM failed, addr (%u), byte_cnt (%u), value (%u), swapBytes (%d)",
          offset, byte_count, words[0], 0);
    return -1;
  }
  return 0;
}

}  // namespace

int nvm_write(uint32_t offset, const void* data, uint32_t byte_count) {
  if (byte_count == 0) return 0;
  if (!data) return -1;
  // The copy gives the callback aligned, writable words whatever the alignment of data, and pads a
  // partial last word with zeros: 5 bytes occupy two words.
  std::vector<uint32_t> words((static_cast<uint64_t>(byte_count) + 3) / 4, 0);
  memcpy(words.data(), data, byte_count);
  return write_words(offset, words.data(), byte_count);
}

// Avoids the copy by handing the caller's own buffer to the callback, which is only possible when
// it is word aligned and a whole number of words long. Other input takes the copying path. The
// buffer is passed as writable, so callers should not count on its contents afterwards.
int nvm_write_own(uint32_t offset, uint8_t* data, uint32_t byte_count) {
  if (byte_count == 0) return 0;
  if (!data) return -1;
  if ((byte_count & 3u) != 0 || reinterpret_cast<uintptr_t>(data) % alignof(uint32_t) != 0)
    return nvm_write(offset, data, byte_count);
  return write_words(offset, reinterpret_cast<uint32_t*>(data), byte_count);
}

}  // namespace w8engine

using namespace w8engine;

uint32_t common_nvm_image_table_size_w8() { return kW8ImageTableRows; }

namespace {
// The first row whose name (or option) is the text.
int find_row(const char* text, bool by_option, uint32_t* index, const char* miss_format) {
  if (!text || !index) return -1;
  for (uint32_t i = 0; i < kW8ImageTableRows; ++i) {
    const char* column = by_option ? g_image_table_w8[i].option : g_image_table_w8[i].name;
    if (strcmp(column, text) == 0) {
      *index = i;
      W8LOG(1, "Found image (%s) at index (%d)\n", text, static_cast<int>(i));
      return 0;
    }
  }
  W8LOG(4, miss_format, text);
  return -1;
}
}  // namespace

int find_image_in_table_by_name(const char* name, uint32_t* index) {
  return find_row(name, false, index, "Couldn't find image (%s)\n");
}

int find_image_in_table(const char* option, uint32_t* index) {
  return find_row(option, true, index,
                  "Couldn't find image/bundle named (%s) in known image table\n");
}

int image_name_2_type(const char* name, uint32_t* type) {
  if (!name || !type) return -1;
  for (const w8_image_row& r : g_image_table_w8) {
    if (strcmp(r.name, name) == 0) {
      *type = r.type;
      return 0;
    }
  }
  return -1;
}

int find_image_name_by_type(uint32_t type, char* name_out) {
  if (!name_out) return -1;
  for (const w8_image_row& r : g_image_table_w8) {
    if (r.type == type) {
      // Copies the entire name field, not just the text, so name_out needs room for all of it even
      // when the name is short.
      memcpy(name_out, r.name, sizeof r.name);
      return 0;
    }
  }
  return -1;
}

// Returns the counterpart of a type in the other bundle. Bundle 0 maps only first to second, so 1
// gives 2 but 2 stays 2; bundle 1 maps only back; another value maps both ways. A type in no pair
// comes back unchanged.
uint32_t get_alt_image_type(uint32_t bundle, uint32_t type) {
  for (const auto& pair : kBundlePairs) {
    if (bundle != 1 && type == pair[0]) return pair[1];
    if (bundle != 0 && type == pair[1]) return pair[0];
  }
  return type;
}

int is_in_mfw_bundle_id(uint32_t type, uint32_t bundle) {
  // The bundle number is used as an index into a pair, so values above 1 must not reach the loop.
  if (bundle <= 1) {
    for (const auto& pair : kBundlePairs) {
      if (pair[bundle] == type) {
        if (bundle == 1) W8LOG(1, "is_in_mfw_bundle_id returning 1");
        return 1;
      }
    }
  }
  W8LOG(1, "is_in_mfw_bundle_id returning 0");
  return 0;
}

void compute_crc_from_buf(const uint32_t* words, uint32_t byte_count, uint32_t* crc) {
  if (!crc) return;
  // The CRC covers whole words, so 5 bytes are computed as 8. The buffer must be readable up to
  // the rounded length.
  const uint64_t whole = (static_cast<uint64_t>(byte_count) + 3) & ~uint64_t{3};
  ::compute_crc_from_buf(reinterpret_cast<const uint8_t*>(words), static_cast<uint32_t>(whole),
                         crc);
}

int nvm_compute_crc(uint32_t nvm_offset, uint32_t byte_count, uint32_t* crc) {
  const uint64_t whole = (static_cast<uint64_t>(byte_count) + 3) & ~uint64_t{3};
  // The rounded span is what gets read, so that is what must fit, not byte_count.
  if (!nvm_range_fits(nvm_offset, whole)) {
    W8LOG(4, "CRC span of (%u) bytes at (%u) runs past the NVM", byte_count, nvm_offset);
    return -1;
  }
  // A zero span still allocates one word, so a null result can only mean that memory ran out.
  uint32_t* words = static_cast<uint32_t*>(os_if_zalloc(whole ? whole : 4));
  if (!words) {
    printfWrapper("Failed to alloc memory - compute_crc");
    W8LOG(4, "Failed to alloc memory - compute_crc");
    return -1;
  }
  int rc = nvm_read(nvm_offset, words, static_cast<uint32_t>(whole), false);
  if (rc == 0) compute_crc_from_buf(words, byte_count, crc);
  os_if_free(words);
  return rc == 0 ? 0 : -1;
}

// Recomputes the CRC over header and entries and compares it with the word stored right behind the
// last entry. A copy above 1, or a count whose span and CRC exceed the directory buffer, fails
// before any read.
int validate_dir(uint32_t copy, uint32_t count) {
  // Computed in 64 bits, because a garbage count could wrap a 32-bit product and pass the size
  // check.
  const uint64_t span = kDirHead + uint64_t{kDirEntry} * count;
  if (copy > 1 || span + 4 > kDirBufferSize) return -1;
  const uint32_t base = kDirBase + copy * kDirStride;
  uint32_t calc = 0, stored = 0;
  if (nvm_compute_crc(base, static_cast<uint32_t>(span), &calc) != 0) return -1;
  if (nvm_read(base + static_cast<uint32_t>(span), &stored, 4, false) != 0) return -1;
  if (calc != stored) {
    FwUpgVm2LogMsg(pFwUpgLogFile, "Calc DIR crc 0x%X not equal to org dir CRC 0x%x\n", calc,
                   stored);
    return -1;
  }
  return 0;
}

int get_active_dir(uint32_t* copy, uint32_t* next_mfw) {
  // Dump files carry no directory to choose from, so the outputs are zeroed and failure is
  // reported without any NVM access.
  if (w8state::g_use_dump_files) {
    if (copy) *copy = 0;
    if (next_mfw) *next_mfw = 0;
    return -1;
  }
  struct Head {
    bool read = false;
    uint32_t seq = 0, count = 0;
  } head[2];
  for (uint32_t c = 0; c < 2; ++c) {
    uint8_t b[32];
    // An unreadable header only rules out its own copy; the other can still be chosen.
    if (nvm_read(kDirBase + c * kDirStride, b, sizeof b, false) != 0) continue;
    head[c] = {true, word_at(b, 0), word_at(b, 4)};
  }
  uint32_t order[2] = {0, 1};
  // The signed comparison puts an erased sequence of 0xFFFFFFFF, which is -1, below a real one
  // such as 6. On a tie copy 0 is tried first.
  if (static_cast<int32_t>(head[0].seq) < static_cast<int32_t>(head[1].seq)) {
    order[0] = 1;
    order[1] = 0;
  }
  // The newer copy is tried first, and the older one serves as fallback when that one fails a
  // check.
  for (uint32_t c : order) {
    const Head& h = head[c];
    // Clearing the low bit catches both 0xFFFFFFFE and 0xFFFFFFFF. These cheap tests come before
    // the CRC, which has to read the whole directory.
    if (!h.read || (h.seq & ~1u) == 0xFFFFFFFEu || h.count > kMaxActiveDirImages) continue;
    if (validate_dir(c, h.count) != 0) continue;
    if (copy) *copy = c;
    // The low bit of the sequence selects the bundle: 6 gives 0 and 7 gives 1.
    if (next_mfw) *next_mfw = h.seq & 1u;
    return 0;
  }
  return -1;
}

// Loads one directory copy into dir, which must hold kDirBufferSize bytes, and checks its CRC. The
// header is read first because its count decides how much follows. Unlike validate_dir, this
// refuses a count of 0.
int secure_nvm_dir(uint32_t copy, uint8_t* dir) {
  if (!dir || copy > 1) return -1;
  const uint32_t base = kDirBase + copy * kDirStride;
  if (nvm_read(base, dir, 32, false) != 0) {
    printfWrapper("Failed reading dir header.");
    return -1;
  }
  const uint32_t count = word_at(dir, 4);
  const uint64_t span = kDirHead + uint64_t{kDirEntry} * count;
  if (count == 0 || span > kDirBufferSize) {
    printfWrapper("Invalid number of images %d read for dir\n", static_cast<int>(count));
    return -1;
  }
  // The CRC word must fit the buffer too.
  if (span + 4 > kDirBufferSize) {
    printfWrapper("Invalid number of images %d read for dir\n", static_cast<int>(count));
    return -1;
  }
  // The extra four bytes bring in the CRC word behind the entries.
  if (nvm_read(base + kDirHead, dir + kDirHead, kDirEntry * count + 4, false) != 0) {
    printfWrapper("Failed reading dir images");
    return -1;
  }
  uint32_t calc = 0;
  ::compute_crc_from_buf(dir, static_cast<uint32_t>(span), &calc);
  const uint32_t stored = word_at(dir, static_cast<uint32_t>(span));
  if (calc != stored) {
    printfWrapper("Invalid DIR CRC (calc 0x%X, read 0x%X)\n", calc, stored);
    return -1;
  }
  return 0;
}

// Writes a minimal directory with sequence 1 and one entry, type 12 (DIR1), which points at
// kDirBase. The buffer is expected to be zeroed already, since only these words are set, and no
// CRC is stored.
int init_nvm_dir(uint8_t* dir) {
  if (!dir) return 0;
  set_word_at(dir, 0, 1);
  set_word_at(dir, 4, 1);
  set_word_at(dir, kDirHead + 0, 12);
  set_word_at(dir, kDirHead + 4, kDirBase);
  set_word_at(dir, kDirHead + 8, 36);
  set_word_at(dir, kDirHead + 12, 0);
  set_word_at(dir, kDirHead + 16, 0);
  return 0;
}

// The caller owns the buffer and must release it with os_if_free, also after a failure of
// secure_nvm_dir, which leaves it allocated.
int alloc_and_get_nvm_dir(uint8_t** dir, uint32_t* copy, uint32_t* next_mfw) {
  if (!dir) return -1;
  *dir = static_cast<uint8_t*>(os_if_zalloc(kDirBufferSize));
  if (!*dir) return -1;
  uint32_t active = 0, next = 0;
  int rc = get_active_dir(&active, &next);
  if (copy) *copy = active;
  if (next_mfw) *next_mfw = next;
  if (rc == 0) return secure_nvm_dir(active, *dir);
  if (!w8state::g_use_dump_files) printfWrapper("DIR was not found. Allocating new nvm dir\n");
  // With no valid copy the call still succeeds, so later lookups simply miss their image instead
  // of failing on the directory.
  return init_nvm_dir(*dir);
}

// The index is 0 after a miss as well as for a hit in the first entry, so only the return value
// tells them apart.
int find_image_by_type_in_dir(const uint8_t* dir, uint32_t type, uint32_t* index) {
  if (!dir || !index) return -1;
  *index = 0;
  const uint32_t count = dir_count(dir);
  for (uint32_t i = 0; i < count; ++i) {
    if (word_at(dir, kDirHead + kDirEntry * i) == type) {
      *index = i;
      return 0;
    }
  }
  return -1;
}

int find_image_by_name_in_dir(const uint8_t* dir, const char* name, uint32_t* index) {
  uint32_t type = 0;
  if (image_name_2_type(name, &type) != 0) return -1;
  return find_image_by_type_in_dir(dir, type, index);
}

// With a null dir the active directory is loaded for this one lookup. Callers that look up several
// images can pass their own and save the repeated reads. On a miss the outputs are not written.
int nvm_find_image(uint32_t type, uint32_t* nvm_offset, uint32_t* length, const uint8_t* dir) {
  uint8_t* own = nullptr;
  if (!dir) {
    int rc = alloc_and_get_nvm_dir(&own, nullptr, nullptr);
    if (rc != 0) {
      os_if_free(own);
      return rc;
    }
    dir = own;
  }
  uint32_t index = 0;
  int rc = find_image_by_type_in_dir(dir, type, &index);
  if (rc == 0) {
    const uint32_t at = kDirHead + kDirEntry * index;
    if (nvm_offset) *nvm_offset = word_at(dir, at + 4);
    if (length) *length = word_at(dir, at + 8);
  }
  // own stays null when the caller supplied the directory, so the caller's buffer is never freed
  // here.
  os_if_free(own);
  return rc;
}

// Reads part of an image from NVM, where from_buffer is 0, or from memory. The memory path copies
// whole words only, so a request for 10 bytes copies 8, and the caller must keep offset and length
// inside the buffer.
int image_read(uint8_t from_buffer, uint32_t nvm_base, const uint8_t* buffer, uint32_t offset,
               void* out, uint32_t byte_count) {
  if (!out) return -1;
  if (from_buffer == 0) {
    const uint64_t at = uint64_t{nvm_base} + offset;
    if (at > UINT32_MAX) return -1;
    return nvm_read(static_cast<uint32_t>(at), out, byte_count, false);
  }
  if (!buffer) return -1;
  memcpy(out, buffer + offset, static_cast<size_t>(byte_count / 4) * 4);
  return 0;
}

// The returned pointer tells what happened: data means no separate header is needed, header means
// a new one was filled in, and null means failure. Upgrades other than a single image get their
// data back untouched.
uint8_t* create_image_header(uint8_t* data, uint32_t length, uint32_t table_index,
                             uint32_t upgrade_type, uint8_t* header) {
  if (!data || length == 0) {
    W8LOG(4, "create_image_header(), invalid parameters!!");
    return nullptr;
  }
  if (upgrade_type != kUpgradeSingleImage) return data;
  // The length is tested first, so a file shorter than a header is not read beyond its end.
  if (length >= kImageHeaderSize && word_at(data, 0) == kImageHeaderMagic) {
    W8LOG(1, "Image already includes a header!!");
    // Layouts up to 2 keep the type in the upper bits of this word, so 0x00E00000 becomes 7.
    // Raising the layout to 3 in the same step stops a second call from shifting it again. The
    // caller's data is changed in place.
    if (word_at(data, 4) <= 2) {
      set_word_at(data, 8, word_at(data, 8) >> 21);
      set_word_at(data, 4, 3);
    }
    return data;
  }
  W8LOG(1, "Image does not include a header, create a header for it!!");
  if (!header || table_index >= kW8ImageTableRows) return nullptr;
  // The header records the length in whole words, so 10 bytes are entered as 12.
  const uint64_t rounded = (uint64_t{length} + 3) & ~uint64_t{3};
  set_word_at(header, 0, kImageHeaderMagic);
  set_word_at(header, 4, 3);
  set_word_at(header, 8, g_image_table_w8[table_index].type);
  set_word_at(header, 12, w8state::is_wren() ? 0x200000u : 0x400000u);
  set_word_at(header, 16, 0);
  set_word_at(header, 20, 0);
  set_word_at(header, 24, static_cast<uint32_t>(rounded));
  set_word_at(header, 28, 0);
  return header;
}
