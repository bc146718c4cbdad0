// Secure NVM access of the fourth generation: every NVM read, upload and
// file deletion is a command to the management firmware (MCP), carried by
// the driver either as a small file under /lib/firmware that it is asked to
// flash, or as an ethtool EEPROM request whose magic is the command word.
// The calls the rest of the library uses are declared in family483xx.h.
#pragma once

#include <cstdint>
#include <string>

#include "ov_nvm_cfg_option.h"
#include "host/adapter.h"

namespace w8nvm {

// MCP command words (the EEPROM magic of the old transport).
constexpr uint32_t kCmdFileBegin = 0x10000;
constexpr uint32_t kCmdPutFileData = 0x20000;
constexpr uint32_t kCmdPutPhyData = 0x2A0000;
constexpr uint32_t kCmdReadNvm = 0x50000;
constexpr uint32_t kCmdDeleteFile = 0x80000;
constexpr uint32_t kCmdFetchResponse = 0xFFFFFF00;

// Upload kinds of the begin command.
constexpr uint32_t kKindMfw = 1, kKindImage = 2, kKindMbi = 3;

// Flash-file head and record words.
constexpr uint32_t kFileSignature = 0x12435687;
constexpr const char* kFirmwareDir = "/lib/firmware/";

// The upload-start record of OVmapiSecureNvmUpgradeStartEx.
constexpr uint32_t kBeginExVersion = 1;

// Next numbers of the four writers' file names (0 at load, never reset).
struct FileCounters {
  uint32_t begin = 0;     // "nvm_putfile-<pid>-%u" by the begin writer
  uint32_t begin_v2 = 0;  // "nvm_putfile-<pid>-%u" by the versioned begin writer
  uint32_t data = 0;      // "nvm_write-<pid>-%u"
  uint32_t nvmcfg = 0;    // "nvm_cfgfile-<pid>-%u"
};
FileCounters& file_counters();

// The name (without the folder) of an upload file: the stem, this process's
// id and the writer's number.
std::string upload_name(const char* stem, uint32_t number);

}  // namespace w8nvm

// One EEPROM-magic request; with read set the driver's bytes come back into
// buffer. 0, 1 (no memory), 5 (a length that does not fit a request) or 28.
uint32_t os_if_send_flash_ethtool_cmd(const char* ifname, uint32_t command, uint32_t offset,
                                      uint8_t* buffer, uint32_t length, bool read);
// One ETHTOOL_FLASHDEV request for the named file under /lib/firmware: 0 or 28.
uint32_t os_if_send_flash_file_ethtool_cmd(const char* ifname, const char* file,
                                           uint32_t name_length);
// 0 for a success response, else 1 after logging its text.
uint32_t analyze_nvm_rsp(uint32_t response);
// Whether the driver exposes NVM through EEPROM requests (flag 1) or not
// (0); the first answer serves the process. 0, 28 or 235.
uint32_t ov_check_nvram_access_support(const char* ifname, int* flag);
// The NVM read without the access probe: 0, 1, 5, 28 or 59.
uint32_t nvm_read(const char* ifname, uint32_t offset, uint32_t length, uint8_t* buffer);
uint32_t secure_nvm_write_data(const char* ifname, uint32_t command, uint32_t offset,
                               const uint8_t* data, uint32_t length);
uint32_t secure_nvm_write_data_phy(const char* ifname, uint32_t command, uint32_t offset,
                                   const uint8_t* data, uint32_t length);
// Polls the external PHY upgrade status in the MCP public area: 0 success, 1 failure.
uint32_t w8_ext_phy_upgrade_status(ADAPTER_INFO* record, uint32_t* result);

// Flash-file writers: write one file, flash it, remove it.
uint32_t ethtool_file_upload_begin(const char* ifname, uint32_t kind);
uint32_t ethtool_file_upload_begin_v2(const char* ifname, uint32_t kind, uint32_t mbi_size);
uint32_t ethtool_file_upload_data(const char* ifname, const uint8_t* data, uint32_t length);
// The bytes of the NVM-configuration file for the rows; false for a row
// whose length does not fit the file's one-byte field or the row's value.
bool build_nvm_cfg_file(uint32_t count, const _OV_NVM_CFG_OPTION* rows, std::string& out);
// Writes the NVM-configuration file at path: 0, 5 (null path or rows) or 106.
uint32_t create_nvm_cfg_file_to_upload(const char* path, uint32_t count,
                                       const _OV_NVM_CFG_OPTION* rows);
uint32_t ethtool_file_upload_nvmcfg(const char* ifname, uint32_t count,
                                    const _OV_NVM_CFG_OPTION* rows);
