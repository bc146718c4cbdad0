// Boot-agent (option ROM) settings of one fourth-generation function: the
// nvm_cfg1 image on Rook and Finch, NVM-configuration options on FinchP. A
// record may name a storage function of the same adapter in prevent_fcoe;
// its boot protocol is then used, and a writer changes nothing else.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nic_part.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/options.h"
#include "family483xx/port.h"
#include "family483xx/registers.h"
#include "family483xx/secure_nvm.h"
#include "host/mgmt_common.h"
#include "ov_nvm_cfg_option.h"
#include "ov_uba_params.h"
#include "ovmapi_status.h"

namespace {

using nvm_cfg1::Field;

// Port section.
constexpr Field kRomEnabled{0x28, 0, 1}, kBootType{0x28, 1, 2}, kDelay{0x28, 3, 4},
    kHotKey{0x28, 7, 1}, kPromptHidden{0x28, 8, 1}, kUbaLinkSpeed{0x28, 17, 4},
    kRetry{0x28, 21, 3}, kWol{0x10, 1, 1};
constexpr Field kMfwLinkSpeed = nvm_cfg1::port::kMfwLinkSpeed;
constexpr Field kDrvLinkSpeed = nvm_cfg1::port::kDrvLinkSpeed;
// Function section.
constexpr Field kBootProtocol{0x14, 0, 3}, kVlan{0x2C, 0, 16}, kVlanEnabled{0x2C, 16, 1};

// FinchP options.
constexpr uint32_t kOptRomEnabled = 59, kOptSetupDelay = 61, kOptHotKey = 62,
                   kOptPromptHidden = 63, kOptBootProtocol = 69, kOptMfwLinkSpeed = 31,
                   kOptDrvLinkSpeed = 29, kOptVlan = 132, kOptVlanEnabled = 133, kOptWol = 23,
                   kOptExtendedSpeed = 252;

// Upper bound for loops over all ports, whatever port count the record reports.
constexpr uint32_t kMaxPorts = 4;

// Boot protocol: record code <-> NVM code.
struct CodePair {
  uint32_t record, nvm;
};
// Read in both directions: record code 4 is stored as NVM code 3, and NVM code 7 is reported as
// record code 0.
constexpr CodePair kBootCodes[] = {{0, 7}, {1, 0}, {4, 3}, {5, 4}};
// Link speed: NVM code n is record code kLinkCodes[n].
constexpr uint32_t kLinkCodes[] = {0, 6, 8, 9, 10, 11, 12, 13};

// The record code of an NVM boot protocol; unknown codes leave the field.
void decode_boot(uint32_t nvm, uint32_t* field) {
  for (const CodePair& c : kBootCodes)
    if (c.nvm == nvm) *field = c.record;
}

// An unknown code is logged and becomes 0, the NVM code of record code 1. The result alone does
// not tell the two apart, and the callers go on with it.
uint32_t encode_boot(uint32_t record, const char* unknown) {
  for (const CodePair& c : kBootCodes)
    if (c.record == record) return c.nvm;
  LogMsg(kLogError, unknown, static_cast<int>(record));
  return 0;
}

void decode_link(uint32_t nvm, uint32_t* field) {
  // A code past the end of the table leaves the caller's field as it was. NVM code 3 gives record
  // code 9.
  if (nvm < sizeof kLinkCodes / sizeof kLinkCodes[0]) *field = kLinkCodes[nvm];
}

// Searches the table backwards, from value to index: record code 9 gives 3. Record code 7 is not
// in the table, so it is logged and becomes 0, the same result as record code 0.
uint32_t encode_link(uint32_t record, const char* unknown) {
  for (uint32_t n = 0; n < sizeof kLinkCodes / sizeof kLinkCodes[0]; ++n)
    if (kLinkCodes[n] == record) return n;
  LogMsg(kLogError, unknown, static_cast<int>(record));
  return 0;
}

bool is_rook(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_ROOK) != 0; }

// The texts of one operation's locating steps.
struct Who {
  const char* name;            // "Get483XXUbaCfg", ...
  const char* prevent_log;     // "GET pUbaParams->prevent_fcoe 0x%X\n", ...
  const char* foreign_log;     // storage function on another bus or domain
  // True makes locate refuse an incompatible image and report a foreign storage function as
  // storage_only; readers do neither.
  bool writer;
};

const Who kGet{"Get483XXUbaCfg", "GET pUbaParams->prevent_fcoe 0x%X\n",
               "GET Storage function does not belongs to NIC function\n", false};
