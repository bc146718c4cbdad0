/*
 * Answers questions about the selected adapter from two live sources: the callback record
 * gpIVm2Nvm, for the chip id and register reads, and the interpreter array ::toe. Nothing is
 * cached, so changing FUNC_NUM at once changes the path, the port and the NVM offsets derived from
 * them. Chip predicates come first in most derivations, because the generations number their ports
 * differently. With no record, ::toe values read as 0 and register reads report failure.
 */
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"

#include <tcl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Log/qndl_debug.h"
#include "host/family46020_products.h"
#include "formats/vpd_block.h"
#include "engine/engine_console.h"
#include "foundation/crc32.h"
#include "engine/common_nvm.h"
#include "formats/nvm46020_layout.h"

namespace {

constexpr uint32_t kFourthGenFamily = 6;
constexpr uint32_t kChipTypeWren = 16;
constexpr uint32_t kChipTypeRook = 32;
constexpr uint32_t kChipTypeFinchP = 64;
constexpr uint32_t kPortModeReg = 0xA720;
constexpr uint32_t kPortModeStrapReg = 0xA750;
constexpr uint32_t kShmemBaseReg = 0xA2B4;

// Drops the low 12 bits and keeps the next 16: 0x12345678 gives 0x2345. Without a record the
// result is 0.
uint32_t chip_number() {
  return gpIVm2Nvm ? (gpIVm2Nvm->chip_id >> 12) & 0xFFFF : 0;
}

// The object still belongs to the interpreter and no reference is taken, so use it before anything
// can change the variable. A missing element gives null and leaves no error message in the
// interpreter.
Tcl_Obj* toe_element(const char* name) {
  if (!gpIVm2Nvm || !gpIVm2Nvm->interp) return nullptr;
  return Tcl_GetVar2Ex(gpIVm2Nvm->interp, "::toe", name, TCL_GLOBAL_ONLY);
}

// Decimal text elements: the leading digits, 0 when there are none.
uint32_t toe_text(const char* name) {
  Tcl_Obj* v = toe_element(name);
  if (!v) return 0;
  // Base 10 is fixed, so "12ab" reads as 12 and "0x10" as 0, whereas toe_integer reads "0x10" as
  // 16.
  return static_cast<uint32_t>(strtoul(Tcl_GetString(v), nullptr, 10));
}

// Integer elements through the interpreter's conversion.
uint64_t toe_integer(const char* name) {
  Tcl_Obj* v = toe_element(name);
  Tcl_WideInt value = 0;
  // The null interpreter keeps a failed conversion from leaving an error message; absent and
  // non-integer elements both become 0.
  if (!v || Tcl_GetWideIntFromObj(nullptr, v, &value) != TCL_OK) return 0;
  return static_cast<uint64_t>(value);
}

// Nonzero means failure. With no record or callback, value is left untouched, so callers
// initialise it first.
uint32_t read_reg(uint32_t reg, uint32_t* value) {
  const NVM_INTERFACE* rec = gpIVm2Nvm;
  if (!rec || !rec->td_read_reg32) return 1;
  return rec->td_read_reg32(rec->dev_selector, reg, value);
}

// PHY type of a port word; 0x0A00 is reported as 0x0900.
uint32_t phy_type(uint32_t word) {
  // For example 0x12340A05 masks to 0x0A00 and comes back as 0x0900, so callers have to compare
  // with 0x0900 for both types.
  uint32_t t = word & 0xFF00;
  return t == 0x0A00 ? 0x0900 : t;
}

}  // namespace

void nvm46020_log(const char* file, int line, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The finished text goes through "%s" so that percent signs in it are not taken as a format
  // again. Text beyond 1023 characters is cut.
  LogLineno(file, line).Print(4, "%s", text);
}

