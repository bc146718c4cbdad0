// The one way the upgrade layer parses XML it did not write itself (the
// catalogue, the component file, the discovery file): none of these
// formats has a DTD, so a document type declaration is refused where it
// stands, before any entity can be declared or expanded; nothing is
// fetched from the network and nothing is included.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>

namespace oem_model {

// The most any of these files needs.
constexpr uint64_t kMaxXmlFileSize = 4u << 20;

// The document, or null when it is larger than kMaxXmlFileSize, declares a
// document type, or is not well formed. The options are libxml2's; those
// that would load or apply a DTD or include other files are dropped, and
// errors are never printed.
xmlDocPtr ParseXmlBytes(const uint8_t* data, size_t size, const char* name, int options);

}  // namespace oem_model
