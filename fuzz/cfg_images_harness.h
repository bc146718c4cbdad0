// The configuration readers over a fuzzed NVM: on a fourth-generation Rook
// adapter the NVM_CFG1 show and set rows, the option switch, the
// metadata-driven options, the repair and validation of the identity and
// the factory restore; on a W7 adapter the 10G line's option rows. Input:
// a selector byte (bit 0: W8; bits 1-3: the reader; bit 4: all ports or
// multi-function; bit 5: a Wren board), a 16-bit little-endian option id, a row bit (0-63), an
// 8-byte little-endian value, then the NVM. Shared by the fuzz target and
// the regression replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/nvm_walks_harness.h"
#include "tcl_diag/diag/cfg483xx/cfg_factory.h"
#include "tcl_diag/diag/cfg483xx/cfg_frame.h"
#include "tcl_diag/diag/cfg483xx/cfg_repair.h"
#include "tcl_diag/diag/cfg483xx/cfg_rows.h"
#include "tcl_diag/diag/cfg483xx/cfg_show.h"
#include "tcl_diag/diag/cfg483xx/nvmcfg_options.h"
#include "tcl_diag/diag/cfg483xx/option_switch.h"
#include "tcl_diag/diag/upgrade46020/cfg_options_46020.h"

namespace cfg_images_fuzz {

constexpr size_t kHead = 12;

struct Head {
  uint8_t selector;
  uint16_t option_id;
  uint8_t bit;
  uint64_t value;
};

inline Head head_of(const uint8_t* data) {
  Head h{data[0], uint16_t(data[1] | data[2] << 8), uint8_t(data[3] & 63), 0};
  for (int i = 0; i < 8; ++i) h.value |= uint64_t(data[4 + i]) << (8 * i);
  return h;
}

inline FWUPG_CFG_DATA row_of(const Head& h, uint64_t flag, uint64_t value) {
  FWUPG_CFG_DATA r{};
  r.flag = flag;
  r.value = value;
  r.mac_upper = uint32_t(h.value >> 32);
  r.mac_lower = uint32_t(h.value);
  r.option_id = h.option_id;
  return r;
}

inline void w8_reader(NVM_INTERFACE rec, const Head& h, const uint8_t* nvm, size_t nvm_size) {
  Tcl_Interp* in = rec.interp;
  const bool all = h.selector & 0x10;
  const uint64_t bit = uint64_t{1} << h.bit;
  switch ((h.selector >> 1) & 7) {
    case 0: {
      FWUPG_CFG_DATA none{};
      show_nvm_cfg_w8(rec, &none, 0);
      util_hasPXE_w8(rec);
      break;
    }
    case 1: {
      // Every show code (an unknown one ends a list), then the head's row.
      for (int i = 1; i < 41; ++i) {
        FWUPG_CFG_DATA row = row_of(h, 0, uint64_t{1} << i);
        show_nvm_cfg_w8(rec, &row, 1);
      }
      FWUPG_CFG_DATA rows[2] = {row_of(h, 0, bit), row_of(h, 0, h.value)};
      show_nvm_cfg_w8(rec, rows, 2);
      break;
    }
    case 2: {
      std::vector<uint32_t> words;
      if (!w8cfg::load_cfg_words(in, words)) break;
      for (uint32_t id = 0; id < 256; ++id) {
        uint64_t value = 0;
        access_cfg_value_w8(in, words.data(), id, value, 0, all);
        access_cfg_value_w8_v2(in, words.data(), id, value, 0, all);
      }
      uint64_t value = h.value;
      if (is_valid_option_value_W8(h.option_id, value))
        access_cfg_value_w8(in, words.data(), h.option_id, value, 1, all);
      break;
    }
    case 3: {
      FWUPG_CFG_DATA read = row_of(h, 0, 0), write = row_of(h, 0, h.value);
      access_nvmcfg_option(in, nullptr, &read, false, all, true, nullptr);
      access_nvmcfg_option(in, nullptr, &write, true, all, false, nullptr);
      FWUPG_CFG_DATA_EX_T ex[2] = {};
      for (int i = 0; i < 2; ++i) {
        ex[i].operation = uint8_t(i);
        ex[i].entity = uint8_t(h.bit % 3);
        ex[i].option_id = h.option_id;
        for (uint64_t& v : ex[i].values) v = i ? h.value : kCfgSlotUnset;
      }
      access_nvmcfg_option_ex(in, nullptr, ex, 2, true, true, nullptr);
      nvm_cfg_ex_w8(rec, ex, 2);
      break;
    }
    case 4: {
      FWUPG_CFG_DATA row = row_of(h, bit, h.value);
      set_nvm_cfg_w8(rec, &row, 1, all);
      break;
    }
    case 5: {
      // The image saved before an upgrade: the NVM's bytes from its start.
      ValidateNvmCfg(in, nvm, uint32_t(nvm_size));
      w8cfg::CfgImage cfg;
      if (cfg.load(in, 10)) {
        std::string text;
        get_mac_from_cfg(cfg, text);
        get_sn_from_cfg(cfg, text);
        uint64_t mac = 0;
        get_base_mac_from_nvm_cfg(in, &cfg, &mac);
      }
      break;
    }
    // No package members: the repair works from the NVM alone.
    case 6: fix_for_crc_nvm_corruption(in, uint32_t(h.value & 0xF), "", ""); break;
    default:
      restore_factory_default_cfg_w8(rec);
      set_defaults_iscsi_cfg(rec);
      set_defaults_fcoe_cfg(rec);
      break;
  }
}

inline void w7_reader(NVM_INTERFACE rec, const Head& h) {
  const uint32_t mf_mode = (h.selector >> 4) & 1;
  const uint64_t bit = uint64_t{1} << h.bit;
  switch ((h.selector >> 1) & 3) {
    case 0: {
      FWUPG_CFG_DATA row = row_of(h, 0, bit);
      show_nvm_cfg_46020(rec, &row, mf_mode);
      break;
    }
    case 1: {
      FWUPG_CFG_DATA row = row_of(h, bit, h.value);
      set_nvm_cfg_46020(rec, &row, mf_mode);
      break;
    }
    case 2: set_wol_cfg_46020(rec, int(h.value & 1)); break;
    default: {
      // An option by id, shown and set.
      FWUPG_CFG_DATA show = row_of(h, 0, 0x4000), set = row_of(h, 0x4000, h.value);
      show_nvm_cfg_46020(rec, &show, mf_mode);
      set_nvm_cfg_46020(rec, &set, mf_mode);
      break;
    }
  }
}

inline void run(const uint8_t* data, size_t size) {
  if (size < kHead || size - kHead > nvm_walks_fuzz::kMaxNvm) return;
  const Head h = head_of(data);
  const bool w8 = h.selector & 1;
  NVM_INTERFACE rec = nvm_walks_fuzz::use_nvm(w8, data + kHead, size - kHead);
  // A Wren board where the switch and the port rules differ from Rook's.
  if (h.selector & 0x20) nvm_walks_fuzz::set_toe("CHIP_TYPE", "16");
  {
    diag::ScopedCommonNvm engine(diag::nvm46020_common_nvm());
    nvm_walks_fuzz::DriverAccess access;
    IVm2NvmMgr guard(&rec);
    if (w8)
      w8_reader(rec, h, data + kHead, size - kHead);
    else
      w7_reader(rec, h);
  }
  Tcl_ResetResult(nvm_walks_fuzz::interp());
}

}  // namespace cfg_images_fuzz
