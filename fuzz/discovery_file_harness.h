// The flash-from-file road's reader over arbitrary discovery-file bytes:
// the document is parsed and checked as the entry point does, then every
// device and firmware item is looked up and given its outcome against one
// listed device named "eth0" and a firmware folder that does not exist, so
// nothing is ever flashed; the document is then written out again.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "oem/flash/flash_entry_points.h"
#include "oem/model/device_model.h"

namespace discovery_file_fuzz {

inline void run_discovery_file(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  xmlDocPtr doc = nullptr;
  if (ParseDiscoveryDocument(bytes, "discovery.xml", &doc) != 0) return;
  OV_ADAPTER_INFO_EX info;
  OV_TSLY_ADAPTER_INFO_EX details;
  memset(&info, 0, sizeof info);
  memset(&details, 0, sizeof details);
  Device listed(0, info, details, "");
  listed.m_serviceName = "eth0";
  listed.m_firmwares = {Firmware(FW_BOOTCODE, "7.0", "", "", "")};
  Devices = {listed};
  FlashDiscoveryDocument(doc, "/nonexistent-orvn-firmware");
  xmlChar* text = nullptr;
  int length = 0;
  xmlDocDumpFormatMemory(doc, &text, &length, 1);
  xmlFree(text);
  xmlFreeDoc(doc);
  Devices.clear();
}

}  // namespace discovery_file_fuzz
