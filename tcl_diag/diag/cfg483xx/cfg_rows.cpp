/*
 * Applies lists of configuration rows to an adapter in one of two ways. set_nvm_cfg_w8 changes the
 * NVM_CFG1 image in memory row by row and stores it once at the end, so an early return leaves the
 * stored image as it was. set_nvm_cfg_w8_finchp turns the rows into option-id rows and hands the
 * accepted ones over in one driver write. Walk keeps the image and the metadata text for the
 * length of a call, and the DumpFrame must be set up before the image is loaded.
 */
#include "tcl_diag/diag/cfg483xx/cfg_rows.h"

#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "family483xx/nvm_cfg1.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/cfg483xx/cfg_frame.h"
#include "tcl_diag/diag/cfg483xx/option_switch.h"
#include "tcl_diag/diag/cfg483xx/vpd_keywords.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

using namespace cfgrow;
using w8cfg::CfgImage;
using w8cfg::port_at;
using w8cfg::func_at;

namespace {

constexpr int kFinchPNothingApplied = 146;

// Where a direct field write goes.
struct Field {
  // The offset is relative to a port's block, which port_at resolves: {0x08, 16, 4} means bits 16
  // to 19 of the port word at 0x08.
  uint32_t offset, low, width;
};

// 0 disables the item, and 7, 8 and 9 stand for 256K, 512K and 1M, so 1 to 6 and anything from 10
// up are refused.
bool size_value_ok(uint64_t v) { return v == 0 || (v >= 7 && v <= 9); }

// The images of one row walk.
struct Walk {
  explicit Walk(Tcl_Interp* in) : interp(in) {}
  Tcl_Interp* interp;
  CfgImage cfg;
  std::string meta;
  bool has_meta = false;

  void load_meta() {
    has_meta = w8cfg::load_meta(interp, meta);
    if (!has_meta) W8LOG(2, "Unable to load META IMAGE");
  }

  // The 1 asks for a write; reads pass 0. The switch takes its value by reference, so it works on
  // this method's own copy and the row stays unchanged.
  int by_switch(uint32_t id, uint64_t value, bool all) {
    return access_cfg_value_w8(interp, cfg.data(), id, value, 1, all);
  }

  // The metadata image's description first, the switch when that fails.
  int meta_first(FWUPG_CFG_DATA& row, uint32_t id, bool meta_all, bool switch_all) {
    row.option_id = id;
    int rc = -1;
    if (has_meta)
      rc = access_nvmcfg_option(interp, cfg.data(), &row, true, meta_all, false, meta.c_str());
    // rc starts at -1, so a missing metadata image takes the same way out as a failed metadata
    // write.
    if (rc != 0) rc = by_switch(id, row.value, switch_all);
    return rc;
  }
};

// Direct field writes of a port word of the current port. The value must
// fit the field: a wider one would spill into its neighbours.
bool fits(uint64_t value, uint32_t width) {
  return is_valid_range(value, 0, (uint64_t{1} << width) - 1);
}

}  // namespace

