/*
 * Serves advanced-parameter values as text from an adapter's settings store, falling back to the
 * live value, and saves new ones there. store_backed_get picks the text and passes it to
 * put_value, which sets the length; a return before that point leaves the caller's length as it
 * was. save_setting only writes the store, so applying the value is left to its caller.
 */
#include "settings/param_contract.h"

#include <cctype>
#include <cstring>

#include "foundation/mgmt_log.h"
#include "settings/settings_internal.h"
#include "settings/store.h"

int IsAllDigitsStr(const char* text) {
  // Null is refused, but an empty text passes because the loop never runs.
  if (!text) return 0;
  for (const char* p = text; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return 0;
  return 1;
}

namespace settings {

int put_value(const char* getter, const std::string& value, char* buffer, uint32_t* length) {
  const uint32_t required = static_cast<uint32_t>(value.size() + 1);
  LogMsg(kTrace, "%s: requiredLen = %d, *pCurValLen = %d\n", getter, static_cast<int>(required),
         static_cast<int>(*length));
  // Keep the caller's capacity before the same variable is overwritten with the needed size.
  const uint32_t given = *length;
  *length = required;
  // A null buffer is a length query and succeeds.
  if (!buffer) return 0;
  if (given < required) return -2;
  memcpy(buffer, value.c_str(), required);
  return 0;
}

int store_backed_get(ADAPTER_INFO* record, const char* key, const char* getter, char* buffer,
                     uint32_t* length, const LiveRead& live, bool value_on_failure) {
  if (!record || !length) return -1;
  if (buffer && *length > 0) buffer[0] = '\0';
  char stored[128] = {};
  // 0 means found and 1 means absent; only an absent key leads to a live read.
  const int found = GetAdvKeyInPersistentFile(record, key, stored);
  std::string value;
  bool failed = false;
  if (found == 0) {
    value = stored;
    LogMsg(kTrace, "Successfully get value of %s from persistent file, value = %s\n", key, stored);
  } else if (found == 1) {
    int64_t v = 0;
    if (live(&v) < 0) {
      if (!value_on_failure) return -1;
      failed = true;
      v = 0;
    }
    value = std::to_string(static_cast<int>(v));
    // A failed save is only logged, and the caller still gets the value.
    if (SetAdvKeyInPersistentFile(record, key, value.c_str()) != 0)
      LogMsg(kFail, "%s: failed to save key and value into persistent file\n", getter);
  } else {
    LogMsg(kFail, "Error encountered when trying to get value of %s from persistent file\n", key);
    return -1;
  }
  const int rc = put_value(getter, value, buffer, length);
  return failed ? -1 : rc;
}

uint32_t save_setting(ADAPTER_INFO* record, const char* key, const char* value, bool short_log) {
  if (SetAdvKeyInPersistentFile(record, key, value) != 0) {
    LogMsg(kFail, "Failed to update %s to %s in persistent file\n", key, value);
    return kRefused;
  }
  if (short_log)
    LogMsg(kTrace, "Update %s to %s in persistent file successfully\n", key, value);
  else
    LogMsg(kTrace, "Update %s to %s in persistent file successfully.....\n", key, value);
  return 0;
}

bool parse_digits(const char* text, uint32_t* value) {
  if (!IsAllDigitsStr(text)) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Testing after each digit keeps v far below 64-bit overflow: "4294967296" is refused at its
    // last digit.
    if (v > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace settings
