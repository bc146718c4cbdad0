// Register dumps in the driver's format for tests: sections (24-bit length,
// section byte, data) printed as the ethtool program prints a hexadecimal
// dump ("0x0000:\t\t" and 16 bytes a line, under two header lines).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct DumpSection {
  uint8_t section_byte;  // feature in bits 0-4, omit-engine bit 6, engine bit 7
  std::vector<uint8_t> data;
};

// The section byte of a feature.
uint8_t section_byte(uint32_t feature, uint32_t engine, bool omit_engine);

// The byte stream of the sections, back to back.
std::vector<uint8_t> dump_bytes(const std::vector<DumpSection>& sections);

// The stream as dump text.
std::string dump_text(const std::vector<uint8_t>& bytes);
std::string dump_text(const std::vector<DumpSection>& sections);

}  // namespace testsupport
