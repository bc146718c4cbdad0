// The upgrade and crc commands: the words of an upgrade checked, the image
// read once and held in the library's folder, those bytes validated against
// the selected adapter and handed to the engine, and the engine's upgrade run
// inside a safety net of a pre-upgrade NVM dump, its SHA-256 digest, CRC
// checks and a restore of the dump when the upgrade fails.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/scratch_names.h"
#include "engine/shown_names.h"
#include "foundation/sha256.h"
#include "foundation/tsly_debug.h"
#include "host/adapter.h"
#include "oem/commands/adapter_lock.h"
#include "oem/commands/command_seams.h"
#include "oem/commands/commands.h"
#include "oem/commands/recovery_dump.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_facade.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/commands/interp.h"
#include "ov_fw_info_483xx_ex.h"
#include "ov_nic_part_cfg.h"
#include "ovmapi.h"
#include "ovmapi_nvram_cfg.h"
#include "platform/platform.h"

using FwupgVm2::eFwFileType;

namespace {

constexpr unsigned kLog = 4;
constexpr size_t kNameMax = 519;
// Engine code: NVRAM update failed.
constexpr int kWriteFailed = 18;
// Engine codes: the adapter could not be taken for this process (another
// one holds it); cannot create a file.
constexpr uint32_t kAdapterInUse = 14;
constexpr uint32_t kCannotCreate = 50;

// The server maker's storage-capable 483XX adapters whose iSCSI and FCoE
// blocks are rewritten before a package upgrade from 8.35-8.37.
struct StorageRow {
  uint32_t vendor, device, subsystem_vendor, subsystem;
};
constexpr StorageRow auto_crc_kv_storage_blk_fix_adapters[16] = {
    {kOrvaneVendorId, 0x4830, kServerMakerSubVendorId, 0x1020},
    {kOrvaneVendorId, 0x4830, kServerMakerSubVendorId, 0x1021},
    {kOrvaneVendorId, 0x4830, kServerMakerSubVendorId, 0x1022},
    {kOrvaneVendorId, 0x4830, kServerMakerSubVendorId, 0x1023},
    {kOrvaneVendorId, 0x4834, kServerMakerSubVendorId, 0x1020},
    {kOrvaneVendorId, 0x4834, kServerMakerSubVendorId, 0x1021},
    {kOrvaneVendorId, 0x4834, kServerMakerSubVendorId, 0x1022},
    {kOrvaneVendorId, 0x4834, kServerMakerSubVendorId, 0x1023},
    {kOrvaneVendorId, 0x4838, kServerMakerSubVendorId, 0x1020},
    {kOrvaneVendorId, 0x4838, kServerMakerSubVendorId, 0x1021},
    {kOrvaneVendorId, 0x4838, kServerMakerSubVendorId, 0x1022},
    {kOrvaneVendorId, 0x4838, kServerMakerSubVendorId, 0x1023},
    {kOrvaneVendorId, 0x483C, kServerMakerSubVendorId, 0x1020},
    {kOrvaneVendorId, 0x483C, kServerMakerSubVendorId, 0x1021},
    {kOrvaneVendorId, 0x483C, kServerMakerSubVendorId, 0x1022},
    {kOrvaneVendorId, 0x483C, kServerMakerSubVendorId, 0x1023},
};

uint32_t family() { return g_AdapterInfoEx.nic_type; }
bool is3410() { return family() == OVMAPI_NIC_3410; }
bool is46020() { return family() == OVMAPI_NIC_46020; }
bool is483xx() { return family() == OVMAPI_NIC_483XX; }

int fail(uint32_t code) {
  error_handler(static_cast<int>(code));
  return TCL_ERROR;
}

// Takes the selected adapter for writing its NVM; 0, or the engine code
// that refuses the write.
uint32_t hold_for_writing(adapter_lock::Hold& writer, const char* who) {
  switch (writer.Take(g_AdapterInfoEx, adapter_lock::Kind::write)) {
    case adapter_lock::Outcome::held:
      return 0;
    case adapter_lock::Outcome::in_use:
      TslyDebug::PrintToFile(kLog, "%s(): the adapter is in use by another process", who);
      return kAdapterInUse;
    case adapter_lock::Outcome::unavailable:
      break;
  }
  return kCannotCreate;
}

bool exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool result_is_empty(Tcl_Interp* interp) {
  int n = 0;
  Tcl_Obj* r = Tcl_GetObjResult(interp);
  if (Tcl_ListObjLength(nullptr, r, &n) != TCL_OK) return Tcl_GetCharLength(r) == 0;
  return n == 0;
}

recovery::Identity adapter_identity(uint64_t nvm_size) {
  recovery::Identity id = recovery::AdapterOf(g_AdapterInfoEx);
  id.nvm_size = nvm_size;
  return id;
}

// The whole NVM as the engine's dump command gives it, read through a
// scratch file beside the copy. TCL_ERROR leaves the command's message.
int read_nvm(Tcl_Interp* interp, recovery::Copy& copy, std::string& bytes) {
  const std::string scratch = recovery::ScratchName(copy.name());
  copy.RemoveFile(scratch);
  bytes.clear();
  int rc = EvalCommandWords(interp, {"_dump", copy.EngineName(scratch)});
  if (rc == TCL_OK && copy.ReadFile(scratch, bytes) != 0) rc = TCL_ERROR;
  copy.RemoveFile(scratch);
  return rc;
}

void log_kept(const recovery::Copy& copy) {
  TslyDebug::PrintToFile(kLog, "%s(): the NVM recovery copy is kept: %s", "FWUPG_Upgrade_Cmd",
                         copy.path().c_str());
  if (!recovery::g_kept_copies.empty()) recovery::g_kept_copies += ", ";
  recovery::g_kept_copies += copy.path();
}

void log_adapter(const char* format) {
  TslyDebug::PrintToFile(kLog, format, "FWUPG_Upgrade_Cmd", g_AdapterInfoEx.vendor_id,
                         g_AdapterInfoEx.device_id, g_AdapterInfoEx.subsystem_vendor_id,
                         g_AdapterInfoEx.subsystem_id, g_AdapterInfoEx.current_mac_addr);
}

// Writes bytes back into the NVM: they go to the engine in a file of their
// own, checked as a dump of this adapter, and only an NVM that reads back
// equal to them counts as restored (a part may refuse some writes
// quietly); the copy then goes. 0 on success.
int write_back(Tcl_Interp* interp, recovery::Copy& copy, const std::string& bytes) {
  const std::string program = recovery::ProgramName(copy.name());
  if (copy.WriteFile(program, bytes) != 0) {
    TslyDebug::PrintToFile(kLog, "%s(): the dump could not be handed to the engine", __func__);
    copy.RemoveFile(program);
    return 1;
  }
  const std::string name = copy.EngineName(program);
  // The dump is the adapter's own, made before the upgrade: its identity
  // and size are checked, but not its images against an NVM that the
  // failed upgrade has changed, or the NVM most in need of the restore
  // never gets it.
  commands::FilterAnswer a = commands::seams().check_dump(interp, name.c_str());
  if (!a.loaded || !a.valid) {
    copy.RemoveFile(program);
    error_handler(static_cast<int>(a.reason));
    TslyDebug::PrintToFile(kLog, "%s(): Invalid Dump File !!!", "DoRestoreWithDumpFile");
    return 1;
  }
  Tcl_ResetResult(interp);
  int rc = EvalCommandWords(interp, {"_prg", "0", name});
  copy.RemoveFile(program);
  std::string now;
  Tcl_ResetResult(interp);
  const bool equal = read_nvm(interp, copy, now) == TCL_OK && now == bytes;
  Tcl_ResetResult(interp);
  if (rc == TCL_OK && !equal) {
    TslyDebug::PrintToFile(kLog, "%s(): the NVM read back differs from the dump",
                           "DoRestoreWithDumpFile");
    rc = 1;
  }
  if (rc == TCL_OK) copy.Commit();
  return rc;
}

// The outcome of a restore attempt becomes the command's.
int restore(Tcl_Interp* interp, recovery::Copy& copy, const std::string& bytes) {
  const int rc = write_back(interp, copy, bytes);
  g_bDriverReload = true;
  if (rc == 0) {
    error_handler(138);
    // The failed write is undone: the adapter leaves diagnostic mode and
    // restarts as after a success.
    g_bIsEEPROMUpdateFailed = false;
    TslyDebug::PrintToFile(kLog, "%s():NIC restored back to normal state", __func__);
    return TCL_OK;
  }
  error_handler(140);
  TslyDebug::PrintToFile(kLog, "%s():Failed to restore the NIC back to normal state", __func__);
  log_kept(copy);
  return rc;
}

// A dump is written back only when its digest is what it was when made,
// and what is written back is the bytes that digest was taken of.
int restore_if_unchanged(Tcl_Interp* interp, recovery::Copy& copy, const std::string& first,
                         int result) {
  std::string bytes;
  const std::string second = copy.Read(bytes) ? sha256(bytes) : std::string();
  TslyDebug::PrintToFile(kLog, "%s():LINE= %d, SHA Hash Key (SHA256_Key2=%s.)", __func__,
                         __LINE__, second.c_str());
  if (second != first) {
    TslyDebug::PrintToFile(kLog,
                           "%s():SHA256 authentication failed against nvm dump before restoring "
                           "back to normal state!!! ",
                           __func__);
    error_handler(139);
    g_bDriverReload = true;
    log_kept(copy);
    return result;
  }
  return restore(interp, copy, bytes);
}

// A copy left by an earlier run through any function of this adapter means
// that run was interrupted with the NVM perhaps half written: the NVM is
// brought back from it before anything else, or, when the copy cannot be
// trusted or is not the only one, the command is refused and every copy
// kept for whoever repairs the adapter. The copy is found by the adapter
// its side file records, whatever name the MACs of that run gave it.
// TCL_OK: the upgrade may go on.
int bring_back_interrupted(Tcl_Interp* interp, recovery::Copy& own) {
  const recovery::Search found = recovery::FindCopies(own, recovery::ListedAdapter(g_AdapterInfoEx));
  auto open_found = [&](const std::string& name, recovery::Copy& copy) {
    return copy.Open(own.folder_path() + "/" + name) == 0;
  };
  if (!found.complete) {
    TslyDebug::PrintToFile(kLog, "%s(): the folder of the recovery copies cannot be listed: %s",
                           "FWUPG_Upgrade_Cmd", own.folder_path().c_str());
    return fail(50);
  }
  for (const std::string& name : found.leftovers) {
    recovery::Copy piece;
    if (open_found(name, piece)) piece.Discard();
  }
  if (found.mine.empty() && found.refused.empty()) {
    own.Discard();
    return TCL_OK;
  }
  if (!found.refused.empty() || found.mine.size() != 1) {
    TslyDebug::PrintToFile(kLog,
                           "%s(): the recovery copies found are not one copy of this adapter: "
                           "nothing is written",
                           "FWUPG_Upgrade_Cmd");
    for (const std::vector<std::string>* names : {&found.mine, &found.refused})
      for (const std::string& name : *names) {
        recovery::Copy kept;
        if (open_found(name, kept)) log_kept(kept);
      }
    return fail(139);
  }
  recovery::Copy copy;
  std::string saved, now;
  recovery::Identity id;
  const bool opened = open_found(found.mine.front(), copy);
  TslyDebug::PrintToFile(kLog, "%s(): an NVM recovery copy of an interrupted upgrade was found: %s",
                         "FWUPG_Upgrade_Cmd", copy.path().c_str());
  if (!opened || copy.Load(saved, id) != recovery::State::whole) {
    TslyDebug::PrintToFile(kLog, "%s(): the recovery copy does not verify", "FWUPG_Upgrade_Cmd");
    log_kept(copy);
    return fail(139);
  }
  Tcl_ResetResult(interp);
  if (read_nvm(interp, copy, now) != TCL_OK) {
    if (g_uUpgRetCode == 0) error_handler(50);
    log_kept(copy);
    return TCL_ERROR;
  }
  if (now.size() != id.nvm_size) {
    TslyDebug::PrintToFile(kLog, "%s(): the recovery copy holds %llu bytes, the NVM %llu",
                           "FWUPG_Upgrade_Cmd", static_cast<unsigned long long>(id.nvm_size),
                           static_cast<unsigned long long>(now.size()));
    log_kept(copy);
    return fail(139);
  }
  if (now != saved) {
    const int rc = restore(interp, copy, saved);
    if (rc != TCL_OK) return rc;
    TslyDebug::PrintToFile(kLog, "%s(): the NVM was brought back from the recovery copy",
                           "FWUPG_Upgrade_Cmd");
  }
  copy.Commit();
  if (copy.name() != own.name()) own.Discard();
  Tcl_ResetResult(interp);
  g_uUpgRetCode = 0;
  return TCL_OK;
}

// The image as it was read, once, from the caller's file, held in the
// library's private folder: the filter checks these bytes and the engine
// programs them, so a file changed or replaced after the read reaches
// neither. It is removed on every return and swept after a crash, so it is
// written without a sync. A package member is not held again: it is a file
// of a scratch folder this process wrote and holds, which no caller can
// change.
class ImageSnapshot {
 public:
  ImageSnapshot() = default;
  ImageSnapshot(const ImageSnapshot&) = delete;
  ImageSnapshot& operator=(const ImageSnapshot&) = delete;
  ~ImageSnapshot() {
    if (!held_) return;
    folder_->remove(name_, platform::Durable::no);
    --depth_;
  }