int set_nvm_cfg_w8(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count, bool all) {
  if (!rows) {
    W8LOG(4, "set_nvm_cfg_w8(), Invalid Param");
    return -1;
  }
  Walk w(rec.interp);
  Tcl_Interp* interp = rec.interp;
  w8cfg::DumpFrame frame(interp, w8cfg::kDumpCfgDefaultMeta, true, w8cfg::FrameUse::write);
  if (!w.cfg.load(interp, 10)) {
    FwUpgVm2LogMsg(pFwUpgLogFile, "Unable to load NVM_CFG1 IMAGE\n");
    return -1;
  }
  w.load_meta();
  const bool rook = w8cfg::is_rook(interp), wren = w8cfg::is_wren(interp);
  const uint32_t port = w8cfg::port_num(interp), ports = w8cfg::num_ports(interp);
  const uint32_t func = w8cfg::fun_idx(interp);
  // Stays -1 until a row sets it, so an empty list, or one whose field values are all refused,
  // returns -1 and stores nothing.
  int status = -1;
  auto put_port = [&](const Field& f, uint64_t value) {
    w.cfg.set(port_at(port, f.offset), f.low, f.width, value);
    status = 0;
  };
  for (uint32_t i = 0; i < count; ++i) {
    FWUPG_CFG_DATA& r = rows[i];
    const uint64_t v = r.value;
    switch (r.flag) {
      case kFuncMac:
        w.cfg.word(func_at(func, 0x00)) = r.mac_upper;
        w.cfg.word(func_at(func, 0x04)) = r.mac_lower;
        status = 0;
        break;
      case kBootProtocol: status = w.by_switch(69, v, false); break;
      case kRocePriority: status = w.by_switch(20, v, false); break;
      case kRdma: status = w.by_switch(202, v, false); break;
      case kRelaxedOrdering: status = w.by_switch(248, v, false); break;
      case kPortMode: status = w.by_switch(38, v, false); break;
      case kFecAnMode: status = rook ? w.by_switch(34, v, true) : w.by_switch(212, v, false); break;
      case kDcbxMode:
        if (fits(v, 4)) put_port({0x08, 16, 4}, v);
        break;
      case kSriov:
        if (fits(v, 1)) {
          w.cfg.set(0x00, 29, 1, v);
          status = 0;
        }
        break;
      case kMfwLinkSpeed:
        if (fits(v, 4)) put_port({0x18, 7, 4}, v);
        break;
      case kDrvLinkSpeed:
        if (fits(v, 4)) put_port({0x18, 0, 4}, v);
        break;
      case kEeePowerMode:
        // Id 193 serves only to check the value. The field is written directly, and for every port
        // rather than just the current one.
        if (is_valid_option_value_W8(193, v)) {
          for (uint32_t p = 0; p < ports; ++p) w.cfg.set(port_at(p, 0x24), 16, 8, v);
          status = 0;
        }
        break;
      case kFecForceMode:
        if (is_valid_option_value_W8(145, v)) put_port({0x18, 17, 3}, v);
        break;
      case kKeenLink:
        if (is_valid_option_value_W8(239, v)) put_port({0x18, 23, 1}, v);
        break;
      case kLldpMac:
        w.cfg.word(port_at(port, 0x34)) = r.mac_upper;
        w.cfg.word(port_at(port, 0x38)) = r.mac_lower;
        status = 0;
        break;
      case kSpeedCapLow:
      case kSpeedCapHigh: {
        // Largest accepted mask: 0x40 passes on Rook (64 is within 0x7E = 126) but not on Wren
        // (0x3F = 63). On other adapters the limit is 0, which no value from 1 up can meet, so the
        // row is refused.
        const uint64_t high = wren ? 0x3F : rook ? 0x7E : 0;
        if (v >= 1 && v <= high) put_port({0x14, r.flag == kSpeedCapLow ? 0u : 16u, 16}, v);
        break;
      }
      case kOption83Or191: {
        // The flag names one item whose id differs between adapters; on any other adapter the row
        // must bring its own option_id.
        const uint32_t id = rook ? 83 : wren ? 191 : r.option_id;
        status = w.meta_first(r, id, all, false);
        break;
      }
      case kOption81Or75: {
        if (!size_value_ok(v)) {
          // Nothing is written for a refused size. If no later row sets status, the caller gets 2
          // and the image is not stored.
          status = 2;
          break;
        }
        const uint32_t id = rook ? 81 : wren ? 75 : r.option_id;
        status = w.meta_first(r, id, all, false);
        break;
      }
      case kOptionById: {
        const uint32_t id = r.option_id;
        if (id == 202 || id == 38) {
          status = w.by_switch(id, v, all);
        } else {
          // On Rook these ids are written with the all flag set, even when the caller passed
          // false.
          const bool row_all =
              (rook && (id == 29 || id == 31 || id == 34 || id == 145 || id == 239)) || all;
          if ((wren && id == 75) || (rook && id == 81)) {
            if (!size_value_ok(v)) {
              printfWrapper(
                  "Invalid value provided - valid values are 0(Disabled), 7(256K), 8(512K), "
                  "9(1M)\n");
              // Leaves before the store, so the changes earlier rows made to the in-memory image
              // are dropped.
              return -1;
            }
          }
          status = w.meta_first(r, id, row_all, row_all);
        }
        if (status != 0) return status;
        break;
      }
      case kVpdV0:
      case kVpdV9:
        // VPD text is not part of the NVM_CFG1 image: this call programs it right away, and
        // nothing here takes it back if a later row fails.
        status = prog_extended_vpd_v0_w8(interp, r.flag == kVpdV0 ? "V0" : "V9", r.text,
                                         w8cfg::vpd_file_in_dump_mode());
        if (status != 0) {
          if (r.flag == kVpdV0) printfWrapper("Failed to program VPD V0 into Extended VPD.\n");
          return status;
        }
        break;
      default:
        printfWrapper("Unsupported option\n");
        return -1;
    }
  }
  // The only place where the changed image is written; the result of the store then replaces
  // status.
  if (status == 0) status = w.cfg.store(interp, 10);
  FwUpgVm2LogMsg(pFwUpgLogFile, "set_nvm_cfg_w8 : return status = %d\n", status);
  return status;
}

