/*
 * Wraps a configuration operation in dump mode and holds a whole configuration image as words that
 * can be read, edited by bit field and stored back. A DumpFrame belongs at the start of an
 * operation: its probe may turn on the global dump-file flag, which the destructor turns off
 * again. Within that scope an image is loaded, changed through its field, MAC and serial
 * accessors, and written out by one of the two store methods. The board helpers turn engine
 * variables into port counts, section numbers and board types.
 */
#include "tcl_diag/diag/cfg483xx/cfg_frame.h"

#include <unistd.h>

#include <cstring>

#include "Log/qndl_debug.h"
#include "family483xx/nvm_cfg1.h"
#include "tcl_diag/diag/cfg483xx/nvmcfg_options.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

namespace w8cfg {

namespace {

const char* use_text(FrameUse use) {
  switch (use) {
    case FrameUse::write: return "Use ethtool -f interface to write NVM CFG option?... (%s)";
    case FrameUse::read: return "Use ethtool -f interface to read NVM CFG option?... (%s)";
    default: return "Use ethtool -f interface to read/write NVM CFG option?... (%s)";
  }
}

// A shift by 32 is undefined for a 32-bit value, so full width is handled apart; width 8 gives
// 0xFF.
uint32_t mask_of(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

// A lookup that leaves v untouched gives -1, which matches none of the board types tested below.
int64_t toe(Tcl_Interp* interp, const char* name) {
  int64_t v = -1;
  w8state::toe_int(interp, name, &v);
  return v;
}

}  // namespace

DumpFrame::DumpFrame(Tcl_Interp* interp, uint32_t selector, bool copy_vpd, FrameUse use,
                     bool always) {
  // An MBI upgrade that runs in dump mode owns the dump files.
  if (w8state::g_is_in_upgrade && (!always || w8state::g_use_dump_files)) return;
  // Files of an earlier run go first, so the probe's output cannot mix with them.
  remove_w8_dumps();
  use_ethtool_f_upgrade(interp, selector, copy_vpd);
  // Marks this frame as the one that must clean up; a frame that returned early leaves the files
  // and the flag to the upgrade.
  ran_ = true;
  W8LOG(1, use_text(use), w8state::g_use_dump_files ? "true" : "false");
}

DumpFrame::~DumpFrame() {
  if (!ran_ || !w8state::g_use_dump_files) return;
  remove_w8_dumps();
  ::unlink(w8store::vpd_copy_file());
  w8state::g_use_dump_files = false;
}

// The VPD copy the probe placed in the dump's private folder.
const char* vpd_file_in_dump_mode() {
  return w8state::g_use_dump_files ? w8store::vpd_copy_file() : nullptr;
}

bool CfgImage::load(Tcl_Interp* interp, uint32_t type) {
  uint8_t* image = nullptr;
  uint32_t offset = 0, length = 0;
  const int rc = nvm_load_image(interp, type, &image, &offset, &length);
  // A longer image passes, but from_bytes takes just the configuration words at its start.
  const bool whole = rc == 0 && image && length >= w8store::kCfgImageSize;
  if (rc == 0 && !whole) W8LOG(4, "Configuration image (%u) too short (%u)", type, length);
  if (whole) from_bytes(image);
  // The words are copies, so the buffer is released on success and failure alike.
  os_if_free(image);
  return whole;
}

void CfgImage::from_bytes(const uint8_t* bytes) {
  words.assign(nvm_cfg1::kWords, 0);
  for (uint32_t w = 0; w < nvm_cfg1::kWords; ++w) words[w] = nvm_cfg1::load_word(bytes, w * 4);
}

std::vector<uint8_t> CfgImage::bytes() const {
  std::vector<uint8_t> out(nvm_cfg1::kImageSize, 0);
  // An image that was not loaded has no words and comes out as zeros, so load it before storing
  // it.
  for (uint32_t w = 0; w < nvm_cfg1::kWords && w < words.size(); ++w)
    nvm_cfg1::store_word(out.data(), w * 4, words[w]);
  return out;
}

int CfgImage::store(Tcl_Interp* interp, uint32_t type) const {
  std::vector<uint8_t> image = bytes();
  return nvm_store_cfg_w8(interp, type, image.data(), w8store::kCfgImageSize, false);
}

int CfgImage::store_as(Tcl_Interp* interp, const char* option) const {
  std::vector<uint8_t> image = bytes();
  return nvm_store_image(interp, option, image.data(), w8store::kCfgImageSize);
}

// The field must lie within one word: low 8 and width 4 on 0x00000A00 give 0xA.
uint32_t CfgImage::get(uint32_t byte_offset, uint32_t low, uint32_t width) const {
  return (word(byte_offset) >> low) & mask_of(width);
}

void CfgImage::set(uint32_t byte_offset, uint32_t low, uint32_t width, uint64_t value) {
  const uint32_t mask = mask_of(width);
  uint32_t& w = word(byte_offset);
  // With low 8, width 4 and value 0x1A the value is cut to 0xA; bits 8 to 11 take it and the rest
  // of the word stays.
  w = (w & ~(mask << low)) | ((static_cast<uint32_t>(value) & mask) << low);
}

uint64_t CfgImage::mac(uint32_t at) const {
  // The first word holds the upper 16 bits: 0x0000AABB and 0xCCDDEEFF give 0xAABBCCDDEEFF.
  return (uint64_t{word(at) & 0xFFFF} << 32) | word(at + 4);
}

void CfgImage::set_mac(uint32_t at, uint64_t value) {
  word(at) = static_cast<uint32_t>(value >> 32) & 0xFFFF;
  word(at + 4) = static_cast<uint32_t>(value);
}

std::string CfgImage::serial() const {
  // Goes through the stored byte order, since the characters of a host-order word may be reversed
  // in memory.
  const std::vector<uint8_t> b = bytes();
  const char* text = reinterpret_cast<const char*>(b.data() + nvm_cfg1::glob::kSerialNumber);
  return std::string(text, strnlen(text, 16));
}

void CfgImage::set_serial(const std::string& text) {
  // Zero filling pads a short serial; one of 16 or more characters fills the field without a
  // terminator.
  uint8_t field[16] = {};
  memcpy(field, text.data(), text.size() < 16 ? text.size() : 16);
  for (uint32_t i = 0; i < 4; ++i)
    word(nvm_cfg1::glob::kSerialNumber + 4 * i) = nvm_cfg1::load_word(field, 4 * i);
}

bool load_meta(Tcl_Interp* interp, std::string& text) {
  uint8_t* image = nullptr;
  uint32_t offset = 0, length = 0;
  const bool ok = nvm_load_image(interp, 28, &image, &offset, &length) == 0 && image;
  if (ok) {
    const char* chars = reinterpret_cast<const char*>(image);
    // The length bounds the search for a NUL; when the load fails, text keeps its old value.
    text.assign(chars, strnlen(chars, length));
  }
  os_if_free(image);
  return ok;
}

uint32_t board_ports(Tcl_Interp* interp) {
  // PORT_CNT counts for NIC_TYPE 6, other types have one port; an unset count of -1 ends up as 2.
  const int64_t ports = toe(interp, "NIC_TYPE") == 6 ? toe(interp, "PORT_CNT") : 1;
  return ports <= 0 || ports > 4 ? 2 : static_cast<uint32_t>(ports);
}

uint32_t shmem_func(Tcl_Interp* interp, uint32_t pf) {
  return nvm_cfg1::shmem_func(static_cast<uint8_t>(pf & 0xF), is_wren(interp));
}

bool is_rook(Tcl_Interp* interp) {
  return toe(interp, "NIC_TYPE") == 6 && toe(interp, "CHIP_TYPE") == 32;
}
bool is_wren(Tcl_Interp* interp) {
  return toe(interp, "NIC_TYPE") == 6 && toe(interp, "CHIP_TYPE") == 16;
}
bool is_finchp(Tcl_Interp* interp) {
  return toe(interp, "NIC_TYPE") == 6 && toe(interp, "CHIP_TYPE") == 64;
}

}  // namespace w8cfg
