/*
 * Supplies the fixed image and block tables and the lookups, checks and conversions that the
 * placement and configuration code builds on. A typical caller finds a directory index by type,
 * then passes it to nvm_get_dir_info_internal for the offset and size. Device routines first call
 * prepare_device to get the device number and then read NVM as 32-bit words. The host file
 * routines are separate from the device; read_from_vnvm_file uses them to fill g_buf and
 * g_file_size, the state shared here, and clear_gbuf empties both.
 */
#include "nvm3410/layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/crc32.h"
#include "formats/vpd_block.h"
#include "nvm3410/engine_env.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/w8_files.h"

namespace nvm3410 {

// Row order must match ImgRowIndex, and a second port's configuration row must directly follow the
// first's, as preserve_ib_feb_cfg steps to it with row + 1. Types are unique, with bit 0 as part
// of the type: 0x10000000 is UBA while 0x10000001 is FEB_CFG. Tags are not unique: ISB_CFG and
// ISB_CFG2 share one, so a search by tag has to settle for the first row.
const ImgRow img_table[kImgRows] = {
    {"BC1", "-bc1", kExecMcp, 0xF0000000, 0x31636200},
    {"BC2", "-bc2", kExecMcp, 0x00000000, 0x32636200},
    {"UBA", "-uba", kExecHost, 0x10000000, 0x61627500},
    {"L2_RXP", "-rxp", 0x05000000, 0x20000000, 0x7872326C},
    {"ISCSI_B", "-ib", kExecHost, 0xD0000000, 0x62690000},
    {"ISB_CFG", "", kExecHost, 0xC0000000, 0x63626900},
    {"ISB_CFG2", "", kExecHost, 0xE0000000, 0x63626900},
    {"ISB_CPRG", "", kExecHost, 0xB0000000, 0x70636269},
    {"IPMI_CFG", "", kExecMcp, 0x70000000, 0x63706900},
    {"IPMI_INIT", "", kExecMcp, 0x80000000, 0x69706900},
    {"IPMI_SERV", "", kExecMcp, 0x90000000, 0x73706900},
    {"OMX", "-omx", kExecMcp, 0x30000000, 0x646D6900},
    {"NCSI_CMN", "", kExecMcp, 0x40000000, 0x6D63636E},
    {"NCSI_XLIB", "", kExecMcp, 0x50000000, 0x786C636E},
    {"NCSI_ELIB", "", kExecMcp, 0x60000000, 0x656C636E},
    {"USR_BLK", "", kExecHost, 0xA0000000, 0x60627275},
    {"FCOE_B", "-feb", kExecHost, 0x20000001, 0x62656600},
    {"FEB_CFG", "", kExecHost, 0x10000001, 0x63626566},
    {"FEB_CFG2", "", kExecHost, 0x30000001, 0x63626566},
    {"FEB_CPRG", "", kExecHost, 0x00000001, 0x70626566},
    {"KCF", "-kcf", kExecHost, 0x40000001, 0x66636B00},
};

// The blocks lie back to back: 0x014 + 0xEC gives 0x100, where HW_INFO starts.
const BlockRow block_table[4] = {
    {"BOOTSTRAP", 0x000, 0x14},
    {"DIRECTORY", 0x014, 0xEC},
    {"HW_INFO", 0x100, 0x100},
    {"FEAT_INFO", 0x200, 0x100},
};

// Takes the field already shifted down: kExecMcp, 0x07000000, becomes 7 and gives "MCP".
const char* exec_env_name(uint32_t env) {
  static const char* const fixed[10] = {"NONE", "HOST", "TXP", "TPAT", "COM",
                                        "RXP",  "CP",   "MCP", "RV2P1", "RV2P2"};
  return env < 10 ? fixed[env] : "UNKNOWN";
}

// Continues from *reg and writes the register back, so a block can be fed in pieces. The caller
// seeds it with 0xFFFFFFFF and turns the final value into the stored form with crc_word_of. A tail
// shorter than four bytes is ignored.
int compute_crc(Tcl_Interp*, const uint32_t* words, uint32_t byte_count, int swap,
                uint32_t* reg) {
  uint32_t r = *reg;
  for (uint32_t i = 0; i < byte_count / 4; ++i) {
    uint32_t w = words[i];
    if (swap) w = SwapByteU32(w);
    // The high byte goes first whatever the host's byte order: 0x12345678 is fed as 12 34 56 78.
    const uint8_t bytes[4] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16),
                              static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
    r = KQComputeCrc32(bytes, 4, r);
  }
  *reg = r;
  return 0;
}

