/*
 * Builds the XML by plain string concatenation: catalogue_entry turns one attribute list into a
 * wrapped element, catalogue_file puts the declaration and the root around such pieces, and
 * sample_catalogue feeds one entry through both. Nothing is parsed or checked on the way, so
 * incomplete or odd input gives equally odd text.
 */
#include "tests/support/catalogue_builder.h"

namespace test_support {

std::string catalogue_entry(const XmlAttributes& nic, const std::string& wrapper) {
  std::string out = "  <" + wrapper + ">\n    <nic";
  // Attributes keep the vector's order, duplicates included, and values are copied without
  // escaping; an empty list gives a bare element.
  for (const auto& a : nic) out += " " + a.first + "=\"" + a.second + "\"";
  return out + "/>\n  </" + wrapper + ">\n";
}

std::string catalogue_file(const std::vector<std::string>& entries) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nic_fw_package>\n";
  for (const auto& e : entries) out += e;
  return out + "</nic_fw_package>\n";
}

std::string sample_catalogue() {
  return catalogue_file({catalogue_entry({{"name", "Dual Port 10G Adapter"},
                                          {"venid", "1F5B"},
                                          {"devid", "46A0"},
                                          {"subvenid", "1F6A"},
                                          {"subdevid", "1001"},
                                          {"bootcode", "7.14.11"},
                                          {"bcFile", "bc.bin"},
                                          {"pxe", "7.14.4"},
                                          {"pxeFile", "uba.bin"},
                                          {"mbi", "7.14.1"},
                                          {"mbiFile", "mbi.bin"},
                                          {"phy", "1.2"},
                                          {"phyFile", "n/a"}})});
}

}  // namespace test_support
