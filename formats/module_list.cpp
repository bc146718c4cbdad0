/*
 * Converts between the module list text and its binary image, an 8-byte header and 40-byte
 * entries, and holds the case and console colour helpers. Reading takes entries only after a
 * supported revision line, checks and pads each field, then appends a blank entry before packing.
 * Writing checks the count against the image length, emits a fixed heading with its own revision
 * line, and skips blank entries. Wildcards travel as a literal "*" in the name and part number but
 * as zero bytes in the OUI.
 */
#include "formats/module_list.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/byte_view.h"
#include "formats/vpd_text.h"
#include "engine/engine_console.h"
#include "engine/engine_msg.h"

namespace {

// The defaults are the blank end entry itself: zero flags, zero OUI, blank text. is_end_entry
// matches exactly these bytes, so the two must change together.
struct Module {
  uint32_t flags = 0;
  uint8_t name[kModuleFieldSize];
  uint8_t oui[3] = {0, 0, 0};
  uint8_t part_number[kModuleFieldSize];
  Module() {
    memset(name, ' ', sizeof name);
    memset(part_number, ' ', sizeof part_number);
  }
};

void put_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// No terminator is stored: "ABCD" becomes four letters and 12 blanks, and a 16-character text
// fills the field.
void copy_padded(uint8_t (&field)[kModuleFieldSize], const std::string& text) {
  memset(field, ' ', sizeof field);
  memcpy(field, text.data(), text.size() < sizeof field ? text.size() : sizeof field);
}

// The field without trailing blanks; its first character always stays.
std::string trimmed_field(const uint8_t* field) {
  // For "ABCD" and 12 blanks n drops from 16 to 4; an all-blank field stops at one blank. strnlen
  // then also ends the text at a zero byte, without running past the field.
  size_t n = kModuleFieldSize;
  while (n > 1 && field[n - 1] == ' ') --n;
  const char* p = reinterpret_cast<const char*>(field);
  return std::string(p, strnlen(p, n));
}

bool is_end_entry(const uint8_t* e) {
  // Covers bytes 4 to 39: the name, three OUI bytes with a zero filler, and the part number. The
  // flags before them must be zero, which reads the same in either byte order.
  static const uint8_t kBlank[kModuleEntrySize - 4] = {
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, 0,
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  return e[0] == 0 && e[1] == 0 && e[2] == 0 && e[3] == 0 && memcmp(e + 4, kBlank, sizeof kBlank) == 0;
}

bool read_modules(FILE* f, std::vector<Module>& modules) {
  bool revision_seen = false;
  char line[kTextLineSize];
  while (next_entry_line(f, line, "#")) {
    // Only this copy is lowered; the parser gets the original line, so names keep their case. A
    // line with "revision" anywhere in it is taken as a revision line, not as an entry.
    std::string lower(line);
    strtolwr(&lower[0]);
    if (lower.find("revision") != std::string::npos) {
      if (revision_value(line) != kModulesRevision) {
        print_msg("Module file revision is not supported\n", 1);
        return false;
      }
      revision_seen = true;
      continue;
    }
    // Entries above the revision line are passed over without a message.
    if (!revision_seen) continue;
    std::string name, oui, pn;
    if (tcl_al_parse_module_line(line, name, oui, pn) != 0) {
      print_msgf(1, "Module file incorrect format: in line [%s]\n", without_line_end(line).c_str());
      print_msg(
          "Module file incorrect format: should include vendor_name, vendor_oui(xx-xx-xx) , "
          "part_number\n",
          1);
      return false;
    }
    if (name.size() > kModuleFieldSize) {
      print_msgf(1, "Module file error: vendor_name string length is longer than %u\n",
                 kModuleFieldSize);
      return false;
    }
    if (pn.size() > kModuleFieldSize) {
      print_msgf(1, "Module file error: vendor_pn string length is longer than %u\n",
                 kModuleFieldSize);
      return false;
    }
    Module m;
    if (oui != "*") {
      unsigned a = 0, b = 0, c = 0;
      // "00-01-9c" gives 0, 1 and 156. The upper bounds matter even with two-character fields: %x
      // accepts a sign, so "-1" converts to a huge unsigned value.
      if (sscanf(oui.c_str(), "%2x-%2x-%2x", &a, &b, &c) != 3 || a > 255 || b > 255 || c > 255) {
        print_msg("Module file error: vendor_oui incorrect format. Should be XX-XX-XX (in hex)\n",
                  1);
        return false;
      }
      m.oui[0] = static_cast<uint8_t>(a);
      m.oui[1] = static_cast<uint8_t>(b);
      m.oui[2] = static_cast<uint8_t>(c);
      m.flags |= kModuleHasOui;
    }
    // A line with a name and part number but "*" as OUI gets flags 1 + 4 = 5. The "*" text is
    // still stored below, so "*, *, *" with flags 0 is not mistaken for the end entry.
    if (name != "*") m.flags |= kModuleHasName;
    if (pn != "*") m.flags |= kModuleHasPartNumber;
    copy_padded(m.name, name);
    copy_padded(m.part_number, pn);
    // The cap of 32 leaves out the end entry, so an image holds up to 33.
    if (modules.size() >= kModulesMaxLines) {
      print_msg("Module file exceeded number of supported modules\n", 1);
      return false;
    }
    modules.push_back(m);
  }
  return true;
}

// The uncommented revision line must stay ahead of the entries, or read_modules would skip them
// when the file is read back.
const char* const kModulesHeader[] = {
    "##################################################",
    "#           APPROVED SFP+ MODULES LIST           #",
    "##################################################",
    "# Revision for future enhancements. Currently, only revision 1 is supported",
    "revision = 1",
    "# Each Comment line starts with \"#\" ",
    "# Enter the following 3 required fields separated by coma \",\" ",
    "# 1) Vendor Name [module eeprom Address A0h; 0x14h-0x23h]",
    // One line of the file, longer than a source line.
    ("# 2) OUI: 3 hex single bytes (dual nibble) numbers in xx-xx-xx format; [module eeprom "
     "Address A0h; 0x25h-0x27h]"),
    "# 3) Vendor Part Number [module eeprom Address A0h; 0x28h-0x37h]",
    "#",
    "# It is possible to replace a parameter with \"*\" to indicate any value is",
    "# acceptable",
    "#",
    "#examples:",
    "# Full description:",
    "#JDSU, 00-01-9c, PLRXPLSCS4321N",
    "# The same without explicitly stating the OUI:",
    "#JDSU, *, PLRXPLSCS4321N",
    "# All JDSU modules are acceptable:",
    "#JDSU, *, *",
};

int write_modules(FILE* f, const uint8_t* image, uint32_t revision, uint32_t count) {
  for (const char* line : kModulesHeader) fprintf(f, "%s\n", line);
  printfWrapper("info: modules image revision = %d\n", static_cast<int>(revision));
  printfWrapper("info: module image includes %d modules \n", static_cast<int>(count));
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = image + 8 + kModuleEntrySize * i;
    // The blank entry that ends every list is no module: written out, it
    // would make the file unreadable (a line without a part number).
    if (is_end_entry(e)) continue;
    const std::string name = trimmed_field(e + 4);
    const std::string pn = trimmed_field(e + 24);
    // The flags are not consulted: three zero bytes mean any OUI, so an explicit 00-00-00 comes
    // out as "*".
    if (e[20] || e[21] || e[22]) {
      fprintf(f, "%s , %02x-%02x-%02x , %s\n", name.c_str(), e[20], e[21], e[22], pn.c_str());
    } else {
      fprintf(f, "%s , * , %s\n", name.c_str(), pn.c_str());
    }
  }
  return 0;
}

}  // namespace

