// Chip registers and the management firmware's shared memory of the fourth
// generation: one register read over three roads (the BAR0 window mapped
// from /dev/mem, the driver's debugfs tests node, the indirect window in PCI
// configuration space), the running nvm_cfg1 and the MCP public area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/adapter.h"

namespace w8regs {

constexpr uint32_t kMcpPublicPointer = 0x8C20;  // public area = value OR 0xE00000
constexpr uint32_t kMcpPublicBase = 0xE00000;
constexpr uint32_t kNvmCfgDescriptor = 0x8C80;  // descriptor + 4: nvm_cfg1 offset from 0xE20000
constexpr uint32_t kSharedBase = 0xE20000;
constexpr uint32_t kChipNum = 0x976C;
constexpr uint32_t kVauxPresent = 0x9760;       // MISCS_REG_VAUX_PRESENT
constexpr uint32_t kPortAccessCheck = 0x9778;

// The movable 4 KB register window (PTT 0) in BAR0.
constexpr uint32_t kWindowRegister = 0x0;
constexpr uint32_t kWindowData = 0x1000;
constexpr uint32_t kWindowSpan = 0x1000;

// Indirect window in configuration space: address and data offsets.
constexpr uint32_t kRookIndirectAddr = 120, kRookIndirectData = 128;
constexpr uint32_t kIndirectAddr = 224, kIndirectData = 228;

// An offsize word of the public area: start (low half x 4 + 0xE20000) and
// size in bytes (high half x 4).
inline uint32_t section_address(uint32_t offsize) { return (offsize & 0xFFFFu) * 4 + kSharedBase; }
inline uint32_t section_size(uint32_t offsize) { return (offsize >> 16) * 4; }

// The MCP public data record (the caller's zeroed 16648-byte buffer).
constexpr size_t kPublicDataSize = 16648;
constexpr size_t kGlobalAt = 1760, kGlobalMax = 56;
constexpr size_t kPathAt = 1816, kPathWords = 10, kPaths = 2;
constexpr size_t kPortAt = 1896, kPortMax = 3208, kPorts = 4;
constexpr size_t kFuncAt = 14728, kFuncMax = 120, kFuncs = 16;
// Words of public_global and public_port used by the back-end.
constexpr size_t kGlobalMfwVersion = 6 * 4, kGlobalBundleId = 7 * 4, kGlobalTemperature = 20;
constexpr size_t kPortLinkStatus = 4, kPortMediaInfo = 528;

// Debugfs register road: 0 not probed, 1 usable, 2 not usable (process-wide).
extern int debugfs_flag;
// Hardware-function selectors; 1 moves the window into the upper half of BAR0.
extern int g_hwfn;
extern int g_last_hwfn;

// Index of a PCI function's record in the firmware's per-function tables:
// the function itself on Finch and FinchP, interleaved on Rook (0, 1, 2, 3
// give 0, 8, 1, 9). Not the configuration engine's nvm_cfg1::shmem_func.
uint32_t SHMEM_FUNC(const ADAPTER_INFO* record, uint32_t unused, uint32_t pci_function);

}  // namespace w8regs

uint32_t reg_read_dbgfs(ADAPTER_INFO* record, uint32_t address, uint32_t* value);
uint32_t check_regread_dbgfs_support(ADAPTER_INFO* record);
uint32_t reg_read_v2(ADAPTER_INFO* record, uint32_t address, uint32_t* words, uint32_t bytes);
uint32_t reg_write(ADAPTER_INFO* record, uint32_t address, uint32_t value);
uint32_t get_nvm_cfg_addr(ADAPTER_INFO* record, uint32_t* address);
uint32_t get_nvm_cfg1_addr(ADAPTER_INFO* record, uint32_t* address);
// The running nvm_cfg1 (4240 bytes) from firmware memory; 1 for a null buffer.
uint32_t read_nvm_cfg1(ADAPTER_INFO* record, uint8_t* buffer);
uint32_t get_mcp_public_base_addr(ADAPTER_INFO* record, uint32_t* address);
// Fills the 16648-byte public data record; 1 for a null record.
uint32_t read_mcp_public_data(ADAPTER_INFO* record, uint8_t* data);