int set_nvm_cfg_w8_finchp(NVM_INTERFACE rec, FWUPG_CFG_DATA* rows, uint32_t count, bool all) {
  if (!rows) {
    W8LOG(4, "set_nvm_cfg_w8(), Invalid Param");
    return -1;
  }
  Tcl_Interp* interp = rec.interp;
  w8cfg::DumpFrame frame(interp, w8cfg::kDumpCfgDefaultMeta, true, w8cfg::FrameUse::write);
  Walk w(interp);
  if (!w.cfg.load(interp, 10)) {
    W8LOG(4, "Unable to load NVM_CFG1 IMAGE");
    // A failed load is not fatal here because this function never stores the image. A zeroed one
    // of full size gives the option calls memory to work on.
    w.cfg.words.assign(nvm_cfg1::kWords, 0);
  }
  w.load_meta();
  enum Instance { kPort, kFunction, kNone };
  // Gives each flag its option id and the kind of instance it belongs to; kNone becomes instance
  // 0.
  static const struct {
    uint64_t flag;
    uint32_t id;
    Instance instance;
  } kMap[] = {
      {kDcbxMode, 26, kPort},     {kSriov, 70, kNone},        {kRocePriority, 20, kPort},
      {kFecForceMode, 145, kPort}, {kFecAnMode, 212, kPort},  {kKeenLink, 239, kPort},
      {kRdma, 202, kFunction},    {kMfwLinkSpeed, 31, kPort}, {kDrvLinkSpeed, 29, kPort},
      {kSpeedCapLow, 27, kPort},  {kSpeedCapHigh, 28, kPort},
  };
  int status = kFinchPNothingApplied;
  // Rows refused by validation keep the caller's flag, which is no instance:
  // only the accepted rows go to the driver.
  std::vector<FWUPG_CFG_DATA> accepted;
  for (uint32_t i = 0; i < count; ++i) {
    FWUPG_CFG_DATA& r = rows[i];
    if (r.flag == kOptionById) {
      const int rc = access_nvmcfg_option_finchp(interp, w.cfg.data(), &r, true, all, false,
                                                 w.has_meta ? w.meta.c_str() : nullptr);
      if (rc != 0) return rc;
      status = 0;
      accepted.push_back(r);
      continue;
    }
    if (r.flag == kVpdV0) {
      status = prog_extended_vpd_v0_w8(interp, "V0", r.text, w8cfg::vpd_file_in_dump_mode());
      if (status != 0) printfWrapper("Failed to program VPD V0.\n");
      return status;
    }
    bool mapped = false;
    for (const auto& m : kMap) {
      if (m.flag != r.flag) continue;
      mapped = true;
      if (is_valid_option_value_W8(m.id, r.value)) {
        r.option_id = m.id;
        // From here flag no longer names an item but carries the instance number: a kDcbxMode row
        // on port 1 becomes option_id 26 with flag 1. This rewrites the caller's array, so the
        // same rows cannot be passed in a second time.
        r.flag = m.instance == kPort       ? w8cfg::port_num(interp)
                 : m.instance == kFunction ? w8cfg::fun_idx(interp)
                                           : 0;
        status = 0;
        accepted.push_back(r);
      }
      break;
    }
    if (!mapped) {
      printfWrapper("Unsupported option\n");
      return kFinchPNothingApplied;
    }
  }
  if (status != 0) return status;
  // Reached only with at least one accepted row, since status turns 0 only where a row is also
  // appended.
  return common_nvm_write_nvm_cfg_finchp(accepted.data(), static_cast<uint32_t>(accepted.size()));
}

