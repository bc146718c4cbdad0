/*
 * Prints an adapter's current settings without changing them. show_nvm_cfg_w8 loads NVM_CFG1 and,
 * if available, the metadata into a Show object, then either prints a fixed summary when count is
 * 0 or answers the rows one by one. A row's answer comes from the metadata, the numbered switch or
 * a direct field read, depending on the item. VPD lines are read separately, from the NVM or from
 * the dump's file. A row that returns Step::stop ends the list.
 */
#include "tcl_diag/diag/cfg483xx/cfg_show.h"

#include <cstring>
#include <string>

#include "Log/qndl_debug.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/cfg483xx/cfg_frame.h"
#include "tcl_diag/diag/cfg483xx/nvmcfg_options.h"
#include "tcl_diag/diag/cfg483xx/option_switch.h"
#include "tcl_diag/diag/cfg483xx/vpd_keywords.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

using w8cfg::CfgImage;
using w8cfg::port_at;
using w8cfg::func_at;

namespace {

constexpr uint32_t kFailed = static_cast<uint32_t>(-1);
constexpr uint32_t kVpdImageType = 7, kBootAgentType = 5;

// stop only ends the walk over the rows; show_nvm_cfg_w8 still returns 0 afterwards.
enum class Step { next, stop };

struct Show {
  Tcl_Interp* interp;
  CfgImage cfg;
  std::string meta;
  bool has_meta = false;
  uint32_t port = 0, func = 0;

  explicit Show(Tcl_Interp* in) : interp(in) {}

  uint32_t port_field(uint32_t offset, uint32_t low, uint32_t width) const {
    return cfg.get(port_at(port, offset), low, width);
  }

  // Reads into a local first, so a failed read leaves row.value, which still holds the request
  // bit, as it was.
  bool switch_read(uint32_t id, FWUPG_CFG_DATA& row) {
    uint64_t value = 0;
    if (access_cfg_value_w8(interp, cfg.data(), id, value, 0, false) != 0) return false;
    row.value = value;
    return true;
  }
  // With print set, the metadata call writes the output line itself, so callers print their own
  // line only after a false return.
  bool meta_read(FWUPG_CFG_DATA& row, bool print) {
    return has_meta &&
           access_nvmcfg_option(interp, cfg.data(), &row, false, false, print, meta.c_str()) == 0;
  }
  // The metadata's own line, or the switch's value as a plain option line.
  void meta_or_switch(FWUPG_CFG_DATA& row) {
    if (meta_read(row, true)) return;
    if (switch_read(row.option_id, row))
      printfWrapper("Option #%d: 0x%llX\n", static_cast<int>(row.option_id),
                    static_cast<unsigned long long>(row.value));
  }
  void port_mode(FWUPG_CFG_DATA& row) {
    if (!switch_read(38, row)) return;
    const char* text = get_port_mode_str(row.value);
    printfWrapper("Option #%d: 0x%llX (%s)\n", 38, static_cast<unsigned long long>(row.value),
                  text ? text : "");
  }
  // format must hold exactly one %lld, because the value is passed as a long long.
  void direct(FWUPG_CFG_DATA& row, uint32_t value, const char* format) {
    row.value = value;
    printfWrapper(format, static_cast<long long>(value));
  }

  // The VPD lines of one keyword; stop when the walk must end.
  Step vpd_lines(const char* keyword, const char* label, bool missing_ends) {
    const char* file = w8cfg::vpd_file_in_dump_mode();
    uint32_t offset = 0, length = 0;
    // In dump mode the file stands in for the NVM and the lookup is skipped. Otherwise the lookup
    // only checks that the image exists; offset and length are not used afterwards.
    if (!file && nvm_find_image(kVpdImageType, &offset, &length, nullptr) != 0) {
      printfWrapper("Unable to find VPD image in NVM\n");
      // A missing image ends the list for V0 but not for SN, whereas a failed read below ends it
      // for both.
      return missing_ends ? Step::stop : Step::next;
    }
    _vpd_table_t table;
    if (get_vpd_info_from_image_w8(interp, &table, nullptr, file) != 0) return Step::stop;
    for (uint32_t i = 0; i < table.num_keywords; ++i) {
      const _vpd_keyword_t& k = table.keywords[i];
      if (k.keyword[0] != keyword[0] || k.keyword[1] != keyword[1]) continue;
      // An empty keyword still gets its label here, with nothing after it; summary leaves such a
      // keyword out.
      const bool has = k.length != 0 && k.data[0] != 0;
      printfWrapper("%-22s: %s\n", label, has ? reinterpret_cast<const char*>(k.data) : "");
    }
    memset(&table, 0, sizeof table);
    return Step::next;
  }

