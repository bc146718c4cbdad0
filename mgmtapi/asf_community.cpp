#include "mgmtapi/asf_community.h"

#include <cstdlib>
#include <cstring>

#include "host/mgmt_common.h"

namespace {

constexpr const char* kCommunityDefault = "public";
// The community block is 32 bytes and ends in a zero byte.
constexpr size_t kCommunityMax = 31;

bool is_printable_text(const char* s) {
  size_t n = strlen(s);
  if (n == 0 || n > kCommunityMax) return false;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) < 0x20 || static_cast<unsigned char>(s[i]) > 0x7E)
      return false;
  return true;
}

}  // namespace

std::string AsfCommunityText() {
  const char* v = getenv("OVMAPI_ASF_COMMUNITY");
  if (!v) return kCommunityDefault;
  if (is_printable_text(v)) return v;
  // The name only: the value may be a mistyped secret.
  LogMsg(kLogWarning, "OVMAPI_ASF_COMMUNITY is not 1 to %u printable characters; using the default",
         static_cast<unsigned>(kCommunityMax));
  return kCommunityDefault;
}
