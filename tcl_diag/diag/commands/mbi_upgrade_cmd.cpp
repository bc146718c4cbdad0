/*
 * Upgrades an adapter's NVM from a monolithic image package, which may itself be wrapped in a PLDM
 * file. The command handler checks its words, then a single run object validates the package,
 * compares its version with the one in NVM, writes the members through Tcl commands and finishes
 * with version, translation and option steps; a FINCHP adapter gets the whole file in one write
 * instead. The run shares the upgrade and dump-file flags in w8state with other commands, so its
 * cleanup has to run on every exit. Failures travel two ways: the returned status and the engine
 * code set through internal_error_handler.
 */
#include "tcl_diag/diag/commands/mbi_upgrade_cmd.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "formats/monolithic_image.h"
#include "formats/pldm_header.h"
#include "formats/scratch_names.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/w8_files.h"
#include "tcl_diag/diag/cfg483xx/cfg_repair.h"
#include "tcl_diag/diag/cfg483xx/cfg_show.h"
#include "tcl_diag/diag/cfg483xx/vpd_keywords.h"
#include "tcl_diag/diag/commands/crc_cmd.h"
#include "tcl_diag/diag/oem_adapter_lists.h"
#include "tcl_diag/diag/upgrade46020/option_presets.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "engine/engine_msg.h"
#include "engine/shown_names.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "tcl_diag/diag/upgrade46020/cfg_options_46020.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place of the call.
#define MBILOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

using ZEDirIda_Internal::FwInfo;
using ZEDirIda_Internal::gFwInfoList;
using ZEDirIda_Internal::kFwInfoCount;
using ZEDirIda_Internal::MonolithicImage;

namespace {

// Engine codes handed to internal_error_handler; the command's own return value is 1 for these
// refusals. kNoFileWord also covers a file name that is empty or too long.
constexpr uint32_t kNoFileWord = 2, kFileMissing = 13, kNotNewer = 35, kDowngradeBlocked = 142,
                   kPldmExtract = 168, kBadFormat = 78, kNoMemory = 34, kInternalError = 161;
// Image types that hold the MBI version on W8. The version is read from kNvmCfg1 but written to
// both, so the two stay in step.
constexpr uint32_t kNvmCfg1 = 10, kDefaultCfg = 26;
constexpr uint32_t kMdumpType = 0xD0800003;
constexpr uint32_t kPrimaryDirEntries = 16;
// Longest file path the command accepts, and the longest scratch file name; buffers add one byte
// for the terminating NUL.
constexpr size_t kNameMax = 519;
constexpr uint32_t kDeviceCapabilities = 117;
// Bits 1 and 2 of the capabilities word, so the mask of both is 6. The same layout is used for the
// board's option value and for the package's word.
constexpr uint32_t kCapFcoe = 1u << 1, kCapIscsi = 1u << 2;
// The package's storage capabilities word inside its NVM_CFG member.
constexpr uint32_t kPackageCapsAt = 0x88;
// Where the PLDM package's wrapped package is extracted: a folder of this
// run alone, so no other user can plant or read the file.
// The parent of the private scratch folder of a PLDM-wrapped package.
std::string g_scratch_parent = "/var/tmp";

// The dump's files a translation reads in dump-file mode, in the order it
// takes them: DEFAULT_CFG, NVM_CFG1, META (dump slots 1, 0, 2).
constexpr uint32_t kDumpCfgSlots[] = {1, 0, 2};

// Releases whose option layout the post-upgrade presets rewrite.
const char* const kTranslationReleases[] = {"VIREO", "TESSARA", "MORLINE"};

// Splits at the blank character alone, so tabs stay inside words. Runs of blanks and blanks at
// either end give no empty words: " a  b" becomes "a" and "b".
std::vector<std::string> split_blanks(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    const size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > at) words.push_back(text.substr(at, stop - at));
    // Steps over the blank; after the last word this lands one past the end, which ends the loop.
    at = stop + 1;
  }
  return words;
}

