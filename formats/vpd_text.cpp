/*
 * Turns a VPD text file into an image and an image back into text. For reading, read_text_image
 * opens the file and passes it to read_vpd_text, which takes entry lines from next_entry_line,
 * checks them, gathers them in a _vpd_table_t and has the image builder make the bytes. For
 * writing, tcl_al_write_vpd_text_file first puts the image in byte order, then write_text_image
 * creates the file and write_vpd_text fills it. The two file wrappers own the FILE and stop
 * exceptions, so the callbacks must not close it.
 */
#include "formats/vpd_text.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "formats/byte_view.h"
#include "formats/new_file.h"
#include "formats/scratch_names.h"
#include "formats/vpd_block.h"
#include "formats/vpd_image.h"
#include "engine/engine_console.h"
#include "engine/engine_msg.h"

namespace {

constexpr int kVpdRevision = 1;
constexpr int kVpdReadOnlyMax = 512;
// Leaves room for "PRODUCT NAME", which has 12 characters; the other names are held to two by a
// later check.
constexpr size_t kFieldNameMax = 13;

std::string upper(const char* s) {
  std::string u(s);
  // The cast is needed because toupper is undefined for negative char values other than EOF.
  for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return u;
}

// Finds the word anywhere in the line. Both sides must already be upper case.
bool has_word(const std::string& upper_line, const char* word) {
  return upper_line.find(word) != std::string::npos;
}

// Used to quote a bad line in an error message; it stops at the first blank, so a line that starts
// with one gives an empty string.
std::string first_word(const char* line) {
  const char* p = line;
  while (*p && !isspace(static_cast<unsigned char>(*p))) ++p;
  return std::string(line, static_cast<size_t>(p - line));
}

// Binary data: each blank-separated piece gives one byte from its first one
// or two hexadecimal digits.
size_t parse_binary(const std::string& text, uint8_t* out, size_t room) {
  // Example: "12 3 4567" gives the bytes 0x12, 0x03 and 0x45. A piece that starts with a non-digit
  // still yields a byte, 0, and input beyond room is ignored.
  size_t n = 0;
  size_t i = 0;
  while (i < text.size() && n < room) {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) break;
    unsigned value = 0;
    size_t digits = 0;
    while (i < text.size() && !isspace(static_cast<unsigned char>(text[i]))) {
      if (digits < 2 && isxdigit(static_cast<unsigned char>(text[i]))) {
        const char c = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
        ++digits;
      } else {
        digits = 2;  // the piece's number ends at its first non-digit
      }
      ++i;
    }
    out[n++] = static_cast<uint8_t>(value);
  }
  return n;
}

// The caller must have held len to kVpdMaxFieldData, since the copy is not checked here. Repeated
// keywords each take a slot of their own.
bool put_slot(_vpd_table_t& t, const char* keyword, const uint8_t* data, size_t len) {
  if (t.num_keywords >= kVpdTableSlots) {
    print_msgf(1, "VPD file parsing error: number of fields exceeds %zu\n", kVpdTableSlots);
    return false;
  }
  _vpd_keyword_t& slot = t.keywords[t.num_keywords++];
  slot.keyword[0] = keyword[0];
  // A one-character name such as "V" gets a zero as its second character.
  slot.keyword[1] = keyword[0] ? keyword[1] : '\0';
  slot.length = static_cast<uint8_t>(len);
  memcpy(slot.data, data, len);
  return true;
}

bool data_fits(size_t len) {
  if (len > kVpdMaxFieldData) {
    print_msgf(1, "VPD file parsing error: field data string length is longer than %zu\n",
               kVpdMaxFieldData);
    return false;
  }
  return true;
}

