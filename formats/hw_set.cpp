/*
 * Converts between HW_SET text and its binary image: an 8-byte header of revision and count, then
 * 28-byte entries of seven words. Going to binary, each line is upper-cased, split and checked by
 * the line parser and collected as an Entry; the image is built only once the whole file has
 * passed. Going to text, the count is checked against the image length before the entry loop reads
 * from the image. The text puts the operation last while the image keeps it as the fourth word, so
 * both directions reorder fields.
 */
#include "formats/hw_set.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/byte_view.h"
#include "formats/module_list.h"
#include "formats/vpd_text.h"
#include "engine/engine_console.h"
#include "engine/engine_msg.h"

namespace {

// Inclusive: PF 8 passes and 9 is refused. The reset type limit below is exclusive, so 0xF, all
// four reset bits together, is the largest value accepted.
constexpr uint32_t kMaxPf = 8;
constexpr uint32_t kResetTypeLimit = 16;

// Copied byte for byte into the image, so its size and order must stay those of a 28-byte image
// entry.
struct Entry {
  uint32_t words[7];  // type, bank, PF, operation, address, data, reset type
};

// Also keeps a sign away from strtoull, which would accept "-1" and wrap it to a huge value.
bool starts_with_digit(const std::string& s) {
  return !s.empty() && isdigit(static_cast<unsigned char>(s[0]));
}

uint32_t decimal(const std::string& s) {
  return static_cast<uint32_t>(strtoull(s.c_str(), nullptr, 10));
}

// "0X" and hexadecimal digits (the line is upper-cased); false without the
// prefix, digits, or room in 32 bits.
bool hex_field(const std::string& s, uint32_t& value) {
  // Testing the character behind the prefix keeps strtoull from taking a sign or blanks there, as
  // in "0X-1".
  if (s.size() < 3 || s[0] != '0' || s[1] != 'X' || !isxdigit(static_cast<unsigned char>(s[2]))) {
    return false;
  }
  const unsigned long long v = strtoull(s.c_str() + 2, nullptr, 16);
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

using formats::ByteView;

uint32_t load_host32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

bool read_entries(FILE* f, std::vector<Entry>& entries) {
  char line[kTextLineSize];
  while (next_entry_line(f, line, "#;")) {
    std::string up(line);
    strtoupr(&up[0]);
    std::string type, op;
    Entry e{};
    // The outputs land by image position; words 0 and 3 stay zero until the type and operation
    // names are turned into codes below.
    if (tcl_al_parse_hw_set_line(up.c_str(), type, e.words[1], e.words[2], e.words[4],
                                 e.words[5], e.words[6], op) != 0) {
      print_msgf(1, "HW_SET file incorrect format: in line [%s]\n", without_line_end(line).c_str());
      return false;
    }
    // Tested before the push: the 80th entry is kept, and one more valid line fails the whole
    // file.
    if (entries.size() >= kHwSetMaxEntries) {
      print_msgf(1, "Parsing HW_SET.TXT file failed! more than %u entries\n", kHwSetMaxEntries);
      return false;
    }
    // The parser let only three types and four operations through, so the last arm of each chain
    // can stand for PCI and RMW_CLR. A new name has to be added in both places.
    e.words[0] = type == "GRC" ? kHwSetGrc : type == "PHY" ? kHwSetPhy : kHwSetPci;
    e.words[3] = op == "R" ? kHwSetRead : op == "W" ? kHwSetWrite
               : op == "RMW_SET" ? kHwSetRmwSet : kHwSetRmwClr;
    entries.push_back(e);
  }
  return true;
}

// Must stay defined ahead of the header array, which stores pointers into this string: objects in
// one source file are initialised in order of definition.
const std::string kHashes75(75, '#');
const char* const kHwSetHeader[] = {
    kHashes75.c_str(),
    "#",
    "#  Example HW_SET text file",
    "#",
    "#",
    "#  Notes:",
    "#",
    "#  1. Each Comment line starts with either # or ;",
    "#",
    "#  2. Each line includes:",
    "#     Register type, Bank no., PF no., Address, Data, Reset type, Operation",
    "#",
    "#  3. Register types allowed: GRC, PHY, PCI",
    "#",
    "#  4. Reset types: 0x1-POR, 0x2-HARD, 0x4-CORE, 0x8-MCP RESET",
    "#     Image supports combined types, e.g. 0xC for CORE and MCP RESET",
    "#",
    "#  5. Operations allowed: R-read, W-write, RMW_SET-read, modify write set, ",
    "#                         RMW_CLR-read, modify write clear",
    kHashes75.c_str(),
};

int write_entries(FILE* f, const uint8_t* image, uint32_t count) {
  for (const char* line : kHwSetHeader) write_padded_line(f, line, 75);
  fputc('\n', f);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = image + 8 + kHwSetEntrySize * i;
    const uint32_t type = ByteView::load_be32(e);
    const char* type_name = type == kHwSetGrc ? "GRC" : type == kHwSetPhy ? "PHY"
                          : type == kHwSetPci ? "PCI" : nullptr;
    if (!type_name) {
      print_msgf(1, "Reading HW_SET image failed! reg_type 0x%x is not allowed\n", load_host32(e));
      return 1;
    }
    const uint32_t op = ByteView::load_be32(e + 12);
    // Indexed by op - 1, so the order must follow the codes 1 to 4, and the range check has to
    // come before the lookup.
    static const char* const kOps[] = {"R", "W", "RMW_SET", "RMW_CLR"};
    if (op < kHwSetRead || op > kHwSetRmwClr) {
      print_msgf(1, "Reading HW_SET image failed! operation 0x%x is not allowed\n",
                 load_host32(e + 12));
      return 1;
    }
    fprintf(f, "%s, %d, %d, 0x%x, 0x%x, 0x%x, %s\n", type_name,
            static_cast<int>(ByteView::load_be32(e + 4)),
            static_cast<int>(ByteView::load_be32(e + 8)), ByteView::load_be32(e + 16),
            ByteView::load_be32(e + 20), ByteView::load_be32(e + 24), kOps[op - 1]);
  }
  return 0;
}

}  // namespace

