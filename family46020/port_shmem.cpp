// Port identification and the shared memory of a family 46020 chip: which
// port and path a PCI function belongs to, the port's hardware words, the
// PCIe link, the multi-function mode and the readers of shared-memory
// records. Read-only: nothing here writes to the chip.
#include <cstring>

#include "family46020/chip_map.h"
#include "family46020/family46020.h"
#include "family46020/shmem_read.h"
#include "host/access.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/tsmapi.h"

using namespace family46020;

namespace family46020 {

// The register helpers of this namespace return true on success and leave it to the caller to log
// and to choose an error code.
bool read_reg(ADAPTER_INFO* r, uint32_t address, uint32_t* value) {
  return ReadTsxReg(r, address, value);
}

// The sum is made in 64 bits so that it cannot wrap to a low register: base 0xFFFFFFFC plus 8
// gives 0x100000004 and is refused without a read.
bool read_at(ADAPTER_INFO* r, uint32_t base, uint32_t offset, uint32_t* value) {
  const uint64_t address = uint64_t(base) + offset;
  if (address > 0xFFFFFFFFull) return false;
  return ReadTsxReg(r, static_cast<uint32_t>(address), value);
}

bool read_shmem_base(ADAPTER_INFO* r, uint32_t* base) {
  // A chip whose firmware has not published its shared memory reads 0.
  return read_reg(r, kRegShmemBase, base) && *base != 0;
}

// Returns how many leading words were read, stopping at the first failure. Entries after that keep
// their old contents, so callers compare the result with count and also use it to log the failing
// address.
uint32_t read_words(ADAPTER_INFO* r, uint32_t address, uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!read_at(r, address, 4 * i, &words[i])) return i;
  return count;
}

}  // namespace family46020

namespace {

bool w5x(const ADAPTER_INFO* r) { return IsW5x(r) != 0; }

// The code passed in only reaches the log; the caller gets the register-read error whatever it
// was.
uint32_t identify_failed(uint32_t rc) {
  LogMsg(kLogError, "Identify46020Port() ReadTsxReg() failed(%lu)\r\n",
         static_cast<unsigned long>(rc));
  return OVMAPI_E_REG_READ_FAILED;
}

// The 4-port flag: the override register when valid, else the strap.
bool four_port_mode(ADAPTER_INFO* r, bool* four, bool log) {
  uint32_t v = 0;
  if (!read_reg(r, kRegPort4ModeOverride, &v)) return false;
  if (log) LogMsg(kLogInfo, "DEV46020_is_4port(): value in MISC_REG_PORT4MODE_EN_OVWR = 0x%x", v);
  // Bit 0 says the override is valid and bit 1 carries its value: 3 means four ports, 1 means not,
  // and in both cases the strap is left unread.
  if (v & 1) {
    *four = (v & 2) != 0;
    return true;
  }
  if (!read_reg(r, kRegPort4Mode, &v)) return false;
  if (log) LogMsg(kLogInfo, "DEV46020_is_4port(): value in MISC_REG_PORT4MODE_EN = 0x%x", v);
  *four = (v & 1) != 0;
  return true;
}

// The shmem2 base of a function: GENERIC_CR_1 for odd, else GENERIC_CR_0.
bool shmem2_base_by_function(ADAPTER_INFO* r, uint32_t* base) {
  return read_reg(r, (r->function & 1) ? kRegShmem2Base1 : kRegShmem2Base0, base);
}

// Steps 3-4 of the configuration method and the temperature: a non-zero
// base and its size word (a small region is only warned about).
uint32_t check_shmem2(ADAPTER_INFO* r, uint32_t base) {
  // A zero base has to stop here, since the offsets added to it below would otherwise address
  // ordinary low registers.
  if (base == 0) {
    LogMsg(kLogError, "Failed to read the sahred Memory Contents\n");
    return OVMAPI_E_REG_READ_FAILED;
  }
  uint32_t size = 0;
  if (!read_at(r, base, kShmem2Size, &size)) {
    LogMsg(kLogError, "Failed to read Shmem_region2 Size\n");
    return OVMAPI_E_REG_READ_FAILED;
  }
  if (size < kShmem2ExpectedSize)
    LogMsg(kLogError, "WARNING !!! \nShared Memory size is less than what expected: %d\n",
           static_cast<int>(kShmem2ExpectedSize));
  return 0;
}

// Common body of the mailbox and device-info readers. It succeeds only when all words arrive; on a
// short read the words already fetched stay in the caller's array.
uint32_t record_reader(ADAPTER_INFO* r, uint32_t offset, uint32_t* words, uint32_t count) {
  uint32_t base = 0;
  if (!read_shmem_base(r, &base)) {
    LogMsg(kLogError, "Error in reading MISC_REGISTERS_SHARED_MEM_ADDR\n");
    return OVMAPI_E_REG_READ_FAILED;
  }
  const uint64_t at = uint64_t(base) + offset;
  uint32_t got = at > 0xFFFFFFFFull ? 0 : read_words(r, static_cast<uint32_t>(at), words, count);
  if (got != count) {
    LogMsg(kLogWarning, "uOffset = 0x%x, did not read all the data required.....\n",
           static_cast<uint32_t>(at + 4 * got));
    return OVMAPI_E_REG_READ_FAILED;
  }
  return 0;
}

// The link width as the public record codes it; other widths leave it.
void set_pcie_width(ADAPTER_INFO* r, uint32_t lanes) {
  // The two tables run in parallel, so an entry added to one needs its partner in the other: 8
  // lanes is entry 3 and gives code 6.
  static const uint32_t kLanes[] = {1, 2, 4, 8, 16, 32};
  static const uint32_t kCodes[] = {3, 4, 5, 6, 8, 9};
  for (size_t i = 0; i < 6; ++i)
    if (lanes == kLanes[i]) r->pcie_link_width = kCodes[i];
}

// A VLAN ID has 12 bits, so the filler value 0xFFFF fails this test.
bool valid_vlan(uint32_t tag) { return tag <= 0xFFF; }

}  // namespace