const Who kGetFinchP{"GetFinchPrimeUbaCfg", "FinchP GET pUbaParams->prevent_fcoe 0x%X\n",
                     "FinchP GET Storage function does not belongs to NIC function\n", false};
const Who kSet{"Set483XXUbaCfg", "SET pUbaParams->prevent_fcoe 0x%X\n",
               "Storage function does not belongs to NIC function\n", true};
const Who kSetFinchP{"SetFinchPUbaCfg", "SET pUbaParams->prevent_fcoe 0x%X\n",
                     "Storage function does not belongs to NIC function\n", true};

// Result of locate: where the settings of one call live. Fields of the port section are addressed
// by port, the boot protocol and VLAN by section, and the two may belong to different functions.
struct Located {
  std::vector<uint8_t> live;  // nvm_cfg1 from management-firmware memory
  uint32_t section = 0;       // function section / snapshot slot
  uint32_t port = 0;
  // Set only for writers whose record names another function; then just that function's boot
  // protocol may be written.
  bool storage_only = false;
};

// Identifies the port, picks the function section and derives the port. The section follows the
// function named in prevent_fcoe, while the port stays that of r. Both readers and writers start
// here, and at is complete only when 0 is returned.
uint32_t locate(ADAPTER_INFO* r, const OV_UBA_PARAMS* uba, const Who& who, Located& at) {
  at.live.assign(nvm_cfg1::kImageSize, 0);
  // Needed only as a buffer for the identification; its content is dropped on return.
  std::vector<uint8_t> pub(w8regs::kPublicDataSize, 0);
  uint32_t rc = Identify483XXPort(r, at.live.data(), pub.data());
  if (rc != 0) {
    LogMsg(kLogInfo, "%s Identify483XXPort failed %d\n", who.name, static_cast<int>(rc));
    return rc;
  }
  if (who.writer && r->IsIncompatible) {
    LogMsg(kLogError, "%s() NVM_CFG1 is IsIncompatible", who.name);
    return OVMAPI_E_GENERIC;
  }
  // Default is the function's own section, found from device * 8 + function; a named storage
  // function replaces it below.
  at.section = w8regs::SHMEM_FUNC(r, 0, r->device * 8 + r->function);
  const uint32_t target = uba->prevent_fcoe;
  LogMsg(kLogInfo, who.prevent_log, target);
  // Zero means that no storage function is named.
  if (target != 0) {
    // Packed as function in bits 0-2, device in 3-7, bus in 8-15 and domain above: 0x030A is
    // domain 0, bus 3, device 1, function 2, looked up as 1 * 8 + 2 = 10.
    const uint32_t fn = target & 7, dev = (target >> 3) & 0x1F, bus = (target >> 8) & 0xFF,
                   domain = target >> 16;
    if (bus != r->bus || domain != r->domain) {
      LogMsg(kLogError, "%s", who.foreign_log);
      return OVMAPI_INVALID_PARAMETER;
    }
    // Naming the function itself is the same as naming none, so a writer then still sets every
    // field.
    if (dev != r->device || fn != r->function) {
      at.section = w8regs::SHMEM_FUNC(r, 0, dev * 8 + fn);
      at.storage_only = who.writer;
    }
  }
  Update483xxAdapterInfo(r);
  // Checked after the update and before the modulo below, which would otherwise divide by zero.
  // Writers also rely on a nonzero count when they loop over ports.
  if (r->uMaxPhyPorts == 0) {
    LogMsg(kLogError, "%s pAdapter->uMaxPhyPorts is ZERO not updating uba params\n", who.name);
    return OVMAPI_MEMALLOC;
  }
  // Functions are dealt out to ports in turn: with four ports, function 5 is on port 1.
  at.port = r->function % r->uMaxPhyPorts;
  return 0;
}

