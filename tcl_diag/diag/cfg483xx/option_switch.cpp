/*
 * Reads and writes configuration options by number, using a fixed table of bit positions instead
 * of metadata. Both public access calls lead to access(), which checks a value before a write,
 * finds the image words and the field, and then handles the option by its own branch or by its
 * section. Writing the port mode also runs set_port_mode, which feeds a preset of many other
 * options back through the same access calls; option 38 is not in that preset, so this does not
 * recurse. Changes are made in the words in memory and are not stored to NVM here.
 */
#include "tcl_diag/diag/cfg483xx/option_switch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "family483xx/nvm_cfg1.h"
#include "formats/nvm_cfg_option.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/cfg483xx/nvmcfg_options.h"
#include "tcl_diag/diag/oem_adapter_lists.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "engine/engine_msg.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

// Nonzero acts like the FORCE_RDMA environment variable: write_rdma then skips its capability
// checks.
uint32_t force_rdma_w8_rook = 0;

namespace {

// Selects the section from which a field's offset is counted.
enum Scope { kGlobal, kPort, kFunc };

struct Field {
  uint32_t id;
  Scope scope;
  // In bytes from the start of the section, and a multiple of 4, because the accessors divide it
  // by 4 to find the word.
  uint32_t offset;
  // low + width stays within 32, since get_bits and put_bits touch a single word. Option 99, with
  // 64 bits, is the exception and has its own branch in access().
  uint32_t low, width;
};

// For option 61 on port 1 the byte is 560 + 600 + 0x28 = 1200, so the field is bits 3 to 6 of word
// 300. Options 38, 99 and 202 are listed so that the lookup finds them, but their branches use
// positions of their own. A new option also needs a rule in is_valid_option_value_W8, or writes to
// it are refused.
constexpr Field kFields[] = {
    {9, kGlobal, 0x00, 4, 8},     {10, kPort, 0x08, 0, 8},      {11, kGlobal, 0x00, 12, 1},
    {17, kGlobal, 0x24, 3, 2},    {20, kPort, 0x08, 8, 8},      {23, kPort, 0x10, 1, 1},
    {26, kPort, 0x08, 16, 4},     {27, kPort, 0x14, 0, 16},     {28, kPort, 0x14, 16, 16},
    {29, kPort, 0x18, 0, 4},      {30, kPort, 0x18, 4, 3},      {31, kPort, 0x18, 7, 4},
    {32, kPort, 0x18, 11, 3},     {34, kPort, 0x1C, 0, 16},     {38, kGlobal, 0x2C, 0, 8},
    {57, kPort, 0x1C, 16, 8},     {59, kPort, 0x28, 0, 1},      {61, kPort, 0x28, 3, 4},
    {67, kPort, 0x28, 17, 4},     {69, kFunc, 0x14, 0, 3},      {75, kFunc, 0x18, 7, 7},
    {80, kGlobal, 0x58, 0, 4},    {81, kGlobal, 0x58, 4, 4},    {82, kFunc, 0x18, 14, 4},
    {83, kGlobal, 0x58, 8, 4},    {84, kFunc, 0x14, 3, 16},     {95, kFunc, 0x14, 23, 8},
    {99, kPort, 0x34, 0, 64},     {102, kPort, 0x3C, 0, 32},    {104, kGlobal, 0x2C, 26, 3},
    {105, kGlobal, 0x2C, 29, 2},  {107, kGlobal, 0x7C, 0, 24},  {108, kGlobal, 0x80, 0, 32},
    {109, kGlobal, 0x28, 17, 8},  {113, kGlobal, 0x34, 12, 4},  {114, kPort, 0x40, 0, 8},
    {117, kGlobal, 0x88, 0, 32},  {118, kPort, 0x44, 0, 8},     {123, kGlobal, 0x8C, 0, 32},
    {126, kPort, 0x48, 0, 8},     {127, kPort, 0x48, 8, 8},     {131, kGlobal, 0x34, 22, 3},
    {132, kFunc, 0x2C, 0, 16},    {134, kGlobal, 0x3C, 8, 8},   {135, kGlobal, 0x3C, 16, 8},
    {136, kGlobal, 0x3C, 24, 8},  {137, kGlobal, 0x50, 16, 8},  {139, kGlobal, 0x34, 25, 2},
    {140, kPort, 0x18, 15, 2},    {141, kGlobal, 0x34, 27, 3},  {142, kGlobal, 0x28, 31, 1},
    {143, kGlobal, 0x50, 24, 8},  {144, kGlobal, 0x58, 12, 4},  {145, kPort, 0x18, 17, 3},
    {187, kFunc, 0x18, 26, 1},    {188, kGlobal, 0x58, 16, 8},  {191, kFunc, 0x18, 27, 4},
    {202, kFunc, 0x30, 0, 2},     {203, kGlobal, 0x74, 16, 8},  {206, kGlobal, 0x7C, 24, 8},
    {208, kGlobal, 0x2C, 31, 1},  {209, kGlobal, 0x34, 30, 1},  {212, kPort, 0x18, 20, 3},
    {218, kGlobal, 0x118, 0, 8},  {234, kGlobal, 0x6C, 31, 1},  {239, kPort, 0x18, 23, 1},
    {248, kGlobal, 0x70, 30, 1},
};

// The sections are contiguous: four ports of 600 bytes from 0x230 end at 0xB90, and sixteen
// functions of 80 bytes from there end at byte 4240, which is 1,060 words.
constexpr uint32_t kPortBase = 0x230, kPortSize = 600, kFuncBase = 0xB90, kFuncSize = 80;

uint32_t port_at(uint32_t port, uint32_t offset) { return kPortBase + kPortSize * port + offset; }
uint32_t func_at(uint32_t func, uint32_t offset) { return kFuncBase + kFuncSize * func + offset; }

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t mask_of(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

uint32_t get_bits(const uint32_t* cfg, uint32_t byte, uint32_t low, uint32_t width) {
  return (cfg[byte / 4] >> low) & mask_of(width);
}

// Bits outside the field are kept and a wider value is cut to fit: 0x1F with low 8 and width 4 is
// stored as 0xF00.
void put_bits(uint32_t* cfg, uint32_t byte, uint32_t low, uint32_t width, uint64_t value) {
  const uint32_t mask = mask_of(width);
  uint32_t& w = cfg[byte / 4];
  w = (w & ~(mask << low)) | ((static_cast<uint32_t>(value) & mask) << low);
}

const Field* find_field(uint32_t id) {
  for (const Field& f : kFields)
    if (f.id == id) return &f;
  return nullptr;
}

// Treats i from 0 to 15 as two devices of eight functions, so 11 is device 1, function 3. It uses
// the same mapping as w8cfg::fun_idx, which lets write_rdma compare the result with the current
// section.
uint32_t shmem_func(Tcl_Interp* interp, uint32_t i) {
  int64_t chip = 0;
  const bool rook = w8state::toe_int(interp, "CHIP_TYPE", &chip) && chip == 32;
  return nvm_cfg1::fun_idx(i / 8, i % 8, rook);
}

// What one kind of adapter accepts as its port mode. modes and stored run in parallel, and count
// says how many entries are in use.
struct PortModeRule {
  // A printf format for the refusal message. It is given both modes, and a format with a single %d
  // ignores the second.
  const char* offered;
  uint32_t modes[2];
  uint32_t count;
  // The value put into the image, which can differ from the mode asked for: mode 14 is stored as
  // 3.
  uint32_t stored[2];
  uint32_t profile;
};
// Indexed by the result of port_mode_kind, so the order must match oemlists::kPortModeKinds.
constexpr PortModeRule kRules[7] = {
    {"%d (4x10G), %d (4x25G)", {3, 14}, 2, {3, 3}, 0},
    {"%d (4x10G), %d (1x100G)", {3, 2}, 2, {3, 2}, 0},
    {"%d (4x25G), %d (1x100G)", {14, 2}, 2, {3, 2}, 0},
    {"%d", {0, 0}, 1, {0, 0}, 2},
    {"%d", {3, 0}, 1, {3, 0}, 2},
    {"%d", {11, 0}, 1, {11, 0}, 1},
    {"%d", {3, 0}, 1, {3, 0}, 1},
};

// The adapter's port-mode kind (0 to 6), or -1.
int port_mode_kind(Tcl_Interp* interp) {
  uint32_t vid = 0, did = 0, svid = 0, ssid = 0;
  get_4part_pci_ids(interp, &vid, &did, &svid, &ssid);
  for (int k = 0; k < 7; ++k)
    if (is_this_adapter(uint16_t(vid), uint16_t(did), uint16_t(svid), uint16_t(ssid),
                        oemlists::kPortModeKinds[k].did, oemlists::kPortModeKinds[k].ssid))
      return k;
  return -1;
}

// Accepts only the modes that the adapter's rule offers; an unlisted adapter or mode gets a
// message and -1 before any word is changed.
int write_port_mode(Tcl_Interp* interp, uint32_t* cfg, uint64_t value, bool v2) {
  const int kind = port_mode_kind(interp);
  if (kind < 0) {
    print_msg("This cfg option is not available on this Adapter", 1);
    return -1;
  }
  const PortModeRule& r = kRules[kind];
  char offered[64];
  snprintf(offered, sizeof offered, r.offered, r.modes[0], r.modes[1]);
  int slot = -1;
  for (uint32_t i = 0; i < r.count; ++i)
    if (value == r.modes[i]) slot = static_cast<int>(i);
  if (slot < 0) {
    char text[160];
    snprintf(text, sizeof text,
             v2 ? "Invalid input value, Valid input value: [ %s ]"
                : "Invalid input value, Valid input value: [ %s ]\n",
             offered);
    print_msg(text, 1);
    return -1;
  }
  // For kind 0 and value 14 the image receives 3, while set_port_mode still gets 14. It needs the
  // requested mode to tell the 25G preset from the 10G one.
  put_bits(cfg, 0x2C, 0, 8, r.stored[slot]);
  set_port_mode(interp, cfg, static_cast<uint32_t>(value), r.profile);
  return 0;
}

// An adapter of kind 2 does not offer mode 3, so a stored 3 can only stand for mode 14 there.
uint64_t read_port_mode(Tcl_Interp* interp, const uint32_t* cfg) {
  const uint32_t stored = get_bits(cfg, 0x2C, 0, 8);
  return stored == 3 && port_mode_kind(interp) == 2 ? 14 : stored;
}

// Bit 0 of v asks for RoCE and bit 1 for iWarp. Without all, only the current function's section
// is written.
int write_rdma(Tcl_Interp* interp, uint32_t* cfg, uint64_t v, bool all) {
  const uint32_t c = w8cfg::fun_idx(interp);
  // The forced path writes v as it is, whatever the capability word says.
  if (force_rdma_env()) {
    for (uint32_t i = 0; i < 16; ++i) {
      const uint32_t s = shmem_func(interp, i);
      if (all || s == c) put_bits(cfg, func_at(s, 0x30), 0, 2, v);
    }
    return 0;
  }
  // The word of option 117, where 0x8 means RoCE and 0x10 means iWarp.
  const uint32_t caps = cfg[0x88 / 4];
  bool roce = false, iwarp = false;
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t s = shmem_func(interp, i);
    if (!all && s != c) continue;
    const uint32_t personality = get_bits(cfg, func_at(c, 0x14), 19, 4);
    if (personality != 0 && personality != 4) continue;
    // A capability word of 7 or less has neither RDMA bit, so the function's own field is the last
    // thing that can let it pass.
    if (get_bits(cfg, func_at(s, 0x2C), 17, 8) == 0 && caps <= 7) {
      print_msg("Error: Device does not support RDMA\n", 1);
      return -1;
    }
    // Both bits are cleared first and then set again only where the capability word allows. With
    // capabilities 9 and v 3, the field ends as 1, RoCE alone.
    put_bits(cfg, func_at(s, 0x30), 0, 2, 0);
    // Turning RDMA off clears the whole word, not just the two bits.
    if (v == 0) cfg[func_at(s, 0x30) / 4] = 0;
    if ((v & 1) && (caps & 0x8)) {
      put_bits(cfg, func_at(s, 0x30), 0, 1, 1);
      roce = true;
    }
    if ((v & 2) && (caps & 0x10)) {
      put_bits(cfg, func_at(s, 0x30), 1, 1, 1);
      iwarp = true;
    }
  }
  if (v == 1 && !roce) {
    print_msg("Error: Device does not support RoCE\n", 1);
    return -1;
  }
  if (v == 2 && !iwarp) {
    print_msg("Error: Device does not support iWarp\n", 1);
    return -1;
  }
  // When both were asked for, getting one of them is a success with a notice; asking for a single
  // protocol that is absent is an error.
  if (v == 3 && iwarp && !roce) {
    print_msg("Info: Device does not support RoCE, enabling iWarp\n", 7);
    return 0;
  }
  if (v == 3 && roce && !iwarp) {
    print_msg("Info: Device does not support iWarp, enabling RoCE\n", 7);
    return 0;
  }
  if (v == 3 && !roce && !iwarp) {
    print_msg("Error: Device does not support RoCE or iWarp\n", 1);
    return -1;
  }
  return 0;
}

// value carries the new setting in on a write and the result out on a read. Returns 0 on success
// and -1 on refusal, load failure or an unknown option.
int access(Tcl_Interp* interp, uint32_t* given, uint32_t id, uint64_t& value, uint32_t set,
           bool all, bool v2) {
  W8LOG(1, "Inside access_cfg_value_w8(), param_index (%u), param_value (%u), update_param (%u)",
        id, static_cast<uint32_t>(value), set);
  // Checked before anything is loaded or changed, so a refused value leaves the image as it was.
  // Reads skip the check.
  if (set && !is_valid_option_value_W8(id, value)) {
    W8LOG(4, "Inside access_cfg_value_w8(), invalid value provided for option");
    return -1;
  }
  std::vector<uint32_t> own;
  uint32_t* cfg = given;
  if (!cfg) {
    // The loaded copy lives only until this call returns; a caller who wants to keep a change
    // passes its own words.
    if (!w8cfg::load_cfg_words(interp, own)) return -1;
    cfg = own.data();
  }
  const Field* f = find_field(id);
  if (!f) {
    printfWrapper("Unsupported Parameter\n");
    return -1;
  }
  const uint32_t ports = w8cfg::num_ports(interp);
  const uint32_t port = w8cfg::port_num(interp);
  int rc = 0;
  if (id == 38) {
    if (set)
      rc = write_port_mode(interp, cfg, value, v2);
    else
      value = read_port_mode(interp, cfg);
  } else if (id == 202) {
    if (set)
      rc = write_rdma(interp, cfg, value, all);
    else
      value = get_bits(cfg, func_at(w8cfg::fun_idx(interp), 0x30), 0, 2);
  } else if (id == 99) {
    // The value spans two words, high half first: 0x001122334455 puts 0x11 at offset 0x34 and
    // 0x22334455 at 0x38.
    const uint32_t hi = port_at(port, 0x34), lo = port_at(port, 0x38);
    if (set) {
      cfg[hi / 4] = static_cast<uint32_t>(value >> 32);
      cfg[lo / 4] = static_cast<uint32_t>(value);
    } else {
      value = (uint64_t{cfg[hi / 4]} << 32) | cfg[lo / 4];
    }
  } else if (f->scope == kGlobal) {
    if (set)
      put_bits(cfg, f->offset, f->low, f->width, value);
    else
      value = get_bits(cfg, f->offset, f->low, f->width);
  } else if (f->scope == kPort) {
    if (!set) {
      value = get_bits(cfg, port_at(port, f->offset), f->low, f->width);
    } else {
      // On a two-port adapter at port 1, v2 writes sections 0 to 3, all writes 0 and 1, and a
      // plain write only section 1.
      const uint32_t first = (all || v2) ? 0 : port;
      const uint32_t last = v2 ? 4 : all ? ports : port + 1;
      for (uint32_t p = first; p < last; ++p) {
        // The RoCE priority needs the RoCE capability bit. The tested word does not change in the
        // loop, so a refusal comes on the first pass, before any port is written.
        if (id == 20 && !(cfg[0x88 / 4] & 0x8)) {
          print_msg("Error: RoCE Priority cannot be set as RoCE is disabled on the adapter\r\n",
                    1);
          return -1;
        }
        put_bits(cfg, port_at(p, f->offset), f->low, f->width, value);
      }
    }
  } else {
    const uint32_t c = w8cfg::fun_idx(interp);
    if (!set) {
      value = get_bits(cfg, func_at(c, f->offset), f->low, f->width);
    } else if (id == 187 && all) {
      if (ports == 2)
        for (uint32_t s = 0; s < 16; ++s)
          if (s & 4) put_bits(cfg, func_at(s, f->offset), f->low, f->width, value);
    } else if (all) {
      for (uint32_t s = 0; s < 16; ++s) put_bits(cfg, func_at(s, f->offset), f->low, f->width, value);
    } else {
      put_bits(cfg, func_at(c, f->offset), f->low, f->width, value);
    }
  }
  if (rc != 0) return rc;
  W8LOG(1, "Returning param_index (%u), param_value (%u)", id, static_cast<uint32_t>(value));
  return 0;
}

bool one_of(uint64_t v, std::initializer_list<uint64_t> list) {
  for (uint64_t x : list)
    if (x == v) return true;
  return false;
}

// Returns false in every case, so a check can print its reason and refuse in one expression.
bool refuse(const char* text, const char* second = nullptr) {
  print_msg(text, 1);
  if (second) print_msg(second, 1);
  return false;
}

}  // namespace