int COMMON_NVM_IS_W5x() { return COMMON_NVM_IS_W5() || COMMON_NVM_IS_W5H(); }
int COMMON_NVM_IS_W5() { return family46020::chip_in(family46020::kW5Chips, chip_number()); }
int COMMON_NVM_IS_W5H() { return family46020::chip_in(family46020::kW5HChips, chip_number()); }
int COMMON_NVM_IS_W6() { return family46020::chip_in(family46020::kW6Chips, chip_number()); }
int COMMON_NVM_IS_W7() { return family46020::chip_in(family46020::kW7Chips, chip_number()); }
int COMMON_NVM_IS_W7_46046() {
  return family46020::chip_in(family46020::kW7FourPortChips, chip_number());
}
int COMMON_NVM_IS_W8() { return toe_integer("NIC_TYPE") == kFourthGenFamily; }
// CHIP_TYPE counts only once NIC_TYPE has matched, so the same number on another family selects
// nothing.
int COMMON_NVM_IS_W8_WREN() { return COMMON_NVM_IS_W8() && toe_integer("CHIP_TYPE") == kChipTypeWren; }
int COMMON_NVM_IS_W8_ROOK() { return COMMON_NVM_IS_W8() && toe_integer("CHIP_TYPE") == kChipTypeRook; }
int COMMON_NVM_IS_W8_FINCHP() {
  return COMMON_NVM_IS_W8() && toe_integer("CHIP_TYPE") == kChipTypeFinchP;
}

uint32_t COMMON_NVM_FUNC_NUM() { return toe_text("FUNC_NUM"); }
// The path is the low bit of the function number, so function 3 is on path 1; W5x chips have path
// 0 only.
uint32_t DG_PATH_NUM() { return COMMON_NVM_IS_W5x() ? 0 : COMMON_NVM_FUNC_NUM() & 1; }
uint32_t COMMON_NVM_PCI_DEV_NUM() { return toe_text("PCI_DEV_NUM"); }
uint32_t COMMON_NVM_PCI_BUS_NUM() { return toe_text("BUS"); }
uint32_t COMMON_NVM_PCI_DOMAIN_NUM() { return toe_text("DOMAIN_NUM"); }
uint32_t GET_OVMAPI_HANDLE() { return toe_text("OVMAPI_HANDLE"); }
uint32_t COMMON_NVM_NUM_PORTS() { return COMMON_NVM_IS_W8() ? toe_text("PORT_CNT") : 1; }
// A null out just tests for presence. An element without leading digits still returns true, with
// 0; when the element is absent, out is not written.
bool common_nvm_toe_decimal(const char* name, uint32_t* out) {
  if (!toe_element(name)) return false;
  if (out) *out = toe_text(name);
  return true;
}
uint64_t common_nvm_nvm_size() { return toe_integer("NVM_SIZE"); }

uint32_t common_nvm_device_id() { return static_cast<uint32_t>(toe_integer("DID")); }

void common_nvm_chip_rev(char* out, uint32_t size) {
  if (!out || size == 0) return;
  Tcl_Obj* v = toe_element("CHIP_REV");
  snprintf(out, size, "%s", v ? Tcl_GetString(v) : "");
}

int common_nvm_get_func_num(uint32_t* out) {
  *out = COMMON_NVM_FUNC_NUM();
  return 0;
}

int common_nvm_get_path_num(uint32_t* out) {
  *out = DG_PATH_NUM();
  return 0;
}

// Bit 0 of the first register decides whether its bit 1 is the answer; otherwise bit 0 of the
// strap register is. A mode of 3 gives 1, a mode of 1 gives 0, and a mode of 2 goes on to the
// strap. On failure out is not written.
int common_nvm_is_4port(int32_t* out) {
  if (COMMON_NVM_IS_W5x()) {
    *out = 0;
    return 0;
  }
  uint32_t mode = 0;
  if (read_reg(kPortModeReg, &mode) != 0) return -1;
  if (mode & 1) {
    *out = (mode >> 1) & 1;
    return 0;
  }
  uint32_t strap = 0;
  if (read_reg(kPortModeStrapReg, &strap) != 0) return -1;
  *out = strap & 1;
  return 0;
}

// On four-port boards bit 1 of the function is the port while bit 0 is the path, so function 2 is
// port 1 on path 0. Fourth-generation chips use the remainder instead: function 5 with 2 ports is
// port 1. Only the remaining chips need register reads, and so can fail.
int common_nvm_get_port_num(uint32_t* out) {
  const uint32_t func = COMMON_NVM_FUNC_NUM();
  if (COMMON_NVM_IS_W5x()) {
    *out = func & 1;
    return 0;
  }
  if (COMMON_NVM_IS_W8()) {
    // A fourth-generation device reporting no ports counts as one.
    const uint32_t ports = COMMON_NVM_NUM_PORTS();
    *out = ports ? func % ports : 0;
    return 0;
  }
  int32_t four = 0;
  int rc = common_nvm_is_4port(&four);
  if (rc != 0) return rc;
  *out = four ? (func >> 1) & 1 : 0;
  return 0;
}

