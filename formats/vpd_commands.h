// The work of the engine's vpd read, write and show commands on the VPD of
// the selected 10G line adapter. The interpreter commands
// (tcl_al_vpd_read_cmd and the others) are thin wrappers: they turn their
// words into strings (the data word of a YB write as its byte array), read
// ::toe(IS_VPD_IMAGE) for the store, and put the result in the interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The 256-byte VPD block at NVM offset 0x540, or the "VPD" image of the
// extended directory (::toe(IS_VPD_IMAGE) non-zero).
enum class VpdStore { block, image };

constexpr uint32_t kVpdBlockNvmOffset = 0x540;

struct VpdCommandResult {
  std::string text;    // appended to the interpreter's result
  bool bytes = false;  // the text is a byte array (YB data)
};

// words: "read" and a field name. 0 or 1.
int vpd_read_cmd(VpdStore store, const std::vector<std::string>& words, VpdCommandResult& result);
// words: "write", a field name and the data. 0 or 1. On the image store the
// stored image is kept in memory until the new one is programmed and put
// back when programming fails.
int vpd_write_cmd(VpdStore store, const std::vector<std::string>& words,
                  VpdCommandResult& result);
// words: "show" and at most one more. 0 or 1.
int vpd_show_cmd(VpdStore store, const std::vector<std::string>& words, VpdCommandResult& result);