  // 0 when held, else the code to record.
  uint32_t take(const std::string& image) {
    if (formats::HeldByThisProcess(image)) {
      // Refused as the read would refuse it, without reading.
      if (!commands::WholeFileReadable(image.c_str())) return kCannotRead;
      direct_ = image;
      return 0;
    }
    // Read straight into the buffer that is written: one copy in memory.
    uint64_t size = 0;
    const platform::LargeBuffer bytes = commands::ReadWholeFile(image.c_str(), size);
    if (!bytes) return kCannotRead;
    if (platform::current().open_private_folder(recovery::kDumpFolder, folder_) != 0) {
      TslyDebug::PrintToFile(kLog, "%s(): %s is not a private folder of this user",
                             "FWUPG_Upgrade_Cmd", recovery::kDumpFolder);
      return kCannotPlace;
    }
    name_ = file_name();
    const std::string path = std::string(recovery::kDumpFolder) + "/" + name_;
    // What a killed run of a process of this number left goes first. The
    // lock tells the sweep of a later run that this one is alive.
    folder_->remove(name_, platform::Durable::no);
    if (folder_->write_new(name_, bytes.get(), size, platform::Durable::no) != 0 ||
        !formats::HoldScratch(platform::current(), path, lock_)) {
      folder_->remove(name_, platform::Durable::no);
      return kCannotPlace;
    }
    held_ = true;
    ++depth_;
    // Only this line says where the image is held: the engine's lines
    // name it by the caller's file.
    TslyDebug::PrintToFile(kLog, "%s(): the image %s is held as %s", "FWUPG_Upgrade_Cmd",
                           image.c_str(), path.c_str());
    shown_ = std::make_unique<engine_names::ShownAs>(engine_path(), image);
    return 0;
  }
  // The name the filter and the engine open.
  std::string engine_path() { return held_ ? folder_->open_name(name_) : direct_; }

