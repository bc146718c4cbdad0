// Firmware-information export: the versions a multi-image package carries,
// or that the adapters' NVM holds, as a small XML file (root Components,
// one Model per package or adapter).
#pragma once

#include <cstdint>

// Runs the engine command "xml" with the two paths for the selected
// adapter: 0, 105 without an interpreter, 7 when the export failed.
uint32_t ExportFwInfoFromMBI(const char* xml_file, const char* package_file);

namespace oem_info {
constexpr const char* kExportTitle = "KV FwUpg Library Test Application";
}  // namespace oem_info