void set_result(Tcl_Interp* interp, const char* text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
}

// Reads an adapter id from the interpreter's state, cut to 32 bits. The result of toe_int is
// ignored: v starts at 0, so an id it does not fill in reads as 0.
uint32_t toe_id(Tcl_Interp* interp, const char* name) {
  int64_t v = 0;
  w8state::toe_int(interp, name, &v);
  return static_cast<uint32_t>(v);
}

// The part after the last slash, or the whole path without one. It keeps the caller's folders out
// of the scratch file name.
std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One run of the command: what it made and what every exit undoes.
class MbiRun {
 public:
  MbiRun(Tcl_Interp* interp, bool w7) : interp_(interp), w7_(w7) {}
  // Covers the early returns and exceptions; after a run that already called finish() it does
  // nothing.
  ~MbiRun() { finish(); }
  // A copy would free saved_cfg_ and remove the scratch files a second time.
  MbiRun(const MbiRun&) = delete;
  MbiRun& operator=(const MbiRun&) = delete;

  // Returns 0 when the upgrade went through, otherwise a nonzero status. Meant for one call per
  // object, since finish() works once.
  int run(bool force, const std::string& file);

 private:
  // Read from the shared flag at each call instead of being kept in a field, because the flag
  // changes during the run: finish() turns it off.
  bool dump_mode() const { return w8state::g_use_dump_files; }
  void start_dump_mode();
  bool extract_pldm(const std::string& file);
  // Records the engine code and returns the status, so a caller can refuse in one statement. Code
  // 0 leaves the present engine code as it is.
  int refuse(uint32_t code, int status = 1) {
    if (code) internal_error_handler(code);
    return status;
  }
  int members();
  int finchp_write();
  int after_members_w8(uint32_t version, uint32_t date, const char* version_text);
  void drop_package_files();
  void finish();

  Tcl_Interp* interp_;
  bool w7_;
  // True once this run has taken the W8 upgrade flags; finish() resets them only then, which
  // leaves them alone on W7.
  bool owns_upgrade_ = false;
  bool finished_ = false;
  // The package file actually read: the caller's path, or the extracted copy when that path is a
  // PLDM file.
  std::string working_;
  // The folder of a package taken out of a PLDM file, held locked while
  // the run has it.
  formats::ScratchFolder scratch_dir_;
  // Empty unless a PLDM file was unwrapped; finish() uses that to know whether there is a file to
  // unlink.
  std::string scratch_file_;
  std::unique_ptr<MonolithicImage> package_;
  // The NVM_CFG1 image as it was before the members were written, for ValidateNvmCfg afterwards.
  // Owned by the run and released with os_if_free.
  uint8_t* saved_cfg_ = nullptr;
  uint32_t saved_length_ = 0;
  // Filled by perform_crc_check alone. The plain "crc" command leaves it 0, and then no repair is
  // tried after the members.
  uint32_t crc_result_ = 0;
  // Set when a failed step has left its own engine code, which run() must then not replace with
  // the status.
  bool keep_code_ = false;
};

// Takes the shared upgrade state on W8, first clearing dumps left from before so that they cannot
// be read as this adapter's. Does nothing on W7.
void MbiRun::start_dump_mode() {
  if (w7_) return;
  remove_w8_dumps();
  w8state::g_is_in_upgrade = true;
  // Set before the ethtool decision, so finish() resets the flags even if that call fails.
  owns_upgrade_ = true;
  if (use_ethtool_f_upgrade(interp_, 0x700, true) != 0) w8state::g_is_in_upgrade = false;
  MBILOG(1, "Use ethtool -f interface for upgrade?... (%s), g_is_in_upgrade (%d)",
         dump_mode() ? "true" : "false", w8state::g_is_in_upgrade ? 1 : 0);
}

