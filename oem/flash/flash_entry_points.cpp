// The flash entry points of the update tool: flash from a discovery file
// (every firmware item not skipped, its outcome written back), and the
// whole-NVM dump and the flash of one image for a function chosen by its
// PCI address.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/tsly_debug.h"
#include "oem/commands/command_seams.h"
#include "oem/commands/commands.h"
#include "oem/commands/preset_adapters.h"
#include "oem/xml_text.h"
#include "oem/engine/engine_bridge.h"
#include "oem/commands/interp.h"
#include "oem/entry/oem_frame.h"
#include "oem/flash/flash_commands.h"
#include "oem/flash/flash_entry_points.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "oem/file_utils.h"
#include "oem/model/xml_input.h"
#include "orvn_oem.h"

namespace {

using oem_entry::kLogDebug;

// Three exported calls run here, each as a lambda handed to RunEntryPoint with its own frame
// record. They refuse bad arguments, call Start before Discover, and look devices up only after
// discovery has succeeded. The discovery-file call parses the XML into a tree, flashes while
// walking it, notes the outcomes in that same tree and saves it over its input. FlashWalkState
// carries the combined result from item to item during that walk. The two PCI calls work on a
// single entry of AllDevices instead and return the code of the device operation directly.
const oem_entry::FrameSpec kFlashWithFileFrame = {
    "oem_do_flash_with_file", "%s(): API Entry Point.", true, true, true, true, true};
const oem_entry::FrameSpec kDumpPciFrame = {
    "oem_get_full_flash_dump_PCI", "%s(): API Entry Point.", true, true, false, false, false};
const oem_entry::FrameSpec kFlashPciFrame = {
    "oem_do_full_flash_PCI", "%s(): API Entry Point.", true, true, true, false, true};

// Uses lstat, so a symbolic link counts as existing even when its target is gone. A null path is
// simply absent.
bool exists(const char* path) {
  struct stat st;
  return path && lstat(path, &st) == 0;
}

// The text before the last slash; empty without one.
std::string folder_of(const char* path) {
  // Null becomes empty text first, because a std::string must not be built from a null pointer.
  // "/opt/fw/a.bin" gives "/opt/fw", and "a.bin" gives "".
  const std::string p = path ? path : "";
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

// Returns a pointer into AllDevices itself, so it holds only as long as that list is not changed;
// null when no device has the address.
Device* device_at(int segment, unsigned bus, unsigned device, unsigned function) {
  for (Device& d : AllDevices)
    if (d.IsDevice(segment, static_cast<int>(bus), static_cast<int>(device),
                   static_cast<int>(function)))
      return &d;
  return nullptr;
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Owns the parsed tree, so that the early returns of the entry point free it. It must not be
// copied, since both copies would free the same tree.
struct XmlDoc {
  xmlDocPtr doc = nullptr;
  ~XmlDoc() {
    if (doc) xmlFreeDoc(doc);
  }
};

}  // namespace

uint32_t FlashDiscoveryItem(const char* firmware_dir, Device& device, xmlNodePtr item,
                            FlashWalkState& state) {
  const std::string action = GetProperty(item, "action");
  // The comparison ignores case, so "Skip" works too. Returning here comes before the write of
  // "action_status", which is how a skipped item keeps its old attributes.
  if (strcasecmp(action.c_str(), "skip") == 0) return 0;
  const std::string wanted = GetProperty(item, "firmware_file");
  std::vector<TslyString> listing;
  uint32_t outcome;
  if (EnumFiles(TslyString(firmware_dir ? firmware_dir : ""), listing) != 0) {
    outcome = RET_FW_FILE_ACCESS_FAILED;
  } else {
    // The listing holds paths while the item holds a bare name, so only the part after the last
    // slash is compared: "/fw/x.bin" matches "x.bin". The match is case-sensitive and the first
    // one wins. The pointer refers into listing, which must stay unchanged while it is in use.
    const TslyString* found = nullptr;
    for (const TslyString& path : listing)
      if (file_name_of(path.c_str()) == wanted) {
        found = &path;
        break;
      }
    if (found) {
      // Set before the flash is tried, so the document says "deferred" even when the flash of the
      // found file then fails.
      state.deferred = true;
      // Checked again because the file can disappear between the listing and its turn to be
      // flashed.
      if (exists(found->c_str())) {
        outcome = static_cast<uint32_t>(oem::DeviceUpgrade(device, found->c_str(), true));
        // Codes are compared as unsigned numbers: the reboot code itself is recorded as the
        // result, anything above it is a failure, and anything below it leaves the state alone. A
        // negative return would turn into a very large number and so count as a failure.
        if (outcome == RET_REBOOT_REQUIRED) {
          state.result = RET_REBOOT_REQUIRED;
        } else if (outcome > RET_REBOOT_REQUIRED) {
          state.failed = true;
          state.result = RET_FLASH_WITH_FILE_FAILED;
        }
      } else {
        TslyDebug::PrintToFile(kLogDebug, "%s(): Image file [%s] not found !!!", __func__,
                               found->c_str());
        outcome = RET_FW_FILE_NOT_FOUND;
        state.failed = true;
        state.result = RET_FLASH_WITH_FILE_FAILED;
      }
    } else {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Image file [%s] not found !!!", __func__,
                             wanted.c_str());
      outcome = RET_FW_FILE_NOT_FOUND;
      // An item that names no file still gets the not-found outcome in its attribute, but it does
      // not fail the whole call. Only a name that was given and could not be matched does that.
      if (!wanted.empty()) {
        state.failed = true;
        state.result = RET_FLASH_WITH_FILE_FAILED;
      }
    }
  }
  // Reached by the found, missing and unlistable cases alike, so an item that is not skipped
  // always carries the decimal outcome of this call.
  SetProperty(item, "action_status", std::to_string(outcome).c_str());
  return outcome;
}

bool SetOptionsForLumboAdapter(Device& device) {
  // Other adapters leave before the selection is touched, which lets the caller offer every device
  // without checking first.
  if (!presets::IsPresetAdapter(device.m_adapterInfo)) return false;
  // The option writes below act on the selected device, so both selection steps have to come
  // before them: first the device's records are copied, then the helper is pointed at the NIC.
  oem::SelectDevice(device);
  g_VelkHelper.SetSelectedNIC(nvm_interface_internal(g_TclInterp, nullptr), 0);
  TslyDebug::PrintToFile(kLogDebug,
                         "%s(): Lumbo Adapters detected function_no(%u) common_nvm_is_4port(%d).",
                         __func__, device.m_adapterInfo.function, 0);
  TslyDebug::PrintToFile(kLogDebug, "%s(): Enabling CFG_UBA_OPTION on Lumbo Adapter.", __func__);
  oem::SetOptionAfterFlash(device, "CFG_UBA_OPTION", 4, 1);
  TslyDebug::PrintToFile(kLogDebug,
                         "%s(): Enabling CFG_FORCE_EXP_ROM_ADV_OPTION on Lumbo Adapter.", __func__);
  oem::SetOptionAfterFlash(device, "CFG_FORCE_EXP_ROM_ADV_OPTION", 536870912, 1);
  TslyDebug::PrintToFile(kLogDebug, "%s(): Done setting options on Lumbo Adapter.", __func__);
  // True means the presets were attempted on this adapter. A failed option write is only logged,
  // so it does not show here.
  return true;
}

uint32_t FlashDiscoveryDocument(xmlDocPtr doc, const char* firmware_dir) {
  // The result field holds whatever the latest item stored, while the failed flag is only ever
  // raised. If one item fails and a later one needs a reboot, result ends as the reboot code, yet
  // the call still returns the failure code because the flag is consulted last.
  FlashWalkState state;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNodePtr devices = GetChildNode(root, "devices");
  // Without a "devices" node the loop body never runs, so a null here is harmless.
  for (xmlNodePtr node = devices ? devices->children : nullptr; node; node = node->next) {
    const std::string id = GetProperty(node, "device_id");
    Device* device = nullptr;
    for (Device& d : Devices)
      if (d.IsDevice(id)) {
        device = &d;
        break;
      }
    // A device listed in the document but not discovered now is passed over; its items get no
    // "action_status" from this call.
    if (!device) continue;
    for (xmlNodePtr item = node->children; item; item = item->next)
      if (item->type == XML_ELEMENT_NODE &&
          xmlStrcmp(item->name, reinterpret_cast<const xmlChar*>("fw_item")) == 0)
        FlashDiscoveryItem(firmware_dir, *device, item, state);
  }
  // The presets go over AllDevices rather than the devices named in the document, so a preset
  // adapter is configured even if the document did not list it.
  if (state.result == RET_SUCCESSFUL || state.result == RET_REBOOT_REQUIRED)
    for (Device& d : AllDevices) SetOptionsForLumboAdapter(d);
  SetProperty(root, "takes_effect", state.deferred ? "deferred" : "immediate");
  // The code returned is the one logged.
  return state.failed ? static_cast<uint32_t>(RET_FLASH_WITH_FILE_FAILED) : state.result;
}

uint32_t ParseDiscoveryDocument(const std::vector<uint8_t>& bytes, const char* name,
                                xmlDocPtr* out) {
  *out = nullptr;
  const char* fn = kFlashWithFileFrame.name;
  // Dropping blank nodes matters for the later save: libxml2 does not indent around whitespace
  // text kept from the input. CDATA sections are merged into ordinary text nodes.
  xmlDocPtr doc = oem_model::ParseXmlBytes(bytes.data(), bytes.size(), name,
                                           XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA);
  if (!doc) {
    TslyDebug::PrintToFile(kLogDebug, "%s(): xmlReadMemory() failed in ParseXmlFile() !!!", fn);
    return RET_DISCOV_FILE_ACCESS_FAILED;
  }
  // Frees the tree on each refusal after a successful parse, so the caller's pointer stays null
  // and nothing is freed twice. The formats take two strings, the function name and a detail,
  // which is why refusals without a detail pass an empty one.
  auto refuse = [&](const char* format, const xmlChar* what) {
    TslyDebug::PrintToFile(kLogDebug, format, fn, reinterpret_cast<const char*>(what));
    xmlFreeDoc(doc);
    return static_cast<uint32_t>(RET_DISCOV_FILE_ACCESS_FAILED);
  };
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!root)
    return refuse("%s(): xmlDocGetRootElement() failed in ParseXmlFile() !!!%s", BAD_CAST "");
  if (xmlStrcmp(root->name, BAD_CAST "kv_rom_discovery") != 0)
    return refuse("%s(): Unknown root element [%s] !!!", root->name);
  if (!GetChildNode(root, "devices")) return refuse("%s(): No devices node found !!!%s", BAD_CAST "");
  *out = doc;
  return 0;
}

