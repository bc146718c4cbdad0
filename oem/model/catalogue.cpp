/*
 * Reads two XML files into process-wide state: NICFWData.xml into _kvNicFwMap, and a CP*.xml of
 * the current directory into KvCpVerRev. Both readers fetch the bytes through read_input_file,
 * which applies the size limit and file checks, and then parse them from memory. The catalogue
 * reader sets isKvNicfwdata as its last step, so a failed read does not raise it. Entries are
 * added to the map and not replaced, so ResetCatalogue has to run before another folder's
 * catalogue is read.
 */
#include "oem/model/catalogue.h"

#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "formats/input_file.h"
#include "foundation/tsly_debug.h"
#include "oem/file_utils.h"
#include "oem/model/xml_input.h"

// GetKVProperty stores attribute i in field i, so this order must match the enum. From "bootcode"
// on the names come in pairs, version then file, which KvFieldsForFileType relies on.
const char* const kKvNicFwAttributes[KV_FIELD_COUNT] = {
    "name",  "venid",     "devid", "subvenid",  "subdevid", "bootcode", "bcFile",   "pxe",
    "pxeFile", "ipmi",    "ipmiFile", "omx",    "omxFile",  "clp",      "clpFile",  "iscsi",
    "iscsiFile", "ncsi",  "ncsiFile", "fcoe",   "fcoeFile", "uefi",     "uefiFile", "kcf",
    "kcfFile", "l2",      "l2File",   "mbi",    "mbiFile",  "phy",      "phyFile"};

std::map<std::string, kvNicFwData> _kvNicFwMap;
bool isKvNicfwdata = false;
std::string KvCpVerRev;

