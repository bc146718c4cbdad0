// The engine bridge's NVM, register and nvm-cfg access, and the small
// interpreter services of the callback record.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <set>
#include <string>

#include "foundation/crc32.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_mgmt.h"
#include "ovmapi.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

bool g_bIsEEPROMUpdate = false;
bool g_bIsEEPROMUpdateFailed = false;

namespace {
// Adapters written through the bridge and not restarted since, by PCI
// location and MAC (handles are renumbered by each initialisation).
std::set<std::string> g_written_adapters;
// Builds a text such as "3:0.1/001122334455" for bus 3, device 0, function 1. The strnlen bound
// keeps the read inside the MAC field even when it has no terminator.
std::string adapter_key(const OV_ADAPTER_INFO_EX& a) {
  return std::to_string(a.bus) + ":" + std::to_string(a.device) + "." +
         std::to_string(a.function) + "/" +
         std::string(a.current_mac_addr, strnlen(a.current_mac_addr, sizeof a.current_mac_addr));
}
// Call this only after a write succeeded and while the written adapter is still selected, because
// the key is taken from g_AdapterInfoEx. The set holds one entry per adapter however often it is
// written, so a single erase clears it.
void note_written() {
  g_bIsEEPROMUpdate = true;
  g_written_adapters.insert(adapter_key(g_AdapterInfoEx));
}
}  // namespace

bool SelectedAdapterWritten() { return g_written_adapters.count(adapter_key(g_AdapterInfoEx)) != 0; }
// Takes off whichever adapter is selected at the time of the call, so call it before the selection
// changes. An adapter that was never written has no entry, and the erase then does nothing.
void SelectedAdapterRestarted() { g_written_adapters.erase(adapter_key(g_AdapterInfoEx)); }
void ForgetWrittenAdapters() { g_written_adapters.clear(); }

uint32_t VelkHelper::mdwFlags = 0;
uint32_t VelkHelper::mhHandle = UINT32_MAX;
bool VelkHelper::mbReadBytesInBuffer = false;
uint32_t VelkHelper::muBuf[256] = {};
char VelkHelper::msCmdStr[520] = {};