namespace {

// Replaces the discovery file with the document, indented, the way the
// discovery writer makes it: whole or not at all, never through a link.
bool SaveDiscoveryDocument(xmlDocPtr doc, const char* path) {
  xmlChar* text = nullptr;
  int length = 0;
  // libxml2 allocates the buffer, so it has to go back through xmlFree. The last argument asks for
  // indented output.
  xmlDocDumpFormatMemory(doc, &text, &length, 1);
  if (!text || length < 0) {
    xmlFree(text);
    return false;
  }
  // The text is copied by its length and the libxml2 buffer released before the file is written,
  // so the outcome of the write cannot leak it.
  const std::string bytes(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
  xmlFree(text);
  return oem_xml::ReplaceFile(path, bytes);
}

}  // namespace

ORVN_C_EXPORT uint32_t oem_do_flash_with_file(const char* discovery_file,
                                              const char* firmware_dir) {
  return oem_entry::RunEntryPoint(kFlashWithFileFrame, [&](oem_entry::OemCall& call) -> uint32_t {
    const char* name = kFlashWithFileFrame.name;
    const char* dir = firmware_dir ? firmware_dir : "";
    TslyDebug::PrintToFile(kLogDebug, "%s(): Given path for NICFWData.xml file : %s.", name, dir);
    // Both paths are checked before Start, so a wrong argument is refused without starting the
    // engine or running discovery.
    if (!IsDir(TslyString(dir))) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Invalid firmware_file Path : %s !!!", name, dir);
      return RET_DIRECTORY_NOT_FOUND;
    }
    if (!discovery_file || !exists(discovery_file)) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Invalid discovery_file Path : %s !!!", name,
                             discovery_file ? discovery_file : "");
      return RET_DISCOV_FILE_NOT_FOUND;
    }
    if (uint32_t rc = call.Start()) return rc;
    if (!call.Discover(dir, true)) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Discover device failed !!!", name);
      return RET_DISCOVER_DEVICE_FAILED;
    }
    // A fresh interpreter for the flash phase.
    if (g_TclInterp) Tcl_DeleteInterp(g_TclInterp);
    oem_entry::_Tcl_Init();

    std::vector<uint8_t> bytes;
    XmlDoc xml;
    // A file that cannot be read goes on as zero bytes, leaving the refusal and its code to the
    // parser step below.
    if (!commands::ReadWholeFile(discovery_file, bytes)) bytes.clear();
    // A refused document returns before anything is flashed or saved, so the discovery file stays
    // as it was.
    if (uint32_t rc = ParseDiscoveryDocument(bytes, discovery_file, &xml.doc)) return rc;
    const uint32_t result = FlashDiscoveryDocument(xml.doc, dir);
    // Saving happens whatever the flashes returned, because the item outcomes are wanted most
    // after a failure. If the save itself fails, its code replaces the flash result.
    if (!SaveDiscoveryDocument(xml.doc, discovery_file)) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Writing the discovery file %s failed !!!", name,
                             discovery_file);
      return RET_DISCOV_FILE_CREATE_FAILED;
    }
    return result;
  });
}

