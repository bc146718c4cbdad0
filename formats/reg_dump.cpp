/*
 * Asks an Ethernet driver through ethtool what it supports and splits its register dump into
 * separate files. get_ethtool_dump saves the program's text; parse_dump reduces that text to bare
 * hex bytes in a scratch file, then walks them as a run of sections, opening, filling and closing
 * one file for each section wanted. The current section, the open files and the counters are
 * process-wide globals without a lock, so one dump is parsed at a time. Call remove_dumps between
 * captures, since a configuration file's name is recorded only while its counter is exactly 1.
 */
#include "formats/reg_dump.h"

#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "formats/new_file.h"
#include "formats/scratch_names.h"
#include "host/exec_cmd.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

// Set from the fourth byte of each section. parse_stream reads it again at the section's end to
// find the slot to clear, so it must not change while a section is open.
uint32_t feature = 0;
uint32_t engine = 0;
uint32_t omit_engine = 0;
// A slot is non-null only while its section is being written; close_parse_files relies on that to
// close no stream twice.
FILE* idle_chk_files[kRegDumpFilesPerFeature];
FILE* grc_dump_files[kRegDumpFilesPerFeature];
FILE* mcp_trace_files[kRegDumpFilesPerFeature];
FILE* reg_fifo_files[kRegDumpFilesPerFeature];
FILE* protection_override_files[kRegDumpFilesPerFeature];
FILE* igu_fifo_files[kRegDumpFilesPerFeature];
FILE* phy_files[kRegDumpFilesPerFeature];
FILE* fw_asserts_files[kRegDumpFilesPerFeature];
FILE* nvm_cfg1_files[kRegDumpFilesPerFeature];
FILE* default_cfg_files[kRegDumpFilesPerFeature];
FILE* nvm_meta_files[kRegDumpFilesPerFeature];
FILE* mdump_files[kRegDumpFilesPerFeature];
FILE* ilt_files[kRegDumpFilesPerFeature];
FILE* internal_trace_files[kRegDumpFilesPerFeature];
FILE* linkdump_files[kRegDumpFilesPerFeature];
// Counts the finished sections of a feature, and so is also the next slot index and the number in
// the next file name. It runs on from one parse_dump to the next.
uint32_t idle_chk_files_num = 0;
uint32_t grc_dump_files_num = 0;
uint32_t mcp_trace_files_num = 0;
uint32_t reg_fifo_files_num = 0;
uint32_t protection_override_files_num = 0;
uint32_t igu_fifo_files_num = 0;
uint32_t phy_files_num = 0;
uint32_t fw_asserts_files_num = 0;
uint32_t nvm_cfg1_files_num = 0;
uint32_t default_cfg_files_num = 0;
uint32_t nvm_meta_files_num = 0;
uint32_t mdump_files_num = 0;
uint32_t ilt_files_num = 0;
uint32_t internal_trace_files_num = 0;
uint32_t linkdump_files_num = 0;

int gDrvNvmAccess = -1;

