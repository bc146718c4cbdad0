/*
 * Translates between the numbered configuration options and the fields of the configuration
 * record. An edit goes through applicable_cfg_value, which judges the option by board, chip
 * revision and PHY, then update_cfg_value parses and checks the text, sets the field and adds the
 * NVM area to a mask of the kind store_cfg takes. Listing goes the other way: cfg_msg supplies the
 * label and extract_cfg_value the text. Returned values live in one shared buffer that the next
 * extraction overwrites, so a caller must use or copy a value before asking for another. The
 * tables are indexed by option number or by field value, so their order is part of the logic.
 */
#include "nvm3410/cfg_options.h"

#include <tcl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/adapter.h"
#include "nvm3410/engine_env.h"
#include "engine/engine_console.h"

namespace nvm3410 {

namespace {

// The position is the option number used in the switches below, so entries cannot be moved or
// removed. An empty string keeps the place of a number without a label, and cfg_msg returns an
// empty text for it.
const char* const kLabels[kCfgOptions] = {
    "Dummy String",
    "[P] MAC Address",
    "[P] NIC Power Dissipated (D3:D2:D1:D0)",
    "[P] NIC Power Consumed (D3:D2:D1:D0)",
    "[P] Vendor ID",
    "[P] Vendor Device ID",
    "[P] Subsystem Vendor ID",
    "[P] Subsystem Device ID",
    "[S] Product Name",
    "[S] Part Number",
    "[S] Engineering Change",
    "[S] Serial Number",
    "[S] Manufacturing ID",
    "[P] Led Mode { MacMode(0), PhyMode1(1), \n        PhyMode2(2),..., PhyMode7(7) }",
    "[S] Design Type: {NIC(0), LOM(1)}",
    "",
    "[P] BAR size: {Disabled(0), 64K(1), 128K(2), \n        ...1M(5),...16M(9), ...64M(11), ...1G(15)}",
    "[P] Magic Packet WoL { Disable(0), Enable(1) }",
    "[P] WoL link speed { Auto(0), ...1000FD(6) }",
    "",
    "",
    "[P] UBA { Disable(0), Enable(1) }",
    "[P] UBA Link Speed { Auto(0), ...1000FD(6), \n        2500FD(8)}",
    "[P] UBA Boot Protocol { PXE(0), RPL(1), BOOTP(2),  \n        iSCSI boot(3), reserved(4-6), None(7) }",
    "[P] UBA Boot Type { Auto(0), BBS(1), Int18(2),\n    Int19(3) }",
    "[P] UBA Delay Time (0-15) (0 defaults to 4 seconds,     \n    15 is no delay, 1-14 is delay value in second)",
    "[P] UBA Setup Hot Key {Ctrl-S(0), Ctrl-B(1)}",
    "[P] UBA hide setup prompt {Disable(0), Enable(1)}",
    "[S] Expansion ROM size { Disabled(0),  \n        ...64k(7),...16M(15) }",
    "[S] Mgmt Firmware { Disable(0), Enable(1) }",
    "",
    "",
    "",
    "[P] iSCSI MAC Address",
    "[P] UBA VLAN { Disable(0), Enable(1) }",
    "[P] UBA VLAN value",
    "[S] Vaux current overdraw { Disable(0), Enable(1) }",
    "[S] OMX/NCSI uses RMII { Disable/MII only(0),\n        Enable(1) }",
    "GPIO to decide which mgmt FW to run { Disabled(0),\n    3-7 } (3412 only)",
    "[S] Spare Number",
    "[S] Fiber supporting 2.5G (3412S/14S only)\n    { Disable(0), Enable(1) }",
    "[S] Backplane application (3412S/14S/18S only)\n    { Disable(0), Enable(1) }",
    "OMX CRS/RXDV select (3412 Bx only){RXDV(0), CRS(1)}",
    "[S] OMX/NCSI PHY Timing (3412 B0 and after) \n        {Disable(0),Enable(1)}",
    "[P] SMBus Address {one byte even hex value  \n        (i.e.bit0=0)}",
    "",
    "Serdes TxACtrl3 value (pre-emphasis, idriver, etc;\n    3412 fiber only) { 16-bit, or Disabled(0) }",
    "[S] OMX Echo mode { Disabled(0), Enable(1) }",
    "[S] Allow gigabit link on Vaux \n        {Disabled(0), Enable(1)}",
    "[P] Default link setting (serdes only) {Autoneg(0),\nforced 1G(3), forced 2.5G(4), AN w/1G(19),\n    AN w/2.5G(20)}",
    "LED application (3412S A0 and B0 only)\n    {Independent(0), Multicolor(1), All_tied(2)}",
    "EPB Power Dissipated (D3:D2:D1:D0) (3412 only)",
    "EPB Power Consumed (D3:D2:D1:D0) (3412 only)",
    "EPB Power Budget value 0 (3412 only)",
    "EPB Power Budget value 1 (3412 only)",
    "EPB Power Budget value 2 (3412 only)",
    "EPB Power Budget value 3 (3412 only)",
    "Forced L1 workaround (3412 B1, L1 exit erratum)\n    { Disable(0), Enable(1) }",
    "[S] Read only VPD Vendor Specific Data (V0)",
    "[S] Port swap { Disable(0), Enable(1) } \n        (3414/18 only)",
    "[S] Remote PHY (3412S and 3414S only)\n        { Disable(0), Enable(1) }",
    "[S] PCIE Gen2 (3414/18 only) { Disable(0),\n        Enable(1) }",
    "[S] Function hide {None(0), Reserved(1), Func1(2)} \n        (3414/18 only)",
    "[S] Mgmt FW load choice { Any(0), NCSI(1), OMX(2),\n    IPMI(3), NCSI/IPMI(4), OMX/IPMI(5), NCSI/OMX(6) }\n        (4, 5, 6 are determined by SPIO4 (0/1), 3414 \n        & 3418 only)",
    "[S] NCSI Package ID assignment method { SPIO(0),\n        NVRAM(1) } (3414/18 only)",
    "[S] NCSI Package ID assigned value { 0-3 } (3414/18)",
    "[S] SMBus Timing { 100kHz(0), 400kHz(1) } (3414/18)",
    "[S] PCIE power budget data 0 (Bits 20-0) (3414/18)",
    "[S] PCIE power budget data 1 (Bits 20-0) (3414/18)",
    "[S] PCIE power budget data 2 (Bits 20-0) (3414/18)",
    "[S] PCIE power budget data 3 (Bits 20-0) (3414/18)",
    "[S] PCIE power budget data 4 (Bits 20-0) (3414/18)",
    "[S] PCIE power budget data 5 (Bits 20-0) (3414/18)",
    "[S] PCIE power budget data 6 (Bits 20-0) (3414/18)",
    "[S] PCIE power budget data 7 (Bits 20-0) (3414/18)",
    "[S] Prevent PCIE L1-entry {Disable(0), Enable(1)} \n        (3412, 3414/3418 only)",
    "[P] Prevent PCIE relax ordering {Disable(0), \n    Enable(1)} (3414/18)",
    "[P] Backup primary MAC address",
    "[P] Force Expansion ROM advertisement { Disable(0),\n        Enable(1) }",
    "[S] PCIE Gen2 Preemphasis: { HW(0), 0dB(1),         \n        3_5dB(2), 6_0dB(3) } (3414/18)",
    "[P] UBA Boot Retry Count: {0, 1,...6, 7(Indefinite)}",
    "[S] Keep link (no link flap) on reboot {Disable(0), \n    Enable(1)} (3414/18)",
};

// The value column of the listing.
constexpr size_t kLabelColumn = 52;

// Used for boards that are not dual-port. The index is the stored mode, 0-7.
const char* const led_values[] = {"MacMode",  "PhyMode1", "PhyMode2", "PhyMode3",
                                  "PhyMode4", "PhyMode5", "PhyMode6", "PhyMode7"};
// The dual-port numbering differs from the table above: mode 4 is MacMode2 here but PhyMode4
// there. Its fifteen names match the limit of 14 in update_cfg_value.
const char* const ostra_led_values[] = {"MacMode",  "PhyMode1", "PhyMode2",  "PhyMode3",
                                        "MacMode2", "PhyMode4", "PhyMode5",  "PhyMode6",
                                        "MacMode3", "PhyMode7", "PhyMode8",  "PhyMode9",
                                        "MacMode4", "PhyMode10", "PhyMode11"};
const char* const design_values[] = {"NIC", "LOM"};
const char* const enable_values[] = {"Disabled", "Enabled"};
const char* const bar_size_values[] = {"Disabled", "64k", "128k", "256k", "512k", "1M",
                                       "2M",       "4M",  "8M",   "16M",  "32M",  "64M",
                                       "128M",     "256M", "512M", "1G"};
const char* const link_values[] = {"Auto",   "10HD",   "10FD",   "100HD", "100FD",
                                   "1000HD", "1000FD", "2.5GHD", "2.5GFD"};
// The reserved entries only keep None at index 7; extract_cfg_value reports 4-6 as unknown before
// it looks here.
const char* const boot_agent_values[] = {"PXE",      "RPL",      "BOOTP",    "iSCSI_boot",
                                         "reserved", "reserved", "reserved", "None"};
const char* const boot_type_values[] = {"Auto", "BBS", "Int18", "Int19"};
const char* const boot_hotkey_values[] = {"Ctrl-S", "Ctrl-B"};
const char* const exp_rom_size_values[] = {"Disabled", "1k",   "2k",   "4k",  "8k",  "16k",
                                           "32k",      "64k",  "128k", "256k", "512k", "1M",
                                           "2M",       "4M",   "8M",   "16M"};
const char* const crs_dv_sel_vals[] = {"RXDV", "CRS"};
// Indexed by the low three bits of the setting. The dummy names fill 1 and 2, which
// update_cfg_value refuses.
const char* const default_link_values[] = {"Autoneg", "Dummy1", "Dummy2", "Forced_1G",
                                           "Forced_2.5G"};
const char* const led_app_values[] = {"Independent", "Multicolor", "All_tied", "Dummy"};
const char* const func_hide_vals[] = {"None", "Reserved", "Func1", "Invalid"};
const char* const os_mfw_choice_vals[] = {"Any",  "NCSI", "OMX", "IPMI", "NCSI(0)/IPMI(1)",
                                          "OMX(0)/IPMI(1)", "NCSI(0)/OMX(1)"};
const char* const os_ncsi_id_method_vals[] = {"SPIO", "NVRAM"};
const char* const os_smbus_timing_vals[] = {"100kHz", "400kHz"};
const char* const gen2_tx_preemp[] = {"HW", "0dB", "3_5dB", "6_0dB"};

// Carries the length with the table so that a value read from NVM can be checked before it is used
// as an index.
struct Names {
  const char* const* names;
  uint32_t count;
};
// The count is deduced from the array itself, so adding a name to a table needs no second change.
template <size_t N>
constexpr Names names_of(const char* const (&t)[N]) {
  return {t, static_cast<uint32_t>(N)};
}

struct Chip {
  uint32_t key;
  const char* device_id;
  const char* power;  // both power columns
};
// Keys are chip ids with bits 4-15 cleared, the form get_default_cfg searches for. The power text
// runs from D3 to D0, as parse_power expects.
const Chip default_id_table[8] = {
    {0x34100000, "1634", "4:0:0:24"},  {0x34100001, "1635", "17:0:0:17"},
    {0x34120000, "1638", "4:0:0:29"},  {0x34120001, "1639", "25:0:0:25"},
    {0x34140003, "163B", "25:0:0:25"}, {0x34140000, "163A", "25:0:0:25"},
    {0x34140008, "163C", "25:0:0:25"}, {0x34140009, "163D", "25:0:0:25"},
};

struct Facts {
  uint32_t board = 0;
  bool dual = false;
  std::string rev, phy;
};
// Looks the facts up afresh on each call, so a change of the selected device is seen without any
// cache to reset.
Facts facts_of(const NVM_INTERFACE& rec) {
  Facts f;
  f.board = board_of(rec);
  f.dual = is_dual_port(f.board);
  f.rev = toe_text(rec, "CHIP_REV");
  f.phy = toe_text(rec, "PHY_TYPE");
  return f;
}

bool in(uint32_t board, std::initializer_list<uint32_t> boards) {
  for (uint32_t b : boards)
    if (b == board) return true;
  return false;
}

// The field of a one-byte option, or null.
uint8_t* byte_field(_nvm_cfg_t* c, int option) {
  // Options 19, 20 and 45 have a field here although applicable_cfg_value refuses them, so they
  // can be read through small_value but not set through update_cfg_value. Option 23 is absent
  // because its field is 16 bits wide.
  switch (option) {
    case 13: return &c->led_mode;
    case 14: return &c->design_type;
    case 16: return &c->bar_size;
    case 17: return &c->magic_pkt_wol;
    case 18: return &c->wol_link_speed;
    case 19: return &c->wol_type;
    case 20: return &c->wol_option20;
    case 21: return &c->uba_enable;
    case 22: return &c->uba_link_speed;
    case 24: return &c->uba_boot_type;
    case 25: return &c->uba_delay;
    case 26: return &c->uba_hotkey;
    case 27: return &c->uba_hide_prompt;
    case 28: return &c->exp_rom_size;
    case 29: return &c->mgmt_fw_enable;
    case 34: return &c->uba_vlan_enable;
    case 36: return &c->vaux_overdraw;
    case 37: return &c->omx_rmii;
    case 38: return &c->mgmt_fw_gpio;
    case 40: return &c->fiber_2g5;
    case 41: return &c->backplane;
    case 42: return &c->crs_dv_sel;
    case 43: return &c->phy_timing;
    case 45: return &c->smbus_bit0;
    case 47: return &c->omx_echo;
    case 48: return &c->gig_on_vaux;
    case 49: return &c->default_link;
    case 50: return &c->led_application;
    case 57: return &c->forced_l1;
    case 59: return &c->port_swap;
    case 60: return &c->remote_phy;
    case 61: return &c->pcie_gen2;
    case 62: return &c->func_hide;
    case 63: return &c->mgmt_fw_choice;
    case 64: return &c->ncsi_id_method;
    case 65: return &c->ncsi_id_value;
    case 66: return &c->smbus_timing;
    case 75: return &c->prevent_l1;
    case 78: return &c->force_exp_rom_adv;
    default: return nullptr;
  }
}
// The 32-bit fields kept as small numbers.
uint32_t* word_field(_nvm_cfg_t* c, int option) {
  switch (option) {
    case 76: return &c->prevent_relaxed_ordering;
    case 80: return &c->boot_retry;
    case 81: return &c->keep_link;
    default: return nullptr;
  }
}

uint32_t small_value(const _nvm_cfg_t* c, int option) {
  // The const is dropped only to share the two lookup functions with the writing side; nothing is
  // written through the pointer.
  auto* m = const_cast<_nvm_cfg_t*>(c);
  if (option == 23) return c->uba_boot_protocol;
  if (uint8_t* b = byte_field(m, option)) return *b;
  if (uint32_t* w = word_field(m, option)) return *w;
  // An option without a small numeric field also gives 0, so callers choose suitable options
  // beforehand.
  return 0;
}

Names names_for(int option, bool dual) {
  switch (option) {
    // The one table that depends on the board; the others are the same for both kinds.
    case 13: return dual ? names_of(ostra_led_values) : names_of(led_values);
    case 14: return names_of(design_values);
    case 16: return names_of(bar_size_values);
    case 18: case 22: return names_of(link_values);
    case 23: return names_of(boot_agent_values);
    case 24: return names_of(boot_type_values);
    case 26: return names_of(boot_hotkey_values);
    case 28: return names_of(exp_rom_size_values);
    case 42: return names_of(crs_dv_sel_vals);
    case 50: return names_of(led_app_values);
    case 62: return names_of(func_hide_vals);
    case 63: return names_of(os_mfw_choice_vals);
    case 64: return names_of(os_ncsi_id_method_vals);
    case 66: return names_of(os_smbus_timing_vals);
    case 17: case 21: case 27: case 29: case 34: case 36: case 37: case 40: case 41: case 43:
    case 47: case 48: case 57: case 59: case 60: case 61: case 75: case 76: case 78: case 81:
      return names_of(enable_values);
    // A null table tells extract_cfg_value to print the plain number.
    default: return {nullptr, 0};
  }
}

bool numeric_in_value_form(int option) {
  // These options have a name or a special text in the listing, or are plain numbers, and mode 1
  // prints them as a decimal number that can be given back to update_cfg_value. Expansion ROM size
  // 7, for example, is listed as 64k but written as 7. Options left out, such as MAC addresses and
  // hexadecimal ids, already have a form that can be read back.
  static const int kNumeric[] = {13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27, 28, 29,
                                 34, 36, 37, 38, 40, 41, 42, 43, 47, 48, 49, 50, 57, 59, 60,
                                 61, 62, 63, 64, 65, 66, 75, 76, 78, 79, 81};
  for (int n : kNumeric)
    if (n == option) return true;
  return false;
}

// Largest decimal value of the plain options.
int max_value(int option) {
  // Only the default branch of update_cfg_value asks for this limit; options with their own case
  // there check their own range. The fallback of 1 suits the on/off switches, so a new option with
  // more values needs a case here.
  switch (option) {
    case 19: case 24: case 50: case 65: return 3;
    case 38: case 80: return 7;
    case 18: return 8;
    case 16: case 25: case 28: return 15;
    default: return 1;
  }
}

uint8_t area_of(int option) {
  // The result must name the area where store_cfg packs the field. With a wrong area the edit
  // would change the record but not reach the NVM. A number that no test catches counts as
  // HW_INFO.
  if (option == 39) return kAreaDirectory;
  if ((option >= 8 && option <= 12) || option == 58) return kAreaVpd;
  if ((option >= 16 && option <= 30) || option == 34 || option == 35 || option == 44 ||
      option == 45 || option == 47 || option == 57 || option == 60 || option == 64 ||
      option == 65 || option == 78 || option == 80)
    return kAreaFeatInfo;
  return kAreaHwInfo;
}

// Shared by the value functions: the text that put returns is valid until the next put, and
// extract_cfg_value also clears the buffer on entry. This makes them unfit for use from several
// threads at once.
char g_value[100];

// The attribute lets the compiler check the arguments against the format, and it can only be
// placed on a declaration, hence the separate line.
const char* put(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* put(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Longer text is cut to 99 characters and still terminated.
  vsnprintf(g_value, sizeof g_value, format, args);
  va_end(args);
  return g_value;
}

void write_stdout(const NVM_INTERFACE& rec, const char* text) {
  // Without an interpreter or a standard output channel the text is dropped silently, so callers
  // can use this for warnings that must not fail the command.
  Tcl_Channel out = rec.interp ? Tcl_GetStdChannel(TCL_STDOUT) : nullptr;
  if (!out) return;
  Tcl_WriteChars(out, text, -1);
  // Flushing makes the warning appear at once rather than when the channel's buffer fills.
  Tcl_Flush(out);
}

bool parse_mac(const char* text, uint8_t* mac) {
  // The six parts go into a local array first, so a text that does not match leaves the stored
  // address unchanged.
  unsigned b[6];
  if (sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) !=
      6)
    return false;
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
  return true;
}

bool parse_power(const char* text, uint8_t* p) {
  int d3, d2, d1, d0;
  if (sscanf(text, "%d:%d:%d:%d", &d3, &d2, &d1, &d0) != 4) return false;
  // The text starts with D3 while the array starts with D0: 10:0:0:100 sets p[0] to 100 and p[3]
  // to 10. The power lambda in extract_cfg_value turns the order round again.
  p[0] = static_cast<uint8_t>(d0);
  p[1] = static_cast<uint8_t>(d1);
  p[2] = static_cast<uint8_t>(d2);
  p[3] = static_cast<uint8_t>(d3);
  return true;
}

template <size_t N>
void cut_copy(char (&field)[N], const char* text, size_t limit) {
  // Text beyond the limit is cut without an error. The second bound keeps one byte of the field
  // for the terminator, whatever limit the caller passes.
  size_t n = strnlen(text, limit);
  if (n > N - 1) n = N - 1;
  memcpy(field, text, n);
  field[n] = 0;
}

}  // namespace

// Indexed by option number like the labels. The entries are written in the text forms that
// update_cfg_value reads, such as 0x before the SMBus address and the power budgets. Device id and
// power also have values per chip in get_default_cfg.
const char* const default_values[kCfgOptions] = {
    "Dummy string", "02:00:00:00:00:01", "10:0:0:100", "10:0:0:100", "1F5B", "1634", "1F5B",
    "1634", "Tessaly Velmax II Ethernet Controller", "RB3410-A01", "220197-2", "0123456789",
    "1f5b", "1", "0", "0", "3", "0", "0", "0", "0", "0", "0", "0", "0", "5", "0", "0", "0", "0",
    "0", "00:00:00:00:00:00", "00:00:00:00:00:00", "00:00:00:00:00:00", "0", "0x0000", "0",
    "0", "0", "RB3410-A01", "0", "0", "0", "0", "0x00", "0", "0", "0", "0", "0", "0",
    "10:0:0:100", "10:0:0:100", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0",
    "0", "0", "0x0", "0x0", "0x0", "0x0", "0x0", "0x0", "0x0", "0x0", "0", "0",
    "00:00:00:00:00:00", "0", "0", "0", "0"};

const char* cfg_msg(int option) {
  static std::string padded[kCfgOptions];
  // The range test comes first because the label table is indexed right after it. Option 0 has a
  // label but is treated as having none.
  if (option < 0 || option >= kCfgOptions || !kLabels[option][0] || option == 0) return "";
  std::string& p = padded[option];
  // Each label is padded on first use and then kept, so the returned pointer stays valid for later
  // calls.
  if (p.empty()) {
    p = kLabels[option];
    // Only the last line of a label counts for the padding, as the value is printed after it. The
    // one-line label of option 14 has 33 characters, so 19 blanks bring it to column 52 before the
    // colon.
    const size_t line = p.rfind('\n') == std::string::npos ? 0 : p.rfind('\n') + 1;
    if (p.size() - line < kLabelColumn) p.append(kLabelColumn - (p.size() - line), ' ');
    p += ": ";
  }
  return p.c_str();
}

// Returns 1 when the option can be used on the current device and 0 otherwise, also when no device
// is known or the number is outside 1-81. Mode 0 additionally hides the MAC address options 1, 33
// and 77. The message may be null; it is emptied on entry and filled only for option 33 on a 3418
// in mode 1.
int applicable_cfg_value(NVM_INTERFACE rec, int option, int mode, char* message) {
  if (message) message[0] = 0;
  uint32_t dev = 0;
  if (!toe_int(rec, "DEV", &dev)) return 0;
  if (option < 1 || option > 81) return 0;
  const Facts f = facts_of(rec);
  const bool copper = f.phy == "COPPER", serdes = f.phy == "SERDES";
  // Revision A0 of the 3412 lacks options 42 and 43, which the other revisions of that board have.
  const bool a0_3412 = f.board == 3412 && f.rev == "A0";
  switch (option) {
    case 15: case 19: case 20: case 30: case 31: case 32: case 45: return 0;
    case 1: case 77: return mode != 0;
    case 33:
      if (f.board == 3418) {
        if (mode == 1 && message) strcpy(message, "N/A for 3418");
        return 0;
      }
      return mode != 0;
    case 37: return in(f.board, {3412, 3414, 3418, 46052});
    case 38: return f.board == 3412;
    case 40: return in(f.board, {3412, 3414}) && !copper;
    case 41: case 46: return in(f.board, {3412, 3414, 3418, 46052}) && !copper;
    // Written as a list of excluded boards, so a board number not named here is accepted, unlike
    // most cases around it.
    case 42: return !in(f.board, {3410, 3414, 3418, 46052}) && !a0_3412;
    case 43: return f.board != 3410 && !a0_3412;
    case 50: return f.board == 3412 && serdes;
    case 51: case 52: case 53: case 54: case 55: case 56: return f.board == 3412;
    // With device number 0 the revision is not considered, so every 3412 qualifies there.
    case 57: return f.board == 3412 && (f.rev == "B0" || f.rev == "B1" || dev == 0);
    case 60: return f.board != 3410 && !copper && !(f.board == 3418 && serdes);
    case 75: return in(f.board, {3412, 3414, 3418});
    case 81: {
      // Compared as numbers: the adapter array holds SVID as an integer.
      uint32_t svid = 0;
      // The order of the tests matters: svid is compared only after toe_int has reported that it
      // found the value.
      return in(f.board, {3414, 3418}) && !serdes && toe_int(rec, "SVID", &svid) &&
             svid == kKeepLinkSvid;
    }
    default:
      // These options are stored in fields that only dual-port boards use; the remaining numbers
      // apply to every board.
      if (option == 59 || (option >= 61 && option <= 74) || option == 76 || option == 79)
        return f.dual;
      return 1;
  }
}

// Converts between the top four bits of the register word and the index 0-3 used by option 79:
// index 2 is nibble 0xA, so the pattern is 0xA0000000. The return value is 1 on each path, so it
// does not tell success from failure. On an unknown input the output is left untouched, and a
// caller that needs to know presets it, as extract_cfg_value does with 255.
int gen2_tx_preemp_val_index(uint32_t* pattern, uint32_t* index, int to_index) {
  static const uint32_t kPatterns[4] = {0x0, 0xC, 0xA, 0xE};
  if (to_index) {
    const uint32_t nibble = *pattern >> 28;
    for (uint32_t i = 0; i < 4; ++i)
      if (kPatterns[i] == nibble) {
        *index = i;
        return 1;
      }
    printfWrapper("invalid gen2_tx_preemp value\n");
    return 1;
  }
  if (*index < 4) {
    *pattern = kPatterns[*index] << 28;
    return 1;
  }
  printfWrapper("invalid gen2_tx_preemp index\n");
  return 1;
}

// Returns 0 for an acceptable link speed and 1 otherwise. A PHY other than SERDES, or an unknown
// one, takes 0-6. SERDES takes 0 and 6, and 8 only while the 2.5G fiber option is on.
int check_link_value(const char* phy_type, uint8_t fiber_2g5, uint32_t value) {
  if (!phy_type || strcmp(phy_type, "SERDES") != 0) return value <= 6 ? 0 : 1;
  if (value == 0 || value == 6) return 0;
  return value == 8 && fiber_2g5 == 1 ? 0 : 1;
}

const char* get_default_cfg(uint32_t chip_id, int column) {
  // Clears bits 4-15 and keeps the low four: 0x34121010 becomes 0x34120000, which is in the table.
  const uint32_t key = chip_id & ~0xFFF0u;
  for (const Chip& c : default_id_table) {
    if (c.key != key) continue;
    if (column == 0) return c.device_id;
    // Columns 1 and 2 share one text. An unknown chip or column gives null, so the caller must
    // test the result before using it.
    if (column == 1 || column == 2) return c.power;
    return nullptr;
  }
  return nullptr;
}

// Mode 0 gives the text for the listing, with names where a table exists; mode 1 gives the form
// that can be entered again. The result points into g_value, so two results cannot be held at the
// same time.
const char* extract_cfg_value(NVM_INTERFACE rec, const _nvm_cfg_t* c, int option, int mode) {
  const uint32_t board = board_of(rec);
  const bool dual = is_dual_port(board);
  g_value[0] = 0;
  auto mac = [](const uint8_t* m) {
    return put("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  };
  auto power = [](const uint8_t* p) { return put("%d:%d:%d:%d", p[3], p[2], p[1], p[0]); };

  // Not applicable to the board: a fixed text in place of the value.
  if (option == 33 && board == 3418) return put("N/A for 3418");
  // This text replaces the value in both modes, whereas the two checks after it apply to the
  // listing only. They stand before the mode 1 branch because options 75 and 76 would otherwise be
  // printed as numbers there.
  if (option >= 53 && option <= 56 && board != 3412) return put("N/A (3412 only)");
  if (((option >= 67 && option <= 74) || option == 76) && !dual && mode == 0)
    return put("N/A (3414/18 only)");
  if (option == 75 && !in(board, {3412, 3414, 3418}) && mode == 0)
    return put("N/A (3412, 3414/18 only)");

  if (mode == 1 && numeric_in_value_form(option)) {
    if (option == 79) {
      // 255 lies outside the valid indexes and remains when the pattern is not recognised, so the
      // output then shows 255.
      uint32_t pattern = c->gen2_preemphasis, index = 255;
      gen2_tx_preemp_val_index(&pattern, &index, 1);
      return put("%u", index);
    }
    return put("%u", small_value(c, option));
  }

  switch (option) {
    case 1: return mac(c->mac_addr);
    case 33: return mac(c->iscsi_mac_addr);
    case 77: return mac(c->backup_mac_addr);
    case 2: return power(c->power_dissipated);
    case 3: return power(c->power_consumed);
    case 51: return power(c->epb_power_dissipated);
    case 52: return power(c->epb_power_consumed);
    case 4: return put("%04X", c->vendor_id);
    case 5: return put("%04X", c->device_id);
    case 6: return put("%04X", c->subsys_vendor_id);
    case 7: return put("%04X", c->subsys_id);
    case 46: return put("%04X", c->serdes_txactrl3);
    // The text options leave the switch with break instead of returning, so that an empty text
    // reaches the check for mode 1 at the end.
    case 8: put("%s", c->vpd.product_name); break;
    case 9: put("%s", c->vpd.part_number); break;
    case 10: put("%s", c->vpd.ec_number); break;
    case 11: put("%s", c->vpd.serial_number); break;
    case 12: put("%s", c->vpd.manufacturing_id); break;
    case 39: put("%s", c->spare_number); break;
    case 58: put("%s", c->vpd.v0); break;
    case 25: return put("%d", c->uba_delay);
    case 35: return put("%d", c->uba_vlan_id);
    case 44: return put("0x%02x", c->smbus_addr);
    case 38: return c->mgmt_fw_gpio ? put("%d", c->mgmt_fw_gpio) : put("Disabled");
    case 65: return c->ncsi_id_value > 3 ? put("Unknown(%d)", c->ncsi_id_value)
                                         : put("%d", c->ncsi_id_value);
    case 80: return c->boot_retry > 7 ? put("Unknown(%u)", c->boot_retry)
                                      : put("%u", c->boot_retry);
    case 49: {
      const uint32_t v = c->default_link;
      if ((v & 7) > 4) return put("Unknown(%u)", v & 7);
      // Bit 4 adds the autonegotiation prefix and the low three bits choose the name: 19 is 16 + 3
      // and prints as AN w/Forced_1G.
      return put("%s%s", (v & 0x10) ? "AN w/" : "", default_link_values[v & 7]);
    }
    case 79: {
      uint32_t pattern = c->gen2_preemphasis, index = 255;
      gen2_tx_preemp_val_index(&pattern, &index, 1);
      return index < 4 ? put("%s", gen2_tx_preemp[index]) : put("Unknown(%u)", index);
    }
    case 53: case 54: case 55: case 56: return put("%08X", c->epb_power_budget[option - 53]);
    case 67: case 68: case 69: case 70: case 71: case 72: case 73: case 74:
      return put("0x%06X", c->pcie_power_budget[option - 67]);
    case 63:
      // The field is three bits wide but the table has seven names, so 7 is printed as a number
      // instead of being used as an index.
      if (c->mgmt_fw_choice > 6) return put("%d", c->mgmt_fw_choice);
      return put("%s", os_mfw_choice_vals[c->mgmt_fw_choice]);
    default: {
      const Names n = names_for(option, dual);
      const uint32_t v = small_value(c, option);
      if (!n.names) {
        put("%u", v);
        break;
      }
      // Values past the table and the reserved boot protocols 4-6 are shown with their number, so
      // unexpected NVM contents stay visible.
      if (v >= n.count || (option == 23 && v >= 4 && v <= 6)) return put("Unknown(%u)", v);
      return put("%s", n.names[v]);
    }
  }
  // An empty text is written as two quotes, so that the option still has a visible value in mode
  // 1. Option 58 reads this form back as empty.
  if (mode == 1 && g_value[0] == 0) return put("\"\"");
  return g_value;
}

// Returns 0 when the value was taken and 1 when it was refused. On refusal neither the record nor
// the area mask changes. The message may be null, and several refusals give no text, so the return
// value is what decides.
int update_cfg_value(NVM_INTERFACE rec, _nvm_cfg_t* c, int option, const char* value,
                     char* message, uint8_t* area) {
  // Mode 1 is passed so that the MAC address options, hidden in mode 0, can be set. A message
  // written by this check is kept for the caller.
  if (!applicable_cfg_value(rec, option, 1, message)) return 1;
  uint32_t dev = 0;
  if (!toe_int(rec, "DEV", &dev) || !value) return 1;
  // The default branch appends to the message with strcat, so it has to be an empty string by
  // then.
  if (message) message[0] = 0;
  const Facts f = facts_of(rec);
  // Starts at zero, the value with which option 17 below refuses to enable Magic Packet on the
  // listed boards.
  uint32_t vaux = 0;
  toe_int(rec, "VAUX_PRESET", &vaux);
  const int number = atoi(value);
  bool ok = false;

  switch (option) {
    case 1: ok = parse_mac(value, c->mac_addr); break;
    case 33: ok = parse_mac(value, c->iscsi_mac_addr); break;
    case 77: ok = parse_mac(value, c->backup_mac_addr); break;
    case 2: ok = parse_power(value, c->power_dissipated); break;
    case 3: ok = parse_power(value, c->power_consumed); break;
    case 51: ok = parse_power(value, c->epb_power_dissipated); break;
    case 52: ok = parse_power(value, c->epb_power_consumed); break;
    case 4: case 5: case 6: case 7: case 46: {
      unsigned v = 0;
      ok = sscanf(value, "%04X", &v) == 1;
      if (!ok) break;
      // The order follows options 4 to 7, as the option number minus 4 is the index. Option 46 is
      // hexadecimal too but has its field elsewhere, so it is handled before the array is used.
      uint16_t* fields[] = {&c->vendor_id, &c->device_id, &c->subsys_vendor_id, &c->subsys_id};
      if (option == 46) c->serdes_txactrl3 = static_cast<uint16_t>(v);
      else *fields[option - 4] = static_cast<uint16_t>(v);
      break;
    }
    case 8:
      // A product name that is too long is refused, while the other text options are cut to their
      // limit.
      ok = strlen(value) <= 47;
      if (ok) cut_copy(c->vpd.product_name, value, 47);
      break;
    case 9: cut_copy(c->vpd.part_number, value, 16); ok = true; break;
    case 10: cut_copy(c->vpd.ec_number, value, 10); ok = true; break;
    case 11: cut_copy(c->vpd.serial_number, value, 16); ok = true; break;
    case 12: cut_copy(c->vpd.manufacturing_id, value, 4); ok = true; break;
    case 39: cut_copy(c->spare_number, value, 16); ok = true; break;
    case 58: {
      // Both ways of writing an empty word are taken as empty text; otherwise the quotes or braces
      // themselves would be stored.
      const bool empty = strcmp(value, "\"\"") == 0 || strcmp(value, "{}") == 0;
      cut_copy(c->vpd.v0, empty ? "" : value, 16);
      ok = true;
      break;
    }
    case 35: {
      int v = 0;
      // A text that is no integer is refused (it would otherwise count as taken).
      ok = rec.interp && Tcl_GetInt(nullptr, value, &v) == TCL_OK;
      if (ok) c->uba_vlan_id = static_cast<uint16_t>(v);
      break;
    }
    case 44: {
      unsigned v = 0;
      // The 0x prefix is required and the address must be even, because bit 0 of that NVM byte
      // belongs to smbus_bit0. 0xA4 is taken and 0xA5 refused.
      ok = sscanf(value, "0x%02x", &v) == 1 && v % 2 == 0;
      if (ok) c->smbus_addr = static_cast<uint8_t>(v);
      break;
    }
    case 53: case 54: case 55: case 56: {
      unsigned v = 0;
      ok = sscanf(value, "%08X", &v) == 1;
      if (ok) c->epb_power_budget[option - 53] = v;
      break;
    }
    case 67: case 68: case 69: case 70: case 71: case 72: case 73: case 74: {
      unsigned v = 0;
      // The value must fit bits 20-0, so 0x1FFFFF is the largest one accepted.
      ok = sscanf(value, "0x%08X", &v) == 1 && v < 0x200000;
      if (ok) c->pcie_power_budget[option - 67] = v;
      break;
    }
    case 13:
      // The limits match what store_cfg can pack: four bits with 15 excluded on dual-port boards,
      // three bits on others.
      ok = number >= 0 && number <= (f.dual ? 14 : 7);
      if (ok) c->led_mode = static_cast<uint8_t>(number);
      break;
    // Values 1 and 3 fit the two-bit field but are named Reserved and Invalid, so only 0 and 2 are
    // accepted.
    case 62: ok = number == 0 || number == 2; if (ok) c->func_hide = static_cast<uint8_t>(number); break;
    case 63: ok = number >= 0 && number < 7; if (ok) c->mgmt_fw_choice = static_cast<uint8_t>(number); break;
    case 23:
      ok = (number >= 0 && number <= 3) || number == 7;
      if (ok) c->uba_boot_protocol = static_cast<uint16_t>(number);
      break;
    case 49:
      // 3 and 4 force a speed; 19 and 20 are the same two with bit 4 added for autonegotiation.
      ok = number == 0 || number == 3 || number == 4 || number == 19 || number == 20;
      if (ok) c->default_link = static_cast<uint8_t>(number);
      break;
    case 22:
      // The sign is tested first because check_link_value takes an unsigned number. The result
      // depends on fiber_2g5 in this record, so on SERDES option 40 has to be turned on before
      // option 22 can be set to 8.
      ok = number >= 0 && check_link_value(f.phy.c_str(), c->fiber_2g5, number) == 0;
      if (ok) c->uba_link_speed = static_cast<uint8_t>(number);
      break;
    case 79: {
      ok = number >= 0 && number <= 3;
      if (!ok) break;
      uint32_t pattern = c->gen2_preemphasis, index = static_cast<uint32_t>(number);
      // The index was limited to 0-3 above, so the conversion succeeds and the pattern has its
      // bits already in place for store_cfg.
      gen2_tx_preemp_val_index(&pattern, &index, 0);
      c->gen2_preemphasis = pattern;
      break;
    }
    default: {
      if (number < 0 || number > max_value(option)) break;
      // Options 36 and 48 are allowed only with the LOM design, so the design cannot return to NIC
      // while either is on. Both reasons are reported when both apply. Together with the next
      // check this fixes the order: option 14 first when turning them on, and last when turning
      // them off.
      if (option == 14 && number == 0 && (c->vaux_overdraw == 1 || c->gig_on_vaux == 1)) {
        if (message) {
          if (c->vaux_overdraw == 1) strcat(message, "Disable option 36 first. ");
          if (c->gig_on_vaux == 1) strcat(message, "Disable option 48 first. ");
          strcat(message, "Aborted. ");
        }
        break;
      }
      if ((option == 36 || option == 48) && number == 1 && c->design_type == 0) {
        if (message) strcpy(message, "Set option 14 to LOM first, aborted. ");
        break;
      }
      // Magic Packet cannot be turned on for these boards without the VAUX_PRESET value, nor on
      // SERDES with the NIC design. Turning it off skips this check.
      if (option == 17 && number == 1 && in(f.board, {3410, 3412, 3414, 3418, 46052}) &&
          ((f.phy == "SERDES" && c->design_type == 0) || vaux == 0))
        break;
      // An option that has neither kind of field leaves the switch with ok still false and is
      // therefore refused.
      if (uint8_t* b = byte_field(c, option)) *b = static_cast<uint8_t>(number);
      else if (uint32_t* w = word_field(c, option)) *w = static_cast<uint32_t>(number);
      else break;
      ok = true;
      // The warnings come after the field is set, so they are shown only for a change that was
      // accepted.
      if (option == 36 && number == 1)
        write_stdout(rec, "Warning: make sure the system supports LOM Vaux current overdraw\n\n");
      if (option == 48 && number == 1)
        write_stdout(rec, "Warning: make sure the system allows gigabit link on Vaux\n\n");
    }
  }
  if (!ok) return 1;
  // The bit is added to the mask rather than replacing it, so one mask can collect the areas of
  // several edits for a single store.
  if (area) *area |= area_of(option);
  return 0;
}

}  // namespace nvm3410
