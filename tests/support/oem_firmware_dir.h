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
