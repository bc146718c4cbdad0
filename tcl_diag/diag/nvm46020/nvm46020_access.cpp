/*
 * Reads and writes the adapter's NVM through the driver callbacks in gpIVm2Nvm, and on top of that
 * finds, edits and checks the image directory and the extended directory that its entry 15 names.
 * NVM reads end in nvm_read and writes in common_nvm_write_nvram_driver_order, so the callbacks
 * have to be set before anything here can succeed. A directory edit reads the block, changes one
 * entry, seals the checksum, checks the result for range and overlap, and writes it whole. The
 * extended directory is written before the entry that names it, because the check of that entry
 * reads the extended block back from the NVM.
 */
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Log/qndl_debug.h"
#include "foundation/crc32.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_image_table.h"

namespace {

using namespace nvm46020;

// Engine-log lines of this file carry the name the NVM manager logs under.
constexpr const char* kLogName = "common_nvm_manager";

// common_nvm_get_bc_ver reads a base address from this register and finds the version word 8 bytes
// past it.
constexpr uint32_t kShmemBaseReg = 0xA2B4;
constexpr uint32_t kNcsiCmnType = 0x20000000;
constexpr uint32_t kNcsiElibType = 0x60000000;
constexpr uint32_t kUbaType = 0x10000000;
constexpr uint32_t kKcfType = 0x90800003;
// dg_doFCOEMatch wants the NVM and the file to agree on each of these types separately.
constexpr uint32_t kFcoeTypes[] = {0x20000001, 0x10000001, 0x30000001, 0x60000001, 0x70000001};

// Exactly 4 bytes go through the single-word callback and any other count through the block
// callback. rc starts at 1, so a missing record, a missing callback or null words ends as the same
// -1 as a driver error.
int nvm_read(uint32_t address, uint32_t* words, uint32_t byte_cnt, bool convert) {
  const NVM_INTERFACE* rec = gpIVm2Nvm;
  uint32_t rc = 1;
  if (rec && words) {
    if (byte_cnt == 4 && rec->td_read_nv_mem32)
      rc = rec->td_read_nv_mem32(rec->dev_selector, address, words, convert);
    else if (byte_cnt != 4 && rec->td_read_nv_mem_blk)
      rc = rec->td_read_nv_mem_blk(rec->dev_selector, address, byte_cnt, words, convert);
  }
  if (rc == 0) return 0;
  LogLineno(kLogName, __LINE__)
      .Print(4, "Reading from NVM failed, addr (%u), byte_cnt (%u), swapBytes (%d)", address,
             byte_cnt, convert ? 1 : 0);
  return -1;
}

// The -1 of a failed read becomes 0xFFFFFFFF in the unsigned return type, so callers compare with
// 0 and never test for a negative value.
uint32_t read_word(uint32_t address, uint32_t* value) { return nvm_read(address, value, 4, true); }

// The NVM size when the adapter selection published one; 0 means unknown
// and leaves reads to the driver's own limit.
uint64_t nvm_limit() { return common_nvm_nvm_size(); }

// Subtracts rather than adds, so a huge length cannot wrap around and pass. With a size of
// 0x100000, start 0xFFFF0 and length 0x10 fit exactly and length 0x11 is refused. While the size
// is unknown every range passes.
bool inside_nvm(uint64_t start, uint64_t length) {
  const uint64_t size = nvm_limit();
  return size == 0 || (start <= size && length <= size - start);
}

// Host-order words of NVM-order bytes, for the write wrapper.
std::vector<uint32_t> host_words(const uint8_t* bytes, uint32_t n) {
  // n has to be a multiple of 4; bytes past the last whole word would be dropped.
  std::vector<uint32_t> w(n / 4);
  for (uint32_t i = 0; i < n / 4; ++i) w[i] = load_be32(bytes + 4 * i);
  return w;
}

// Writes n NVM-order bytes, checksum included, in one write.
int write_nvm_bytes(uint32_t offset, const uint8_t* bytes, uint32_t n) {
  std::vector<uint32_t> w = host_words(bytes, n);
  return common_nvm_write_nvram(offset, w.data(), n, true);
}

// The 236-byte directory block in NVM order.
bool read_dir_block(uint8_t out[kDirSize]) {
  // The words arrive in host order and are put back most significant byte first, the order that
  // entry_of and the checksum functions work on.
  uint32_t w[kDirSize / 4];
  if (nvm_read(kDirOffset, w, kDirSize, true) != 0) return false;
  for (uint32_t i = 0; i < kDirSize / 4; ++i) put_be32(out + 4 * i, w[i]);
  return true;
}

// An entry is three big-endian words: the SRAM address, a code word that packs type, execution
// environment and byte count, and the start in NVM.
DirEntry entry_of(const uint8_t* dir_block, uint32_t n) {
  const uint8_t* e = dir_block + kDirEntrySize * n;
  return {load_be32(e), load_be32(e + 4), load_be32(e + 8)};
}

// Declared ahead because write_dir_entry depends on it; the body stands near the end, after the
// extended-directory readers it uses.
bool dir_block_is_sound(const uint8_t block[kDirSize]);

// Rewrites entry n of the directory and its checksum as one write, so the
// block is either the old or the new one. The new block must be as sound
// as the old: no entry outside the NVM, no two images overlapping.
// A move may already have overwritten the old copy of the image it
// repoints (check_now false): then only the new block is checked.
int write_dir_entry(uint32_t n, const DirEntry& entry, bool check_now = true) {
  if (n >= kDirEntries) return -1;
  // Clearing an entry passes all zeros, which has no range to check.
  if (!entry.empty() && !inside_nvm(entry.start, entry.byte_cnt())) return -1;
  // A directory that is already damaged is not edited, since sealing it again would put a valid
  // checksum over bad contents.
  if (check_now && !common_nvm_directory_is_sound()) return -1;
  uint8_t block[kDirSize];
  if (!read_dir_block(block)) return -1;
  uint8_t* e = block + kDirEntrySize * n;
  put_be32(e, entry.sram_addr);
  put_be32(e + 4, entry.code_word);
  put_be32(e + 8, entry.start);
  // The seal has to come before the check below, which begins by comparing the checksum.
  seal_block(block, kDirSize);
  if (!dir_block_is_sound(block)) return -1;
  return write_nvm_bytes(kDirOffset, block, kDirSize) == 0 ? 0 : -1;
}

// Reads the extended directory block at start in NVM order.
bool read_ext_dir_block(uint32_t start, uint32_t byte_cnt, std::vector<uint8_t>* out) {
  // Blocks start on a word; an NVM that says otherwise is corrupt.
  if (start % 4 || byte_cnt < kExtDirRecordSize || !inside_nvm(start, byte_cnt)) return false;
  // byte_cnt comes from the NVM, and nothing bounds it while the NVM size is unknown, so a failed
  // allocation is treated as an unreadable block.
  try {
    // The buffer is rounded up to whole words because the dump below writes whole words. The sum
    // is taken in 64 bits so that a count near the 32-bit limit cannot wrap to a tiny buffer.
    out->assign((uint64_t(byte_cnt) + 3) & ~uint64_t(3), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint32_t got = 0;
  return common_nvm_engine_dump_nvm_into_buf(out->data(), 1, byte_cnt, start, &got) == 0;
}

// Trusts num_images as an index limit, so it is run only after parse_extended_dir has accepted the
// block.
bool entries_inside_nvm(const extended_dir_image_t& dir) {
  for (uint32_t i = 0; i < dir.num_images; ++i)
    if (!inside_nvm(dir.entries[i].start, dir.entries[i].byte_cnt())) return false;
  return true;
}

// Writes the extended-directory record and its checksum (780 bytes) at
// offset in one write.
int write_ext_dir(uint32_t offset, const extended_dir_image_t& dir) {
  // Works in a local block and leaves entry 15 alone; until that entry names offset, readers do
  // not see what was written.
  uint8_t block[kExtDirSize];
  encode_extended_dir(dir, block);
  seal_block(block, kExtDirSize);
  if (!inside_nvm(offset, kExtDirSize)) return -1;
  return write_nvm_bytes(offset, block, kExtDirSize) == 0 ? 0 : -1;
}

// Directory entry 15 when it names the extended directory.
bool ext_dir_entry(DirEntry* out) {
  // A zero byte count makes the entry free, so a matching type alone is not enough. *out is filled
  // whenever the read works, also when the answer is false.
  uint32_t start = 0, cnt = 0, sram = 0, type = 0, env = 0;
  if (common_nvm_nvm_get_dir_info(kExtDirEntryIndex, &start, &cnt, &sram, &type, &env) != 0)
    return false;
  *out = {sram, make_code_word(type, env, cnt), start};
  return type == kExtDirType && cnt != 0;
}

// The word at offset of an image of size bytes in host-order words.
bool image_word(const uint8_t* image, uint32_t size, uint64_t offset, uint32_t* out) {
  // The remaining length is tested by subtraction after offset is known to be within size: in 100
  // bytes, offset 96 is the last that works. memcpy allows an image that is not aligned for words.
  if (!image || offset > size || size - offset < 4) return false;
  memcpy(out, image + offset, 4);
  return true;
}

// A failed NVM read gives 0, the same answer as an image that is not there.
int present_in_nvm_dir(uint32_t type) {
  uint32_t index = 0;
  return common_nvm_nvm_find_dir_entry(type, &index, nullptr) == 0 ? 1 : 0;
}

// As with the main directory, an extended directory that cannot be parsed counts as not holding
// the image.
int present_in_nvm_ext_dir(uint32_t type) {
  uint32_t present = 0, start = 0, cnt = 0;
  int32_t index = -1;
  return common_nvm_nvm_find_image_in_extended_dir(&present, type, &start, &cnt, &index) == 0 &&
                 present
             ? 1
             : 0;
}

// vpd_rules decides what a missing image means. Without it an unreadable entry 15 or an absent
// image returns 0, as there is nothing to delete; with it both return -1, and so does an entry 15
// of another type.
int remove_ext_dir_image(const char* name_part, bool vpd_rules) {
  const ImageKind* kind = find_kind_by_name_part(name_part);
  if (!kind) return -1;
  uint32_t start = 0, cnt = 0, sram = 0, type = 0, env = 0;
  if (common_nvm_nvm_get_dir_info(kExtDirEntryIndex, &start, &cnt, &sram, &type, &env) != 0)
    return vpd_rules ? -1 : 0;
  if (vpd_rules && type != kExtDirType) return -1;
  extended_dir_image_t dir;
  if (common_nvm_nvm_parse_extended_dir_image(start, cnt, &dir) != 0) return -1;
  int32_t index = -1;
  if (common_nvm_nvm_find_extended_dir_entry(kind->type, &dir, &index, nullptr, nullptr, nullptr,
                                             nullptr) != 0)
    return vpd_rules ? -1 : 0;
  return common_nvm_nvm_delete_extended_dir_entry(&dir, static_cast<uint32_t>(index), start) == 0
             ? 0
             : -1;
}

}  // namespace

int common_nvm_engine_read_nvram(uint32_t address, uint32_t* words, uint32_t byte_cnt,
                                 bool convert) {
  return nvm_read(address, words, byte_cnt, convert);
}

// Chips outside this list get their words passed on by common_nvm_write_nvram without the extra
// reversal.
bool common_nvm_write_reverses_words() {
  return COMMON_NVM_IS_W5x() || COMMON_NVM_IS_W6() || COMMON_NVM_IS_W7() ||
         COMMON_NVM_IS_W7_46046();
}

// Sends the words as they stand, with no correction for a driver that reverses them; that is the
// job of common_nvm_write_nvram. The choice of callback follows nvm_read, except that the
// single-word one takes the value itself instead of a pointer.
int common_nvm_write_nvram_driver_order(uint32_t address, uint32_t* words, uint32_t byte_cnt,
                                        bool convert) {
  const NVM_INTERFACE* rec = gpIVm2Nvm;
  uint32_t rc = 1;
  if (rec && words) {
    if (byte_cnt == 4 && rec->td_write_nv_mem32)
      rc = rec->td_write_nv_mem32(rec->dev_selector, address, words[0], convert);
    else if (byte_cnt != 4 && rec->td_write_nv_mem_blk)
      rc = rec->td_write_nv_mem_blk(rec->dev_selector, address, byte_cnt, words, convert);
  }
  if (rc == 0) return 0;
  LogLineno(kLogName, __LINE__)
      .Print(4, "Writing to NVM failed, addr (%u), byte_cnt (%u), value (%u), swapBytes (%d)",
             address, byte_cnt, words ? words[0] : 0, convert ? 1 : 0);
  return -1;
}

int common_nvm_write_nvram(uint32_t address, uint32_t* words, uint32_t byte_cnt, bool convert) {
  // The line's driver stores each word of a write request byte-reversed on
  // every chip (W5, W5.5, W6, W7), so the words go out reversed once more
  // and come back as the caller gave them.
  const bool reversing = words && common_nvm_write_reverses_words();
  // Rounded up, so the buffer must hold whole words even for an odd count: 6 bytes reverse two
  // words.
  const uint32_t reversed = static_cast<uint32_t>((uint64_t(byte_cnt) + 3) / 4);
  if (reversing) Swap_Buffer(words, reversed);
  const int rc = common_nvm_write_nvram_driver_order(address, words, byte_cnt, convert);
  // Runs after a failed write too, so the caller can use or retry the same buffer either way.
  if (reversing) Swap_Buffer(words, reversed);
  return rc;
}

int common_nvm_engine_dump_nvm_into_buf(uint8_t* buf, int nvm_order, uint32_t byte_cnt,
                                        uint32_t start, uint32_t* count) {
  if (count) *count = 0;
  if (!buf) return -1;
  // From the start rounded down to a word, byte_cnt rounded up to a word:
  // what the caller's buffer holds, also for an unaligned start.
  const uint32_t first = start & ~3u;
  // With start 0x1002 and byte_cnt 6, the 8 bytes from 0x1000 land in buf while *count reports 6.
  // A buffer sized to byte_cnt alone would be overrun unless that is a multiple of 4.
  const uint64_t span = (uint64_t(byte_cnt) + 3) & ~uint64_t(3);
  // Counts above 0xFFFFFFFC round up to 2^32, which the 32-bit read length cannot express.
  if (span > UINT32_MAX) return -1;
  std::unique_ptr<uint32_t[]> words(new (std::nothrow) uint32_t[span / 4 + 1]);
  if (!words) return -1;
  if (span && nvm_read(first, words.get(), static_cast<uint32_t>(span), true) != 0) {
    printfWrapper("NVM read failed.");
    return -1;
  }
  for (uint64_t i = 0; i < span / 4; ++i) {
    // The words are in host order here. nvm_order restores the bytes as the NVM holds them;
    // otherwise buf receives the host words unchanged.
    if (nvm_order)
      put_be32(buf + 4 * i, words[i]);
    else
      memcpy(buf + 4 * i, &words[i], 4);
  }
  if (count) *count = byte_cnt;
  return 0;
}

// kind selects what source means: 0 is an NVM address, 1 a pointer to an image in memory carried
// as an integer. source_size bounds only the memory case, and any other kind fails.
int common_nvm_read_NVM_or_image(uint32_t kind, uint64_t source, uint64_t source_size,
                                 uint32_t offset, uint32_t* words, uint32_t byte_cnt) {
  if (kind == 0) {
    const uint64_t address = source + offset;
    if (address > UINT32_MAX || !inside_nvm(address, byte_cnt)) return -1;
    return nvm_read(static_cast<uint32_t>(address), words, byte_cnt, true);
  }
  if (kind == 1) {
    // The memory case works in whole words, rounding both values down: offset 6 and byte_cnt 10
    // copy 8 bytes from offset 4. The bytes are copied as they are, so the image must already be
    // in the word order the caller expects.
    const uint64_t first = offset & ~3u;
    const uint64_t n = byte_cnt / 4 * 4;
    if (!source || !words || first > source_size || n > source_size - first) return -1;
    memcpy(words, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(source)) + first, n);
    return 0;
  }
  return -1;
}

uint32_t common_nvm_compute_crc(const uint32_t* words, uint32_t byte_cnt, bool convert,
                                uint32_t* crc) {
  // Each word's bytes go most significant first; with convert the word is
  // reversed first, which is its order in memory on a little-endian host.
  uint32_t reg = crc ? *crc : 0xFFFFFFFF;
  // The count is rounded up to words, so 5 bytes run the CRC over 8. The register is handed back
  // without a final inversion, which lets a caller continue over more data by passing the same crc
  // again.
  const uint32_t count = (byte_cnt + 3) / 4;
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "converted words are their memory bytes");
  if (convert) {
    // The reversed word most significant byte first is the word's own
    // memory bytes: the CRC runs over them in one pass.
    reg = KQComputeCrc32(reinterpret_cast<const uint8_t*>(words), count * 4, reg);
    if (crc) *crc = reg;
    return reg;
  }
  // Words are reordered in this buffer, 1024 at a time, so the caller's data stays unchanged and
  // the stack use is fixed.
  uint8_t chunk[4096];
  uint32_t i = 0;
  while (i < count) {
    const uint32_t n = std::min<uint32_t>(count - i, sizeof chunk / 4);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t w = convert ? SwapByteU32(words[i + k]) : words[i + k];
      put_be32(chunk + 4 * k, w);
    }
    reg = KQComputeCrc32(chunk, n * 4, reg);
    i += n;
  }
  if (crc) *crc = reg;
  return reg;
}