  // r.value is both input and output: it arrives as the request bit and, where a case stores its
  // reading, leaves as that reading. A row sent with 0x2000 comes back with 1 if the switch reads
  // 1, so value must be set again before the row is reused. These bits are not the cfgrow flags:
  // SRIOV is 0x200 here and 0x200000 there.
  Step row(FWUPG_CFG_DATA& r) {
    const bool rook = w8cfg::is_rook(interp), wren = w8cfg::is_wren(interp);
    switch (r.value) {
      case 0x2:
        if (switch_read(69, r)) printfWrapper("UBA Boot Protocol: %d\n", static_cast<int>(r.value));
        break;
      case 0x10:
        if (r.option_id == 38) port_mode(r);
        else meta_or_switch(r);
        break;
      case 0x200:
        printfWrapper("SRIOV: %d\n", static_cast<int>(cfg.get(0x00, 29, 1)));
        break;
      case 0x2000:
        if (switch_read(248, r))
          printfWrapper("PCIE Relaxed Ordering: %d\n", static_cast<int>(r.value));
        break;
      case 0x40000: {
        int64_t ids[4] = {0, 0, 0, 0};
        const char* names[4] = {"VID", "DID", "SVID", "SSID"};
        for (int i = 0; i < 4; ++i) w8state::toe_int(interp, names[i], &ids[i]);
        printfWrapper("%X, %X, %X, %X\n", unsigned(ids[0]), unsigned(ids[1]), unsigned(ids[2]),
                      unsigned(ids[3]));
        break;
      }
      case 0x400000: port_mode(r); break;
      case 0x800000: direct(r, port_field(0x24, 16, 8), "EEE Power Mode: %lld\n"); break;
      case 0x1000000: direct(r, port_field(0x18, 17, 3), "FEC Force Mode: %lld\n"); break;
      case 0x2000000:
        // On Rook the field is the low 16 bits of the port word at 0x1C; on the others it is bits
        // 20 to 22 of the word at 0x18.
        direct(r, rook ? port_field(0x1C, 0, 16) : port_field(0x18, 20, 3), "FEC AN Mode: %lld\n");
        break;
      case 0x4000000: direct(r, port_field(0x18, 23, 1), "KeenLink: %lld\n"); break;
      case 0x10000000:
        if (switch_read(20, r)) printfWrapper("RoCE Priority: %d\n", static_cast<int>(r.value));
        break;
      case 0x20000000:
        if (switch_read(202, r)) printfWrapper("RDMA Enablement: %d\n", static_cast<int>(r.value));
        break;
      case 0x40000000: {
        // The address is one number with its first byte on top: 0x001122334455 prints as
        // 00:11:22:33:44:55, the second byte coming from (mac >> 32) & 0xFF = 0x11.
        const uint64_t mac = cfg.mac(func_at(func, 0x00));
        printfWrapper("MAC Address: %2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X\n",
                      unsigned(mac >> 40) & 0xFF, unsigned(mac >> 32) & 0xFF,
                      unsigned(mac >> 24) & 0xFF, unsigned(mac >> 16) & 0xFF,
                      unsigned(mac >> 8) & 0xFF, unsigned(mac) & 0xFF);
        break;
      }
      case 0x80000000: return vpd_lines("SN", "VPD (SN)", false);
      case 0x100000000: return vpd_lines("V0", "VPD (V0)", true);
      case 0x200000000:
        r.option_id = 26;
        if (!meta_read(r, true) && switch_read(26, r))
          printfWrapper("DCBX Mode: 0x%X\n", static_cast<unsigned>(r.value));
        break;
      case 0x400000000:
        r.option_id = 99;
        // Read without printing, so that print_mac_addr writes the line for both sources. The
        // fallback joins two words: 0x0011 and 0x22334455 give 0x001122334455. The upper word must
        // be widened to 64 bits before it is shifted by 32.
        if (!meta_read(r, false))
          r.value = (uint64_t{cfg.word(port_at(port, 0x34))} << 32) | cfg.word(port_at(port, 0x38));
        print_mac_addr("LLDP MAC Address", r.value);
        break;
      case 0x800000000:
        // The id depends on the adapter and follows the same pairs that set_nvm_cfg_w8 uses for
        // writing.
        r.option_id = rook ? 83 : wren ? 191 : r.option_id;
        meta_or_switch(r);
        break;
      case 0x1000000000:
        r.option_id = rook ? 81 : wren ? 75 : r.option_id;
        meta_or_switch(r);
        break;
      case 0x2000000000: direct(r, port_field(0x18, 7, 4), "MFW Link Speed: %lld\n"); break;
      case 0x4000000000: direct(r, port_field(0x18, 0, 4), "DRV Link Speed: %lld\n"); break;
      case 0x1000000000000:
        direct(r, port_field(0x14, 0, 16), "DRV Speed Capability Mask: %lld\n");
        break;
      case 0x2000000000000:
        direct(r, port_field(0x14, 16, 16), "MFW Speed Capability Mask: %lld\n");
        break;
      default:
        // An unknown bit, or several bits set at once, matches no case and ends the list, so the
        // rows after it are not answered.
        printfWrapper("Unsupported option\n");
        return Step::stop;
    }
    return Step::next;
  }

