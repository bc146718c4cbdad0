// The engine's version texts and upgrade version rules for the images of a
// 10G line NVM. Image buffers carry their length in bytes.
#pragma once

#include <cstdint>

#include "formats/nvm46020_version_text.h"

// Source 0: base is the image's NVM offset; source 1: base is the address
// of an image buffer of size bytes (host-order words).
int common_nvm_fw_ver_string(uint64_t base, const char* name, char* text, uint32_t source,
                             uint64_t size = 0);
int common_nvm_get_romimg_vers(uint32_t source, uint64_t base, uint64_t size,
                               uint32_t versions[nvm46020::kRomSlots],
                               const char* names[nvm46020::kRomSlots]);
int common_nvm_get_new_efi_version(uint32_t source, uint64_t base, uint64_t size,
                                   uint32_t rom_offset, uint32_t rom_length, uint32_t* version);
int common_nvm_read_mfw_version(char* text, uint32_t size);
int common_nvm_read_uba_efi_versions(char* uba_text, char* efi_text, uint32_t size);

// 0 when the new image may replace the one in NVM, -1 when refused.
int common_nvm_image_version_validation(const char* name, const char* nvm_text,
                                        const char* new_text);
int common_nvm_image_uba_version_validation(uint64_t nvm_offset, uint64_t new_image,
                                            uint64_t new_size);