// Decodes every boot-agent field of an nvm_cfg1 image.
uint32_t GetUBAParamsFromMCP(uint32_t port, uint32_t section, OV_UBA_PARAMS* uba,
                             const uint8_t* image) {
  // Two bases are in use: ROM, speed and wake settings are shared by the port, while boot protocol
  // and VLAN belong to the function section.
  const uint32_t p = nvm_cfg1::port_offset(port), f = nvm_cfg1::func_offset(section);
  uba->uba_enable = nvm_cfg1::get(image, p, kRomEnabled);
  decode_boot(nvm_cfg1::get(image, f, kBootProtocol), &uba->boot_prot);
  uba->boot_type = nvm_cfg1::get(image, p, kBootType);
  uba->hide_setup_prompt = nvm_cfg1::get(image, p, kPromptHidden);
  uba->delay_time = nvm_cfg1::get(image, p, kDelay);
  uba->setup_hot_key = nvm_cfg1::get(image, p, kHotKey);
  // The writer stores one speed in three fields; this one stands for all of them when read.
  decode_link(nvm_cfg1::get(image, p, kMfwLinkSpeed), &uba->link_speed);
  uba->magic_packet_wol = nvm_cfg1::get(image, p, kWol);
  uba->vlan_enable = nvm_cfg1::get(image, f, kVlanEnabled);
  uba->vlan_value = nvm_cfg1::get(image, f, kVlan);
  uba->boot_retry = nvm_cfg1::get(image, p, kRetry);
  return 0;
}

// Logs one line for each known bit that is set: 0x12 prints the 1G and 25G texts. Bits without a
// table entry show only in the hexadecimal mask.
void log_extended_speed(uint32_t mask) {
  static const struct {
    uint32_t bit;
    const char* text;
  } kBits[] = {{0x1, "NVM_CFG1_PORT_EXTENDED_SPEED_EXTND_SPD_AN\n"},
               {0x2, "NVM_CFG1_PORT_EXTENDED_SPEED_EXTND_SPD_1G\n"},
               {0x4, "NVM_CFG1_PORT_EXTENDED_SPEED_EXTND_SPD_10G\n"},
               {0x10, "NVM_CFG1_PORT_EXTENDED_SPEED_EXTND_SPD_25G\n"},
               {0x20, "NVM_CFG1_PORT_EXTENDED_SPEED_EXTND_SPD_40G\n"},
               {0x40, "NVM_CFG1_PORT_EXTENDED_SPEED_EXTND_SPD_50G_R\n"},
               {0x80, "NVM_CFG1_PORT_EXTENDED_SPEED_EXTND_SPD_50G_R2\n"},
               {0x100, "NVM_CFG1_PORT_EXTENDED_SPEED_EXTND_SPD_100G_R2\n"},
               {0x200, "NVM_CFG1_PORT_EXTENDED_SPEED_EXTND_SPD_100G_R4\n"},
               {0x400, "NVM_CFG1_PORT_EXTENDED_SPEED_EXTND_SPD_100G_P4\n"}};
  LogMsg(kLogInfo, "Extended Speed 0x%X\n", mask);
  for (const auto& b : kBits)
    if (mask & b.bit) LogMsg(kLogInfo, "%s", b.text);
}

// Reads the options in one call into arrays, indexed by port or by function section, and copies
// out the entries that locate selected. Codes that cannot be decoded leave the caller's link speed
// or boot protocol unchanged.
uint32_t GetFinchPrimeUbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* uba) {
  LogMsg(kLogInfo, "Entering in GetFinchPrimeUbaCfg() function");
  if (!record || !uba) return OVMAPI_INVALID_PARAMETER;
  Located at;
  uint32_t rc = locate(record, uba, kGetFinchP, at);
  if (rc != 0) return rc;
  // With nothrow a failed allocation gives a null pointer, which is turned into a status instead
  // of an exception.
  std::unique_ptr<NicPartNVMCfgValues> set(new (std::nothrow) NicPartNVMCfgValues());
  if (!set) return OVMAPI_MEMALLOC;
  if ((rc = GetFinchPNvmCfgConfig(record, set.get())) != 0) {
    LogMsg(kLogInfo, "GetFinchPrimeUbaCfg() GetFinchPNvmCfgConfig() Failed\n");
    return rc;
  }
  LogMsg(kLogInfo, "GetFinchPrimeUbaCfg driver supports NVRAM access\n");
  // Logged only: nothing of it reaches the record.
  _OV_NVM_CFG_OPTION row;
  memset(&row, 0, sizeof row);
  row.version = 1;
  row.option_id = kOptExtendedSpeed;
  row.entity = at.port;
  // The status is ignored because the row serves the log alone; a failure here must not stop the
  // read.
  ov_finchp_get_nvm_cfg_list(record, 1, &row);
  // The mask is put together low part first: 0x10 and 0x01 give 0x110.
  log_extended_speed(static_cast<uint32_t>(row.value[0]) | static_cast<uint32_t>(row.value[1]) << 8);

  const uint32_t p = at.port, f = at.section;
  uba->uba_enable = set->uba_rom_enabled[p];
  uba->hide_setup_prompt = set->uba_prompt_hidden[p];
  uba->delay_time = set->uba_setup_delay[p];
  uba->setup_hot_key = set->uba_hot_key[p];
  decode_link(set->mfw_link_speed[p], &uba->link_speed);
  uba->magic_packet_wol = set->magic_packet_wol[p];
  decode_boot(set->uba_boot_protocol[f], &uba->boot_prot);
  uba->vlan_enable = set->uba_vlan_enabled[f];
  uba->vlan_value = set->uba_vlan[f];
  // No retry-count option exists: the field keeps what the caller passed.
  return 0;
}

}  // namespace

