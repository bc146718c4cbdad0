// NVM-configuration option lists of the fourth generation: the option-list
// road (the driver's ethtool dump channel, else the debugfs tests node) and
// the legacy road that edits the nvm_cfg1 image itself.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "ov_nvm_cfg_option.h"

namespace w8options {

// The options the partitioning reader fetches one by one.
struct OptionRow {
  uint32_t id;
  uint32_t scope;   // 1 global, 2 port, 3 function
  uint32_t length;  // bytes
  uint32_t reserved;
};
constexpr uint32_t kScopeGlobal = 1, kScopePort = 2, kScopeFunc = 3;
extern const OptionRow nvm_option_list[31];

// Debugfs flags of the option commands.
constexpr int kFlagsFirstRead = 18, kFlagsRead = 16, kFlagsClose = 8, kFlagsWrite = 30,
              kFlagsRestore = 33;
constexpr int kCloseOption = 9;
// Ethtool dump channel: the read-option command and the reply cap.
constexpr uint32_t kReadOption = 1;
constexpr uint32_t kMaxReply = 256;

}  // namespace w8options

uint32_t os_if_push_data_cmd_ethtool(const char* ifname, uint32_t value);
// Pending reply length into *length; with data, the reply bytes (at most
// capacity) into buffer and their count into *length.
uint32_t os_if_pull_data_cmd_ethtool(const char* ifname, uint8_t* buffer, uint32_t capacity,
                                     uint32_t* length, bool data);
// The five-request read of one option; buffer holds 256 bytes.
uint32_t get_nvm_cfg_option_ethtool(const char* ifname, uint32_t command, uint32_t option,
                                    uint32_t entity, uint32_t* length, uint8_t* buffer);
uint32_t ov_finchp_set_nvm_cfg_option_internal(ADAPTER_INFO* record, uint32_t option,
                                               uint32_t flags, uint32_t entity, uint32_t piece,
                                               uint32_t piece_length, uint32_t offset);
uint32_t ov_finchp_get_nvm_cfg_option(ADAPTER_INFO* record, uint32_t option, int flags,
                                      uint32_t entity, uint8_t* buffer, uint32_t length);
uint32_t ov_finchp_set_nvm_cfg_list_ethtool(ADAPTER_INFO* record, uint32_t count,
                                            _OV_NVM_CFG_OPTION* rows);