// The whole read; the caller closes the file.
uint8_t* read_vpd_text(FILE* f, uint32_t& size, const char* serial, const char* value,
                       const char* value_keyword, int legacy) {
  // The region decides how the following entry lines are treated. required adds up the bytes the
  // entries need, and declared is the size from the VPD-R title; the two are compared only after
  // the last line.
  enum class Region { none, read_only, writable } region = Region::none;
  _vpd_table_t table;
  // Clearing the table is what leaves a terminator after text copied into a slot or into the
  // product name.
  memset(&table, 0, sizeof table);
  uint32_t revision = 0;
  int64_t required = 0;
  int64_t declared = 0;
  bool sn_seen = false;
  bool product_seen = false;
  char line[kTextLineSize];

  while (next_entry_line(f, line, "#;")) {
    const std::string up = upper(line);
    if (has_word(up, "REVISION")) {
      // A Revision line without a value reads as 0 and is refused here too.
      if (revision_value(line) != static_cast<unsigned long>(kVpdRevision)) {
        print_msgf(1, "VPD file parsing error: VPD-R version is not as expected version %d\n",
                   kVpdRevision);
        return nullptr;
      }
      revision = kVpdRevision;
      required += 4;
      continue;
    }
    if (has_word(up, "REGION")) {
      if (has_word(up, "VPD-R")) {
        int s = 0;
        if (tcl_al_get_vpd_r_size(line, s) != 0) {
          print_msg("VPD file parsing error: VPD-R size invalid\n", 1);
          return nullptr;
        }
        if (s % 4 != 0) {
          print_msg("VPD file parsing error: VPD-R size should be a multiple of 4\n", 1);
          return nullptr;
        }
        if (s > kVpdReadOnlyMax) {
          print_msgf(1, "VPD file parsing error: VPD-R size exceed maximum allowed size %d\n",
                     kVpdReadOnlyMax);
          return nullptr;
        }
        // A later VPD-R title replaces the declared size, while the fields already gathered stay.
        declared = s;
        region = Region::read_only;
      } else if (has_word(up, "VPD-W")) {
        region = Region::writable;
      } else {
        print_msg(
            "VPD file parsing error: Unknown region title, should be either VPD-R or VPD-W\n", 1);
        return nullptr;
      }
      continue;
    }
    // The VPD-W title alone is accepted; the first field line under it ends the read.
    if (region == Region::writable) {
      print_msg("VPD-W fields are not supported\n", 1);
      return nullptr;
    }
    // Field lines ahead of the first region title are skipped without a message.
    if (region == Region::none) continue;

    std::string name, type, data;
    if (tcl_al_parse_vpd_line(line, name, type, data) != 0) {
      print_msgf(1, "VPD file incorrect format: in line [%s]\n", first_word(line).c_str());
      print_msg(
          "Should include field_name=field_type(Text/Binary), \"field_data\" - as well as "
          "newline at end of file\n",
          1);
      return nullptr;
    }
    if (name.size() > kFieldNameMax) {
      print_msgf(1, "VPD file parsing error: field name (%s) string length is longer than %zu\n",
                 name.c_str(), kFieldNameMax);
      return nullptr;
    }
    // The call also changes name to upper case in place, which the comparisons with "PRODUCT
    // NAME", "SN" and value_keyword below depend on.
    if (verify_vpd_field_name(&name[0]) != 0) {
      print_msgf(1, "VPD file parsing error: field name %s is incorrect\n", name.c_str());
      print_msg("VPD file parsing error: field name should be PRODUCT NAME/PN/EC/MN/SN/FN/CC/FC/YB/Vx\n",
                1);
      return nullptr;
    }
    const bool is_product = name == "PRODUCT NAME";
    // Needed because the name check accepts anything that begins with V, so "V10" gets this far.
    if (!is_product && name.size() > 2) {
      print_msgf(1, "VPD file parsing error: field name (%s) string length is longer than %d\n",
                 name.c_str(), 2);
      return nullptr;
    }
    const std::string type_up = upper(type.c_str());
    const bool text = type_up == "TEXT";
    if (!text && type_up != "BINARY") {
      print_msgf(1, "VPD file parsing error: field type %s is incorrect\n", type.c_str());
      print_msg("VPD file parsing error: field type should be Text or Binary\n", 1);
      return nullptr;
    }
    if (!data_fits(data.size())) return nullptr;
    // Data arrives already trimmed, so a quoted string of blanks counts as empty.
    if (data.empty()) {
      print_msg("VPD file parsing error: field data is empty\n", 1);
      return nullptr;
    }
    if (is_product) {
      if (data.size() > kVpdProductNameMax) {
        print_msgf(1, "VPD file parsing error: field data string length is longer than %zu\n",
                   kVpdProductNameMax);
        return nullptr;
      }
      memset(table.product_name, 0, sizeof table.product_name);
      memcpy(table.product_name, data.data(), data.size());
      table.product_name_len = static_cast<uint16_t>(data.size());
      required += static_cast<int64_t>(data.size());
      product_seen = true;
      continue;
    }
    uint8_t bytes[kVpdSlotData];
    size_t len = 0;
    if (text) {
      std::string t = data;
      // Replacements apply to Text fields only; a Binary field keeps the file's data. The value
      // comes second, so it wins over the serial number if value_keyword is "SN".
      if (name == "SN" && serial) t = serial;
      if (value && value_keyword && name == value_keyword) t = value;
      // Checked again because a replacement can be longer than the file's own data, and bytes has
      // a fixed size.
      if (!data_fits(t.size())) return nullptr;
      memcpy(bytes, t.data(), t.size());
      len = t.size();
    } else {
      len = parse_binary(data, bytes, kVpdMaxFieldData);
    }
    if (name == "SN") sn_seen = true;
    if (!put_slot(table, name.c_str(), bytes, len)) return nullptr;
    required += static_cast<int64_t>(len) + 3;
  }

  // With no SN field in the file, the serial number is added as one. Both totals grow by the same
  // amount, so it takes no room from the file's fields: a declared 256 with a 10-character serial
  // becomes 269.
  if (!sn_seen && serial && serial[0]) {
    const size_t len = strlen(serial);
    if (!data_fits(len)) return nullptr;
    if (!put_slot(table, "SN", reinterpret_cast<const uint8_t*>(serial), len)) return nullptr;
    required += static_cast<int64_t>(len) + 3;
    declared += static_cast<int64_t>(len) + 3;
  }
  if (table.num_keywords == 0) {
    print_msg(
        "VPD file parsing error: either empty or doesn't include [REGION=VPD-R] title\n", 1);
    return nullptr;
  }
  if (!product_seen) {
    print_msg("VPD file parsing error: Missing Product Name\n", 1);
    return nullptr;
  }
  // Example: a Revision line (4), a 10-byte name and one 5-byte field (8) make 22, so the declared
  // size must be at least 28. The image builder then applies its own minimum, so passing here does
  // not yet guarantee an image.
  if (required + 6 > declared) {
    print_msgf(1, "VPD image size required (%d) is less than declared size in file (%d)\n",
               static_cast<int>(required + 6), static_cast<int>(declared));
    return nullptr;
  }
  const uint32_t s = static_cast<uint32_t>(declared);
  uint8_t* image = legacy ? create_vpd_image(&table, s, revision)
                          : create_vpd_image_w8(&table, s, revision);
  if (!image) {
    print_msg("Failed to create VPD image!\n", 1);
    return nullptr;
  }
  // The buffer holds s + 4 bytes in both cases. The legacy size counts the leading revision word,
  // the other one leaves it out.
  size = legacy ? s + 4 : s;
  return image;
}