int common_nvm_compute_image_crc(uint32_t offset, uint32_t byte_cnt, uint32_t* computed,
                                 uint32_t* stored) {
  // byte_cnt includes the CRC word at the end of the image, so 4 is the smallest length that makes
  // sense.
  if (byte_cnt % 4 != 0 || byte_cnt < 4) return -1;
  if (!inside_nvm(offset, byte_cnt)) return -1;
  // The block is read in pieces that stay in cache while the CRC runs over
  // them; the bytes as the NVM stores them feed the CRC directly, and the
  // results are the host-order views of the computed and stored words.
  constexpr uint32_t kPiece = 64 * 1024;
  const uint32_t piece = std::min(byte_cnt, kPiece);
  std::unique_ptr<uint32_t[]> words(new (std::nothrow) uint32_t[piece / 4]);
  if (!words) return -2;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words.get());
  uint32_t reg = 0xFFFFFFFF, done = 0, last = 0;
  while (done < byte_cnt) {
    const uint32_t n = std::min(piece, byte_cnt - done);
    if (nvm_read(offset + done, words.get(), n, false) != 0) return -1;
    // The last word is the stored CRC and stays out of the calculation. For 0x10008 bytes the
    // first piece adds 0x10000 bytes, and the second adds 4 and yields the stored word from its
    // last 4. Pieces are multiples of 4, so that word never falls across two of them.
    const bool final_piece = done + n == byte_cnt;
    reg = KQComputeCrc32(bytes, final_piece ? n - 4 : n, reg);
    if (final_piece) last = load_be32(bytes + n - 4);
    done += n;
  }
  if (computed) *computed = ~SwapByteU32(reg);
  if (stored) *stored = last;
  return 0;
}

