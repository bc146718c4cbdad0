// Register and shared-memory reads of the family 46020 back-end. Addresses
// are computed in 64 bits; one that leaves the 32-bit chip address space,
// and a shared-memory base of 0, are refused, never followed.
#pragma once

#include <cstdint>

#include "host/adapter.h"

namespace family46020 {

bool read_reg(ADAPTER_INFO* record, uint32_t address, uint32_t* value);
bool read_at(ADAPTER_INFO* record, uint32_t base, uint32_t offset, uint32_t* value);
// False when the register read fails or the base is 0.
bool read_shmem_base(ADAPTER_INFO* record, uint32_t* base);
// count words from address; the number read before the first failure.
uint32_t read_words(ADAPTER_INFO* record, uint32_t address, uint32_t* words, uint32_t count);

// The function's 24-byte func_mf_config and where it was found, located as
// the multi-function mode reader does (shmem2's mf_cfg_addr, else the
// generation's place in shmem). False when the shmem base cannot be read.
struct FuncMfConfig {
  uint64_t mf_base = 0;
  uint32_t feature = 0;  // shmem's feature word
  bool niv = false;      // shmem2 is long enough to carry the NIV word
  uint32_t words[6] = {};
  uint32_t got = 0;      // words read before the first failure
};
bool read_func_mf_config(ADAPTER_INFO* record, FuncMfConfig* out);

}  // namespace family46020