// Works in a fixed order: raw ids from the chip, then the swap strap, then the port's words, whose
// offsets need the corrected pf_id. Fields are stored as they are found, so a failure midway
// leaves the record partly updated.
uint32_t Identify46020Port(ADAPTER_INFO* r) {
  uint32_t id = 0;
  if (!read_reg(r, kRegFunctionId, &id)) {
    LogMsg(kLogError, "Identify46020Port() DoNicIOCTL() failed(%lu)\r\n",
           static_cast<unsigned long>(OVMAPI_E_REG_READ_FAILED));
    return OVMAPI_E_REG_READ_FAILED;
  }
  bool four = false;
  if (w5x(r)) {
    r->pf_id = id & 1;
    r->path_id = 0;
    r->uMaxPhyPorts = 2;
  } else {
    // The function number is in bits 0 to 2 and the path in bit 16: an id of 0x00010003 gives
    // pf_id 3 on path 1.
    r->pf_id = id & 7;
    r->path_id = (id >> 16) & 1;
    if (!four_port_mode(r, &four, false)) return identify_failed(OVMAPI_E_REG_READ_FAILED);
    r->uMaxPhyPorts = four ? 4 : 2;
  }
  LogMsg(kLogError, "Identify46020Port() pf_id(%lu), path_id(%lu), uMaxPhyPorts(%lu)\r\n",
         static_cast<unsigned long>(r->pf_id), static_cast<unsigned long>(r->path_id),
         static_cast<unsigned long>(r->uMaxPhyPorts));

  uint32_t shmem = 0;
  if (!read_shmem_base(r, &shmem)) return identify_failed(OVMAPI_E_REG_READ_FAILED);
  bool swapped = false;
  // On W7 the register is not read and swapped stays false.
  if (!IsW7(r)) {
    uint32_t spio = 0;
    if (!read_reg(r, kRegSpio, &spio)) return identify_failed(OVMAPI_E_REG_READ_FAILED);
    LogMsg(kLogError, "Identify46020Port() MISC_REGISTERS_SPIO 0x%08lX\r\n",
           static_cast<unsigned long>(spio));
    swapped = (spio & 8) != 0;
  }
  if (four) {
    // Ports and paths interleave in four-port mode: pf_id 1 on path 1 gives 3, pf_id 1 on path 0
    // gives 2.
    r->function_id = 2 * (r->pf_id & 1) + r->path_id;
  } else if (w5x(r)) {
    // The swap corrects pf_id itself, so function_id and the port offset below both follow it.
    if (swapped) r->pf_id = 1 - r->pf_id;
    r->function_id = r->pf_id;
  } else {
    if (swapped && IsW6(r)) r->path_id = 1 - r->path_id;
    r->function_id = (r->pf_id & 1) | r->path_id;
  }
  LogMsg(kLogError, "Identify46020Port() port %lu\r\n", static_cast<unsigned long>(r->function_id));

  // Taken after the swap above; computed earlier it would select the other port's hardware words
  // on a swapped W5x board.
  const uint32_t p = r->pf_id & 1;
  // Each entry pairs a shared-memory offset for port 0 with the record field it fills; a null log
  // skips the second message.
  struct {
    uint32_t offset;
    uint32_t* field;
    const char* log;
  } words[] = {
      {kShmemSerdesCfg, &r->port_hw_cfg, nullptr},
      {kShmemExtPhyCfg, &r->ext_phy_type[0], "Identify46020Port() external PHY 0x%08lX\r\n"},
      {kShmemExtPhy2Cfg, &r->ext_phy_type[1], "Identify46020Port() external PHY2 0x%08lX\r\n"},
  };
  for (auto& w : words) {
    const uint32_t offset = w.offset + kShmemPortHwStride * p;
    LogMsg(kLogError, "Identify46020Port() uOffset = 0x%08lX, function_id = 0x%x\r\n",
           static_cast<unsigned long>(shmem + offset), r->function_id);
    if (!read_at(r, shmem, offset, w.field)) return identify_failed(OVMAPI_E_REG_READ_FAILED);
    if (w.log) LogMsg(kLogError, w.log, static_cast<unsigned long>(*w.field));
  }
  // The PHY type is the second byte of the port word: 0x0D00 gives 13. Bit 12 of supported_flag is
  // set for types 1 to 16 and cleared otherwise, so a repeated call leaves no stale flag.
  const uint32_t phy = (r->ext_phy_type[0] >> 8) & 0xFF;
  if (phy >= 1 && phy <= 16)
    r->supported_flag |= 1u << 12;
  else
    r->supported_flag &= ~(1u << 12);
  LogMsg(kLogError, "Identify46020Port() supported_flag = 0x%08lX\r\n",
         static_cast<unsigned long>(r->supported_flag));
  return 0;
}