// Bytes after the last whole word keep their order. With null words only the word count is
// returned.
uint32_t dg_os_swap_bytes(uint32_t* words, uint32_t byte_cnt) {
  if (words) Swap_Buffer(words, byte_cnt / 4);
  return byte_cnt / 4;
}

uint32_t common_nvm_os_swap_bytes(uint32_t* words, uint32_t byte_cnt) {
  return dg_os_swap_bytes(words, byte_cnt);
}

uint32_t common_nvm_get_bc_ver(uint32_t* version) {
  const NVM_INTERFACE* rec = gpIVm2Nvm;
  if (!rec || !rec->td_read_reg32 || !version) return 1;
  uint32_t base = 0;
  rec->td_read_reg32(rec->dev_selector, kShmemBaseReg, &base);
  return rec->td_read_reg32(rec->dev_selector, base + 8, version);
}

// 0xFFFFFFFF stands for a failed read or an address out of range, so callers cannot tell those
// from a stored word of that value.
uint32_t common_nvm_fw_ver_code(uint32_t offset) {
  uint32_t v = 0;
  // Added in 64 bits; a 32-bit sum could wrap and read a version from the bottom of the NVM.
  if (uint64_t(offset) + kVersionWordOffset > UINT32_MAX) return 0xFFFFFFFF;
  return read_word(offset + kVersionWordOffset, &v) == 0 ? v : 0xFFFFFFFF;
}

