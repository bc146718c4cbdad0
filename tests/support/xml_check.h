// Reading back what the library wrote: a file's bytes, and whether libxml2
// parses it (no network, no entities) with the expected root element.
#pragma once

#include <libxml/parser.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The value of the named property of the first firmware item of the kind in
// a discovery file, within the device of that device_id when one is given.
inline std::string item_value(const std::string& xml, const std::string& kind,
                              const std::string& name, const std::string& device_id = "") {
  size_t from = 0, until = std::string::npos;
  if (!device_id.empty()) {
    from = xml.find("<device_id value=\"" + device_id + "\"");
    if (from == std::string::npos) return "<no device " + device_id + ">";
    until = xml.find("</device>", from);
  }
  const size_t item = xml.find("<type value=\"" + kind + "\"", from);
  if (item == std::string::npos || item > until) return "<no " + kind + " item>";
  const std::string key = "<" + name + " value=\"";
  const size_t at = xml.find(key, item);
  if (at == std::string::npos || at > xml.find("</fw_item>", item)) return "<none>";
  return xml.substr(at + key.size(), xml.find('"', at + key.size()) - at - key.size());
}

inline bool parses_with_root(const std::string& path, const char* root) {
  xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  bool ok = doc && xmlDocGetRootElement(doc) &&
            std::string(reinterpret_cast<const char*>(xmlDocGetRootElement(doc)->name)) == root;
  if (doc) xmlFreeDoc(doc);
  return ok;
}

}  // namespace testsupport