// Reads the link state, identifies the port and then takes the port's flags from shared memory.
// The first and last parameters are not used.
uint32_t ReadV60VbdDrvInfo(_OV_TSLY_ADAPTER_INFO_EX* /*details*/, ADAPTER_INFO* r, uint32_t /*value*/) {
  if (!r) return OVMAPI_INVALID_PARAMETER;
  auto failed = [] {
    LogMsg(kLogError, "ReadV60VbdDrvInfo() ReadTsxReg() failed(%lu)\r\n",
           static_cast<unsigned long>(OVMAPI_E_REG_READ_FAILED));
    return OVMAPI_E_REG_READ_FAILED;
  };
  uint32_t v = 0;
  if (!read_reg(r, kRegPcieStatus, &v)) return failed();
  LogMsg(kLogError, "ReadV60VbdDrvInfo() ReadTsxReg(0x20BC) uVal = 0x%x\r\n", v);
  // The speed code counts steps of 25, so code 1 gives 25 and code 2 gives 50.
  r->pcie_link_speed = ((v >> 16) & 0xF) * 25;
  set_pcie_width(r, (v >> 20) & 0x1F);
  LogMsg(kLogError, "ReadV60VbdDrvInfo: pcie_speed = 0x%x, pcie_width = 0x%x\r\n",
         r->pcie_link_speed, r->pcie_link_width);
  // Has to run before the validity word is read, because it sets the function_id that selects the
  // word.
  uint32_t rc = Identify46020Port(r);
  if (rc != 0) {
    LogMsg(kLogError, "ReadV60VbdDrvInfo() Identify46020Port() failed(%lu)\r\n",
           static_cast<unsigned long>(rc));
    return rc;
  }
  r->supported_flag &= ~((1u << 4) | (1u << 5) | (1u << 9));
  uint32_t shmem = 0, validity = 0;
  if (!read_shmem_base(r, &shmem)) return failed();
  LogMsg(kLogError, "ReadV60VbdDrvInfo() uOffset = 0x%08lX, function_id = 0x%x\r\n",
         static_cast<unsigned long>(shmem + 4 * r->function_id), r->function_id);
  // The validity words are 4 bytes apart, one for each function_id.
  if (!read_at(r, shmem, kShmemValidity + 4 * r->function_id, &validity)) return failed();
  // Bits 6 to 8 are copied straight across at the same positions; the rest of supported_flag is
  // kept.
  r->supported_flag = (r->supported_flag & ~0x1C0u) | (validity & 0x1C0u);
  return 0;
}

