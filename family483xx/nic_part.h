// NIC partitioning of the fourth generation: the FinchP option snapshot
// that gathers the partitioning options for every entity, its readers and
// its comparison for the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/adapter.h"
#include "ov_nvm_cfg_option.h"

// Every value a u32 (8-byte options take two words); entity arrays are
// indexed by port (0-3) or function slot (0-15).
struct NicPartNVMCfgValues {
  uint32_t unused0;
  uint32_t glob_device_caps;          // 117
  uint32_t sriov_enable;              // 70
  uint32_t mf_mode;                   // 9
  uint32_t unused16[2];
  uint32_t dcb_setting;               // 26
  uint32_t unused28[6];
  uint32_t uba_rom_enabled[4];        // 59
  uint32_t uba_prompt_hidden[4];      // 63
  uint32_t uba_setup_delay[4];        // 61
  uint32_t uba_hot_key[4];            // 62
  uint32_t mfw_link_speed[4];         // 31
  uint32_t mfw_speed_mask[4];         // 28
  uint32_t option22[4];               // 22
  uint32_t magic_packet_wol[4];       // 23
  uint32_t drvr_flow_control[4];      // 30
  uint32_t default_enabled_protocol[4];  // 122
  uint32_t port_mac[4][2];            // 99
  uint32_t uba_vlan_enabled[16];      // 133
  uint32_t uba_vlan[16];              // 132
  uint32_t uba_boot_protocol[16];     // 69
  uint32_t num_vfs_per_pf[16];        // 74
  uint32_t bandwidth_weight[16];      // 95
  uint32_t max_bandwidth[16];         // 96
  uint32_t func_personality[16];      // 92
  uint32_t func_hide[16];             // 187
  uint32_t rdma_enablement[16];       // 202
  uint32_t npar_enabled_protocol[16]; // 213
  uint32_t mac[16][2];                // 1
  uint32_t node_wwn[16][2];           // 93
  uint32_t port_wwn[16][2];           // 94
  uint32_t unused1268[8];
};
static_assert(sizeof(NicPartNVMCfgValues) == 1300, "snapshot size");
static_assert(offsetof(NicPartNVMCfgValues, uba_rom_enabled) == 52, "layout");
static_assert(offsetof(NicPartNVMCfgValues, port_mac) == 212, "layout");
static_assert(offsetof(NicPartNVMCfgValues, uba_vlan_enabled) == 244, "layout");
static_assert(offsetof(NicPartNVMCfgValues, mac) == 884, "layout");
static_assert(offsetof(NicPartNVMCfgValues, port_wwn) == 1140, "layout");

// Port identification with the running nvm_cfg1 and the public data read
// afresh; a failure is logged with text (one %lu) and returned.
uint32_t nic_part_identify(ADAPTER_INFO* record, std::vector<uint8_t>& live,
                           std::vector<uint8_t>& shm, const char* text);

// The words the snapshot keeps for an option and entity, or null.
uint32_t* nic_part_snapshot_slot(NicPartNVMCfgValues& set, uint32_t option, uint32_t entity);

uint32_t GetFinchPNvmCfgConfigDbgfs(ADAPTER_INFO* record, NicPartNVMCfgValues* set);
uint32_t GetFinchPNvmCfgConfigEthtool(ADAPTER_INFO* record, NicPartNVMCfgValues* set);
// Debugfs first, ethtool when that fails.
uint32_t GetFinchPNvmCfgConfig(ADAPTER_INFO* record, NicPartNVMCfgValues* set);
void CountNicPartNVMCfgValues(const NicPartNVMCfgValues* now, const NicPartNVMCfgValues* old,
                              uint32_t* count);
// One row per differing value (rows: as many as CountNicPartNVMCfgValues gave).
void FillNicPartNVMCfgValues(const NicPartNVMCfgValues* now, const NicPartNVMCfgValues* old,
                             _OV_NVM_CFG_OPTION* rows);
void PrintNicPartNVMCfgValues(const NicPartNVMCfgValues* set);
