// The discovery file: every device of Devices with its identity and its
// firmware items and the action proposed for each. The server maker's tool
// reads it, may change the actions, and hands it back to the flash road.
#pragma once

#include <string>

// Builds the document and replaces the file at path with it; false when
// the file cannot be written (nothing at path changed). deferred: some
// device needs a reboot after an upgrade.
bool CreateXmlFile(const std::string& path, bool deferred);

struct _OV_TSLY_ADAPTER_INFO_EX;
// The catalogue entry's name when the catalogue is loaded and lists the
// adapter, else the server maker's branding name (possibly empty).
std::string KvProductName(const _OV_TSLY_ADAPTER_INFO_EX& details);
