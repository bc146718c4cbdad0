/*
 * Builds an XML report of firmware versions, of a package file or of the selected adapter, as one
 * string that is written to a newly made file at the end. Both ExportToXml forms take the same
 * course: create the file, append the header, open a Model element, add the versions, close the
 * tags, write. ToXmlW7 and ToXmlW8 turn a version record into elements, whether it came from an
 * adapter or a package. The helpers keep no state and only append, so the order of calls is the
 * order of the document. An empty version text adds no element.
 */
#include "oem/commands/fw_info_xml.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine_callback.h"
#include "formats/monolithic_image.h"
#include "formats/new_file.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/xml_text.h"
#include "ov_fw_info_46020.h"
#include "ov_fw_info_483xx_ex.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "ovmapi_nvram_cfg.h"

namespace {

constexpr uint32_t kEngineFileMissing = 63;
constexpr uint32_t kEngineNullPath = 2;
constexpr uint32_t kEngineFileCreate = 159;
constexpr const char* kReadError = "Unable to read firmware version from NVM";

// A field may fill its array without a closing NUL, so the search stops at the array's size.
std::string text_of(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}
// The member must be a char array; on a pointer sizeof would cut the text to the size of the
// pointer.
#define FIELD(rec, f) text_of((rec)->f, sizeof((rec)->f))

// The word after prefix in text, at most 7 characters; empty when absent.
bool word_after(const std::string& text, const char* prefix, std::string& word) {
  size_t at = text.find(prefix);
  if (at == std::string::npos) return false;
  size_t from = at + strlen(prefix);
  size_t end = text.find_first_of(" \t", from);
  // "MFW2 7.12.345 x" with the prefix "MFW2 " gives "7.12.34": the word ends at the blank and is
  // then cut. When the prefix is missing, word keeps its old content.
  word = text.substr(from, (end == std::string::npos ? text.size() : end) - from).substr(0, 7);
  return true;
}

// The first flag that matches wins, so the order of the tests matters when several are set.
const char* single_adapter_type(uint32_t flags) {
  if (flags & OVMAPI_FLAG_ROOK) return "Rook";
  if (flags & OVMAPI_FLAG_FINCH) return "Finch";
  if (flags & OVMAPI_FLAG_FINCHP) return "FinchP";
  return "Unknown device";
}

}  // namespace

namespace fw_info_xml {

// Only the value is escaped. A name that comes from data has to be escaped by its caller, as
// ToXmlW8 does for the EFI name.
void element(std::string& out, const char* name, const std::string& value) {
  out += "\t\t<";
  out += name;
  out += '>';
  out += oem_xml::Escape(value);
  out += "</";
  out += name;
  out += ">\n";
}

// Leaves Components open for close_root; a null title becomes an empty Title element.
void header(std::string& out, const char* title) {
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<Components>\n";
  out += "<Title>";
  out += oem_xml::Escape(title ? title : "");
  out += "</Title>\n";
}

void close_model(std::string& out) { out += "\t</Model>\n"; }
void close_root(std::string& out) { out += "</Components>"; }

// The ids are four-digit hexadecimal but the bus is decimal, and the domain is written as 0: bus
// 0x82 gives "0_130". Opens the Model element that close_model ends.
void adapter_model_line(std::string& out, const OV_ADAPTER_INFO_EX& info, uint32_t bus) {
  char line[128];
  snprintf(line, sizeof line, "\t<Model AdapterId=\"%04X_%04X_%04X_%04X\" DomainBus=\"%d_%d\">\n",
           info.vendor_id, info.device_id, info.subsystem_vendor_id, info.subsystem_id, 0,
           static_cast<int>(bus));
  out += line;
}

// A new file for the export: an old one is removed (never followed), the
// new one made 0644 without following a link planted in between.
int open_export_file(const char* xml_file) {
  int fd = formats::replace_with_new_file(xml_file, 0644);
  if (fd < 0) printf("Failed to create file %s\r\n", xml_file);
  return fd;
}

bool write_export(int fd, const std::string& text) {
  bool ok = formats::write_all(fd, text.data(), text.size());
  // close stands first so the descriptor is released even after a failed write, and an error that
  // only close reports also fails the export.
  return (::close(fd) == 0) && ok;
}

// The firmware elements of one adapter by family; false when its firmware
// information could not be read (nothing appended). device_type picks the
// family 483XX type name.
bool adapter_elements(const OV_ADAPTER_INFO_EX& info, const char* (*device_type)(uint32_t flags),
                      std::string& out) {
  if (info.nic_type == OVMAPI_NIC_46020) {
    OV_FW_INFO_46020 rec;
    // Zeroed so that a text the read does not fill stays empty and adds no element; version is set
    // before the call.
    memset(&rec, 0, sizeof rec);
    rec.version = 11;
    if (OVmapiGet46020FwInfo(info.handle, &rec) != 0) return false;
    element(out, "DeviceType", "W7");
    VelkHelper::ToXmlW7(&rec, &info, out);
  } else if (info.nic_type == OVMAPI_NIC_483XX) {
    OV_FW_INFO_483XX_EX rec;
    memset(&rec, 0, sizeof rec);
    rec.version = 6;
    if (engine_mgmt::calls().Get483XXFwInfoEx(info.handle, &rec) != 0) return false;
    element(out, "DeviceType", device_type(info.flags));
    VelkHelper::ToXmlW8(&rec, &info, out);
  }
  // Another family also ends here, with nothing appended and no error.
  return true;
}

// Knows two names only: without the FINCH flag the answer is Rook, also where single_adapter_type
// would say FinchP or Unknown device.
const char* all_adapters_type(uint32_t flags) {
  return (flags & OVMAPI_FLAG_FINCH) ? "Finch" : "Rook";
}

void error_element(std::string& out) {
  out += "<Error>";
  out += kReadError;
  out += "</Error>\n";
}

}  // namespace fw_info_xml