namespace {

constexpr const char* kFlashProbeFile = "xxtestdummy.bin";

struct Feature {
  const char* stem;
  const char* extension;
  bool engine_name;  // named with the engine unless the section omits it
  FILE** slots;
  uint32_t* counter;
};

// Features 1 to 15; feature n has mask bit n - 1.
const Feature kFeatures[] = {
    {"IdleChk", ".txt", true, idle_chk_files, &idle_chk_files_num},
    {"GrcDump", ".bin", true, grc_dump_files, &grc_dump_files_num},
    {"McpTrace", ".txt", false, mcp_trace_files, &mcp_trace_files_num},
    {"RegFifo", ".txt", true, reg_fifo_files, &reg_fifo_files_num},
    {"ProtectionOverride", ".txt", true, protection_override_files,
     &protection_override_files_num},
    {"IguFifo", ".txt", true, igu_fifo_files, &igu_fifo_files_num},
    {"Phy", ".txt", false, phy_files, &phy_files_num},
    {"FwAsserts", ".txt", true, fw_asserts_files, &fw_asserts_files_num},
    {"NvmCfg1", ".bin", false, nvm_cfg1_files, &nvm_cfg1_files_num},
    {"DefaultCfg", ".bin", false, default_cfg_files, &default_cfg_files_num},
    {"NvmMeta", ".bin", false, nvm_meta_files, &nvm_meta_files_num},
    {"Mdump", ".bin", false, mdump_files, &mdump_files_num},
    {"Ilt", ".bin", true, ilt_files, &ilt_files_num},
    {"internalTrace", ".txt", false, internal_trace_files, &internal_trace_files_num},
    {"LinkDump", ".bin", false, linkdump_files, &linkdump_files_num},
};
constexpr uint32_t kFeatureCount = sizeof kFeatures / sizeof kFeatures[0];

// In the slot order of parsed_file_names. Each must equal what open_new_file builds for index 0 of
// features 9 to 12: "NvmCfg1", "0" and ".bin" give NvmCfg10.bin.
const char* const kConfigFiles[] = {"NvmCfg10.bin", "DefaultCfg0.bin", "NvmMeta0.bin",
                                    "Mdump0.bin"};

// The private folder and the files written in it, removed at exit; the
// folder is held locked until then.
struct PrivateFolder {
  formats::ScratchFolder held;
  std::string path;
  std::set<std::string> files;
  // rmdir takes only an empty folder, so the files go first. The member held is destroyed after
  // this body, so it outlasts the deletions.
  ~PrivateFolder() {
    for (const std::string& f : files) unlink((path + "/" + f).c_str());
    if (!path.empty()) rmdir(path.c_str());
  }
};
PrivateFolder g_folder;

// The section file being written.
FILE* g_current = nullptr;

// A section byte can give 0 or 16 to 31, which have no table entry; null for these also keeps
// in_mask from shifting by a wrong amount.
const Feature* feature_of(uint32_t number) {
  return number >= 1 && number <= kFeatureCount ? &kFeatures[number - 1] : nullptr;
}

bool in_mask(uint32_t number, uint32_t mask) {
  return feature_of(number) && (mask & (1u << (number - 1))) != 0;
}

// A file made afresh: an older one of that name goes first.
FILE* create_file(const std::string& path, const char* mode) {
  const int fd = formats::replace_with_new_file(path.c_str());
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  // On success the stream owns the descriptor; on failure it is still ours to close.
  if (!f) close(fd);
  return f;
}

// Absent from every place the kernel looks for firmware files.
bool probe_file_absent() {
  std::vector<std::string> dirs;
  std::string custom;
  if (platform::current().read_file("/sys/module/firmware_class/parameters/path", custom) == 0) {
    while (!custom.empty() && (custom.back() == '\n' || custom.back() == ' ')) custom.pop_back();
    if (!custom.empty()) dirs.push_back(custom);
  }
  struct utsname u {};
  const bool have_release = uname(&u) == 0;
  if (have_release) dirs.push_back(std::string("/lib/firmware/updates/") + u.release);
  dirs.push_back("/lib/firmware/updates");
  if (have_release) dirs.push_back(std::string("/lib/firmware/") + u.release);
  dirs.push_back("/lib/firmware");
  for (const std::string& d : dirs) {
    platform::FileInfo info;
    const int err = platform::current().stat(d + "/" + kFlashProbeFile, info, false);
    if (err != ENOENT && err != ENOTDIR) return false;  // there, or cannot tell
  }
  return true;
}

// Finds a slot still open when the dump stops inside a section or an exception ends the parse.
// g_current is the same stream as that slot, so it is only cleared. The counter stays, so the
// partial file is not counted.
void close_parse_files() {
  for (const Feature& f : kFeatures) {
    for (uint32_t i = 0; i < kRegDumpFilesPerFeature; ++i) {
      if (f.slots[i]) {
        fclose(f.slots[i]);
        f.slots[i] = nullptr;
      }
    }
  }
  g_current = nullptr;
}

void set_name(parsed_file_names* names, int slot, const char* text) {
  if (!names) return;
  snprintf(names->name[slot], sizeof names->name[slot], "%s", text);
}

// A section is three size bytes, low byte first, a section byte, then that many data bytes. t
// counts the bytes seen and end is their total, size plus 4. For 02 00 00 82 AA BB end is 6:
// feature 2 of engine 1 is opened, AA and BB are written, and the file closes when t reaches 6.
// Both carry over between lines, as a section may span several.
uint32_t parse_stream(FILE* in, parsed_file_names* names, uint32_t mask, const std::string& dir) {
  uint64_t t = 0;
  uint64_t end = 0;
  bool section_file = false;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, in)) > 0) {
    char* save = nullptr;
    for (char* tok = strtok_r(line, " \t\r\n", &save); tok; tok = strtok_r(nullptr, " \t\r\n", &save)) {
      const uint64_t v = strtoul(tok, nullptr, 16);  // not a number: 0
      if (t <= 2) {
        end += v << (8 * t);
        if (t == 2) end += 4;
      } else if (t == 3) {
        calculate_feature_and_engine(static_cast<uint32_t>(v));
        open_new_file(mask, dir.c_str());
        // A section with no file still has its bytes counted, only not written; otherwise the next
        // section's start would be lost.
        section_file = g_current != nullptr;
      } else if (g_current) {
        fputc(static_cast<int>(v & 0xFF), g_current);
      }
      ++t;
      // While the size is being read, end is partial: a first byte of 01 makes both t and end 1.
      // The test for t > 3 keeps that from ending the section.
      if (t == end && t > 3) {
        if (section_file) {
          const Feature* f = feature_of(feature);
          fclose(g_current);
          // The counter has not moved since open_new_file, so it still points at this slot; clear
          // the slot before raising it.
          f->slots[*f->counter] = nullptr;
          ++*f->counter;
        }
        g_current = nullptr;
        section_file = false;
        t = 0;
        end = 0;
      }
    }
  }
  free(line);
  close_parse_files();
  // With two or more sections counted no single file stands for the feature, and the name is left
  // as it was.
  if (nvm_cfg1_files_num == 1) set_name(names, 0, kConfigFiles[0]);
  if (default_cfg_files_num == 1) set_name(names, 1, kConfigFiles[1]);
  if (nvm_meta_files_num == 1) set_name(names, 2, kConfigFiles[2]);
  if (mdump_files_num == 1) set_name(names, 3, kConfigFiles[3]);
  return 0;
}

}  // namespace

