/*
 * Moves a configuration record between the adapter's NVM, its shared memory and an nvm_cfg
 * structure. Loading reads the fixed blocks and the extended-directory images, then copies the
 * slices of the current path, port and function into the record; the whole images stay in the
 * caller's buffers. Storing takes the same buffers back as the baseline: an extended image is
 * rewritten when its slice in the record differs from them. So load first, edit the record rather
 * than the buffers, then store. Reads and writes go through gpIVm2Nvm, directly for registers and
 * through the NVM engine for NVM.
 */
#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"

#include <cstring>
#include <vector>

#include "host/adapter.h"
#include "engine/engine_callback.h"
#include "engine/engine_console.h"
#include "engine/common_nvm.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_image_table.h"
#include "formats/nvm46020_layout.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"

namespace {

using namespace nvm46020;

constexpr uint32_t kShmemPath0Reg = 0xA2B4, kShmemPath1Reg = 0xA460;
constexpr uint32_t kHwFirstWord = 0x41000000;
constexpr uint32_t kDirTextAt = 212, kDirTextLen = 20;
constexpr uint32_t kHwWords = kMfgCfgSize / 4, kFeatWords = kFeatCfgSize / 4,
                   kDirWords = kDirSize / 4;

uint32_t hw_block(uint32_t path) { return path ? kPath1MfgCfg : kPath0MfgCfg; }
uint32_t feat_block(uint32_t path) { return path ? kPath1FeatCfg : kPath0FeatCfg; }

// Goes through a word vector because out may be a plain byte buffer. The extra word leaves room
// for a count that is not a multiple of 4. A zero count succeeds without reading, and out is left
// untouched on failure.
int read_words(uint32_t at, void* out, uint32_t byte_cnt) {
  std::vector<uint32_t> w(byte_cnt / 4 + 1);
  if (byte_cnt && common_nvm_engine_read_nvram(at, w.data(), byte_cnt, true) != 0) return -1;
  memcpy(out, w.data(), byte_cnt);
  return 0;
}

// Any callback failure is folded to -1, so callers can OR many results together and still test for
// zero.
int read_reg(uint32_t reg, uint32_t* value) {
  const NVM_INTERFACE* rec = gpIVm2Nvm;
  if (!rec || !rec->td_read_reg32) return -1;
  return rec->td_read_reg32(rec->dev_selector, reg, value) == 0 ? 0 : -1;
}

int write_reg(uint32_t reg, uint32_t value) {
  const NVM_INTERFACE* rec = gpIVm2Nvm;
  if (!rec || !rec->td_write_reg32) return -1;
  return rec->td_write_reg32(rec->dev_selector, reg, value) == 0 ? 0 : -1;
}

// The shared-memory base of a path; 0 when there is none.
uint32_t shmem_base(uint32_t path) {
  uint32_t base = 0;
  if (path == 0) return read_reg(kShmemPath0Reg, &base) == 0 ? base : 0;
  // These chips are handled as having a single path, matching the path count in
  // common_nvm_store_cfg.
  if (COMMON_NVM_IS_W5x()) return 0;
  uint32_t at = 0;
  // Path 1 needs one more step than path 0: its register holds an address, and the base is read
  // from 52 bytes past it. A failed read and a zero register both end as 0, which callers take as
  // no shared memory.
  if (read_reg(kShmemPath1Reg, &at) != 0 || at == 0) return 0;
  return read_reg(at + 52, &base) == 0 ? base : 0;
}

bool server_maker_board(uint32_t subsys_word) {
  const uint32_t v = subsys_word & 0xFFFF;
  return v == kServerMakerSubVendorId || v == kServerMakerSubVendorId2;
}

// Text bytes in NVM order into or out of host-order words.
void text_to_words(uint32_t* words, uint32_t byte_at, const char* text, uint32_t n) {
  // The first text byte of a word is its most significant one. For byte 213, w is 53 and 213 % 4
  // is 1, so the shift is 16 and bits 23..16 are replaced. The other bytes of the word are kept,
  // so text may start or end inside a word.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(words);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = byte_at + i;
    const uint32_t w = at / 4;
    const unsigned shift = 8 * (3 - at % 4);
    uint32_t word;
    memcpy(&word, bytes + 4 * w, 4);
    // The cast to uint8_t keeps a character of 0x80 or above from sign-extending over the
    // neighbouring bytes.
    word = (word & ~(0xFFu << shift)) | uint32_t(uint8_t(text[i])) << shift;
    memcpy(bytes + 4 * w, &word, 4);
  }
}