// Treats the last word of the range as the stored CRC and runs over what precedes it. For the
// directory, 0xEC bytes from 0x014, that is 0xE8 bytes, with the CRC at 0x0FC. A return of 0 means
// both values were obtained, not that they agree; the caller compares them.
int compute_image_crc(NVM_INTERFACE rec, uint32_t offset, uint32_t byte_count,
                      uint32_t* computed, uint32_t* stored) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) return -1;
  if (byte_count < 4 || byte_count % 4) return -1;
  std::vector<uint32_t> words(byte_count / 4);
  if (!nvm_read_blk(rec, dev, offset, byte_count, words.data())) return -1;
  uint32_t reg = 0xFFFFFFFF;
  compute_crc(rec.interp, words.data(), byte_count - 4, 0, &reg);
  if (computed) *computed = crc_word_of(reg);
  if (stored) *stored = words.back();
  return 0;
}

namespace {

// The attribute is the second word of an entry, so entry 2 is read at 0x014 + 4 + 24 = 0x030.
bool entry_attr(const NVM_INTERFACE& rec, uint32_t dev, uint32_t i, uint32_t* attr) {
  return nvm_read32(rec, dev, kDirOffset + 4 + kDirEntrySize * i, attr);
}

}  // namespace

// The index tells two failures apart: 0xFFFFFFFF after a full scan without a match, but 0 when the
// type is refused, the device is not found or a read fails. preserve_ib_feb_cfg depends on this
// difference.
int nvm_find_dir_entry_internal(NVM_INTERFACE rec, uint32_t type, uint32_t* index) {
  if (index) *index = 0;
  // Boot code is located through the bootstrap record, not through the directory.
  if (type >= kTypeBootCode) return -1;
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) return -1;
  for (uint32_t i = 0; i < kDirEntries; ++i) {
    uint32_t attr = 0;
    if (!entry_attr(rec, dev, i, &attr)) return -1;
    // Without the byte count test, a zeroed free entry would match BC2, whose type is 0.
    if ((attr & kByteCountMask) && (attr & kTypeMask) == type) {
      if (index) *index = i;
      return 0;
    }
  }
  if (index) *index = 0xFFFFFFFF;
  return -1;
}

int nvm_find_dir_entry(Tcl_Interp* interp, uint32_t type, uint32_t* index) {
  return nvm_find_dir_entry_internal(nvm_interface(interp), type, index);
}

bool locate_dir_entry(const NVM_INTERFACE& rec, uint32_t index, uint32_t* dev) {
  if (index >= kDirEntries) {
    fail(rec, kCodeDirNotFound, "Invalid NVM directory index.");
    return false;
  }
  if (!prepare_device(rec, dev)) {
    fail(rec, kCodeNoAdapter, "Failed to locate device.");
    return false;
  }
  return true;
}

// Any output pointer may be null. The entry is returned as it stands, even if its byte count is 0,
// and exec_env stays in bits 27-24, so it needs shifting before exec_env_name.
int nvm_get_dir_info_internal(NVM_INTERFACE rec, uint32_t index, uint32_t* offset,
                              uint32_t* byte_count, uint32_t* sram, uint32_t* type,
                              uint32_t* exec_env) {
  uint32_t dev = 0;
  if (!locate_dir_entry(rec, index, &dev)) return -1;
  uint32_t e[3] = {};
  if (!nvm_read_blk(rec, dev, kDirOffset + kDirEntrySize * index, kDirEntrySize, e)) {
    fail(rec, kCodeReadFailed, "NVM read failed.");
    return -1;
  }
  if (sram) *sram = e[0];
  // The attribute word packs three fields: 0x77000228 splits into type 0x70000000, environment
  // 0x07000000 and a byte count of 0x228, or 552.
  if (type) *type = e[1] & kTypeMask;
  if (exec_env) *exec_env = e[1] & kExecEnvMask;
  if (byte_count) *byte_count = e[1] & kByteCountMask;
  if (offset) *offset = e[2];
  return 0;
}

int nvm_get_dir_info(Tcl_Interp* interp, uint32_t index, uint32_t* offset, uint32_t* byte_count,
                     uint32_t* sram, uint32_t* type, uint32_t* exec_env) {
  return nvm_get_dir_info_internal(nvm_interface(interp), index, offset, byte_count, sram, type,
                                   exec_env);
}

