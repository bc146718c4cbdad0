// Catalogue ("NICFWData.xml") texts for tests and fuzz seeds.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace test_support {

using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

// One wrapper element holding one "nic" element with the given attributes.
std::string catalogue_entry(const XmlAttributes& nic, const std::string& wrapper = "adapter");
// The root "nic_fw_package" around the entries.
std::string catalogue_file(const std::vector<std::string>& entries);
// A catalogue with one complete entry for device 46A0, subsystem 1001.
std::string sample_catalogue();

}  // namespace test_support
