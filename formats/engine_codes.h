// Engine result codes (u32, 0 success) reported by the package readers.
#pragma once

#include <cstdint>

namespace engine_code {

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidArgument = 2;       // null output path or record
constexpr uint32_t kDeviceNotInPackage = 16;   // no PCI-id matrix row for the adapter
constexpr uint32_t kImageNotFound = 30;        // no applicable member of that type
constexpr uint32_t kOutOfMemory = 34;
constexpr uint32_t kImproperMbi = 126;         // the package does not suit
constexpr uint32_t kMbiTableLength = 127;      // table length mismatch
constexpr uint32_t kFileOpen = 159;            // a file cannot be opened, created or written
constexpr uint32_t kMbiChecksum = 164;
constexpr uint32_t kPldmParse = 168;           // "Unable to parse PLDM image"

}  // namespace engine_code
