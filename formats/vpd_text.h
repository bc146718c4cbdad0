// The VPD text file: a revision, the declared VPD-R size, the product name
// and one line per keyword. Also the small text helpers the module-list and
// HW_SET files share with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Reads a VPD text file into a new VPD image (release it with free()), or
// null. serialNumber replaces or adds the SN keyword; value replaces the
// text of the keyword named valueKeyword. legacy: the create_vpd_image form
// and size = S + 4; else the W8 form and size = S.
uint8_t* tcl_al_read_vpd_text_file(const char* path, uint32_t& size, const char* serialNumber,
                                   const char* value, const char* valueKeyword, int legacy);
// Writes a new text file from an image of size bytes (revision word
// included) whose words are in host order; converts them to big-endian in
// place. 0 or 1.
int tcl_al_write_vpd_text_file(const char* path, uint8_t* image, uint32_t size);
// The VPD image of a built-in template text, in W8 form, with the serial
// number as SN and valueV4 as the text of V4; null for a null template.
uint8_t* get_default_vpd_data(const char* templateText, uint32_t& size, const char* serialNumber,
                              const char* valueV4);
// The size of a region line [REGION=VPD-R, size]; 0, or 1 when a part is
// missing or the number is not a non-negative decimal.
int tcl_al_get_vpd_r_size(const char* line, int& size);
// Splits Name=Type,"Data" (blanks around each part removed); 1 when a part
// is missing or nothing follows the closing quote.
int tcl_al_parse_vpd_line(const char* line, std::string& name, std::string& type,
                          std::string& data);
// 0 when the name is a VPD field name; upper-cases name in place.
int verify_vpd_field_name(char* name);
// Copies the first length characters of text (up to a NUL) without blanks
// at both ends into out, which holds length + 1 bytes.
void remove_white_spaces(const char* text, size_t length, char* out);
std::string remove_white_spaces(const char* text, size_t length);
// Writes text to a new file (O_EXCL, no link followed, 0600): 0, 2 for a
// null text, 50 when the file cannot be created or written.
int write_text_file(const char* path, const char* text);

// Creates an output text file as a new file (O_EXCL, no link followed,
// 0600). Null, with errno EEXIST when anything has that name already, when
// it cannot be created.
FILE* open_output_text_file(const char* path);
// Writes text padded with blanks to width, then a line feed.
void write_padded_line(FILE* f, const char* text, size_t width);

// Lines of the text files are read in pieces of up to this size less one.
constexpr size_t kTextLineSize = 1024;
// Reads on to the next entry line: one holding '=' or ',' that does not
// start with one of comment_marks. False at the end of the file.
bool next_entry_line(FILE* f, char (&line)[kTextLineSize], const char* comment_marks);
// The line without its line end.
std::string without_line_end(const char* line);
// The hexadecimal number after the line's '=' (blanks skipped); 0 without one.
unsigned long revision_value(const char* line);
// The word at text after its leading blanks: up to a blank or the line end.
std::string next_word(const char* text);

// Opens path (it must be readable and writable) and hands it to read, which
// builds the image. Null when the file cannot be opened or read throws.
uint8_t* read_text_image(const char* path, const std::function<uint8_t*(FILE*)>& read);
// Creates the output text file and hands it to write. 1 when it cannot be
// created, already exists (exists_message is printed), write fails or
// throws, or it cannot be closed; on success "<what> image was parsed
// succesfully into <path>" is printed and 0 returned.
int write_text_image(const char* path, const char* what, const char* exists_message,
                     const std::function<int(FILE*)>& write);