const char* reg_dump_folder() {
  // An empty path means not made yet, so a failed attempt is tried again on the next call.
  if (g_folder.path.empty()) {
    if (g_folder.held.make(formats::ScratchHost::real, "/tmp", "orvn_regdump_") != 0)
      return nullptr;
    g_folder.path = g_folder.held.path();
  }
  return g_folder.path.c_str();
}

uint32_t check_nvram_access_support(const char* ifname, int* answer) {
  // A kept answer serves any interface name, even null, and is given before the arguments are
  // checked.
  if (gDrvNvmAccess == 0 || gDrvNvmAccess == 1) {
    if (answer) *answer = gDrvNvmAccess;
    return 0;
  }
  if (!ifname || !answer) return OVMAPI_E_NO_VALUE;
  try {
    // The name and its terminator must fit IFNAMSIZ; a longer one would be cut and could name
    // another interface.
    if (strnlen(ifname, IFNAMSIZ) >= IFNAMSIZ) return OVMAPI_E_REG_WRITE_FAILED;
    struct ifreq ifr {};
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    struct ethtool_drvinfo info {};
    info.cmd = ETHTOOL_GDRVINFO;
    ifr.ifr_data = reinterpret_cast<char*>(&info);
    if (platform::current().net_request(ifname, SIOCETHTOOL, &ifr) != 0) {
      return OVMAPI_E_REG_WRITE_FAILED;  // 99: the driver could not be asked
    }
    // Read as signed, so counts from 0x80000000 up are refused along with 0.
    if (static_cast<int32_t>(info.n_stats) <= 0) return OVMAPI_E_NO_NVM_ACCESS_STATS;
    // Stored only after a usable reply; the failures above leave -1, so the next call asks again.
    gDrvNvmAccess = info.eedump_len != 0 ? 1 : 0;
    *answer = gDrvNvmAccess;
    return 0;
  } catch (...) {
    return OVMAPI_E_REG_WRITE_FAILED;
  }
}

bool ethtool_f_supported(const char* ifname) {
  try {
    if (!IsValidCmdValue(ifname)) return false;
    // The probe is a real flash request: it must name a file that is not there.
    if (!probe_file_absent()) return false;
    std::string out;
    // ethtool reports the missing file on its standard error.
    if (ExecCmdOutput({"ethtool", "-f", ifname, kFlashProbeFile}, out, nullptr, true) != 0) {
      fputs("Error : In modinfo cmd", stdout);
      fflush(stdout);
      return false;
    }
    size_t start = 0;
    while (start < out.size()) {
      size_t nl = out.find('\n', start);
      // The last line may lack a newline and is searched too.
      if (nl == std::string::npos) nl = out.size();
      if (out.substr(start, nl - start).find("No such file or directory") != std::string::npos) {
        return true;
      }
      start = nl + 1;
    }
    return false;
  } catch (...) {
    return false;
  }
}

uint32_t get_ethtool_dump(const char* ifname, const char* dumpFile) {
  if (!ifname || !dumpFile) return OVMAPI_E_NO_VALUE;
  if (!IsValidCmdValue(ifname)) return OVMAPI_E_REGDUMP_FAILED;
  try {
    // The dump replaces whatever had the name: a file planted there, or a
    // link to one, is removed, never written through.
    const int fd = formats::replace_with_new_file(dumpFile);
    if (fd < 0) return OVMAPI_E_REGDUMP_FAILED;
    std::string out;
    // The old file is already gone here, so a failed run does not bring back an earlier dump.
    if (ExecCmdOutput({"ethtool", "-d", ifname}, out) != 0) {
      close(fd);
      return OVMAPI_E_REGDUMP_FAILED;
    }
    formats::write_all(fd, out.data(), out.size());  // as the program's own output, unchecked
    close(fd);
    return 0;
  } catch (...) {
    return OVMAPI_E_REGDUMP_FAILED;
  }
}

