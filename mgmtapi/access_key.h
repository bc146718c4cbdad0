// The access key that the raw-access calls (register, memory, NVM, PHY
// firmware and secure NVM upload) demand of their callers, and the key they
// refuse outright. Both are settings: the environment variables
// OVMAPI_ACCESS_KEY and OVMAPI_REFUSED_ACCESS_KEY when they hold a braced
// GUID text (38 characters), else the built-in defaults. The values are
// secrets: no log line may carry them.
#pragma once

#include <string>

enum class AccessKeyMatch {
  granted,  // the granting key, compared without letter case
  refused,  // the refused key
  unknown,  // anything else, a null key included
};

AccessKeyMatch MatchAccessKey(const char* key);

// The granting key as configured, for callers inside the library that
// present it themselves (the engine bridge).
std::string GrantingAccessKey();
std::string RefusedAccessKey();