// Returns -1 both when the directory is full and when a read fails, leaving *index untouched in
// either case.
int find_empty_entry(NVM_INTERFACE rec, uint32_t* index) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) return -1;
  for (uint32_t i = 0; i < kDirEntries; ++i) {
    uint32_t attr = 0;
    if (!entry_attr(rec, dev, i, &attr)) return -1;
    if ((attr & kByteCountMask) == 0) {
      if (index) *index = i;
      return 0;
    }
  }
  return -1;
}

namespace {
// A failed lookup counts as "not present", so the util_has routines cannot report a read error.
int has_type(const NVM_INTERFACE& rec, uint32_t type) {
  uint32_t index = 0;
  return nvm_find_dir_entry_internal(rec, type, &index) == 0 ? 1 : 0;
}
}  // namespace

int util_hasPXE(NVM_INTERFACE rec) { return has_type(rec, kTypeUba); }
int util_hasNCSI(NVM_INTERFACE rec) { return has_type(rec, kTypeNcsiCmn); }
int util_hasOMX(NVM_INTERFACE rec) { return has_type(rec, kTypeOmx); }

int util_hasIPMI(NVM_INTERFACE rec) {
  if (!has_type(rec, kTypeIpmiCfg) || !has_type(rec, kTypeIpmiInit)) return 0;
  // A dual-port board passes with the configuration and init images alone; a single-port board
  // needs IPMI_SERV as well.
  if (is_dual_port(board_of(rec))) return 1;
  return has_type(rec, kTypeIpmiServ);
}

namespace {
bool buffered(const NVM_INTERFACE& rec) { return toe_text(rec, "NVM_TYPE") == "BUFFERED"; }
}  // namespace

// Buffered flash has 264-byte pages placed at 512-byte steps in physical addresses. Physical 1034
// is page 2, byte 10, so it becomes 2 * 264 + 10 = 538, and xlate_flash_phy_addr turns 538 back
// into 1034. The two are inverse only for physical addresses whose offset in the page is below
// 264. A nonzero force converts without looking at the NVM type.
uint32_t xlate_flash_virt_addr(NVM_INTERFACE rec, uint32_t physical, int force) {
  if (!force && !buffered(rec)) return physical;
  return (physical / 512) * 264 + physical % 512;
}

uint32_t xlate_flash_phy_addr(NVM_INTERFACE rec, uint32_t linear, int force) {
  if (!force && !buffered(rec)) return linear;
  return (linear / 264) * 512 + linear % 264;
}

// The flat size runs from the first section's load address to the highest section end. With a base
// of 0x08000000 and the highest section loading 0x200 bytes at 0x08001000, it is 0x1200.
uint32_t fw_size(NVM_INTERFACE, const uint8_t* buffer, uint32_t length) {
  // Magic, flag, two words, five descriptors of three words, and the sixth
  // when the flag says so: without it, its place holds section bytes.
  if (!buffer || length < 19 * 4) return 0;
  if (u32_from_array(0, buffer, 0) != kSectionedMagic) return 0;
  const uint32_t sections = u32_from_array(0, buffer, 4) ? 6 : 5;
  // Five descriptors need 76 bytes, six need 88, so the length is checked again once the count is
  // known.
  if (length < (4 + 3 * sections) * 4) return 0;
  const uint64_t base = u32_from_array(0, buffer, 5 * 4);
  uint64_t top = 0;
  for (uint32_t s = 0; s < sections; ++s) {
    const uint32_t at = (4 + 3 * s) * 4;
    // Load address plus byte count is summed in 64 bits, so that a section near the top of the
    // address range does not wrap to a small end.
    const uint64_t end = uint64_t(u32_from_array(0, buffer, at + 4)) +
                         u32_from_array(0, buffer, at + 8);
    if (end > top) top = end;
  }
  if (top <= base || top - base > UINT32_MAX) return 0;
  return static_cast<uint32_t>(top - base);
}

// Needs four readable bytes at offset but no alignment. With big_endian zero the bytes are taken
// in host order.
uint32_t u32_from_array(int big_endian, const uint8_t* buffer, uint32_t offset) {
  const uint8_t* p = buffer + offset;
  if (big_endian) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void u32_to_array(int big_endian, uint8_t* buffer, uint32_t offset, uint32_t value) {
  uint8_t* p = buffer + offset;
  if (big_endian) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
    return;
  }
  memcpy(p, &value, 4);
}

