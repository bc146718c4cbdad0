// FEC mode (ethtool first, the driver's debugfs commands as fallback), the
// driver's private flags by name, the running firmware version text and the
// driver-version gates.
#include <linux/sockios.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "foundation/mgmt_log.h"
#include "platform/platform.h"
#include "settings/param_contract.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "settings/store.h"

using namespace settings;

namespace {

constexpr uint32_t kLockdownMissing = 235;
// More private flags than a flags word can describe are not read.
constexpr uint32_t kMaxPrivateFlags = 32;
// The kernel writes as many names as the driver counts now, whatever count
// the request gives, so the block has room for far more than a flags word
// describes: a count that grew since it was read still lands inside.
constexpr uint32_t kPrivateFlagNameRoom = 1024;

// Links the three forms of one FEC mode. SetFECModeCurVal uses the parameter value as an index
// into kFec, so the row at position n must hold value n; the other users search by code.
struct FecCoding {
  uint32_t value;  // the parameter value
  uint32_t code;   // the driver FEC code
  uint32_t bit;    // the ethtool FEC bit
};
constexpr FecCoding kFec[] = {
    {0, 1, ETHTOOL_FEC_OFF},  {1, 2, ETHTOOL_FEC_BASER}, {2, 4, ETHTOOL_FEC_RS},
    {3, 8, ETHTOOL_FEC_AUTO}, {4, 16, ETHTOOL_FEC_NONE},
};

}  // namespace

// Reduces a set of ethtool bits to one driver code. With RS and AUTO both set the result is 4,
// because RS stands earlier in the order. When no listed bit is set, *code keeps its value and the
// return is still 0, so callers preset it.
uint32_t extract_fec(uint32_t bits, uint32_t* code) {
  // The first bit present in this order wins.
  static const std::pair<uint32_t, uint32_t> order[] = {
      {ETHTOOL_FEC_NONE, 16}, {ETHTOOL_FEC_RS, 4}, {ETHTOOL_FEC_BASER, 2},
      {ETHTOOL_FEC_AUTO, 8},  {ETHTOOL_FEC_OFF, 1}};
  for (const auto& o : order)
    if (bits & o.first) {
      *code = o.second;
      break;
    }
  return 0;
}

// Reads the mode the port is using now, from active_fec, not the configured one. *code is not
// written when the request fails.
uint32_t ov_get_fec_type_ethtool(const char* ifname, uint32_t* code) {
  ethtool_fecparam f{ETHTOOL_GFECPARAM, 0, 0, 0};
  if (named_request(ifname, &f) != 0) return OVMAPI_E_REQUEST_FAILED;
  return extract_fec(f.active_fec, code);
}

// Translates the driver code to its ethtool bit: code 4 sends the RS bit. A code in no row is
// refused without any request being made.
uint32_t ov_set_fec_type_ethtool(const char* ifname, uint32_t code) {
  for (const FecCoding& c : kFec) {
    if (c.code != code) continue;
    ethtool_fecparam f{ETHTOOL_SFECPARAM, 0, c.bit, 0};
    return named_request(ifname, &f) == 0 ? 0 : OVMAPI_E_REQUEST_FAILED;
  }
  return OVMAPI_INVALID_PARAMETER;
}

// The code is cleared first because extract_fec may leave it alone, and 0 belongs to no row of
// kFec. Any ethtool failure leads to the debugfs read, whose status is then the result.
uint32_t GetFECModeCurValInternal(ADAPTER_INFO* record, uint32_t* code) {
  if (!record || !code) return OVMAPI_INVALID_PARAMETER;
  *code = 0;
  uint32_t rc = ov_get_fec_type_ethtool(record->service_name, code);
  if (rc != 0) {
    LogMsg(kTrace, "ov_get_fec_type_ethtool failed %d Now trying with debugfs\n", static_cast<int>(rc));
    rc = ov_get_fec_mode_dbgfs(record, code);
  }
  LogMsg(kTrace, "GetFECModeCurValInternal: FEC code %u\n", *code);
  return rc;
}

