// A bounds-checked, endian-explicit view over untrusted bytes. Every read
// names its byte order and fails, reading nothing, when it would leave the view.
#pragma once

#include <cstdint>
#include <cstring>

namespace formats {

class ByteView {
 public:
  ByteView() = default;
  ByteView(const uint8_t* data, uint64_t size) : data_(data), size_(data ? size : 0) {}

  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

  // True when [offset, offset + count) lies inside the view.
  bool has(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  // The bytes from offset on (empty when offset is past the end).
  ByteView from(uint64_t offset) const {
    if (offset >= size_) return ByteView(data_, 0);
    return ByteView(data_ + offset, size_ - offset);
  }
  // [offset, offset + count), or empty when it does not fit.
  ByteView sub(uint64_t offset, uint64_t count) const {
    if (!has(offset, count)) return ByteView(data_, 0);
    return ByteView(data_ + offset, count);
  }

  bool u8(uint64_t offset, uint8_t& v) const {
    if (!has(offset, 1)) return false;
    v = data_[offset];
    return true;
  }
  bool le16(uint64_t offset, uint16_t& v) const {
    if (!has(offset, 2)) return false;
    v = static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
    return true;
  }
  bool le32(uint64_t offset, uint32_t& v) const {
    if (!has(offset, 4)) return false;
    v = load_le32(data_ + offset);
    return true;
  }
  bool be32(uint64_t offset, uint32_t& v) const {
    if (!has(offset, 4)) return false;
    v = load_be32(data_ + offset);
    return true;
  }
  bool copy(uint64_t offset, void* out, uint64_t count) const {
    if (!has(offset, count)) return false;
    if (count) std::memcpy(out, data_ + offset, count);
    return true;
  }

  static uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
  static uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  static uint32_t load_be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  }

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

// Copies text into a field of size bytes, cut to fit, always terminated.
inline void copy_text(char* field, uint64_t size, const char* text) {
  if (!field || size == 0) return;
  uint64_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace formats