// Decodes the same layout from one of two sources: the NVM image if the driver gives NVRAM access,
// otherwise the copy that locate obtained from management-firmware memory. A failed access query
// is returned as an error and does not fall back to that copy.
uint32_t Get483XXUbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* uba) {
  if (!record || !uba) return OVMAPI_INVALID_PARAMETER;
  Located at;
  uint32_t rc = locate(record, uba, kGet, at);
  if (rc != 0) return rc;
  int access = 0;
  if ((rc = ov_check_nvram_access_support(record->service_name, &access)) != 0) return rc;
  if (access != 1) {
    LogMsg(kLogInfo, "Get483XXUbaCfg NO NVRAM access\n");
    return GetUBAParamsFromMCP(at.port, at.section, uba, at.live.data());
  }
  LogMsg(kLogInfo, "Get483XXUbaCfg driver supports NVRAM access\n");
  std::vector<uint8_t> image;
  if ((rc = read_nvm_cfg1_image(record->service_name, image, "Get483XXUbaCfg nvm_find_image() failed\r\n",
                                "Get483XXUbaCfg secure_nvm_read() failed ret %d\r\n")) != 0)
    return rc;
  return GetUBAParamsFromMCP(at.port, at.section, uba, image.data());
}

// Makes the reader, which is local to the unnamed namespace, callable from other sources.
uint32_t Get483XXFinchPUbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* uba) {
  return GetFinchPrimeUbaCfg(record, uba);
}

// Reads the whole image, changes fields in memory and stores it once, so an error before the store
// leaves NVM unchanged. The image always comes from NVM, never from the live copy in at.
uint32_t Set483XXUbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* uba) {
  if (!record || !uba) return OVMAPI_INVALID_PARAMETER;
  Located at;
  uint32_t rc = locate(record, uba, kSet, at);
  if (rc != 0) return rc;
  std::vector<uint8_t> image;
  if ((rc = read_nvm_cfg1_image(record->service_name, image, "Set483XXUbaCfg nvm_find_image() failed\r\n",
                                "Set483XXUbaCfg secure_nvm_read() failed\r\n")) != 0)
    return rc;
  uint8_t* c = image.data();
  const uint32_t f = nvm_cfg1::func_offset(at.section), p = nvm_cfg1::port_offset(at.port);
  // Encoded ahead of the branch because both the storage-only and the full path store it.
  const uint32_t boot = encode_boot(uba->boot_prot, "Set483XXUbaCfg Unknown UBA Boot protocol %d \r\n");
  if (at.storage_only) {
    LogMsg(kLogInfo, "Only storage boot protocol SET\n");
    nvm_cfg1::set(c, f, kBootProtocol, boot);
  } else {
    LogMsg(kLogInfo, "SET NIC ALL UBA params\n");
    nvm_cfg1::set(c, f, kBootProtocol, boot);
    nvm_cfg1::set(c, p, kRomEnabled, uba->uba_enable);
    nvm_cfg1::set(c, p, kBootType, uba->boot_type);
    nvm_cfg1::set(c, p, kHotKey, uba->setup_hot_key);
    nvm_cfg1::set(c, p, kPromptHidden, uba->hide_setup_prompt);
    nvm_cfg1::set(c, p, kDelay, uba->delay_time);
    const uint32_t speed = encode_link(uba->link_speed, "Set483XXUbaCfg Unknown UBA link speed %d \r\n");
    // By default the range holds the function's own port alone, so the loop below runs once.
    uint32_t first = at.port, last = at.port;
    if (is_rook(record)) {
      LogMsg(kLogError, "Set483XXUbaCfg Rook ports %d \r\n", static_cast<int>(record->uMaxPhyPorts));
      first = 0;
      // Rook gets the same speed on all its ports: two ports give 0 to 1, and more than four stop
      // at 3. The subtraction cannot wrap, since locate refuses a port count of zero.
      last = std::min(record->uMaxPhyPorts, kMaxPorts) - 1;
    }
    for (uint32_t q = first; q <= last; ++q) {
      const uint32_t at_q = nvm_cfg1::port_offset(q);
      // The three speed fields are kept equal, so that reading any one of them gives the speed set
      // here.
      nvm_cfg1::set(c, at_q, kUbaLinkSpeed, speed);
      nvm_cfg1::set(c, at_q, kMfwLinkSpeed, speed);
      nvm_cfg1::set(c, at_q, kDrvLinkSpeed, speed);
    }
    nvm_cfg1::set(c, p, kRetry, uba->boot_retry);
    nvm_cfg1::set(c, f, kVlan, uba->vlan_value);
    nvm_cfg1::set(c, f, kVlanEnabled, uba->vlan_enable);
    nvm_cfg1::set(c, p, kWol, uba->magic_packet_wol);
  }
  if ((rc = nvm_store_cfg(record->service_name, "-cfg", c, nvm_cfg1::kImageSize)) != 0) {
    LogMsg(kLogError, "Set483XXUbaCfg nvm_store_cfg() failed\r\n");
    return rc;
  }
  return 0;
}