// Lines 1 to 7, then 8 to 13, of a written file (text and padded length).
struct HeaderLine {
  // Not owned; it must outlive the table, as string literals and kHashes77 do.
  const char* text;
  size_t width;
};
// Must stay above kHeadStart, which stores its c_str() while the file's globals are initialized in
// order of definition.
const std::string kHashes77(77, '#');
const HeaderLine kHeadStart[] = {
    {kHashes77.c_str(), 77},
    {";", 77},
    {";  Example VPD text file", 77},
    {";", 77},
    {";", 77},
    {";  Notes:", 77},
    {";  1. Each Comment line starts with either \"#\" or ;", 75},
};
const HeaderLine kHeadEnd[] = {
    {";  2. Text file include VPD-R, VPD-W regions", 77},
    {";  3. Each region starts with the title [REGION=VPD-R] or [REGION=VPD-W]", 77},
    {";  4. Each line includes: Field name=Field_type (Text/Binary), \"Field data\"", 75},
    {";  5. Supports both upper and lower case.", 77},
};

// Expects the image in byte order, revision word first, with size equal to the VPD size plus 8.
// The header goes out in two parts, and the second is written only once the VPD-R tag and length
// have been checked.
int write_vpd_text(FILE* f, const uint8_t* b, uint32_t size) {
  const unsigned id = size > 4 ? b[4] : 0;
  if (id != kVpdIdTag) {
    print_msgf(1, "VPD file dumping error: Expected ID TAG 0x%x is missing (read 0x%x)\n",
               kVpdIdTag, id);
    return 1;
  }
  for (const HeaderLine& h : kHeadStart) write_padded_line(f, h.text, h.width);
  // An image too short for the length bytes gives n = 0, which puts the tag position at 7, outside
  // the image, and so fails the next check.
  const size_t n = size >= 7 ? (static_cast<size_t>(b[5]) | static_cast<size_t>(b[6]) << 8) : 0;
  const size_t ro = 7 + n;
  const unsigned ro_tag = ro < size ? b[ro] : 0;
  if (ro_tag != kVpdReadOnlyTag || ro + 3 > size) {
    print_msgf(1, "VPD file dumping error: Expected VPD-R TAG 0x%x is missing (read 0x%x)\n",
               kVpdReadOnlyTag, ro_tag);
    return 1;
  }
  const size_t ro_len = static_cast<size_t>(b[ro + 1]) | static_cast<size_t>(b[ro + 2]) << 8;
  // The tag check above has already required at least 10 bytes, so size - 8 in the message cannot
  // wrap.
  if (ro_len + 8 > size || ro + 3 + ro_len > size) {
    print_msgf(1, "VPD file dumping error: VPD-R length (0x%zx) > image size (0x%x)\n", ro_len,
               size - 8);
    return 1;
  }
  for (const HeaderLine& h : kHeadEnd) write_padded_line(f, h.text, h.width);
  write_padded_line(f, kHashes77.c_str(), 77);
  fputc('\n', f);
  write_padded_line(f, "# Revision for future enhancements. Currently, only revision 1 is supported",
                    77);
  fprintf(f, "Revision = %d\n\n", static_cast<int>(formats::ByteView::load_be32(b)));
  // Prints the VPD size that the reader takes back as the declared size: an image of 264 bytes
  // gives 256.
  fprintf(f, "[REGION=VPD-R, %d]\n", static_cast<int>(size - 8));
  fprintf(f, "Product Name=Text,\"%.*s\"\n", static_cast<int>(n),
          reinterpret_cast<const char*>(b + 7));
  size_t cur = ro + 3;
  const size_t end = ro + 3 + ro_len;
  while (cur + 3 <= end) {
    if (b[cur] == 'R' && b[cur + 1] == 'V') break;
    const size_t len = b[cur + 2];
    if (cur + 3 + len > end) break;
    // Keyword data has no terminator in the image, so the precision keeps the print inside the
    // field; it also stops at a zero byte.
    fprintf(f, "%c%c=Text,\"%.*s\"\n", b[cur], b[cur + 1], static_cast<int>(len),
            reinterpret_cast<const char*>(b + cur + 3));
    cur += 3 + len;
  }
  return 0;
}

}  // namespace

