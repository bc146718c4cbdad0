// What the 10G line engine's readers need of the rest of the library, kept
// out of the fuzz target: the engine log, the console, the VPD block
// helpers, the OEM adapter lists and the record of the facade call in
// progress.
#include <cstdarg>

#include "Log/qndl_debug.h"
#include "formats/vpd_block.h"
#include "engine/engine_callback.h"
#include "engine/engine_console.h"

NVM_INTERFACE* gpIVm2Nvm = nullptr;

LogLineno::LogLineno(const char* path, int line) : m_file(path), m_line(line) {}
void LogLineno::Print(unsigned int, const char*, ...) {}
void printfWrapper(const char*, ...) {}
void dg_get_vpd_info(_vpd_info_t*, const uint8_t*, int) {}
bool dg_set_vpd_info(const _vpd_info_t*, uint8_t*) { return false; }
void dg_vpd_set_defaults(_vpd_info_t*, uint32_t) {}
void common_nvm_get_vpd_info(_vpd_info_t*, const uint8_t*, int) {}
bool common_nvm_set_vpd_info(const _vpd_info_t*, uint8_t*) { return false; }
// The OEM adapter lists are product data, not outside bytes.
bool common_nvm_is_oem_npar_device(uint16_t, uint16_t, uint16_t) { return false; }