namespace {

constexpr uint32_t kRegisterSpace = 3;      // memory kind of the NIC memory calls
constexpr uint32_t kCachedDwords = 256;     // the read cache covers NVM bytes 0..1023
constexpr uint32_t kNvmSizeRegister = 0x6414;

// "./<MAC>.dmp" of the selected adapter, or "" when its MAC text is not
// twelve hex digits (the name must not reach outside the folder).
std::string dump_file_name() {
  const char* mac = g_AdapterInfoEx.current_mac_addr;
  size_t n = strnlen(mac, sizeof g_AdapterInfoEx.current_mac_addr);
  if (n != 12) return std::string();
  for (size_t i = 0; i < n; ++i)
    if (!isxdigit(static_cast<unsigned char>(mac[i]))) return std::string();
  return "./" + std::string(mac, n) + ".dmp";
}

// A dump file is written only when it is a plain file, never through a link.
bool is_plain_file(const std::string& path) {
  platform::FileInfo info;
  // A path whose stat fails does not count as a plain file, so both dump functions give up on a
  // missing file instead of creating it.
  return platform::current().stat(path, info, false) == 0 && info.is_regular && !info.is_link;
}

uint32_t dump_file_read(uint32_t offset, uint32_t* out, uint32_t count) {
  std::string path = dump_file_name();
  // Widened before multiplying: a count of 0x40000000 would give 0 bytes in 32 bits, and an empty
  // read would then pass for a complete one.
  const uint64_t want = static_cast<uint64_t>(count) * 4;
  if (path.empty() || !is_plain_file(path)) {
    printf("Failed to open dump file.\r\n");
    return OVMAPI_E_NVRAM_TEST_FAILED;
  }
  size_t got = 0;
  int err = platform::current().read_at(path, offset, out, static_cast<size_t>(want), got);
  if (err != 0) {
    printf("Failed to open dump file.\r\n");
    return OVMAPI_E_NVRAM_TEST_FAILED;
  }
  // A short read, for example one running past the end of the file, is a failure as a whole,
  // although out may already hold the bytes that were read.
  if (got != want) {
    printf("nReadBytes (%u) != uBufLen (%u) .\r\n", static_cast<unsigned>(got),
           static_cast<unsigned>(want));
    return OVMAPI_E_NVRAM_TEST_FAILED;
  }
  return 0;
}

uint32_t dump_file_write(uint32_t offset, const uint32_t* data, uint32_t count) {
  std::string path = dump_file_name();
  if (path.empty() || !is_plain_file(path)) {
    printf("Failed to open dump file.\r\n");
    return OVMAPI_E_BAD_MFW_RESPONSE;
  }
  // The file keeps each dword byte-reversed; the caller's words stay as they are.
  std::vector<uint32_t> words(data, data + count);
  for (uint32_t& w : words) w = SwapByteU32(w);
  if (platform::current().write_at(path, offset, words.data(), words.size() * 4) != 0) {
    printf("nWriteenBytes (%u) != uBufLen (%u) .\r\n", 0u,
           static_cast<unsigned>(words.size() * 4));
    return OVMAPI_E_BAD_MFW_RESPONSE;
  }
  return 0;
}

bool contains(const char* text, const char* word) { return strstr(text, word) != nullptr; }

// One option record per row with its id and the length the driver gives
// it; null with rc 34 when out of memory, or the driver's status.
std::unique_ptr<OV_NVM_CFG_OPTION[]> SizedOptions(const OV_ADAPTER_INFO_EX* adapter,
                                                  const FWUPG_CFG_DATA* rows, uint32_t count,
                                                  uint32_t& rc) {
  // Set before the allocation, so that a null result carries 34 unless the driver call below puts
  // its own status there. The callers return rc as it stands whenever the pointer is null.
  rc = 34;
  std::unique_ptr<OV_NVM_CFG_OPTION_LEN[]> lengths(new (std::nothrow)
                                                        OV_NVM_CFG_OPTION_LEN[count]());
  if (!lengths) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    lengths[i].version = 1;
    lengths[i].option_id = rows[i].option_id;
  }
  rc = engine_mgmt::calls().GetNvmCFGOptionsLength(adapter->handle, count, lengths.get());
  if (rc != 0) return nullptr;
  // The successful length query has left 0 in rc. Without this line a failed second allocation
  // would return null with rc 0, and the callers would report success.
  rc = 34;
  std::unique_ptr<OV_NVM_CFG_OPTION[]> values(new (std::nothrow) OV_NVM_CFG_OPTION[count]());
  if (!values) return nullptr;
  rc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    values[i].version = 1;
    values[i].option_id = rows[i].option_id;
    // The second array starts zeroed, so beyond version, id and length each field is 0 until the
    // caller or the driver fills it in.
    values[i].length = lengths[i].length;
  }
  return values;
}

}  // namespace

bool VelkHelper::IsReachable() {
  return g_AdapterInfoEx.driver_loaded != 0 || IsDeviceInD0State(&g_AdapterInfoEx);
}

// The leading :: selects the global function; without it the member would call itself without end.
uint32_t VelkHelper::SwapByteU32(uint32_t value) { return ::SwapByteU32(value); }

void VelkHelper::swap_buffer(uint32_t* buffer, uint32_t count) {
  if (buffer) Swap_Buffer(buffer, count);
}

void VelkHelper::InvalidateReadCache() {
  mbReadBytesInBuffer = false;
  mhHandle = UINT32_MAX;
  memset(muBuf, 0, sizeof muBuf);
}

