// Calls of the 10G line (family 46020) back-end that the rest of the library uses.
//
// Chip predicates, port identification and shared memory, raw NVM access
// and the NVM test, MAC addresses, firmware information, the port feature
// words (resource mode, function-level reset, DCB, boot agent, port SR-IOV),
// NIC partitioning, the VLAN table and NIV, SR-IOV information, storage child
// functions, boot configuration blocks and the external PHY download.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/adapter.h"
#include "host/family_records.h"
#include "orvn/export.h"

// Chip predicates: 1 or 0.
int IsW5(const ADAPTER_INFO* record);
int IsW5_5(const ADAPTER_INFO* record);
int IsW5x(const ADAPTER_INFO* record);
int IsW6(const ADAPTER_INFO* record);
int IsW7(const ADAPTER_INFO* record);
int IsMultiPhy(const ADAPTER_INFO* record);
int IsSFPInterface(const ADAPTER_INFO* record);
int DevHasSfpInterface(const ADAPTER_INFO* record);
int IsKV_MF_Weavex_Mode(const ADAPTER_INFO* record);
int IsKV_NPAR15(const ADAPTER_INFO* record);
int CanUpdateNPARMAC(const ADAPTER_INFO* record);
int IsOrvaneVM2(const ADAPTER_INFO* record);

// Port identification and shared memory: 0, 36, 39, 51 or 98.
uint32_t GetShmemBase2(ADAPTER_INFO* record, uint32_t* base);
void get_mf_mode(ADAPTER_INFO* record, uint32_t func_mf_config[6], uint32_t func_ext_config[10]);
void get_vnics_per_port(ADAPTER_INFO* record, uint32_t table_address);
uint32_t get_port_mb_info(ADAPTER_INFO* record, uint32_t words[4], uint32_t port);
uint32_t get_shmem_dev_info(ADAPTER_INFO* record, uint32_t words[270]);
uint32_t DEV46020_FUNC_NUM(const ADAPTER_INFO* record);
uint32_t DEV46020_PATH_NUM(const ADAPTER_INFO* record);
// 0, or all bits set when a register read fails.
uint32_t DEV46020_is_4port(ADAPTER_INFO* record, uint32_t* four_port);
uint32_t DEV46020_get_port_num(ADAPTER_INFO* record, uint32_t* port);

// Raw NVM access (bytes in NVM order) and the NVM test.
constexpr uint32_t kNvmImageSize = 1344;       // _nvm_image_t: NVM bytes 0-1343
constexpr uint32_t kPath1NvmImageOffset = 2024;
constexpr uint32_t kPath1NvmImageSize = 1088;  // _path1_nvm_image_t: NVM bytes 2024-3111
uint32_t V46020ReadEeprom(ADAPTER_INFO* record, uint32_t offset, uint8_t* buffer, uint32_t length);
// Reverses the buffer's whole words in place (the driver's request form).
uint32_t V46020WriteEeprom(ADAPTER_INFO* record, uint32_t offset, uint8_t* buffer, uint32_t length);
// image null: length NVM bytes at image_start + offset; else length / 4
// words from word offset / 4 of the image (of image_size bytes).
uint32_t common_nvm_read_NVM_or_image(ADAPTER_INFO* record, const uint8_t* image,
                                      uint64_t image_size, uint32_t image_start, uint32_t offset,
                                      uint32_t* words, uint32_t length);
uint32_t common_nvm_xlate_flash_phy_addr(ADAPTER_INFO* record, uint32_t address);
uint32_t V46020RdTestNVRAM(ADAPTER_INFO* record, uint8_t nvm_image[kNvmImageSize],
                           uint8_t path1_image[kPath1NvmImageSize]);
uint32_t Get46020CfgOffsetLen(ADAPTER_INFO* record, uint32_t type, uint32_t* offset,
                              uint32_t* length);

// MAC addresses.
uint32_t Get46020IscsiMacAddr(ADAPTER_INFO* record, const uint32_t func_mf_config[6],
                              const uint32_t func_ext_config[10]);
uint32_t Get46020FcoeMacAddr(ADAPTER_INFO* record, const uint32_t func_mf_config[6],
                             const uint32_t func_ext_config[10]);

