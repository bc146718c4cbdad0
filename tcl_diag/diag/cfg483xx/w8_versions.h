// Version reading and the pre-upload checks of W8 images, the boot-agent
// (option-ROM chain) versions, and the version of a firmware file.
// Buffers are always passed with their length: nothing reads past it.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "engine/engine_callback.h"

struct uba_versions_t {
  uint32_t new_ver[9];
  uint32_t nvm_ver[9];
  const char* names[9];
  uint32_t uefi_version;
  uint32_t uba_version;
  uint32_t size_code;
};
extern uba_versions_t g_uba_versions;
extern uint32_t g_mfw_version[4];

// Where image bytes come from: the NVM at base, or a buffer of length bytes.
struct ImageSource {
  bool from_buffer;
  uint32_t nvm_base;
  const uint8_t* buffer;
  uint32_t length;
  // 0 or -1 (outside the buffer, or a failed NVM read).
  int read(uint32_t offset, void* out, uint32_t byte_count) const;
  int word(uint32_t offset, uint32_t* value) const;
};

int get_running_mfw(Tcl_Interp* interp, int64_t* version, int64_t* bundle);
int get_4part_pci_ids(Tcl_Interp* interp, uint32_t* vid, uint32_t* did, uint32_t* svid,
                      uint32_t* ssid);
void get_uba_efi_mfw_versions_w8(char* uba, char* efi, char* mfw);
// text receives at least 256 bytes.
void read_fw_version(const ImageSource& source, uint32_t type, char* text);
int check_versions(const uint8_t* header, const uint8_t* data, uint32_t data_length,
                   const uint8_t* dir, bool validate);
int validate_image_version(uint32_t type, const char* nvm_text, const char* new_text);
int validate_uba_image_version(uint32_t nvm_offset, const uint8_t* buffer, uint32_t length);
int get_romimg_vers(const ImageSource& source, uint32_t versions[9], const char* names[9]);
int get_new_efi_version(const ImageSource& source, uint32_t offset, uint32_t size,
                        uint32_t* version);
int get_tim_version(const uint8_t* dir, uint32_t bundle, uint32_t* version);
int get_tim_version_from_mfw(const uint8_t* bundle, uint32_t length, uint32_t* version);
// "%d.%d.%d" of bytes 3, 2, 1 of version on a W7 chip, else of bytes 2, 1,
// 0 (at most 12 bytes with the terminator); a null text is left alone.
// Returns text.
char* get_formated_nvm_mbi_version(uint32_t version, char* text);
// The MBI version and date words of a 10G line NVM, from its extended
// shared image; an absent image leaves both alone. 0, or the failing
// lookup's or read's status.
int get_mbi_version(uint32_t* version, uint32_t* date);
// 1 when the file carries a version (text "v%d.%d.%d", 256 bytes), else 0.
int getFwFileVerStr(NVM_INTERFACE rec, const char* path, uint32_t kind, char* text);
// The same over bytes already read.
int fw_file_version(const uint8_t* file, uint32_t size, uint32_t kind, char* text);
