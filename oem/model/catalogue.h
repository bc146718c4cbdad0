// The firmware directory's catalogue "NICFWData.xml" (per adapter model, the
// version and file of each component the package carries) and the component
// file CP*.xml of the current directory (the package version).
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <string>

#include "oem/fw_file_type.h"

// Attribute order of one catalogue entry.
enum kvNicFwField : int {
  KV_NAME, KV_VENID, KV_DEVID, KV_SUBVENID, KV_SUBDEVID,
  KV_BOOTCODE, KV_BC_FILE, KV_PXE, KV_PXE_FILE, KV_IPMI, KV_IPMI_FILE, KV_OMX, KV_OMX_FILE,
  KV_CLP, KV_CLP_FILE, KV_ISCSI, KV_ISCSI_FILE, KV_NCSI, KV_NCSI_FILE, KV_FCOE, KV_FCOE_FILE,
  KV_UEFI, KV_UEFI_FILE, KV_KCF, KV_KCF_FILE, KV_L2, KV_L2_FILE, KV_MBI, KV_MBI_FILE,
  KV_PHY, KV_PHY_FILE,
  KV_FIELD_COUNT
};

// Attribute names in kvNicFwField order.
extern const char* const kKvNicFwAttributes[KV_FIELD_COUNT];

using KvTable = std::array<std::string, KV_FIELD_COUNT>;

struct kvNicFwData {
  KvTable text;
  const std::string& operator[](kvNicFwField f) const { return text[f]; }
  // devid "-" subdevid, as written in the file.
  std::string key() const { return text[KV_DEVID] + "-" + text[KV_SUBDEVID]; }
};

extern std::map<std::string, kvNicFwData> _kvNicFwMap;
extern bool isKvNicfwdata;
extern std::string KvCpVerRev;

// 0 read, 11 missing file or wrong root, 107 refused (not a private
// regular file of at most 4 MiB, a document type declared) or not
// well-formed XML.
uint32_t do_discover_with_kvfwdata(const char* firmware_dir);
// Forgets the catalogue read: each entry point reads its own folder's.
void ResetCatalogue();
// Why the last read refused the file as not private (its owner or its
// mode, as logged); empty when it did not.
const std::string& CatalogueRefusal();
// 0 read, 11 no component file (a name that is not a private regular file
// is passed over), 107 not well-formed XML or a document type declared.
uint32_t GetKvCpVerRevValueFromCPXMLFile();

// The catalogue key discovery looks up: "%04X-%04X".
std::string KvCatalogueKey(uint32_t device_id, uint32_t subsystem_id);
// The version and file fields that serve an engine file kind; false for
// the kinds the catalogue does not price.
bool KvFieldsForFileType(FwupgVm2::eFwFileType kind, kvNicFwField* version, kvNicFwField* file);

xmlNodePtr GetChildNode(xmlNodePtr node, const char* name);
std::string GetProperty(xmlNodePtr node, const char* name);
void SetProperty(xmlNodePtr node, const char* name, const char* value);
std::unique_ptr<KvTable> GetKVProperty(xmlNodePtr node, const char* element);

namespace oem_model {
// The options every XML reader of the upgrade layer uses: no network, no
// entity substitution.
constexpr int kXmlReadOptions = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS |
                                XML_PARSE_NOCDATA | XML_PARSE_NONET;
}  // namespace oem_model