ORVN_C_EXPORT uint32_t oem_get_full_flash_dump_PCI(const char* dump_file, const char* type,
                                                   int segment, unsigned bus, unsigned device,
                                                   unsigned function) {
  return oem_entry::RunEntryPoint(kDumpPciFrame, [&](oem_entry::OemCall& call) -> uint32_t {
    const char* name = kDumpPciFrame.name;
    TslyDebug::PrintToFile(kLogDebug,
                           "%s():  Taking dump on device using PCI Info - Bus:%d, Device:%d, "
                           "Function:%d .",
                           name, static_cast<int>(bus), static_cast<int>(device),
                           static_cast<int>(function));
    // Only "NVM" is accepted, in any case; a null type is refused as well. This comes before
    // Start, so the engine is not started for it.
    if (!type || strcasecmp(type, "NVM") != 0) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): fw_type %s is not supported. it supports only NVM dump.\n",
                             name, type ? type : "");
      return RET_OPERATION_FAILED;
    }
    if (uint32_t rc = call.Start()) return rc;
    const std::string folder = folder_of(dump_file);
    if (!IsDir(TslyString(folder))) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Invalid flash_dump_file Path : %s !!!", name,
                             dump_file ? dump_file : "");
      return RET_DIRECTORY_NOT_FOUND;
    }
    // An old dump goes first, so a failed dump leaves none behind.
    if (!RemoveDumpFile(dump_file)) return RET_FW_FILE_NOT_FOUND;
    if (!call.Discover(folder.c_str(), true)) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): discover device failed.", name);
      return RET_DISCOVER_DEVICE_FAILED;
    }
    // The old dump is already gone by now, so an address that matches no device also ends with no
    // dump file at that path.
    Device* d = device_at(segment, bus, device, function);
    if (!d) return RET_FWUPG_SKIPPED_MISC;
    return static_cast<uint32_t>(oem::DeviceDumpNVM(*d, dump_file));
  });
}