// Inverse of text_to_words. No terminator is written, so callers add their own.
void words_to_text(const uint32_t* words, uint32_t byte_at, char* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = byte_at + i;
    out[i] = char(words[at / 4] >> (8 * (3 - at % 4)));
  }
}

// Up to n characters of text, zero padded to n.
void padded(const char* text, char* out, uint32_t n) {
  // Text of n or more characters fills the buffer without a terminator, so the result is a fixed
  // field and not a C string.
  memset(out, 0, n);
  for (uint32_t i = 0; i < n && text[i]; ++i) out[i] = text[i];
}

struct Place {
  uint32_t path, port, func;
};

// Passes on the error of common_nvm_get_port_num and returns -1 for a place out of range. The
// callers compute slice offsets from these numbers without further checks, so the range test must
// come before any use of them.
int current_place(Place* p) {
  p->path = DG_PATH_NUM();
  const int rc = common_nvm_get_port_num(&p->port);
  if (rc != 0) return rc;
  p->func = COMMON_NVM_FUNC_NUM();
  // The partition and NIV blocks hold eight functions and two ports.
  if (p->func >= kCfgFunctions || p->port > 1 || p->path > 1) return -1;
  return 0;
}

// Present flag, NVM place and byte count of an extended-directory image.
int ext_image(uint32_t type, bool* present, uint32_t* start, uint32_t* byte_cnt) {
  // An absent image is a success with *present false; -1 means that the lookup itself failed.
  // Callers must test both before using start and byte_cnt.
  uint32_t found = 0;
  int32_t index = -1;
  *present = false;
  if (common_nvm_nvm_find_image_in_extended_dir(&found, type, start, byte_cnt, &index) != 0)
    return -1;
  *present = found != 0;
  return 0;
}

// The image of size bytes as the NVM holds it (zeros past a shorter image).
int fill_image(uint32_t type, uint8_t* out, uint32_t size, uint32_t* present) {
  if (present) *present = 0;
  // Clearing first gives the zero padding for a short image and the all-zero result for an absent
  // one, which also returns 0.
  memset(out, 0, size);
  bool here = false;
  uint32_t start = 0, cnt = 0;
  if (ext_image(type, &here, &start, &cnt) != 0) return -1;
  if (!here) return 0;
  // Takes the smaller of the two sizes, rounded down to whole words: a 10-byte image yields 8
  // bytes, the rest staying zero.
  const uint32_t n = (cnt < size ? cnt : size) & ~3u;
  if (read_words(start, out, n) != 0) return -1;
  // Set after the read, so a failed read never reports the image as present.
  if (present) *present = 1;
  return 0;
}

bool same(const uint8_t* a, const uint8_t* b, uint32_t n) { return memcmp(a, b, n) == 0; }

}  // namespace

void nvm_cfg_part_number(const nvm_cfg& cfg, char out[17]) {
  words_to_text(cfg.shared_hw, 0, out, 16);
  out[16] = 0;
}

// Replaces the first four words of shared_hw and nothing else. Longer text is cut at 16 characters
// and shorter text is zero padded, which clears the remains of an older, longer number.
void nvm_cfg_set_part_number(nvm_cfg* cfg, const char* text) {
  char t[16];
  padded(text, t, 16);
  text_to_words(cfg->shared_hw, 0, t, 16);
}

