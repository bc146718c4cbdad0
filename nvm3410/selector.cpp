/*
 * Each setter loads the whole configuration into a zeroed _nvm_cfg_t, changes the requested value
 * there, stores the structure with one area constant and then resets the device through the engine
 * callback. The show function loads the same structure and prints the part asked for without
 * storing. Both setters share one test for refusing wake-on-LAN and one store-and-reset step,
 * which is reached only after the tests have passed.
 */
#include "nvm3410/selector.h"

#include <cstring>
#include <string>

#include "nvm3410/cfg_model.h"
#include "nvm3410/engine_env.h"
#include "nvm3410/layout.h"
#include "engine/engine_console.h"

namespace nvm3410 {

namespace {

// Boards outside this group are not refused. vaux starts at 0, so if toe_int leaves it unset the
// answer for the listed boards is a refusal.
bool wake_refused(const NVM_INTERFACE& rec, uint32_t board, const _nvm_cfg_t& cfg) {
  if (!(board == 3410 || board == 3412 || is_dual_port(board))) return false;
  uint32_t vaux = 0;
  toe_int(rec, "VAUX_PRESET", &vaux);
  return (toe_text(rec, "PHY_TYPE") == "SERDES" && cfg.design_type == 0) || vaux == 0;
}

int store_and_reset(const NVM_INTERFACE& rec, const _nvm_cfg_t& cfg, uint8_t area) {
  if (store_cfg(rec, &cfg, area) != 0) return 1;
  // The reset follows a successful store only. A missing callback skips it and the result is still
  // 0.
  if (rec.tm_exec_cmd) rec.tm_exec_cmd(rec.interp, "_reset", 0);
  return 0;
}

int unsupported() {
  printfWrapper("This feature is not supported by the NIC.\n");
  return 1;
}

}  // namespace

int set_nvm_cfg(NVM_INTERFACE rec, const FWUPG_CFG_DATA* row) {
  uint32_t board = 0;
  if (!row || !toe_int(rec, "BOARD", &board)) return 1;
  _nvm_cfg_t cfg;
  memset(&cfg, 0, sizeof cfg);
  if (load_cfg(rec, &cfg) != 0) return 1;
  // The selector is row->flag here, while show_nvm_cfg selects by row->value with its own codes:
  // 0x2 is the MAC address here and the boot protocol there.
  const uint32_t selector = static_cast<uint32_t>(row->flag);
  const uint8_t value = static_cast<uint8_t>(row->value);
  const std::string phy = toe_text(rec, "PHY_TYPE");
  uint8_t area = 0;
  switch (selector) {
    case 0x2:
      // The six address bytes are taken from byte 16 of the row itself, so the layout of
      // FWUPG_CFG_DATA must keep them there.
      memcpy(cfg.mac_addr, reinterpret_cast<const uint8_t*>(row) + 16, 6);
      area = kAreaHwInfo;
      break;
    case 0x4:
      cfg.uba_enable = value;
      area = kAreaFeatInfo;
      break;
    case 0x8: case 0x10: case 0x20:
      cfg.mgmt_fw_enable = value;
      area = kAreaFeatInfo;
      break;
    case 0x40:
      // Only switching on is tested; value 0 goes straight to the store.
      if (value && wake_refused(rec, board, cfg)) {
        printfWrapper("The WOL can't be enabled for this device\n");
        return 0;
      }
      cfg.magic_pkt_wol = value;
      area = kAreaFeatInfo;
      break;
    case 0x100:
      if (!(board == 3412 || board == 3414 || board == 3418 || board == 46052) ||
          phy != "SERDES" || cfg.design_type != 1)
        return unsupported();
      cfg.fiber_2g5 = value;
      area = kAreaHwInfo;
      break;
    case 0x200:
      if (board != 3414) return unsupported();
      cfg.pcie_gen2 = value;
      area = kAreaHwInfo;
      break;
    case 0x1000:
      // Taken from row->value again, because value above has kept just the low 8 bits.
      cfg.uba_boot_protocol = static_cast<uint16_t>(row->value);
      area = kAreaFeatInfo;
      break;
    case 0x2000:
      if (!(board == 3412 || board == 3414 || board == 3418)) return unsupported();
      cfg.prevent_l1 = value;
      area = kAreaHwInfo;
      break;
    case 0x1000000:
      if (board != 3414) return unsupported();
      cfg.vaux_overdraw = cfg.gig_on_vaux = value;
      area = kAreaHwInfo;
      break;
    case 0x2000000: {
      const char* text = row->text ? row->text : "";
      // At most 16 characters are copied, so v0 must hold 17 with the terminator. A null text
      // stores an empty string.
      const size_t n = strnlen(text, 16);
      memcpy(cfg.vpd.v0, text, n);
      cfg.vpd.v0[n] = 0;
      area = kAreaVpd;
      break;
    }
    case 0x8000000: {
      const uint8_t* list = reinterpret_cast<const uint8_t*>(row->text);
      // The first byte is the count of the bytes that follow, capped at 128: a count of 200 copies
      // 128. A null list stores length 0.
      const uint8_t n = list ? (list[0] > 128 ? 128 : list[0]) : 0;
      if (n) memcpy(cfg.vpd.yb, list + 1, n);
      cfg.vpd.yb_len = n;
      area = kAreaVpd;
      break;
    }
    default:
      // Nothing to change: no store and no reset.
      return 1;
  }
  return store_and_reset(rec, cfg, area);
}

int set_wol_cfg(NVM_INTERFACE rec, int value) {
  uint32_t vaux = 0, board = 0;
  if (!toe_int(rec, "VAUX_PRESET", &vaux) || !toe_int(rec, "BOARD", &board)) return 1;
  _nvm_cfg_t cfg;
  memset(&cfg, 0, sizeof cfg);
  if (load_cfg(rec, &cfg) != 0) return 1;
  // The field holds 8 bits, so the test looks at those alone: 0x100 would be stored as 0 and
  // counts as switching off.
  if ((value & 0xFF) && wake_refused(rec, board, cfg)) {
    printfWrapper("The WOL can't be enabled for this device\n");
    return 0;
  }
  cfg.magic_pkt_wol = static_cast<uint8_t>(value);
  return store_and_reset(rec, cfg, kAreaFeatInfo);
}

int show_nvm_cfg(NVM_INTERFACE rec, const FWUPG_CFG_DATA* row) {
  if (!row) return 1;
  _nvm_cfg_t cfg;
  memset(&cfg, 0, sizeof cfg);
  const int loaded = load_cfg(rec, &cfg);
  if (loaded != 0) return loaded;
  switch (static_cast<uint32_t>(row->value)) {
    case 0:
      if (util_hasPXE(rec)) printfWrapper("uba/pxe: %d\n", cfg.uba_enable);
      else printfWrapper("uba/pxe firmware not found in the NVRAM\n");
      if (util_hasIPMI(rec) || util_hasOMX(rec) || util_hasNCSI(rec))
        printfWrapper("mgmt(ncsi/omx/ipmi): %d\n", cfg.mgmt_fw_enable);
      else
        printfWrapper("management firmware not found in the NVRAM\n");
      printfWrapper("wol: %d\n", cfg.magic_pkt_wol);
      if (cfg.vpd.v0[0]) printfWrapper("VPD (V0): %s\n", cfg.vpd.v0);
      return 0;
    case 0x2:
      printfWrapper("UBA Boot Protocol: %d\n", cfg.uba_boot_protocol);
      return 0;
    case 0x8:
      printfWrapper("No L1 Entry: %d\n", cfg.prevent_l1);
      return 0;
    case 0x1000:
      printfWrapper("Vaux Current Overdraw: %d\nAllow Gigabit Link on Vaux: %d\n",
                    cfg.vaux_overdraw, cfg.gig_on_vaux);
      return 0;
    case 0x8000:
      if (cfg.vpd.yb_len) {
        std::string line = "VPD (YB): ";
        char cell[8];
        // The stored length is bounded by the array as well. A byte prints as at most five
        // characters, such as "0xff ", which fits the cell.
        for (uint32_t i = 0; i < cfg.vpd.yb_len && i < sizeof cfg.vpd.yb; ++i) {
          snprintf(cell, sizeof cell, "0x%x ", cfg.vpd.yb[i]);
          line += cell;
        }
        printfWrapper("%s\n", line.c_str());
      }
      return 0;
    case 0x40000: {
      // An id that toe_int leaves unset prints as 0.
      uint32_t v = 0, d = 0, sv = 0, ss = 0;
      toe_int(rec, "VID", &v);
      toe_int(rec, "DID", &d);
      toe_int(rec, "SVID", &sv);
      toe_int(rec, "SSID", &ss);
      printfWrapper("%X, %X, %X, %X\n", v, d, sv, ss);
      return 0;
    }
    default:
      printfWrapper("Invalid option specified.\n");
      return 1;
  }
}

}  // namespace nvm3410
