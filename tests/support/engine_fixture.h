// Shared pieces of the engine tests: a recording stand-in for the
// management API with an in-memory NVM, the selection of an adapter for
// the engine, and a reset of the engine's process-wide state.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "oem/commands/adapter_lock.h"
#include "oem/engine/engine_bridge.h"
#include "engine/engine_callback.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/commands/interp.h"
#include "ovmapi.h"
#include "ovmapi_info.h"

// The engine code the bridge maps the management API's not-supported status to.
constexpr uint32_t kEngineNotSupported = 16;

namespace enginetest {

// One management-API call as the bridge made it.
struct Call {
  Call(std::string n, uint32_t h, uint32_t o = 0, uint32_t c = 0, std::string k = "")
      : name(std::move(n)), handle(h), offset(o), count(c), key(std::move(k)) {}
  std::string name;
  uint32_t handle;
  uint32_t offset;  // NVM byte offset, register, kind or mode
  uint32_t count;   // dwords, or the begin record's size
  std::string key;
};

class FakeMgmt {
 public:
  FakeMgmt() : nvm(4096, 0) {
    for (size_t i = 0; i < nvm.size(); ++i) nvm[i] = static_cast<uint8_t>(i * 7 + 3);
    auto& c = scope_.get();
    c.ReadFirmware = [this](uint32_t h, uint32_t off, uint32_t* w, uint32_t n, const char* key) {
      log.push_back({"ReadFirmware", h, off, n, key ? key : ""});
      if (read_status) return read_status;
      if (uint64_t(off) + uint64_t(n) * 4 > nvm.size()) return uint32_t(OVMAPI_E_NOT_DWORD_ALIGNED);
      if (n) memcpy(w, nvm.data() + off, size_t(n) * 4);
      return 0u;
    };
    c.WriteFirmware = [this](uint32_t h, uint32_t off, uint32_t* w, uint32_t n, const char* key) {
      log.push_back({"WriteFirmware", h, off, n, key ? key : ""});
      if (write_status) return write_status;
      if (uint64_t(off) + uint64_t(n) * 4 > nvm.size()) return uint32_t(OVMAPI_E_NOT_DWORD_ALIGNED);
      if (n) memcpy(nvm.data() + off, w, size_t(n) * 4);
      return 0u;
    };
    c.ReadNicMem = [this](uint32_t h, uint32_t kind, uint32_t reg, uint32_t* v, const char* key) {
      log.push_back({"ReadNicMem", h, reg, kind, key ? key : ""});
      auto it = registers.find(reg);
      if (it == registers.end()) return uint32_t(OVMAPI_E_READ_FAILED);
      *v = it->second;
      return 0u;
    };
    c.WriteNicMem = [this](uint32_t h, uint32_t kind, uint32_t reg, uint32_t v, const char* key) {
      log.push_back({"WriteNicMem", h, reg, kind, key ? key : ""});
      if (write_status) return write_status;
      registers[reg] = v;
      return 0u;
    };
    c.SecureNvmUpgradeStart = [this](uint32_t h, uint32_t kind, const char* key) {
      log.push_back({"SecureNvmUpgradeStart", h, kind, 0, key ? key : ""});
      return 0u;
    };
    c.SecureNvmUpgradeStartEx = [this](uint32_t h, const char* key, OV_SECURE_NVM_BEGIN_EX b) {
      log.push_back({"SecureNvmUpgradeStartEx", h, b.command, b.package_size, key ? key : ""});
      return secure_start_status;
    };
    c.WritePhyFirmware = [this](uint32_t h, const uint8_t*, uint32_t length, const char* key) {
      log.push_back({"WritePhyFirmware", h, 0, length, key ? key : ""});
      return 0u;
    };
    c.InitDiag = [this](uint32_t h) {
      log.push_back({"InitDiag", h});
      if (init_diag_status == 0) held = true;
      return init_diag_status;
    };
    c.UnInitDiag = [this](uint32_t h) {
      log.push_back({"UnInitDiag", h});
      held = false;
      return 0u;
    };
    c.HeldInDiag = [this](uint32_t, bool* h) {
      *h = held;
      return 0u;
    };
    c.EnableDevice = [this](uint32_t h, uint32_t mode) {
      log.push_back({"EnableDevice", h, mode});
      return enable_status;
    };
  }

