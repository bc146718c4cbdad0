// A firmware directory as the server maker's tool hands it over, written by
// test code: a multi-image package for the simulated server's W6 and W7, a
// PHY image for the W7's PHY, and optionally the catalogue "NICFWData.xml".
#pragma once

#include <string>
#include <vector>

#include "tests/support/package_builder.h"

namespace testsupport {

// The package (version 7.14.3) with rows for the W6 and W7 of oem_server.h.
Bytes oem_server_package();
// A PHY image record tagged for the W7's PHY type, version word given.
Bytes oem_server_phy_image();

// One image a W7 package carries as an upgrade file: the package member's
// tag, the engine's image row, the NVM type it lands as, and its payload.
struct W7Member {
  uint32_t package_tag;
  const char* row;
  uint32_t nvm_type;
  Bytes payload;
  Bytes file() const;  // the one-record upgrade file
};
// The member kinds of a W7 package that the upgrade writes into its NVM:
// configuration utility, L2 firmware, management firmware, FCoE boot.
std::vector<W7Member> w7_member_kinds();
// A package (7.14.3) with these members for one board of the server maker
// (device and subsystem id), or for the simulated server's W7 alone.
Bytes oem_server_board_package(const std::vector<W7Member>& members, uint16_t device,
                               uint16_t subsystem);
Bytes oem_server_w7_package(const std::vector<W7Member>& members);

struct CatalogueNic {
  std::string wrapper = "adapter";
  std::vector<std::pair<std::string, std::string>> attributes;  // written in order
};
// A catalogue document; attribute values are escaped.
std::string catalogue_xml(const std::vector<CatalogueNic>& nics);

// The catalogue entries of the simulated server's two adapters.
std::vector<CatalogueNic> oem_server_catalogue(const std::string& w6_name,
                                               const std::string& w7_name);

}  // namespace testsupport
