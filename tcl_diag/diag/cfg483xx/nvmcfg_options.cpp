/*
 * Reads and writes options of the configuration image by looking them up in the board's metadata
 * text. Each access call builds a Bound, which ties image words and metadata to a parser, and then
 * reads or sets through that parser. The single-row calls work on the words in memory, while
 * access_nvmcfg_option_ex also stores the changed image to NVM. The port and function helpers
 * supply the current position that the parser needs. The remaining functions read attributes of a
 * metadata option and handle raw bit positions without a parser.
 */
#include "tcl_diag/diag/cfg483xx/nvmcfg_options.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "family483xx/nvm_cfg1.h"
#include "formats/nvm_cfg_option.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

namespace w8cfg {

// PORT_CNT counts only when NIC_TYPE reads 6 and the count is 1 to 4; every other case gives 1.
// The result is therefore never 0, which port_num needs for its modulo.
uint32_t num_ports(Tcl_Interp* interp) {
  int64_t nic = 0, ports = 0;
  if (w8state::toe_int(interp, "NIC_TYPE", &nic) && nic == 6 &&
      w8state::toe_int(interp, "PORT_CNT", &ports) && ports > 0 && ports <= 4)
    return static_cast<uint32_t>(ports);
  return 1;
}

// Functions are dealt out to the ports in turn: with 4 ports, function 5 belongs to port 1.
uint32_t port_num(Tcl_Interp* interp) {
  int64_t function = 0;
  w8state::toe_int(interp, "FUNC_NUM", &function);
  return static_cast<uint32_t>(function & 0xFF) % num_ports(interp);
}

// Masks the device to 5 bits and the function to 3, the PCI ranges, before the mapping. A
// CHIP_TYPE of 32 selects the other mapping through the last argument.
uint32_t fun_idx(Tcl_Interp* interp) {
  int64_t device = 0, function = 0, chip = 0;
  w8state::toe_int(interp, "PCI_DEV_NUM", &device);
  w8state::toe_int(interp, "FUNC_NUM", &function);
  const bool rook = w8state::toe_int(interp, "CHIP_TYPE", &chip) && chip == 32;
  const uint32_t index = nvm_cfg1::fun_idx(static_cast<uint32_t>(device & 0x1F),
                                           static_cast<uint32_t>(function & 7), rook);
  W8LOG(1, "get_fun_idx_w8(), func (%u)", index);
  return index;
}

}  // namespace w8cfg

namespace {

// Copies the loaded image into out and frees the loader's buffer on success and failure alike, so
// the caller owns only the vector. On failure out keeps its old content.
bool load_image(Tcl_Interp* interp, uint32_t type, std::vector<uint8_t>& out) {
  uint8_t* image = nullptr;
  uint32_t offset = 0, length = 0;
  const bool ok = nvm_load_image(interp, type, &image, &offset, &length) == 0;
  if (ok) out.assign(image, image + length);
  os_if_free(image);
  return ok;
}

}  // namespace

bool w8cfg::load_cfg_words(Tcl_Interp* interp, std::vector<uint32_t>& words) {
  std::vector<uint8_t> image;
  if (!load_image(interp, 10, image)) return false;
  words.assign(kNvmCfgImageWords, 0);
  // Only whole words are taken: an image of 10 bytes fills words 0 and 1, and its last 2 bytes are
  // dropped.
  for (uint32_t w = 0; w < kNvmCfgImageWords && (w + 1) * 4u <= image.size(); ++w)
    words[w] = nvm_cfg1::load_word(image.data(), w * 4);
  return true;
}

namespace {

constexpr int kEntityPortRow = 1, kEntityFuncRow = 2;

// The images one call works on: the caller's, or loaded here and released
// when the call ends.
struct Bound {
  std::vector<uint32_t> own_words;
  std::string own_meta;
  // words and meta point either at the caller's data or into own_words and own_meta. Copying a
  // bound object, or resizing its own buffers, would leave these pointers aimed at the wrong
  // storage.
  uint32_t* words = nullptr;
  const char* meta = nullptr;
  NvmCfgParser parser;