 private:
  // Engine codes: cannot read the image file; cannot create a file.
  static constexpr uint32_t kCannotRead = 13;
  static constexpr uint32_t kCannotPlace = 50;

  // One name per process, nesting level (a package member is held while
  // its package is) and adapter; the process id comes first, as in the
  // library's other scratch names, for the sweep of a killed run's.
  static std::string file_name() {
    std::string mac;
    for (size_t i = 0; i < sizeof g_AdapterInfoEx.current_mac_addr; ++i) {
      const char c = g_AdapterInfoEx.current_mac_addr[i];
      if (c == '\0') break;
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) mac += c;
    }
    return "Image#_" + std::to_string(getpid()) + "." + std::to_string(depth_) + "." + mac +
           ".BIN";
  }

  // The folder, opened from the root down.
  std::unique_ptr<platform::PrivateFolder> folder_;
  std::string name_;
  std::unique_ptr<platform::FileLock> lock_;
  std::unique_ptr<engine_names::ShownAs> shown_;
  // A member file the engine opens as it is.
  std::string direct_;
  bool held_ = false;
  static int depth_;
};

int ImageSnapshot::depth_ = 0;

// The upgrade and its checks passed, so the NVM is whole: the copy goes
// now, in one synced step, before anything else can happen.
// A copy that cannot be removed stays with its side file, and Commit logs
// why: the next run takes it for an interrupted run's.
void commit(recovery::Copy* copy) {
  if (copy) copy->Commit();
}

