// Raw access to an adapter held in diagnostic mode: registers, chip memory,
// PHY registers, NVM, external PHY firmware and the secure NVM upload of
// family 483XX. Every call admits its caller in the same order: diagnostic
// mode, driver kind, buffer, access key, alignment.
#include <cstring>

#include "family2130/family2130.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "host/net_interfaces.h"
#include "host/access.h"
#include "mgmtapi/access_key.h"
#include "mgmtapi/diag.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ovmapi_info.h"

namespace {

// Gives callers direct reads and writes of an adapter, each behind the same gate. A call describes
// its demands in an Admission, and admit() tests them and fills a local ADAPTER_INFO copy, from
// which the rest of the call takes family and interface name. The memory calls then switch on
// memory type and family, the firmware calls turn word counts into bytes, and the secure calls
// share secure_nvm(). The accessors are reached only after admit() has returned 0, and exceptions
// become OVMAPI_E_GENERIC.
struct Refusal {
  uint32_t status;
  const char* text;  // after the call's name
};

// One call's demands on its caller. The call works out null_buffer itself, because only it knows
// whether a zero length makes a null pointer acceptable. The strings are literals and are not
// owned.
struct Admission {
  const char* name;
  bool phy_firmware = false;  // families 5 and 6 only
  bool null_buffer = false;   // a buffer the call needs is missing
  Refusal refusal{};
};

// Diagnostic mode, driver kind, buffer and key; 0 lets the call go on.
uint32_t admit(const Admission& a, uint32_t handle, const char* key, ADAPTER_INFO* copy) {
  LogMsg(kLogInfo, "Enter %s()", a.name);
  // Must come first, since it fills the copy that the driver and family tests read.
  uint32_t rc = ValidateDiag(handle, copy);
  if (rc != 0) {
    LogMsg(kLogError, "%s() return %lu", a.name, static_cast<unsigned long>(rc));
    return rc;
  }
  uint32_t family = copy->adapter.nic_type;
  // The conditional covers both alternatives whole: PHY firmware asks only for one of two
  // families, and the other calls ask only for a driver interface that can be used.
  bool served = a.phy_firmware ? family == OVMAPI_NIC_46020 || family == OVMAPI_NIC_483XX
                               : CanDoEthtool(copy) || IsPavlin3(copy);
  if (!served) {
    LogMsg(kLogError, "%s(): the NIC is not supported.", a.name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // Reported after the driver test, so an unsupported adapter is named as such even when the
  // buffer is null too.
  if (a.null_buffer) {
    LogMsg(kLogError, "%s(): data buffer is NULL", a.name);
    return OVMAPI_INVALID_PARAMETER;
  }
  // Only granted passes; every other outcome of the match is a refusal. The status comes from the
  // call, so callers can tell a refused read from a refused write.
  if (MatchAccessKey(key) != AccessKeyMatch::granted) {
    LogMsg(kLogError, "%s()%s", a.name, a.refusal.text);
    return a.refusal.status;
  }
  return 0;
}

uint32_t misaligned(const char* name) {
  LogMsg(kLogError, "%s(): offset or length must be at 32-bit boundary", name);
  return OVMAPI_E_NOT_DWORD_ALIGNED;
}

// Covers both a memory type the family does not offer and a type value that is unknown; the two
// look alike to the caller.
uint32_t wrong_type(const char* name, uint32_t type, uint32_t family) {
  LogMsg(kLogError, "%s(): memory type %u is not valid for nic_type 0x%x", name, type, family);
  return OVMAPI_INVALID_PARAMETER;
}

uint32_t ok(const char* name) {
  LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  return 0;
}

// These two families reach registers and memory through the Ethtool accessors, and the indirect
// memory types are refused for them.
bool is_window_family(uint32_t family) {
  return family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020;
}

// Word count to bytes; a count whose bytes leave the 32-bit range is refused.
bool word_bytes(uint32_t words, uint32_t* bytes) {
  // Widened before multiplying, or the product would wrap: 0x40000000 words are 0x100000000 bytes,
  // which is 0 in 32 bits. 0x3FFFFFFF words give 0xFFFFFFFC and pass. On refusal *bytes is left
  // untouched.
  uint64_t n = static_cast<uint64_t>(words) * 4u;
  if (n > 0xFFFFFFFFull) return false;
  *bytes = static_cast<uint32_t>(n);
  return true;
}

constexpr const char* kNoEepromWrite = "(): No write priviledge to EEPROM";

// The three secure NVM calls after their admission: family 483XX only.
template <typename Fn>
uint32_t secure_nvm(const char* name, uint32_t handle, const char* key, Fn&& call) {
  // Lives until the function returns, so the interface name handed to call stays valid while call
  // runs.
  ADAPTER_INFO copy;
  Admission a{name};
  a.refusal = {OVMAPI_E_NVRAM_WRITE_KEY, kNoEepromWrite};
  uint32_t rc = admit(a, handle, key, &copy);
  if (rc != 0) return rc;
  // Tested after admission, so a refused key is reported before an unsuitable family.
  if (copy.adapter.nic_type != OVMAPI_NIC_483XX) {
    LogMsg(kLogError, "%s() return OVMAPI_NOT_SUPPORTED_NIC", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  rc = call(copy.service_name);
  if (rc != 0) {
    LogMsg(kLogError, "%s() failed %lu", name, static_cast<unsigned long>(rc));
    return rc;
  }
  return ok(name);
}

}  // namespace

// Reads one 32-bit value. The type selects the accessor and the family decides whether that type
// exists. *value is written only on success, so after a failure the caller's variable is
// unchanged.
uint32_t OVmapiReadNicMem(uint32_t handle, uint32_t type, uint32_t offset, uint32_t* value,
                          const char* key) {
  static const char* const kName = "OVmapiReadNicMem";
  try {
    ADAPTER_INFO copy;
    Admission a{kName};
    a.null_buffer = value == nullptr;
    a.refusal = {OVMAPI_E_MEM_READ_KEY, "(): No read priviledge to NIC memory"};
    uint32_t rc = admit(a, handle, key, &copy);
    if (rc != 0) return rc;
    uint32_t family = copy.adapter.nic_type;
    // An indirect register read on family 483XX may use an offset that is not a multiple of 4:
    // offset 6 passes here, but gives OVMAPI_E_NOT_DWORD_ALIGNED as a MAC register. PHY registers
    // are exempt too, as their offset is a register number.
    bool window_aligns = family == OVMAPI_NIC_483XX && type == OVMAPI_MEM_REGISTER_INDIRECT;
    if (type != OVMAPI_MEM_PHY_REGISTER && !window_aligns && (offset & 3u) != 0)
      return misaligned(kName);

    uint32_t up = 0;
    GetIfconfigInfo(copy.service_name, &up);
    // Only the local copy is updated. It must happen before the switch, whose accessors are given
    // this copy.
    copy.adapter.driver_loaded = up;
    LogMsg(kLogError, "OVmapiReadNicMem(): driver_loaded = %d\n", static_cast<int>(up));

    // The accessors write to v and report in done, while what keeps the text for the common
    // failure branch below the switch.
    uint32_t v = 0;
    bool done = false;
    const char* what = nullptr;
    switch (type) {
      case OVMAPI_MEM_REGISTER_INDIRECT:
        if (is_window_family(family)) return wrong_type(kName, type, family);
        if (family == OVMAPI_NIC_483XX) {
          // reg_iread() gives a status, which is returned as it is; the other accessors' failures
          // end in OVMAPI_E_READ_FAILED.
          rc = reg_iread(&copy, offset, &v);
          if (rc != 0) {
            LogMsg(kLogError, "OVmapiReadNicMem() reg_iread() failed %lu\r\n",
                   static_cast<unsigned long>(rc));
            return rc;
          }
          done = true;
        } else {
          done = KQRegRd(&copy, offset, &v);
        }
        what = "OVmapiReadNicMem() indirect register read failed\r\n";
        break;
      case OVMAPI_MEM_CHIP_MEMORY_INDIRECT:
        if (is_window_family(family)) return wrong_type(kName, type, family);
        done = KQMemRd(&copy, offset, &v);
        what = "OVmapiReadNicMem() indirect memory read failed\r\n";
        break;
      case OVMAPI_MEM_PHY_REGISTER:
        // Success is 1 here, while reg_read() below reports it as 0, so the comparisons are not
        // interchangeable.
        done = OVmapiPhyRd(&copy, offset, &v) == 1;
        what = "OVmapiReadNicMem() phy register read failed.\r\n";
        break;
      case OVMAPI_MEM_MAC_REGISTER:
        if (family == OVMAPI_NIC_483XX)
          done = reg_read(&copy, offset, &v) == 0;
        else if (is_window_family(family))
          done = EthtoolRegRd(&copy, offset, &v);
        else
          return wrong_type(kName, type, family);
        what = "OVmapiReadNicMem() mac register read failed.\r\n";
        break;
      case OVMAPI_MEM_WINDOW_MEMORY:
        if (!is_window_family(family)) return wrong_type(kName, type, family);
        done = EthtoolMemRd(&copy, offset, &v);
        what = "OVmapiReadNicMem() memory read failed.\r\n";
        break;
      default:
        return wrong_type(kName, type, family);
    }
    // Reached only by types the family offers; refusals of type have already returned from the
    // switch.
    if (!done) {
      LogMsg(kLogError, "%s", what);
      return OVMAPI_E_READ_FAILED;
    }
    *value = v;
    return ok(kName);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Offers fewer combinations than the read call: a MAC register write is accepted for the window
// families only, so family 483XX gets OVMAPI_INVALID_PARAMETER for it.
uint32_t OVmapiWriteNicMem(uint32_t handle, uint32_t type, uint32_t offset, uint32_t value,
                           const char* key) {
  static const char* const kName = "OVmapiWriteNicMem";
  try {
    ADAPTER_INFO copy;
    Admission a{kName};
    a.refusal = {OVMAPI_E_MEM_WRITE_KEY, "(): No write priviledge to NIC memory"};
    uint32_t rc = admit(a, handle, key, &copy);
    if (rc != 0) return rc;
    // The exemption is for PHY register numbers alone; an indirect register write on family 483XX
    // needs an aligned offset.
    if (type != OVMAPI_MEM_PHY_REGISTER && (offset & 3u) != 0) return misaligned(kName);

    uint32_t family = copy.adapter.nic_type;
    bool done = false;
    const char* what = nullptr;
    switch (type) {
      case OVMAPI_MEM_REGISTER_INDIRECT:
        if (is_window_family(family)) return wrong_type(kName, type, family);
        done = KQRegWr(&copy, offset, value);
        what = "OVmapiWriteNicMem() indirect register write failed\r\n";
        break;
      case OVMAPI_MEM_CHIP_MEMORY_INDIRECT:
        if (is_window_family(family)) return wrong_type(kName, type, family);
        done = KQMemWr(&copy, offset, value);
        what = "OVmapiWriteNicMem() indirect memory write failed\r\n";
        break;
      case OVMAPI_MEM_PHY_REGISTER:
        // Like its read partner, this accessor signals success with 1.
        done = OVmapiPhyWr(&copy, offset, value) == 1;
        what = "OVmapiWriteNicMem() phy register write failed.\r\n";
        break;
      case OVMAPI_MEM_MAC_REGISTER:
        if (!is_window_family(family)) return wrong_type(kName, type, family);
        done = EthtoolRegWr(&copy, offset, value);
        what = "OVmapiWriteNicMem() mac register write failed.\r\n";
        break;
      case OVMAPI_MEM_WINDOW_MEMORY:
        if (!is_window_family(family)) return wrong_type(kName, type, family);
        done = EthtoolMemWr(&copy, offset, value);
        what = "OVmapiWriteNicMem() memory write failed.\r\n";
        break;
      default:
        return wrong_type(kName, type, family);
    }
    // The accessors' results are reduced to yes or no here, so the caller learns only
    // OVMAPI_E_WRITE_FAILED.
    if (!done) {
      LogMsg(kLogError, "%s", what);
      return OVMAPI_E_WRITE_FAILED;
    }
    return ok(kName);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// offset counts bytes, but length counts 32-bit words, so a length of 4 reads 16 bytes. No byte
// order is changed here.
uint32_t OVmapiReadFirmware(uint32_t handle, uint32_t offset, uint32_t* buffer, uint32_t length,
                            const char* key) {
  static const char* const kName = "OVmapiReadFirmware";
  try {
    ADAPTER_INFO copy;
    Admission a{kName};
    // A null buffer is accepted with a length of 0; the read routine is then still called, with 0
    // bytes.
    a.null_buffer = length != 0 && buffer == nullptr;
    a.refusal = {OVMAPI_E_NVRAM_READ_KEY, "(): No read priviledge to EEPROM"};
    uint32_t rc = admit(a, handle, key, &copy);
    if (rc != 0) return rc;
    if ((offset & 3u) != 0) return misaligned(kName);
    uint32_t bytes = 0;
    // Without this refusal a large count could shrink to a small byte length and the call would
    // report success for a short read.
    if (!word_bytes(length, &bytes)) {
      LogMsg(kLogError, "OVmapiReadFirmware(): length %u words is too long", length);
      return OVMAPI_INVALID_PARAMETER;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
    // The two paths take different handles on the adapter: the interface name for family 483XX,
    // the whole copy for the others.
    if (copy.adapter.nic_type == OVMAPI_NIC_483XX) {
      rc = secure_nvm_read(copy.service_name, offset, bytes, out, 1);
      if (rc != 0) {
        LogMsg(kLogError, "OVmapiReadFirmware(): secure_nvm_read failed %lu",
               static_cast<unsigned long>(rc));
        return rc;
      }
    } else {
      rc = KQReadEeprom(&copy, offset, out, bytes);
      if (rc != 0) {
        LogMsg(kLogError, "OVmapiReadFirmware(): read EEPROM failed %lu",
               static_cast<unsigned long>(rc));
        return rc;
      }
    }
    return ok(kName);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Uses the units of OVmapiReadFirmware(), a byte offset and a word count, so a range read there
// can be written back with the same numbers.
uint32_t OVmapiWriteFirmware(uint32_t handle, uint32_t offset, const uint32_t* data,
                             uint32_t length, const char* key) {
  static const char* const kName = "OVmapiWriteFirmware";
  try {
    ADAPTER_INFO copy;
    Admission a{kName};
    a.null_buffer = length != 0 && data == nullptr;
    a.refusal = {OVMAPI_E_NVRAM_WRITE_KEY, kNoEepromWrite};
    uint32_t rc = admit(a, handle, key, &copy);
    if (rc != 0) return rc;
    if ((offset & 3u) != 0) return misaligned(kName);
    uint32_t bytes = 0;
    if (!word_bytes(length, &bytes)) {
      LogMsg(kLogError, "OVmapiWriteFirmware(): length %u words is too long", length);
      return OVMAPI_INVALID_PARAMETER;
    }
    const uint8_t* in = reinterpret_cast<const uint8_t*>(data);
    // Either routine's error status is returned unchanged, and nothing already written is undone
    // here.
    if (copy.adapter.nic_type == OVMAPI_NIC_483XX) {
      rc = secure_nvm_write_data_internal(copy.service_name, offset, in, bytes);
      if (rc != 0) {
        LogMsg(kLogError, "OVmapiWriteFirmware(): secure_nvm_write_data_internal failed %lu",
               static_cast<unsigned long>(rc));
        return rc;
      }
    } else {
      rc = KQWriteEeprom(&copy, offset, in, bytes);
      if (rc != 0) {
        LogMsg(kLogError, "OVmapiWriteFirmware(): write EEPROM failed %lu",
               static_cast<unsigned long>(rc));
        return rc;
      }
    }
    return ok(kName);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// Unlike the firmware calls above, length is passed on as given, with no conversion from words and
// no alignment test.
uint32_t OVmapiWritePhyFirmware(uint32_t handle, const uint8_t* data, uint32_t length,
                                const char* key) {
  static const char* const kName = "OVmapiWritePhyFirmware";
  try {
    ADAPTER_INFO copy;
    Admission a{kName};
    a.phy_firmware = true;
    a.null_buffer = length != 0 && data == nullptr;
    a.refusal = {OVMAPI_E_NVRAM_WRITE_KEY, "(): No write priviledge to external PHY"};
    uint32_t rc = admit(a, handle, key, &copy);
    if (rc != 0) return rc;
    // admit() has let only families 46020 and 483XX through, so the other branch means 46020. A
    // wider admission would need a further branch.
    if (copy.adapter.nic_type == OVMAPI_NIC_483XX)
      rc = secure_nvm_write_data_internal_phy(0, data, length, copy);
    else
      rc = Write46020PhyFirmware(&copy, data, length);
    if (rc != 0) {
      LogMsg(kLogError, "OVmapiWritePhyFirmware(): write external PHY failed %lu",
             static_cast<unsigned long>(rc));
      return rc;
    }
    return ok(kName);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// file_type is not examined here; secure_nvm() runs the lambda only once key and family have been
// accepted.
uint32_t OVmapiSecureNvmUpgradeStart(uint32_t handle, uint32_t file_type, const char* key) {
  try {
    return secure_nvm("OVmapiSecureNvmUpgradeStart", handle, key, [&](const char* ifname) {
      return secure_nvm_upgrade_begin(ifname, file_type);
    });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// begin arrives by value and is captured by reference, which works because the lambda runs before
// secure_nvm() returns.
uint32_t OVmapiSecureNvmUpgradeStartEx(uint32_t handle, const char* key,
                                       OV_SECURE_NVM_BEGIN_EX begin) {
  try {
    return secure_nvm("OVmapiSecureNvmUpgradeStartEx", handle, key, [&](const char* ifname) {
      return secure_nvm_upgrade_begin_ex(ifname, begin);
    });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

// file_id goes to the delete routine unchecked by this layer, whose own tests concern only the
// caller and the adapter.
uint32_t OVmapiSecureNvmDeleteFile(uint32_t handle, uint32_t file_id, const char* key) {
  try {
    return secure_nvm("OVmapiSecureNvmDeleteFile", handle, key,
                      [&](const char* ifname) { return secure_nvm_delete_file(ifname, file_id); });
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