// Serves a read from one of three places: the dump file in dump mode, the 1 KB cache, or the
// device itself. Here offset counts bytes while count counts dwords.
uint32_t VelkHelper::OVmapiReadFirmwareWrapper(uint32_t handle, uint32_t offset, uint32_t* out,
                                               uint32_t count, const char* key) {
  if (mdwFlags & kFirmwareDumpFileMode) return dump_file_read(offset, out, count);

  // Small reads near the start of the NVM come from one 1 KB read.
  const bool cacheable = offset != 0 && static_cast<uint64_t>(offset) + count <= 255;
  // The handle has to match as well, or the cached words of one adapter would answer a read from
  // another. Offset 0 is not cacheable and goes to the device each time, as does offset 240 with
  // 16 dwords, since 240 + 16 exceeds 255.
  if (cacheable && !(mbReadBytesInBuffer && mhHandle == handle)) {
    InvalidateReadCache();
    uint32_t rc = engine_mgmt::calls().ReadFirmware(handle, 0, muBuf, kCachedDwords, key);
    if (rc != 0) {
      // The failed read may have left part of its data in muBuf; this zeroes it again, and the
      // next small read tries the device anew.
      InvalidateReadCache();
      return rc;
    }
    mhHandle = handle;
    mbReadBytesInBuffer = true;
  }
  if (cacheable) {
    // Turns the byte offset into a dword index: offset 0x14 with count 2 gives first 5, so
    // muBuf[5] and muBuf[6] are copied.
    const uint64_t first = offset / 4;
    if (first + count > kCachedDwords) return OVMAPI_E_NOT_DWORD_ALIGNED;
    if (count) memcpy(out, muBuf + first, static_cast<size_t>(count) * 4);
    return 0;
  }
  return engine_mgmt::calls().ReadFirmware(handle, offset, out, count, key);
}

uint32_t VelkHelper::OVmapiWriteFirmwareWrapper(uint32_t handle, uint32_t offset, uint32_t* data,
                                                uint32_t count, const char* key) {
  if (mdwFlags & kFirmwareDumpFileMode) return dump_file_write(offset, data, count);

  // Done before the write is tried, so even a write that fails part way leaves no old words in the
  // cache to be read back.
  InvalidateReadCache();
  const engine_mgmt::Calls& api = engine_mgmt::calls();
  // Only this family needs an upgrade started before its data; the others go straight to
  // WriteFirmware. The tests below run in order and the first match wins, so the image magic is
  // looked at only when no option applied.
  if (g_AdapterInfoEx.nic_type == OVMAPI_NIC_483XX) {
    if (contains(msCmdStr, "-mbi") && (g_AdapterInfoEx.flags & OVMAPI_FLAG_FINCHP)) {
      OV_SECURE_NVM_BEGIN_EX begin;
      memset(&begin, 0, sizeof begin);
      begin.version = 1;
      begin.command = kSecureNvmMbi;
      // The size is that of this one write in bytes: 256 dwords give 1024. msCmdStr is not cleared
      // in this branch, so each further "-mbi" write starts an upgrade of its own.
      begin.package_size = static_cast<uint32_t>(static_cast<uint64_t>(count) * 4);
      uint32_t rc = api.SecureNvmUpgradeStartEx(handle, key, begin);
      if (rc != 0) return rc;
    } else if (contains(msCmdStr, "-mfw")) {
      // Only the first write of a management-firmware upgrade starts it; a
      // start refused leaves nothing to write into.
      const uint32_t rc = api.SecureNvmUpgradeStart(handle, kSecureNvmMfw, key);
      // Clearing the option makes the following blocks of the same command skip this branch. It
      // happens before rc is tested, so a refused start uses up the option too.
      msCmdStr[0] = '\0';
      if (rc != 0) return rc;
    } else if (contains(msCmdStr, "_phy")) {
      // The PHY download takes its length in bytes.
      return api.WritePhyFirmware(handle, reinterpret_cast<const uint8_t*>(data),
                                  static_cast<uint32_t>(static_cast<uint64_t>(count) * 4), key);
    } else if (count > 0 && data && data[0] == kImageHeaderMagic) {
      // The comparison sees the words after td_write_nv_mem_blk has swapped them, so the caller's
      // swap argument decides whether the magic is recognised.
      const uint32_t rc = api.SecureNvmUpgradeStart(handle, kSecureNvmImage, key);
      if (rc != 0) return rc;
    }
  }
  return api.WriteFirmware(handle, offset, data, count, key);
}