uint32_t dg_number_of_morvent_functions() {
  int32_t four = 0;
  // A failed register read is not reported; the count then comes from PORT_CNT, as on a board
  // without four ports.
  if (common_nvm_is_4port(&four) == 0 && four) return 4;
  return toe_text("PORT_CNT");
}

uint32_t common_nvm_number_of_morvent_functions() { return dg_number_of_morvent_functions(); }

// Moves FUNC_NUM on within its group: four-port boards cycle 0, 1, 2, 3, 0 and others swap 0 with
// 1. The port mode and current port are read first, so a failure there leaves FUNC_NUM alone. The
// last port lookup runs for the new function, and its failure returns -1 with the new number
// already set.
int common_nvm_select_other_func() {
  int32_t four = 0;
  int rc = common_nvm_is_4port(&four);
  if (rc != 0) return rc;
  const uint32_t func = COMMON_NVM_FUNC_NUM();
  uint32_t port = 0;
  rc = common_nvm_get_port_num(&port);
  if (rc != 0) return rc;
  uint32_t next;
  if (four)
    next = (func & 3) == 3 ? func - 3 : func + 1;
  else
    next = (func & 1) ? func - 1 : func + 1;
  // Checked here because the setter returns nothing and silently ignores a missing interpreter.
  if (!gpIVm2Nvm || !gpIVm2Nvm->interp) return -1;
  common_nvm_set_func_num(next);
  return common_nvm_get_port_num(&port) == 0 ? 0 : -1;
}

void common_nvm_set_func_num(uint32_t func) {
  if (!gpIVm2Nvm || !gpIVm2Nvm->interp) return;
  char text[16];
  // Written as decimal because toe_text reads it back in base 10.
  snprintf(text, sizeof text, "%u", func);
  Tcl_SetVar2(gpIVm2Nvm->interp, "::toe", "FUNC_NUM", text, TCL_GLOBAL_ONLY);
}

void common_nvm_memset(void* buffer, uint8_t value, uint32_t byte_cnt) {
  if (buffer) memset(buffer, value, byte_cnt);
}

// Returns dst even when a null pointer made it skip the copy. The two ranges must not overlap.
void* common_nvm_memcpy(void* dst, const void* src, uint32_t byte_cnt) {
  if (dst && src) memcpy(dst, src, byte_cnt);
  return dst;
}

// A request for 0 bytes still allocates 1, so null means only that memory ran out. Release the
// buffer with common_nvm_free_virt, which takes the address as an integer.
void* common_nvm_alloc_virt(uint32_t byte_cnt) { return malloc(byte_cnt ? byte_cnt : 1); }

void common_nvm_free_virt(uint64_t buffer) {
  free(reinterpret_cast<void*>(static_cast<uintptr_t>(buffer)));
}

// Only whole words are swapped: for 10 bytes it handles 2 words, returns 2 and leaves the last 2
// bytes alone.
uint32_t common_nvm_swap_bytes(uint32_t* words, uint32_t byte_cnt) {
  if (words) Swap_Buffer(words, byte_cnt / 4);
  return byte_cnt / 4;
}

void common_nvm_vpd_set_defaults(_vpd_info_t* record, uint32_t mask) {
  dg_vpd_set_defaults(record, mask);
}

namespace {

// NVM offset of a port word kind (1 to 5) for the current port and path.
int port_word_offset(uint32_t kind, uint32_t* offset) {
  uint32_t port = 0;
  if (common_nvm_get_port_num(&port) != 0) return -1;
  const bool path1 = DG_PATH_NUM() != 0;
  const uint32_t section = (path1 ? nvm46020::kPath1MfgCfg : nvm46020::kPath0MfgCfg) +
                           nvm46020::kPortHwSectionOffset +
                           nvm46020::kPortHwSectionSize * port;
  // Kinds 1 to 4 lie in the current port's hardware section; kind 5 is the start of the path's
  // feature block and does not depend on the port.
  switch (kind) {
    case 1: *offset = section; return 0;
    case 2: *offset = section + 4; return 0;
    case 3: *offset = section + 384; return 0;
    case 4: *offset = section + 52; return 0;
    case 5: *offset = path1 ? nvm46020::kPath1FeatCfg : nvm46020::kPath0FeatCfg; return 0;
    default: return -1;
  }
}

// The port's external PHY word at shared-memory offset.
uint32_t shmem_phy_word(uint32_t port, uint32_t block_offset, uint32_t* word) {
  uint32_t base = 0;
  if (read_reg(kShmemBaseReg, &base) != 0) return 1;
  // With block_offset 384, port 0 reads base + 436 and port 1 base + 836, the same word
  // check_46020_ext_phy_type tries first.
  return read_reg(base + 52 + 400 * port + block_offset, word);
}

}  // namespace