bool crc_mismatch(int rc) {
  return rc == TCL_ERROR && (g_uUpgRetCode == 103 || g_uUpgRetCode == 21);
}

// Rewrites one configuration block as it reads, so its CRC is renewed.
void rewrite_block(uint32_t handle, const char* name,
                   uint32_t (*get)(uint32_t, uint8_t*, uint32_t*),
                   uint32_t (*set)(uint32_t, const uint8_t*, uint32_t)) {
  uint32_t size = 0;
  uint32_t rc = get(handle, nullptr, &size);
  if (size == 0 || size > 16 * 1024 * 1024) {
    TslyDebug::PrintToFile(1, "FWUPG_Upgrade_Cmd: OVmapiGet%sCfg failed uRet  = %d \n ", name, rc);
    return;
  }
  std::vector<uint8_t> block(size, 0);
  rc = get(handle, block.data(), &size);
  if (rc != 0 || size > block.size()) {
    TslyDebug::PrintToFile(1, "FWUPG_Upgrade_Cmd: OVmapiGet%sCfg second call failed uRet  = %d \n ",
                           name, rc);
    return;
  }
  if (size < 4) return;
  rc = set(handle, block.data(), size - 4);
  if (rc != 0)
    TslyDebug::PrintToFile(1, "FWUPG_Upgrade_Cmd: OVmapiSet%sCfg call failed uRet  = %d \n ", name,
                           rc);
}

