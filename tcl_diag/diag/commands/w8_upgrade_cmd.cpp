/*
 * Runs one upgrade line: works out the kind of upload and the file name, reads the whole file into
 * memory, builds a header for it and hands both to secure_nvm_upgrade. W7 chips leave for their
 * own function before the line is examined. Once the file's size is known there is no early
 * return: the outcome is kept in status, so the buffer is freed and dump files set up here are
 * removed on the way out.
 */
#include "tcl_diag/diag/commands/w8_upgrade_cmd.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "Log/qndl_debug.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/w8_files.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "engine/engine_msg.h"
#include "engine/shown_names.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "tcl_diag/diag/upgrade46020/w7_upgrade_cmd.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

namespace {

// Kept until a dash word other than -F turns up, which is how a line with no image type is
// recognised.
constexpr uint32_t kKindUnset = 0xFFFFFFFF;

int usage(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  std::string text = "[-F] -<image_type> <filename>\nimage_type: -mfw, -mbi";
  for (const w8_image_row& row : g_image_table_w8) text += std::string(", ") + row.option;
  Tcl_WrongNumArgs(interp, 1, objv, text.c_str());
  W8LOG(1, "%s", text.c_str());
  return -1;
}

// Third-generation (W7) chips have a path of their own; the earlier 10G
// line chips (W5, W6) upload like the fourth generation.
bool is_w7() {
  return !COMMON_NVM_IS_W8() && (COMMON_NVM_IS_W7() || COMMON_NVM_IS_W7_46046());
}

}  // namespace

int tcl_al_nvm_upgrade_cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!interp || objc < 1 || !objv) return -1;
  if (is_w7()) return tcl_al_nvm_upgrade_cmd_w7(client_data, interp, objc, objv);
  if (objc < 3) {
    W8LOG(4, "Param Error objc (%u)", static_cast<unsigned>(objc));
    return usage(interp, objv);
  }
  bool validate = true;
  uint32_t kind = kKindUnset;
  // The last word is left out so that a file name starting with a dash is not read as an option.
  // For a single image the name looked up later is the word right before the file, so -F belongs
  // earlier: "-F -uba x" gives the option "-uba".
  for (int i = 1; i < objc - 1; ++i) {
    const char* word = Tcl_GetString(objv[i]);
    if (strcmp(word, "-F") == 0)
      validate = false;
    else if (word[0] == '-')
      kind = strcmp(word, "-mfw") == 0 ? kUpgradeMfwBundle : kUpgradeSingleImage;
  }
  const std::string option = Tcl_GetString(objv[objc - 2]);
  const std::string file = Tcl_GetString(objv[objc - 1]);
  // A line without an image type (only "-F" before the file) names nothing to upload.
  if (file.empty() || kind == kKindUnset) return usage(interp, objv);

  // Lines name the caller's file, not the copy of it the engine was handed.
  const std::string shown = engine_names::Shown(file.c_str());
  W8LOG(1, "File to upgrade (%s)", shown.c_str());
  uint32_t size = 0;
  const int size_rc = get_file_size(file.c_str(), &size);
  if (size_rc != 0) {
    W8LOG(4, "Couldn't find file named (%s)", shown.c_str());
    printfWrapper("Couldn't find file named %s\n", shown.c_str());
    return -1;
  }
  W8LOG(1, "Upgrade file size (%u), status (%u)", size, static_cast<unsigned>(size_rc));

  // Only a UBA upload on its own sets the dump files up and clears them; with g_is_in_upgrade set
  // they are left as found.
  const bool owns_dump_mode = option == "-uba" && !w8state::g_is_in_upgrade;
  if (owns_dump_mode) {
    remove_w8_dumps();
    use_ethtool_f_upgrade(interp, 0x700, true);
    W8LOG(1, "Use ethtool -f interface to write NVM CFG option?... (%s)",
          w8state::g_use_dump_files ? "true" : "false");
  }

  // Starts as a failure, so an unreadable file or an option missing from the image table needs no
  // assignment of its own.
  int status = -1;
  uint8_t* data = static_cast<uint8_t*>(os_if_zalloc(size));
  uint32_t bytes = 0;
  if (!data || read_bin_file(interp, file.c_str(), data, size, &bytes) != 0) {
    W8LOG(4, "Failed to read input file");
    printfWrapper("Failed to read input file\n");
  } else if (option == "-mbi") {
    status = 0;
  } else {
    uint32_t index = 0;
    // The lookup is skipped for an MFW bundle, which goes on with index 0.
    if (kind == kUpgradeSingleImage && find_image_in_table(option.c_str(), &index) != 0) {
      W8LOG(4, "Invalid file type, not found in table");
    } else {
      uint8_t header[32] = {};
      const uint8_t* h = create_image_header(data, bytes, index, kind, header);
      W8LOG(1,
            "file_size = %x, bytes_read = %x, buf = %p, p_image_hdr = %p, BUNDLE_MAGIC = %x, "
            "validate_version = %d\n",
            size, bytes, static_cast<void*>(data), static_cast<const void*>(h),
            w8engine::kBundleMagic, validate ? 1 : 0);
      // Without a header nothing is uploaded and the upgrade counts as failed.
      status = h ? secure_nvm_upgrade(interp, h, data, bytes, kind, validate) : -1;
      char text[512];
      if (status != 0) {
        snprintf(text, sizeof text, "\r\nUpgrading %s failed\r\n", shown.c_str());
        W8LOG(4, "%s", text);
        print_msg(text, 1);
      } else {
        uint32_t version = 0, date = 0;
        // One changed image makes the recorded package version untrue, so version and date are
        // passed as 0 after a success.
        access_mbi_version_w8(interp, &version, &date, true, 10);
        snprintf(text, sizeof text, "\r\nUpgrading %s is success\r\n", shown.c_str());
        W8LOG(1, "%s", text);
        print_msg(text, 6);
      }
    }
  }
  os_if_free(data);
  if (owns_dump_mode) {
    W8LOG(1, "Cleanup everything");
    remove_w8_dumps();
    ::unlink(w8store::vpd_copy_file());
    w8state::g_use_dump_files = false;
  }
  W8LOG(4, "Final status (%u)", static_cast<unsigned>(status));
  return status;
}