// Addresses need no translation here; common_nvm_update_bootstrap still passes its start through
// this.
uint32_t common_nvm_xlate_flash_phy_addr(uint32_t address) { return address; }
uint32_t common_nvm_xlate_flash_virt_addr(uint32_t address) { return address; }
int common_nvm_fix_shmem_offset_for_older_versions() { return 0; }
int common_nvm_init_npar_nvm_image(uint32_t) { return 0; }

void print_buffer(const uint8_t* bytes, uint32_t length) {
  printf("\n");
  for (uint32_t i = 0; bytes && i < length; ++i) printf(" %x ", bytes[i]);
  printf("\n");
}

uint32_t common_nvm_image_table_size() { return kImageTableSize; }

int common_nvm_find_entry_in_image_table(uint32_t type, uint32_t* row) {
  const ImageKind* k = find_kind_by_type(type);
  if (!k) return -1;
  if (row) *row = k->index;
  return 0;
}

// Looks up by option or by tag, never both: giving the two together, or neither, finds nothing. It
// returns 1 for a hit and 0 for a miss, unlike the neighbours that return 0 and -1.
int dg_find_image_type(NVM_INTERFACE, const char* option, uint32_t tag, uint32_t* type) {
  const ImageKind* k = nullptr;
  if (option && tag == 0)
    k = find_kind_by_option(option);
  else if (!option && tag != 0)
    k = find_kind_by_tag(tag);
  if (!k) return 0;
  if (type) *type = k->type;
  return 1;
}

