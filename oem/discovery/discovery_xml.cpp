/*
 * Turns the discovered devices into one XML document and writes it to disk. CreateXmlFile builds
 * the text in memory, calling Device::ToXml for each entry of Devices, which in turn appends
 * Firmware::ToXml for each firmware item. Discovery must therefore have filled Devices first. The
 * catalogue flag isKvNicfwdata decides both where a product name comes from and how a firmware
 * file name is written.
 */
#include "oem/discovery/discovery_xml.h"

#include <cstdio>
#include <cstring>

#include "foundation/tsly_debug.h"
#include "oem/xml_text.h"
#include "oem/log_levels.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "oem/file_utils.h"
#include "oem/version_rules.h"

namespace {

constexpr const char* kKvCpXmlSwKeyExpPath = "";
constexpr const char* kKvCpXmlAltName =
    "KVE Orvane VM2 Online Firmware Upgrade Utility for Linux x86_64";

// One leaf: indentation, the element with its value attribute, LF.
void leaf(std::string& out, int indent, const char* name, const std::string& value) {
  // The indent must not be negative, as the cast would turn it into a huge count.
  out.append(static_cast<size_t>(indent), ' ');
  out += '<';
  out += name;
  out += " value=\"";
  // Only the value is escaped; the element name goes out as given and must already be valid XML.
  out += oem_xml::Escape(value);
  out += "\" />\n";
}

void tag(std::string& out, int indent, const char* text) {
  out.append(static_cast<size_t>(indent), ' ');
  out += text;
  out += '\n';
}

// The width in the format is a minimum: with %04X, 0x46 gives 0046, and a value above FFFF prints
// in full. Eight digits and the terminator fit the buffer.
std::string hex(const char* format, uint32_t value) {
  char buf[16];
  snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

std::string KvProductName(const OV_TSLY_ADAPTER_INFO_EX& details) {
  if (isKvNicfwdata) {
    // find adds no entry for an unlisted adapter, which then falls through to the branding name.
    auto it = _kvNicFwMap.find(KvCatalogueKey(details.device_id, details.subsystem_id));
    if (it != _kvNicFwMap.end()) return it->second[KV_NAME];
  }
  return GetKVDeviceBrandingName(details);
}

std::string Firmware::ToXml() const {
  std::string file;
  if (isKvNicfwdata) {
    // With the catalogue loaded the stored name is written unchanged; otherwise only the extracted
    // file name is, or an empty value if the extraction fails.
    file = m_file;
  } else {
    TslyString name;
    if (ExtractFilename(TslyString(m_file), name)) file = name.str();
  }
  std::string out;
  tag(out, 6, "<fw_item>");
  leaf(out, 8, "type", m_typeName);
  leaf(out, 8, "firmware_id", "");
  leaf(out, 8, "firmware_file", file);
  leaf(out, 8, "version", ExtractVersion(m_imageVersion.c_str()));
  leaf(out, 8, "active_version", ExtractVersion(m_activeVersion.c_str()));
  leaf(out, 8, "action", m_action);
  leaf(out, 8, "action_status", "");
  leaf(out, 8, "duration", "60");
  leaf(out, 8, "message", "");
  leaf(out, 8, "shared", "no");
  tag(out, 6, "</fw_item>");
  return out;
}

std::string Device::ToXml() const {
  // Ids, bus, device and function come from this record, while domain, slot and MAC address come
  // from m_adapterInfo.
  const OV_TSLY_ADAPTER_INFO_EX& d = m_adapterDetails;

  std::string out;
  tag(out, 4, "<device>");
  leaf(out, 6, "device_id", m_serviceName);
  leaf(out, 6, "nictype", NicType());
  leaf(out, 6, "venid", hex("%04X", d.vendor_id));
  leaf(out, 6, "devid", hex("%04X", d.device_id));
  leaf(out, 6, "subvenid", hex("%04X", d.subsystem_vendor_id));
  leaf(out, 6, "subdevid", hex("%04X", d.subsystem_id));
  leaf(out, 6, "product_id", KvProductName(d));
  leaf(out, 6, "segment", hex("%04X", m_adapterInfo.domain));
  leaf(out, 6, "busnumber", hex("%04X", d.bus));
  leaf(out, 6, "devicenumber", hex("%04X", d.device));
  leaf(out, 6, "funcnumber", hex("%04X", d.function));
  leaf(out, 6, "slotnumber", hex("%08X", static_cast<uint32_t>(m_adapterInfo.slot_number)));
  leaf(out, 6, "macaddress",
       std::string(m_adapterInfo.current_mac_addr,
                   strnlen(m_adapterInfo.current_mac_addr, sizeof m_adapterInfo.current_mac_addr)));
  for (const Firmware& fw : m_firmwares) out += fw.ToXml();
  tag(out, 4, "</device>");
  return out;
}

bool CreateXmlFile(const std::string& path, bool deferred) {
  TslyDebug::PrintToFile(oem_entry::kLogDebug, "%s(): Creating Discovery - XML File...", __func__);
  std::string out;
  tag(out, 0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  tag(out, 0, "<kv_rom_discovery version=\"2.0.0.0\">");
  leaf(out, 2, "type", kKvCpXmlSwKeyExpPath);
  leaf(out, 2, "alt_name", kKvCpXmlAltName);
  // Keep this ahead of the next leaf, which reads the global KvCpVerRev.
  GetKvCpVerRevValueFromCPXMLFile();
  leaf(out, 2, "version", KvCpVerRev);
  leaf(out, 2, "takes_effect", deferred ? "deferred" : "immediate");
  tag(out, 2, "<devices>");
  // AllDevices is not written. An empty Devices still gives a well-formed document with an empty
  // devices element.
  for (const Device& d : Devices) out += d.ToXml();
  tag(out, 2, "</devices>");
  tag(out, 0, "</kv_rom_discovery>");
  return oem_xml::ReplaceFile(path, out);
}
