#include "tcl_diag/diag/commands/usrblk_cmd.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/upgrade46020/nvm_tool.h"
#include "tcl_diag/diag/oem_adapter_lists.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "engine/common_nvm.h"
#include "host/family46020_products.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_image_table.h"

namespace {

constexpr int kNotSupported = 60;
constexpr uint32_t kUsrBlkType = 0xB0000003;

bool third_generation() { return COMMON_NVM_IS_W7() || COMMON_NVM_IS_W7_46046(); }

uint32_t toe_number(Tcl_Interp* interp, const char* name) {
  Tcl_Obj* v = Tcl_GetVar2Ex(interp, "::toe", name, TCL_GLOBAL_ONLY);
  Tcl_WideInt n = 0;
  if (!v || Tcl_GetWideIntFromObj(nullptr, v, &n) != TCL_OK) return 0;
  return static_cast<uint32_t>(n);
}

int usage(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  Tcl_WrongNumArgs(interp, 1, objv, "-s <size> or -f <file name>");
  return 1;
}

int fail(Tcl_Interp* interp, const char* text) {
  Tcl_AppendResult(interp, text, nullptr);
  return 1;
}

// Puts the old block's data at the start of the new one and takes the old
// entry out of the extended directory; 0 or 1 with the reason in the result.
int take_over_old_block(Tcl_Interp* interp, std::vector<uint8_t>& block) {
  uint32_t present = 0, start = 0, length = 0;
  int32_t index = -1;
  if (common_nvm_nvm_find_image_in_extended_dir(&present, kUsrBlkType, &start, &length, &index) !=
          0 ||
      !present)
    return 0;
  const uint32_t data = length >= 4 ? length - 4 : 0;
  if (data >= block.size()) return fail(interp, "A bigger user block exists.");
  if (data && common_nvm_read_nvram(start, reinterpret_cast<uint32_t*>(block.data()), data,
                                    true) != 0)
    return fail(interp, "Error reading user block from NVRAM.");
  uint32_t ext_start = 0, ext_length = 0, type = 0;
  extended_dir_image_t dir;
  if (common_nvm_nvm_get_dir_info(nvm46020::kExtDirEntryIndex, &ext_start, &ext_length, nullptr,
                                  &type, nullptr) != 0 ||
      type != nvm46020::kExtDirType ||
      common_nvm_nvm_parse_extended_dir_image(ext_start, ext_length, &dir) != 0 ||
      common_nvm_nvm_delete_extended_dir_entry(&dir, static_cast<uint32_t>(index), ext_start) != 0)
    return fail(interp, "Error deleting user block from NVRAM.");
  return 0;
}

}  // namespace

int tcl_al_nvm_usrblk_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!interp || !objv || objc < 1) return 1;
  nvmtool::init_log();
  if (objc != 3) return usage(interp, objv);
  const std::string option = Tcl_GetString(objv[1]);
  if (option != "-s" && option != "-f") return usage(interp, objv);
  // The block lives in the extended directory of third-generation chips.
  if (!third_generation()) {
    NVMTOOL_LOG(4, "Feature is not supported on this adapter");
    return kNotSupported;
  }
  uint32_t size = 0;
  const char* file = nullptr;
  if (option == "-s") {
    Tcl_WideInt v = 0;
    if (Tcl_GetWideIntFromObj(interp, objv[2], &v) != TCL_OK) return 1;
    if (v <= 0 || v > Tcl_WideInt(nvm46020::kByteCntMask)) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("Byte count out of range.", -1));
      return 1;
    }
    size = static_cast<uint32_t>(v);
  } else {
    file = Tcl_GetString(objv[2]);
    if (get_file_size(file, &size) != 0) return fail(interp, "File does not exist.");
  }
  if (size % 4 != 0) return fail(interp, "Byte count must be a multiple of four bytes.");
  if (size == 0 || size > nvm46020::kByteCntMask) return fail(interp, "Byte count out of range.");
  std::vector<uint8_t> block(size, 0);
  uint32_t got = 0;
  if (file && read_bin_file(interp, file, block.data(), size, &got) != 0)
    return fail(interp, "Can't read file.");
  if (take_over_old_block(interp, block) != 0) return 1;
  const nvm46020::ImageKind* kind = nvm46020::find_kind_by_name_part("USR_BLK");
  if (!kind || common_nvm_prog_image_in_extended_dir(block.data(), size, kind->index, 0, 0, 0,
                                                     0) != 0)
    return fail(interp, "Failed to program user block !!\n");
  return 0;
}

int tcl_al_nvm_vlant_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!interp || !objv || objc < 1) return 1;
  nvmtool::init_log();
  const uint32_t vid = toe_number(interp, "VID"), did = toe_number(interp, "DID");
  const uint32_t svid = toe_number(interp, "SVID"), ssid = toe_number(interp, "SSID");
  NVMTOOL_LOG(1, "Adapter: %x:%x:%x:%x", vid, did, svid, ssid);
  const bool feature = third_generation() &&
                       (svid == family46020::kVendorId ||
                        is_menzo_w7_adapter(uint16_t(vid), uint16_t(svid), uint16_t(ssid)));
  if (!feature) {
    NVMTOOL_LOG(4, "Feature is not supported on this adapter");
    return kNotSupported;
  }
  const int reset = objc > 1 && strcasecmp(Tcl_GetString(objv[1]), "-reset") == 0 ? 1 : 0;
  const int rc = common_nvm_create_vlan_table_image(reset);
  NVMTOOL_LOG(1, "common_nvm_create_vlan_table_image() returned (%d)", rc);
  return rc;
}