// The programming call takes the index of the image kind, not its type, so the type is looked up
// first and an unknown one fails before anything is written.
int common_nvm_write_cfg_image(uint32_t type, const uint8_t* image, uint32_t byte_cnt) {
  const ImageKind* kind = find_kind_by_type(type);
  if (!kind) return -1;
  return common_nvm_engine_prog_image_in_extended_dir(image, byte_cnt, kind->index, 0, 1, 0, 0) == 0
             ? 0
             : -1;
}

int common_nvm_nvm_fill_mac_partition_info(uint8_t* npar, uint32_t* present) {
  const int rc = fill_image(kNparType, npar, kNparSize, present);
  // The default first word of 1 for an absent image is given just to callers that ask for the
  // present flag. common_nvm_read_nvm_cfg passes null and so gets all zeros.
  if (rc == 0 && present && !*present) {
    const uint32_t one = 1;
    memcpy(npar, &one, 4);
  }
  return rc;
}

int common_nvm_nvm_fill_niv_info(uint8_t* niv, uint32_t* present) {
  return fill_image(kNivType, niv, kNivSize, present);
}

int common_nvm_nvm_fill_niv_profiles_info(uint8_t* profiles, uint32_t* present) {
  return fill_image(kNivProfilesType, profiles, kNivProfilesSize, present);
}

int common_nvm_nvm_fill_nvm_cfg_extended_shared(uint8_t* buffer, uint32_t length) {
  memset(buffer, 0, length);
  bool here = false;
  uint32_t start = 0, cnt = 0;
  if (ext_image(kExtSharedType, &here, &start, &cnt) != 0) return -1;
  if (!here) return 0;
  if (cnt > length) {
    printfWrapper("nvm cfg extended shared image is larger than maximum defined size\n");
    return -1;
  }
  // The last four bytes of the stored image are not part of the configuration and are dropped: a
  // count of 84 reads 80 bytes. The test for 4 keeps the unsigned subtraction from wrapping.
  return cnt >= 4 ? read_words(start, buffer, (cnt - 4) & ~3u) : 0;
}

int common_nvm_read_nvm_cfg(nvm_cfg* cfg, uint32_t path, uint32_t port, uint8_t* vpd_block,
                            uint32_t* dir_block, uint8_t* npar, uint8_t* niv, uint8_t* profiles,
                            uint8_t* ext_shared) {
  // Results are ORed, so the later reads still run after a failure and a nonzero result says that
  // at least one failed, not which. The output is complete only when the result is 0.
  const uint32_t hw = hw_block(path), feat = feat_block(path);
  int rc = 0;
  // Skips the first word of the block, which common_nvm_store_cfg fills with a constant.
  rc |= read_words(hw + 4, cfg->shared_hw, sizeof cfg->shared_hw);
  rc |= read_words(hw + kPortHwSectionOffset + kPortHwSectionSize * port, cfg->port_hw,
                   sizeof cfg->port_hw);
  rc |= read_words(feat, &cfg->shared_feat, 4);
  // One shared word comes first, then 116 bytes per port, so port 1 starts at feat + 120.
  rc |= read_words(feat + 4 + 116 * port, cfg->port_feat, sizeof cfg->port_feat);
  uint32_t got = 0;
  rc |= common_nvm_engine_dump_nvm_into_buf(vpd_block, 1, kVpdSize, kVpdOffset, &got);
  rc |= read_words(kDirOffset, dir_block, kDirSize);
  rc |= common_nvm_nvm_fill_mac_partition_info(npar, nullptr);
  rc |= common_nvm_nvm_fill_niv_info(niv, nullptr);
  rc |= common_nvm_nvm_fill_niv_profiles_info(profiles, nullptr);
  rc |= common_nvm_nvm_fill_nvm_cfg_extended_shared(ext_shared, kExtSharedBuffer);
  return rc;
}

