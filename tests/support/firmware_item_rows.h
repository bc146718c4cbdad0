// A device's firmware items as rows of the discovery file (kind, active
// version, file name, offered version, action), for tables of cases.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "oem/model/device_model.h"

namespace testsupport {

struct ItemRow {
  std::string kind, active, file, version, action;
  bool operator==(const ItemRow& o) const {
    return kind == o.kind && active == o.active && file == o.file && version == o.version &&
           action == o.action;
  }
};
inline std::ostream& operator<<(std::ostream& os, const ItemRow& i) {
  return os << "{" << i.kind << ", " << i.active << ", " << i.file << ", " << i.version << ", "
            << i.action << "}";
}

inline std::string file_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline std::vector<ItemRow> item_rows(const Device& d) {
  std::vector<ItemRow> out;
  for (const Firmware& f : d.m_firmwares)
    out.push_back({f.m_typeName, f.m_activeVersion, file_name(f.m_file), f.m_imageVersion, f.m_action});
  return out;
}

}  // namespace testsupport