// A management-firmware upgrade of family 46020 can leave the NIC-partition
// block unreadable to the new firmware: read it and write it back as it
// stands, which stores it in the form the firmware expects.
// False when the block was read but could not be written back: the NVM
// then holds the new firmware without the block it needs.
bool repair_nic_partition_block() {
  const auto& mgmt = engine_mgmt::calls();
  OV_NIC_PART_CFG cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.version = 5;
  if (mgmt.GetNicPartCfg(g_AdapterInfoEx.handle, &cfg) != 0) return true;
  const uint32_t rc = mgmt.SetNicPartCfg(g_AdapterInfoEx.handle, &cfg);
  const bool fixed = rc == 0 || rc == OVMAPI_REBOOT_REQUIRED;
  TslyDebug::PrintToFile(kLog,
                         fixed ? "%s():Successfully fixed NPAR block" : "%s():Failed to fix NPAR block",
                         "FWUPG_Upgrade_Cmd");
  return fixed;
}

void storage_repair() {
  const OV_ADAPTER_INFO_EX& a = g_AdapterInfoEx;
  for (const StorageRow& row : auto_crc_kv_storage_blk_fix_adapters) {
    if (row.vendor != a.vendor_id || row.device != a.device_id ||
        row.subsystem_vendor != a.subsystem_vendor_id || row.subsystem != a.subsystem_id)
      continue;
    TslyDebug::PrintToFile(1, "FWUPG_Upgrade_Cmd: Inside the storage auto crc fix block.\n");
    OV_FW_INFO_483XX info;
    memset(&info, 0, sizeof info);
    info.version = 1;
    if (OVmapiGet483XXFwInfo(a.handle, &info) != 0) continue;
    info.mbi_ver[sizeof info.mbi_ver - 1] = '\0';
    int major = 0, minor = 0, build = 0;
    sscanf(info.mbi_ver, "%d.%d.%d", &major, &minor, &build);
    TslyDebug::PrintToFile(1, "FWUPG_Upgrade_Cmd: uMajor = %d.\n", major);
    TslyDebug::PrintToFile(1, "FWUPG_Upgrade_Cmd: uMinor = %d.\n", minor);
    TslyDebug::PrintToFile(1, "FWUPG_Upgrade_Cmd: uBuild = %d.\n", build);
    if (!InStorageRepairWindow(major, minor) || !is483xx()) continue;
    TslyDebug::PrintToFile(1, "FWUPG_Upgrade_Cmd: Passed the min/max version check.\n");
    rewrite_block(a.handle, "Iscsi", OVmapiGetIscsiCfg, OVmapiSetIscsiCfg);
    rewrite_block(a.handle, "Fcoe", OVmapiGetFcoeCfg, OVmapiSetFcoeCfg);
  }
}

bool is_option_word(const char* w) {
  static const char* const kOptions[] = {
      "-bc",  "-uba",  "-ipmi", "-omx",     "-ncsi",      "-ib",       "-ib_ipv6", "-ib_ipv4n6",
      "-feb", "-l2t",  "-mfw1", "-mfw",     "-kcf",       "-vpd",      "-mbi",     "-init_hw",
      "-iscsi_cfg", "-fcoe_cfg", "-pk", "-recovery", "-meta", "-pldm", "-fixmac"};
  for (const char* o : kOptions)
    if (strcasecmp(w, o) == 0) return true;
  return false;
}