ORVN_C_EXPORT uint32_t oem_do_full_flash_PCI(const char* image_file, int force, int segment,
                                             int bus, unsigned device, unsigned function) {
  return oem_entry::RunEntryPoint(kFlashPciFrame, [&](oem_entry::OemCall& call) -> uint32_t {
    const char* name = kFlashPciFrame.name;
    TslyDebug::PrintToFile(kLogDebug,
                           "%s(): Flashing Firmwares on device using PCI Info - Bus:%d, "
                           "Device:%d, Function:%d .",
                           name, bus, static_cast<int>(device), static_cast<int>(function));
    // The image must exist before Start, since its folder is also the directory handed to
    // discovery.
    if (!image_file || !exists(image_file)) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): Invalid firmware_file Path : %s !!!", name,
                             image_file ? image_file : "");
      return RET_FW_FILE_NOT_FOUND;
    }
    if (uint32_t rc = call.Start()) return rc;
    if (!call.Discover(folder_of(image_file).c_str(), true)) {
      TslyDebug::PrintToFile(kLogDebug, "%s(): discover device failed.", name);
      return RET_DISCOVER_DEVICE_FAILED;
    }
    Device* d = device_at(segment, static_cast<unsigned>(bus), device, function);
    if (!d) return RET_FWUPG_SKIPPED_MISC;
    // The filter's reads come first: no other run may be writing the NVM
    // under them.
    adapter_lock::Hold writer;
    // A non-zero code ends the call: with another run holding the adapter, 4 is returned
    // unchanged. The hold lives until the lambda returns, so it covers the compatibility check and
    // the flash together.
    if (const int refused = oem::HoldAdapter(*d, adapter_lock::Kind::write, writer, name))
      return static_cast<uint32_t>(refused);
    if (!d->IsCompatible(image_file)) {
      // The filter reads the adapter in diagnostic mode: held by another
      // process, it cannot tell, and the image is not at fault.
      if (oem::HeldElsewhere(d->m_handle)) {
        TslyDebug::PrintToFile(kLogDebug, "%s(): the adapter is in use by another process.", name);
        return RET_DEVICE_ACCESS_FAILED;
      }
      TslyDebug::PrintToFile(kLogDebug, "%s(): The given firmware image file is invalid for this NIC!!!",
                             name);
      return RET_FW_IMAGE_INTEGRITY_VALIDATION_FAILED;
    }
    // Any non-zero force counts as true. The discovery-file path differs here, as it always
    // forces.
    return static_cast<uint32_t>(oem::DeviceUpgrade(*d, image_file, force != 0));
  });
}