uint32_t VelkHelper::td_read_nv_mem32(uint32_t selector, uint32_t offset, uint32_t* value,
                                      bool swap) {
  return td_read_nv_mem_blk(selector, offset, 4, value, swap);
}

uint32_t VelkHelper::td_read_nv_mem_blk(uint32_t, uint32_t offset, uint32_t length,
                                        uint32_t* out, bool swap) {
  const std::string key = engine_mgmt::AccessKey();
  if (!IsReachable()) {
    internal_error_handler(41);
    return 41;
  }
  // Rounds down, so a length of 6 reads one dword and the last two bytes are not fetched. A null
  // out is accepted only when this count is 0.
  const uint32_t count = length / 4;
  if (count && !out) return ovmapi_to_fwupg_error_code_map(OVMAPI_INVALID_PARAMETER, 4);
  uint32_t rc =
      OVmapiReadFirmwareWrapper(g_AdapterInfoEx.handle, offset, out, count, key.c_str());
  if (rc != 0) return ovmapi_to_fwupg_error_code_map(rc, 4);
  // Swaps only the caller's copy; the cache keeps the words as the device gave them, so later
  // reads may choose either order.
  if (swap) swap_buffer(out, count);
  return 0;
}

uint32_t VelkHelper::td_write_nv_mem32(uint32_t selector, uint32_t offset, uint32_t value,
                                       bool swap) {
  uint32_t word = value;
  return td_write_nv_mem_blk(selector, offset, 4, &word, swap);
}

uint32_t VelkHelper::td_write_nv_mem_blk(uint32_t, uint32_t offset, uint32_t length,
                                         uint32_t* data, bool swap) {
  const std::string key = engine_mgmt::AccessKey();
  if (!IsReachable()) {
    internal_error_handler(41);
    return 41;
  }
  // Rounds up, unlike the read: a length of 6 writes two dwords, so data must be readable up to
  // the next multiple of 4. The 64-bit sum keeps a length near the 32-bit limit from wrapping to a
  // small count.
  const uint32_t count = static_cast<uint32_t>((static_cast<uint64_t>(length) + 3) / 4);
  if (count && !data) {
    g_bIsEEPROMUpdateFailed = true;
    return ovmapi_to_fwupg_error_code_map(OVMAPI_INVALID_PARAMETER, 18);
  }
  // Swaps in place, so the caller's buffer stays swapped after the call, whether or not the write
  // succeeds.
  if (swap) swap_buffer(data, count);
  uint32_t rc = OVmapiWriteFirmwareWrapper(g_AdapterInfoEx.handle, offset, data, count,
                                           key.c_str());
  if (rc != 0) {
    g_bIsEEPROMUpdateFailed = true;
    return ovmapi_to_fwupg_error_code_map(rc, 18);
  }
  note_written();
  return 0;
}

// Unlike the NVM calls, the two register calls only return their code (41, 4 or 43) and leave
// g_uUpgRetCode unchanged.
uint32_t VelkHelper::td_read_reg32(uint32_t, uint32_t reg, uint32_t* value) {
  const std::string key = engine_mgmt::AccessKey();
  if (!IsReachable()) return 41;
  uint32_t rc = engine_mgmt::calls().ReadNicMem(g_AdapterInfoEx.handle, kRegisterSpace, reg,
                                                value, key.c_str());
  return rc == 0 ? 0 : 4;
}

uint32_t VelkHelper::td_write_reg32(uint32_t, uint32_t reg, uint32_t value) {
  const std::string key = engine_mgmt::AccessKey();
  if (!IsReachable()) return 41;
  uint32_t rc = engine_mgmt::calls().WriteNicMem(g_AdapterInfoEx.handle, kRegisterSpace, reg,
                                                 value, key.c_str());
  return rc == 0 ? 0 : 43;
}

