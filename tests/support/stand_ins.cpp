// The library calls the test programs may stand in for: each row names the
// call and its link symbol. The test programs' link wraps every symbol
// listed here (tests/CMakeLists.txt reads the rows), so a wrong symbol
// fails the link.
#include "family2130/family2130.h"
#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "family483xx/debugfs.h"
#include "family483xx/family483xx.h"
#include "family483xx/registers.h"
#include "family483xx/secure_nvm.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "tests/support/stand_in.h"

// Declares the real call under the linker's name for it, and points the
// wrapped symbol at the forwarder through a jump (the forwarder keeps the
// call's own arguments).
#define ORVN_WRAP(name, symbol)                                                          \
  decltype(name) orvn_real_##name __asm__("__real_" symbol);                            \
  namespace {                                                                            \
  constexpr char orvn_name_##name[] = #name;                                             \
  }                                                                                      \
  extern "C" {                                                                           \
  extern void* const orvn_forward_##name;                                                \
  void* const orvn_forward_##name = reinterpret_cast<void*>(                            \
      &::standin::Forward<decltype(name)>::call<&orvn_real_##name, orvn_name_##name>);   \
  }                                                                                      \
  __asm__(".text\n.globl __wrap_" symbol "\n.type __wrap_" symbol ",@function\n__wrap_" \
          symbol ":\n\tjmp *orvn_forward_" #name "(%rip)\n.size __wrap_" symbol          \
          ",.-__wrap_" symbol "\n")

