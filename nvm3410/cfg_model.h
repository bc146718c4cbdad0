// The unpacked configuration record of a family 3410 adapter and its
// mapping onto the directory text, HW_INFO, FEAT_INFO and the VPD block.
#pragma once

#include <cstdint>

#include "formats/vpd_block.h"
#include "engine/engine_callback.h"

namespace nvm3410 {

struct _nvm_cfg_t {
  uint8_t mac_addr[6];
  uint8_t power_dissipated[4];  // D0 first
  uint8_t power_consumed[4];
  uint16_t vendor_id, device_id, subsys_vendor_id, subsys_id;
  uint8_t led_mode, design_type, bar_size, magic_pkt_wol, wol_link_speed, wol_type, wol_option20;
  uint8_t uba_enable, uba_link_speed;
  uint16_t uba_boot_protocol;
  uint8_t uba_boot_type, uba_delay, uba_hotkey, uba_hide_prompt, exp_rom_size, mgmt_fw_enable;
  uint8_t iscsi_mac_addr[6];
  uint8_t uba_vlan_enable;
  uint16_t uba_vlan_id;
  uint8_t vaux_overdraw, omx_rmii, mgmt_fw_gpio;
  char spare_number[17];
  uint8_t fiber_2g5, backplane, crs_dv_sel, phy_timing, smbus_addr, smbus_bit0;
  uint16_t serdes_txactrl3;
  uint8_t omx_echo, gig_on_vaux, default_link, led_application;
  uint8_t epb_power_dissipated[4];
  uint8_t epb_power_consumed[4];
  uint32_t epb_power_budget[4];
  uint8_t forced_l1, port_swap, remote_phy, pcie_gen2, func_hide, mgmt_fw_choice;
  uint8_t ncsi_id_method, ncsi_id_value, smbus_timing;
  uint32_t pcie_power_budget[8];
  uint8_t prevent_l1;
  uint32_t prevent_relaxed_ordering;
  uint8_t backup_mac_addr[6];
  uint8_t force_exp_rom_adv;
  uint32_t gen2_preemphasis;  // bits 31-28 in place
  uint32_t boot_retry;
  uint32_t keep_link;
  _vpd_info_t vpd;
};

// Store mask bits.
enum CfgArea : uint8_t {
  kAreaDirectory = 1,
  kAreaHwInfo = 2,
  kAreaFeatInfo = 4,
  kAreaVpd = 8,
};

// 0, or 1: no device, the other port asked of a single-port board, or an
// NVM read failed (the record is then not to be stored).
int load_cfg(NVM_INTERFACE rec, _nvm_cfg_t* cfg);
// 0, or 1 when the device is missing, the other port is asked of a
// single-port board, or any read or write of an area fails. An area whose
// read fails is not written.
int store_cfg(NVM_INTERFACE rec, const _nvm_cfg_t* cfg, uint8_t mask);

// Port groups of the selected port.
constexpr uint32_t kPortHw[2] = {0x134, 0x188};
constexpr uint32_t kPortFeat[2] = {0x214, 0x288};

}  // namespace nvm3410