uint32_t extract_data_from_file(const char* dumpFile, const char* byteStreamFile) {
  if (!dumpFile || !byteStreamFile) return OVMAPI_E_NO_VALUE;
  FILE* in = fopen(dumpFile, "rb");
  if (!in) return OVMAPI_E_REGDUMP_FAILED;
  FILE* out = create_file(byteStreamFile, "wb");
  if (!out) {
    fclose(in);
    return OVMAPI_E_REGDUMP_FAILED;
  }
  // Tabs and colons are counted afresh on each line and never copied. "0x0000:", two tabs and "02
  // 00" give "02 00"; a heading with two tabs but no colon gives nothing, not even a newline.
  unsigned tabs = 0;
  unsigned colons = 0;
  bool data = false;
  int c;
  while ((c = fgetc(in)) != EOF) {
    if (c == '\n') {
      if (data) fputc('\n', out);
      tabs = colons = 0;
      data = false;
    } else if (c == '\t') {
      ++tabs;
    } else if (c == ':') {
      ++colons;
    } else if (tabs >= 2 && colons >= 1) {
      fputc(c, out);
      data = true;
    }
  }
  fclose(in);
  // Buffered bytes may reach the disk only now, so a write error can first show here.
  return fclose(out) == 0 ? 0 : OVMAPI_E_REGDUMP_FAILED;
}

// Bits 0 to 4 are the feature, bit 6 omits the engine from the name and bit 7 is the engine; bit 5
// is ignored. 0x82 gives feature 2, engine 1, engine kept in the name.
void calculate_feature_and_engine(uint32_t sectionByte) {
  feature = sectionByte & 0x1F;
  omit_engine = (sectionByte >> 6) & 1;
  engine = (sectionByte >> 7) & 1;
}

void open_new_file(uint32_t featureMask, const char* outputFolder) {
  g_current = nullptr;
  if (!outputFolder || !in_mask(feature, featureMask)) return;
  const Feature* f = feature_of(feature);
  const uint32_t index = *f->counter;
  if (index >= kRegDumpFilesPerFeature) return;  // no room: the section is skipped
  // Feature 1 at index 0 on engine 1 becomes IdleChk0-engine1.txt, or IdleChk0.txt when the engine
  // is omitted.
  std::string name = std::string(f->stem) + std::to_string(index);
  if (f->engine_name && !omit_engine) name += "-engine" + std::to_string(engine);
  name += f->extension;
  FILE* file = create_file(std::string(outputFolder) + "/" + name, "wb");
  if (!file) return;
  // Only files in the private folder are noted for removal at exit; those in another folder stay.
  if (!g_folder.path.empty() && outputFolder == g_folder.path) g_folder.files.insert(name);
  f->slots[index] = file;
  g_current = file;
}

uint32_t parse_dump(const char* dumpFile, parsed_file_names* names, uint32_t featureMask) {
  if (!dumpFile) return OVMAPI_E_NO_VALUE;
  try {
    const char* dir = reg_dump_folder();
    if (!dir) return OVMAPI_E_REGDUMP_FAILED;
    const std::string folder = dir;
    const std::string stream = folder + "/temp";
    extract_data_from_file(dumpFile, stream.c_str());
    FILE* in = fopen(stream.c_str(), "r");
    if (!in) return OVMAPI_E_REGDUMP_FAILED;
    const uint32_t rc = parse_stream(in, names, featureMask, folder);
    fclose(in);
    // The byte stream is not in g_folder.files, and left behind it would keep rmdir from removing
    // the folder at exit.
    unlink(stream.c_str());
    return rc;
  } catch (...) {
    // An exception skips the closing at the end of parse_stream, so it is done here.
    close_parse_files();
    return OVMAPI_E_REGDUMP_FAILED;
  }
}

void remove_dumps(parsed_file_names* names) {
  if (!g_folder.path.empty()) {
    for (const char* f : kConfigFiles) {
      unlink((g_folder.path + "/" + f).c_str());
      g_folder.files.erase(f);
    }
  }
  if (names) memset(names, 0, sizeof *names);
  // Back at 0, the next capture writes index 0 again and its names can be recorded. The other
  // features keep counting, and their sections are skipped once 20 are finished.
  nvm_cfg1_files_num = 0;
  default_cfg_files_num = 0;
  nvm_meta_files_num = 0;
  mdump_files_num = 0;
}