// The record argument is ignored; registers are read through gpIVm2Nvm. The second PHY word is
// read only if the first does not match, and 0 stands for both a mismatch and a failed read.
int check_46020_ext_phy_type(NVM_INTERFACE, uint32_t port, uint32_t wanted) {
  uint32_t base = 0;
  if (read_reg(kShmemBaseReg, &base) != 0) return 0;
  uint32_t word = 0;
  if (read_reg(base + 436 + 400 * port, &word) != 0) {
    printfWrapper("Failed to read external PHY type.\n");
    return 0;
  }
  if (phy_type(word) == wanted) return 1;
  if (read_reg(base + 412 + 400 * port, &word) != 0) {
    printfWrapper("Failed to read external PHY2 type.\n");
    return 0;
  }
  return phy_type(word) == wanted ? 1 : 0;
}

int get_46020_ext_phy_type(NVM_INTERFACE, uint32_t port, uint32_t* type) {
  if (!type) return -1;
  *type = 0;
  uint32_t word = 0;
  if (shmem_phy_word(port, 384, &word) != 0) {
    printfWrapper("Failed to read external PHY type.\n");
    return -1;
  }
  *type = phy_type(word);
  return 0;
}

int get_46020_NVM_offset(NVM_INTERFACE, uint32_t kind, uint32_t* offset) {
  if (!offset) return -1;
  *offset = 0;
  // Narrower than get_46020_NVM_data, which also takes kinds 4 and 5.
  if (kind < 1 || kind > 3) return -1;
  return port_word_offset(kind, offset);
}


int get_46020_NVM_data(NVM_INTERFACE, uint32_t kind, uint8_t* image, uint32_t size,
                       uint32_t* value) {
  if (!value) return -1;
  *value = 0;
  uint32_t offset = 0;
  if (kind < 1 || kind > 5 || port_word_offset(kind, &offset) != 0) return -1;
  uint32_t word = 0;
  if (image) {
    // As stored in the image: no byte-order change.
    if (uint64_t(offset) + 4 > size) return -1;
    // memcpy is used because the byte buffer need not be word-aligned. The bounds test above adds
    // in 64 bits, so a large offset cannot wrap round and pass.
    memcpy(&word, image + offset, 4);
  } else if (common_nvm_read_nvram(offset, &word, 4, true) != 0) {
    return -1;
  }
  *value = kind == 3 ? phy_type(word) : word;
  return 0;
}

int common_nvm_write_nvm_cfg_finchp(FWUPG_CFG_DATA* rows, uint32_t count) {
  // Starting at -1 sends null rows or a missing callback down the same logged failure path as a
  // failed write.
  int status = -1;
  if (rows && gpIVm2Nvm && gpIVm2Nvm->write_nvm_cfg)
    status = gpIVm2Nvm->write_nvm_cfg(gpIVm2Nvm->dev_selector, rows, count);
  if (status == 0) return 0;
  NVM46020_LOG("Writing to NVM CFG failed with status(%d)", status);
  return -1;
}

// Only the low 8 bits of the callback's result count as status, so 0x1FF is logged as 255, the
// value also used when there is no callback.
int common_nvm_read_nvm_cfg_finchp(FWUPG_CFG_DATA* rows, uint32_t count) {
  uint32_t status = 255;
  if (rows && gpIVm2Nvm && gpIVm2Nvm->read_nvm_cfg)
    status = gpIVm2Nvm->read_nvm_cfg(gpIVm2Nvm->dev_selector, rows, count) & 0xFF;
  if (status == 0) return 0;
  NVM46020_LOG("Reading from NVM CFG failed with status(%d)", static_cast<int>(status));
  return -1;
}
