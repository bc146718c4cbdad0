/*
 * Sorts a caller's key into granted, refused or unknown by comparing it with two settings. Both
 * settings are read from the environment again at each comparison, so a changed variable counts
 * from the next call on. A value that is not a braced GUID is replaced by its built-in default
 * with a warning.
 */
#include "mgmtapi/access_key.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "host/mgmt_common.h"

namespace {

constexpr const char* kGrantingDefault = "{6F7A1C52-3B9E-4D08-A5C1-92E4B07D3F6A}";
constexpr const char* kRefusedDefault = "{0D4E8B21-7C35-4A9F-B612-E58C3A09D7B4}";

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hex digits.
bool is_braced_guid(const char* s) {
  if (strlen(s) != 38 || s[0] != '{' || s[37] != '}') return false;
  for (int i = 1; i < 37; ++i) {
    // Index 9 follows the brace and eight digits; each further group of four digits plus its dash
    // adds 5.
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : !isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string setting(const char* name, const char* fallback) {
  const char* v = getenv(name);
  if (!v) return fallback;
  if (is_braced_guid(v)) return v;
  // The name only: the value may be a mistyped secret.
  LogMsg(kLogWarning, "%s is not a braced GUID; using the default access key", name);
  return fallback;
}

}  // namespace

std::string GrantingAccessKey() { return setting("OVMAPI_ACCESS_KEY", kGrantingDefault); }

std::string RefusedAccessKey() { return setting("OVMAPI_REFUSED_ACCESS_KEY", kRefusedDefault); }

AccessKeyMatch MatchAccessKey(const char* key) {
  if (!key) return AccessKeyMatch::unknown;
  // Tested first, so a text configured as both keys is granted.
  if (strcasecmp(key, GrantingAccessKey().c_str()) == 0) return AccessKeyMatch::granted;
  if (strcasecmp(key, RefusedAccessKey().c_str()) == 0) return AccessKeyMatch::refused;
  return AccessKeyMatch::unknown;
}