// Any failure of the ethtool route, a code it does not know included, leads to the debugfs
// command. The caller sees only the status of the last route tried.
uint32_t SetFECModeCurValInternal(ADAPTER_INFO* record, uint32_t code) {
  const uint32_t rc = ov_set_fec_type_ethtool(record->service_name, code);
  if (rc == 0) return 0;
  LogMsg(kTrace, "ov_set_fec_type_ethtool failed %d Now trying with debugfs\n", static_cast<int>(rc));
  return ov_set_fec_mode_dbgfs(record, code);
}

// Answers from the persistent file when the key is there and asks the port only when it is absent.
// In that case the port's value is also saved, so later calls are answered from the file. With RS
// active the code is 4, the value 2, and "2" is both stored and returned.
int GetFECModeCurVal(ADAPTER_INFO* record, char* buffer, uint32_t* length) {
  if (!record || !length) return -1;
  // The buffer becomes an empty string up front, so it holds valid text whatever happens later. A
  // length of 0 means there is no byte to write.
  if (buffer && *length > 0) buffer[0] = '\0';
  char stored[128] = {};
  // 0 means the key was found and 1 that it is absent; other results are treated as a read error.
  const int found = GetAdvKeyInPersistentFile(record, "FECMode", stored);
  std::string value;
  int status = 0;
  if (found == 0) {
    value = stored;
  } else if (found == 1) {
    uint32_t code = 0;
    status = static_cast<int>(GetFECModeCurValInternal(record, &code));
    uint32_t v = 0;
    for (const FecCoding& c : kFec)
      if (c.code == code) v = c.value;
    if (status != 0) {
      LogMsg(kTrace, "GetFECModeCurValInternal returns Error %d FECMode %d\n", status, 0);
      v = 0;
    }
    value = std::to_string(v);
    // A failed save is only traced, since the value can still be returned.
    if (SetAdvKeyInPersistentFile(record, "FECMode", value.c_str()) != 0)
      LogMsg(kTrace, "GetFECModeCurVal: failed to save key and value into persistent file\n");
  } else {
    LogMsg(kFail, "Error encountered when trying to get value of %s from persistent file\n", "FECMode");
  }
  // A failure to deliver the text outranks the status of the port read, which is returned only
  // when the text was delivered.
  const int put = put_value("GetFECModeCurVal", value, buffer, length);
  return put != 0 ? put : status;
}

// Saves the setting first and applies it afterwards. A refusal therefore means the port was not
// touched, while a failure to apply gives kRebootRequired, as the new value is already in the
// file. The text "2" selects code 4, which goes out as the RS bit.
uint32_t SetFECModeCurVal(ADAPTER_INFO* record, const char* text) {
  LogMsg(kTrace, "SetFECModeCurVal: enter\n");
  uint32_t v = 0;
  if (!record || !text || !parse_digits(text, &v)) return kRefused;
  const uint32_t low = v & 0xFF;
  if (low > 4) return kRefused;
  const uint32_t code = kFec[low].code;
  if (SetAdvKeyInPersistentFile(record, "FECMode", text) != 0) {
    LogMsg(kFail, "Failed to update %s to %s in persistent file\n", "FECMode", text);
    return kRefused;
  }
  LogMsg(kTrace, "Update %s to %s in persistent file successfully\n", "FECMode", text);
  const uint32_t rc = SetFECModeCurValInternal(record, code) == 0 ? 0 : kRebootRequired;
  LogMsg(kTrace, "SetFECModeCurVal: exit err = 0x%x\n", rc);
  return rc;
}

// Asks for the size of the private-flag string set. The request is built by hand because the
// structure ends in a variable data array, here one word: 4 bytes command, 4 reserved, 8 mask and
// 4 data make 20.
uint32_t ov_get_private_flags_len_1(const char* ifname, uint32_t* count) {
  if (!ifname || !count) return OVMAPI_INVALID_PARAMETER;
  // {cmd, reserved, 64-bit set mask, one data word}
  uint8_t block[20] = {};
  const uint32_t cmd = ETHTOOL_GSSET_INFO;
  // The mask has one bit per string set, so bit 2 is set here, which is the value 4.
  const uint64_t mask = 1ull << ETH_SS_PRIV_FLAGS;
  memcpy(block, &cmd, 4);
  memcpy(block + 8, &mask, 8);
  if (named_request(ifname, block) != 0) return OVMAPI_E_REQUEST_FAILED;
  // The kernel clears the mask bit of a set the driver does not have. The data word then means
  // nothing, and the count is 0 with a successful return.
  uint64_t answered;
  memcpy(&answered, block + 8, 8);
  uint32_t n = 0;
  if (answered) memcpy(&n, block + 16, 4);
  *count = n;
  return 0;
}