int is_swim_image(uint32_t type) { return nvm46020::is_swim_image(type); }

// 0 means the word at offset 8 is one of the two tags; -1 means it is not, or that the header is
// too short to hold it.
int common_nvm_nvm_is_legacy_iscsi_image(const uint8_t* header, uint32_t size) {
  uint32_t tag = 0;
  if (!image_word(header, size, 8, &tag)) return -1;
  return tag == 0x6C706269 || tag == 0x70636269 ? 0 : -1;
}

int common_nvm_is_bcv_image_type(const uint8_t* image, uint32_t size) {
  return image && size > 16 && image[16] == 0xBC ? 1 : 0;
}

// Reads only the words asked for, except the code word, which is always read. Outputs are set
// after all reads have worked, so on failure the caller's values stay as they were. An entry
// number out of range gives -6, a failed read -1.
int common_nvm_nvm_get_dir_info(uint32_t n, uint32_t* start, uint32_t* byte_cnt,
                                uint32_t* sram_addr, uint32_t* type, uint32_t* exec_env) {
  if (n >= kDirEntries) return -6;
  const uint32_t at = dir_entry_offset(n);
  uint32_t sram = 0, code = 0, first = 0;
  bool ok = true;
  if (sram_addr) ok = read_word(at, &sram) == 0 && ok;
  if (start) ok = read_word(at + 8, &first) == 0 && ok;
  ok = read_word(at + 4, &code) == 0 && ok;
  if (!ok) return -1;
  if (sram_addr) *sram_addr = sram;
  if (start) *start = first;
  if (byte_cnt) *byte_cnt = code_byte_cnt(code);
  if (type) *type = code_type(code);
  if (exec_env) *exec_env = code_exec_env(code);
  return 0;
}

int common_nvm_nvm_find_dir_entry(uint32_t type, uint32_t* index, uint32_t* start) {
  // Types from BC1 upward are not looked for in the directory. For BC1 the start comes from the
  // bootstrap record, yet the result is still -1, so a caller who wants that start has to look at
  // *start and not at the return value.
  if (type >= kBc1Type) {
    if (type == kBc1Type && start && read_word(kBootstrapOffset + 12, start) != 0)
      printfWrapper(
          "warning: could not read BC1 previous NVM start address from bootstrap. version "
          "validation might fail.");
    return -1;
  }
  // Left at kDirEntries, one past the last valid number, when the search finds nothing.
  if (index) *index = kDirEntries;
  for (uint32_t n = 0; n < kDirEntries; ++n) {
    uint32_t code = 0;
    if (read_word(dir_entry_offset(n) + 4, &code) != 0) return -1;
    // A zero byte count marks a free entry, whatever type is left in its code word.
    if (code_byte_cnt(code) == 0 || code_type(code) != type) continue;
    if (index) *index = n;
    if (start &&
        common_nvm_nvm_get_dir_info(n, start, nullptr, nullptr, nullptr, nullptr) != 0)
      printfWrapper(
          "warning: could not read image previous NVM start address from bootstrap. version "
          "validation might fail.");
    return 0;
  }
  return -1;
}