// A call from another object file reaches the __wrap_ form of this symbol, jumps through
// orvn_forward_CommitMgmtEnableState and enters Forward::call, which looks up the text
// "CommitMgmtEnableState". Because it is a jump, the forwarder returns straight to the original
// caller. The first argument must name a single function, since decltype fails on an overloaded
// name. In the mangled symbol 21 is the length of the name, and the parameter types follow: a
// pointer to _ADAPTER_INFO, an unsigned int and an unsigned char pointer.
ORVN_WRAP(CommitMgmtEnableState, "_Z21CommitMgmtEnableStateP13_ADAPTER_INFOjPh");
ORVN_WRAP(ConfigNicPartMAC, "_Z16ConfigNicPartMACP13_ADAPTER_INFO");
ORVN_WRAP(FcoeDeviceOnLine, "_Z16FcoeDeviceOnLineP13_ADAPTER_INFO");
ORVN_WRAP(FindIscsi, "_Z9FindIscsiv");
ORVN_WRAP(Get3410FwInfo, "_Z13Get3410FwInfoP13_ADAPTER_INFOP16_OV_FW_INFO_3410");
ORVN_WRAP(Get3410IscsiCfg, "_Z15Get3410IscsiCfgP13_ADAPTER_INFOPhPj");
ORVN_WRAP(Get3410UbaCfg, "_Z13Get3410UbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(Get46020ExtVpd, "_Z14Get46020ExtVpdP13_ADAPTER_INFOPhPj");
ORVN_WRAP(Get46020FLRCfg, "_Z14Get46020FLRCfgP13_ADAPTER_INFOPj");
ORVN_WRAP(Get46020FcoeCfg, "_Z15Get46020FcoeCfgP13_ADAPTER_INFOPhPj");
ORVN_WRAP(Get46020FwInfo, "_Z14Get46020FwInfoP13_ADAPTER_INFOP17_OV_FW_INFO_46020");
ORVN_WRAP(Get46020IscsiCfg, "_Z16Get46020IscsiCfgP13_ADAPTER_INFOPhPj");
ORVN_WRAP(Get46020NicPartCfg, "_Z18Get46020NicPartCfgP13_ADAPTER_INFOP16_OV_NIC_PART_CFG");
ORVN_WRAP(Get46020NicVLanCfg, "_Z18Get46020NicVLanCfgP13_ADAPTER_INFOP18_OV_VLAN_TABLE_CFG");
ORVN_WRAP(Get46020NivCfg, "_Z14Get46020NivCfgP13_ADAPTER_INFOP11_OV_NIV_CFG");
ORVN_WRAP(Get46020PermMacAddr, "_Z19Get46020PermMacAddrP13_ADAPTER_INFO");
// S0_ refers back to the second type recorded in the symbol, the pointer to _ADAPTER_INFO, so the
// third parameter is another adapter and not a second _OV_RES_CFG.
ORVN_WRAP(Get46020ResCfg, "_Z14Get46020ResCfgP13_ADAPTER_INFOP11_OV_RES_CFGS0_");
ORVN_WRAP(Get46020UbaCfg, "_Z14Get46020UbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(Get483XXDcbNvramCfg, "_Z19Get483XXDcbNvramCfgP13_ADAPTER_INFOP17_OV_DCB_NVRAM_CFG");
ORVN_WRAP(Get483XXFcoeCfg, "_Z15Get483XXFcoeCfgP13_ADAPTER_INFOPhPj");
ORVN_WRAP(Get483XXFinchPUbaCfg, "_Z20Get483XXFinchPUbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(Get483XXFwInfo, "_Z14Get483XXFwInfoP13_ADAPTER_INFOP17_OV_FW_INFO_483XX");
ORVN_WRAP(Get483XXFwInfoEx, "_Z16Get483XXFwInfoExP13_ADAPTER_INFOP20_OV_FW_INFO_483XX_EX");
ORVN_WRAP(Get483XXIscsiCfg, "_Z16Get483XXIscsiCfgP13_ADAPTER_INFOPhPj");
ORVN_WRAP(Get483XXNicPartCfg, "_Z18Get483XXNicPartCfgP13_ADAPTER_INFOP22_OV_NIC_PART_CFG_483XX");
ORVN_WRAP(Get483XXSRIOVSwitchInfo, "_Z23Get483XXSRIOVSwitchInfoP13_ADAPTER_INFOP21_OV_SRIOV_SWITCH_INFO");
ORVN_WRAP(Get483XXSRIOVSwitchStats, "_Z24Get483XXSRIOVSwitchStatsP13_ADAPTER_INFOP22_OV_SRIOV_SWITCH_STATS");
ORVN_WRAP(Get483XXSRIOVVFInfo, "_Z19Get483XXSRIOVVFInfoP13_ADAPTER_INFOPjP17_OV_SRIOV_VF_INFO");
ORVN_WRAP(Get483XXSRIOVVFStats, "_Z20Get483XXSRIOVVFStatsP13_ADAPTER_INFOP22_OV_SRIOV_SWITCH_STATSjP18_OV_SRIOV_VF_STATS");
ORVN_WRAP(Get483XXUbaCfg, "_Z14Get483XXUbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
// Repeated types are shortened: S1_ is the unsigned char pointer again and S3_ the unsigned int
// pointer again. That gives seven parameters: the adapter, two byte pointers, an unsigned int, a
// char pointer and two unsigned int pointers.
ORVN_WRAP(GetAsfInfo, "_Z10GetAsfInfoP13_ADAPTER_INFOPhS1_jPcPjS3_");
ORVN_WRAP(GetChildInfo, "_Z12GetChildInfoP13_ADAPTER_INFO");
ORVN_WRAP(GetDcbNvramCfg, "_Z14GetDcbNvramCfgP13_ADAPTER_INFOP17_OV_DCB_NVRAM_CFG");
ORVN_WRAP(GetFinchPDcbNvramCfg, "_Z20GetFinchPDcbNvramCfgP13_ADAPTER_INFOP17_OV_DCB_NVRAM_CFG");
ORVN_WRAP(GetFinchPNicPartCfg, "_Z19GetFinchPNicPartCfgP13_ADAPTER_INFOP22_OV_NIC_PART_CFG_483XX");
ORVN_WRAP(GetIserChildInfo, "_Z16GetIserChildInfoP13_ADAPTER_INFO");
ORVN_WRAP(GetMgmtCfg, "_Z10GetMgmtCfgP13_ADAPTER_INFOPhj");
ORVN_WRAP(GetMgmtCfgLen, "_Z13GetMgmtCfgLenP13_ADAPTER_INFOPjPhPiS3_");
ORVN_WRAP(GetMgmtDataLen, "_Z14GetMgmtDataLenP13_ADAPTER_INFOPjPhPi");
ORVN_WRAP(GetMgmtEnableState, "_Z18GetMgmtEnableStateP13_ADAPTER_INFOPhPj");
ORVN_WRAP(GetMgmtWebDataLen, "_Z17GetMgmtWebDataLenP13_ADAPTER_INFOPjPhPi");
ORVN_WRAP(GetNivPortProfile, "_Z17GetNivPortProfileP13_ADAPTER_INFOP20_OV_NIV_PORT_PROFILE");
ORVN_WRAP(GetRoCECurMtuVal, "_Z16GetRoCECurMtuValP13_ADAPTER_INFOPcPj");
ORVN_WRAP(GetRoCECurVal, "_Z13GetRoCECurValP13_ADAPTER_INFOPcPj");
ORVN_WRAP(GetSRIOVSwitchInfo, "_Z18GetSRIOVSwitchInfoP13_ADAPTER_INFOP21_OV_SRIOV_SWITCH_INFO");
ORVN_WRAP(GetSRIOVSwitchStats, "_Z19GetSRIOVSwitchStatsP13_ADAPTER_INFOP22_OV_SRIOV_SWITCH_STATS");
ORVN_WRAP(GetSRIOVVFInfo, "_Z14GetSRIOVVFInfoP13_ADAPTER_INFOPjP17_OV_SRIOV_VF_INFO");
ORVN_WRAP(GetSRIOVVFStats, "_Z15GetSRIOVVFStatsP13_ADAPTER_INFOP22_OV_SRIOV_SWITCH_STATSjP18_OV_SRIOV_VF_STATS");
ORVN_WRAP(GetSRIOVforSF, "_Z13GetSRIOVforSFP13_ADAPTER_INFOPjS1_");
ORVN_WRAP(GetSRIOVforSF483XX, "_Z18GetSRIOVforSF483XXP13_ADAPTER_INFOPjS1_");
ORVN_WRAP(GetSRIOVforSFFinchP, "_Z19GetSRIOVforSFFinchPP13_ADAPTER_INFOPjS1_");
ORVN_WRAP(IsASFPossible, "_Z13IsASFPossibleP13_ADAPTER_INFO");
ORVN_WRAP(IscsiDevBound, "_Z13IscsiDevBoundP13_ADAPTER_INFO");
ORVN_WRAP(ReadV60VbdDrvInfo, "_Z17ReadV60VbdDrvInfoP24_OV_TSLY_ADAPTER_INFO_EXP13_ADAPTER_INFOj");
ORVN_WRAP(ReadV80VbdDrvInfo, "_Z17ReadV80VbdDrvInfoP24_OV_TSLY_ADAPTER_INFO_EXP13_ADAPTER_INFOj");
ORVN_WRAP(Set3410IscsiCfg, "_Z15Set3410IscsiCfgP13_ADAPTER_INFOPKhj");
ORVN_WRAP(Set3410UbaCfg, "_Z13Set3410UbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(Set46020ExtVpd, "_Z14Set46020ExtVpdP13_ADAPTER_INFOPKhj");
ORVN_WRAP(Set46020FLRCfg, "_Z14Set46020FLRCfgP13_ADAPTER_INFOj");
ORVN_WRAP(Set46020FcoeCfg, "_Z15Set46020FcoeCfgP13_ADAPTER_INFOPKhj");
ORVN_WRAP(Set46020IscsiCfg, "_Z16Set46020IscsiCfgP13_ADAPTER_INFOPKhj");
ORVN_WRAP(Set46020NicPartCfg, "_Z18Set46020NicPartCfgP13_ADAPTER_INFOP16_OV_NIC_PART_CFG");
ORVN_WRAP(Set46020NicVLanCfg, "_Z18Set46020NicVLanCfgP13_ADAPTER_INFOP18_OV_VLAN_TABLE_CFG");
ORVN_WRAP(Set46020NivCfg, "_Z14Set46020NivCfgP13_ADAPTER_INFOP11_OV_NIV_CFG");
ORVN_WRAP(Set46020ResCfg, "_Z14Set46020ResCfgP13_ADAPTER_INFOP11_OV_RES_CFG");
ORVN_WRAP(Set46020UbaCfg, "_Z14Set46020UbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(Set483XXDcbNvramCfg, "_Z19Set483XXDcbNvramCfgP13_ADAPTER_INFOP17_OV_DCB_NVRAM_CFG");
ORVN_WRAP(Set483XXFcoeCfg, "_Z15Set483XXFcoeCfgP13_ADAPTER_INFOPKhj");
ORVN_WRAP(Set483XXIscsiCfg, "_Z16Set483XXIscsiCfgP13_ADAPTER_INFOPKhj");
ORVN_WRAP(Set483XXNicPartCfg, "_Z18Set483XXNicPartCfgP13_ADAPTER_INFOP22_OV_NIC_PART_CFG_483XX");
ORVN_WRAP(Set483XXSRIOVforSF, "_Z18Set483XXSRIOVforSFP13_ADAPTER_INFOjj");
ORVN_WRAP(Set483XXUbaCfg, "_Z14Set483XXUbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(SetDcbNvramCfg, "_Z14SetDcbNvramCfgP13_ADAPTER_INFOP17_OV_DCB_NVRAM_CFG");
ORVN_WRAP(SetFinchPDcbNvramCfg, "_Z20SetFinchPDcbNvramCfgP13_ADAPTER_INFOP17_OV_DCB_NVRAM_CFG");
ORVN_WRAP(SetFinchPNicPartCfg, "_Z19SetFinchPNicPartCfgP13_ADAPTER_INFOP22_OV_NIC_PART_CFG_483XX");
ORVN_WRAP(SetFinchPSRIOVforSF, "_Z19SetFinchPSRIOVforSFP13_ADAPTER_INFOjj");
ORVN_WRAP(SetFinchPUbaCfg, "_Z15SetFinchPUbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(SetMgmtCfg, "_Z10SetMgmtCfgP13_ADAPTER_INFOPKhj");
ORVN_WRAP(SetRoCECurMtuVal, "_Z16SetRoCECurMtuValP13_ADAPTER_INFOPKc");
ORVN_WRAP(SetRoCECurVal, "_Z13SetRoCECurValP13_ADAPTER_INFOPKc");
ORVN_WRAP(SetSRIOVforSF, "_Z13SetSRIOVforSFP13_ADAPTER_INFOjj");
ORVN_WRAP(Update483xxAdapterInfo, "_Z22Update483xxAdapterInfoP13_ADAPTER_INFO");
ORVN_WRAP(UpdateFcoeServiceName, "_Z21UpdateFcoeServiceNameP13_ADAPTER_INFO");
ORVN_WRAP(V41GetTSLYNicInfo, "_Z17V41GetTSLYNicInfoP24_OV_TSLY_ADAPTER_INFO_EXP13_ADAPTER_INFOj");
ORVN_WRAP(W8_SFP_Decode_Cmd, "_Z17W8_SFP_Decode_CmdP13_ADAPTER_INFOP12_OV_SFP_DATA");
// The one plain name in the list: the function has C linkage, so its symbol carries no parameter
// types and a changed signature would still link.
ORVN_WRAP(Write46020PhyFirmware, "Write46020PhyFirmware");
// Rows are sorted by byte value, capitals before lower case, which is why the lower-case names
// start here; nothing in the macro depends on the order.
ORVN_WRAP(close_device, "_Z12close_devicei");
ORVN_WRAP(get_curr_config_method, "_Z22get_curr_config_methodP13_ADAPTER_INFOPj");
ORVN_WRAP(get_curr_temperature_w8, "_Z23get_curr_temperature_w8P13_ADAPTER_INFO");
ORVN_WRAP(get_current_roce_mtu, "_Z20get_current_roce_mtuP13_ADAPTER_INFOPj");
ORVN_WRAP(get_current_roce_status, "_Z23get_current_roce_statusP13_ADAPTER_INFOPj");
ORVN_WRAP(get_num_vf_vc, "_Z13get_num_vf_vcP13_ADAPTER_INFOPj");
ORVN_WRAP(open_device, "_Z11open_devicejjjji");
ORVN_WRAP(ov_finchp_get_nvm_cfg_list, "_Z26ov_finchp_get_nvm_cfg_listP13_ADAPTER_INFOjP18_OV_NVM_CFG_OPTION");
ORVN_WRAP(ov_finchp_get_nvm_cfg_option_length_list, "_Z40ov_finchp_get_nvm_cfg_option_length_listP13_ADAPTER_INFOjP22_OV_NVM_CFG_OPTION_LEN");
ORVN_WRAP(ov_finchp_restore_nvm_cfg_default, "_Z33ov_finchp_restore_nvm_cfg_defaultP13_ADAPTER_INFO");
ORVN_WRAP(ov_finchp_set_nvm_cfg_list, "_Z26ov_finchp_set_nvm_cfg_listP13_ADAPTER_INFOjP18_OV_NVM_CFG_OPTION");
// The FinchP counterpart is ov_finchp_get_nvm_cfg_option_length_list, with "option" in its name.
// Both take the same parameter types, so the compiler may not notice one name used for the other.
ORVN_WRAP(ov_legacy_get_nvm_cfg_length_list, "_Z33ov_legacy_get_nvm_cfg_length_listP13_ADAPTER_INFOjP22_OV_NVM_CFG_OPTION_LEN");
ORVN_WRAP(ov_legacy_get_nvm_cfg_list, "_Z26ov_legacy_get_nvm_cfg_listP13_ADAPTER_INFOjP18_OV_NVM_CFG_OPTION");
ORVN_WRAP(ov_legacy_set_nvm_cfg_list, "_Z26ov_legacy_set_nvm_cfg_listP13_ADAPTER_INFOjP18_OV_NVM_CFG_OPTION");
ORVN_WRAP(ov_read_pci_config, "_Z18ov_read_pci_configijPj");
ORVN_WRAP(ov_write_pci_config, "_Z19ov_write_pci_configijj");
ORVN_WRAP(reg_iread, "_Z9reg_ireadP13_ADAPTER_INFOjPj");
ORVN_WRAP(reg_read, "_Z8reg_readP13_ADAPTER_INFOjPj");
ORVN_WRAP(secure_nvm_delete_file, "_Z22secure_nvm_delete_filePKcj");
ORVN_WRAP(secure_nvm_read, "_Z15secure_nvm_readPKcjjPhj");
ORVN_WRAP(secure_nvm_upgrade_begin, "_Z24secure_nvm_upgrade_beginPKcj");
// RK marks a reference to const, so the forwarder hands on the caller's own record without copying
// it.
ORVN_WRAP(secure_nvm_upgrade_begin_ex, "_Z27secure_nvm_upgrade_begin_exPKcRK23_OV_SECURE_NVM_BEGIN_EX");
ORVN_WRAP(secure_nvm_write_data_internal, "_Z30secure_nvm_write_data_internalPKcjPKhj");
ORVN_WRAP(secure_nvm_write_data_internal_phy, "_Z34secure_nvm_write_data_internal_phyjPKhj13_ADAPTER_INFO");
