/*
 * Handles two Tcl commands on the selected adapter and switches adapters through a script
 * callback. The user block command creates a zero-filled block or enlarges an existing one with
 * its contents kept at the front: it reads the old data, clears the directory entry, creates the
 * larger block and restores the old one on failure. The VPD command loads the configuration and
 * prints the fields that are not empty.
 */
#include "nvm3410/usrblk.h"

#include <cstdio>
#include <string>
#include <vector>

#include "nvm3410/cfg_model.h"
#include "nvm3410/engine_env.h"
#include "nvm3410/layout.h"
#include "nvm3410/placement.h"
#include "engine/engine_console.h"

namespace nvm3410 {

int toe_nvm_usrblk_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) {
    append_result(rec, "Failed to locate device.");
    return 1;
  }
  if (objc != 2) {
    if (rec.interp && objv && objc >= 1) Tcl_WrongNumArgs(rec.interp, 1, objv, "size");
    return 1;
  }
  int size = 0;
  if (Tcl_GetIntFromObj(rec.interp, objv[1], &size) != TCL_OK || size < 0) return 1;
  if (size % 4) {
    append_result(rec, "Byte count must be a multiple of four bytes.");
    return 1;
  }
  std::vector<uint8_t> buf(size_t(size), 0);
  uint32_t index = 0;
  int rc = 0;
  if (nvm_find_dir_entry_internal(rec, kTypeUserBlock, &index) != 0) {
    rc = create_user_block(rec, buf.data(), uint32_t(size));
  } else {
    uint32_t offset = 0, count = 0, sram = 0, type = 0, env = 0;
    if (nvm_get_dir_info_internal(rec, index, &offset, &count, &sram, &type, &env) != 0) {
      append_result(rec, "Error reading NVRAM.");
      return 1;
    }
    // The directory count includes the trailing CRC word, so a count of 260 means 256 data bytes.
    // A request for 256 is then refused like a smaller one, which also keeps the copy into buf
    // within its size.
    const uint32_t data = count >= 4 ? count - 4 : 0;
    if (data >= uint32_t(size)) {
      append_result(rec, "A bigger user block exists.");
      clear_gbuf();
      return 1;
    }
    std::vector<uint32_t> words(data / 4);
    if (data && !nvm_read_blk(rec, dev, offset, data, words.data())) {
      append_result(rec, "Error reading NVRAM.");
      clear_gbuf();
      return 1;
    }
    // Bytes of buf past the old data stay zero and become the added space.
    for (uint32_t i = 0; i < words.size(); ++i) u32_to_array(0, buf.data(), 4 * i, words[i]);
    // On a failure the old block stays the user block: its entry comes back
    // while its bytes still hold, else its data is written again.
    auto put_back = [&] {
      // The CRC decides because a failed creation may have overwritten the old area. buf still
      // begins with the old data, so its first data bytes can rebuild the block.
      uint32_t computed = 0, stored = 0;
      const bool intact = compute_image_crc(rec, offset, count, &computed, &stored) == 0 &&
                          computed == stored;
      if (!intact || update_dir_entry(rec, index, offset, count, sram, type, env) != 0)
        create_user_block(rec, buf.data(), data);
    };
    // From here until the creation succeeds the old block has no directory entry, so each failure
    // has to go through put_back.
    if (update_dir_entry(rec, index, 0, 0, 0, 0, 0) != 0) {
      put_back();
      clear_gbuf();
      return 1;
    }
    rc = create_user_block(rec, buf.data(), uint32_t(size));
    if (rc != 0) put_back();
  }
  clear_gbuf();
  return rc ? 1 : 0;
}

int toe_nvm_vpd_show_cmd(NVM_INTERFACE rec, int, Tcl_Obj* const[]) {
  _nvm_cfg_t cfg;
  const int rc = load_cfg(rec, &cfg);
  if (rc != 0) return rc;
  const _vpd_info_t& v = cfg.vpd;
  printfWrapper("VPD information :\n");
  if (v.product_name[0]) printfWrapper("Product Name: %s\n", v.product_name);
  // The serial number under its own label.
  if (v.serial_number[0]) printfWrapper("Serial Number: %s\n", v.serial_number);
  if (v.v0[0]) printfWrapper("VPD (V0): %s\n", v.v0);
  if (v.v1[0]) printfWrapper("VPD (V1): %s\n", v.v1);
  if (v.yb_len) {
    std::string line = "VPD (YB): ";
    char cell[8];
    // The array size bounds the loop too, in case yb_len is larger.
    for (uint32_t i = 0; i < v.yb_len && i < sizeof v.yb; ++i) {
      snprintf(cell, sizeof cell, "0x%x ", v.yb[i]);
      line += cell;
    }
    printfWrapper("%s\n", line.c_str());
  }
  return 0;
}

int exec_dev(NVM_INTERFACE rec, int dev) {
  char script[64];
  snprintf(script, sizeof script, "device %d -no_display", dev);
  if (!rec.tm_exec_cmd) return TCL_ERROR;
  return rec.tm_exec_cmd(rec.interp, script, 0);
}

}  // namespace nvm3410
