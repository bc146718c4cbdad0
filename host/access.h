// What an adapter's driver can do, and the roads to its registers: the BAR 0
// page through the physical-memory window, the velkx driver's debugfs
// "tests" node, the configuration-space register window, an ethtool EEPROM
// request carrying the register-access selector, and the private requests
// of the old driver interface. Also the one sender of a request to an
// adapter's interface and the MII (PHY) register paths.
#pragma once

#include <cstdint>

#include "host/adapter.h"

// Magic of an EEPROM request that new velkx drivers take as a register access.
constexpr uint32_t kVelkxRegAccessMagic = 0x5245474Bu;
// The NVRAM's bootstrap signature, as bytes in NVM order.
constexpr uint32_t kNvmBootstrapMagic = 0x669955AAu;
// The old private driver interface.
constexpr unsigned long kPrivateDriverRequest = 0x89F7;  // SIOCDEVPRIVATE + 7
enum : uint32_t {
  kPrivSuspend = 6,
  kPrivResume = 7,
  kPrivRegRead = 8,
  kPrivRegWrite = 9,
  kPrivMemRead = 10,
  kPrivMemWrite = 11,
  kPrivInterruptTest = 16,
  kPrivSetLoopback = 20,
  kPrivLoopbackTest = 37,
};

// Driver predicates (exact driver names).
bool CanLyntDoEthtool(const ADAPTER_INFO* record);
bool IsNicSupported(const ADAPTER_INFO* record);
// The support check of diagnostic mode, of the calls that need it and of
// the device-enable call: the supported drivers, and the 1G line's own
// drivers (lynt, tsx2130) on a record that carries the family 2130 code,
// which is the one road by which that family's diagnostics are reached.
bool IsDiagNicSupported(const ADAPTER_INFO* record);
bool CanDoEthtool(const ADAPTER_INFO* record);
bool CanGetEthtoolLink(const ADAPTER_INFO* record);
bool IsDriverSupportingLpBk(const ADAPTER_INFO* record);

bool IsDeviceInD0State(const ADAPTER_INFO* record);
// 1024 bytes of configuration space into buffer: 0, or 1 when unreadable.
int ov_read_pci_config_space(const ADAPTER_INFO* record, uint8_t* buffer);
// One request to the record's interface; data begins with the interface
// name (an ifreq). 0 or 28, with the errno in *error.
uint32_t DoNicIOCTL(ADAPTER_INFO* record, unsigned long request, void* data, int* error);

bool KQRegRd(ADAPTER_INFO* record, uint32_t offset, uint32_t* value);
bool KQRegWr(ADAPTER_INFO* record, uint32_t offset, uint32_t value);
bool KQMemRd(ADAPTER_INFO* record, uint32_t address, uint32_t* value);
bool KQMemWr(ADAPTER_INFO* record, uint32_t address, uint32_t value);
bool KQPciCfgRd(ADAPTER_INFO* record, uint32_t offset, uint32_t* value);
bool EthtoolRegRd(ADAPTER_INFO* record, uint32_t offset, uint32_t* value);
bool EthtoolMemRd(ADAPTER_INFO* record, uint32_t offset, uint32_t* value);
bool EthtoolRegWr(ADAPTER_INFO* record, uint32_t offset, uint32_t value);
bool EthtoolMemWr(ADAPTER_INFO* record, uint32_t offset, uint32_t value);
bool ReadTsxReg(ADAPTER_INFO* record, uint32_t offset, uint32_t* value);
bool WriteTsxReg(ADAPTER_INFO* record, uint32_t offset, uint32_t value);

uint32_t w7_reg_read_dbgfs(ADAPTER_INFO* record, uint32_t offset, uint32_t* value);
uint32_t w7_reg_write_dbgfs(ADAPTER_INFO* record, uint32_t offset, uint32_t value);
uint32_t reg_w7iread(ADAPTER_INFO* record, uint32_t offset, uint32_t* value);
uint32_t velkx_reg_dbgfs_support(ADAPTER_INFO* record);
bool check_new_ethtool_interface(ADAPTER_INFO* record);
uint32_t os_if_send_reg_ethtool_cmd(const char* ifname, uint32_t magic, uint32_t offset,
                                    uint8_t* buffer, bool read);

// MII registers: 1 done, 0 not; the selectors answer 36 for a record that
// is neither ethtool-capable nor of family 2130.
uint32_t EthtoolPhyWr(ADAPTER_INFO* record, uint32_t reg, uint32_t value);
uint32_t EthtoolPhyRd(ADAPTER_INFO* record, uint32_t reg, uint32_t* value);
uint32_t KQPhyWr(ADAPTER_INFO* record, uint32_t reg, uint32_t value);
uint32_t KQPhyRd(ADAPTER_INFO* record, uint32_t reg, uint32_t* value);
ORVN_C_EXPORT uint32_t OVmapiPhyWr(ADAPTER_INFO* record, uint32_t reg, uint32_t value);
ORVN_C_EXPORT uint32_t OVmapiPhyRd(ADAPTER_INFO* record, uint32_t reg, uint32_t* value);

// Once per process: does the velkx driver answer register-access EEPROM
// requests (0 not known, 1 yes, 2 no), and has it a debugfs tests node
// (0 not known, 1 present, 2 absent).
extern uint32_t w7_new_driver;
extern uint32_t w7_debugfs_flag;

// "p" followed by the name, cut to the 16-byte name field.
void PrefixedIfName(const char* name, char out[16]);
