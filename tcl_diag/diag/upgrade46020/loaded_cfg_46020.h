// The configuration of the current path and port with the images it is
// loaded with, held together so that a change made to the record is stored
// with the same images it came from. Valid only inside an engine call.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"

namespace upgrade46020 {

struct LoadedCfg {
  nvm_cfg cfg{};
  nvm_cfg shmem{};
  std::vector<uint8_t> npar = std::vector<uint8_t>(nvm46020::kNparSize);
  std::vector<uint8_t> niv = std::vector<uint8_t>(nvm46020::kNivSize);
  std::vector<uint8_t> profiles = std::vector<uint8_t>(nvm46020::kNivProfilesSize);
  std::vector<uint8_t> ext = std::vector<uint8_t>(nvm46020::kExtSharedBuffer);

  int load() {
    return common_nvm_load_cfg(&cfg, &shmem, npar.data(), niv.data(), profiles.data(), ext.data());
  }
  int store() {
    return common_nvm_store_cfg(&cfg, &shmem, npar.data(), niv.data(), profiles.data(),
                                ext.data());
  }
};

// Host-order words inside the byte slices of the record.
inline uint32_t slice_word(const uint8_t* slice, uint32_t at) {
  uint32_t w;
  memcpy(&w, slice + at, 4);
  return w;
}
inline void set_slice_word(uint8_t* slice, uint32_t at, uint32_t value) {
  memcpy(slice + at, &value, 4);
}

// Words of CFG_SHARED that the options use.
constexpr uint32_t kExtSharedFeatures = 16;

}  // namespace upgrade46020
