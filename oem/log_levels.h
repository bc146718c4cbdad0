// Log levels of the upgrade-library log, as the OEM layer writes them.
#pragma once

namespace oem_entry {

constexpr unsigned kLogInfo = 1;
constexpr unsigned kLogWarning = 2;
constexpr unsigned kLogDebug = 4;

}  // namespace oem_entry