// Gets the same count from the general driver information, for use when the string-set request
// fails.
uint32_t ov_get_private_flags_len_2(const char* ifname, uint32_t* count) {
  if (!ifname || !count) return OVMAPI_INVALID_PARAMETER;
  ethtool_drvinfo info;
  memset(&info, 0, sizeof info);
  info.cmd = ETHTOOL_GDRVINFO;
  if (named_request(ifname, &info) != 0) return OVMAPI_E_REQUEST_FAILED;
  *count = info.n_priv_flags;
  return 0;
}

namespace {

// The private flags: names and the flags word. 0 or 28. The count read
// before is only announced: the answer's own count is used.
uint32_t read_private_flags(const char* who, const char* ifname, uint32_t count,
                            std::vector<std::string>* names, uint32_t* bits) {
  // Three header words take 12 bytes, then come 1024 names of 32 bytes, 32780 bytes in all.
  std::vector<uint8_t> block(12 + size_t{kPrivateFlagNameRoom} * ETH_GSTRING_LEN, 0);
  const uint32_t head[3] = {ETHTOOL_GSTRINGS, ETH_SS_PRIV_FLAGS,
                            count < kPrivateFlagNameRoom ? count : kPrivateFlagNameRoom};
  memcpy(block.data(), head, sizeof head);
  if (named_request(ifname, block.data()) != 0) {
    LogMsg(kFail, "%s ioctl(ETHTOOL_GSTRINGS)\n", who);
    return OVMAPI_E_REQUEST_FAILED;
  }
  // The kernel writes its own count back into the third header word, at offset 8.
  uint32_t answered = 0;
  memcpy(&answered, block.data() + 8, 4);
  // Only names with a bit in the flags word are taken.
  if (answered > kMaxPrivateFlags) answered = kMaxPrivateFlags;
  for (uint32_t i = 0; i < answered; ++i) {
    // Name i starts at 12 + 32 * i, so name 2 is at byte 76. A name may fill all 32 bytes, so the
    // last one is set to zero before it is read as a string.
    char* name = reinterpret_cast<char*>(block.data() + 12 + ETH_GSTRING_LEN * i);
    name[ETH_GSTRING_LEN - 1] = '\0';
    names->emplace_back(name);
  }
  // Bit i of this word belongs to names[i], so the names must stay in the order they were read. If
  // this request fails the names are already filled but *bits is not, and the caller must drop
  // both.
  ethtool_value v{ETHTOOL_GPFLAGS, 0};
  if (named_request(ifname, &v) != 0) {
    LogMsg(kFail, "%s ioctl(ETHTOOL_GPFLAGS)\n", who);
    return OVMAPI_E_REQUEST_FAILED;
  }
  *bits = v.data;
  return 0;
}

// Sets *out from the flag named name when the driver lists it.
bool flag_value(const std::vector<std::string>& names, uint32_t bits, const char* name,
                uint32_t* out) {
  // The position of the name selects the bit: with flags 0x5, the name at index 2 gives 1 and the
  // one at index 1 gives 0. The comparison is exact, and a missing name leaves *out alone. The
  // shift stays below 32 because read_private_flags caps the list.
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) {
      *out = (bits >> i) & 1u;
      return true;
    }
  return false;
}

}  // namespace

