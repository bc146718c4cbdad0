// Directory choice, reading and lookup over any NVM reader, the NVM
// checksum and the image table. Nothing here talks to a device.
#include <algorithm>
#include <cstring>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "foundation/crc32.h"
#include "host/mgmt_common.h"

// Picks one of two directory copies in NVM, checks it by CRC and lets callers look up images in
// it. load asks active_copy for the preferred copy, which runs validate on each candidate, and
// then has read_copy fetch it into a page buffer; if no copy qualifies, fill_default builds a
// minimal directory in memory. find then scans that buffer without touching NVM. All NVM access
// goes through the caller's Readers, and the status functions return 0 for success and 1 for
// failure.
uint32_t compute_crc_from_buf(const uint8_t* buffer, uint32_t count, uint32_t* crc) {
  if ((count & 3u) != 0 || (count && !buffer) || !crc) return 1;
  // The words are fed most significant byte first: the standard CRC-32 of
  // the byte-reversed words, byte-swapped.
  // Reversed in cache-sized slices, so the CRC runs at its bulk speed.
  constexpr uint32_t kSlice = 4096;
  uint8_t reversed[kSlice];
  uint32_t reg = 0xFFFFFFFFu;
  // The slice size is a multiple of 4, so no word is split between slices, and reg carries the
  // running CRC from one slice to the next. A count of 5000 is handled as 4096 and then 904 bytes.
  // The swap and complement must come once, after the last slice; a count of 0 skips the loop and
  // gives 0.
  for (uint32_t i = 0; i < count; i += kSlice) {
    const uint32_t n = std::min(kSlice, count - i);
    foundation::reverse_word_bytes(reversed, buffer + i, n / 4);
    reg = KQComputeCrc32(reversed, n, reg);
  }
  *crc = ~SwapByteU32(reg);
  return 0;
}

