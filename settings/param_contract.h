// The contracts every advanced-parameter getter and setter follows: the
// value as decimal text in a caller's buffer with an in/out length, the
// settings store consulted first and refreshed with the live value, and
// the setters' save-then-apply order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/adapter.h"

namespace settings {

constexpr uint32_t kTrace = 1;
constexpr uint32_t kDetail = 2;
constexpr uint32_t kFail = 4;

constexpr uint32_t kCannotRead = 8;     // an enumeration or query without an answer
constexpr uint32_t kDataNotFound = 235;  // the driver gives no link settings
constexpr uint32_t kRefused = 16;         // value not accepted, or not stored
constexpr uint32_t kRebootRequired = 201;  // stored, not applied

// Hands value to a getter's caller: the length becomes the text length
// plus its NUL; with a buffer too short for that, -2 and nothing copied.
int put_value(const char* getter, const std::string& value, char* buffer, uint32_t* length);

// How a getter reads the live value: 0 (or more) with the value, or a
// negative failure.
using LiveRead = std::function<int(int64_t* value)>;

// The getter protocol: the buffer is cleared, the store asked for key,
// and when the store does not hold it the live value is read, saved back
// and handed out. A failed live read gives -1, unless value_on_failure is
// set: then 0 is saved and handed out and the getter still answers -1.
int store_backed_get(ADAPTER_INFO* record, const char* key, const char* getter, char* buffer,
                     uint32_t* length, const LiveRead& live, bool value_on_failure = false);

// Saves key=value: 0, or 16 when the store could not be written. short_log
// picks the log wording of the checksum and segmentation setters.
uint32_t save_setting(ADAPTER_INFO* record, const char* key, const char* value,
                      bool short_log = false);

// The decimal value of an all-digit text (an empty text is 0); false when
// the text is not all digits or does not fit 32 bits.
bool parse_digits(const char* text, uint32_t* value);

}  // namespace settings
