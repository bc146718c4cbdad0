// The pieces of the flash-from-file entry point that work on a parsed
// discovery document, for the entry point and its tests.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <vector>

#include "oem/model/device_model.h"

// The state of one flash-from-file call.
struct FlashWalkState {
  uint32_t result = 3;    // nothing flashed yet
  bool deferred = false;  // some item's file was found: changes take effect later
  bool failed = false;    // some item failed in this call
};

// One firmware item of a device: flashed unless skipped, its outcome
// written as "action_status" (a skipped item is left as it is). The
// outcome, 0 for a skipped item.
uint32_t FlashDiscoveryItem(const char* firmware_dir, Device& device, xmlNodePtr item,
                            FlashWalkState& state);
// Every item of every listed device, the presets after a success, and
// "takes_effect"; the call's result.
uint32_t FlashDiscoveryDocument(xmlDocPtr doc, const char* firmware_dir);
// A discovery file's bytes as a document whose root is "kv_rom_discovery"
// with a "devices" child; 0 and the document (the caller frees it), or the
// refusal's code with none. Entities are not expanded and nothing is fetched.
uint32_t ParseDiscoveryDocument(const std::vector<uint8_t>& bytes, const char* name,
                                xmlDocPtr* doc);
// The option presets of the server maker's adapter line; true when applied.
bool SetOptionsForLumboAdapter(Device& device);