namespace w8dir {

const std::vector<ImageRow>& image_table() {
  // Built on the first call and kept for the life of the program, so the row pointers that
  // find_option returns stay valid and must not be freed.
  static const std::vector<ImageRow> rows = {
      {"TIM1", "-tim1", 1},
      {"TIM2", "-tim2", 2},
      {"MIM1", "-mim1", 3},
      {"MIM2", "-mim2", 4},
      {"UBA", "-uba", 5},
      {"OPT_MODULES", "-optm", 6},
      {"VPD", "-vpd", 7},
      {"MFW_TRACE1", "-mfwt1", 8},
      {"MFW_TRACE2", "-mfwt2", 9},
      {"NVM_CFG1", "-cfg", 10},
      {"L2B", "-l2b", 11},
      {"DIR1", "-dir1", 12},
      {"PLOVER_FW1", "-plover1", 13},
      {"SKUA_FW1", "-skua1", 14},
      {"PCIE_FW1", "-pcie1", 15},
      {"HW_SET", "-hw_set", 16},
      {"LIM", "-lim", 17},
      {"AVS_FW1", "-avs1", 18},
      {"DIR2", "-dir2", 19},
      {"KCF", "-kcf", 20},
      {"PLOVER_FW2", "-plover2", 21},
      {"SKUA_FW2", "-skua2", 22},
      {"PCIE_FW2", "-pcie2", 23},
      {"AVS_FW2", "-avs2", 24},
      {"INIT_HW", "-init_hw", 25},
      {"DEFAULT_CFG", "-def_cfg", 26},
      {"CRASH_DUMP", "-mdump", 27},
      {"META", "-meta", 28},
      {"ISCSI_CFG", "-iscsi_cfg", 29},
      {"FCOE_CFG", "-fcoe_cfg", 31},
      {"ETH_PHY_FW1", "-ethphy1", 32},
      {"ETH_PHY_FW2", "-ethphy2", 33},
      {"BDN", "-bdn", 34},
      {"PK", "-pk", 36},
      {"RECOVERY", "-recovery", 37},
      {"PLDM", "-pldm", 38},
      {"UPK1", "-upk1", 39},
      {"UPK2", "-upk2", 40},
      {"ROMTEST", "-romtest", 240},
      {"MASTER_KC", "-kc", 41},
      {"HW_DUMP", "-hw_dump", 43},
      {"HW_DUMP_OUT", "-hw_dump_out", 44},
      {"BACKUP_KC", "", 42},
      {"PHY_71X52X0", "-phy_71x52x0", 49},
      {"PHY_SLAVE_71X52X0", "-slave_phy_71x52x0", 50},
      {"IDLE_CHK", "-idle_chk", 51},
      {"NVMETCP_CFG", "-nvmetcp", 52},
  };
  return rows;
}

const ImageRow* find_option(const char* option) {
  if (!option) return nullptr;
  // The match is exact, leading dash and case included. Rows with an empty option text are
  // skipped, so an empty argument returns null instead of such a row.
  for (const ImageRow& row : image_table())
    if (row.option[0] != '\0' && strcmp(row.option, option) == 0) return &row;
  return nullptr;
}

std::vector<uint8_t> image_header(uint32_t type, uint32_t length) {
  std::vector<uint8_t> h(kImageHeaderSize, 0);
  // Stored lengths are whole words: 5 becomes 8, while 8 stays 8. Header bytes not stored below
  // remain zero.
  uint64_t rounded = (static_cast<uint64_t>(length) + 3) & ~uint64_t{3};
  nvm_cfg1::store_word(h.data(), 0, kImageMagic);
  nvm_cfg1::store_word(h.data(), 4, kImageHeaderVersion);
  nvm_cfg1::store_word(h.data(), 8, type);
  nvm_cfg1::store_word(h.data(), 24, static_cast<uint32_t>(rounded));
  return h;
}

uint32_t validate(const Readers& nvm, uint32_t copy, uint32_t count) {
  // The bound comes first because count is read from NVM and sets the size of the buffer and of
  // the read.
  if (count > kMaxEntries) return 1;
  uint32_t base = copy_base(copy);
  // The CRC covers header and entries; its stored value is the word right after the last entry,
  // hence the 4 extra bytes read.
  uint32_t span = kHeader + kEntry * count;
  std::vector<uint8_t> bytes(span + 4);
  if (nvm.body(base, span + 4, bytes.data()) != 0) return 1;
  uint32_t calc = 0;
  compute_crc_from_buf(bytes.data(), span, &calc);
  uint32_t stored = nvm_cfg1::load_word(bytes.data(), span);
  if (calc != stored) {
    LogMsg(kLogError, "Calc DIR crc 0x%X not equal to org dir CRC 0x%x", calc, stored);
    return 1;
  }
  return 0;
}

uint32_t active_copy(const Readers& nvm, uint32_t* copy, uint32_t* next_mfw) {
  struct Head {
    bool read = false;
    uint32_t seq = 0, count = 0;
  } head[2];
  for (uint32_t c = 0; c < 2; ++c) {
    uint8_t b[8];
    // A copy whose header cannot be read keeps read = false and is passed over later, so one
    // unreadable copy does not hide the other.
    if (nvm.header(copy_base(c), 8, b) != 0) continue;
    head[c] = {true, nvm_cfg1::load_word(b, 0), nvm_cfg1::load_word(b, 4)};
  }
  // The newer copy first; ties go to copy 0.
  uint32_t order[2] = {0, 1};
  // The comparison is signed: 0xFFFFFFFF counts as -1 and sorts below 5. It sets only the order of
  // trial, not the result.
  if (static_cast<int32_t>(head[0].seq) < static_cast<int32_t>(head[1].seq)) {
    order[0] = 1;
    order[1] = 0;
  }
  // If the newer copy is no candidate or fails its CRC, the older one is still tried. Both outputs
  // are optional and stay unchanged when neither copy passes.
  for (uint32_t c : order) {
    const Head& h = head[c];
    bool candidate = h.read && h.seq != kErasedSeq && h.seq != kInvalidSeq &&
                     h.count <= kMaxCandidateCount;
    if (!candidate || validate(nvm, c, h.count) != 0) continue;
    if (copy) *copy = c;
    // The low bit of the sequence number is handed out: sequence 7 gives 1, sequence 8 gives 0.
    if (next_mfw) *next_mfw = h.seq & 1u;
    return 0;
  }
  return 1;
}

uint32_t read_copy(const Readers& nvm, uint32_t copy, uint8_t* dir) {
  uint32_t base = copy_base(copy);
  // The first read only serves to learn the count. The second starts at kHeader and overwrites
  // whatever entry bytes this one brought in, so dir ends up contiguous up to the CRC.
  if (nvm.body(base, 32, dir) != 0) {
    LogMsg(kLogError, "Failed reading dir header.");
    return 1;
  }
  uint32_t count = nvm_cfg1::load_word(dir, 4);
  // Zero entries are refused here, whereas validate accepts them.
  if (count == 0 || count > kMaxEntries) {
    LogMsg(kLogError, "Invalid number of images %d read for dir", static_cast<int>(count));
    return 1;
  }
  uint32_t span = kHeader + kEntry * count;
  if (nvm.body(base + kHeader, kEntry * count + 4, dir + kHeader) != 0) {
    LogMsg(kLogError, "Failed reading dir images");
    return 1;
  }
  uint32_t calc = 0;
  compute_crc_from_buf(dir, span, &calc);
  uint32_t stored = nvm_cfg1::load_word(dir, span);
  if (calc != stored) {
    LogMsg(kLogError, "Invalid DIR CRC (calc 0x%X, read 0x%X)", calc, stored);
    return 1;
  }
  return 0;
}

void fill_default(uint8_t* dir) {
  memset(dir, 0, kPage);
  LogMsg(kLogError, "Dir image was not found, creating new dir image.");
  // Sequence 1 and a single entry, so find for kTypeDir1 on this page yields offset kCopyBase,
  // length 36 and index 0.
  nvm_cfg1::store_word(dir, 0, 1);
  nvm_cfg1::store_word(dir, 4, 1);
  nvm_cfg1::store_word(dir, kHeader + 0, kTypeDir1);
  nvm_cfg1::store_word(dir, kHeader + 4, kCopyBase);
  nvm_cfg1::store_word(dir, kHeader + 8, 36);
}

uint32_t load(const Readers& nvm, std::vector<uint8_t>& dir) {
  dir.assign(kPage, 0);
  uint32_t copy = 0, next = 0;
  // Having no usable copy is not an error: the caller gets the default page and 0, and nothing is
  // written to NVM. Once a copy is chosen, a failure of read_copy is returned as it is.
  if (active_copy(nvm, &copy, &next) != 0) {
    LogMsg(kLogError, "DIR was not found. Allocating new nvm dir");
    fill_default(dir.data());
    return 0;
  }
  return read_copy(nvm, copy, dir.data());
}

uint32_t find(const std::vector<uint8_t>& dir, uint32_t type, uint32_t* offset, uint32_t* length,
              uint32_t* index) {
  // This also keeps the subtraction below from wrapping on a buffer shorter than the header.
  if (dir.size() < kHeader) return 1;
  uint64_t count = nvm_cfg1::load_word(dir.data(), 4);
  uint64_t room = (dir.size() - kHeader) / kEntry;
  // The count in the buffer is not relied on alone; it is cut to the entries that fit, so the scan
  // stays inside dir. The first entry of the type wins, and the outputs are unchanged if there is
  // none.
  if (count > room) count = room;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = dir.data() + kHeader + kEntry * i;
    if (nvm_cfg1::load_word(e, 0) != type) continue;
    if (offset) *offset = nvm_cfg1::load_word(e, 4);
    if (length) *length = nvm_cfg1::load_word(e, 8);
    if (index) *index = i;
    return 0;
  }
  return 1;
}

}  // namespace w8dir
