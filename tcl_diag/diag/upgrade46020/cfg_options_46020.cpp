/*
 * Reads and changes single configuration items of a 46020 adapter's NVRAM record. A set call loads
 * the whole record into a LoadedCfg, edits one item in memory as the row's flag selects, and
 * stores the record again; a show call loads it the same way and prints what the row's value
 * selects. Items are described as bit fields, either named constants or entries of the option
 * table, and get() and put() do the bit work for both. VPD texts take a separate path when an
 * extended VPD image exists. Refused values leave before the store, so the edit stays in memory
 * and is dropped.
 */
#include "tcl_diag/diag/upgrade46020/cfg_options_46020.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "engine/common_nvm.h"
#include "engine/engine_callback.h"
#include "engine/engine_console.h"
#include "formats/byte_view.h"
#include "formats/nvm46020_layout.h"
#include "formats/vpd_image.h"
#include "host/adapter.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "tcl_diag/diag/upgrade46020/loaded_cfg_46020.h"
#include "tcl_diag/diag/upgrade46020/nvm_tool.h"
#include "tcl_diag/diag/upgrade46020/upgrade_support.h"

namespace {

using upgrade46020::LoadedCfg;
using upgrade46020::set_slice_word;
using upgrade46020::slice_word;

// Where a configuration item lives: a word of one of the record's blocks
// (byte offset inside the block) and its bits.
enum class Block { shared_hw, port_hw, shared_feat, port_feat, cfg_shared };

// The byte offset is divided by 4 to index the word arrays, so it must be a multiple of 4, and
// shift plus width must not exceed 32.
struct Field {
  Block block;
  uint32_t byte;
  uint32_t shift;
  uint32_t width;
  // Width 4 gives 0xF; a width of 32 gives the full word.
  uint64_t mask() const { return width >= 32 ? 0xFFFFFFFFull : (1ull << width) - 1; }
  bool fits(uint64_t value) const { return value <= mask(); }
};

// Offsets are not range-checked; they come from the constants below. Byte 388 of port_hw is
// element 97. shared_feat is a single word, so its offset is ignored, and cfg_shared is addressed
// by byte through slice_word.
uint32_t get_word(const nvm_cfg& c, Block b, uint32_t byte) {
  switch (b) {
    case Block::shared_hw: return c.shared_hw[byte / 4];
    case Block::port_hw: return c.port_hw[byte / 4];
    case Block::shared_feat: return c.shared_feat;
    case Block::port_feat: return c.port_feat[byte / 4];
    case Block::cfg_shared: return slice_word(c.ext_shared, byte);
  }
  return 0;
}

// Must stay the mirror of get_word: put() reads through one and writes through the other, so a
// block handled differently in the two would corrupt the neighbouring bits.
void set_word(nvm_cfg& c, Block b, uint32_t byte, uint32_t value) {
  switch (b) {
    case Block::shared_hw: c.shared_hw[byte / 4] = value; break;
    case Block::port_hw: c.port_hw[byte / 4] = value; break;
    case Block::shared_feat: c.shared_feat = value; break;
    case Block::port_feat: c.port_feat[byte / 4] = value; break;
    case Block::cfg_shared: set_slice_word(c.ext_shared, byte, value); break;
  }
}

uint32_t get(const nvm_cfg& c, const Field& f) {
  // For a word of 0xA0000000, the field with shift 29 and width 3 gives 5.
  return uint32_t((get_word(c, f.block, f.byte) >> f.shift) & f.mask());
}

// Clears the field and puts the value in; a value wider than the field
// is the caller's to refuse (fits()).
void put(nvm_cfg& c, const Field& f, uint64_t value) {
  // The mask is applied to the old word and to the new value, so bits outside the field survive
  // and excess value bits are cut off. Writing 7 at shift 16, width 4 turns 0x12345678 into
  // 0x12375678.
  const uint64_t m = f.mask() << f.shift;
  const uint64_t w = (uint64_t(get_word(c, f.block, f.byte)) & ~m) | ((value << f.shift) & m);
  set_word(c, f.block, f.byte, uint32_t(w));
}

void set_or_clear(nvm_cfg& c, Block b, uint32_t byte, uint32_t bit, uint64_t value) {
  // Any nonzero value becomes 1, so switches set this way are never refused: a value of 2 turns
  // the bit on.
  put(c, Field{b, byte, bit, 1}, value ? 1 : 0);
}

// Items of the option-id path.
struct OptionItem {
  uint32_t id;
  Field field;
  // An extra rule beyond the width of the field, run after fits() has passed.
  bool (*valid)(uint64_t value);
};

bool any(uint64_t) { return true; }
bool below_0x10000(uint64_t v) { return v < 0x10000; }
// Looks at the low four bits alone and relies on fits() for the rest: 16 would pass here, but is
// refused for the 4-bit field of option 16.
bool low4_not_15(uint64_t v) { return (v & 0xF) != 15; }
// For 16-bit fields this leaves 0 to 0x0FFF.
bool top_nibble_clear(uint64_t v) { return (v & 0xF000) == 0; }
bool low4_upto_7(uint64_t v) { return (v & 0xF) <= 7; }
bool low3_upto_4(uint64_t v) { return (v & 0x7) <= 4; }
bool zero_or_one(uint64_t v) { return v <= 1; }

constexpr uint32_t kOptionMbiVersion = 243, kOptionMbiDate = 244, kOptionLinkFeature = 247;

// The one list of option ids that can be checked, changed or shown. Option 59 covers the same bits
// as kMfwWolSpeed but takes values up to 7 only; options 239 and 248 are two bits of one word.
const OptionItem kOptions[] = {
    {9, {Block::port_hw, 0, 0, 16}, below_0x10000},
    {16, {Block::shared_hw, 16, 16, 4}, low4_not_15},
    {36, {Block::port_hw, 388, 0, 16}, top_nibble_clear},
    {59, {Block::port_feat, 36, 16, 4}, low4_upto_7},
    {104, {Block::port_hw, 356, 0, 3}, low3_upto_4},
    {109, {Block::port_hw, 352, 0, 16}, top_nibble_clear},
    {239, {Block::cfg_shared, 8, 10, 1}, any},
    {kOptionMbiVersion, {Block::cfg_shared, 72, 0, 32}, any},
    {kOptionMbiDate, {Block::cfg_shared, 76, 0, 32}, any},
    // A 2-bit field: every value it can hold.
    {kOptionLinkFeature, {Block::port_feat, 0, 12, 2}, any},
    {248, {Block::cfg_shared, 8, 12, 1}, zero_or_one},
};

// Returns a pointer into the constant table, not to be freed, or null for an unknown id.
const OptionItem* find_option(uint32_t id) {
  for (const OptionItem& o : kOptions)
    if (o.id == id) return &o;
  return nullptr;
}

// Places named by the row flags and the show selectors.
constexpr Field kMacUpper{Block::port_hw, 16, 0, 32}, kMacLower{Block::port_hw, 20, 0, 32};
constexpr Field kIscsiMacUpper{Block::port_hw, 24, 0, 32}, kIscsiMacLower{Block::port_hw, 28, 0, 32};
constexpr Field kBackupMacUpper{Block::port_hw, 392, 0, 32},
    kBackupMacLower{Block::port_hw, 396, 0, 32};
constexpr Field kVfPerPf{Block::port_hw, 340, 0, 32};
// These switches share word 0 of port_feat with option 247 at bits 12 and 13, so the word must be
// changed through put(), never written whole.
constexpr Field kPxe{Block::port_feat, 0, 25, 1}, kMgmt{Block::port_feat, 0, 26, 1},
    kWol{Block::port_feat, 0, 24, 1}, kDcbx{Block::port_feat, 0, 8, 1},
    kOpticEnforcement{Block::port_feat, 0, 29, 3};
constexpr Field kBootProtocol{Block::port_feat, 8, 0, 3};
constexpr Field kMfwWolSpeed{Block::port_feat, 36, 16, 4};
constexpr Field kEeeMode{Block::port_feat, 48, 0, 8};
// Feeds port_state() as well as the show and set paths, so changing it can alter how the VF count
// is stored.
constexpr Field kMfMode{Block::shared_feat, 0, 8, 3};
constexpr Field kPreventFcoe{Block::shared_feat, 0, 12, 1}, kPreventIscsi{Block::shared_feat, 0, 14, 1};
constexpr Field kSriov{Block::shared_hw, 16, 30, 1};
constexpr Field kAspm{Block::shared_hw, 20, 21, 2};
constexpr Field kShadowSwim{Block::cfg_shared, 16, 8, 1}, kSriovHideMenu{Block::cfg_shared, 16, 9, 1},
    kRevIdCtl{Block::cfg_shared, 16, 12, 2};
constexpr Field kRxThreshold{Block::cfg_shared, 28, 20, 1};
constexpr Field kMcpDump{Block::cfg_shared, 68, 0, 31};

// The multi-function state of the port as the NIC-partition and NIV
// configuration give it.
enum class FnMode { single, multi, vc };

struct PortState {
  FnMode mode = FnMode::single;
  bool tavu = false;
};

// Without bit 8 of the NPAR header the mode is single. With it, a mode field of 2 or more gives
// multi, 1 gives single, and 0 leaves the choice to the caller's mf_mode: 0 single, 1 vc, anything
// else multi.
PortState port_state(const nvm_cfg& c, uint32_t mf_mode) {
  PortState s;
  const bool partitioned = slice_word(c.npar_hdr, 0) & (1u << 8);
  const uint32_t field = get(c, kMfMode);
  if (partitioned && field != 0 && field != 1)
    s.mode = FnMode::multi;
  else if (partitioned && field == 0)
    s.mode = mf_mode == 0 ? FnMode::single : mf_mode == 1 ? FnMode::vc : FnMode::multi;
  // Independent of the partition bit: a nonzero first NIV header word is enough, unless the mode
  // field is 1.
  s.tavu = slice_word(c.niv_hdr, 0) != 0 && field != 1;
  return s;
}

// Byte offset inside one function's NPAR slice, used on c.npar_func and, after adding the start of
// a slice, on the whole NPAR block.
constexpr uint32_t kNparVfCount = 44;

// Leaves the text in the interpreter's result if there is one, then reports the code to the
// caller's handler or the internal one. Control may come back from the handler, so callers return
// 1 themselves.
void fail_with(NVM_INTERFACE& rec, const char* text, int code) {
  if (rec.interp) Tcl_AppendResult(rec.interp, text, static_cast<char*>(nullptr));
  if (rec.error_handler)
    rec.error_handler(code);
  else
    internal_error_handler(uint32_t(code));
}

void run_reset(NVM_INTERFACE& rec) {
  // Does nothing when the caller supplied no command callback.
  if (rec.tm_exec_cmd) rec.tm_exec_cmd(rec.interp, "_reset", 0);
}

std::string mac_text(uint32_t upper, uint32_t lower) {
  // The top 16 bits of the upper word are ignored: 0x1234 there prints as 12:34, followed by the
  // lower word from its highest byte down.
  return nvmtool::format("%2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X", (upper >> 8) & 0xFF, upper & 0xFF,
                         lower >> 24, (lower >> 16) & 0xFF, (lower >> 8) & 0xFF, lower & 0xFF);
}

// A field write of a row: refused when the value does not fit the field.
bool put_checked(nvm_cfg& c, const Field& f, uint64_t value, uint64_t flag) {
  // On refusal the record is unchanged and the caller must not store it. For the 3-bit
  // kBootProtocol, 7 passes and 8 is refused.
  if (!f.fits(value)) {
    printfWrapper("Error: invalid param_value = 0x%llx for flag 0x%llx\n",
                  static_cast<unsigned long long>(value), static_cast<unsigned long long>(flag));
    return false;
  }
  put(c, f, value);
  return true;
}

// The extended VPD image without its revision word, or why not.
constexpr uint32_t kVpdImageMax = 64 * 1024;
int read_extended_vpd(uint32_t offset, uint32_t length, std::vector<uint8_t>& out,
                      const char* what) {
  // The lower bound keeps length - 4 from wrapping to a huge count; the upper bound limits what a
  // bad directory entry can make this allocate.
  if (length < 4 || length > kVpdImageMax) {
    printfWrapper("%s: failed to allocate memory \n", what);
    return 1;
  }
  out.assign(length, 0);
  uint32_t count = 0;
  // Reading starts four bytes into the image, past the revision word, and is four bytes shorter: a
  // length of 256 reads 252 bytes.
  if (common_nvm_dump_nvm_into_buf(out.data(), 0, length - 4, offset + 4, &count) != 0) {
    printfWrapper("%s: failed to dump nvm \n", what);
    return 1;
  }
  // Drops the four unused bytes at the end, so that size() matches what was read.
  out.resize(length - 4);
  return 0;
}

// Serial number and V0: from the extended VPD image when there is one,
// else from the VPD block's record.
int show_vpd_keyword(NVM_INTERFACE& rec, const char* keyword, const char* what,
                     const char* record_text) {
  uint32_t offset = 0, length = 0;
  // An existing image decides alone: a failed read is an error, with no fallback to the record's
  // text.
  if (is_vpd_image_exist(rec, &offset, &length)) {
    std::vector<uint8_t> image;
    if (read_extended_vpd(offset, length, image, what) != 0) return 1;
    dg_show_vpd_info(image.data(), image.size(), keyword);
    return 0;
  }
  // An empty record text prints nothing and still counts as success.
  if (record_text[0]) printfWrapper("VPD (%s): %s\n", keyword, record_text);
  return 0;
}

int set_yb(NVM_INTERFACE& rec, const char* text) {
  uint32_t offset = 0, length = 0;
  if (!text || !is_vpd_image_exist(rec, &offset, &length)) {
    printfWrapper("VPD: Does not exist.\n");
    return 1;
  }
  // The text is length-prefixed, not zero-terminated: byte 0 is the count and the data follows, so
  // it may contain zeros. The unsigned cast keeps counts above 127 from turning negative.
  const uint8_t n = static_cast<uint8_t>(text[0]);
  // Checked before the VPD is touched, since n later sizes the copy into the table's data field.
  if (n > kVpdMaxFieldData) {
    printfWrapper("VPD (YB): at most %zu bytes.\n", kVpdMaxFieldData);
    return 1;
  }
  char* keep[kVpdKeepSlots] = {};
  _vpd_table_t table;
  uint32_t yb_length = 0;
  // Fetches the present keywords, both as table entries and as heap strings in keep, so that the
  // others can be written back along with YB.
  if (tcl_al_nvm_preserve_vpd(rec.interp, keep, &table, &yb_length) != 0) {
    printfWrapper("VPD: Does not exist.\n");
    return 1;
  }
  // One past the last index means not found. The loop is bounded by the array size as well as by
  // the reported count.
  uint32_t slot = kVpdTableSlots;
  for (uint32_t i = 0; i < table.num_keywords && i < kVpdTableSlots; ++i)
    if (table.keywords[i].keyword[0] == 'Y' && table.keywords[i].keyword[1] == 'B') slot = i;
  if (slot == kVpdTableSlots) {
    if (table.num_keywords >= kVpdTableSlots) {
      // The strings in keep belong to this function here, so they are freed before leaving.
      for (char*& k : keep) free(k), k = nullptr;
      printfWrapper("VPD: no room for keyword YB.\n");
      return 1;
    }
    // Appends YB after the existing keywords; the copy of three bytes includes the terminating
    // zero.
    slot = table.num_keywords++;
    memcpy(table.keywords[slot].keyword, "YB", 3);
  }
  table.keywords[slot].length = n;
  memcpy(table.keywords[slot].data, text + 1, n);
  // Allocated with malloc because entries of keep are released with free. The extra byte takes the
  // terminator, which also makes a count of 0 a valid empty string.
  char* data = static_cast<char*>(malloc(size_t(n) + 1));
  if (!data) {
    for (char*& k : keep) free(k), k = nullptr;
    return 1;
  }
  memcpy(data, text + 1, n);
  data[n] = 0;
  // Entries of keep lie one place after their table slot: slot 2 belongs to keep[3]. The old
  // string is freed first; for a newly added keyword this may be null, which free accepts.
  free(keep[slot + 1]);
  keep[slot + 1] = data;
  yb_length = n;
  return tcl_al_nvm_restore_vpd(rec.interp, keep, &table, &yb_length) == 0 ? 0 : 1;
}

}  // namespace

