/*
 * Serialises register-dump sections into a byte stream, each with a three-byte little-endian
 * length before its section byte and data, and prints such a stream as hexadecimal text.
 */
#include "tests/support/reg_dump_builder.h"

#include <cstdio>

namespace testsupport {

// Feature 3 on engine 1 gives 0x83, or 0xC3 with omit_engine; a nonzero engine sets one bit
// whatever its number.
uint8_t section_byte(uint32_t feature, uint32_t engine, bool omit_engine) {
  return static_cast<uint8_t>((feature & 0x1F) | (omit_engine ? 0x40 : 0) | (engine ? 0x80 : 0));
}

std::vector<uint8_t> dump_bytes(const std::vector<DumpSection>& sections) {
  std::vector<uint8_t> out;
  for (const DumpSection& s : sections) {
    const size_t n = s.data.size();
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(s.section_byte);
    out.insert(out.end(), s.data.begin(), s.data.end());
  }
  return out;
}

std::string dump_text(const std::vector<uint8_t>& bytes) {
  std::string text = "Offset\t\tValues\n------\t\t------";
  char buf[32];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The line break comes before each row, so an empty stream gives just the two header lines.
    if (i % 16 == 0) {
      snprintf(buf, sizeof buf, "\n0x%04zx:\t\t", i);
      text += buf;
    }
    snprintf(buf, sizeof buf, "%02x ", bytes[i]);
    text += buf;
  }
  return text + "\n";
}

std::string dump_text(const std::vector<DumpSection>& sections) {
  return dump_text(dump_bytes(sections));
}

}  // namespace testsupport