// Works in place on whole words, making each word's first byte in memory its most significant one;
// on a little-endian host this reverses the word.
void swap_bytes(uint32_t* words, uint32_t byte_count) {
  for (uint32_t i = 0; i < byte_count / 4; ++i) {
    uint8_t b[4];
    memcpy(b, &words[i], 4);
    words[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
}

// Runs without an interpreter, so failures come back purely as the return code. Each non-null
// output buffer must have room for the whole text and its terminator.
int nvm_get_vpd_info(uint32_t dev, char* manufacturer, char* v0) {
  NVM_INTERFACE rec = nvm_interface(nullptr);
  uint32_t words[kBlockLength / 4] = {};
  if (!rec.td_read_nv_mem_blk) return kCodeReadFailed;
  const uint32_t status = rec.td_read_nv_mem_blk(dev, kVpdOffset, kBlockLength, words, false);
  if (status != 0) return static_cast<int>(status);
  uint8_t block[kBlockLength];
  memcpy(block, words, sizeof block);
  _vpd_info_t info;
  get_vpd_info(&info, block, 0);
  if (manufacturer) strcpy(manufacturer, info.manufacturing_id);
  if (v0) strcpy(v0, info.v0);
  return 0;
}

// Caller files (images, dumps) are the caller's own: opened as named, a
// link included, but only a regular file is read. Reads what the file holds,
// at most length bytes; the caller's buffer keeps its zeros past the end.
int read_bin_file(NVM_INTERFACE, const char* path, uint8_t* buffer, uint32_t length,
                  uint32_t* read_length) {
  if (!path || !buffer || !read_length || length == 0) return 1;
  *read_length = 0;
  // Non-blocking: a FIFO planted under the name must not hang the open.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return 1;
  }
  const uint32_t want = uint32_t(std::min<uint64_t>(uint64_t(st.st_size), length));
  uint32_t got = 0;
  // read may deliver less than asked for, so the loop continues until the wanted count is reached.
  // A file that shrinks meanwhile ends it early; the result is then 1, with the bytes obtained in
  // *read_length.
  while (got < want) {
    const ssize_t n = ::read(fd, buffer + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  ::close(fd);
  *read_length = got;
  return got == want ? 0 : 1;
}

int write_bin_file(NVM_INTERFACE, const char* path, const uint8_t* data, uint32_t length,
                   uint32_t* written) {
  if (!path || (!data && length) || !written) return 1;
  *written = 0;
  // An existing file is emptied at this point, so a later write error leaves it short. O_NOFOLLOW
  // makes the open fail if the last part of the path is a symbolic link, and a new file is
  // accessible to its owner alone.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 1;
  uint32_t put = 0;
  while (put < length) {
    const ssize_t n = ::write(fd, data + put, length - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<uint32_t>(n);
  }
  // Some write errors surface only at close, so a failed close counts as a failed write.
  const bool closed = ::close(fd) == 0;
  *written = put;
  return put == length && closed ? 0 : 1;
}

// While a file is loaded, g_buf is four zero bytes longer than g_file_size, which holds the size
// rounded up to whole words.
std::vector<uint8_t> g_buf;
uint32_t g_file_size = 0;

int read_from_vnvm_file(NVM_INTERFACE rec, const char* path) {
  uint32_t size = 0;
  if (get_file_size(path, &size) != 0) {
    fail(rec, kCodeNoImageFile, "error: virtnvm file does not exist.");
    return 1;
  }
  // A 1022-byte file gives a rounded size of 1024 and a buffer of 1028 bytes. The old contents are
  // dropped before loading, so a failure leaves the buffer empty, not stale.
  const uint64_t rounded = (uint64_t(size) + 3) & ~uint64_t(3);
  clear_gbuf();
  try {
    g_buf.assign(rounded + 4, 0);
  } catch (...) {
    fail(rec, kCodeNoMemory, "No more host memory.");
    return 1;
  }
  uint32_t got = 0;
  if (size == 0 || read_bin_file(rec, path, g_buf.data(), size, &got) != 0) {
    clear_gbuf();
    fail(rec, kCodeNoImageFile, "Can't read file.");
    return 1;
  }
  g_file_size = static_cast<uint32_t>(rounded);
  return 0;
}

void clear_gbuf() {
  // Swapping with an empty vector releases the memory, which clear() is not required to do.
  std::vector<uint8_t>().swap(g_buf);
  g_file_size = 0;
}

int nvm_vnvm_access_prep(uint32_t) {
  clear_gbuf();
  return 0;
}

// Nothing is written, yet 0 is returned, so the caller goes on as after a success.
int write_to_vnvm_file(NVM_INTERFACE, const char*) {
  printfWrapper("NVM image file modification is not allowed\n");
  return 0;
}

}  // namespace nvm3410
