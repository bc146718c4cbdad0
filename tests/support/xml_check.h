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

inline bool parses_with_root(const std::string& path, const char* root) {
  xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  bool ok = doc && xmlDocGetRootElement(doc) &&
            std::string(reinterpret_cast<const char*>(xmlDocGetRootElement(doc)->name)) == root;
  if (doc) xmlFreeDoc(doc);
  return ok;
}

}  // namespace testsupport