  // Returns 0 when the parser is ready, load_failure when an image cannot be loaded, and otherwise
  // the parser's own status. The caller picks load_failure because the access functions report a
  // failed load with different codes.
  int bind(Tcl_Interp* interp, uint32_t* cfg, const char* text, int load_failure) {
    words = cfg;
    meta = text;
    std::vector<uint8_t> image;
    if (!words) {
      if (!w8cfg::load_cfg_words(interp, own_words)) {
        FwUpgVm2LogMsg(pFwUpgLogFile, "Unable to load NVM_CFG1 IMAGE\n");
        return load_failure;
      }
      words = own_words.data();
    }
    if (!meta) {
      if (!load_image(interp, 28, image)) {
        FwUpgVm2LogMsg(pFwUpgLogFile, "Unable to load META IMAGE\n");
        return load_failure;
      }
      // The text ends at its first NUL.
      own_meta.assign(reinterpret_cast<const char*>(image.data()), image.size());
      own_meta = own_meta.c_str();
      // Taken after the trim, because assigning to the string can invalidate earlier pointers into
      // it.
      meta = own_meta.c_str();
    }
    const uint32_t rc = parser.initialize(
        meta, words, w8cfg::num_ports(interp), w8state::is_wren() ? kChipWren : kChipNotWren,
        static_cast<int>(w8cfg::port_num(interp)), static_cast<int>(w8cfg::fun_idx(interp)));
    W8LOG(1, "Meta parser is initialised?.. status (%u)", rc);
    return static_cast<int>(rc);
  }
};

void log_entry(Tcl_Interp* interp, uint32_t id, uint64_t value, bool set) {
  W8LOG(1, "access_nvmcfg_option(), curr_port (%u), index (%d), value (%llX), update_param (%d)",
        w8cfg::port_num(interp), static_cast<int>(id), static_cast<unsigned long long>(value),
        set ? 1 : 0);
}

// Console and log get the same text; the log kind is 4 for a refused option and 1 for a value. The
// text in parentheses appears only when the parser supplied a description.
void show_read(uint32_t rc, uint32_t id, const char* name, uint64_t value, const char* text) {
  const unsigned long long v = static_cast<unsigned long long>(value);
  if (rc == kNvmCfgNotApplicable) {
    printfWrapper("Option #%d: Not Applicable\n", static_cast<int>(id));
    W8LOG(4, "Option #%d: Not Applicable\n", static_cast<int>(id));
  } else if (rc == kNvmCfgUnknownOption) {
    printfWrapper("Option #%d: Invalid Option\n", static_cast<int>(id));
    W8LOG(4, "Option #%d: Invalid Option\n", static_cast<int>(id));
  } else if (text[0]) {
    printfWrapper("%s: 0x%llX (%s)\n", name, v, text);
    W8LOG(1, "%s: 0x%llX (%s)\n", name, v, text);
  } else {
    printfWrapper("%s: 0x%llX\n", name, v);
    W8LOG(1, "%s: 0x%llX\n", name, v);
  }
}

// Stays silent for statuses other than these two, so callers can pass a result on without testing
// it first.
void show_write_failure(uint32_t rc, uint32_t id, uint64_t value) {
  if (rc == kNvmCfgInvalidValue)
    printfWrapper("Option #%d: Invalid value 0x%llX\n", static_cast<int>(id),
                  static_cast<unsigned long long>(value));
  else if (rc == kNvmCfgNotApplicable)
    printfWrapper("Option #%d: Not Applicable\n", static_cast<int>(id));
}

// The row's value is replaced only when the read succeeds. Both buffers start empty because
// show_read tests the first character of text.
int read_row(Bound& b, FWUPG_CFG_DATA* row, bool print) {
  char name[64] = "", text[64] = "";
  uint64_t value = 0;
  const uint32_t rc =
      b.parser.getOptionValueWithDesc(row->option_id, value, name, sizeof name, text, sizeof text);
  if (rc == kNvmCfgOk) row->value = value;
  if (print) show_read(rc, row->option_id, name, value, text);
  return static_cast<int>(rc);
}

}  // namespace

