// The configuration record of one port of a 10G line adapter (nvm_cfg):
// the shared and port hardware and feature words, the VPD, the directory
// text and this port's slices of the NIC-partition block, the NIV block, the
// NIV port profiles and the extended shared configuration. Loaded from NVM
// (and a second copy from the chip's shared memory), changed by the caller,
// stored back with fresh block checksums and mirrored into shared memory.
// Also the writers of the partition, NIV, profile and extended shared
// images and the creation of empty VLAN-table and partition images. Valid
// only inside an engine call.
#pragma once

#include <cstdint>

#include "formats/nvm46020_layout.h"
#include "formats/vpd_block.h"

// Words are host order; the text fields and byte slices are as the NVM
// image reads in host-order words.
struct nvm_cfg {
  char dir_text[21];  // at most 20 characters
  uint32_t shared_hw[10];
  uint32_t port_hw[100];
  uint32_t shared_feat;
  uint32_t port_feat[29];
  _vpd_info_t vpd;
  uint8_t npar_hdr[4];
  uint8_t npar_port[12];
  uint8_t npar_func[48];
  uint8_t niv_hdr[12];
  uint8_t niv_port[4];
  uint8_t niv_func[136];
  uint8_t niv_profiles[5120];
  uint8_t ext_shared[80];
};

// The board's part-number text: the first 16 bytes of the shared hardware
// words in NVM order.
void nvm_cfg_part_number(const nvm_cfg& cfg, char out[17]);
void nvm_cfg_set_part_number(nvm_cfg* cfg, const char* text);

// Images: npar kNparSize, niv kNivSize, profiles kNivProfilesSize and
// ext_shared kExtSharedBuffer bytes, in host-order words.
int common_nvm_load_cfg(nvm_cfg* cfg, nvm_cfg* shmem, uint8_t* npar, uint8_t* niv,
                        uint8_t* profiles, uint8_t* ext_shared);
int common_nvm_read_nvm_cfg(nvm_cfg* cfg, uint32_t path, uint32_t port, uint8_t* vpd_block,
                            uint32_t* dir_block, uint8_t* npar, uint8_t* niv, uint8_t* profiles,
                            uint8_t* ext_shared);
int common_shmem_load_cfg(nvm_cfg* cfg);
int common_nvm_load_shmem(uint32_t base, uint32_t port, nvm_cfg* cfg);
int common_nvm_store_shmem(uint32_t base, int with_port, uint32_t port, const nvm_cfg* cfg);
// The images are the ones common_nvm_load_cfg gave with cfg.
int common_nvm_store_cfg(nvm_cfg* cfg, nvm_cfg* shmem, const uint8_t* npar, const uint8_t* niv,
                         const uint8_t* profiles, const uint8_t* ext_shared);
int common_nvm_program_nvm_cfg(const nvm_cfg* cfg, uint32_t path, int own, const uint32_t* hw_block,
                               const uint32_t* feat_block, const uint32_t* dir_block,
                               const uint8_t* vpd_block, const uint8_t* npar, const uint8_t* niv,
                               const uint8_t* profiles, const uint8_t* ext_shared);

// Fill routines: the image from NVM (present 1) or its empty form (0).
int common_nvm_nvm_fill_mac_partition_info(uint8_t* npar, uint32_t* present);
int common_nvm_nvm_fill_niv_info(uint8_t* niv, uint32_t* present);
int common_nvm_nvm_fill_niv_profiles_info(uint8_t* profiles, uint32_t* present);
int common_nvm_nvm_fill_nvm_cfg_extended_shared(uint8_t* buffer, uint32_t length);

// Image writers: 0 when nothing changed or the image was written.
int common_nvm_program_mac_partition_to_nvm(const nvm_cfg* cfg, const uint8_t* npar);
int common_nvm_program_niv_to_nvm(const nvm_cfg* cfg, const uint8_t* niv);
int common_nvm_program_niv_profiles_to_nvm(const nvm_cfg* cfg, const uint8_t* profiles);
int common_nvm_program_extended_nvm_cfg_shared_block(const nvm_cfg* cfg, const uint8_t* ext_shared);

int common_nvm_create_vlan_table_image(int upgrade);
int common_nvm_create_mac_partition_image();

// Writes a whole image of type into the extended directory (no version
// check, no message); 0 or -1.
int common_nvm_write_cfg_image(uint32_t type, const uint8_t* image, uint32_t byte_cnt);
