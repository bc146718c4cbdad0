// Records that the management API hands to the family back-ends. Most are
// caller records whose layouts belong to the calls that use them; here they
// are only named, so the back-end headers can pass them by pointer.
#pragma once

#include <cstdint>

struct _OV_TSLY_ADAPTER_INFO_EX;
struct _OV_FW_INFO;
struct _OV_FW_INFO_3410;
struct _OV_FW_INFO_46020;
struct _OV_FW_INFO_483XX;
struct _OV_FW_INFO_483XX_EX;
struct _OV_VLAN_TABLE_CFG;
struct _OV_NIV_PORT_PROFILE;
struct _OV_NIV_CFG;
struct _OV_NIC_PART_CFG;
struct _OV_NIC_PART_CFG_483XX;
struct _OV_DCB_NVRAM_CFG;
struct _OV_RES_CFG;
struct _OV_SRIOV_SWITCH_INFO;
struct _OV_SRIOV_VF_STATS;
struct _OV_SRIOV_VF_INFO;
struct _OV_NVM_CFG_OPTION;
struct _OV_NVM_CFG_OPTION_LEN;
struct _OV_SECURE_NVM_BEGIN_EX;
struct _OV_SFP_DATA;
struct _OV_DCBX_PARAMS;
struct _OV_LLDP_PARAMS;
struct ethtool_ringparam;

typedef struct _OV_UBA_PARAMS OV_UBA_PARAMS;
typedef struct _OV_SRIOV_SWITCH_STATS OV_SRIOV_SWITCH_STATS;

// Link settings as the settings layer reads them from the driver.
typedef struct _OV_ETHTOOL_LINK_INFO {
  uint32_t speed;    // Mbit/s
  uint32_t duplex;   // 0 half, 1 full
  uint32_t port;
  uint32_t autoneg;
} OV_ETHTOOL_LINK_INFO;