using namespace fw_info_xml;

void VelkHelper::ToXmlW7(const OV_FW_INFO_46020* r, const OV_ADAPTER_INFO_EX*, std::string& out) {
  if (!r) return;
  char v[48];
  if (r->mbi_version != 0) {
    // The upper three bytes make the version and the lowest is dropped: 0x070C0400 gives "7.12.4".
    snprintf(v, sizeof v, "%u.%u.%u", r->mbi_version >> 24, (r->mbi_version >> 16) & 0xFF,
             (r->mbi_version >> 8) & 0xFF);
    element(out, "MBI", v);
  }
  std::string word;
  const std::string mfw = FIELD(r, mfw_ver), bc2 = FIELD(r, bc2_ver);
  // The first match wins and leaves its word behind; bc2_ver is searched only when mfw_ver has
  // neither prefix.
  if (word_after(mfw, "MFW1 ", word) || word_after(mfw, "MFW2 ", word) ||
      word_after(bc2, "MFW2 ", word))
    element(out, "MFW", word);
  const std::string uba = FIELD(r, uba_ver);
  // The prefixes ending in "v" come first. The plain ones also match such a text and would keep
  // the "v" in the version.
  const struct {
    const char* prefix;
    const char* name;
  } agents[] = {{"PCI30_CLP UBA v", "PCI30_CLP_UBA"},
                {"PCI30 UBA v", "PCI30_UBA"},
                {"PCI30_CLP UBA ", "PCI30_CLP_UBA"},
                {"PCI30 UBA ", "PCI30_UBA"}};
  for (const auto& a : agents)
    if (word_after(uba, a.prefix, word)) {
      element(out, a.name, word);
      break;
    }
  std::string x64 = FIELD(r, efi_x64_ver);
  // Here the leading "v" is removed only if present: "v7.0.1" and "7.0.1" both give "7.0.1".
  if (x64.size() > 1) element(out, "EFIx64", x64[0] == 'v' ? x64.substr(1) : x64);
  const struct {
    const char* name;
    std::string text;
  } efis[] = {{"EFIEBC", FIELD(r, efi_ebc_ver)},
              {"EFIIPF", FIELD(r, efi_ipf_ver)},
              {"EFIx86", FIELD(r, efi_x86_ver)}};
  for (const auto& e : efis)
    if (e.text.size() > 1) element(out, e.name, e.text);
  const std::string fcode = FIELD(r, fcode_ver);
  if (!fcode.empty()) element(out, "FCODE", fcode);
  const struct {
    const char* name;
    std::string text;
  } l2[] = {{"L2T", FIELD(r, l2t_ver)},
            {"L2C", FIELD(r, l2c_ver)},
            {"L2X", FIELD(r, l2x_ver)},
            {"L2U", FIELD(r, l2u_ver)}};
  // These texts lose their first four characters, whatever they are; the size test makes sure
  // something remains.
  for (const auto& e : l2)
    if (e.text.size() > 4) element(out, e.name, e.text.substr(4));
  const struct {
    const char* name;
    std::string text;
  } tail[] = {{"ISCSI_B", FIELD(r, iscsi_boot_ver)},
              {"FCOE_B", FIELD(r, fcoe_boot_ver)},
              {"KCF", FIELD(r, kcf_ver)}};
  // The first character is dropped without a look at it: "v7.1" gives "7.1".
  for (const auto& e : tail)
    if (e.text.size() > 1) element(out, e.name, e.text.substr(1));
}

