// "_dump": NVM contents of a 10G line or fourth-generation adapter into a
// new file, whole, as a range or as one image, raw or as a text file; and
// the text files of the W8 iSCSI and FCoE boot-configuration images.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

int tcl_al_nvm_dump_cmd(ClientData client_data, Tcl_Interp* interp, int objc,
                        Tcl_Obj* const objv[]);

// Images of length bytes whose 32-bit words are big-endian; a new file
// (never over an existing one): 0 or 1.
int write_iscsi_cfg_text_file(const char* path, const uint8_t* image, uint32_t length);
int write_fcoe_cfg_text_file(const char* path, const uint8_t* image, uint32_t length);

// The texts those files hold (what the console also gets).
std::string iscsi_cfg_text(const uint8_t* image, uint32_t length);
std::string fcoe_cfg_text(const uint8_t* image, uint32_t length);

// Text pieces of the boot-configuration files, from count words (as the NVM
// read returns them) appended to text with label before the first character.
void print_name(std::string& text, const char* label, const uint32_t* words, uint32_t count);
void print_addr(std::string& text, const char* label, const uint32_t* words, uint32_t count);
void print_ipv6_addr(std::string& text, const char* label, const uint32_t* words,
                     uint32_t count);

// The 46020 fill words: the first count bytes of *buffer become blocks of
// 256 bytes (512 on an NVM of 2 MB or more), each followed by 8 bytes of
// fill word (16 after a 512-byte block); *buffer is replaced and count
// updated. 0, or 1 when no memory (buffer and count unchanged).
int atmel_8B_append(Tcl_Interp* interp, uint8_t** buffer, uint64_t nvm_size, uint32_t* count);
// The bytes the fill words add to count bytes on an NVM of nvm_size bytes.
uint64_t atmel_fill_bytes(uint64_t nvm_size, uint32_t count);

// count bytes from offset in 4096-byte pieces, 2 ms apart; 0 or 1.
int common_nvm_read_nvram_wrapper(uint32_t offset, uint32_t* buffer, uint32_t count, bool swap);