// Unwraps the package into a private folder and points working_ at the copy. On false, working_
// still names the PLDM file and the caller must refuse.
bool MbiRun::extract_pldm(const std::string& file) {
  if (scratch_dir_.make(formats::ScratchHost::real, g_scratch_parent, "pldmmbi.") != 0)
    return false;
  char name[kNameMax + 1];
  // "/a/fw.bin" gives "fw.bin_pldmmbi". A name that would pass 519 characters is cut at its end,
  // losing suffix characters first.
  snprintf(name, sizeof name, "%s_%s", base_name(file).c_str(), "pldmmbi");
  // Stored before the extraction, so that a partly written file is unlinked too if the extraction
  // fails.
  scratch_file_ = scratch_dir_.path() + "/" + name;
  PldmHeader pldm(file.c_str());
  if (pldm.ExtractMbiImage(scratch_file_.c_str()) != 0) return false;
  printfWrapper("Upgrading PLDM file having version %s\n", pldm.GetPldmVersion());
  working_ = scratch_file_;
  return true;
}

void MbiRun::drop_package_files() {
  if (package_) package_->DeleteAllFiles();
  // The file goes before its folder.
  if (!scratch_file_.empty()) ::unlink(scratch_file_.c_str());
  scratch_dir_.remove();
  scratch_file_.clear();
}

// Undoes what the run set up; the first call does the work and later ones return at once. run()
// calls it on its normal path and the destructor on the others.
void MbiRun::finish() {
  if (finished_) return;
  finished_ = true;
  MBILOG(1, "Finally... cleanup everything\n");
  drop_package_files();
  os_if_free(saved_cfg_);
  saved_cfg_ = nullptr;
  if (!owns_upgrade_) return;
  w8state::g_is_in_upgrade = false;
  // Must be tested before the flag is cleared below, since dump_mode() reads that same flag.
  if (dump_mode()) {
    remove_w8_dumps();
    ::unlink(w8store::vpd_copy_file());
    w8state::g_use_dump_files = false;
  }
}

// Writes the package's members in order by evaluating one Tcl command for each. Returns 0, or 1 at
// the first failure; members written before it stay written. On W8 it first checks CRCs and saves
// the present configuration, both of which need the NVM as it was before the upgrade.
int MbiRun::members() {
  const int n = package_->getNumImagesToUpgrade();
  MBILOG(1, "Total number of images to upgrade (%d)\n", n);
  // Members that could not be written out, or that the file no longer
  // holds as it was checked, are not upgraded: neither is the rest.
  if (const uint32_t code = package_->getExtractionCode(); code != 0) {
    MBILOG(4, "Can't extract the images of the MBI file, error (%u)\n",
           static_cast<unsigned>(code));
    return refuse(code);
  }
  if (!w7_ && !dump_mode()) {
    // The check only warns: the code a mismatch leaves is not the outcome.
    const uint32_t code = g_uUpgRetCode;
    int crc = 0;
    if (run_crc_check(interp_)) {
      MBILOG(1, "Checking if CRC check needs to be performed on this adapter..: Yes\n");
      crc = perform_crc_check(interp_, &crc_result_);
    } else {
      MBILOG(1, "Performing CRC check before upgrade\n");
      crc = eval_words(interp_, {"crc", "-no_print"});
    }
    // Drops whatever text the CRC check left, so it does not show up as the result of the upgrade.
    Tcl_ResetResult(interp_);
    internal_error_handler(code);
    if (crc != 0) {
      MBILOG(4, "CRC mismatch found before upgrade.. continue MBI upgrade\n");
      printfWrapper("Warning crc mismatch found before upgrade!!\n");
    }
  }
  if (!w7_) {
    uint32_t offset = 0;
    // Has to come before the member loop: afterwards the NVM may already hold the new
    // configuration.
    nvm_load_image(interp_, kNvmCfg1, &saved_cfg_, &offset, &saved_length_);
  }
  printfWrapper("Upgrading adapter Hdl : %d, [Domain:Bus.Device.Function] : %02d:%02d.%02d.%02d\n",
                static_cast<int>(GET_OVMAPI_HANDLE()), static_cast<int>(COMMON_NVM_PCI_DOMAIN_NUM()),
                static_cast<int>(COMMON_NVM_PCI_BUS_NUM()),
                static_cast<int>(COMMON_NVM_PCI_DEV_NUM()), static_cast<int>(COMMON_NVM_FUNC_NUM()));
  MBILOG(1,
         "OVMAPI Handle : Upgrading adapter Hdl : %d, [Domain:Bus.Device.Function] : "
         "%02d:%02d.%02d.%02d\n",
         static_cast<int>(GET_OVMAPI_HANDLE()), static_cast<int>(COMMON_NVM_PCI_DOMAIN_NUM()),
         static_cast<int>(COMMON_NVM_PCI_BUS_NUM()), static_cast<int>(COMMON_NVM_PCI_DEV_NUM()),
         static_cast<int>(COMMON_NVM_FUNC_NUM()));
  for (int i = 0; i < n; ++i) {
    const std::string line = package_->getImageAtIndex(i);
    MBILOG(1, "Upgrading: %s\n", line.c_str());
    if (line.empty()) continue;
    const std::vector<std::string> words = mbi_member_words(line);
    // The member's path is one word whatever it holds: nothing in it is
    // read as script.
    const int rc = words.empty() ? TCL_ERROR : eval_words(interp_, words);
    if (rc != TCL_OK) {
      MBILOG(4, "Upgrade cmd failed, status (%d)\n", rc);
      return 1;
    }
  }
  return 0;
}