void VelkHelper::ToXmlW8(const OV_FW_INFO_483XX_EX* r, const OV_ADAPTER_INFO_EX*,
                         std::string& out) {
  if (!r) return;
  const std::string mbi = FIELD(r, mbi_ver), mfw = FIELD(r, mfw_ver), uba = FIELD(r, uba_ver);
  if (!mbi.empty()) element(out, "MBI", mbi);
  if (!mfw.empty()) element(out, "MFW", mfw);
  // The marker finds the row and the format reads the text from there. The "v" rows come first
  // because the shorter markers match those texts too, and their %d would stop at the "v".
  const struct {
    const char* marker;
    const char* format;
    const char* name;
  } agents[] = {
      {"PCI30_CLP UBA v", "PCI30_CLP UBA v%d.%d.%d;EFI%7s v%15s", "PCI30_CLP_UBA"},
      {"PCI30 UBA v", "PCI30 UBA v%d.%d.%d;EFI%7s v%15s", "PCI30_UBA"},
      {"PCI30_CLP UBA", "PCI30_CLP UBA %d.%d.%d;EFI%7s %15s", "PCI30_CLP_UBA"},
      {"PCI30 UBA", "PCI30 UBA %d.%d.%d;EFI%7s %15s", "PCI30_UBA"},
  };
  // The sizes belong to the %7s and %15s of the formats, which leave one byte for the NUL; change
  // them together.
  char arch[8] = "", efi[16] = "";
  bool matched = false;
  for (const auto& a : agents) {
    size_t at = uba.find(a.marker);
    if (at == std::string::npos) continue;
    matched = true;
    int n[3] = {0, 0, 0};
    // "PCI30 UBA v7.2.14;EFIx64 v7.2.5" gives 7, 2 and 14, arch "x64" and efi "7.2.5". Parts that
    // are missing keep their zeros, so "PCI30 UBA v7.2" is written as 7.2.0.
    int got = sscanf(uba.c_str() + at, a.format, &n[0], &n[1], &n[2], arch, efi);
    if (got >= 1 && n[0] != 0) {
      char v[48];
      snprintf(v, sizeof v, "%d.%d.%d", n[0], n[1], n[2]);
      element(out, a.name, v);
    }
    // The first marker found ends the search, even when its numbers gave no element.
    break;
  }
  // With no marker in the text, a lone EFI part such as "EFIx64 7.2.5" can still be read.
  if (!matched) {
    size_t at = uba.find("EFI");
    if (at != std::string::npos) sscanf(uba.c_str() + at, "EFI%7s %15s", arch, efi);
  }
  // Both halves are needed, the first for the element's name and the second for its value. The
  // name comes from the record's text, so it is escaped as well.
  if (arch[0] && efi[0]) {
    std::string name = std::string("EFI") + arch;
    out += "\t\t<" + oem_xml::Escape(name) + ">" + oem_xml::Escape(efi) + "</" +
           oem_xml::Escape(name) + ">\n";
  }
  const struct {
    const char* name;
    std::string text;
  } rest[] = {{"PHY", FIELD(r, ext_phy_fw_ver)},
              {"KCF", FIELD(r, kcf_ver)},
              {"INIT_HW", FIELD(r, init_hw)},
              {"PLDM", FIELD(r, pldm_ver)}};
  for (const auto& e : rest)
    if (!e.text.empty()) element(out, e.name, e.text);
}

uint32_t VelkHelper::ExportToXml(const char* title, const char* xml_file,
                                 const char* package_file) {
  if (!xml_file || !package_file) return kEngineNullPath;
  ::unlink(xml_file);
  // The old export is already removed by now, so a missing package does not leave an earlier
  // report behind to be taken for the new one.
  if (access(package_file, F_OK) != 0) {
    internal_error_handler(kEngineFileMissing);
    return kEngineFileMissing;
  }
  int fd = open_export_file(xml_file);
  if (fd < 0) return kEngineFileCreate;
  std::string out;
  header(out, title);
  ZEDirIda_Internal::MonolithicImage package(package_file);
  // Starts empty so the attribute is still well formed when no date is filled in.
  char date[32] = "";
  package.getFormatedDate(date, sizeof date);
  out += "\t<Model MBI=\"" + oem_xml::Escape(package_file) + "\" MBIDate=\"" +
         oem_xml::Escape(date) + "\">\n";
  // The package's own version picks the record: 0x80000 and above is read as 483XX, anything lower
  // as 46020. If the read fails, the Model element stays empty and the export still succeeds.
  if (package.getVersion() > 0x7FFFF) {
    OV_FW_INFO_483XX_EX rec;
    memset(&rec, 0, sizeof rec);
    rec.version = 6;
    if (package.get483XXFwInfo(&rec, OVMAPI_NIC_483XX) == 0) ToXmlW8(&rec, &g_AdapterInfoEx, out);
  } else {
    OV_FW_INFO_46020 rec;
    memset(&rec, 0, sizeof rec);
    rec.version = 5;
    if (package.get46020FwInfo(&rec, OVMAPI_NIC_46020) == 0) ToXmlW7(&rec, &g_AdapterInfoEx, out);
  }
  close_model(out);
  close_root(out);
  return write_export(fd, out) ? 0 : kEngineFileCreate;
}

uint32_t VelkHelper::ExportToXml(const char* title, const char* xml_file) {
  if (!xml_file) return kEngineNullPath;
  int fd = open_export_file(xml_file);
  if (fd < 0) return kEngineFileCreate;
  std::string out;
  header(out, title);
  adapter_model_line(out, g_AdapterInfoEx, g_TslyAdapterInfoEx.bus);
  element(out, "DeviceName", FIELD(&g_AdapterInfoEx, description));
  // Unreadable firmware information does not fail the export: the report gets an Error element
  // inside Model, and the result depends on the write alone.
  if (!adapter_elements(g_AdapterInfoEx, single_adapter_type, out)) error_element(out);
  close_model(out);
  close_root(out);
  return write_export(fd, out) ? 0 : kEngineFileCreate;
}