int access_nvmcfg_option(Tcl_Interp* interp, uint32_t* cfg, FWUPG_CFG_DATA* row, bool set,
                         bool all, bool print, const char* meta) {
  if (!row) return kNvmCfgBadInput;
  log_entry(interp, row->option_id, row->value, set);
  Bound b;
  const int rc = b.bind(interp, cfg, meta, -1);
  if (rc != 0) return rc;
  if (!set) return read_row(b, row, print);
  // The parser is handed a copy, so the row and the failure message keep the value the caller
  // asked for.
  uint64_t value = row->value;
  const uint32_t wrc = b.parser.setOptionValue(row->option_id, value, all);
  show_write_failure(wrc, row->option_id, row->value);
  return static_cast<int>(wrc);
}

// Set mode writes nothing to the image here: it looks up the option's entity and leaves the
// matching instance index in row->flag. A failed load is reported as 4, not as the -1 of
// access_nvmcfg_option.
int access_nvmcfg_option_finchp(Tcl_Interp* interp, uint32_t* cfg, FWUPG_CFG_DATA* row,
                                bool set, bool, bool print, const char* meta) {
  if (!row) return kNvmCfgBadInput;
  log_entry(interp, row->option_id, row->value, set);
  Bound b;
  const int rc = b.bind(interp, cfg, meta, 4);
  if (rc != 0) return rc;
  if (!set) return read_row(b, row, print);
  uint32_t entity = 0;
  const uint32_t erc = b.parser.getOptionEntityType(row->option_id, entity);
  if (erc == kNvmCfgUnknownOption)
    printfWrapper("Option #%d: Invalid cfg option\n", static_cast<int>(row->option_id));
  else
    show_write_failure(erc, row->option_id, row->value);
  if (erc != kNvmCfgOk) return static_cast<int>(erc);
  // A port option gets the current port, a function option the current function section, and
  // anything else 0.
  row->flag = entity == kEntityPortRow   ? w8cfg::port_num(interp)
              : entity == kEntityFuncRow ? w8cfg::fun_idx(interp)
                                         : 0;
  return 0;
}

int access_nvmcfg_option_ex(Tcl_Interp* interp, uint32_t* cfg, FWUPG_CFG_DATA_EX_T* rows,
                            uint32_t count, bool update, bool print, const char* meta) {
  // A null list is accepted when count is 0.
  if (!rows && count) return kNvmCfgBadInput;
  log_entry(interp, count ? rows[0].option_id : 0, 0, update);
  Bound b;
  int rc = b.bind(interp, cfg, meta, -1);
  if (rc != 0) return rc;
  bool changed = false;
  uint32_t last = kNvmCfgOk;
  for (uint32_t r = 0; r < count; ++r) {
    FWUPG_CFG_DATA_EX_T& row = rows[r];
    // No count exceeds the 16 slots of values, since num_ports returns at most 4.
    const uint32_t instances = row.entity == kEntityFuncRow   ? 16
                               : row.entity == kEntityPortRow ? w8cfg::num_ports(interp)
                                                              : 1;
    if (row.operation == 0) {
      // Clearing first means that slots past the instance count, and instances whose read fails,
      // come back as unset.
      for (uint64_t& v : row.values) v = kCfgSlotUnset;
      for (uint32_t i = 0; i < instances; ++i) {
        char name[64] = "", text[64] = "";
        uint64_t value = 0;
        last = b.parser.getOptionValueWithDesc(row.option_id, value, name, sizeof name, text,
                                               sizeof text, static_cast<int>(i));
        if (last == kNvmCfgOk) row.values[i] = value;
        if (print) show_read(last, row.option_id, name, value, text);
      }
    } else if (row.operation == 1) {
      for (uint32_t i = 0; i < instances; ++i) {
        // An unset slot leaves that instance as it is, so a caller can change port 2 alone by
        // filling only values[2].
        if (row.values[i] == kCfgSlotUnset) continue;
        uint64_t value = row.values[i];
        // The index goes to the dimension the entity uses and -1 to the other; a global option
        // passes -1 for both.
        const int port = row.entity == kEntityPortRow ? static_cast<int>(i) : -1;
        const int function = row.entity == kEntityFuncRow ? static_cast<int>(i) : -1;
        last = b.parser.setOptionValue(row.option_id, value, port, function);
        show_write_failure(last, row.option_id, row.values[i]);
        if (last != kNvmCfgInvalidValue && last != kNvmCfgNotApplicable) changed = true;
      }
    }
  }
  if (last != kNvmCfgOk || !changed) return static_cast<int>(last);
  // The buffer starts as zeros, so bytes beyond the configuration words are stored as zero.
  std::vector<uint8_t> image(w8store::kCfgImageSize, 0);
  for (uint32_t w = 0; w < kNvmCfgImageWords; ++w) nvm_cfg1::store_word(image.data(), w * 4, b.words[w]);
  return nvm_store_cfg_w8(interp, 10, image.data(), w8store::kCfgImageSize, false);
}