// Fills cfg from NVM and shmem from shared memory. The four image buffers receive whole images and
// must hold at least the sizes the readers clear; keep them unchanged for common_nvm_store_cfg,
// which compares against them.
int common_nvm_load_cfg(nvm_cfg* cfg, nvm_cfg* shmem, uint8_t* npar, uint8_t* niv,
                        uint8_t* profiles, uint8_t* ext_shared) {
  if (!cfg || !shmem || !npar || !niv || !profiles || !ext_shared) return -1;
  Place at{};
  int rc = current_place(&at);
  if (rc != 0) return rc;
  memset(cfg, 0, sizeof *cfg);
  uint8_t vpd_block[kVpdSize];
  uint32_t dir_block[kDirWords];
  rc = common_nvm_read_nvm_cfg(cfg, at.path, at.port, vpd_block, dir_block, npar, niv, profiles,
                               ext_shared);
  if (rc != 0) return rc;
  words_to_text(dir_block, kDirTextAt, cfg->dir_text, kDirTextLen);
  cfg->dir_text[kDirTextLen] = 0;
  common_nvm_get_vpd_info(&cfg->vpd, vpd_block, 0);
  // Except on the boards matched here, the part number from the VPD replaces the one read from the
  // hardware block, so the record starts out with both in agreement.
  if (!server_maker_board(cfg->port_hw[1])) nvm_cfg_set_part_number(cfg, cfg->vpd.part_number);
  memcpy(cfg->npar_hdr, npar, sizeof cfg->npar_hdr);
  memcpy(cfg->npar_port, npar + npar_port_slice(at.path, at.port), sizeof cfg->npar_port);
  memcpy(cfg->npar_func, npar + npar_func_slice(at.func), sizeof cfg->npar_func);
  memcpy(cfg->niv_hdr, niv, sizeof cfg->niv_hdr);
  memcpy(cfg->niv_port, niv + niv_port_word(at.path, at.port), sizeof cfg->niv_port);
  memcpy(cfg->niv_func, niv + niv_func_slice(at.func), sizeof cfg->niv_func);
  // Path and port are each 0 or 1 here, so the OR picks slot 0 when both are 0 and slot 1
  // otherwise. common_nvm_program_niv_profiles_to_nvm must use the same rule.
  memcpy(cfg->niv_profiles, profiles + kNivProfileSlot * (at.path | at.port),
         sizeof cfg->niv_profiles);
  memcpy(cfg->ext_shared, ext_shared, sizeof cfg->ext_shared);
  return common_shmem_load_cfg(shmem);
}

int common_shmem_load_cfg(nvm_cfg* cfg) {
  uint32_t port = 0;
  const int rc = common_nvm_get_port_num(&port);
  if (rc != 0) return rc;
  memset(cfg, 0, sizeof *cfg);
  const uint32_t base = shmem_base(DG_PATH_NUM());
  // Without a shared-memory base the record stays zeroed and the call still succeeds.
  return base ? common_nvm_load_shmem(base, port, cfg) : 0;
}

// The sections lie end to end: 10 shared words from 12 end at 52, two ports of 400 bytes end at
// 852, one shared feature word follows, and the port feature sections of 116 bytes start at 856.
// The layout thus has room for ports 0 and 1.
int common_nvm_load_shmem(uint32_t base, uint32_t port, nvm_cfg* cfg) {
  int rc = 0;
  for (uint32_t i = 0; i < 10; ++i) rc |= read_reg(base + 12 + 4 * i, &cfg->shared_hw[i]);
  rc |= read_reg(base + 852, &cfg->shared_feat);
  for (uint32_t i = 0; i < 100; ++i) rc |= read_reg(base + 52 + 400 * port + 4 * i, &cfg->port_hw[i]);
  for (uint32_t i = 0; i < 29; ++i) rc |= read_reg(base + 856 + 116 * port + 4 * i, &cfg->port_feat[i]);
  return rc;
}

// Mirrors the offsets of common_nvm_load_shmem; change both together. With with_port zero just the
// shared words are written, so the port settings at that base are kept.
int common_nvm_store_shmem(uint32_t base, int with_port, uint32_t port, const nvm_cfg* cfg) {
  int rc = 0;
  for (uint32_t i = 0; i < 10; ++i) rc |= write_reg(base + 12 + 4 * i, cfg->shared_hw[i]);
  rc |= write_reg(base + 852, cfg->shared_feat);
  if (with_port) {
    for (uint32_t i = 0; i < 100; ++i) rc |= write_reg(base + 52 + 400 * port + 4 * i, cfg->port_hw[i]);
    for (uint32_t i = 0; i < 29; ++i) rc |= write_reg(base + 856 + 116 * port + 4 * i, cfg->port_feat[i]);
  }
  return rc;
}