// Writes the whole package file at NVM offset 0, without going through its members. Returns 0 or
// the code of the step that failed.
int MbiRun::finchp_write() {
  uint32_t size = 0;
  get_file_size(working_.c_str(), &size);
  // The write goes in whole words: the last one is padded with zeros.
  uint8_t* data = static_cast<uint8_t*>(os_if_zalloc((uint64_t{size} + 3) & ~uint64_t{3}));
  if (!data) {
    MBILOG(4, "Not enough memory\n");
    return 34;
  }
  uint32_t got = 0;
  int rc = read_bin_file(interp_, working_.c_str(), data, size, &got);
  if (rc != 0) {
    MBILOG(4, "Not able to read MBI file.. ErrorCode(%u)\n", static_cast<unsigned>(rc));
    os_if_free(data);
    return rc;
  }
  rc = common_nvm_write_nvram(0, reinterpret_cast<uint32_t*>(data), got, false);
  os_if_free(data);
  if (rc != 0) MBILOG(4, "Failed to upgrade MBI Image. Error(%d)\n", rc);
  return rc;
}

// The W8 steps once all members are in: CRC repair, version words, configuration translation, then
// the option presets, and last the check against the saved configuration, whose result is the
// status. It needs package_ files and saved_cfg_, so it must run before finish().
int MbiRun::after_members_w8(uint32_t version, uint32_t date, const char* version_text) {
  if (!dump_mode() && crc_result_ != 0) {
    MBILOG(2, "Try to fix CRC errors before upgrade (only for certain adapters)\n");
    // The repair takes the package's own members, never a file of that
    // name in the caller's folder.
    fix_for_crc_nvm_corruption(interp_, crc_result_, package_->getMetaPath(),
                               package_->getCfgPath());
  }
  MBILOG(1, "Writing MBI version in NVM\n");
  access_mbi_version_w8(interp_, &version, &date, true, kNvmCfg1);
  access_mbi_version_w8(interp_, &version, &date, true, kDefaultCfg);

  const std::string translation = package_->nvmTranslation();
  MBILOG(1, "Start NVM translation, cmd (%d)\n", translation.empty() ? 0 : 1);
  if (!translation.empty()) {
    std::vector<std::string> words =
        mbi_translation_words(translation, package_->getFilesWritten());
    // The dump parser keeps its files in a private folder: they go by
    // their full paths.
    if (dump_mode() && translation.find("update_cfg") != std::string::npos)
      for (uint32_t slot : kDumpCfgSlots) words.push_back(w8store::dump_file(slot));
    MBILOG(1, "Translation cmd (%d)\n", static_cast<int>(words.size()));
    const int rc = words.empty() ? TCL_ERROR : eval_words(interp_, words);
    if (rc != TCL_OK) {
      // The engine code stays the one the translation left.
      keep_code_ = true;
      return rc;
    }
  }

  const uint16_t vid = static_cast<uint16_t>(toe_id(interp_, "VID"));
  const uint16_t svid = static_cast<uint16_t>(toe_id(interp_, "SVID"));
  const uint16_t ssid = static_cast<uint16_t>(toe_id(interp_, "SSID"));
  // In dump-file mode the VPD goes to a copy in a file; otherwise vpd is null. The string must
  // outlive vpd, which points into it.
  const std::string vpd_copy = dump_mode() ? w8store::vpd_copy_file() : "";
  const char* vpd = vpd_copy.empty() ? nullptr : vpd_copy.c_str();
  if (is_pelk_adapter(vid, svid, ssid)) {
    MBILOG(1, "Write VPD information for certain OEM adapter\n");
    prog_extended_vpd_v0_w8(interp_, "V9", version_text, vpd);
  }
  set_options_if_kv(interp_, vpd);
  set_options_if_pelk(interp_);
  set_options_if_orvane(interp_);
  set_options_if_tarvo(interp_);
  post_upgrade_image_specific(interp_);
  // Clears the versions gathered so far, as they may describe images that have just been replaced.
  memset(&g_uba_versions, 0, sizeof g_uba_versions);
  if (do_translation()) set_options_if_W8(interp_);
  return ValidateNvmCfg(interp_, saved_cfg_, saved_length_);
}