// The code recorded when the filter's check of a kind fails: the filter's
// own reason where it tells one, else 3.
uint32_t check_failure_code(eFwFileType kind, uint32_t reason) {
  switch (kind) {
    case FwupgVm2::FW_FILE_NCSI:
    case FwupgVm2::FW_FILE_ISCSI:
    case FwupgVm2::FW_FILE_L2T:
    case FwupgVm2::FW_FILE_FCOE:
    case FwupgVm2::FW_FILE_VPD:
    case FwupgVm2::FW_FILE_KCF:
    case FwupgVm2::FW_FILE_MBI:
    case FwupgVm2::FW_FILE_INIT_HW:
      return reason;
    default:
      return 3;
  }
}

}  // namespace

bool InStorageRepairWindow(int major, int minor) {
  const bool at_most = major < 8 || (major == 8 && minor <= 37);
  const bool at_least = major > 8 || (major == 8 && minor > 34);
  return at_most && at_least;
}

bool RemoveDumpFile(const char* path) {
  if (!path || !*path) return true;
  if (unlink(path) != 0 && errno != ENOENT) return false;
  return !exists(path);
}

uint8_t* ReadBinFileIntoBuffer(const char* path, uint32_t* length) {
  std::vector<uint8_t> bytes;
  if (!commands::ReadWholeFile(path, bytes) || bytes.size() > UINT32_MAX) return nullptr;
  uint8_t* buffer = new (std::nothrow) uint8_t[bytes.size() + 1];
  if (!buffer) return nullptr;
  if (!bytes.empty()) memcpy(buffer, bytes.data(), bytes.size());
  if (length) *length = static_cast<uint32_t>(bytes.size());
  return buffer;
}

int CheckCRConMBIUprgade(Tcl_Interp* interp) {
  TslyDebug::PrintToFile(kLog, "%s():Checking CRC ...", __func__);
  return EvalCommandWords(interp, {"crc"});
}

int DoRestoreWithDumpFile(Tcl_Interp* interp, const char* dump_file) {
  // The file is read once; what is checked, programmed and compared with
  // the NVM read back are those bytes.
  adapter_lock::Hold writer;
  if (hold_for_writing(writer, __func__) != 0) return 1;
  recovery::Copy copy;
  std::string bytes;
  if (!dump_file || copy.Open(dump_file) != 0 || !copy.Read(bytes)) {
    TslyDebug::PrintToFile(kLog, "%s(): Invalid Dump File !!!", __func__);
    return 1;
  }
  return write_back(interp, copy, bytes);
}

