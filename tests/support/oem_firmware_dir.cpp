/*
 * Builds in memory the contents of a firmware update for the simulated server: packages, a PHY
 * image and the catalogue text. Each package goes through MbiPackage, whose members are the images
 * and whose rows name the boards they are for. The versions are above those build_oem_server()
 * gives its adapters (7.14.3 against 7.10.4, PHY 2.1.8 against 2.1.7b), which leaves an upgrade to
 * do.
 */
#include "tests/support/oem_firmware_dir.h"

#include "host/adapter.h"
#include "sim/family46020/fixtures.h"
#include "tests/support/oem_server.h"
#include "tests/support/upgrade_file_builder.h"

namespace testsupport {

namespace {

Bytes at_offset(size_t offset, Bytes tail) {
  Bytes b(offset, 0);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One pass over the input, so the ampersand of an entity just written is not escaped again.
// Apostrophes pass through because catalogue_xml() puts values in double quotes.
std::string escaped(const std::string& v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Bytes oem_server_package() {
  MbiPackage p;
  p.major = 7;
  p.minor = 14;
  p.sub_minor = 3;
  const char kcf[] = "KCF 7.14.1";
  p.members = {
      member(kTagMfw, mfw_member_46020("MFW1 7.14.2")),
      member(kTagKcf, at_offset(28, Bytes(kcf, kcf + sizeof kcf))),
      member(kTagL2t, at_offset(20, Bytes{7, 14, 0})),
      member(kTagIboot, at_offset(28, Bytes{0, 7, 14, 1})),
  };
  const uint16_t vendor = static_cast<uint16_t>(kEarlierVendorId);
  const uint16_t sub_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
  p.rows = {row_for(vendor, 0x46A6, sub_vendor, sim::family46020::kW6Subsystem),
            row_for(vendor, 0x46B6, sub_vendor, sim::family46020::kW7Subsystem)};
  return p.build();
}

Bytes oem_server_phy_image() {
  Bytes b;
  le32(b, 0x669955AA);
  le32(b, 1);
  b.insert(b.end(), {'s', 'f', 'p', 'h'});
  le32(b, 0x00020108);
  // This is the count of bytes that follow, so a longer tail needs a new count. The tail begins
  // with 2, 1, 8 like the version word above; change both together.
  le32(b, 8);
  b.insert(b.end(), {2, 1, 8, 0, 0, 0, 0, 0});
  return b;
}

// The record's tag comes from row; package_tag serves only the package member around this file.
Bytes W7Member::file() const {
  return upgrade_file({upgrade_record(upgrade_tag_of_row(row), payload)});
}

// The four payloads differ in length, so one found under another's NVM type can be told apart.
std::vector<W7Member> w7_member_kinds() {
  return {{kTagKcf, "KCF", 0x90800003, nvm_payload(320, "", 0, 81)},
          {kTagL2t, "L2T", 0x70000000, nvm_payload(256, "", 0, 82)},
          {kTagMfw, "MFW1", 0x20000003, nvm_payload(512, "", 0, 83)},
          {kTagFboot, "FCOE_B", 0x20000001, nvm_payload(288, "", 0, 84)}};
}

Bytes oem_server_board_package(const std::vector<W7Member>& members, uint16_t device,
                               uint16_t subsystem) {
  MbiPackage p;
  p.major = 7;
  p.minor = 14;
  p.sub_minor = 3;
  for (const W7Member& m : members) p.members.push_back(member(m.package_tag, m.file()));
  p.rows = {row_for(static_cast<uint16_t>(kEarlierVendorId), device,
                    static_cast<uint16_t>(kServerMakerSubVendorId), subsystem)};
  return p.build();
}

Bytes oem_server_w7_package(const std::vector<W7Member>& members) {
  return oem_server_board_package(members, sim::family46020::w7_chip().chip,
                                  sim::family46020::kW7Subsystem);
}

// Only values are escaped; wrapper and attribute names go in as given and must already be valid
// XML names.
std::string catalogue_xml(const std::vector<CatalogueNic>& nics) {
  std::string out = "<?xml version=\"1.0\"?>\n<nic_fw_package>\n";
  for (const auto& n : nics) {
    out += "  <" + n.wrapper + ">\n    <nic";
    for (const auto& [k, v] : n.attributes) out += " " + k + "=\"" + escaped(v) + "\"";
    out += "/>\n  </" + n.wrapper + ">\n";
  }
  return out + "</nic_fw_package>\n";
}

std::vector<CatalogueNic> oem_server_catalogue(const std::string& w6_name,
                                               const std::string& w7_name) {
  // mbi repeats the version oem_server_package() builds, so the two must change together.
  auto nic = [](const std::string& name, const char* devid, const char* subdevid) {
    CatalogueNic n;
    n.attributes = {{"name", name},        {"venid", "1F5B"},        {"devid", devid},
                    {"subvenid", "1F6A"},  {"subdevid", subdevid},   {"mbi", "7.14.3"},
                    {"mbiFile", "pkg.bin"}, {"phy", "2.1.8"},        {"phyFile", "n/a"}};
    return n;
  };
  return {nic(w6_name, "46A6", "1F12"), nic(w7_name, "46B6", "1F23")};
}

}  // namespace testsupport