// Takes the link state from PCI configuration space instead of chip registers, and does not
// identify the port.
uint32_t ReadV80VbdDrvInfo(_OV_TSLY_ADAPTER_INFO_EX* /*details*/, ADAPTER_INFO* r, uint32_t /*value*/) {
  if (!r) return OVMAPI_INVALID_PARAMETER;
  uint8_t cfg[1024] = {};
  int rc = ov_read_pci_config_space(r, cfg);
  if (rc != 0) return static_cast<uint32_t>(rc);
  const unsigned at = (r->flags & OVMAPI_FLAG_ROOK) ? 188 : 128;
  // Configuration space is little-endian, so the word is put together byte by byte and comes out
  // the same on any host.
  const uint32_t w = uint32_t(cfg[at]) | uint32_t(cfg[at + 1]) << 8 | uint32_t(cfg[at + 2]) << 16 |
                     uint32_t(cfg[at + 3]) << 24;
  // The upper half of this word is the link status: a value of 0x00830000 means 8 lanes at speed
  // code 3.
  const uint32_t width = (w >> 20) & 0x3F, code = (w >> 16) & 0xF;
  LogMsg(kLogInfo, "ReadV80VbdDrvInfo() width %d speed %d", static_cast<int>(width),
         static_cast<int>(code));
  // A table rather than a multiple of 25, because code 3 stands for 80 and not 75. Unknown codes
  // give 0.
  r->pcie_link_speed = code == 1 ? 25 : code == 2 ? 50 : code == 3 ? 80 : 0;
  set_pcie_width(r, width);
  return 0;
}

// Clears the output before the other checks, so a failed call with a valid pointer does not leave
// an old base behind.
uint32_t GetShmemBase2(ADAPTER_INFO* r, uint32_t* base) {
  if (base) *base = 0;
  if (!r || !base) return OVMAPI_INVALID_PARAMETER;
  if (!IsW6(r) && !IsW7(r)) return OVMAPI_NOT_SUPPORTED_NIC;
  // Chosen by path_id, so the port must have been identified first; shmem2_base_by_function goes
  // by the function number instead. A base of 0 still returns success here, and the caller has to
  // test for it.
  if (!read_reg(r, r->path_id ? kRegShmem2Base1 : kRegShmem2Base0, base)) {
    LogMsg(kLogError, "GetShmemBase2() ReadTsxReg() failed(%lu)\r\n",
           static_cast<unsigned long>(OVMAPI_E_REG_READ_FAILED));
    return OVMAPI_E_REG_READ_FAILED;
  }
  return 0;
}