// "GRC, 0, 1, 0X1C, 0X5, 0XC, W" splits into six fields with " W" as the rest, giving bank 0, PF
// 1, address 28, data 5 and reset type 12. Outputs are filled as the checks advance, so some may
// already be set when 1 is returned.
int tcl_al_parse_hw_set_line(const char* line, std::string& regType, uint32_t& bank,
                             uint32_t& pf, uint32_t& address, uint32_t& data, uint32_t& resetType,
                             std::string& operation) {
  if (!line) return 1;
  // The six comma-separated fields, trimmed, and what follows the sixth comma.
  std::vector<std::string> fields;
  const char* p = line;
  const char* rest = nullptr;
  while (fields.size() < 6) {
    const char* comma = strchr(p, ',');
    if (!comma) {
      fields.push_back(remove_white_spaces(p, strlen(p)));
      break;
    }
    fields.push_back(remove_white_spaces(p, static_cast<size_t>(comma - p)));
    p = comma + 1;
    if (fields.size() == 6) rest = p;
  }
  regType = fields[0];
  if (regType != "GRC" && regType != "PHY" && regType != "PCI") {
    print_msgf(1, "Parsing HW_SET.TXT file failed! reg_type %s is not allowed\n", regType.c_str());
    return 1;
  }
  if (fields.size() < 2 || !starts_with_digit(fields[1])) {
    print_msg("Parsing HW_SET.TXT file failed! bank_no is not a number\n", 1);
    return 1;
  }
  bank = decimal(fields[1]);
  if (fields.size() < 3 || !starts_with_digit(fields[2])) {
    print_msg("Parsing HW_SET.TXT file failed! PF is not a number\n", 1);
    return 1;
  }
  // Compared at full width before narrowing: 4294967297 cut to 32 bits would be 1 and pass.
  const unsigned long long pf_value = strtoull(fields[2].c_str(), nullptr, 10);
  if (pf_value > kMaxPf) {
    print_msgf(1, "Parsing HW_SET.TXT file failed! PF number %d is not allowed\n",
               pf_value > INT_MAX ? INT_MAX : static_cast<int>(pf_value));
    return 1;
  }
  pf = static_cast<uint32_t>(pf_value);
  // Address, data and reset type need their 0x prefix: a line without it is
  // refused rather than read as some other number.
  if (fields.size() < 6 || !hex_field(fields[3], address) || !hex_field(fields[4], data) ||
      !hex_field(fields[5], resetType)) {
    return 1;
  }
  if (resetType >= kResetTypeLimit) {
    print_msgf(1, "Parsing HW_SET.TXT file failed! Reset type 0x%x is not allowed\n", resetType);
    return 1;
  }
  // Null when the line has no sixth comma, which leaves no operation to read.
  if (!rest) return 1;
  operation = next_word(rest);
  if (operation.empty()) return 1;
  if (operation != "R" && operation != "W" && operation != "RMW_SET" && operation != "RMW_CLR") {
    print_msgf(1, "Parsing HW_SET.TXT file failed! operation %s is not allowed\n",
               operation.c_str());
    return 1;
  }
  return 0;
}

uint8_t* tcl_al_read_hw_set_text_file(const char* path, uint32_t* length) {
  if (length) *length = 0;
  uint32_t size = 0;
  uint8_t* image = read_text_image(path, [&size](FILE* f) -> uint8_t* {
    std::vector<Entry> entries;
    if (!read_entries(f, entries)) return nullptr;
    const uint32_t count = static_cast<uint32_t>(entries.size());
    // With at most 80 entries the size peaks at 8 + 28 * 80 = 2248 bytes, so the 32-bit sum cannot
    // wrap.
    uint8_t* built = static_cast<uint8_t*>(calloc(8 + kHwSetEntrySize * count, 1));
    if (!built) return nullptr;
    const uint32_t head[2] = {kHwSetRevision, count};
    memcpy(built, head, sizeof head);
    for (uint32_t i = 0; i < count; ++i) {
      memcpy(built + 8 + kHwSetEntrySize * i, entries[i].words, kHwSetEntrySize);
    }
    size = 8 + kHwSetEntrySize * count;
    return built;
  });
  if (image && length) *length = size;
  return image;
}

int tcl_al_write_hw_set_text_file(const char* path, const uint8_t* image, uint32_t length) {
  if (!path || !image || length < 8) return 1;
  const uint32_t count = ByteView::load_be32(image + 4);
  // The product needs 64 bits: 28 * 0x40000000 wraps to 0 in 32, and that huge count would pass.
  if (8 + static_cast<uint64_t>(kHwSetEntrySize) * count > length) {
    print_msg("Parsing HW_SET image failed ! entry count exceeds the image\n", 1);
    return 1;
  }
  return write_text_image(path, "HW_SET",
                          "Parsing HW_SET image failed ! output file allready exists\n",
                          [&](FILE* f) { return write_entries(f, image, count); });
}