int common_nvm_find_empty_entry(uint32_t* index) {
  for (uint32_t n = 0; n < kDirEntries; ++n) {
    uint32_t code = 0;
    if (read_word(dir_entry_offset(n) + 4, &code) != 0) return -1;
    if (code_byte_cnt(code) == 0) {
      if (index) *index = n;
      return 0;
    }
  }
  return -1;
}

int common_nvm_update_dir_entry(uint32_t n, uint32_t start, uint32_t byte_cnt, uint32_t sram_addr,
                                uint32_t type, uint32_t exec_env) {
  return write_dir_entry(n, {sram_addr, make_code_word(type, exec_env, byte_cnt), start});
}

// Changes only the start and keeps the SRAM address and code word. The check of the present
// directory is skipped because the move may have overwritten the old copy, as happens when the two
// places overlap.
int common_nvm_repoint_moved_dir_entry(uint32_t n, uint32_t start) {
  if (n >= kDirEntries) return -1;
  uint8_t block[kDirSize];
  if (!read_dir_block(block)) return -1;
  DirEntry e = entry_of(block, n);
  e.start = start;
  return write_dir_entry(n, e, false);
}

int common_nvm_update_bootstrap(uint32_t sram_addr, uint32_t byte_cnt, uint32_t start) {
  // A byte_cnt of 0 means the record is being cleared, so start is not checked.
  if (byte_cnt && !inside_nvm(start, byte_cnt)) return -1;
  if (!common_nvm_directory_is_sound()) return -1;
  uint8_t rec[kBootstrapSize] = {};
  put_be32(rec, byte_cnt ? kBootstrapMagic : 0);
  put_be32(rec + 4, sram_addr);
  // The record holds its length in words: 0x2000 bytes are stored as 0x800.
  put_be32(rec + 8, byte_cnt / 4);
  put_be32(rec + 12, common_nvm_xlate_flash_phy_addr(start));
  seal_block(rec, kBootstrapSize);
  return write_nvm_bytes(kBootstrapOffset, rec, kBootstrapSize);
}

int common_nvm_delete_bc_and_ncsi_images() {
  uint32_t index = 0;
  if (common_nvm_nvm_find_dir_entry(kBc2Type, &index, nullptr) == 0) {
    printfWrapper("Deleting old BC image ..\n");
    // The bootstrap is cleared before the entry, so that between the two writes it does not point
    // at space the directory already shows as free.
    common_nvm_update_bootstrap(0, 0, 0);
    write_dir_entry(index, {0, 0, 0});
  }
  if (common_nvm_nvm_find_dir_entry(kNcsiCmnType, &index, nullptr) == 0) {
    printfWrapper("Deleting old NCSI image ..\n");
    write_dir_entry(index, {0, 0, 0});
  }
  if (common_nvm_nvm_find_dir_entry(kNcsiElibType, &index, nullptr) == 0)
    write_dir_entry(index, {0, 0, 0});
  return 0;
}

// Searches an NVM image held in memory, whose words must be in host order, first by main entry and
// then through any extended directory it names. An image too short for the main entries gives 0.
int isDirEntryThereInFile(const uint8_t* image, uint32_t size, uint32_t type) {
  for (uint32_t n = 0; n < kDirEntries; ++n) {
    const uint64_t at = dir_entry_offset(n);
    uint32_t code = 0;
    if (!image_word(image, size, at + 4, &code)) return 0;
    if (code_type(code) == type) return 1;
    if (code_type(code) != kExtDirType) continue;
    uint32_t start = 0, count = 0;
    if (!image_word(image, size, at + 8, &start) || !image_word(image, size, start, &count))
      continue;
    // A count above the limit is not believed: that extended directory is skipped and the main
    // entries after it are still searched.
    if (count > kExtDirMaxImages) continue;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t ecode = 0;
      // The entries follow two header words, hence the 8; the 4 more reach the code word inside
      // the entry.
      if (!image_word(image, size, uint64_t(start) + 8 + kDirEntrySize * i + 4, &ecode)) break;
      if (code_type(ecode) == type) return 1;
    }
  }
  return 0;
}

// 1 when the NVM and the file both have the image or both lack it; 0 when only one of them has it.
int dg_doNCSIMatch(NVM_INTERFACE, uint8_t* image, uint32_t size) {
  return present_in_nvm_dir(kNcsiCmnType) == isDirEntryThereInFile(image, size, kNcsiCmnType);
}

int dg_doUBAMatch(NVM_INTERFACE, uint8_t* image, uint32_t size) {
  return present_in_nvm_dir(kUbaType) == isDirEntryThereInFile(image, size, kUbaType);
}

// On the NVM side only the extended directory is searched, while the file side accepts the type in
// either directory.
int dg_doKCFMatch(NVM_INTERFACE, uint8_t* image, uint32_t size) {
  return present_in_nvm_ext_dir(kKcfType) == isDirEntryThereInFile(image, size, kKcfType);
}

int dg_doImageTypeMatch(NVM_INTERFACE rec, uint8_t* image, uint32_t size, uint32_t type) {
  return type == kKcfType ? dg_doKCFMatch(rec, image, size) : 0;
}

