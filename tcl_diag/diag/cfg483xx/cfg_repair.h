// Repair of a fourth-generation adapter's identity (serial number, MAC
// addresses, VPD) when the CRC check finds NVM_CFG1, DEFAULT_CFG, VPD or
// META damaged, and the check of serial number and MACs after an upgrade.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tcl_diag/diag/cfg483xx/cfg_frame.h"

// Repair code bits (from the CRC check).
constexpr uint32_t kRepairNvmCfg1 = 1, kRepairDefaultCfg = 2, kRepairVpd = 4, kRepairMeta = 8;
constexpr uint32_t kValidationFailed = 169;
constexpr const char* kPlaceholderSerial = "0987654321";

// The META and NVM_CFG files are the package's extracted members ("" for
// one the package lacks); in dump-file mode the dump's files stand in.
int fix_for_crc_nvm_corruption(Tcl_Interp* interp, uint32_t code, const std::string& meta_path,
                               const std::string& cfg_path);
// 0, or 169 when a serial word or a function MAC differs, or when either
// image is missing (nothing could be confirmed).
int ValidateNvmCfg(Tcl_Interp* interp, const uint8_t* saved, uint32_t saved_length);
int fix_serial_number(Tcl_Interp* interp, w8cfg::CfgImage& cfg, w8cfg::CfgImage& def);
int fix_mac_address(Tcl_Interp* interp, w8cfg::CfgImage& cfg, w8cfg::CfgImage& def);
int fix_mac_in_cfg(Tcl_Interp* interp, w8cfg::CfgImage* first, w8cfg::CfgImage* second,
                   const char* serial, uint32_t serial_length, const char* mac,
                   uint32_t mac_length);
int fix_nvm_cfg_def_cfg(Tcl_Interp* interp);
int fix_vpd_data(Tcl_Interp* interp, const char* mac, const char* serial);
// 0 found, 1 not found, 2 null argument.
int get_base_mac_from_nvm_cfg(Tcl_Interp* interp, const w8cfg::CfgImage* image, uint64_t* mac);
// Direction 1: value to 12 upper-case hex digits; 0: hex text to value.
int convert_mac_address(int direction, std::string& text, uint64_t& value);
int get_mac_from_cfg(const w8cfg::CfgImage& image, std::string& text);
int get_sn_from_cfg(const w8cfg::CfgImage& image, std::string& text);

// Runs an interpreter command given as words: each word stays one word,
// whatever it holds. The interpreter's status.
int eval_words(Tcl_Interp* interp, const std::vector<std::string>& words);
