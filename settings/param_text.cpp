/*
 * Packs strings end to end into a caller's buffer and turns a value/name table into such a list.
 * The running total keeps growing past the capacity, so a short buffer still yields the size for a
 * retry. Call finish once, after the last add and before reading needed or short_buffer.
 */
#include "settings/param_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/mgmt_common.h"
#include "ovmapi_status.h"

void TextListBuilder::add(const char* text) {
  if (!text) text = "";
  const uint64_t len = strlen(text) + 1;
  const uint64_t at = total_;
  total_ += len;
  // After one string misses, the total stays above the capacity, so no later, shorter string is
  // copied behind a gap.
  if (buffer_ && total_ <= capacity_) memcpy(buffer_ + at, text, len);
}

void TextListBuilder::add_number(int64_t value) {
  char text[24];
  snprintf(text, sizeof text, "%" PRId64, value);
  add(text);
}

void TextListBuilder::finish() {
  total_ += 1;
  if (buffer_ && total_ <= capacity_) buffer_[total_ - 1] = '\0';
}

uint32_t TextListBuilder::needed() const {
  return total_ > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total_);
}

namespace {

// Numbers of the texts are written as signed 32-bit values.
int64_t as_signed(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

uint32_t GetNicParamEnumInfo(const EnumMapping* table, char* buffer, uint32_t* length) {
  if (!table || !length) return OVMAPI_INVALID_PARAMETER;
  TextListBuilder out(buffer, *length);
  for (const EnumMapping* row = table; row->name && strcmp(row->name, kEnumInvalidName) != 0; ++row) {
    // A single row with value 1 and name "On" gives "1", "On" and the final NUL: 2 + 3 + 1 = 6
    // bytes.
    out.add_number(as_signed(row->value));
    out.add(row->name);
  }
  out.finish();
  const uint32_t given = *length;
  *length = out.needed();
  if (out.short_buffer()) {
    LogMsg(kLogError, "GetNicParamEnumInfo() BUFSHORT, input(%lu) req(%lu)\n",
           static_cast<unsigned long>(given), static_cast<unsigned long>(out.needed()));
    return OVMAPI_BUFSHORT;
  }
  return 0;
}