int access_cfg_value_w8(Tcl_Interp* interp, uint32_t* cfg, uint32_t id, uint64_t& value,
                        uint32_t set, bool all) {
  return access(interp, cfg, id, value, set, all, false);
}

// Differs from access_cfg_value_w8 in that a port option goes to all four port sections, whatever
// all and the port count say.
int access_cfg_value_w8_v2(Tcl_Interp* interp, uint32_t* cfg, uint32_t id, uint64_t& value,
                           uint32_t set, bool all) {
  return access(interp, cfg, id, value, set, all, true);
}

// Applies the preset that belongs to a port mode. cfg must not be null, since it is written
// directly before the access calls. profile comes from the adapter's PortModeRule and tells apart
// presets that share a mode: mode 3 selects branch 0 with profile 0, but branch 3 with profile 1
// or 2.
int set_port_mode(Tcl_Interp* interp, uint32_t* cfg, uint32_t new_mode, uint32_t profile) {
  W8LOG(1, "Inside set_port_mode(), new_mode (%u), curr_port_mode (%u)", new_mode, profile);
  int branch = -1;  // P1 .. P6 as 0 .. 5
  // A pair that matches none of these leaves branch at -1, and the rows below then use their def
  // column.
  if (new_mode == 3 && profile == 0) branch = 0;
  else if (new_mode == 14 && profile == 0) branch = 1;
  else if (new_mode == 2 && profile == 0) branch = 2;
  else if (new_mode == 3 && (profile == 1 || profile == 2)) branch = 3;
  else if (new_mode == 11 && profile == 1) branch = 4;
  else if (new_mode == 0 && profile == 2) branch = 5;
  struct Row {
    uint32_t id;
    uint64_t def, p[6];
    // True for options that must reach all four port sections, even those beyond the adapter's
    // port count.
    bool v2;
  };
  // Rows are applied from first to last and the order matters: 117 sets the capability word that
  // option 20 and option 202 test, so it has to come before both. The values also pass through
  // is_valid_option_value_W8, so a new one must be within its option's rule.
  static const Row kRows[] = {
      {83, 0, {4, 4, 3, 4, 4, 4}, false},       {117, 0, {25, 25, 9, 25, 25, 25}, false},
      {9, 1, {1, 1, 1, 1, 1, 1}, false},        {218, 95, {95, 95, 95, 95, 95, 95}, false},
      {203, 95, {95, 95, 95, 95, 95, 95}, false}, {10, 0, {16, 16, 0, 16, 0, 0}, true},
      {118, 0, {102, 86, 68, 102, 52, 52}, true}, {27, 0, {2, 8, 64, 2, 18, 18}, true},
      {28, 0, {2, 8, 64, 2, 18, 18}, true},     {29, 0, {2, 0, 0, 2, 0, 0}, true},
      {31, 0, {2, 0, 0, 2, 0, 0}, true},        {30, 0, {6, 6, 7, 6, 6, 6}, true},
      {32, 0, {6, 6, 7, 6, 6, 6}, true},        {239, 0, {0, 1, 1, 0, 0, 0}, true},
      {57, 0, {9, 49, 34, 9, 18, 18}, true},    {127, 0, {0, 0, 0, 0, 27, 27}, true},
      {145, 0, {0, 7, 7, 7, 7, 7}, true},       {67, 0, {2, 0, 0, 2, 0, 0}, true},
      {102, 0, {127, 127, 127, 127, 127, 127}, true}, {59, 0, {1, 1, 1, 1, 1, 1}, true},
      {61, 0, {15, 15, 15, 15, 15, 15}, true},  {26, 0, {0, 0, 0, 0, 0, 0}, true},
      {20, 0, {0, 0, 0, 0, 0, 0}, true},        {82, 0, {4, 4, 2, 4, 4, 4}, true},
      {202, 3, {3, 3, 3, 3, 3, 3}, false},
  };
  // The branches of modes 3 and 14, which split the adapter into four ports.
  const bool layout4 = branch == 0 || branch == 1 || branch == 3;
  for (uint32_t p = 0; p < 4; ++p) {
    put_bits(cfg, port_at(p, 0x08), 20, 4, 1);
    // Port 0 gets 17, as does port 1 in branch 5, the two-port mode 0; the other ports get 0.
    put_bits(cfg, port_at(p, 0x40), 0, 8, (p == 0 || (branch == 5 && p == 1)) ? 17 : 0);
    put_bits(cfg, port_at(p, 0x48), 0, 8, layout4 && p != 0 ? 4 : 1);
    // This field and the next hold the port number split into its two bits: ports 0 to 3 give 0/0,
    // 1/0, 0/1 and 1/1.
    put_bits(cfg, port_at(p, 0x40), 8, 4, layout4 ? (p & 1) : 0);
    put_bits(cfg, port_at(p, 0x40), 12, 4, layout4 ? (p >> 1) : 0);
    if (branch == 0) put_bits(cfg, port_at(p, 0x28), 17, 4, 2);
  }
  // Branches 0 to 2 are the ones with profile 0; for the others bit 29 of the first word stays as
  // it is.
  if (branch >= 0 && branch <= 2) put_bits(cfg, 0, 29, 1, 0);
  int rc = 0;
  for (const Row& r : kRows) {
    // A local copy, because the access calls take the value by reference and the table is
    // constant.
    uint64_t v = branch >= 0 ? r.p[branch] : r.def;
    rc = r.v2 ? access_cfg_value_w8_v2(interp, cfg, r.id, v, 1, true)
              : access_cfg_value_w8(interp, cfg, r.id, v, 1, true);
  }
  return rc;
}