// Passes the whole list to a single option call and stores no image itself. Unlike the set
// functions, it refuses a count of 0 up front.
int nvm_cfg_ex_w8(NVM_INTERFACE rec, _FWUPG_CFG_DATA_EX_T* rows, uint32_t count) {
  if (!rows || count == 0) {
    W8LOG(4, "nvm_cfg_ex_w8(), Invalid Param");
    return -1;
  }
  Tcl_Interp* interp = rec.interp;
  w8cfg::DumpFrame frame(interp, w8cfg::kDumpCfgMeta, true, w8cfg::FrameUse::read);
  Walk w(interp);
  if (!w.cfg.load(interp, 10)) {
    FwUpgVm2LogMsg(pFwUpgLogFile, "Unable to load NVM_CFG1 IMAGE\n");
    W8LOG(4, "Unable to load NVM_CFG1 IMAGE");
    return -1;
  }
  w.has_meta = w8cfg::load_meta(interp, w.meta);
  if (!w.has_meta) W8LOG(4, "Unable to load META IMAGE\n");
  const int rc = access_nvmcfg_option_ex(interp, w.cfg.data(), rows, count, false, true,
                                         w.has_meta ? w.meta.c_str() : nullptr);
  W8LOG(1, "Clean everything");
  return rc;
}

int set_wol_cfg_483XX(NVM_INTERFACE rec, int enable) {
  Tcl_Interp* interp = rec.interp;
  // Zeroed so that flag, which carries the instance number in FinchP rows, starts as 0.
  FWUPG_CFG_DATA row{};
  row.option_id = 23;
  row.value = static_cast<uint64_t>(enable);
  w8cfg::DumpFrame frame(interp, w8cfg::kDumpCfgDefault, false, w8cfg::FrameUse::write, true);
  CfgImage cfg;
  if (!cfg.load(interp, 10)) {
    FwUpgVm2LogMsg(pFwUpgLogFile, "Unable to load NVM_CFG1 IMAGE\n");
    return -1;
  }
  if (w8cfg::is_finchp(interp)) {
    int rc = access_nvmcfg_option_finchp(interp, cfg.data(), &row, true, false, false, nullptr);
    if (rc == 0) rc = common_nvm_write_nvm_cfg_finchp(&row, 1);
    return rc;
  }
  // No metadata is loaded for this one option, hence the null. As in Walk::meta_first, the switch
  // is the fallback, and the image is stored only if one of the two succeeds.
  int rc = access_nvmcfg_option(interp, cfg.data(), &row, true, false, false, nullptr);
  if (rc != 0) {
    uint64_t value = row.value;
    rc = access_cfg_value_w8(interp, cfg.data(), 23, value, 1, false);
  }
  if (rc == 0) rc = cfg.store(interp, 10);
  return rc;
}
