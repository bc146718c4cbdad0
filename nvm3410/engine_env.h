// What every family 3410 engine routine asks of the callback record: the
// adapter variables, the device selector, the result text and the engine
// code. Kept in one place so the routines read as their steps.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

#include "engine/engine_callback.h"

namespace nvm3410 {

// Engine codes of this family.
enum EngineCode : int {
  kCodeUsage = 2,
  kCodeNotApplicable = 3,
  kCodeReadFailed = 4,
  kCodeNoAdapter = 7,
  kCodeNoImageFile = 13,
  kCodeChipNotSupported = 16,
  kCodeUpdateFailed = 18,
  kCodeChecksum = 21,
  kCodeImageMismatch = 22,
  kCodeNoDirEntry = 25,
  kCodeFileFormat = 26,
  kCodeNoSpace = 27,
  kCodeDirNotFound = 30,
  kCodeDirUpdate = 31,
  kCodeNoMemory = 34,
  kCodeSameOrOlder = 35,
  kCodeUnknownMedium = 48,
  kCodeBadOmx = 68,
  kCodeProgramming = 70,
  kCodeBootstrapUpdate = 71,
  kCodeNoIdsInImage = 94,
};

// ::toe(name) as an integer through the record; false when missing.
bool toe_int(const NVM_INTERFACE& rec, const char* name, uint32_t* value);
// ::toe(name) as its text; empty when missing.
std::string toe_text(const NVM_INTERFACE& rec, const char* name);
// ::toe(BOARD), 0 when missing.
uint32_t board_of(const NVM_INTERFACE& rec);
// 3414, 3418 and 46052 carry two ports on one NVM.
bool is_dual_port(uint32_t board);
// True when the port-1 fields are to be used (the selected-port rule).
bool use_port1(const NVM_INTERFACE& rec, uint32_t board);

// Looks up "DEV" and releases the virtual NVM; false when the selector is
// missing.
bool prepare_device(const NVM_INTERFACE& rec, uint32_t* dev);

// Appends text to the interpreter result (nothing without an interpreter).
void append_result(const NVM_INTERFACE& rec, const std::string& text);
// Reports an engine code through the record.
void report(const NVM_INTERFACE& rec, int code);
// Both: the code, then the text.
void fail(const NVM_INTERFACE& rec, int code, const std::string& text);
void flush(const NVM_INTERFACE& rec);

// NVM access with the swap flag set (host values of the big-endian words).
bool nvm_read32(const NVM_INTERFACE& rec, uint32_t dev, uint32_t offset, uint32_t* value);
bool nvm_write32(const NVM_INTERFACE& rec, uint32_t dev, uint32_t offset, uint32_t value);
bool nvm_read_blk(const NVM_INTERFACE& rec, uint32_t dev, uint32_t offset, uint32_t bytes,
                  uint32_t* words);
// Writes a copy: the record's block write swaps the buffer it is given.
bool nvm_write_blk(const NVM_INTERFACE& rec, uint32_t dev, uint32_t offset, uint32_t bytes,
                   const uint32_t* words);

// The other-port flag of the configuration commands.
extern uint8_t g_other_function;

}  // namespace nvm3410