// Returns how many of 64 VFs the current function may still take, from the counts in the whole
// NPAR block; a null block gives 0.
uint32_t get_available_vf(const uint8_t* npar) {
  if (!npar) return 0;
  const uint32_t current = COMMON_NVM_FUNC_NUM();
  uint64_t used = 0;
  for (uint32_t f = 0; f < nvm46020::kCfgFunctions; ++f)
    if (f != current && f % 2 == current % 2)
      used += slice_word(npar, nvm46020::npar_func_slice(f) + kNparVfCount);
  // Other counts of 16 and 8 leave 40. A sum above 64 gives 0 instead of wrapping around in the
  // subtraction.
  return used > 64 ? 0 : uint32_t(64 - used);
}

// Returns 1 for a valid value and 0 otherwise, the reverse of the 0-for-success codes of the
// functions around it.
int is_valid_option_value_46020(uint32_t option_id, uint32_t value) {
  const OptionItem* o = find_option(option_id);
  if (!o) {
    printfWrapper("Unsupported Parameter\n");
    return 0;
  }
  // A value that does not fit its field would spill into its neighbours.
  return o->field.fits(value) && o->valid(value) ? 1 : 0;
}

// Changes the record in memory; the caller has to store it. Returns 1 and leaves the record alone
// for a null record, an unknown id or a bad value.
int update_cfg_value_46020(nvm_cfg* cfg, uint32_t option_id, uint32_t value) {
  if (!cfg) return 1;
  if (!is_valid_option_value_46020(option_id, value)) {
    printfWrapper("Error: invalid param_value = 0x%x for param_index = %d\n", value,
                  int(option_id));
    return 1;
  }
  // The lookup cannot give null here, since the check above has already refused unknown ids.
  put(*cfg, find_option(option_id)->field, value);
  return 0;
}