int common_nvm_program_nvm_cfg(const nvm_cfg* cfg, uint32_t path, int own, const uint32_t* hw,
                               const uint32_t* feat, const uint32_t* dir, const uint8_t* vpd_block,
                               const uint8_t* npar, const uint8_t* niv, const uint8_t* profiles,
                               const uint8_t* ext_shared) {
  int rc = 0;
  // The length leaves out the last word of the block, whose place is taken by the checksum that
  // kProgAddCrc asks for. The feature block and the directory follow the same pattern, while the
  // VPD block is passed whole.
  rc |= common_nvm_engine_program_nvm(reinterpret_cast<const uint8_t*>(hw), kMfgCfgSize - 4,
                                      hw_block(path), kProgAddCrc, nullptr);
  rc |= common_nvm_engine_program_nvm(reinterpret_cast<const uint8_t*>(feat), kFeatCfgSize - 4,
                                      feat_block(path), kProgAddCrc, nullptr);
  // The directory, the VPD and the extended images exist once for both paths, so they are written
  // in the pass for the adapter's own path. These steps run even if an earlier one failed.
  if (own) {
    rc |= common_nvm_engine_program_nvm(reinterpret_cast<const uint8_t*>(dir), kDirSize - 4,
                                        kDirOffset, kProgAddCrc, nullptr);
    rc |= common_nvm_engine_program_nvm(vpd_block, kVpdSize, kVpdOffset, kProgNvmOrder, nullptr);
    rc |= common_nvm_program_mac_partition_to_nvm(cfg, npar);
    rc |= common_nvm_program_niv_to_nvm(cfg, niv);
    rc |= common_nvm_program_niv_profiles_to_nvm(cfg, profiles);
    rc |= common_nvm_program_extended_nvm_cfg_shared_block(cfg, ext_shared);
  }
  return rc;
}

