// Firmware file kinds of the upgrade options, shared by the interpreter
// front end, the image filter and the engine's version readers.
#pragma once

namespace FwupgVm2 {

enum eFwFileType : int {
  FW_FILE_BOOTCODE = 0,   // -bc
  FW_FILE_UBA = 1,        // -uba
  FW_FILE_IPMI = 2,       // -ipmi
  FW_FILE_OMX = 3,        // -omx
  FW_FILE_NCSI = 4,       // -ncsi
  FW_FILE_ISCSI = 5,      // -ib, -ib_ipv6, -ib_ipv4n6
  FW_FILE_NVM_DUMP = 6,   // whole-NVM dump (no option word)
  FW_FILE_PHY = 7,        // -upg
  FW_FILE_L2T = 8,        // -l2t
  FW_FILE_MPN = 9,        // I/O-module part-number image (no option word)
  FW_FILE_MFW = 10,       // -mfw, -mfw1
  FW_FILE_FCOE = 11,      // -feb
  FW_FILE_VPD = 12,       // -vpd
  FW_FILE_NONE = 13,      // no file
  FW_FILE_KCF = 14,       // -kcf
  FW_FILE_MBI = 15,       // -mbi
  FW_FILE_INIT_HW = 16,   // -init_hw
  FW_FILE_ISCSI_CFG = 18, // -iscsi_cfg
  FW_FILE_FCOE_CFG = 19,  // -fcoe_cfg
  FW_FILE_PK = 20,        // -pk
  FW_FILE_RECOVERY = 21,  // -recovery
  FW_FILE_META = 22,      // -meta
  FW_FILE_PLDM = 23,      // -pldm
  FW_FILE_UNKNOWN = 25    // any other word
};

}  // namespace FwupgVm2