// Carries the upgrade from file check to final status. Everything up to the version comparison can
// still refuse before any member is written.
int MbiRun::run(bool force, const std::string& file) {
  start_dump_mode();
  uint32_t size = 0;
  const int size_rc = get_file_size(file.c_str(), &size);
  if (size_rc != 0) {
    MBILOG(4, "error reading file size, tcl_status %d", size_rc);
    set_result(interp_, "File does not exist.");
    return refuse(kFileMissing);
  }
  working_ = file;
  {
    PldmHeader pldm(file.c_str());
    if (pldm.IsValidPldmFile() && !extract_pldm(file)) {
      MBILOG(4, "Error extracting MBI from PLDM file");
      return refuse(kPldmExtract);
    }
  }

  const uint32_t vid = toe_id(interp_, "VID"), did = toe_id(interp_, "DID"),
                 svid = toe_id(interp_, "SVID"), ssid = toe_id(interp_, "SSID");
  MBILOG(1, "Adapter: %x:%x:%x:%x", vid, did, svid, ssid);
  package_ = std::make_unique<MonolithicImage>(working_.c_str(), vid, did, svid, ssid);
  // Despite its name, isValidImage() returns 0 for a usable package.
  if (package_->isValidImage() != 0) {
    MBILOG(4, "Improper file format, Not intended for -mbi option");
    print_msg("Improper file format, Not intended for -mbi option.\n", 1);
    set_result(interp_, "Improper file format, Not intended for -mbi option\n");
    return refuse(kBadFormat);
  }

  uint32_t nvm_version = 0, nvm_date = 0;
  if (w7_) {
    if (get_mbi_version(&nvm_version, &nvm_date) != 0) {
      MBILOG(4, "Can't read MBI version from nvm");
      set_result(interp_, "Can't read MBI version from nvm.\n");
      print_msg("Can't read MBI version from nvm\n", 1);
      return 1;
    }
  } else {
    const int rc = access_mbi_version_w8(interp_, &nvm_version, &nvm_date, false, kNvmCfg1);
    if (rc != 0) {
      MBILOG(4, "Can't read MBI version from nvm.");
      set_result(interp_, "Can't read MBI version from nvm.\n");
      print_msg("Can't read MBI version from nvm\n", 1);
      return refuse(static_cast<uint32_t>(rc));
    }
  }

  if (w7_) {
    uint32_t index = 0, start = 0;
    // W7 only: an MDUMP entry in the first 16 directory slots is overwritten with zeros. One at
    // index 16 or above is left in place.
    if (common_nvm_nvm_find_dir_entry(kMdumpType, &index, &start) == 0 &&
        index < kPrimaryDirEntries) {
      const char* text = "Deleting MDUMP from Primary directory as it has to be in the extended dir..";
      printfWrapper("%s\n", text);
      MBILOG(1, "%s", text);
      common_nvm_update_dir_entry(index, 0, 0, 0, 0, 0);
    }
    if (nvm_version == 0) {
      const char* text = "MBI version and date were not configured. Setting to default.";
      MBILOG(1, "%s", text);
      printfWrapper("%s\n", text);
      // The local nvm_version stays 0, so a package with a nonzero version still counts as newer
      // below.
      set_mbi_version_w7(interp_, 0, 0);
    }
  }

  uint32_t version = 0, date = 0;
  package_->getVersionAndDate(version, date);
  // Brings the package version to the layout of the W7 NVM word, whose low byte lies below it:
  // 0x070A01 becomes 0x070A0100. The comparisons below and the final version write both rely on
  // this shifted value.
  if (w7_) version <<= 8;
  char p_text[50] = {}, n_text[50] = {};
  package_->getFormatedVersion(p_text, sizeof p_text);
  get_formated_nvm_mbi_version(nvm_version, n_text);

  // Tested before the force option, so "-F" cannot override a blocked downgrade.
  if (version < nvm_version && !w7_) {
    if (is_prevent_downgrade_for_kv_tessel(interp_, *package_, static_cast<uint16_t>(ssid))) {
      MBILOG(4, "Check if downgrade is possible for this adapter... downgrade is blocked");
      printfWrapper("Given version(%s) is older than NVRAM version(%s).\n", p_text, n_text);
      return refuse(kDowngradeBlocked);
    }
    MBILOG(1, "Check if downgrade is possible for this adapter... downgrade is allowed");
  }
  if (!force) {
    MBILOG(1, "'Force' option not provided");
    // Without force only a strictly higher version passes. Versions compare as plain integers:
    // package 0x070A01 against NVM 0x070A02 is older and refused, and equal values are refused as
    // well.
    if (version <= nvm_version) {
      if (version == nvm_version) {
        MBILOG(1,
               "Given version(%s) is same as NVRAM version(%s). \nUpgrade aborted for image MBI.",
               p_text, n_text);
        printfWrapper(
            "Given version(%s) is same as NVRAM version(%s). \nUpgrade aborted for image MBI.\n",
            p_text, n_text);
      } else {
        MBILOG(1,
               "Given version(%s) is older than NVRAM version(%s). \nUpgrade aborted for image "
               "MBI.\n",
               p_text, n_text);
        printfWrapper(
            "Given version(%s) is older than NVRAM version(%s). \nUpgrade aborted for image "
            "MBI.\n",
            p_text, n_text);
      }
      MBILOG(4, "Please use \"-F\" option to force upgrade.\n");
      printfWrapper("Please use \"-F\" option to force upgrade.\n");
      return refuse(kNotNewer);
    }
  }
  MBILOG(1, "Upgrading MBI from version %s to version %s", n_text, p_text);
  printfWrapper("Upgrading MBI from version %s to version %s\n", n_text, p_text);

  int status = 0;
  // A FINCHP adapter takes the file as one image, so the member commands and the version,
  // translation and preset steps are skipped.
  if (!w7_ && COMMON_NVM_IS_W8_FINCHP()) {
    status = finchp_write();
    if (status != 0) return status;
  } else {
    // The engine code stays whatever the failed step left; the destructor does the cleanup.
    if (members() != 0) return 1;
    if (w7_) {
      MBILOG(1, "Writing MBI version in NVM\n");
      if (set_mbi_version_w7(interp_, version, date) != 0) {
        // The members are written but the version is not: not a success.
        // The engine code stays the one the write left.
        MBILOG(4, "Can't write MBI version in nvm");
        keep_code_ = true;
        status = 1;
      }
    } else {
      status = after_members_w8(version, date, p_text);
    }
  }
  // Cleans up before the status is recorded, so the engine code set next is the last word of the
  // run.
  finish();
  if (status != 0 && !keep_code_) internal_error_handler(static_cast<uint32_t>(status));
  return status;
}

}  // namespace