// Rewrites the hardware and feature blocks of both paths, since each holds a copy of the shared
// settings; port settings go to the own path alone. A failing path does not stop the other, and
// the first error is returned. Both records can change: the part number is refreshed in cfg and
// copied to shmem.
int common_nvm_store_cfg(nvm_cfg* cfg, nvm_cfg* shmem, const uint8_t* npar, const uint8_t* niv,
                         const uint8_t* profiles, const uint8_t* ext_shared) {
  if (!cfg || !shmem || !npar || !niv || !profiles || !ext_shared) return -1;
  uint32_t port = 0;
  int rc = common_nvm_get_port_num(&port);
  if (rc != 0) return rc;
  const uint32_t own_path = DG_PATH_NUM();
  const uint32_t paths = COMMON_NVM_IS_W5x() ? 1 : 2;
  uint32_t bases[2] = {shmem_base(0), paths > 1 ? shmem_base(1) : 0};
  int first = 0;
  for (uint32_t q = 0; q < paths; ++q) {
    const bool own = q == own_path;
    uint32_t dir[kDirWords] = {};
    uint8_t vpd_block[kVpdSize] = {};
    uint32_t hw[kHwWords], feat[kFeatWords];
    int step = 0;
    if (own) {
      uint32_t got = 0;
      step |= read_words(kDirOffset, dir, kDirSize);
      step |= common_nvm_engine_dump_nvm_into_buf(vpd_block, 1, kVpdSize, kVpdOffset, &got);
    }
    step |= read_words(feat_block(q), feat, kFeatCfgSize);
    step |= read_words(hw_block(q), hw, kMfgCfgSize);
    // Blocks that were not fully read must not be written back, as the programming step would
    // store the partial contents under a fresh checksum.
    if (step != 0) {
      if (!first) first = -1;
      continue;
    }
    // On these boards the VPD part number wins, so an edit made directly to the first four words
    // of shared_hw is overwritten here.
    if (!server_maker_board(hw[12])) nvm_cfg_set_part_number(cfg, cfg->vpd.part_number);
    // Just the 16 bytes of the part number are carried over. Any other change meant for shared
    // memory has to be made in shmem by the caller.
    memcpy(shmem->shared_hw, cfg->shared_hw, 16);
    hw[0] = kHwFirstWord;
    memcpy(hw + 1, cfg->shared_hw, sizeof cfg->shared_hw);
    feat[0] = cfg->shared_feat;
    if (own) {
      memcpy(hw + (kPortHwSectionOffset + kPortHwSectionSize * port) / 4, cfg->port_hw,
             sizeof cfg->port_hw);
      // Word index into the block: port 0 starts at word 1 and port 1 at 120 / 4 = 30, after the
      // 29 words of port 0.
      memcpy(feat + (4 + 116 * port) / 4, cfg->port_feat, sizeof cfg->port_feat);
      // A record whose VPD no longer fits keeps the block as stored.
      uint8_t rebuilt[kVpdSize];
      if (common_nvm_set_vpd_info(&cfg->vpd, rebuilt)) memcpy(vpd_block, rebuilt, kVpdSize);
      char text[kDirTextLen];
      padded(cfg->dir_text, text, kDirTextLen);
      text_to_words(dir, kDirTextAt, text, kDirTextLen);
    }
    const int wrote = common_nvm_program_nvm_cfg(cfg, q, own, hw, feat, dir, vpd_block, npar, niv,
                                                 profiles, ext_shared);
    // Shared memory is left alone for a path whose programming reported an error.
    if (wrote != 0) {
      if (!first) first = wrote;
      continue;
    }
    if (bases[q] && common_nvm_store_shmem(bases[q], own, port, shmem) != 0 && !first) first = -1;
  }
  return first;
}

int common_nvm_program_mac_partition_to_nvm(const nvm_cfg* cfg, const uint8_t* npar) {
  Place at{};
  if (current_place(&at) != 0) return -1;
  const uint32_t port_at = npar_port_slice(at.path, at.port), func_at = npar_func_slice(at.func);
  // An unchanged slice returns before any write, which also avoids creating an image that was
  // absent at load and not edited.
  if (same(cfg->npar_hdr, npar, 4) && same(cfg->npar_port, npar + port_at, 12) &&
      same(cfg->npar_func, npar + func_at, 48))
    return 0;
  uint8_t image[kNparSize];
  // Starts from the image as the NVM holds it now, not from the caller's buffer, so the slices of
  // other ports and functions keep their current contents.
  if (fill_image(kNparType, image, kNparSize, nullptr) != 0) return -1;
  memcpy(image, cfg->npar_hdr, 4);
  memcpy(image + port_at, cfg->npar_port, 12);
  memcpy(image + func_at, cfg->npar_func, 48);
  return common_nvm_write_cfg_image(kNparType, image, kNparSize);
}

int common_nvm_program_niv_to_nvm(const nvm_cfg* cfg, const uint8_t* niv) {
  Place at{};
  if (current_place(&at) != 0) return -1;
  const uint32_t port_at = niv_port_word(at.path, at.port), func_at = niv_func_slice(at.func);
  if (same(cfg->niv_hdr, niv, 12) && same(cfg->niv_port, niv + port_at, 4) &&
      same(cfg->niv_func, niv + func_at, 136))
    return 0;
  std::vector<uint8_t> image(kNivSize);
  if (fill_image(kNivType, image.data(), kNivSize, nullptr) != 0) return -1;
  memcpy(image.data(), cfg->niv_hdr, 12);
  memcpy(image.data() + port_at, cfg->niv_port, 4);
  memcpy(image.data() + func_at, cfg->niv_func, 136);
  int rc = common_nvm_write_cfg_image(kNivType, image.data(), kNivSize);
  if (rc != 0) return rc;
  bool here = false;
  uint32_t start = 0, cnt = 0;
  // Once the NIV image has been written, a profiles image must exist too. A missing one is created
  // as zeros and an existing one is left as it is.
  if (ext_image(kNivProfilesType, &here, &start, &cnt) != 0) return -1;
  if (here) return 0;
  std::vector<uint8_t> zeros(kNivProfilesSize, 0);
  return common_nvm_write_cfg_image(kNivProfilesType, zeros.data(), kNivProfilesSize);
}