uint32_t ov_get_keen_link_info_internal(const char* ifname, uint32_t count, uint32_t* capable,
                                        uint32_t* second) {
  if (!ifname || !capable || !second) {
    LogMsg(kFail, "ov_get_keen_link_info_internal() Invalid Input Parameter\n");
    return OVMAPI_INVALID_PARAMETER;
  }
  std::vector<std::string> names;
  uint32_t bits = 0;
  const uint32_t rc = read_private_flags("ov_get_keenlink_info", ifname, count, &names, &bits);
  if (rc != 0) return rc;
  // A driver that does not list the flag is not an error: the return is still 0 and *capable keeps
  // what the caller put there, so it should be set beforehand.
  flag_value(names, bits, "KeenLink capable", capable);
  return 0;
}

uint32_t ov_check_ethtool_25GSupport(const char* ifname, uint32_t count, uint32_t* supported) {
  if (!ifname || !supported) {
    LogMsg(kFail, "ov_check_ethtool_25GSupport() Invalid Input Parameter\n");
    return OVMAPI_INVALID_PARAMETER;
  }
  std::vector<std::string> names;
  uint32_t bits = 0;
  const uint32_t rc = read_private_flags("ov_check_ethtool_25GSupport", ifname, count, &names, &bits);
  if (rc != 0) return rc;
  // The trace appears only when the driver lists the flag. Otherwise *supported keeps the caller's
  // value and the result is still 0.
  if (flag_value(names, bits, "25g support", supported))
    LogMsg(kTrace, "25g support:-> %s:%d\n", ifname, static_cast<int>(*supported));
  return 0;
}

uint32_t ov_read_ethtool_sys_lockdown_info(const char* ifname, uint32_t count, uint32_t* capable,
                                           uint32_t* active) {
  if (!ifname || !capable || !active) {
    LogMsg(kFail, "ov_read_ethtool_sys_lockdown_info() Invalid Input Parameter\n");
    return OVMAPI_INVALID_PARAMETER;
  }
  std::vector<std::string> names;
  uint32_t bits = 0;
  const uint32_t rc =
      read_private_flags("ov_read_ethtool_sys_lockdown_info", ifname, count, &names, &bits);
  if (rc != 0) return rc;
  // Both lookups run before the test, so a flag that is listed is written even when the other is
  // missing and kLockdownMissing is returned.
  const bool has_capable = flag_value(names, bits, "KSL capable", capable);
  const bool has_active = flag_value(names, bits, "KSL active", active);
  if (!has_capable || !has_active) {
    LogMsg(kTrace, "sys_lockdown flags not found could be older driver\n");
    return kLockdownMissing;
  }
  return 0;
}

namespace {

// The private-flag count by either request.
uint32_t flag_count(const char* ifname, uint32_t* count) {
  uint32_t rc = ov_get_private_flags_len_1(ifname, count);
  if (rc != 0) {
    LogMsg(kTrace, "ov_get_private_flags_len_1 failed\n");
    rc = ov_get_private_flags_len_2(ifname, count);
    if (rc != 0) {
      LogMsg(kTrace, "ov_get_private_flags_len_2 failed\n");
      return rc;
    }
  }
  LogMsg(kTrace, "ov_get_private_flags_len_2 returns %d len %d\n", static_cast<int>(rc),
         static_cast<int>(*count));
  return 0;
}

}  // namespace

// Needs three or four requests: the count by one or two, then the names and the flags word. An
// error from any stage is returned as it came.
uint32_t ov_get_keen_link_info(const char* ifname, uint32_t* capable, uint32_t* second) {
  if (!ifname || !capable || !second) return OVMAPI_INVALID_PARAMETER;
  uint32_t count = 0;
  uint32_t rc = flag_count(ifname, &count);
  if (rc != 0) return rc;
  rc = ov_get_keen_link_info_internal(ifname, count, capable, second);
  if (rc != 0) {
    LogMsg(kTrace, "ov_get_keen_link_info_internal returns %d\n", static_cast<int>(rc));
    return rc;
  }
  LogMsg(kTrace, "%s KeenLink capability %d\n", ifname, static_cast<int>(*capable));
  return 0;
}

uint32_t ov_check_25G_support(const char* ifname, uint32_t* supported) {
  if (!ifname || !supported) return OVMAPI_INVALID_PARAMETER;
  uint32_t count = 0;
  uint32_t rc = flag_count(ifname, &count);
  if (rc != 0) return rc;
  rc = ov_check_ethtool_25GSupport(ifname, count, supported);
  if (rc != 0) {
    LogMsg(kTrace, "ov_check_ethtool_25GSupport returns %d\n", static_cast<int>(rc));
    return rc;
  }
  LogMsg(kTrace, "%s 25G support       %d\n", ifname, static_cast<int>(*supported));
  return 0;
}