int show_cfg_value_46020(const nvm_cfg* cfg, uint32_t option_id) {
  NVMTOOL_LOG(1, "Inside show_cfg_value_46020, param_index (%u)", option_id);
  const OptionItem* o = find_option(option_id);
  // Option 247 can be set but is reported as unsupported when shown.
  if (!cfg || !o || option_id == kOptionLinkFeature) {
    printfWrapper("Unsupported Parameter\n");
    return 1;
  }
  const uint32_t v = get(*cfg, o->field);
  // The top two bytes print as they stand; the low two hold the year with its bytes swapped, so a
  // low half of 0xD007 becomes 0x07D0 and prints as 2000.
  if (option_id == kOptionMbiDate)
    printfWrapper("Option #%d: date = %02d/%02d/%04d\n", int(option_id), int(v >> 24),
                  int((v >> 16) & 0xFF), int(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)));
  else
    printfWrapper("Option #%d: value = 0x%x\n", int(option_id), v);
  return 0;
}

int set_nvm_cfg_46020(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode) {
  // Constructed before the record is loaded and, being declared first, destroyed after it, so it
  // spans the load and the store.
  IVm2NvmMgr guard(&rec);
  nvmtool::init_log();
  NVMTOOL_LOG(1, "Inside set nvm cfg, mf_mode (%u)", mf_mode);
  if (!row) return 1;
  LoadedCfg loaded;
  const int rc = loaded.load();
  if (rc != 0) return rc;
  nvm_cfg& c = loaded.cfg;
  // Taken from the record as loaded, before the switch edits anything.
  const PortState state = port_state(c, mf_mode);
  NVMTOOL_LOG(1, "isMFMode (%u)", state.mode == FnMode::single ? 0u : 1u);
  const uint64_t flag = row->flag, value = row->value;
  NVMTOOL_LOG(1, "flag (%llu), index (%u), value (%u)", static_cast<unsigned long long>(flag),
              row->option_id, uint32_t(value));
  // Cases either set this and fall out of the switch or return at once; both ways a failure skips
  // the store.
  int result = 0;
  switch (flag) {
    // MAC cases take the address from mac_upper and mac_lower of the row; its value is not used.
    case 0x2:
      put(c, kMacUpper, row->mac_upper);
      put(c, kMacLower, row->mac_lower);
      break;
    case 0x4: set_or_clear(c, Block::port_feat, 0, kPxe.shift, value); break;
    // Three flags lead to the same management bit.
    case 0x8:
    case 0x10:
    case 0x20: set_or_clear(c, Block::port_feat, 0, kMgmt.shift, value); break;
    case 0x40: set_or_clear(c, Block::port_feat, 0, kWol.shift, value); break;
    case 0x200: set_or_clear(c, Block::shared_hw, 20, 8, value); break;
    case 0x400: result = put_checked(c, kMfwWolSpeed, value, flag) ? 0 : 1; break;
    case 0x800:
      put(c, kBackupMacUpper, row->mac_upper);
      put(c, kBackupMacLower, row->mac_lower);
      break;
    case 0x1000: result = put_checked(c, kBootProtocol, value, flag) ? 0 : 1; break;
    case 0x4000:
      // Must come before the narrowing cast: 0x100000005 would otherwise be taken as 5 and
      // accepted.
      if (value > 0xFFFFFFFFull) {
        printfWrapper("Error: invalid param_value = 0x%llx for param_index = %d\n",
                      static_cast<unsigned long long>(value), int(row->option_id));
        result = 1;
      } else {
        result = update_cfg_value_46020(&c, row->option_id, uint32_t(value));
      }
      break;
    case 0x8000:
      put(c, kIscsiMacUpper, row->mac_upper);
      put(c, kIscsiMacLower, row->mac_lower);
      break;
    case 0x10000: result = put_checked(c, kOpticEnforcement, value, flag) ? 0 : 1; break;
    case 0x20000: set_or_clear(c, Block::port_feat, 0, kDcbx.shift, value); break;
    case 0x40000: {
      uint32_t present = 0, start = 0, len = 0;
      int32_t index = 0;
      // A failed lookup and an absent CFG_SHARED entry are treated alike, because the bit lives in
      // that block.
      if (common_nvm_nvm_find_image_in_extended_dir(&present, nvm46020::kExtSharedType, &start,
                                                    &len, &index) != 0 ||
          !present) {
        fail_with(rec, "CFG_SHARED entry has to be in NVRAM in order to set the feature.", 30);
        return 1;
      }
      if (!put_checked(c, kShadowSwim, value, flag)) return 1;
      break;
    }
    case 0x80000: set_or_clear(c, Block::shared_feat, 0, kPreventFcoe.shift, value); break;
    case 0x100000: set_or_clear(c, Block::cfg_shared, 16, kSriovHideMenu.shift, value); break;
    case 0x200000: set_or_clear(c, Block::shared_hw, 16, kSriov.shift, value); break;
    case 0x400000:
      // The order counts: this state can hold together with any of the modes, so it is ruled out
      // before the mode is looked at.
      if (state.tavu) {
        fail_with(rec, "TAVU mode does not support VF per PF!", 60);
        return 1;
      }
      if (state.mode == FnMode::vc) {
        fail_with(rec, "Cannot Set Number of VFs for MF mode in VC!", 18);
        return 1;
      }
      if (state.mode == FnMode::multi) {
        // Compared in 64 bits, so the value is at most 64 by the time it is narrowed for the NPAR
        // slice.
        if (value > get_available_vf(loaded.npar.data())) {
          fail_with(rec, "Total VF Exceeds 64!", 18);
          return 1;
        }
        // In multi mode the count belongs to the function's NPAR slice; in single mode it goes to
        // the port's own word.
        set_slice_word(c.npar_func, kNparVfCount, uint32_t(value));
      } else if (!put_checked(c, kVfPerPf, value, flag)) {
        return 1;
      }
      break;
    case 0x800000: set_or_clear(c, Block::shared_feat, 0, kPreventIscsi.shift, value); break;
    case 0x2000000: {
      const char* text = row->text ? row->text : "";
      uint32_t offset = 0, length = 0;
      // With an image the text goes there, and the break leads on to the common store without a
      // reset. Without one it goes into the record.
      if (is_vpd_image_exist(rec, &offset, &length)) {
        if (prog_extended_vpd_v0(rec.interp, offset, length, text) != 0) {
          printfWrapper("Failed to program VPD V0 into Extended VPD.\n");
          return 1;
        }
        break;
      }
      // The VPD block's V0: stored at once, then the adapter is reset.
      memset(c.vpd.v0, 0, sizeof c.vpd.v0);
      formats::copy_text(c.vpd.v0, sizeof c.vpd.v0, text);
      if (loaded.store() != 0) return 1;
      run_reset(rec);
      return 0;
    }
    case 0x4000000: result = put_checked(c, kRevIdCtl, value, flag) ? 0 : 1; break;
    case 0x8000000:
      if (set_yb(rec, row->text) != 0) return 1;
      // Zeroes the length byte, so the row now describes an empty field. The text cannot be null
      // here, as set_yb refuses null.
      row->text[0] = 0;
      break;
    case 0x10000000:
      // Writes fixed numbers and ignores the row's value. The low half of the same word, the field
      // of option 9, is kept.
      put(c, Field{Block::port_hw, 0, 16, 16}, kEarlierVendorId);
      put(c, Field{Block::port_hw, 384, 8, 8}, 0x0D);
      break;
    case 0x20000000: set_or_clear(c, Block::port_feat, 0, 27, value); break;
    case 0x40000000:
      // A larger value leaves the field as it was; the record is still stored and the call can
      // succeed.
      if (value <= 3) put(c, kAspm, value);
      break;
    case 0x80000000: set_or_clear(c, Block::cfg_shared, 68, 0, value); break;
    case 0x100000000ull: set_or_clear(c, Block::cfg_shared, 28, kRxThreshold.shift, value); break;
    case 0x800000000ull: result = put_checked(c, kEeeMode, value, flag) ? 0 : 1; break;
    case 0x8000000000ull: result = put_checked(c, kMfMode, value, flag) ? 0 : 1; break;
    // An unknown flag edits nothing but still goes through the store.
    default: break;
  }
  if (result != 0) return result;
  NVMTOOL_LOG(1, "Falshing new cfg option to NVM");
  return loaded.store() == 0 ? 0 : 1;
}