int common_nvm_program_niv_profiles_to_nvm(const nvm_cfg* cfg, const uint8_t* profiles) {
  Place at{};
  if (current_place(&at) != 0) return -1;
  // The caller runs this after common_nvm_program_niv_to_nvm, so the image read below may be the
  // zeroed one just created there.
  const uint32_t slot = kNivProfileSlot * (at.path | at.port);
  if (same(cfg->niv_profiles, profiles + slot, kNivProfileSlot)) return 0;
  std::vector<uint8_t> image(kNivProfilesSize);
  if (fill_image(kNivProfilesType, image.data(), kNivProfilesSize, nullptr) != 0) return -2;
  memcpy(image.data() + slot, cfg->niv_profiles, kNivProfileSlot);
  return common_nvm_write_cfg_image(kNivProfilesType, image.data(), kNivProfilesSize);
}

int common_nvm_program_extended_nvm_cfg_shared_block(const nvm_cfg* cfg,
                                                     const uint8_t* ext_shared) {
  if (same(cfg->ext_shared, ext_shared, kExtSharedCfg)) return 0;
  bool here = false;
  uint32_t start = 0, cnt = 0;
  if (ext_image(kExtSharedType, &here, &start, &cnt) != 0) return -1;
  uint8_t image[kExtSharedBuffer] = {};
  uint32_t size = kExtSharedCfg;
  if (here) {
    if (cnt > kExtSharedBuffer) return -1;
    // A stored image longer than the known configuration keeps its length, less the four trailing
    // bytes, and its extra contents survive because they are read back before the known part is
    // laid over them. A shorter or absent one is written at kExtSharedCfg bytes.
    if (cnt >= 4 + kExtSharedCfg) size = (cnt - 4) & ~3u;
    if (cnt >= 4 && read_words(start, image, (cnt - 4) & ~3u) != 0) return -1;
  }
  memcpy(image, cfg->ext_shared, kExtSharedCfg);
  return common_nvm_write_cfg_image(kExtSharedType, image, size);
}

// Writes in two cases: the table is absent and upgrade is zero, or it is present and upgrade is
// set. The other two combinations print a message and return 0.
int common_nvm_create_vlan_table_image(int upgrade) {
  bool here = false;
  uint32_t start = 0, cnt = 0;
  if (ext_image(kVlanTableType, &here, &start, &cnt) != 0) return -1;
  if (here && !upgrade) {
    printfWrapper("Skip creating VLAN_TABLE image as it already exists.\n");
    return 0;
  }
  if (!here && upgrade) {
    printfWrapper("VLAN_TABLE not found.\n");
    return 0;
  }
  if (here) printfWrapper("VLAN_TABLE image exists, Upgrading to Rev%d\n", 1);
  // An upgrade does not carry over old entries: the whole table becomes zeros with the revision in
  // the first word.
  std::vector<uint8_t> table(kVlanTableSize, 0);
  const uint32_t revision = 1;
  memcpy(table.data(), &revision, 4);
  return common_nvm_write_cfg_image(kVlanTableType, table.data(), kVlanTableSize);
}

// Creates the image as all zeros, and succeeds without writing if one is already there, so
// repeated calls do not erase stored settings.
int common_nvm_create_mac_partition_image() {
  bool here = false;
  uint32_t start = 0, cnt = 0;
  if (ext_image(kNparType, &here, &start, &cnt) != 0) return -1;
  if (here) return 0;
  std::vector<uint8_t> zeros(kNparSize, 0);
  return common_nvm_write_cfg_image(kNparType, zeros.data(), kNparSize);
}
