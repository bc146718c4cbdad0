// program_nvm: the one road by which the family 3410 engine writes NVM.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"

namespace nvm3410 {

enum ProgramFlags : uint32_t {
  kPrgBigEndian = 0x001,   // the buffer holds NVM bytes as stored
  kPrgCrc = 0x002,         // append the block CRC word
  kPrgForceMac = 0x004,
  kPrgSkipConfig = 0x010,
  kPrgNoIdMatch = 0x020,
  kPrgForceSmbus = 0x040,
  kPrgIdMatch = 0x080,
  kPrgForceIbCfg = 0x100,
  kPrgForceFebCfg = 0x200,
  kPrgSkipEc = 0x400,
  kPrgSkipSn = 0x800,
};

// Pieces of one block write.
constexpr uint32_t kProgramPiece = 1024;

// 0 done; -1 no device, an id check failed or a write failed; 1 the NVM
// could not be read for the data a whole image carries over. The buffer
// is not changed; a whole image (offset 0) is written with the adapter's
// own data carried into it.
int program_nvm(NVM_INTERFACE rec, const uint8_t* buffer, uint32_t length, uint32_t offset,
                uint32_t flags, uint32_t* written);

}  // namespace nvm3410