// out needs room for the trimmed text and its terminator, at most length + 1 bytes. It may be the
// same buffer as text, because the result is built in a separate string first.
void remove_white_spaces(const char* text, size_t length, char* out) {
  if (!out) return;
  const std::string s = remove_white_spaces(text, length);
  memcpy(out, s.c_str(), s.size() + 1);
}

// Trims the two ends only; blanks inside stay, so " PRODUCT NAME " keeps its middle space. Reading
// stops at length or at a zero byte, whichever comes first.
std::string remove_white_spaces(const char* text, size_t length) {
  if (!text) return std::string();
  const size_t n = strnlen(text, length);
  size_t b = 0;
  size_t e = n;
  while (b < e && isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text + b, e - b);
}

// The name is left in upper case even when it is refused. For names starting with V only the first
// letter is checked; their length is left to the caller.
int verify_vpd_field_name(char* name) {
  if (!name) return 1;
  for (char* p = name; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  static const char* const kNames[] = {"PRODUCT NAME", "PRODUCT_NAME", "PN", "EC", "MN", "SN",
                                       "YA",           "FN",           "CC", "FC", "YB"};
  for (const char* k : kNames) {
    if (strcmp(name, k) == 0) return 0;
  }
  return name[0] == 'V' ? 0 : 1;
}

// Takes the text between the first comma after '=' and the next ']': "[REGION=VPD-R, 256]" gives
// 256. size is written only on success.
int tcl_al_get_vpd_r_size(const char* line, int& size) {
  if (!line) return 1;
  const char* eq = strchr(line, '=');
  if (!eq) return 1;
  const char* comma = strchr(eq, ',');
  if (!comma) return 1;
  const char* close = strchr(comma, ']');
  if (!close) return 1;
  const std::string number =
      remove_white_spaces(comma + 1, static_cast<size_t>(close - comma - 1));
  if (number.empty()) return 1;
  // Accepting digits only also shuts out signs, which strtol would take.
  for (char c : number) {
    if (!isdigit(static_cast<unsigned char>(c))) return 1;  // negative or not a number
  }
  errno = 0;
  const long v = strtol(number.c_str(), nullptr, 10);
  // errno catches values beyond long; the INT_MAX test matters where long is wider than int.
  if (errno != 0 || v > INT_MAX) return 1;
  size = static_cast<int>(v);
  return 0;
}

// Example: PN=Text, "AB 12" followed by a line end gives PN, Text and AB 12. Data ends at the
// second quote, so it cannot contain one, and text after it is ignored. The outputs are set only
// when the whole line matches.
int tcl_al_parse_vpd_line(const char* line, std::string& name, std::string& type,
                          std::string& data) {
  if (!line) return 1;
  const char* eq = strchr(line, '=');
  if (!eq) return 1;
  const char* comma = strchr(eq + 1, ',');
  if (!comma) return 1;
  const char* open = strchr(comma + 1, '"');
  if (!open) return 1;
  const char* close = strchr(open + 1, '"');
  if (!close || close[1] == '\0') return 1;  // the line must go on to its line end
  name = remove_white_spaces(line, static_cast<size_t>(eq - line));
  type = remove_white_spaces(eq + 1, static_cast<size_t>(comma - eq - 1));
  data = remove_white_spaces(open + 1, static_cast<size_t>(close - open - 1));
  return 0;
}

// Returns 2 for missing text and 50 for a missing path or any failure to create, write or close
// the file.
int write_text_file(const char* path, const char* text) {
  if (!text) return 2;
  if (!path) return 50;
  const int fd = formats::create_new_file(path);
  if (fd < 0) return 50;
  const bool written = formats::write_all(fd, text, strlen(text));
  // close comes first in the condition so that the descriptor is released even when the write
  // failed.
  return close(fd) == 0 && written ? 0 : 50;
}

// On success the FILE owns the descriptor, and fclose releases both. write_text_image reads errno
// after a null return, so nothing added on the failing path may overwrite it.
FILE* open_output_text_file(const char* path) {
  const int fd = formats::create_new_file(path);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

// Pads with blanks up to width bytes before the newline; longer text is written whole. ";" with
// width 77 gets 76 blanks.
void write_padded_line(FILE* f, const char* text, size_t width) {
  const size_t n = strlen(text);
  fputs(text, f);
  for (size_t i = n; i < width; ++i) fputc(' ', f);
  fputc('\n', f);
}

// The caller releases the image with free(). size is 0 whenever null is returned; what it counts
// otherwise depends on legacy.
uint8_t* tcl_al_read_vpd_text_file(const char* path, uint32_t& size, const char* serialNumber,
                                   const char* value, const char* valueKeyword, int legacy) {
  size = 0;
  uint8_t* image = read_text_image(path, [&](FILE* f) {
    return read_vpd_text(f, size, serialNumber, value, valueKeyword, legacy);
  });
  if (!image) size = 0;
  return image;
}

// Changes the caller's buffer: the words are converted in place and stay that way after the call,
// even if writing fails. The checks on size and pointers come first and leave the buffer
// untouched.
int tcl_al_write_vpd_text_file(const char* path, uint8_t* image, uint32_t size) {
  if (size % 4 != 0) {
    print_msg("VPD file dumping error: VPD-R size should be a multiple of 4\n", 1);
    return 1;
  }
  if (size > kVpdReadOnlyMax + 8) {
    print_msgf(1, "VPD file dumping error: VPD-R size exceed maximum allowed size %d\n",
               kVpdReadOnlyMax);
    return 1;
  }
  if (!image || !path) return 1;
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    uint32_t w;
    // The word is copied out before its bytes are overwritten, and memcpy puts no alignment demand
    // on image.
    memcpy(&w, image + i, 4);
    image[i] = static_cast<uint8_t>(w >> 24);
    image[i + 1] = static_cast<uint8_t>(w >> 16);
    image[i + 2] = static_cast<uint8_t>(w >> 8);
    image[i + 3] = static_cast<uint8_t>(w);
  }
  return write_text_image(path, "VPD", "Dumping VPD image failed ! output file allready exists\n",
                          [&](FILE* f) { return write_vpd_text(f, image, size); });
}

// Serial number and value go through the reader's replacement rules, with the value aimed at the
// V4 field. The returned size leaves out the revision word, because legacy is 0.
uint8_t* get_default_vpd_data(const char* templateText, uint32_t& size, const char* serialNumber,
                              const char* valueV4) {
  size = 0;
  if (!templateText) return nullptr;
  // The template goes through a file for the reader: a private folder, not
  // the current one.
  formats::ScratchFolder dir;
  if (dir.make(formats::ScratchHost::real, "/tmp", "orvn_vpd_") != 0) return nullptr;
  const std::string path = dir.path() + "/default_vpd_data.txt";
  uint8_t* image = nullptr;
  if (write_text_file(path.c_str(), templateText) == 0) {
    image = tcl_al_read_vpd_text_file(path.c_str(), size, serialNumber, valueV4, "V4", 0);
  }
  // The file has to go before its folder, and both steps run whether or not the read worked.
  unlink(path.c_str());
  dir.remove();
  return image;
}

// Returns lines holding '=' or ',' with their line end still attached, and skips the rest. A line
// longer than the buffer arrives in pieces, each judged as a line of its own. A comment mark
// counts only in the first column.
bool next_entry_line(FILE* f, char (&line)[kTextLineSize], const char* comment_marks) {
  while (fgets(line, sizeof line, f)) {
    // The zero test is needed because strchr would match a zero character against the terminator
    // of comment_marks.
    if (line[0] != '\0' && strchr(comment_marks, line[0])) continue;
    if (strchr(line, '=') || strchr(line, ',')) return true;
  }
  return false;
}

// Removes every trailing CR and LF, so both Unix and DOS line ends disappear.
std::string without_line_end(const char* line) {
  std::string s(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The number is read as hexadecimal, so "Revision = 10" gives 16. A line without '=' gives 0.
unsigned long revision_value(const char* line) {
  const char* p = strchr(line, '=');
  if (!p) return 0;
  ++p;
  while (*p == ' ' || *p == '\t') ++p;
  return strtoul(p, nullptr, 16);
}

// Skips leading blanks and tabs, then stops at a blank, tab or line end; the result is empty when
// nothing else is left.
std::string next_word(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  const char* end = text;
  while (*end && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
  return std::string(text, static_cast<size_t>(end - text));
}

// The file must be writable as well as readable, although it is only read here. An unusable path
// and a failed read both give null.
uint8_t* read_text_image(const char* path, const std::function<uint8_t*(FILE*)>& read) {
  if (!path || access(path, R_OK | W_OK) != 0) return nullptr;
  FILE* f = fopen(path, "r");
  if (!f) return nullptr;
  uint8_t* image = nullptr;
  // Exceptions from the callback, such as a failed string allocation, end here so that the file is
  // still closed and the caller just sees null.
  try {
    image = read(f);
  } catch (...) {
    image = nullptr;
  }
  fclose(f);
  return image;
}

// Returns 0 only when the callback succeeded and the file closed without error. Callback messages
// are its own; this function reports just an existing file and success.
int write_text_image(const char* path, const char* what, const char* exists_message,
                     const std::function<int(FILE*)>& write) {
  FILE* f = open_output_text_file(path);
  if (!f) {
    // Whatever has the name already, empty or not, is left as it is.
    if (errno == EEXIST) print_msg(exists_message, 1);
    return 1;
  }
  int rc = 1;
  try {
    rc = write(f);
  } catch (...) {
    rc = 1;
  }
  if (rc == 0) printfWrapper("%s image was parsed succesfully into %s\n", what, path);
  // Buffered text may reach the file only at this point, so a failing fclose counts as a failed
  // write.
  if (fclose(f) != 0) rc = 1;
  return rc;
}