const char* get_nvmcfg_opt_name(const VAL* o) { return OptionMetaData::getNvmCfgOptName(o); }
const char* get_nvmcfg_opt_entity(const VAL* o) { return OptionMetaData::getNvmCfgOptEntity(o); }
const char* get_nvmcfg_opt_exclude(const VAL* o) {
  return OptionMetaData::getNvmCfgOptExclude(o);
}
const char* get_nvmcfg_opt_config_type(const VAL* o) {
  const VAL* v = o ? nvmcfg_find(o, "configType") : nullptr;
  return v ? nvmcfg_str(v) : nullptr;
}

// A size of "mac", in either case, is not a number and counts as 64 bits; other sizes come from
// the metadata helper.
uint32_t get_nvmcfg_opt_size(const VAL* o) {
  const VAL* v = o ? nvmcfg_find(o, "size") : nullptr;
  const char* text = v ? nvmcfg_str(v) : nullptr;
  if (text && strcasecmp(text, "mac") == 0) return 64;
  return static_cast<uint32_t>(OptionMetaData::getNvmCfgOptSize(o));
}

uint32_t get_nvmcfg_opt_offset(const VAL* o) {
  return static_cast<uint32_t>(OptionMetaData::getNvmCfgOptOffset(o));
}

uint32_t get_nvmcfg_element_size(const VAL* o) {
  return static_cast<uint32_t>(OptionMetaData::getNvmCfgElementSize(o));
}

// The field must lie within one word. Bit offset 44 with width 8 takes word 1 and shift 12, so a
// word of 0x000AB000 gives 0xAB. Widths of 32 and up return early because shifting a 32-bit one
// that far is undefined.
uint32_t get_opt_from_buf(const uint32_t* words, uint32_t bit_offset, uint32_t width) {
  const uint32_t word = words[bit_offset / 32], shift = bit_offset % 32;
  if (width >= 32) return word >> shift;
  const uint32_t mask = ((1u << width) - 1) << shift;
  return (word & mask) >> shift;
}

void set_opt_in_buf(uint32_t* words, uint32_t bit_offset, uint32_t width, uint32_t value) {
  const uint32_t shift = bit_offset % 32;
  // Built in 64 bits so that a width of 32 is still a defined shift. With bit offset 36, width 4
  // and value 0x1F, the shift is 4 and word 1 receives 0xF0.
  const uint64_t field = width >= 64 ? UINT64_MAX : ((uint64_t{1} << width) - 1);
  uint32_t& word = words[bit_offset / 32];
  word &= ~static_cast<uint32_t>(field << shift);
  // A value wider than its field would spill into the neighbours.
  word |= static_cast<uint32_t>((value & field) << shift);
}

// Turns an offset within a section into one from the start of the image, in bits. Port 1 with bit
// offset 64 gives 8 * (560 + 600) + 64 = 9344. An unknown entity prints a message and returns 0.
uint32_t add_entity_offset(const char* entity, uint32_t bit_offset, uint32_t path, uint32_t port,
                           uint32_t function) {
  const char* e = entity ? entity : "";
  if (strcmp(e, "glob") == 0) return bit_offset;
  if (strcmp(e, "path") == 0) return bit_offset + 8 * (0x228 + 4 * path);
  if (strcmp(e, "port") == 0) return bit_offset + 8 * (0x230 + 600 * port);
  if (strcmp(e, "func") == 0) return bit_offset + 8 * (0xB90 + 80 * function);
  printfWrapper("Bad entity type %s, must be glob/path/port/func.\n", e);
  return 0;
}
