// The partition (NPAR) and NIV MAC addresses of a 10G line board after a
// whole-NVM image was written over it: the old blocks' address fields put
// back, or every PCI function's addresses derived from the board's own port
// and iSCSI MAC addresses. Blocks are the host-order images of
// nvm46020_cfg.h. Valid only inside an engine call.
#pragma once

#include <cstdint>

// 1 when every function of the board has a port MAC address, else 0.
int common_nvm_is_l2_mac_initialized();
// Derives function f's address fields in the partition block (kNparSize
// bytes) or the NIV block (kNivSize bytes).
void common_nvm_init_npar_mac_addr(uint32_t f, int four_port, int npar15, uint32_t prefix,
                                   uint8_t* npar);
void common_nvm_init_niv_mac_addr(uint32_t f, int four_port, uint32_t prefix, uint8_t* niv);
// The FCoE name-prefix word of the extended shared image (0 when absent).
uint32_t common_nvm_name_prefix_word();

int common_nvm_handle_mac_partition_data(int old_present, const uint8_t* old_npar);
int common_nvm_handle_niv_data(int force, int old_present, const uint8_t* old_niv,
                               const uint8_t* old_profiles);
int common_nvm_write_mac_partition_data(const uint8_t* npar);
