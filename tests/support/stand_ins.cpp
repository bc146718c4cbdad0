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

ORVN_WRAP(CommitMgmtEnableState, "_Z21CommitMgmtEnableStateP13_ADAPTER_INFOjPh");
ORVN_WRAP(Get3410UbaCfg, "_Z13Get3410UbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(Get46020PermMacAddr, "_Z19Get46020PermMacAddrP13_ADAPTER_INFO");
ORVN_WRAP(Get46020UbaCfg, "_Z14Get46020UbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(Get483XXFwInfoEx, "_Z16Get483XXFwInfoExP13_ADAPTER_INFOP20_OV_FW_INFO_483XX_EX");
ORVN_WRAP(Get483XXUbaCfg, "_Z14Get483XXUbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(GetAsfInfo, "_Z10GetAsfInfoP13_ADAPTER_INFOPhS1_jPcPjS3_");
ORVN_WRAP(GetMgmtCfg, "_Z10GetMgmtCfgP13_ADAPTER_INFOPhj");
ORVN_WRAP(GetMgmtCfgLen, "_Z13GetMgmtCfgLenP13_ADAPTER_INFOPjPhPiS3_");
ORVN_WRAP(GetMgmtDataLen, "_Z14GetMgmtDataLenP13_ADAPTER_INFOPjPhPi");
ORVN_WRAP(GetMgmtEnableState, "_Z18GetMgmtEnableStateP13_ADAPTER_INFOPhPj");
ORVN_WRAP(GetMgmtWebDataLen, "_Z17GetMgmtWebDataLenP13_ADAPTER_INFOPjPhPi");
ORVN_WRAP(GetRoCECurVal, "_Z13GetRoCECurValP13_ADAPTER_INFOPcPj");
ORVN_WRAP(IsASFPossible, "_Z13IsASFPossibleP13_ADAPTER_INFO");
ORVN_WRAP(SetMgmtCfg, "_Z10SetMgmtCfgP13_ADAPTER_INFOPKhj");
ORVN_WRAP(W8_SFP_Decode_Cmd, "_Z17W8_SFP_Decode_CmdP13_ADAPTER_INFOP12_OV_SFP_DATA");
ORVN_WRAP(Write46020PhyFirmware, "Write46020PhyFirmware");
ORVN_WRAP(close_device, "_Z12close_devicei");
ORVN_WRAP(open_device, "_Z11open_devicejjjji");
ORVN_WRAP(ov_read_pci_config, "_Z18ov_read_pci_configijPj");
ORVN_WRAP(ov_write_pci_config, "_Z19ov_write_pci_configijj");
ORVN_WRAP(reg_iread, "_Z9reg_ireadP13_ADAPTER_INFOjPj");
ORVN_WRAP(reg_read, "_Z8reg_readP13_ADAPTER_INFOjPj");
ORVN_WRAP(secure_nvm_delete_file, "_Z22secure_nvm_delete_filePKcj");
ORVN_WRAP(secure_nvm_read, "_Z15secure_nvm_readPKcjjPhj");
ORVN_WRAP(secure_nvm_upgrade_begin, "_Z24secure_nvm_upgrade_beginPKcj");
ORVN_WRAP(secure_nvm_upgrade_begin_ex, "_Z27secure_nvm_upgrade_begin_exPKcRK23_OV_SECURE_NVM_BEGIN_EX");
ORVN_WRAP(secure_nvm_write_data_internal, "_Z30secure_nvm_write_data_internalPKcjPKhj");
ORVN_WRAP(secure_nvm_write_data_internal_phy, "_Z34secure_nvm_write_data_internal_phyjPKhj13_ADAPTER_INFO");