  engine_mgmt::Calls* operator->() { return &scope_.get(); }

  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const Call& c : log)
      if (c.name == name) ++n;
    return n;
  }
  std::vector<Call> only(const std::string& name) const {
    std::vector<Call> out;
    for (const Call& c : log)
      if (c.name == name) out.push_back(c);
    return out;
  }

  std::vector<uint8_t> nvm;
  std::map<uint32_t, uint32_t> registers;
  std::vector<Call> log;
  uint32_t read_status = 0;
  uint32_t write_status = 0;
  uint32_t secure_start_status = 0;
  uint32_t init_diag_status = 0;
  uint32_t enable_status = 0;
  bool held = false;

 private:
  engine_mgmt::ScopedMgmtCalls scope_;
};

// Makes the adapter the selected one: family code, handle, interface up.
// A PCI location of this process's own: the adapter's NVM lock lives in
// the host's folder, where test processes side by side must not meet.
inline void own_location(OV_ADAPTER_INFO_EX& a, uint32_t device = 0) {
  const auto pid = static_cast<uint32_t>(getpid());
  a.domain = pid & 0xFFFF;
  a.bus = (pid >> 16) & 0xFF;
  a.device = device;
}

inline void select_adapter(uint32_t family, uint32_t handle = 7, uint32_t flags = 0,
                           uint32_t chip_id = 0x46A00000) {
  memset(&g_AdapterInfoEx, 0, sizeof g_AdapterInfoEx);
  memset(&g_TslyAdapterInfoEx, 0, sizeof g_TslyAdapterInfoEx);
  g_AdapterInfoEx.version = 16;
  g_AdapterInfoEx.nic_type = family;
  g_AdapterInfoEx.handle = handle;
  g_AdapterInfoEx.flags = flags;
  g_AdapterInfoEx.chip_id = chip_id;
  g_AdapterInfoEx.driver_loaded = 1;
  own_location(g_AdapterInfoEx);
  strcpy(g_AdapterInfoEx.current_mac_addr, "020000AB0001");
  g_TslyAdapterInfoEx.version = 13;
}

// The engine's state as at load, except the sticky write flag, which a
// test sets as it needs.
inline void reset_engine_state() {
  g_uUpgRetCode = 0;
  g_bIsEEPROMUpdate = false;
  ForgetWrittenAdapters();
  g_bIsEEPROMUpdateFailed = false;
  g_bIsInDiag = false;
  g_bDriverReload = false;
  g_bNoReset = false;
  VelkHelper::InvalidateReadCache();
  VelkHelper::msCmdStr[0] = '\0';
  VelkHelper::mdwFlags = 0;
}

// An interpreter of the library for one test.
class Interp {
 public:
  Interp() : interp_(CreateInterp()) {}
  ~Interp() {
    if (interp_) Tcl_DeleteInterp(interp_);
  }
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;
  Tcl_Interp* get() const { return interp_; }
  operator Tcl_Interp*() const { return interp_; }

  std::string var(const char* array, const char* element) const {
    const char* v = Tcl_GetVar2(interp_, array, element, TCL_GLOBAL_ONLY);
    return v ? v : "<unset>";
  }
  std::string result() const { return Tcl_GetStringResult(interp_); }

 private:
  Tcl_Interp* interp_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_engine_state(); }
  void TearDown() override {
    reset_engine_state();
    // The lock files of this process's adapter locations, on the host's
    // own folder.
    for (uint32_t device = 0; device < 32; ++device) {
      OV_ADAPTER_INFO_EX own{};
      own_location(own, device);
      ::unlink(adapter_lock::LockPath(adapter_lock::LocationOf(own)).c_str());
    }
  }
};

}  // namespace enginetest