// Names the same codes that the check for option 38 lets through, 0 to 5 and 11 to 15. Others give
// null, so the caller must test the result before printing it.
const char* get_port_mode_str(uint64_t code) {
  switch (code) {
    case 0: return "2X40G";
    case 1: return "2X50G";
    case 2: return "1X100G";
    case 3: return "4x10G_F";
    case 4: return "4x10G_E";
    case 5: return "4x20G";
    case 11: return "1x40G";
    case 12: return "2x25G";
    case 13: return "1x25G";
    case 14: return "4x25G";
    case 15: return "2x10G";
    default: return nullptr;
  }
}

// Both ends are included. It prints the refusal itself, so callers just return its result.
bool is_valid_range(uint64_t value, uint64_t low, uint64_t high) {
  if (value >= low && value <= high) return true;
  char text[128];
  snprintf(text, sizeof text, "Invalid input value, %d is out of valid range [ %d - %d ].",
           static_cast<int>(value), static_cast<int>(low), static_cast<int>(high));
  print_msg(text, 1);
  return false;
}

// Guards writes only. It judges the value by the option number alone; limits that depend on the
// adapter are applied later, in the branches of access().
bool is_valid_option_value_W8(uint32_t id, uint64_t v) {
  if (one_of(id, {9, 67, 20})) return is_valid_range(v, 0, 7);
  if (id == 10) return is_valid_range(v, 0, 16);
  if (one_of(id, {11, 23, 59, 70, 105, 113, 140, 142, 187, 208, 209, 234, 239, 248}))
    return is_valid_range(v, 0, 1);
  if (id == 141) return is_valid_range(v, 0, 2);
  if (one_of(id, {17, 26, 104, 131, 139, 193, 202})) return is_valid_range(v, 0, 3);
  if (id == 126) return is_valid_range(v, 0, 4);
  if (id == 212) return is_valid_range(v, 0, 6);
  if (one_of(id, {80, 82, 83, 188})) return is_valid_range(v, 0, 15);
  if (one_of(id, {114, 206})) return is_valid_range(v, 0, 32);
  // 0 is valid besides the range, while 1 to 4 are refused.
  if (id == 191) return v == 0 || is_valid_range(v, 5, 15);
  // At least one of the low seven bits must be set: 0x42 passes as 2 and 64 together, while 0 and
  // 0x80 are refused.
  if (id == 27 || id == 28)
    return (v & 0x7F) ? true
                      : refuse("Invalid input value, Valid input values: [ 1, 2, 4, 8, 16, 32 and "
                               "64 ]. Value can be logically ORed as well");
  if (id == 29 || id == 31)
    return v <= 7 ? true
                  : refuse("Invalid input value, Valid input values: [ 0, 1, 2 ,4, 5, 6 and 7 ].");
  if (id == 30 || id == 32)
    return one_of(v, {1, 2, 4, 6, 7})
               ? true
               : refuse("Invalid input value, Valid input values: [ 1, 2 and 4 ]",
                        "Combination of these valid values are also allowed. Example: 0x6, 0x7");
  if (id == 34)
    return v <= 0xFFFF ? true : refuse("Invalid input value, Valid input values: [ 0 to 0xFFFF ]");
  // A first, wide gate; write_port_mode then narrows it to the adapter. Mode 12 passes here but is
  // in none of the rules, so it is refused there.
  if (id == 38)
    return (v <= 5 || (v >= 11 && v <= 15))
               ? true
               : refuse("Invalid input value, Valid input values: [ 0, 1, 2, 3, 4, 5, 11, 12, "
                        "13, 14, and 15 ].");
  if (id == 69)
    return one_of(v, {0, 3, 4, 7})
               ? true
               : refuse("Invalid input value, Valid input values: [ 0, 3 ,4, and 7 ].");
  if (id == 75 || id == 81)
    return one_of(v, {0, 7, 8, 9})
               ? true
               : refuse("Invalid input value, Valid input values: [ 0, 7, 8 and 9 ].");
  // Refused without a message unless the value needs more than 32 bits; 0x100000000 is the
  // smallest accepted.
  if (id == 99) return v > 0xFFFFFFFFull;
  if (id == 117)
    return (v & 0x1F) ? true
                      : refuse("Invalid input value, Valid input values: [ Ethernet(0x1), "
                               "FCoE(0x2), iSCSI(0x4), RoCE(0x8), iWarp(0x10) ].",
                               "Combination of these valid values are also allowed. Example: "
                               "0x19");
  if (id == 145)
    return one_of(v, {0, 1, 2, 7})
               ? true
               : refuse("Invalid input value, Valid input values: [ 0, 1, 2 and 7 ].");
  // These options take any value, which put_bits later cuts to the field width: 0x1FF for the
  // 8-bit option 57 is stored as 0xFF. An option named nowhere in this function is refused
  // silently.
  return one_of(id, {57, 61, 84, 95, 102, 107, 108, 109, 118, 123, 127, 132, 134, 135, 136, 137,
                     143, 144, 203, 218});
}

