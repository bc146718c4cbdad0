// Calls of the fourth-generation (family 483XX) back-end that the rest of the library uses.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "host/family_records.h"
#include "host/pci_config.h"

// Identity and registers.
uint32_t Update483xxAdapterInfo(ADAPTER_INFO* record);
uint32_t get_483xx_wol_capability(ADAPTER_INFO* record);
uint32_t get_curr_temperature_w8(ADAPTER_INFO* record);
// 0 when read; value untouched otherwise.
uint32_t reg_read(ADAPTER_INFO* record, uint32_t address, uint32_t* value);
uint32_t reg_iread(ADAPTER_INFO* record, uint32_t offset, uint32_t* value);

// Secure NVM access through the management firmware.
uint32_t secure_nvm_read(const char* ifname, uint32_t offset, uint32_t count, uint8_t* buffer, uint32_t flag);
uint32_t secure_nvm_write_data_internal(const char* ifname, uint32_t offset, const uint8_t* data, uint32_t count);
uint32_t secure_nvm_write_data_internal_phy(uint32_t offset, const uint8_t* data, uint32_t length, ADAPTER_INFO record);
uint32_t secure_nvm_upgrade_begin(const char* ifname, uint32_t file_type);
// The 72-byte begin record.
uint32_t secure_nvm_upgrade_begin_ex(const char* ifname, const _OV_SECURE_NVM_BEGIN_EX& begin);
uint32_t secure_nvm_delete_file(const char* ifname, uint32_t file_id);

// Firmware information. The versioned record: 0, 257 with the inbox items,
// 2 without a directory, or the failing step's status.
uint32_t Get483XXFwInfoEx(ADAPTER_INFO* record, _OV_FW_INFO_483XX_EX* info);
uint32_t Get483XXFwInfo(ADAPTER_INFO* record, _OV_FW_INFO_483XX* info);
// 0 when NVM word 0 is the image magic, 58 when not, else the read's status.
uint32_t ValidateNvmMagicValue(ADAPTER_INFO* record);
// "%d.%d.%d\n" of the external PHY firmware, empty without one (text: 128 bytes).
uint32_t w8_get_ext_phy_fw_version(ADAPTER_INFO* record, char* text);

// NVRAM configuration.
uint32_t Set483XXNicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG_483XX* cfg);
uint32_t SetFinchPNicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG_483XX* cfg);
uint32_t Get483XXNicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG_483XX* cfg);
uint32_t GetFinchPNicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG_483XX* cfg);
uint32_t Set483XXUbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t SetFinchPUbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Get483XXUbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Get483XXFinchPUbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Set483XXFcoeCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Set483XXIscsiCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Get483XXFcoeCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
uint32_t Get483XXIscsiCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
uint32_t ov_legacy_get_nvm_cfg_length_list(ADAPTER_INFO* record, uint32_t count, _OV_NVM_CFG_OPTION_LEN* rows);
uint32_t ov_legacy_get_nvm_cfg_list(ADAPTER_INFO* record, uint32_t count, _OV_NVM_CFG_OPTION* rows);
uint32_t ov_legacy_set_nvm_cfg_list(ADAPTER_INFO* record, uint32_t count, _OV_NVM_CFG_OPTION* rows);
uint32_t ov_finchp_get_nvm_cfg_option_length_list(ADAPTER_INFO* record, uint32_t count, _OV_NVM_CFG_OPTION_LEN* rows);
uint32_t ov_finchp_get_nvm_cfg_list(ADAPTER_INFO* record, uint32_t count, _OV_NVM_CFG_OPTION* rows);
uint32_t ov_finchp_set_nvm_cfg_list(ADAPTER_INFO* record, uint32_t count, _OV_NVM_CFG_OPTION* rows);
uint32_t ov_finchp_restore_nvm_cfg_default(ADAPTER_INFO* record);
uint32_t Set483XXDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg);
uint32_t SetFinchPDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg);
uint32_t Get483XXDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg);
uint32_t GetFinchPDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg);
uint32_t Set483XXSRIOVforSF(ADAPTER_INFO* record, uint32_t enable, uint32_t count);
uint32_t SetFinchPSRIOVforSF(ADAPTER_INFO* record, uint32_t enable, uint32_t count);
uint32_t GetSRIOVforSF483XX(ADAPTER_INFO* record, uint32_t* enable, uint32_t* count);
uint32_t GetSRIOVforSFFinchP(ADAPTER_INFO* record, uint32_t* enable, uint32_t* count);
uint32_t Get483XXSRIOVVFStats(ADAPTER_INFO* record, OV_SRIOV_SWITCH_STATS* stats, uint32_t capacity, _OV_SRIOV_VF_STATS* vfs);
uint32_t Get483XXSRIOVVFInfo(ADAPTER_INFO* record, uint32_t* count, _OV_SRIOV_VF_INFO* vfs);
uint32_t Get483XXSRIOVSwitchStats(ADAPTER_INFO* record, OV_SRIOV_SWITCH_STATS* stats);
uint32_t Get483XXSRIOVSwitchInfo(ADAPTER_INFO* record, _OV_SRIOV_SWITCH_INFO* info);
uint32_t InternalCheckSriovStatus(const char* interface_name, uint32_t* status);

// The module's EEPROM page A0h, and A2h when the module offers digital
// diagnostics, into the version-1 record: 0, 3 (null record), 54 (version),
// 28 or 235 (module unplugged or unreadable), or the port identification's status.
uint32_t W8_SFP_Decode_Cmd(ADAPTER_INFO* record, _OV_SFP_DATA* data);

// RDMA parameters and the debugfs FEC commands, used by the NIC settings.
// 0, 1 without memory, or the failing step's code.
uint32_t get_current_roce_status(ADAPTER_INFO* record, uint32_t* mode);
uint32_t get_current_roce_mtu(ADAPTER_INFO* record, uint32_t* mtu);
// The "RDMAMode" and "RDMACurrMTU" getters: 36 when not family 483XX, else
// 0, -2 (short buffer) or -1.
// The driver FEC code (1 off, 2 BASE-R, 4 RS, 8 auto, 16 none) through the
// debugfs tests node: 0, 5, or 28.
uint32_t ov_get_fec_mode_dbgfs(ADAPTER_INFO* record, uint32_t* code);
uint32_t ov_set_fec_mode_dbgfs(ADAPTER_INFO* record, uint32_t code);