// kLockdownMissing from the inner read passes through here, so a caller can tell a driver without
// these flags from a failed request.
uint32_t ov_get_sys_lockdown_info(const char* ifname, uint32_t* capable, uint32_t* active) {
  if (!ifname || !capable || !active) return OVMAPI_INVALID_PARAMETER;
  uint32_t count = 0;
  uint32_t rc = flag_count(ifname, &count);
  if (rc != 0) return rc;
  rc = ov_read_ethtool_sys_lockdown_info(ifname, count, capable, active);
  if (rc != 0) {
    LogMsg(kTrace, "ov_read_ethtool_sys_lockdown_info returns %d\n", static_cast<int>(rc));
    return rc;
  }
  LogMsg(kTrace, "%s SysLockDown Capability %d\n", ifname, static_cast<int>(*capable));
  LogMsg(kTrace, "%s SysLockDown State       %d\n", ifname, static_cast<int>(*active));
  return 0;
}

namespace {

// The driver version against major.minor.build, in that order.
bool at_least(const ADAPTER_INFO* r, uint32_t major, uint32_t minor, uint32_t build) {
  // The first part that differs decides and later parts are ignored. Against 8.30.3, version
  // 8.31.0 passes on its minor number, 9.0.0 on its major, and 8.30.2 fails on its build.
  if (r->drv_ver_major != major) return r->drv_ver_major > major;
  if (r->drv_ver_minor != minor) return r->drv_ver_minor > minor;
  return r->drv_ver_build >= build;
}

void trace_version(const ADAPTER_INFO* r) {
  LogMsg(kTrace, "current driver version %d.%d.%d\n", static_cast<int>(r->drv_ver_major),
         static_cast<int>(r->drv_ver_minor), static_cast<int>(r->drv_ver_build));
}

}  // namespace

// Judges by the version in the record alone, without asking the driver. Versions from 8.30.3 on
// give 1.
uint32_t ov_chk_drvr_for_keen_link_info(ADAPTER_INFO* r, uint32_t* capable) {
  if (!r || !capable) {
    LogMsg(kFail, "ov_chk_drvr_for_keen_link_info() Invalid Input Parameter\n");
    return OVMAPI_INVALID_PARAMETER;
  }
  trace_version(r);
  *capable = at_least(r, 8, 30, 3) ? 1 : 0;
  if (!*capable) LogMsg(kTrace, "private flag (KeenLink capable) not supported\n");
  return 0;
}

// The sense is reversed from the other two gates: 1 means the driver is below 8.60.0, 0 that it is
// that version or newer.
uint32_t ov_chk_drvr_for_nvm_cfg(ADAPTER_INFO* r, uint32_t* older) {
  if (!r || !older) {
    LogMsg(kFail, "ov_chk_drvr_for_nvm_cfg() Invalid Input Parameter\n");
    return OVMAPI_INVALID_PARAMETER;
  }
  trace_version(r);
  *older = at_least(r, 8, 60, 0) ? 0 : 1;
  if (*older) LogMsg(kTrace, " This is older driver we can use older method to read the NVm CFG\n");
  return 0;
}

// This gate needs build 11 as well, so 8.60.5 gives 0 here although ov_chk_drvr_for_nvm_cfg does
// not count it as older.
uint32_t ov_chk_drvr_for_nvm_default_restore(ADAPTER_INFO* r, uint32_t* supported) {
  if (!r || !supported) {
    LogMsg(kFail, "ov_chk_drvr_for_nvm_default_restore() Invalid Input Parameter\n");
    return OVMAPI_INVALID_PARAMETER;
  }
  trace_version(r);
  *supported = at_least(r, 8, 60, 11) ? 1 : 0;
  if (!*supported) LogMsg(kTrace, "This is older driver we can not use it for nvm_default_restore() \n");
  return 0;
}