  // Prints the VPD keywords first, then the NVM_CFG1 settings. If the VPD cannot be found or read
  // it returns early, and the settings are not printed either.
  void summary(NVM_INTERFACE rec) {
    _vpd_table_t table;
    if (const char* file = w8cfg::vpd_file_in_dump_mode()) {
      if (get_vpd_info_from_image_w8(interp, &table, nullptr, file) != 0) {
        W8LOG(4, "Unable to read VPD information (using ethtool -f)");
        return;
      }
    } else {
      uint32_t offset = 0, length = 0;
      if (nvm_find_image(kVpdImageType, &offset, &length, nullptr) != 0) {
        printfWrapper("Unable to find VPD image in NVM\n");
        W8LOG(4, "Unable to find VPD image in NVM");
        return;
      }
      if (get_vpd_info_from_image_w8(interp, &table, nullptr, nullptr) != 0) {
        W8LOG(4, "Unable to read VPD information");
        return;
      }
    }
    const struct {
      const char* keyword;
      const char* label;
    } keywords[] = {{"V0", "VPD (V0)"}, {"V9", "VPD (V9)"}, {"SN", "VPD (SN)"}};
    for (uint32_t i = 0; i < table.num_keywords; ++i) {
      const _vpd_keyword_t& k = table.keywords[i];
      if (k.length == 0 || k.data[0] == 0) continue;
      for (const auto& want : keywords)
        if (k.keyword[0] == want.keyword[0] && k.keyword[1] == want.keyword[1])
          printfWrapper("%-22s: %s\n", want.label, reinterpret_cast<const char*>(k.data));
    }
    printfWrapper("%-22s: 0x%x\n", "MF Mode", cfg.get(0x00, 4, 8));
    auto on_off = [](bool on) { return on ? "Enabled" : "Disabled"; };
    if (util_hasPXE_w8(rec) == 1) {
      // Taken from port 0 whatever the current port is. on_off receives the masked bits as a bool,
      // so 0x100 counts as on just as 0x1 does.
      const uint32_t uba = cfg.word(port_at(0, 0x28));
      printfWrapper("%-22s: %s\n", "UBA Option", on_off(uba & 0x1));
      printfWrapper("%-22s: %s\n", "UBA hide setup prompt", on_off(uba & 0x100));
      printfWrapper("%-22s: %s\n", "UBA setup hot key", (uba & 0x80) ? "Ctrl B" : "Ctrl S");
    }
    printfWrapper("%-22s: %s\n", "Beacon wol", on_off(cfg.get(0x24, 2, 1)));
    printfWrapper("%-22s: %s\n", "Magic packet wol", on_off(cfg.get(port_at(port, 0x10), 1, 1)));
    printfWrapper("%-22s: %s\n", "NCSI", cfg.get(0x34, 12, 4) ? "1" : "0");
    printfWrapper("%-22s: %s\n", "SRIOV", on_off(cfg.get(0x00, 29, 1)));
    // A two-bit field: 1, 2 and 3 all show as Enabled.
    printfWrapper("%-22s: %s\n", "Override Secure Mode", on_off(cfg.get(0x2C, 29, 2)));
    printfWrapper("%-22s: %s\n", "Recovery Mode", on_off(cfg.get(0x6C, 31, 1)));
  }
};

}  // namespace

