#include "tcl_diag/diag/commands/usrblk_cmd.h"

#include <strings.h>

#include <cstring>
#include <memory>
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
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"
#include "tcl_diag/diag/nvm46020/nvm46020_room.h"
#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"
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

// The user block the extended directory names now: where it is and its
// length with the CRC word.
struct OldBlock {
  bool present = false;
  uint32_t start = 0, length = 0;
};

// Puts the old block's data at the start of the new one; 0 or 1 with the
// reason in the result.
int take_over_old_block(Tcl_Interp* interp, std::vector<uint8_t>& block, OldBlock* old) {
  uint32_t present = 0;
  if (common_nvm_nvm_find_image_in_extended_dir(&present, kUsrBlkType, &old->start, &old->length,
                                                nullptr) != 0 ||
      !present)
    return 0;
  old->present = true;
  const uint32_t data = old->length >= 4 ? old->length - 4 : 0;
  if (data >= block.size()) return fail(interp, "A bigger user block exists.");
  if (data && common_nvm_read_nvram(old->start, reinterpret_cast<uint32_t*>(block.data()), data,
                                    true) != 0)
    return fail(interp, "Error reading user block from NVRAM.");
  return 0;
}

// The extended directory as the NVM holds it now.
int current_ext_dir(extended_dir_image_t* dir) {
  uint32_t start = 0, length = 0, type = 0;
  if (common_nvm_nvm_get_dir_info(nvm46020::kExtDirEntryIndex, &start, &length, nullptr, &type,
                                  nullptr) != 0 ||
      type != nvm46020::kExtDirType)
    return -1;
  return common_nvm_nvm_parse_extended_dir_image(start, length, dir);
}

// program_beside: the NVM cannot hold the enlarged block beside the old one.
constexpr int kNoRoomBeside = 1;

// Takes the old block's entry out of the extended directory; 0 or -1.
int delete_old_entry() {
  uint32_t present = 0, start = 0, length = 0;
  int32_t index = -1;
  uint32_t ext_start = 0, ext_length = 0, type = 0;
  extended_dir_image_t dir;
  if (common_nvm_nvm_find_image_in_extended_dir(&present, kUsrBlkType, &start, &length, &index) !=
          0 ||
      !present || index < 0 ||
      common_nvm_nvm_get_dir_info(nvm46020::kExtDirEntryIndex, &ext_start, &ext_length, nullptr,
                                  &type, nullptr) != 0 ||
      type != nvm46020::kExtDirType ||
      common_nvm_nvm_parse_extended_dir_image(ext_start, ext_length, &dir) != 0 ||
      common_nvm_nvm_delete_extended_dir_entry(&dir, static_cast<uint32_t>(index), ext_start) != 0)
    return -1;
  return 0;
}

// program_in_place: neither the new block nor the old one could be
// programmed, and the directory names no user block.
constexpr int kBlockLost = 2;

// Where the NVM has no room for both, the enlarged block takes the old one's
// place: the old entry goes, the new block is programmed, and when that
// fails the old block is programmed again from the bytes read before, so
// only a second failure leaves the adapter without one. 0, -1 (a block is
// still named) or kBlockLost.
int program_in_place(std::vector<uint8_t>& block, const nvm46020::ImageKind& kind,
                     const OldBlock& old) {
  const uint32_t data = old.length >= 4 ? old.length - 4 : 0;
  const std::vector<uint8_t> old_bytes(block.begin(), block.begin() + data);
  if (delete_old_entry() == 0 &&
      common_nvm_prog_image_in_extended_dir(block.data(), static_cast<uint32_t>(block.size()),
                                            kind.index, 0, 0, 0, 0) == 0)
    return 0;
  // Whatever write failed, a directory that names no block gets the old one.
  uint32_t present = 0, start = 0, length = 0;
  const bool named =
      common_nvm_nvm_find_image_in_extended_dir(&present, kUsrBlkType, &start, &length, nullptr) ==
          0 &&
      present;
  if (named) return -1;
  if (!old_bytes.empty() &&
      common_nvm_prog_image_in_extended_dir(old_bytes.data(), data, kind.index, 0, 0, 0, 0) == 0)
    return -1;
  return kBlockLost;
}

// Writes the enlarged block beside the old one, which the room finder keeps
// as a zone that nothing is placed over or moved; the one extended-directory
// write that names the new block also drops the old one. A write that fails
// before it leaves the old block named and whole. 0, kNoRoomBeside (nothing
// written) or -1.
int program_beside(std::vector<uint8_t>& block, const nvm46020::ImageKind& kind,
                   const OldBlock& old) {
  uint8_t* data = block.data();
  uint8_t* flat = nullptr;
  uint32_t load = 0, len = static_cast<uint32_t>(block.size());
  if (common_nvm_perform_image_manipulation(&data, &flat, kind.type, kind.exec_env, &load, &len) !=
      0)
    return -1;
  std::unique_ptr<uint8_t[]> flat_owner(flat);
  char text[64] = "N/A";
  common_nvm_fw_ver_string(reinterpret_cast<uintptr_t>(data), kind.name, text, 1, len);
  printfWrapper("Upgrading %s image: to version %s\n", kind.name, text);
  const uint32_t zone = (old.length + 3) & ~3u;
  uint32_t place = 0, written = 0;
  extended_dir_image_t dir;
  if (common_nvm_find_room(kind.type, len, &dir, old.start, zone, &place) != 0) return kNoRoomBeside;
  if (common_nvm_engine_program_nvm(data, len, place, kProgAddCrc, &written) != 0) return -1;
  // The search may have moved other images and rewritten the directory.
  if (current_ext_dir(&dir) != 0) return -1;
  return common_nvm_nvm_update_extended_dir_image(&dir, kind.type, written, place, load,
                                                  old.length, kind.exec_env);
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
  OldBlock old;
  if (take_over_old_block(interp, block, &old) != 0) return 1;
  const nvm46020::ImageKind* kind = nvm46020::find_kind_by_name_part("USR_BLK");
  int rc = !kind ? -1
           : old.present
               ? program_beside(block, *kind, old)
               : common_nvm_prog_image_in_extended_dir(block.data(), size, kind->index, 0, 0, 0,
                                                       0);
  if (rc == kNoRoomBeside) rc = program_in_place(block, *kind, old);
  if (rc == kBlockLost)
    return fail(interp, "Failed to program user block !!\nThe old user block was lost.\n");
  if (rc != 0) return fail(interp, "Failed to program user block !!\n");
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