// Turns a package line, a known command followed directly by a file path, into Tcl words. An
// unknown command or a missing path gives an empty list, which the caller treats as an error.
std::vector<std::string> mbi_member_words(const std::string& line) {
  const FwInfo* best = nullptr;
  for (int i = 0; i < kFwInfoCount; ++i) {
    const char* cmd = gFwInfoList[i].command;
    const size_t n = strlen(cmd);
    if (n == 0 || line.compare(0, n, cmd) != 0) continue;
    // The longest matching command wins, since one may be the start of another. With "x " and "x y
    // " in the table, "x y /t/f" must give x, y, /t/f and not x with the path "y /t/f".
    if (!best || n > strlen(best->command)) best = &gFwInfoList[i];
  }
  if (!best) return {};
  const size_t n = strlen(best->command);
  if (line.size() == n) return {};
  std::vector<std::string> words = split_blanks(best->command);
  // The rest is kept byte for byte, so blanks within the path do not split it.
  words.push_back(line.substr(n));
  return words;
}

// Splits "update_cfg -F first second" where the paths may hold blanks, by matching against the
// files the package wrote. With files "/t/a b" and "/t/c", the rest "/t/a b /t/c" matches the
// first, has a blank at index 6 and leaves "/t/c". Returns an empty list unless both paths are
// known files.
std::vector<std::string> mbi_translation_words(const std::string& line,
                                               const std::vector<std::string>& files) {
  static const std::string prefix = "update_cfg -F ";
  if (line.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string rest = line.substr(prefix.size());
  for (const std::string& first : files) {
    // The length test comes first: it leaves room for a second path and keeps the index of the
    // blank within the string.
    if (rest.size() <= first.size() + 1 || rest.compare(0, first.size(), first) != 0 ||
        rest[first.size()] != ' ')
      continue;
    const std::string second = rest.substr(first.size() + 1);
    for (const std::string& f : files)
      if (f == second) return {"update_cfg", "-F", first, second};
  }
  return {};
}

// True when DONVM_TRANSLATION names one of the listed releases in full, in any letter case:
// "vireo" matches, "vireo2" does not.
bool do_translation() {
  const char* value = getenv("DONVM_TRANSLATION");
  if (!value) return false;
  for (const char* name : kTranslationReleases)
    if (strcasecmp(value, name) == 0) return true;
  return false;
}

// Blocks a downgrade that would take storage functions away: the board has FCoE or iSCSI and the
// package's configuration has neither. Keeping just one of them is enough to pass. If the board's
// option cannot be read, or the package yields no NVM_CFG member, the downgrade is not blocked.
bool is_downgrade_blocked(Tcl_Interp* interp, MonolithicImage& package) {
  bool blocked = false;
  // The mere presence of the variable lifts the block; its value, even an empty one, is not looked
  // at.
  if (!getenv("DO_DOWNGRADE_TESSEL")) {
    FWUPG_CFG_DATA row{};
    row.flag = 0x80;
    row.option_id = kDeviceCapabilities;
    row.value = 0x10;
    NVM_INTERFACE rec = nvm_interface(nullptr);
    rec.interp = interp;
    const bool board_storage =
        show_nvm_cfg_w8(rec, &row, 1) == 0 && (row.value & (kCapFcoe | kCapIscsi)) != 0;
    unsigned char* cfg = nullptr;
    uint32_t length = 0;
    if (board_storage && package.GetFwBuffer("NVM_CFG", cfg, length) == 0 && cfg) {
      // A member too short to hold the word cannot show the capabilities
      // kept: the downgrade is not let through on a guess.
      if (uint64_t{length} < uint64_t{kPackageCapsAt} + 4) {
        MBILOG(4, "NVM_CFG member too short (%u)", length);
        blocked = true;
      } else {
        // The word is stored high byte first and is put together byte by byte, whatever the host's
        // order. Bytes 00 00 00 02 give 2, which has the FCoE bit, so the downgrade is allowed; 00
        // 00 00 01 has neither bit and is blocked.
        const uint32_t caps = uint32_t{cfg[kPackageCapsAt]} << 24 |
                              uint32_t{cfg[kPackageCapsAt + 1]} << 16 |
                              uint32_t{cfg[kPackageCapsAt + 2]} << 8 | cfg[kPackageCapsAt + 3];
        blocked = (caps & (kCapFcoe | kCapIscsi)) == 0;
      }
    }
    // The buffer from GetFwBuffer belongs to this function; deleting a null pointer is harmless
    // when none was handed out.
    delete[] cfg;
  }
  MBILOG(1, "Block downgrade on this adapter?.. (%s)", blocked ? "true" : "false");
  return blocked;
}

bool is_prevent_downgrade_for_kv_tessel(Tcl_Interp* interp, MonolithicImage& package,
                                        uint16_t subsystem_id) {
  // The adapter list is asked first, so the option read and the package lookup are done only for
  // adapters on it.
  const bool prevent = is_kv_tessel_adapters(subsystem_id) && is_downgrade_blocked(interp, package);
  MBILOG(1, "Prevent downgrade?.. (%s)", prevent ? "true" : "false");
  return prevent;
}

// Affects extractions that start later; a scratch folder already made stays where it is.
void mbi_set_scratch_parent(const std::string& folder) { g_scratch_parent = folder; }

// Entry point of the Tcl command. With three words the file is the third and force is off; with
// four or more the file is the fourth, and force is on if the second is exactly "-F". Returns 0 on
// success and turns exceptions into engine codes, so none reaches the Tcl interpreter, which is C
// code.
int tcl_al_nvm_mbi_upgrade_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!interp || !objv || objc < 1) return 1;
  const bool w7 = COMMON_NVM_IS_W7() || COMMON_NVM_IS_W7_46046();
  memset(&g_uba_versions, 0, sizeof g_uba_versions);
  MBILOG(1, "Inside tcl_al_nvm_mbi_upgrade_cmd(), objc %d", objc);
  if (objc < 3) {
    internal_error_handler(kNoFileWord);
    return 1;
  }
  const bool force = objc >= 4 && strcmp(Tcl_GetString(objv[1]), "-F") == 0;
  const std::string file = Tcl_GetString(objv[objc >= 4 ? 3 : 2]);
  if (file.empty() || file.size() > kNameMax) {
    internal_error_handler(kNoFileWord);
    return 1;
  }
  MBILOG(1, "File to upgrade (%s)", engine_names::Shown(file.c_str()).c_str());
  // Built outside the try block, so its cleanup comes after a handler has recorded the engine
  // code.
  MbiRun run(interp, w7);
  try {
    return run.run(force, file);
  } catch (const std::bad_alloc&) {
    MBILOG(4, "general exception.. start cleanup\n");
    internal_error_handler(kNoMemory);
  } catch (...) {
    MBILOG(4, "general exception.. start cleanup\n");
    internal_error_handler(kInternalError);
  }
  return 1;
}