int dg_doFCOEMatch(NVM_INTERFACE, uint8_t* image, uint32_t size) {
  for (uint32_t type : kFcoeTypes)
    if (present_in_nvm_ext_dir(type) != isDirEntryThereInFile(image, size, type)) return 0;
  return 1;
}

// Parses into a local copy first, so *out changes only when the block is readable and all its
// images lie inside the NVM.
int common_nvm_nvm_parse_extended_dir_image(uint32_t start, uint32_t byte_cnt,
                                            extended_dir_image_t* out) {
  if (!out) return -1;
  std::vector<uint8_t> block;
  if (!read_ext_dir_block(start, byte_cnt, &block)) return -1;
  extended_dir_image_t dir;
  if (!parse_extended_dir(block.data(), block.size(), &dir) || !entries_inside_nvm(dir))
    return -1;
  *out = dir;
  return 0;
}

int common_nvm_nvm_find_extended_dir_entry(uint32_t type, const extended_dir_image_t* dir,
                                           int32_t* index, uint32_t* start, uint32_t* sram_addr,
                                           uint32_t* byte_cnt, uint32_t* exec_env) {
  if (index) *index = -1;
  if (!dir) return -1;
  // Capped because dir comes from the caller, and a larger num_images would run past the entries
  // array.
  const uint32_t count = std::min(dir->num_images, kExtDirMaxImages);
  for (uint32_t i = 0; i < count; ++i) {
    const DirEntry& e = dir->entries[i];
    if (e.type() != type) continue;
    if (index) *index = static_cast<int32_t>(i);
    if (start) *start = e.start;
    if (sram_addr) *sram_addr = e.sram_addr;
    if (byte_cnt) *byte_cnt = e.byte_cnt();
    if (exec_env) *exec_env = e.exec_env();
    return 0;
  }
  return -1;
}

// Returns 0 for a missing image as well, so callers must test *present and not only the result; -1
// means the extended directory could not be parsed. When the image is absent, start and byte_cnt
// describe what entry 15 names and not an image.
int common_nvm_nvm_find_image_in_extended_dir(uint32_t* present, uint32_t type, uint32_t* start,
                                              uint32_t* byte_cnt, int32_t* index) {
  uint32_t s = 0, n = 0, sram = 0, t = 0, env = 0;
  if (present) *present = 0;
  // *index is not written on this path, so callers set it beforehand.
  if (common_nvm_nvm_get_dir_info(kExtDirEntryIndex, &s, &n, &sram, &t, &env) != 0 ||
      t != kExtDirType) {
    if (start) *start = s;
    if (byte_cnt) *byte_cnt = n;
    return 0;
  }
  extended_dir_image_t dir;
  if (common_nvm_nvm_parse_extended_dir_image(s, n, &dir) != 0) return -1;
  int32_t i = -1;
  const bool found =
      common_nvm_nvm_find_extended_dir_entry(type, &dir, &i, &s, nullptr, &n, nullptr) == 0;
  if (present) *present = found ? 1 : 0;
  if (start) *start = s;
  if (byte_cnt) *byte_cnt = n;
  if (index) *index = i;
  return 0;
}

int nvm_find_extended_dir_entry(NVM_INTERFACE, uint32_t type, uint32_t* index) {
  uint32_t present = 0, start = 0, cnt = 0;
  int32_t i = -1;
  if (common_nvm_nvm_find_image_in_extended_dir(&present, type, &start, &cnt, &i) != 0 ||
      !present) {
    if (index) *index = UINT32_MAX;
    return -1;
  }
  if (index) *index = static_cast<uint32_t>(i);
  return 0;
}

// The record's byte_cnt has to equal the sum of its images' lengths and is rewritten in place when
// it does not: images of 0x1000 and 0x200 bytes with 0x1000 recorded become 0x1200. Having no
// extended directory counts as success.
int common_nvm_validate_extended_dir_byte_cnt() {
  DirEntry e15{};
  if (!ext_dir_entry(&e15)) return 0;
  extended_dir_image_t dir;
  if (common_nvm_nvm_parse_extended_dir_image(e15.start, e15.byte_cnt(), &dir) != 0) return -1;
  uint64_t total = 0;
  for (uint32_t i = 0; i < dir.num_images; ++i) total += dir.entries[i].byte_cnt();
  if (total == dir.byte_cnt) return 0;
  // The rewrite always covers kExtDirSize bytes, so it is refused when entry 15 reserves another
  // length; a shorter one would let it run into whatever follows.
  if (e15.byte_cnt() != kExtDirSize || !common_nvm_directory_is_sound()) return -1;
  printfWrapper("Fixing extended dir byte_cnt value from 0x%x to 0x%x.\n", dir.byte_cnt,
                static_cast<uint32_t>(total));
  dir.byte_cnt = static_cast<uint32_t>(total);
  return write_ext_dir(e15.start, dir);
}