int show_nvm_cfg_46020(NVM_INTERFACE rec, FWUPG_CFG_DATA* row, uint32_t mf_mode) {
  IVm2NvmMgr guard(&rec);
  nvmtool::init_log();
  NVMTOOL_LOG(1, "Inside show nvm cfg, mf_mode (%u)", mf_mode);
  if (!row) return 1;
  LoadedCfg loaded;
  const int rc = loaded.load();
  if (rc != 0) return rc;
  const nvm_cfg& c = loaded.cfg;
  const PortState state = port_state(c, mf_mode);
  NVMTOOL_LOG(1, "isMFMode (%u), isTavuMode (%u)", state.mode == FnMode::single ? 0u : 1u,
              state.tavu ? 1u : 0u);
  NVMTOOL_LOG(1, "index (%u), value (%u)", row->option_id, uint32_t(row->value));
  const std::string mac = mac_text(get(c, kMacUpper), get(c, kMacLower));
  // The selector is the row's value; its flag plays no part here.
  switch (row->value) {
    // The summary. Switches that depend on firmware print a not-found line instead of a bit when
    // that firmware is absent.
    case 0: {
      if (util_hasPXE_46020(rec))
        printfWrapper("uba/pxe: %d\n", int(get(c, kPxe)));
      else
        printfWrapper("uba/pxe firmware not found in the NVRAM\n");
      printfWrapper("dcbx: %d\n", int(get(c, kDcbx)));
      if (util_hasIPMI_46020(rec) || util_hasOMX_46020(rec) || util_hasNCSI_46020(rec) ||
          util_hasMFW_46020(rec))
        printfWrapper("mgmt(mfw/ncsi/omx/ipmi): %d\n", int(get(c, kMgmt)));
      else
        printfWrapper("management firmware not found in the NVRAM\n");
      printfWrapper("wol: %d\n", int(get(c, kWol)));
      // A failed VPD read ends the summary here, before the shadow_swim line.
      if (show_vpd_keyword(rec, "V0", "VPD (V0)", c.vpd.v0) != 0) return 1;
      printfWrapper("shadow_swim: %d\n", int(get(c, kShadowSwim)));
      return 0;
    }
    case 0x1:
      printfWrapper("Backup MAC Address: %s\n",
                    mac_text(get(c, kBackupMacUpper), get(c, kBackupMacLower)).c_str());
      return 0;
    case 0x2: printfWrapper("UBA Boot Protocol: %d\n", int(get(c, kBootProtocol))); return 0;
    case 0x4: printfWrapper("MFW WOL Speed: %d\n", int(get(c, kMfwWolSpeed))); return 0;
    case 0x10: return show_cfg_value_46020(&c, row->option_id);
    case 0x20:
      printfWrapper("iSCSI MAC Address: %s\n",
                    mac_text(get(c, kIscsiMacUpper), get(c, kIscsiMacLower)).c_str());
      return 0;
    case 0x40:
      printfWrapper("Optic Module Verdor Enforcement: %d\n", int(get(c, kOpticEnforcement)));
      return 0;
    case 0x80: printfWrapper("Prevent FCoE: %d\n", int(get(c, kPreventFcoe))); return 0;
    case 0x100: printfWrapper("SRIOV Hide Menu: %d\n", int(get(c, kSriovHideMenu))); return 0;
    case 0x200: printfWrapper("SRIOV: %d\n", int(get(c, kSriov))); return 0;
    case 0x400: {
      // Only a message here, with success returned, while the set path treats the same state as an
      // error.
      if (state.tavu) {
        printfWrapper("TAVU mode does not support VF per PF.\n");
        return 0;
      }
      // Starts with the port's own count and replaces it when the mode keeps the number elsewhere,
      // matching where the set path writes it.
      uint32_t vfs = get(c, kVfPerPf);
      if (state.mode == FnMode::multi) vfs = slice_word(c.npar_func, kNparVfCount);
      if (state.mode == FnMode::vc) vfs = GetVFVC();
      printfWrapper("number of VFs per PF: %d\n", int(vfs));
      return 0;
    }
    case 0x800: printfWrapper("Prevent iSCSI: %d\n", int(get(c, kPreventIscsi))); return 0;
    case 0x4000: printfWrapper("REVID CTL: %d\n", int(get(c, kRevIdCtl))); return 0;
    case 0x8000: {
      _vpd_table_t table;
      std::string why;
      uint32_t offset = 0, length = 0;
      // The table is filled by the second call, so it may be read only when both conditions hold.
      if (is_vpd_image_exist(rec, &offset, &length) && get_vpd_info_from_image(&table, why) == 0) {
        for (uint32_t i = 0; i < table.num_keywords && i < kVpdTableSlots; ++i) {
          const _vpd_keyword_t& k = table.keywords[i];
          if (k.keyword[0] != 'Y' || k.keyword[1] != 'B') continue;
          std::string line = "VPD (YB): ";
          // Printed byte by byte in hex up to the stored length, because the data need not be
          // text.
          for (uint32_t b = 0; b < k.length; ++b) line += nvmtool::format("0x%x ", k.data[b]);
          nvmtool::print_text(line + "\n");
          return 0;
        }
      }
      printfWrapper("VPD (YB): Does not exist.\n");
      return 0;
    }
    case 0x10000: {
      // Five 6-bit numbers packed from bit 29 down: 0x01083105 prints as 01:02:03:04:05. The top
      // two bits are not shown.
      const uint32_t w = get_word(c, Block::cfg_shared, 60);
      printfWrapper("Manufacture Kit ver: %02d:%02d:%02d:%02d:%02d\n", int((w >> 24) & 0x3F),
                    int((w >> 18) & 0x3F), int((w >> 12) & 0x3F), int((w >> 6) & 0x3F),
                    int(w & 0x3F));
      return 0;
    }
    case 0x20000: {
      // Three 6-bit numbers in the low 18 bits, highest first.
      const uint32_t w = get_word(c, Block::cfg_shared, 64);
      printfWrapper("Manufacture Date: %02d:%02d:%02d\n", int((w >> 12) & 0x3F),
                    int((w >> 6) & 0x3F), int(w & 0x3F));
      return 0;
    }
    case 0x40000: {
      // Starts at zero, so an id that the lookup leaves unset prints as 0.
      uint32_t ids[4] = {};
      const char* names[4] = {"VID", "DID", "SVID", "SSID"};
      for (int i = 0; i < 4; ++i) common_nvm_toe_decimal(names[i], &ids[i]);
      printfWrapper("%X, %X, %X, %X\n", ids[0], ids[1], ids[2], ids[3]);
      return 0;
    }
    case 0x80000: printfWrapper("ASPM Support: %d\n", int(get(c, kAspm))); return 0;
    case 0x100000: printfWrapper("MCP crash dump trigger: %d\n", int(get(c, kMcpDump))); return 0;
    case 0x200000:
      printfWrapper("Override Rx signal detect threshold: %d\n", int(get(c, kRxThreshold)));
      return 0;
    case 0x800000: printfWrapper("EEE Power Mode: %d\n", int(get(c, kEeeMode))); return 0;
    case 0x8000000: printfWrapper("Force SF Mode: %d\n", int(get(c, kMfMode))); return 0;
    case 0x40000000: printfWrapper("MAC Address: %s\n", mac.c_str()); return 0;
    case 0x80000000: return show_vpd_keyword(rec, "SN", "Serial Number", c.vpd.serial_number);
    case 0x100000000ull: return show_vpd_keyword(rec, "V0", "VPD (V0)", c.vpd.v0);
    // The same bit that the summary prints as a number, here in words.
    case 0x200000000ull:
      printfWrapper("DCBX: %s\n", get(c, kDcbx) ? "Enabled" : "Disabled");
      return 0;
    default: printfWrapper("Invalid option specified.\n"); return 1;
  }
}

