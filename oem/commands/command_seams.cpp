/*
 * Answers the commands' questions about a firmware file: it loads the file into a FilterDevices
 * object, runs the check its kind calls for and copies the verdict into a FilterAnswer, so the
 * answer does not depend on the filter object afterwards. Callers reach these checks and the
 * export through the table that seams() returns, which starts as a copy of kShipped and can be
 * changed in place. The whole-file readers at the end stand apart from the table and share one
 * size limit.
 */
#include "oem/commands/command_seams.h"

#include <unistd.h>

#include "foundation/tsly_debug.h"
#include "formats/input_file.h"
#include "oem/engine/engine_bridge.h"
#include "oem/filter/filter_devices.h"

namespace commands {

namespace {

// The check of each kind against the selected adapter, as the upgrade,
// restore and phy commands ask it.
bool kind_check(FwupgVm2::FilterDevices& f, FwupgVm2::eFwFileType kind) {
  using namespace FwupgVm2;
  switch (kind) {
    case FW_FILE_BOOTCODE: return f.isBootCodeValidForDevice(0);
    case FW_FILE_UBA: return f.isUBAValidForDevice(0);
    case FW_FILE_NCSI: return f.isNCSIValidForDevice(0);
    case FW_FILE_ISCSI: {
      const bool ok = f.isISCSIValidForDevice(0);
      if (ok) f.hasIscsiCprgForCurrentDevice();
      return ok;
    }
    case FW_FILE_NVM_DUMP: return f.isDumpValidForDevice(0);
    case FW_FILE_PHY: return f.isPHYValidForDevice(0);
    case FW_FILE_L2T: return f.isL2TValidForDevice(0);
    case FW_FILE_MFW: return f.isMFWValidForDevice(0);
    case FW_FILE_FCOE: return f.isFCOEValidForDevice(0);
    case FW_FILE_VPD: return f.isVPDValidForDevice(0);
    case FW_FILE_KCF: return f.isKCFValidForDevice(0);
    case FW_FILE_MBI: return f.isMBIValidForDevice(0);
    case FW_FILE_INIT_HW: {
      const bool ok = f.isHWInitValidForDevice(0);
      if (!ok) TslyDebug::PrintToFile(4, "%s():LINE:%d, returned error\n", __func__, __LINE__);
      return ok;
    }
    // Kinds without a case of their own, a newly added one included, get the general upgrade
    // check.
    default: return f.isFirmwareUpgradeAllowed(0);
  }
}

FilterAnswer filter_answer(Tcl_Interp* interp, const char* path, FwupgVm2::eFwFileType kind,
                           bool skip_dump_image_match) {
  FilterAnswer a;
  FwupgVm2::FilterDevices f(interp, path, kind, false);
  // Has to be set before kind_check runs, since it changes what the dump check compares.
  if (skip_dump_image_match) f.SkipDumpImageMatch();
  // On this way out loaded and valid both stay false, and reason tells why.
  if (!f.IsValid()) {
    a.reason = f.GetError();
    return a;
  }
  a.loaded = true;
  a.valid = kind_check(f, kind);
  a.reason = f.GetError();
  if (kind == FwupgVm2::FW_FILE_FCOE && a.valid) a.fcoe_cfg = f.hasFcoeCprgForCurrentDevice();
  // Only a PHY file is sent from the filter's copy; the other kinds are
  // read again by the command that writes them.
  if (kind == FwupgVm2::FW_FILE_PHY && f.GetBuffer() && f.GetSize())
    a.bytes.assign(f.GetBuffer(), f.GetBuffer() + f.GetSize());
  return a;
}

FilterAnswer filter_check(Tcl_Interp* interp, const char* path, FwupgVm2::eFwFileType kind) {
  return filter_answer(interp, path, kind, false);
}

FilterAnswer dump_check(Tcl_Interp* interp, const char* path) {
  return filter_answer(interp, path, FwupgVm2::FW_FILE_NVM_DUMP, true);
}

int bridge_export(const char* title, const char* xml, const char* package) {
  // Without a package the export describes the selected adapter; with one, the package file.
  return static_cast<int>(package ? g_VelkHelper.ExportToXml(title, xml, package)
                                  : g_VelkHelper.ExportToXml(title, xml));
}

// Kept constant so default_seams() still gives the shipped functions after g_seams was changed.
constexpr Seams kShipped = {filter_check, dump_check, bridge_export};
Seams g_seams = kShipped;

// Files the commands read whole are images and NVM dumps.
constexpr uint64_t kMaxFile = 64 * 1024 * 1024;

}  // namespace

Seams& seams() { return g_seams; }
const Seams& default_seams() { return kShipped; }

bool ReadWholeFile(const char* path, std::vector<uint8_t>& out) {
  return formats::read_input_file(path, {kMaxFile}, out);
}

platform::LargeBuffer ReadWholeFile(const char* path, uint64_t& size) {
  return formats::read_input_file(path, {kMaxFile}, size);
}

bool WholeFileReadable(const char* path) {
  uint64_t size = 0;
  // Opens under the same limit as ReadWholeFile so both give the same verdict on size.
  const int fd = formats::open_input_file(path, {kMaxFile}, &size);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace commands