namespace {

std::string g_catalogue_refusal;

// Why a catalogue that open refused as not private (EPERM) is not used:
// its owner, else its mode.
std::string refusal_cause(const std::string& path) {
  // stat follows a link, so the owner and mode reported are those of the file it leads to.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "it cannot be examined";
  char text[96];
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    snprintf(text, sizeof text, "it is owned by user %u, neither root nor this user",
             static_cast<unsigned>(st.st_uid));
  else
    snprintf(text, sizeof text, "its mode %04o lets its group or others write it",
             static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

bool name_is(xmlNodePtr node, const char* name) {
  return node->name && strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// An attribute's text; empty when absent or valueless.
std::string attribute(xmlNodePtr node, const char* name, bool* present = nullptr) {
  // xmlGetProp returns an allocated copy, or null when the attribute is absent. That is how
  // present tells an absent attribute from an empty one, which both come back as an empty string.
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (present) *present = v != nullptr;
  if (!v) return std::string();
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

// Frees the document on every return path. The nodes belong to it, so text must be copied out
// before the guard goes out of scope.
struct DocGuard {
  xmlDocPtr doc;
  ~DocGuard() {
    if (doc) xmlFreeDoc(doc);
  }
};

}  // namespace

xmlNodePtr GetChildNode(xmlNodePtr node, const char* name) {
  if (!node || !name) return nullptr;
  for (xmlNodePtr c = node->children; c; c = c->next)
    if (name_is(c, name)) return c;
  return nullptr;
}

// Goes on past a child of that name whose value is empty: with values "" and "3" in two such
// children the result is "3", where GetChildNode would stop at the first.
std::string GetProperty(xmlNodePtr node, const char* name) {
  if (!node || !name) return std::string();
  for (xmlNodePtr c = node->children; c; c = c->next) {
    if (!name_is(c, name)) continue;
    std::string v = attribute(c, "value");
    if (!v.empty()) return v;
  }
  return std::string();
}

// Reuses the first child of that name and adds one only when there is none, so repeated calls
// change the value without piling up elements. A null value is written as empty text.
void SetProperty(xmlNodePtr node, const char* name, const char* value) {
  if (!node || !name) return;
  xmlNodePtr child = GetChildNode(node, name);
  if (!child) child = xmlNewChild(node, nullptr, reinterpret_cast<const xmlChar*>(name), nullptr);
  if (!child) return;
  xmlSetProp(child, reinterpret_cast<const xmlChar*>("value"),
             reinterpret_cast<const xmlChar*>(value ? value : ""));
}

// Null means there is no such child element. An attribute missing from it becomes an empty string,
// so every field of a returned table can be read.
std::unique_ptr<KvTable> GetKVProperty(xmlNodePtr node, const char* element) {
  xmlNodePtr nic = GetChildNode(node, element);
  if (!nic) return nullptr;
  auto table = std::make_unique<KvTable>();
  for (int i = 0; i < KV_FIELD_COUNT; ++i) (*table)[i] = attribute(nic, kKvNicFwAttributes[i]);
  return table;
}

// The lookup compares text, so case and padding count: ids 0x16A and 0x5 give "016A-0005", and a
// file entry written "16a-5" would not be found. Two full 32-bit ids need 18 bytes with dash and
// terminator, which the buffer holds.
std::string KvCatalogueKey(uint32_t device_id, uint32_t subsystem_id) {
  char key[24];
  snprintf(key, sizeof key, "%04X-%04X", device_id, subsystem_id);
  return key;
}

bool KvFieldsForFileType(FwupgVm2::eFwFileType kind, kvNicFwField* version, kvNicFwField* file) {
  kvNicFwField v;
  switch (kind) {
    case FwupgVm2::FW_FILE_BOOTCODE:
    case FwupgVm2::FW_FILE_MFW: v = KV_BOOTCODE; break;
    case FwupgVm2::FW_FILE_UBA: v = KV_PXE; break;
    case FwupgVm2::FW_FILE_ISCSI: v = KV_ISCSI; break;
    case FwupgVm2::FW_FILE_OMX: v = KV_OMX; break;
    case FwupgVm2::FW_FILE_IPMI: v = KV_IPMI; break;
    case FwupgVm2::FW_FILE_NCSI: v = KV_NCSI; break;
    case FwupgVm2::FW_FILE_L2T: v = KV_L2; break;
    case FwupgVm2::FW_FILE_FCOE: v = KV_FCOE; break;
    case FwupgVm2::FW_FILE_KCF: v = KV_KCF; break;
    case FwupgVm2::FW_FILE_MBI: v = KV_MBI; break;
    case FwupgVm2::FW_FILE_PHY: v = KV_PHY; break;
    default: return false;
  }
  if (version) *version = v;
  // Works because each file field directly follows its version field in the enum: KV_PXE is 7 and
  // KV_PXE_FILE is 8. Either output may be null, and neither is touched when the kind is unknown.
  if (file) *file = static_cast<kvNicFwField>(v + 1);
  return true;
}

// xmlCleanupParser is never called here, as the hosting tool may use
// libxml2 itself.
uint32_t do_discover_with_kvfwdata(const char* firmware_dir) {
  std::string path = std::string(firmware_dir ? firmware_dir : "") + "/NICFWData.xml";
  TslyDebug::PrintForFwUpg("%s(): Start trying reading NICFWData.xml file at given location :%s",
                           __func__, path.c_str());
  if (!FileExists(TslyString(path))) {
    TslyDebug::PrintForFwUpg("%s() : NICFWData.xml file not exists at given location !!!", __func__);
    return 11;
  }
  // A link is the caller's to place; what it leads to must be a private
  // regular file.
  std::vector<uint8_t> bytes;
  g_catalogue_refusal.clear();
  if (!formats::read_input_file(path.c_str(), {oem_model::kMaxXmlFileSize, true, true}, bytes)) {
    // errno is tested straight after the failed read, before stat or the logging can change it.
    // Other causes leave the refusal text empty.
    if (errno == EPERM) {
      g_catalogue_refusal = refusal_cause(path);
      TslyDebug::PrintForFwUpg("%s() : The given NICFWData.xml is refused: %s !!!", __func__,
                               g_catalogue_refusal.c_str());
    } else {
      TslyDebug::PrintForFwUpg(
          "%s() : NICFWData.xml is not a regular file of at most %u bytes !!!", __func__,
          static_cast<unsigned>(oem_model::kMaxXmlFileSize));
    }
    return 107;
  }
  DocGuard doc{oem_model::ParseXmlBytes(bytes.data(), bytes.size(), path.c_str(),
                                        oem_model::kXmlReadOptions)};
  if (!doc.doc) {
    TslyDebug::PrintForFwUpg("%s() : xmlReadFile() failed in ParseXmlFile() !!!", __func__);
    TslyDebug::PrintForFwUpg("%s() : The given NICFWData.xml contains xml-syntax error(s) !!!",
                             __func__);
    return 107;
  }
  xmlNodePtr root = xmlDocGetRootElement(doc.doc);
  if (!root) {
    TslyDebug::PrintForFwUpg("%s() : xmlDocGetRootElement() failed in ParseXmlFile() !!!", __func__);
    return 11;
  }
  if (!name_is(root, "nic_fw_package")) {
    TslyDebug::PrintForFwUpg("%s(): Unknown root element [%s] found !!!", __func__,
                             reinterpret_cast<const char*>(root->name));
    return 11;
  }
  for (xmlNodePtr child = root->children; child; child = child->next) {
    // Entries sit two levels below the root: each child of the root is searched for its first
    // "nic" element, and children without one are skipped.
    std::unique_ptr<KvTable> table = GetKVProperty(child, "nic");
    if (!table) continue;
    kvNicFwData entry{*table};
    // key() builds its own string and std::move is just a cast, so the entry is still whole when
    // the key is made, whichever argument is evaluated first.
    _kvNicFwMap.emplace(entry.key(), std::move(entry));  // the first entry of a key wins
  }
  TslyDebug::PrintForFwUpg("%s(): Exiting", __func__);
  // Set even when the file held no entry; discovery then follows the catalogue and finds nothing
  // for its adapters.
  isKvNicfwdata = true;
  return 0;
}

void ResetCatalogue() {
  _kvNicFwMap.clear();
  isKvNicfwdata = false;
  g_catalogue_refusal.clear();
}

const std::string& CatalogueRefusal() { return g_catalogue_refusal; }

uint32_t GetKvCpVerRevValueFromCPXMLFile() {
  std::vector<TslyString> files;
  EnumFiles(TslyString("./"), files);
  std::string found;
  std::vector<uint8_t> bytes;
  for (const TslyString& f : files) {
    const std::string& t = f.str();
    size_t slash = t.rfind('/');
    size_t dot = t.rfind('.');
    // Listed paths are expected as ".//" plus a name. In ".//cp012.xml" the last slash is at 2 and
    // the dot at 8, so it passes; in ".//CPdir/a.xml" the last slash is at 8, so a deeper file is
    // refused by the next test.
    if (slash == std::string::npos || dot == std::string::npos || slash + 3 > t.size()) continue;
    if (strncasecmp(t.c_str(), ".//CP", 5) != 0 || slash + 3 != 5) continue;
    if (strcasecmp(t.c_str() + dot, ".xml") != 0) continue;
    // Anyone may put a file in the current folder: only a private regular
    // file counts, opened without waiting on a FIFO.
    if (!formats::read_input_file(t.c_str(), {oem_model::kMaxXmlFileSize, false, true}, bytes)) {
      TslyDebug::PrintForFwUpg("%s(): %s is not a private regular file, passed over", __func__,
                               t.c_str());
      continue;
    }
    // The first file that can be read ends the search, and bytes still holds its content for the
    // parse after the loop.
    found = t;
    TslyDebug::PrintForFwUpg("%s(): LineNo: %d, Found CPxxxxxx.xml : filetocheck:%s", __func__,
                             __LINE__, found.c_str());
    break;
  }
  if (found.empty()) {
    TslyDebug::PrintForFwUpg("%s(): <%d> CPXXXXX.xml - File not exists !!!\r\n", __func__, __LINE__);
    return 11;
  }
  // Parsed without options, so blank text nodes stay among the children; the element test in the
  // loop passes over them.
  DocGuard doc{oem_model::ParseXmlBytes(bytes.data(), bytes.size(), found.c_str(), 0)};
  if (!doc.doc) {
    TslyDebug::PrintForFwUpg("%s(): <%d>  xmlParseFile() failed !!!\r\n", __func__, __LINE__);
    return 107;
  }
  xmlNodePtr root = xmlDocGetRootElement(doc.doc);
  for (xmlNodePtr c = root ? root->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || !name_is(c, "version")) continue;
    bool has_rev = false, has_value = false;
    std::string rev = attribute(c, "revision", &has_rev);
    std::string value = attribute(c, "value", &has_value);
    if (!has_rev || !has_value) continue;
    // Value comes first: "1.2" with revision "B" gives "1.2B". If no version element has both
    // attributes, KvCpVerRev keeps its former text and the function still returns 0.
    KvCpVerRev = value + rev;
    break;
  }
  return 0;
}