// rows must not be null even when count is 0, the call that asks for the summary. Null rows or a
// failed image load return -1 as an unsigned value, 0xFFFFFFFF.
uint32_t show_nvm_cfg_w8(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count) {
  if (!rows) {
    W8LOG(4, "show_nvm_cfg_w8(), Invalid Parameter");
    return kFailed;
  }
  FwUpgVm2LogMsg(pFwUpgLogFile, "Inside show_nvm_cfg_w8 pCfgData->option_flag = %x\n",
                 count ? static_cast<unsigned>(rows[0].flag) : 0u);
  QndlDebug::Initialize(nullptr, "ZEDIRIDA");
  W8LOG(1, "Inside show_nvm_cfg_w8, Num of options to access (%d)", static_cast<int>(count));
  Tcl_Interp* interp = rec.interp;
  w8cfg::DumpFrame frame(interp, w8cfg::kDumpCfgMeta, true, w8cfg::FrameUse::read);
  Show s(interp);
  if (!s.cfg.load(interp, 10)) {
    FwUpgVm2LogMsg(pFwUpgLogFile, "Unable to load NVM_CFG1 IMAGE\n");
    W8LOG(4, "Unable to load NVM_CFG1 IMAGE");
    return kFailed;
  }
  s.has_meta = w8cfg::load_meta(interp, s.meta);
  // Not fatal: without metadata, meta_read returns false and the rows fall back to the switch or a
  // direct read.
  if (!s.has_meta) {
    FwUpgVm2LogMsg(pFwUpgLogFile, "Unable to load META IMAGE\n");
    W8LOG(2, "Unable to load META IMAGE");
  }
  // Must be set before row() or summary() runs, since both use them to pick the port and function
  // blocks in the image.
  s.port = w8cfg::port_num(interp);
  s.func = w8cfg::fun_idx(interp);
  if (count == 0) {
    s.summary(rec);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      FWUPG_CFG_DATA& r = rows[i];
      // A value of 0 requests nothing. Without this test it would reach the default case in row()
      // and end the list.
      if (r.value == 0) continue;
      W8LOG(1, "Option(%d): index (%Xh), value (%llu)", static_cast<int>(i), r.option_id,
            static_cast<unsigned long long>(r.value));
      const Step step = s.row(r);
      // Logged again because row() may have replaced the request bit with the value it read.
      W8LOG(1, "Option(%d): index (%Xh), value (%llu)", static_cast<int>(i), r.option_id,
            static_cast<unsigned long long>(r.value));
      if (step == Step::stop) break;
    }
  }
  W8LOG(1, "Clean everything");
  return 0;
}

int util_hasPXE_w8(NVM_INTERFACE) {
  uint32_t offset = 0, length = 0;
  return nvm_find_image(kBootAgentType, &offset, &length, nullptr) == 0 ? 1 : 0;
}