// dir must be the directory as parsed from ext_dir_start, and n an index into it. The last entry
// fills the gap, so indexes found earlier may be stale: deleting 1 of 4 moves entry 3 to place 1
// and leaves three.
int common_nvm_nvm_delete_extended_dir_entry(extended_dir_image_t* dir, uint32_t n,
                                             uint32_t ext_dir_start) {
  if (!dir || dir->num_images == 0) return -1;
  if (dir->num_images > kExtDirMaxImages || n >= dir->num_images) return -1;
  if (!common_nvm_directory_is_sound()) return -1;
  // Removing the only image clears entry 15, so no empty extended directory is left behind.
  if (dir->num_images == 1) return write_dir_entry(kExtDirEntryIndex, {0, 0, 0});
  // The block is rewritten where it is when entry 15 describes a block of
  // its own size; placing it elsewhere needs the room finder.
  DirEntry e15{};
  if (!ext_dir_entry(&e15) || e15.start != ext_dir_start || e15.byte_cnt() != kExtDirSize)
    return -1;
  extended_dir_image_t next = *dir;
  const uint32_t last = next.num_images - 1;
  // The length has to be taken off before the next line overwrites the entry it comes from.
  next.byte_cnt -= next.entries[n].byte_cnt();
  next.entries[n] = next.entries[last];
  next.entries[last] = {0, 0, 0};
  next.num_images = last;
  if (write_ext_dir(e15.start, next) != 0) return -1;
  *dir = next;
  // Start and length stay the same, but going through write_dir_entry also reads the new block
  // back and checks it for range and overlap.
  return write_dir_entry(kExtDirEntryIndex,
                         {0, make_code_word(kExtDirType, kExtDirExecEnv, kExtDirSize), e15.start});
}

int common_nvm_write_extended_dir(uint32_t offset, const extended_dir_image_t& dir) {
  // read_ext_dir_block refuses a start that is not on a word, so a block written there could not
  // be read again.
  if (offset % 4) return -1;
  return write_ext_dir(offset, dir);
}

int common_nvm_delete_kcf_image() { return remove_ext_dir_image("KCF", false); }

int common_nvm_engine_delete_vpd_image() { return remove_ext_dir_image("VPD", true); }

// Here an absent image or extended directory is a failure, whereas
// common_nvm_nvm_find_image_in_extended_dir reports it through *present.
int common_nvm_engine_get_image_in_extended_dir_info(const char* part, uint32_t* offset,
                                                     uint32_t* length, uint32_t* row) {
  const ImageKind* kind = find_kind_by_name_part(part);
  if (!kind) return -1;
  DirEntry e15{};
  if (!ext_dir_entry(&e15)) return -1;
  extended_dir_image_t dir;
  if (common_nvm_nvm_parse_extended_dir_image(e15.start, e15.byte_cnt(), &dir) != 0) return -1;
  uint32_t start = 0, cnt = 0;
  if (common_nvm_nvm_find_extended_dir_entry(kind->type, &dir, nullptr, &start, nullptr, &cnt,
                                             nullptr) != 0)
    return -1;
  if (offset) *offset = start;
  if (length) *length = cnt;
  if (row) *row = kind->index;
  return 0;
}

namespace {

// The directory block given (NVM order) and the extended directory it
// names: checksums match, every entry in use lies inside the NVM and no two
// images overlap.
bool dir_block_is_sound(const uint8_t block[kDirSize]) {
  if (!block_crc_ok(block, kDirSize)) return false;
  struct Span {
    uint64_t start, end;
  };
  // Holds the main images, the extended directory block itself through entry 15, and the images it
  // names, so an image lying over the block is caught as well.
  std::vector<Span> spans;
  auto add = [&](uint32_t start, uint32_t cnt) {
    if (!inside_nvm(start, cnt)) return false;
    spans.push_back({start, uint64_t(start) + cnt});
    return true;
  };
  for (uint32_t n = 0; n < kDirEntries; ++n) {
    const DirEntry e = entry_of(block, n);
    if (!e.empty() && !add(e.start, e.byte_cnt())) return false;
  }
  const DirEntry e15 = entry_of(block, kExtDirEntryIndex);
  if (!e15.empty() && e15.type() == kExtDirType) {
    std::vector<uint8_t> ext;
    extended_dir_image_t dir;
    // The checksum is taken over kExtDirSize bytes whatever length entry 15 gives, so a shorter
    // block is refused before it is read past its end.
    if (!read_ext_dir_block(e15.start, e15.byte_cnt(), &ext) ||
        ext.size() < kExtDirSize || !block_crc_ok(ext.data(), kExtDirSize) ||
        !parse_extended_dir(ext.data(), ext.size(), &dir))
      return false;
    for (uint32_t i = 0; i < dir.num_images; ++i)
      if (!dir.entries[i].empty() && !add(dir.entries[i].start, dir.entries[i].byte_cnt()))
        return false;
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.start < b.start;
  });
  // Once sorted by start, comparing neighbours is enough. Images may touch: one ending at 0x1800
  // and the next starting there pass, while a start of 0x17FC fails.
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].start < spans[i - 1].end) return false;
  return true;
}

}  // namespace

// Reads the NVM afresh on each call, and a block that cannot be read counts as unsound, so callers
// that guard a write with this stop on read errors too.
bool common_nvm_directory_is_sound() {
  uint8_t block[kDirSize];
  return read_dir_block(block) && dir_block_is_sound(block);
}