int set_wol_cfg_46020(NVM_INTERFACE rec, int enable) {
  IVm2NvmMgr guard(&rec);
  nvmtool::init_log();
  NVMTOOL_LOG(1, "Inside Set wol cmd, Enable (%u)", uint32_t(enable));
  LoadedCfg loaded;
  const int rc = loaded.load();
  if (rc != 0) return rc;
  // Changes the same bit as flag 0x40 of set_nvm_cfg_46020; any nonzero enable turns it on.
  put(loaded.cfg, kWol, enable ? 1 : 0);
  if (loaded.store() != 0) {
    NVMTOOL_LOG(4, "new config updates not saved");
    printfWrapper("Error, new config updates not saved.\n");
    return 1;
  }
  // Runs after a successful store only, unlike the flag path for this bit, which does not reset.
  run_reset(rec);
  NVMTOOL_LOG(1, "new config updates saved succesfully");
  return 0;
}

// Makes two complete load, edit and store passes, one per option, so one of the two can be stored
// while the other fails.
int set_mbi_version_w7(Tcl_Interp* interp, uint32_t version, uint32_t date) {
  NVM_INTERFACE rec = nvm_interface(interp);
  FWUPG_CFG_DATA row{};
  row.flag = 0x4000;
  row.option_id = kOptionMbiVersion;
  row.value = version;
  const int version_rc = set_nvm_cfg_46020(rec, &row, 0);
  // Cleared before reuse, so nothing from the first call reaches the second. The date is written
  // even if the version failed.
  row = FWUPG_CFG_DATA{};
  row.flag = 0x4000;
  row.option_id = kOptionMbiDate;
  row.value = date;
  const int date_rc = set_nvm_cfg_46020(rec, &row, 0);
  // A failed version write is not hidden by a date write that went through.
  return version_rc != 0 ? version_rc : date_rc;
}

// The count shown for a port in vc mode, so that display reads 0.
uint32_t GetVFVC() { return 0; }
