// The management-API calls the engine bridge and the interpreter front end
// make, gathered in one table so that the whole boundary is visible in one
// place and a test can stand in for any of them (ScopedMgmtCalls).
#pragma once

#include <cstdint>
#include <functional>

#include <string>

#include "ov_fw_info_3410.h"
#include "ov_fw_info_46020.h"
#include "ov_fw_info_483xx_ex.h"
#include "ovmapi_nvram_cfg.h"
#include "ov_nvm_cfg_option.h"
#include "ovmapi_info.h"

namespace engine_mgmt {

struct Calls {
  std::function<uint32_t(uint32_t* major, uint32_t* minor, uint32_t* build)> GetVersion;
  std::function<uint32_t(uint32_t handle)> InitDiag;
  std::function<uint32_t(uint32_t handle)> UnInitDiag;
  // 0 and whether this process holds the adapter in diagnostic mode.
  std::function<uint32_t(uint32_t handle, bool* held)> HeldInDiag;
  std::function<uint32_t(uint32_t handle, uint32_t mode)> EnableDevice;
  std::function<uint32_t(uint32_t handle, char* buffer, uint32_t size)> GetServiceName;
  std::function<uint32_t(uint32_t handle, uint32_t kind, uint32_t offset, uint32_t* value,
                         const char* key)>
      ReadNicMem;
  std::function<uint32_t(uint32_t handle, uint32_t kind, uint32_t offset, uint32_t value,
                         const char* key)>
      WriteNicMem;
  std::function<uint32_t(uint32_t handle, uint32_t offset, uint32_t* words, uint32_t count,
                         const char* key)>
      ReadFirmware;
  std::function<uint32_t(uint32_t handle, uint32_t offset, uint32_t* words, uint32_t count,
                         const char* key)>
      WriteFirmware;
  std::function<uint32_t(uint32_t handle, uint32_t kind, const char* key)>
      SecureNvmUpgradeStart;
  std::function<uint32_t(uint32_t handle, const char* key, OV_SECURE_NVM_BEGIN_EX begin)>
      SecureNvmUpgradeStartEx;
  std::function<uint32_t(uint32_t handle, const uint8_t* data, uint32_t length,
                         const char* key)>
      WritePhyFirmware;
  std::function<uint32_t(uint32_t handle, OV_FW_INFO_483XX_EX* info)> Get483XXFwInfoEx;
  std::function<uint32_t(uint32_t handle, OV_FW_INFO_46020* info)> Get46020FwInfo;
  std::function<uint32_t(uint32_t handle, OV_FW_INFO_3410* info)> Get3410FwInfo;
  std::function<uint32_t(uint32_t handle, uint32_t count, OV_NVM_CFG_OPTION_LEN* rows)>
      GetNvmCFGOptionsLength;
  std::function<uint32_t(uint32_t handle, uint32_t count, OV_NVM_CFG_OPTION* rows)>
      GetNvmCFGOptions;
  std::function<uint32_t(uint32_t handle, uint32_t count, OV_NVM_CFG_OPTION* rows)>
      SetNvmCFGOptions;
  std::function<uint32_t(uint32_t handle)> ConfigNicPartMAC;
  std::function<uint32_t(uint32_t handle, OV_NIC_PART_CFG* cfg)> GetNicPartCfg;
  std::function<uint32_t(uint32_t handle, OV_NIC_PART_CFG* cfg)> SetNicPartCfg;
};

// The calls in use.
const Calls& calls();
// The management API's own calls.
const Calls& library_calls();

// Puts another table in use for the lifetime of the object; it starts as
// a copy of the table in use, so a test replaces only what it needs:
//   engine_mgmt::ScopedMgmtCalls fake;
//   fake->EnableDevice = [&](uint32_t, uint32_t) { return 0u; };
class ScopedMgmtCalls {
 public:
  ScopedMgmtCalls();
  ~ScopedMgmtCalls();
  ScopedMgmtCalls(const ScopedMgmtCalls&) = delete;
  ScopedMgmtCalls& operator=(const ScopedMgmtCalls&) = delete;
  Calls* operator->() { return &calls_; }
  Calls& get() { return calls_; }

 private:
  Calls calls_;
  const Calls* previous_;
};

// The access key that grants raw NVM, register and secure-upgrade access,
// as configured. Never logged.
std::string AccessKey();

}  // namespace engine_mgmt
