// The engine bridge: the one place where the upgrade layer turns the
// selected adapter into what the NVM engine can use. It publishes the
// adapter to the interpreter (::toe), decides whether an adapter may be
// upgraded, and serves the engine's NVM, register and nvm-cfg requests
// through the management API, mapping its statuses to engine codes.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

#include "oem/engine/engine_ops.h"
#include "orvn/export.h"
#include "ovmapi_info.h"

// The selected adapter: copies of the device's two adapter records, written
// by whoever selects a device for the engine.
extern OV_ADAPTER_INFO_EX g_AdapterInfoEx;
extern OV_TSLY_ADAPTER_INFO_EX g_TslyAdapterInfoEx;

// Outcome flags of the bridge's writes, read by the quit command.
extern bool g_bIsEEPROMUpdate;        // the selected adapter was written and not restarted
extern bool g_bIsEEPROMUpdateFailed;  // a write (or the current command) failed

// The adapters whose NVM or options a write through the bridge changed: a
// written adapter needs its restart or a reboot, and that need never passes
// to another adapter. ProcessCommand sets g_bIsEEPROMUpdate from it for the
// selected adapter; a restart by "q" takes the adapter off.
bool SelectedAdapterWritten();
void SelectedAdapterRestarted();
void ForgetWrittenAdapters();

// The chip number (chip id >> 12) of chip 3414.
constexpr uint32_t kChip3414 = 0x3414;
// First word of an upgrade-file record.
constexpr uint32_t kImageHeaderMagic = 0x669955AAu;
// Commands of the secure NVM upgrade.
constexpr uint32_t kSecureNvmMfw = 1;
constexpr uint32_t kSecureNvmImage = 2;
constexpr uint32_t kSecureNvmMbi = 3;
// mdwFlags: firmware reads and writes go to "./<MAC>.dmp".
constexpr uint32_t kFirmwareDumpFileMode = 0x40;

class VelkHelper {
 public:
  VelkHelper();
  virtual ~VelkHelper();

  // Adapter selection.
  uint32_t SetSelectedNIC(NVM_INTERFACE rec, uint32_t ignored);
  uint32_t Set46020EnvVars(Tcl_Interp* interp, uint32_t port);
  uint32_t Set3414EnvVars(Tcl_Interp* interp, uint32_t port);
  uint32_t Set483XXEnvVars(Tcl_Interp* interp, uint32_t port);

  bool CanUpgradeFW(OV_ADAPTER_INFO_EX* info);
  bool IsDeviceInD0State(const OV_ADAPTER_INFO_EX* info);
  bool IsDeviceInLockDownMode(const OV_ADAPTER_INFO_EX* info);
  // The engine code of a management status (fallback when not in the
  // table); a non-zero result is also recorded as the engine result.
  uint32_t ovmapi_to_fwupg_error_code_map(uint32_t status, uint32_t fallback);
  bool OVmapiVersionCheck();
  static uint32_t GetChipNumber(uint32_t device_id);
  void GetAsicRev(uint32_t selector, char out[3]);
  uint32_t GetActiveMfwBundle(uint32_t* bundle, uint32_t* running_version);
  bool CanUpdateNPARMAC();
  void UpdateNPARMAC();
  bool CanIbAddedForThisDevice();

  // NVM, registers and options of the selected adapter (selector ignored).
  uint32_t td_read_nv_mem32(uint32_t selector, uint32_t offset, uint32_t* value, bool swap);
  uint32_t td_read_nv_mem_blk(uint32_t selector, uint32_t offset, uint32_t length,
                              uint32_t* out, bool swap);
  uint32_t td_write_nv_mem32(uint32_t selector, uint32_t offset, uint32_t value, bool swap);
  uint32_t td_write_nv_mem_blk(uint32_t selector, uint32_t offset, uint32_t length,
                               uint32_t* data, bool swap);
  uint32_t td_read_reg32(uint32_t selector, uint32_t reg, uint32_t* value);
  uint32_t td_write_reg32(uint32_t selector, uint32_t reg, uint32_t value);
  uint32_t td_read_nvm_cfg(uint32_t selector, FWUPG_CFG_DATA* rows, uint32_t count);
  int td_write_nvm_cfg(uint32_t selector, FWUPG_CFG_DATA* rows, uint32_t count);
  int env_get_int(Tcl_Interp* interp, const char* name, uint32_t* value);
  int tm_exec_cmd(Tcl_Interp* interp, const char* script, uint8_t flag);
  void toe_flush();
  void Output(uint32_t flags, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void DebugPrint(const char* format, ...) __attribute__((format(printf, 2, 3)));
  uint32_t GetNvmSize(uint32_t selector);

  static uint32_t OVmapiReadFirmwareWrapper(uint32_t handle, uint32_t offset, uint32_t* out,
                                            uint32_t count, const char* key);
  static uint32_t OVmapiWriteFirmwareWrapper(uint32_t handle, uint32_t offset, uint32_t* data,
                                             uint32_t count, const char* key);
  uint32_t GetNVMCFGParams(const OV_ADAPTER_INFO_EX* adapter, FWUPG_CFG_DATA* rows,
                           uint32_t count);
  uint32_t SetNVMCFGParams(const OV_ADAPTER_INFO_EX* adapter, FWUPG_CFG_DATA* rows,
                           uint32_t count);
  uint32_t RestoreFactoryDefaults(const OV_ADAPTER_INFO_EX* adapter, FWUPG_CFG_DATA* rows,
                                  uint32_t count);
  static uint32_t SwapByteU32(uint32_t value);
  void swap_buffer(uint32_t* buffer, uint32_t count);

  // Firmware-information export: the versions a package carries, or the
  // selected adapter's NVM holds, written to a new XML file. An engine code.
  uint32_t ExportToXml(const char* title, const char* xml_file, const char* package_file);
  uint32_t ExportToXml(const char* title, const char* xml_file);
  // Append a record's firmware elements; a null record appends nothing.
  static void ToXmlW7(const struct _OV_FW_INFO_46020* record, const OV_ADAPTER_INFO_EX* adapter,
                      std::string& text);
  static void ToXmlW8(const struct _OV_FW_INFO_483XX_EX* record,
                      const OV_ADAPTER_INFO_EX* adapter, std::string& text);

  // Empties the read cache (any write, and the start of every command).
  static void InvalidateReadCache();

  // Mode flags an embedding program may set; zero at load.
  static ORVN_EXPORT uint32_t mdwFlags;
  // The read cache: the first 256 dwords of one adapter's NVM.
  static uint32_t mhHandle;
  static bool mbReadBytesInBuffer;
  static uint32_t muBuf[256];
  // The option of the engine command being served ("-mbi", "-mfw", "_phy").
  static char msCmdStr[520];

  uint32_t muDevSelector = 0;
  bool mbApiVersionOk = false;

 private:
  // The interface is up or the function is in D0.
  bool IsReachable();
};

extern VelkHelper g_VelkHelper;
extern VelkHelper* gpToolHlp;