// Bit 0 is set in the shared g_TslyAdapterInfoEx record, not in a copy, so it stays set for later
// calls. It needs bits 0, 1 and 25 of the register set and bit 24 clear; a failed register read
// leaves the record as it was.
uint32_t VelkHelper::GetNvmSize(uint32_t) {
  const std::string key = engine_mgmt::AccessKey();
  const uint32_t family = g_AdapterInfoEx.nic_type;
  if (family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020) {
    uint32_t value = 0;
    if (engine_mgmt::calls().ReadNicMem(g_AdapterInfoEx.handle, kRegisterSpace,
                                        kNvmSizeRegister, &value, key.c_str()) == 0 &&
        (value & 0x03000003u) == 0x02000003u)
      g_TslyAdapterInfoEx.eedump_len |= 1u;
  }
  // Clears bits 1 to 11 and keeps bit 0 with everything from bit 12 up: 0x200A11 becomes 0x200001.
  return g_TslyAdapterInfoEx.eedump_len & ~0xFFEu;
}

// nvm-cfg options.

uint32_t VelkHelper::td_read_nvm_cfg(uint32_t, FWUPG_CFG_DATA* rows, uint32_t count) {
  if (!IsReachable()) {
    internal_error_handler(41);
    return 41;
  }
  uint32_t rc = GetNVMCFGParams(&g_AdapterInfoEx, rows, count);
  return rc == 0 ? 0 : ovmapi_to_fwupg_error_code_map(rc, 4);
}

int VelkHelper::td_write_nvm_cfg(uint32_t, FWUPG_CFG_DATA* rows, uint32_t count) {
  if (!IsReachable()) {
    internal_error_handler(41);
    return 41;
  }
  uint32_t rc;
  // The null and zero tests must come first, since the next branch reads rows[0]. That first row
  // alone decides between a factory restore and a normal write.
  if (!rows || count == 0)
    rc = OVMAPI_INVALID_PARAMETER;
  else if (rows[0].flag == kCfgFactoryRestoreFlag)
    rc = RestoreFactoryDefaults(&g_AdapterInfoEx, rows, count);
  else
    rc = SetNVMCFGParams(&g_AdapterInfoEx, rows, count);
  if (rc != 0) {
    g_bIsEEPROMUpdateFailed = true;
    return static_cast<int>(ovmapi_to_fwupg_error_code_map(rc, 18));
  }
  note_written();
  return 0;
}

uint32_t VelkHelper::RestoreFactoryDefaults(const OV_ADAPTER_INFO_EX* adapter,
                                            FWUPG_CFG_DATA* rows, uint32_t count) {
  if (!rows || count == 0 || rows[0].flag != kCfgFactoryRestoreFlag) return 0;
  OV_NVM_CFG_OPTION row;
  memset(&row, 0, sizeof row);
  row.version = 1;
  row.default_cfg = 1;
  uint32_t rc = engine_mgmt::calls().SetNvmCFGOptions(adapter->handle, 1, &row);
  // Called only for the engine code it records. The raw status is returned, and td_write_nvm_cfg
  // maps it again with fallback 18; that later code is the one that remains.
  if (rc != 0) ovmapi_to_fwupg_error_code_map(rc, 4);
  return rc;
}

uint32_t VelkHelper::SetNVMCFGParams(const OV_ADAPTER_INFO_EX* adapter, FWUPG_CFG_DATA* rows,
                                     uint32_t count) {
  if (!rows || count == 0) return OVMAPI_INVALID_PARAMETER;
  uint32_t rc = 0;
  std::unique_ptr<OV_NVM_CFG_OPTION[]> values = SizedOptions(adapter, rows, count, rc);
  if (!values) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    OV_NVM_CFG_OPTION& v = values[i];
    // The entity is the low half of the flag; the upper 32 bits, where the factory restore bit
    // lies, are dropped.
    v.entity = static_cast<uint32_t>(rows[i].flag & 0xFFFFFFFFu);
    // A longer option gets the 64-bit value zero-extended; the length comes
    // from the driver and is kept within the value field.
    const uint32_t cap = OV_NVM_CFG_VALUE_SIZE;
    if (v.length > cap) v.length = cap;
    const uint64_t value = rows[i].value;
    // Stores the value low byte first: 0x0102 in a 4-byte option becomes 02 01 00 00. A shorter
    // option keeps only the low bytes, and bytes past the eighth stay 0 from the allocation.
    for (uint32_t b = 0; b < v.length && b < 8; ++b)
      v.value[b] = static_cast<uint8_t>(value >> (8 * b));
  }
  return engine_mgmt::calls().SetNvmCFGOptions(adapter->handle, count, values.get());
}

