// Register and shared-memory reads of the family 46020 back-end. Addresses
// are computed in 64 bits; one that leaves the 32-bit chip address space,
// and a shared-memory base of 0, are refused, never followed.
#pragma once

#include <cstdint>

#include "mgmtapi/adapter.h"

namespace family46020 {

bool read_reg(ADAPTER_INFO* record, uint32_t address, uint32_t* value);
bool read_at(ADAPTER_INFO* record, uint32_t base, uint32_t offset, uint32_t* value);
// False when the register read fails or the base is 0.
bool read_shmem_base(ADAPTER_INFO* record, uint32_t* base);
// count words from address; the number read before the first failure.
uint32_t read_words(ADAPTER_INFO* record, uint32_t address, uint32_t* words, uint32_t count);

}  // namespace family46020