// Writes each setting as an option of its own, not as one image, so options written before a
// failure stay written. The entity is the function section for boot protocol and VLAN and the port
// for the others.
uint32_t SetFinchPUbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* uba) {
  if (!record || !uba) return OVMAPI_INVALID_PARAMETER;
  LogMsg(kLogInfo, "SetFinchPUbaCfg extended_speed_cap_mask 0x%X\n", record->finchp_speed_cap_ext);
  Located at;
  uint32_t rc = locate(record, uba, kSetFinchP, at);
  if (rc != 0) return rc;
  const uint32_t boot = encode_boot(uba->boot_prot, "SetFinchPUbaCfg Unknown UBA Boot protocol %d \r\n");
  auto write = [record](uint32_t option, uint32_t entity, uint32_t value) {
    return ov_finchp_set_nvm_cfg_option_internal(record, option, w8options::kFlagsWrite, entity,
                                                 value, 4, 0);
  };
  if (at.storage_only) {
    LogMsg(kLogInfo, "Only storage boot protocol SET\n");
    // The only write in this case, so its status is returned directly.
    return write(kOptBootProtocol, at.section, boot);
  }
  LogMsg(kLogInfo, "SET NIC ALL UBA params\n");
  // Every write is tried; the first failure is the one reported.
  uint32_t first_failure = 0;
  // Numbers the writes from 1 in call order, so the logged number tells which one failed: 3 is the
  // hot key. On Rook the numbers after the speeds depend on the port count, with VLAN at 8 for two
  // ports and at 10 for four.
  uint32_t step = 0;
  auto put = [&](uint32_t option, uint32_t entity, uint32_t value) {
    ++step;
    uint32_t s = write(option, entity, value);
    if (s != 0) {
      LogMsg(kLogError, " ov_finchp_set_nvm_cfg_option_internal failed @ %d ", static_cast<int>(step));
      if (first_failure == 0) first_failure = s;
    }
  };
  const uint32_t port = at.port;
  put(kOptBootProtocol, at.section, boot);
  put(kOptRomEnabled, port, uba->uba_enable);
  put(kOptHotKey, port, uba->setup_hot_key);
  put(kOptPromptHidden, port, uba->hide_setup_prompt);
  put(kOptSetupDelay, port, uba->delay_time);
  const uint32_t speed = encode_link(uba->link_speed, "SetFinchPUbaCfg Unknown UBA link speed %d \r\n");
  if (is_rook(record)) {
    LogMsg(kLogError, "SetFinchPUbaCfg Rook ports %d \r\n", static_cast<int>(record->uMaxPhyPorts));
    // One write for each port, through the management-firmware speed option only; the driver speed
    // option is written in the other branch.
    for (uint32_t q = 0; q < std::min(record->uMaxPhyPorts, kMaxPorts); ++q) put(kOptMfwLinkSpeed, q, speed);
  } else {
    put(kOptMfwLinkSpeed, port, speed);
    put(kOptDrvLinkSpeed, port, speed);
  }
  put(kOptVlan, at.section, uba->vlan_value);
  put(kOptVlanEnabled, at.section, uba->vlan_enable);
  put(kOptWol, port, uba->magic_packet_wol);
  // Zero only if every write succeeded. Later failures appear in the log but do not replace the
  // first status.
  return first_failure;
}
