// The text lists of the advanced parameters: NUL-ended strings in a
// caller's buffer, ended by one more NUL, sized by a length in/out
// argument. The settings layer builds its adapter-dependent enumerations
// with GetNicParamEnumInfo.
#pragma once

#include <cstdint>

#include "settings/adv_param_table.h"

// Writes strings into a caller's buffer as far as they fit. Every string
// counts with its NUL; a string is copied only while the running total
// including it fits, and the final NUL only when everything fits.
class TextListBuilder {
 public:
  // buffer may be null (a length query); capacity is then ignored.
  TextListBuilder(char* buffer, uint32_t capacity) : buffer_(buffer), capacity_(buffer ? capacity : 0) {}

  void add(const char* text);
  void add_number(int64_t value);
  // Counts and, when everything fits, writes the final NUL.
  void finish();

  uint64_t total() const { return total_; }
  // The total as the u32 length the callers store.
  uint32_t needed() const;
  // A buffer was given and the list did not fit in it.
  bool short_buffer() const { return buffer_ && total_ > capacity_; }

 private:
  char* buffer_;
  uint64_t capacity_;
  uint64_t total_ = 0;
};

// The enumeration text of a fixed table: 0, 3 (short buffer) or 5 (no
// length). The needed length is stored in every case.
uint32_t GetNicParamEnumInfo(const EnumMapping* table, char* buffer, uint32_t* length);