int strtolwr(char* text) {
  // The cast is needed because tolower is undefined for negative values other than EOF, which a
  // plain char can hold. Null text is left alone.
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return 0;
}

int strtoupr(char* text) {
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return 0;
}

// The outputs stay untouched when a comma is missing, but are already set when 1 is returned for
// an empty field.
int tcl_al_parse_module_line(const char* line, std::string& vendorName, std::string& oui,
                             std::string& partNumber) {
  if (!line) return 1;
  const char* c1 = strchr(line, ',');
  if (!c1) return 1;
  const char* c2 = strchr(c1 + 1, ',');
  if (!c2) return 1;
  vendorName = remove_white_spaces(line, static_cast<size_t>(c1 - line));
  oui = remove_white_spaces(c1 + 1, static_cast<size_t>(c2 - c1 - 1));
  partNumber = next_word(c2 + 1);
  return vendorName.empty() || oui.empty() || partNumber.empty() ? 1 : 0;
}

uint8_t* tcl_al_read_fmodules(const char* path, uint32_t* length) {
  if (length) *length = 0;
  uint32_t size = 0;
  uint8_t* image = read_text_image(path, [&size](FILE* f) -> uint8_t* {
    std::vector<Module> modules;
    if (!read_modules(f, modules)) return nullptr;
    modules.push_back(Module());  // the blank entry that ends the list
    const uint32_t count = static_cast<uint32_t>(modules.size());
    // At most 33 entries, so 8 + 40 * 33 = 1328 bytes. calloc also zeroes byte 23 of each entry,
    // which no copy below writes and is_end_entry expects to be zero.
    uint8_t* built = static_cast<uint8_t*>(calloc(8 + kModuleEntrySize * count, 1));
    if (!built) return nullptr;
    put_u32(built, kModulesRevision);
    put_u32(built + 4, count);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* e = built + 8 + kModuleEntrySize * i;
      put_u32(e, modules[i].flags);
      memcpy(e + 4, modules[i].name, kModuleFieldSize);
      memcpy(e + 20, modules[i].oui, 3);
      memcpy(e + 24, modules[i].part_number, kModuleFieldSize);
    }
    size = 8 + kModuleEntrySize * count;
    return built;
  });
  if (image && length) *length = size;
  return image;
}

int tcl_al_write_fmodules(const char* path, const uint8_t* image, uint32_t length) {
  if (!path || !image || length < 8) return 1;
  const uint32_t revision = formats::ByteView::load_be32(image);
  const uint32_t count = formats::ByteView::load_be32(image + 4);
  // The count includes the end entry: one module and its end entry need 88 bytes. Spare bytes
  // behind the last entry are accepted.
  if (8 + static_cast<uint64_t>(kModuleEntrySize) * count > length) {
    print_msg("Parsing modules image failed ! module count exceeds the image\n", 1);
    return 1;
  }
  return write_text_image(path, "Module",
                          "Parsing modules image failed ! output file allready exists\n",
                          [&](FILE* f) { return write_modules(f, image, revision, count); });
}

void os_if_change_color(uint8_t colour, uint8_t kind) {
  printf("\x1b[%u%um", static_cast<unsigned>(kind), static_cast<unsigned>(colour));
  // The sequence carries no newline, so without the flush it could sit in the buffer while other
  // output reaches the terminal first.
  fflush(stdout);
}

// Resets all text attributes, not just the colour.
void os_if_restore_color() {
  fputs("\x1b[0m", stdout);
  fflush(stdout);
}

void dg_os_change_color(uint8_t colour, uint8_t kind) { os_if_change_color(colour, kind); }
void dg_os_restore_color() { os_if_restore_color(); }
void sc_change_color(uint8_t colour, uint8_t kind) { os_if_change_color(colour, kind); }
void sc_restore_color() { os_if_restore_color(); }
