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

ORVN_WRAP(Get3410UbaCfg, "_Z13Get3410UbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(Get46020PermMacAddr, "_Z19Get46020PermMacAddrP13_ADAPTER_INFO");
ORVN_WRAP(Get46020UbaCfg, "_Z14Get46020UbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(Get483XXFwInfoEx, "_Z16Get483XXFwInfoExP13_ADAPTER_INFOP20_OV_FW_INFO_483XX_EX");
ORVN_WRAP(Get483XXUbaCfg, "_Z14Get483XXUbaCfgP13_ADAPTER_INFOP14_OV_UBA_PARAMS");
ORVN_WRAP(GetRoCECurVal, "_Z13GetRoCECurValP13_ADAPTER_INFOPcPj");
ORVN_WRAP(IsASFPossible, "_Z13IsASFPossibleP13_ADAPTER_INFO");
ORVN_WRAP(W8_SFP_Decode_Cmd, "_Z17W8_SFP_Decode_CmdP13_ADAPTER_INFOP12_OV_SFP_DATA");
ORVN_WRAP(reg_read, "_Z8reg_readP13_ADAPTER_INFOjPj");