// Discovery and identity.
// 2 for a velki iSCSI transport, 1 for the 1G line's, else 0.
uint32_t FindIscsi();
uint32_t GetChildInfo(ADAPTER_INFO* record);
uint32_t GetIserChildInfo(ADAPTER_INFO* record);
// A child shares its parent's PCI function: slot, PCI location and ids,
// flags and the register window, interrupt, PHY and chip words. Nothing for
// a null.
void CopyParentFacts(ADAPTER_INFO* child, const ADAPTER_INFO* parent);
// Children are made before their parents' register windows and chips are
// read; once phy_list is complete, every listed parent hands its facts on.
void CopyParentFactsToChildren();
uint32_t UpdateFcoeServiceName(ADAPTER_INFO* child);
bool IscsiDevBound(ADAPTER_INFO* child);
bool FcoeDeviceOnLine(ADAPTER_INFO* child);
// For one FC host (folder the host's sysfs folder): 1 when it is online and
// serves the child's parent, and the child now carries its names.
uint32_t updateFcoeHost(ADAPTER_INFO* child, const char* host, const char* folder);
// The first line of folder/file (at most size - 2 characters, the newline
// dropped) into out; out is left as it was when the file cannot be read. 0.
uint32_t ReadFileContent(const char* folder, const char* file, char* out, size_t size);
// Whether the folder exists and holds an entry of exactly that name.
bool FileFoundInDir(const char* folder, const char* name);
uint32_t Identify46020Port(ADAPTER_INFO* record);
// Details may be null.
uint32_t ReadV60VbdDrvInfo(_OV_TSLY_ADAPTER_INFO_EX* details, ADAPTER_INFO* record, uint32_t unused);
uint32_t ReadV80VbdDrvInfo(_OV_TSLY_ADAPTER_INFO_EX* details, ADAPTER_INFO* record, uint32_t unused);
uint32_t Get46020PermMacAddr(ADAPTER_INFO* record);
uint32_t get_curr_temperature(ADAPTER_INFO* record);

// Firmware. The version text of the image of length bytes at NVM base
// (or in buffer, NVM order) into text (68 bytes); with a record of version
// 4 or more also its ROM-chain fields, 7 the iSCSI address family, 8 the
// boot-agent identifier. 0, or the failing driver read's status; a text
// that would need bytes outside the image stays empty.
uint32_t common_nvm_fw_ver_string(ADAPTER_INFO* record, uint32_t base, uint32_t length,
                                  uint32_t type, char* text, _OV_FW_INFO_46020* info,
                                  const uint8_t* buffer);
uint32_t Get46020FwInfo(ADAPTER_INFO* record, _OV_FW_INFO_46020* info);
// Writes a PHY firmware file into the port's external PHY; exported under
// its plain name for the management API's PHY firmware write.
ORVN_C_EXPORT uint32_t Write46020PhyFirmware(ADAPTER_INFO* record, const uint8_t* image,
                                             uint32_t length);

// NVRAM configuration blocks.
uint32_t Set46020NicVLanCfg(ADAPTER_INFO* record, _OV_VLAN_TABLE_CFG* cfg);
uint32_t Get46020NicVLanCfg(ADAPTER_INFO* record, _OV_VLAN_TABLE_CFG* cfg);
uint32_t Set46020FLRCfg(ADAPTER_INFO* record, uint32_t enable);
uint32_t Get46020FLRCfg(ADAPTER_INFO* record, uint32_t* value);
uint32_t GetNivPortProfile(ADAPTER_INFO* record, _OV_NIV_PORT_PROFILE* profile);
uint32_t Set46020NivCfg(ADAPTER_INFO* record, _OV_NIV_CFG* cfg);
uint32_t Get46020NivCfg(ADAPTER_INFO* record, _OV_NIV_CFG* cfg);
uint32_t Set46020ExtVpd(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Get46020ExtVpd(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
uint32_t Set46020NicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG* cfg);
uint32_t Get46020NicPartCfg(ADAPTER_INFO* record, _OV_NIC_PART_CFG* cfg);
uint32_t ConfigNicPartMAC(ADAPTER_INFO* record);
uint32_t Set46020UbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Get46020UbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Set46020FcoeCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Set46020IscsiCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Get46020FcoeCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
uint32_t Get46020IscsiCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
uint32_t SetDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg);
uint32_t GetDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg);
uint32_t Set46020ResCfg(ADAPTER_INFO* record, _OV_RES_CFG* cfg);
uint32_t Get46020ResCfg(ADAPTER_INFO* record, _OV_RES_CFG* cfg, ADAPTER_INFO* work);

// SR-IOV and shared memory. 1 when the chip and its management firmware
// allow SR-IOV, else 0.
int IsSriovSupported(ADAPTER_INFO* record);
uint32_t get_num_vf_vc(ADAPTER_INFO* record, uint32_t* count);
uint32_t get_curr_config_method(ADAPTER_INFO* record, uint32_t* method);
uint32_t GetSRIOVSwitchStats(ADAPTER_INFO* record, OV_SRIOV_SWITCH_STATS* stats);
uint32_t GetSRIOVSwitchInfo(ADAPTER_INFO* record, _OV_SRIOV_SWITCH_INFO* info);
uint32_t GetSRIOVVFStats(ADAPTER_INFO* record, OV_SRIOV_SWITCH_STATS* stats, uint32_t capacity, _OV_SRIOV_VF_STATS* vfs);
uint32_t GetSRIOVVFInfo(ADAPTER_INFO* record, uint32_t* count, _OV_SRIOV_VF_INFO* vfs);
uint32_t SetSRIOVforSF(ADAPTER_INFO* record, uint32_t enable, uint32_t count);
uint32_t GetSRIOVforSF(ADAPTER_INFO* record, uint32_t* enable, uint32_t* count);