uint32_t get_curr_config_method(ADAPTER_INFO* r, uint32_t* method) {
  // The null test comes first because the NIC type is read from the record.
  if (!r || r->adapter.nic_type != OVMAPI_NIC_46020) {
    LogMsg(kLogError, "get_curr_config_method() is Not Supported on this NIC");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (!method) return OVMAPI_INVALID_PARAMETER;
  uint32_t base = 0;
  if (!shmem2_base_by_function(r, &base)) {
    LogMsg(kLogError, "get_curr_config_method() ReadTsxReg() failed\r\n");
    return OVMAPI_E_REG_READ_FAILED;
  }
  // Proves the base non-zero and the region readable before the method word is fetched at an
  // offset from it.
  uint32_t rc = check_shmem2(r, base);
  if (rc != 0) return rc;
  if (!read_at(r, base, kShmem2ConfigMethod, method)) {
    LogMsg(kLogError, "Failed to read Current Configuration Method\n");
    return OVMAPI_E_REG_READ_FAILED;
  }
  LogMsg(kLogError, "Current Config Method Is :%d\n", static_cast<int>(*method));
  return 0;
}

uint32_t get_curr_temperature(ADAPTER_INFO* r) {
  if (!r || r->adapter.nic_type != OVMAPI_NIC_46020) {
    LogMsg(kLogError, "get_curr_temperature() is Not Supported on this NIC");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // The chip's shared memory is read through function 0 of the device.
  ADAPTER_INFO zero;
  {
    // The lock covers the reference count and the list walk alone; the register reads further down
    // run after it is released.
    ApiLockGuard lock;
    if (tsmapi.refcnt == 0) {
      // Released early so that the message is logged without the lock held.
      lock.leave();
      LogMsg(kLogError, "get_curr_temperature() return OVMAPI_OVMAPI_NOT_INITIALIZED");
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    const ADAPTER_INFO* found = nullptr;
    // The match is on domain, bus and device, with function 0 in place of the caller's own
    // function.
    for (const ADAPTER_INFO* a = tsmapi.phy_list.head; a && !found; a = a->next)
      if (a->domain == r->domain && a->bus == r->bus && a->device == r->device && a->function == 0)
        found = a;
    if (!found) return OVMAPI_NIC_NOT_FOUND;
    // A copy is taken because the list entry may change once the lock is gone.
    memcpy(&zero, found, sizeof zero);
  }
  uint32_t base = 0;
  // Function 0 is even, so the even-function base register is named directly.
  if (!read_reg(&zero, kRegShmem2Base0, &base)) {
    LogMsg(kLogError, "get_curr_temperature() ReadTsxReg() failed\r\n");
    return OVMAPI_E_REG_READ_FAILED;
  }
  uint32_t rc = check_shmem2(&zero, base);
  if (rc != 0) return rc;
  uint32_t t = 0;
  if (!read_at(&zero, base, kShmem2Temperature, &t)) {
    LogMsg(kLogError, "Failed to read Current Temperature\n");
    return OVMAPI_E_REG_READ_FAILED;
  }
  // The reading came through function 0, but the result goes into the caller's record.
  r->temperature = t;
  LogMsg(kLogError, "Temperature Is :%d\n", static_cast<int>(t));
  return 0;
}

namespace family46020 {

// Gathers what get_mf_mode decides on. False means the shared-memory base could not be read; a
// short read of the function's words still returns true, with got telling how many are usable.
bool read_func_mf_config(ADAPTER_INFO* r, FuncMfConfig* out) {
  *out = FuncMfConfig{};
  uint32_t mf_cfg_addr = 0;
  if (!w5x(r)) {
    uint32_t base = 0, size = 0;
    if (shmem2_base_by_function(r, &base) && base != 0 && read_at(r, base, kShmem2Size, &size)) {
      // The scan ends at the smaller of the region's own size and the expected one, so older
      // firmware with a short region is not read past its end. Word 0 is skipped, being the size
      // already read.
      const uint32_t limit = (size < kShmem2ExpectedSize ? size : kShmem2ExpectedSize) / 4;
      for (uint32_t i = 1; i < limit; ++i) {
        uint32_t w = 0;
        // A failed read ends the scan but not the call; what was found up to then is kept.
        if (!read_at(r, base, 4 * i, &w)) break;
        if (4 * i == kShmem2MfCfgAddr && w != 0) mf_cfg_addr = w;
        // Being able to read this word is what sets niv; its value is not looked at.
        if (4 * i == kShmem2NivWord) out->niv = true;
      }
    }
    LogMsg(kLogInfo, "get_mf_mode: mf_cfg_addr = 0x%x, has_vntag_driver_niv_support = 0x%x\n",
           mf_cfg_addr, out->niv ? 1u : 0u);
  }
  uint32_t shmem = 0;
  if (!read_shmem_base(r, &shmem)) {
    LogMsg(kLogWarning, "Error in reading MISC_REGISTERS_SHARED_MEM_ADDR\n");
    return false;
  }
  // A feature word that cannot be read becomes 0, which get_mf_mode handles as its case 0x000.
  if (!read_at(r, shmem, kShmemFeatureWord, &out->feature)) out->feature = 0;
  // The two W5 generations use fixed offsets. Later chips prefer the address published in shmem2
  // and fall back to a fixed offset when it is 0.
  if (IsW5(r))
    out->mf_base = uint64_t(shmem) + kShmemMfBase + kMfOffsetW5;
  else if (IsW5_5(r))
    out->mf_base = uint64_t(shmem) + kShmemMfBase + kMfOffsetW5_5;
  else
    out->mf_base = mf_cfg_addr ? mf_cfg_addr : uint64_t(shmem) + kShmemMfBase + kMfOffsetLater;
  // The records are indexed by the PCI function number, not by function_id.
  const uint64_t at = out->mf_base + kMfFuncConfig + uint64_t(kMfFuncConfigSize) * r->function;
  out->got = at > 0xFFFFFFFFull ? 0 : read_words(r, static_cast<uint32_t>(at), out->words, 6);
  if (out->got != 6)
    LogMsg(kLogWarning, "uOffset = 0x%x, did not read all the data required...\n",
           static_cast<uint32_t>(at + 4 * out->got));
  return true;
}

}  // namespace family46020

// Derives mf_mode and oem_mode from the shared feature word and the function's own record, then
// counts the functions on the port. Both modes start at 0, and a configuration judged illegal
// stays there with a warning.
void get_mf_mode(ADAPTER_INFO* r, uint32_t func_mf_config[6], uint32_t func_ext_config[10]) {
  r->mf_mode = 0;
  r->oem_mode = 0;
  FuncMfConfig f;
  const bool have = read_func_mf_config(r, &f);
  const uint64_t mf_base = f.mf_base;
  if (have) {
    const uint32_t feature = f.feature, got = f.got;
    const uint32_t* cfg = f.words;
    const bool niv = f.niv;
    // Only the words that were read are copied, so the rest of the caller's array keeps its
    // contents.
    memcpy(func_mf_config, cfg, 4 * got);
    if (got == 6) {
      // Either half-word holds 0xFFFF when it is not configured, which the cases below test for.
      const uint32_t mac_upper = cfg[1] & 0xFFFF, tag = cfg[3] & 0xFFFF;
      // Bits 8 to 10 select the mode, so the eight cases cover every value and no default is
      // needed.
      switch (feature & 0x700) {
        case 0x000:
        case 0x200:
          if (tag != 0xFFFF) r->mf_mode = 1, r->oem_mode = 7;
          else LogMsg(kLogWarning, "Illegal configuration for switch dependent mode\n");
          break;
        case 0x100: LogMsg(kLogWarning, "The NIC is in Single-Function mode\n"); break;
        case 0x300:
          if (mac_upper != 0xFFFF) r->mf_mode = 2;
          else LogMsg(kLogWarning, "Illegal configuration for switch independent mode\n");
          break;
        case 0x400:
          // This mode needs both the word found in shmem2 and a configured MAC address.
          if (niv && mac_upper != 0xFFFF) r->mf_mode = 3;
          else LogMsg(kLogWarning, "Illegal configuration for NPAR-SD mode\n");
          break;
        case 0x500: r->mf_mode = 1, r->oem_mode = 6; break;
        case 0x600: r->mf_mode = 4; break;
        case 0x700: r->mf_mode = 2, r->oem_mode = 8; break;
      }
    }
    // The extended record is read only in a multi-function mode and not on W5_5; otherwise the
    // caller's array is left alone.
    if (r->mf_mode != 0 && !IsW5_5(r)) {
      const uint64_t ext = mf_base + kMfFuncExtConfig + uint64_t(kMfFuncExtConfigSize) * r->function;
      uint32_t words[10] = {};
      uint32_t n = ext > 0xFFFFFFFFull ? 0 : read_words(r, static_cast<uint32_t>(ext), words, 10);
      memcpy(func_ext_config, words, 4 * n);
    }
  }
  LogMsg(kLogInfo, "get_mf_mode: mf_mode = %d\n", static_cast<int>(r->mf_mode));
  const uint64_t table = mf_base + kMfFuncConfig;
  // Must follow the mode decision: the count depends on mf_mode, and with mode 0 the table address
  // is never used.
  get_vnics_per_port(r, table > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(table));
}

// Visits four records, two apart, and takes the highest active one as the measure of how many
// functions share the port. The count starts at 1, which also stands when a record cannot be read
// in full.
void get_vnics_per_port(ADAPTER_INFO* r, uint32_t table) {
  r->vnics_per_port = 1;
  if (r->mf_mode == 0) return;
  uint32_t highest = 0;
  uint64_t at = uint64_t(table) + (r->function_id != 0 ? kMfFuncConfigSize : 0);
  uint32_t number = r->function_id;
  // Address and function number advance together by two records, so function_id 1 visits 1, 3, 5
  // and 7.
  for (int i = 0; i < 4; ++i, at += 2 * kMfFuncConfigSize, number += 2) {
    uint32_t cfg[6] = {};
    uint32_t got = at > 0xFFFFFFFFull ? 0 : read_words(r, static_cast<uint32_t>(at), cfg, 6);
    if (got != 6) {
      LogMsg(kLogWarning, "uOffset = 0x%x, did not read all the data required...\n",
             static_cast<uint32_t>(at + 4 * got));
      return;
    }
    // In mode 3 the tag is in the upper half of the word, in the other modes in the lower half.
    const uint32_t tag = r->mf_mode == 3 ? cfg[3] >> 16 : cfg[3] & 0xFFFF;
    // A record counts when bit 0 of its first word is clear and its tag is a valid VLAN ID.
    if ((cfg[0] & 1) == 0 && valid_vlan(tag)) highest = number;
  }
  // Gaps below the highest active function are counted too: with 1 and 5 active and 3 not, highest
  // is 5 and the result is 3.
  r->vnics_per_port = highest / 2 + 1;
  LogMsg(kLogInfo,
         "get_vnics_per_port: function_no = %d, highest_vnic_in_port = 0x%x, function_per_port "
         "= %d\n",
         static_cast<int>(r->function), highest, static_cast<int>(r->vnics_per_port));
}

// Mailbox records are four words long, hence the step of 16 bytes per port. The port number is not
// range-checked, so the caller must pass a valid one.
uint32_t get_port_mb_info(ADAPTER_INFO* r, uint32_t words[4], uint32_t port) {
  return record_reader(r, kShmemMailbox + 16 * port, words, 4);
}

// The caller's array must hold kShmemDevInfoWords entries, as the full record is read into it.
uint32_t get_shmem_dev_info(ADAPTER_INFO* r, uint32_t words[270]) {
  return record_reader(r, kShmemDevInfo, words, kShmemDevInfoWords);
}

uint32_t DEV46020_FUNC_NUM(const ADAPTER_INFO* r) { return r->function; }
// Derived from the function number alone, with no register read; it ignores the swap that
// Identify46020Port applies to path_id.
uint32_t DEV46020_PATH_NUM(const ADAPTER_INFO* r) { return IsW5x(r) ? 0 : r->function & 1; }

uint32_t DEV46020_is_4port(ADAPTER_INFO* r, uint32_t* flag) {
  *flag = 0;
  if (w5x(r)) return 0;
  bool four = false;
  // Failure is reported as all ones rather than an OVMAPI code, and DEV46020_get_port_num passes
  // it on unchanged.
  if (!four_port_mode(r, &four, true)) return 0xFFFFFFFFu;
  *flag = four ? 1 : 0;
  return 0;
}

uint32_t DEV46020_get_port_num(ADAPTER_INFO* r, uint32_t* port) {
  if (w5x(r)) {
    *port = r->function & 1;
    return 0;
  }
  // In four-port mode bit 0 of the function is the path and bit 1 the port, so function 3 is port
  // 1 on path 1. In two-port mode each path has the single port 0.
  uint32_t four = 0;
  uint32_t rc = DEV46020_is_4port(r, &four);
  if (rc != 0) return rc;
  *port = four ? (r->function >> 1) & 1 : 0;
  return 0;
}