int FWUPG_Upgrade_Cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Whether an NVM write had failed before this command (an enclosing
  // package upgrade judges those).
  const bool failed_before = g_bIsEEPROMUpdateFailed;
  std::vector<std::string> cmd = {"_upgrade"};
  std::string image, dump, option;
  eFwFileType kind = FwupgVm2::FW_FILE_UNKNOWN;
  bool flag_c = false, flag_p = false;
  int names = 0;
  for (int i = 1; i < objc; ++i) {
    const char* w = Tcl_GetString(objv[i]);
    if (strcasecmp(w, "-F") == 0) {
      cmd.push_back("-F");
    } else if (strcasecmp(w, "-noreset") == 0) {
      g_bNoReset = true;
    } else if (strcasecmp(w, "-c") == 0) {
      flag_c = true;
    } else if (strcasecmp(w, "-p") == 0) {
      flag_p = true;
    } else if (strcasecmp(w, "-cp") == 0) {
      flag_c = flag_p = true;
    } else if (is_option_word(w)) {
      cmd.push_back(w);
      option = w;
      kind = GetFwFileType(w);
    } else {
      if (strlen(w) > kNameMax) return fail(2);
      if (names == 0) image = w;
      else if (names == 1) dump = w;
      ++names;
    }
  }

  if ((kind == FwupgVm2::FW_FILE_IPMI || kind == FwupgVm2::FW_FILE_OMX) && is46020())
    return fail(60);
  if (kind == FwupgVm2::FW_FILE_L2T && !is46020()) return fail(60);
  if ((flag_c || flag_p) && kind != FwupgVm2::FW_FILE_ISCSI && kind != FwupgVm2::FW_FILE_FCOE)
    return fail(2);
  if (image.empty()) return fail(2);
  if (!exists(image.c_str())) return fail(63);
  const char* dump_file = dump.empty() ? nullptr : dump.c_str();
  const bool dumps = dump_file && (is3410() || is46020());
  // An image that cannot be read is the caller's to mend, whoever holds
  // the adapter.
  ImageSnapshot snapshot;
  if (const uint32_t code = snapshot.take(image)) return fail(code);
  // From the copy's first look to its commit, restore or bring-back, no
  // other run writes this adapter's NVM; a copy found now is a dead run's.
  adapter_lock::Hold writer;
  if (const uint32_t code = hold_for_writing(writer, __func__)) return fail(code);
  // The NVM's only good copy lives in a folder no other user can reach,
  // as a plain file.
  recovery::Copy copy;
  if (dumps) {
    if (copy.Open(dump) != 0) {
      TslyDebug::PrintToFile(kLog, "%s(): %s is not in a private folder of this user", __func__,
                             dump.c_str());
      return fail(50);
    }
    if (!copy.NameIsFree()) return fail(50);
  } else if (dump_file && !RemoveDumpFile(dump_file)) {
    return fail(50);
  }

  const std::string held = snapshot.engine_path();
  commands::FilterAnswer check = commands::seams().check_image(interp, held.c_str(), kind);
  if (!check.loaded) return fail(check.reason);
  if (!check.valid) return fail(check_failure_code(kind, check.reason));
  if (kind == FwupgVm2::FW_FILE_FCOE) {
    const bool p = flag_p && check.fcoe_cfg;
    if (flag_c && p) cmd.push_back("-cp");
    else if (flag_c) cmd.push_back("-c");
    else if (p) cmd.push_back("-p");
  }
  cmd.push_back(held);

  const bool mbi = strcasecmp(option.c_str(), "-mbi") == 0;
  std::string first, nvm;
  if (dumps) {
    const int r = bring_back_interrupted(interp, copy);
    if (r != TCL_OK) return r;
    Tcl_ResetResult(interp);
    TslyDebug::PrintToFile(kLog, "%s():LINE= %d, szCmdStr = %s, Nic Type = %d ", __func__,
                           __LINE__, dump_file, static_cast<int>(family()));
    // No upgrade runs without its recovery copy.
    if (read_nvm(interp, copy, nvm) != TCL_OK ||
        copy.Save(nvm, adapter_identity(nvm.size()), first) != 0) {
      TslyDebug::PrintToFile(kLog, "%s():LINE= %d, the NVM dump could not be made", __func__,
                             __LINE__);
      if (g_uUpgRetCode == 0) error_handler(50);
      return TCL_ERROR;
    }
    TslyDebug::PrintToFile(kLog,
                           "%s():LINE= %d, NVM dump has been created successfully befor upgarde.",
                           __func__, __LINE__);
    TslyDebug::PrintToFile(kLog, "%s():LINE= %d, SHA Hash Key (SHA256_Key1=%s.)", __func__,
                           __LINE__, first.c_str());
  }
  // The dump command's message stays for the caller.
  if (!result_is_empty(interp)) return TCL_ERROR;

  // From here on the copy lasts only while the NVM may not be whole: it is
  // kept when its digest changed (139) or a restore failed (140).
  struct DumpJanitor {
    recovery::Copy* copy;
    ~DumpJanitor() {
      if (!copy) return;
      if (g_uUpgRetCode == 139 || g_uUpgRetCode == 140) return;
      copy->Discard();
    }
  } janitor{dumps ? &copy : nullptr};
  struct NameJanitor {
    const char* path;
    ~NameJanitor() {
      if (path) RemoveDumpFile(path);
    }
  } name_janitor{dumps ? nullptr : dump_file};

  NVM_INTERFACE rec = nvm_interface_internal(interp, nullptr);
  if (is46020() && mbi) {
    const int rc = gpIFwUpgVm2->delete_same_ver_swimb_group(rec);
    if (rc != 0 && dumps) {
      TslyDebug::PrintToFile(kLog, "%s():LINE= %d, Deletion of SWIMB failed (%u)!!!", __func__,
                             __LINE__, static_cast<unsigned>(rc));
      return restore(interp, copy, nvm);
    }
    TslyDebug::PrintToFile(kLog, "%s():LINE= %d, Successfully deleted SWIMB in same version case !!!",
                           __func__, __LINE__);
  }
  Tcl_ResetResult(interp);
  TslyDebug::PrintToFile(kLog, "%s(): <%d>, szCurrOptionName=%s", __func__, __LINE__,
                         option.c_str());
  if ((is46020() || is483xx()) && mbi) {
    log_adapter("%s(): Checking CRC on this adapter before MBI flash update. [ PCI_IDs: <%x, "
                "%x,%x, %x> MAC:%s ]");
    // The check before only warns: the outcome is the upgrade's and that
    // of the check after it, so the code it leaves does not stay.
    const uint32_t code = g_uUpgRetCode;
    if (crc_mismatch(CheckCRConMBIUprgade(interp))) {
      TslyDebug::PrintToFile(kLog,
                             "%s():CRC mismatch found before MBI upgrade on this device!!!  <MAC: "
                             "%s> ",
                             __func__, g_AdapterInfoEx.current_mac_addr);
      storage_repair();
    }
    g_uUpgRetCode = code;
    Tcl_ResetResult(interp);
  }

  TslyDebug::PrintToFile(kLog, "%s(): <%d> Before Tcl_Eval call ---- szCmd=%s, uRet=%d\r\n",
                         __func__, __LINE__, cmd[0].c_str(), 0);
  int rc = EvalCommandWords(interp, cmd);
  TslyDebug::PrintToFile(kLog, "%s(): <%d> After Tcl_Eval call ---- szCmd=%s, uRet=%d\r\n",
                         __func__, __LINE__, cmd[0].c_str(), rc);
  // An engine that went on after a failed NVM write of this command (steps
  // whose results it does not judge) leaves only part of its change: that
  // is a failed upgrade, written back from the dump like any other.
  if (rc == TCL_OK && !failed_before && g_bIsEEPROMUpdateFailed) {
    TslyDebug::PrintToFile(kLog, "%s(): an NVM write failed during the upgrade (%u)", __func__,
                           static_cast<unsigned>(g_uUpgRetCode));
    if (g_uUpgRetCode == 0 || g_uUpgRetCode == 95) error_handler(kWriteFailed);
    rc = TCL_ERROR;
  }

  if (rc != TCL_OK) {
    log_adapter("%s():The MBI upgrade has failed on this adapter [ PCI_IDs: <%x, %x,%x, %x> "
                "MAC:%s ]");
    if (dumps && g_uUpgRetCode != 35) return restore_if_unchanged(interp, copy, first, rc);
    return rc;
  }
  if (is483xx() && mbi) {
    log_adapter("%s():The MBI upgrade has successful on W8 adapter [ PCI_IDs: <%x, %x,%x, %x> "
                "MAC:%s ]");
    if (crc_mismatch(CheckCRConMBIUprgade(interp))) {
      TslyDebug::PrintToFile(kLog,
                             "%s():CRC mismatch found after MBI upgrade on W8 device!!!  <MAC: %s> ",
                             __func__, g_AdapterInfoEx.current_mac_addr);
      return fail(21);
    }
  } else if (dumps && mbi) {
    log_adapter("%s():The MBI upgrade has successful on W7 adapter [ PCI_IDs: <%x, %x,%x, %x> "
                "MAC:%s ]");
    if (crc_mismatch(CheckCRConMBIUprgade(interp))) {
      TslyDebug::PrintToFile(kLog,
                             "%s():CRC failures found after MBI upgrade on W7 device!!!  <MAC: %s> ",
                             __func__, g_AdapterInfoEx.current_mac_addr);
      const int r = restore_if_unchanged(interp, copy, first, TCL_OK);
      return r == TCL_OK || g_uUpgRetCode == 139 ? TCL_OK : r;
    }
  } else if (is46020() && strcasecmp(option.c_str(), "-mfw") == 0 && !repair_nic_partition_block()) {
    // Part of the change is missing: a failed upgrade, written back from
    // the dump like any other.
    error_handler(kWriteFailed);
    if (dumps) return restore_if_unchanged(interp, copy, first, TCL_ERROR);
    return TCL_ERROR;
  }
  commit(dumps ? &copy : nullptr);
  return TCL_OK;
}

int FWUPG_Crc_Cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc > 2 || (objc == 2 && strcasecmp(Tcl_GetString(objv[1]), "-no_print") != 0))
    return fail(2);
  NVM_INTERFACE rec = nvm_interface_internal(interp, client_data);
  int rc;
  if (is3410())
    rc = gpIFwUpgVm2->toe_nvm_crc_cmd(rec, objc, objv);
  else if (is46020() || is483xx())
    rc = gpIFwUpgVm2->tcl_al_nvm_crc_cmd(rec, objc, objv);
  else
    return fail(1);
  if (rc != 0) return fail(static_cast<uint32_t>(rc));
  return TCL_OK;
}
