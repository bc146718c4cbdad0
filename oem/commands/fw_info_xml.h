// The firmware-information XML the "xml" engine command and the adapters'
// export write: root Components, one Model per package or adapter.
#pragma once

#include <cstdint>
#include <string>

#include "ovmapi_info.h"

namespace fw_info_xml {

void element(std::string& out, const char* name, const std::string& value);
void header(std::string& out, const char* title);
void close_model(std::string& out);
void close_root(std::string& out);
void adapter_model_line(std::string& out, const OV_ADAPTER_INFO_EX& info, uint32_t bus);
// A new file for the export (0644, an old one replaced, never followed);
// -1 when it cannot be made.
int open_export_file(const char* xml_file);
// Writes text and closes fd; false when either failed.
bool write_export(int fd, const std::string& text);
// The firmware elements of one adapter by family; false when its firmware
// information could not be read (nothing appended). device_type picks the
// family 483XX type name.
bool adapter_elements(const OV_ADAPTER_INFO_EX& info, const char* (*device_type)(uint32_t flags),
                      std::string& out);
// The family 483XX type name in the export of all adapters.
const char* all_adapters_type(uint32_t flags);
void error_element(std::string& out);

}  // namespace fw_info_xml
