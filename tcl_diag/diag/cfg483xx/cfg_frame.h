// What the fourth-generation configuration operations share: the dump-mode
// frame (configuration images from files split out of a register dump when
// the driver gives no NVM access) and a whole configuration image held as
// host-order words for the option switch.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace w8cfg {

// Sections the dump-mode probe splits out.
constexpr uint32_t kDumpCfgDefaultMeta = 0x700;
constexpr uint32_t kDumpCfgMeta = 0x500;
constexpr uint32_t kDumpCfgDefault = 0x300;
constexpr uint32_t kDumpCfg = 0x100;

enum class FrameUse { write, read, read_write };

// Runs the dump-mode probe on entry (not during an MBI upgrade, which owns
// dump mode, unless always is set and the upgrade has not switched it on)
// and, when it ran and dump mode is on, removes the dump files and the VPD
// copy and switches dump mode off on every way out.
class DumpFrame {
 public:
  DumpFrame(Tcl_Interp* interp, uint32_t selector, bool copy_vpd, FrameUse use,
            bool always = false);
  ~DumpFrame();
  DumpFrame(const DumpFrame&) = delete;
  DumpFrame& operator=(const DumpFrame&) = delete;

 private:
  bool ran_ = false;
};

// The VPD file to read in dump mode, else null (read the NVM).
const char* vpd_file_in_dump_mode();

// A whole configuration image (NVM_CFG1 or DEFAULT_CFG) as host-order words.
struct CfgImage {
  std::vector<uint32_t> words;

  // False when the image is missing, unreadable or shorter than a whole
  // image (a short image is never stored back padded).
  bool load(Tcl_Interp* interp, uint32_t type);
  void from_bytes(const uint8_t* bytes);
  std::vector<uint8_t> bytes() const;
  int store(Tcl_Interp* interp, uint32_t type) const;
  // Through nvm_store_image with the image-table option ("-cfg", "-def_cfg").
  int store_as(Tcl_Interp* interp, const char* option) const;

  uint32_t* data() { return words.data(); }
  uint32_t& word(uint32_t byte_offset) { return words[byte_offset / 4]; }
  uint32_t word(uint32_t byte_offset) const { return words[byte_offset / 4]; }
  uint32_t get(uint32_t byte_offset, uint32_t low, uint32_t width) const;
  // Clears the field and ORs in the value cut to the field's width.
  void set(uint32_t byte_offset, uint32_t low, uint32_t width, uint64_t value);
  // The two MAC words at a section offset as one 48-bit value and back.
  uint64_t mac(uint32_t byte_offset) const;
  void set_mac(uint32_t byte_offset, uint64_t value);
  // The 16 serial bytes as text (terminated), and written (NUL padded).
  std::string serial() const;
  void set_serial(const std::string& text);
};

// The META image as text (up to its first NUL); false when missing.
bool load_meta(Tcl_Interp* interp, std::string& text);

// Section starts.
constexpr uint32_t port_at(uint32_t port, uint32_t offset) { return 0x230 + 600 * port + offset; }
constexpr uint32_t func_at(uint32_t func, uint32_t offset) { return 0xB90 + 80 * func + offset; }

// Port count for the whole-board loops: COMMON_NVM_NUM_PORTS, where 0 or more
// than 4 counts as 2.
uint32_t board_ports(Tcl_Interp* interp);

// The section of physical function pf (interleaved except on Wren).
uint32_t shmem_func(Tcl_Interp* interp, uint32_t pf);

bool is_rook(Tcl_Interp* interp);
bool is_wren(Tcl_Interp* interp);
bool is_finchp(Tcl_Interp* interp);

}  // namespace w8cfg