uint32_t VelkHelper::GetNVMCFGParams(const OV_ADAPTER_INFO_EX* adapter, FWUPG_CFG_DATA* rows,
                                     uint32_t count) {
  if (!rows || count == 0) return OVMAPI_INVALID_PARAMETER;
  uint32_t rc = 0;
  std::unique_ptr<OV_NVM_CFG_OPTION[]> values = SizedOptions(adapter, rows, count, rc);
  if (!values) return rc;
  rc = engine_mgmt::calls().GetNvmCFGOptions(adapter->handle, count, values.get());
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    const OV_NVM_CFG_OPTION& v = values[i];
    const int id = static_cast<int>(v.option_id);
    auto u16 = [&](size_t at) { return static_cast<unsigned>(v.value[at] | v.value[at + 1] << 8); };
    auto u32 = [&](size_t at) {
      // The top byte is made unsigned before the shift, because a byte of 0x80 or more shifted by
      // 24 does not fit a signed int.
      return static_cast<unsigned>(v.value[at] | v.value[at + 1] << 8 | v.value[at + 2] << 16 |
                                   static_cast<uint32_t>(v.value[at + 3]) << 24);
    };
    // These tests are not exclusive: option 14 or 1 with a length of 0, 1 or 2 prints a line here
    // and its own form below as well.
    if (v.length == 0) Output(0, "NOT APPLICABLE\n");
    if (v.length == 1) Output(0, "Option #%d: 0x%X\n", id, static_cast<unsigned>(v.value[0]));
    if (v.length == 2) Output(0, "Option #%d: 0x%X\n", id, u16(0));
    if (id == 14) {
      // The value bytes as text, ending within the value field.
      size_t n = strnlen(reinterpret_cast<const char*>(v.value), sizeof v.value);
      Output(0, "Option #%d: %s\n", id,
             std::string(reinterpret_cast<const char*>(v.value), n).c_str());
    }
    if (id == 1) {
      Output(0, "MAC 0x%04X", u32(0));
      Output(0, "%X\n", u32(4));
    }
  }
  return 0;
}

// Interpreter services of the callback record.

int VelkHelper::env_get_int(Tcl_Interp* interp, const char* name, uint32_t* value) {
  if (!interp || !name) return 1;
  Tcl_Obj* obj = Tcl_GetVar2Ex(interp, "::toe", name, TCL_GLOBAL_ONLY);
  int number = 0;
  if (!obj) {
    Tcl_AppendResult(interp, "$", "::toe", "(", name, ") not defined", nullptr);
    return 1;
  }
  // The null interpreter keeps Tcl from leaving its own message, so the text appended below is the
  // only one. On either error value is not touched.
  if (Tcl_GetIntFromObj(nullptr, obj, &number) != TCL_OK) {
    Tcl_AppendResult(interp, "$", "::toe", "(", name, ") is not a number", nullptr);
    return 1;
  }
  // A negative setting wraps, so -1 arrives as 0xFFFFFFFF. With a null value the call only checks
  // that the variable exists and is a number.
  if (value) *value = static_cast<uint32_t>(number);
  return 0;
}

int VelkHelper::tm_exec_cmd(Tcl_Interp* interp, const char* script, uint8_t) {
  if (!interp || !script) return TCL_ERROR;
  // Drops any earlier result, so what the interpreter holds afterwards comes from this script. The
  // script runs at global level, outside the variables of a calling procedure.
  Tcl_ResetResult(interp);
  return Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL);
}