// Only the presence of the variable counts, so setting it to 0 still turns this on.
bool force_pldm_env() {
  const bool set = getenv("OV_ENABLE_PLDM") != nullptr;
  W8LOG(1, "OV_ENABLE_PLDM environment variable is set?.. ");
  return set;
}

// Evaluated at each call, so a change to force_rdma_w8_rook takes effect with the next RDMA write.
bool force_rdma_env() {
  const bool set = force_rdma_w8_rook != 0 || getenv("FORCE_RDMA") != nullptr;
  W8LOG(1, "FORCE_RDMA environment variable is set?.. ");
  return set;
}

// Prints the low 48 bits, highest byte first: 0x001122334455 appears as 00:11:22:33:44:55. A null
// or empty label leaves the address alone on the line.
void print_mac_addr(const char* label, uint64_t v) {
  char mac[32];
  snprintf(mac, sizeof mac, "%2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X\n", unsigned(v >> 40) & 0xFF,
           unsigned(v >> 32) & 0xFF, unsigned(v >> 24) & 0xFF, unsigned(v >> 16) & 0xFF,
           unsigned(v >> 8) & 0xFF, unsigned(v) & 0xFF);
  char line[128];
  // The address with its newline takes 18 characters, and the 3 cover the colon, the space and the
  // terminator. That leaves 107 for the label, so a long label is cut and the address stays whole.
  const size_t room = sizeof line - strlen(mac) - 3;
  if (label && label[0])
    snprintf(line, sizeof line, "%.*s: %s", static_cast<int>(room), label, mac);
  else
    snprintf(line, sizeof line, "%s", mac);
  printfWrapper("%s\n", line);
  W8LOG(1, "%s", line);
}
