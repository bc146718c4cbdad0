// The chip registers and shared-memory words of the 10G line that the
// back-end reads through the register window (GRC addresses), shared with
// the simulated chip so both read one map.
#pragma once

#include <cstdint>

namespace family46020 {

// Chip registers.
constexpr uint32_t kRegFunctionId = 0x450000;      // W5x: bit 0 pf; later: bits 0-2 pf, bit 16 path
constexpr uint32_t kRegPort4ModeOverride = 0xA720;  // MISC_REG_PORT4MODE_EN_OVWR
constexpr uint32_t kRegPort4Mode = 0xA750;          // MISC_REG_PORT4MODE_EN
constexpr uint32_t kRegShmemBase = 0xA2B4;          // MISC_REGISTERS_SHARED_MEM_ADDR
constexpr uint32_t kRegSpio = 0xA4FC;               // MISC_REGISTERS_SPIO, bit 3 port swap
constexpr uint32_t kRegShmem2Base0 = 0xA460;        // MISC_REG_GENERIC_CR_0
constexpr uint32_t kRegShmem2Base1 = 0xA464;        // MISC_REG_GENERIC_CR_1
constexpr uint32_t kRegPcieStatus = 0x20BC;         // bits 16-19 speed, 20-24 width
constexpr uint32_t kRegChipRev = 0xA400;            // chip id pieces read at discovery
constexpr uint32_t kRegChipMetal = 0xA404;
constexpr uint32_t kRegChipNum = 0xA408;
constexpr uint32_t kRegChipTestReg = 0xA40C;

// shmem words (offsets from its base).
constexpr uint32_t kShmemValidity = 0;        // + 4 x port
constexpr uint32_t kShmemDevInfo = 8;         // 1080 bytes
constexpr uint32_t kShmemDevInfoWords = 270;
constexpr uint32_t kShmemPortHwStride = 400;  // x (pf_id & 1)
constexpr uint32_t kShmemSerdesCfg = 400;
constexpr uint32_t kShmemExtPhy2Cfg = 412;
constexpr uint32_t kShmemExtPhyCfg = 436;
constexpr uint32_t kShmemFeatureWord = 852;
constexpr uint32_t kShmemMailbox = 1636;      // + 16 x port
constexpr uint32_t kShmemMfBase = 1712;
constexpr uint32_t kMfOffsetW5 = 44;
constexpr uint32_t kMfOffsetW5_5 = 308;
constexpr uint32_t kMfOffsetLater = 132;
// Multi-function area (offsets from mf_base).
constexpr uint32_t kMfFuncConfig = 36;        // + 24 x function
constexpr uint32_t kMfFuncConfigSize = 24;
constexpr uint32_t kMfFuncExtConfig = 228;    // + 40 x function
constexpr uint32_t kMfFuncExtConfigSize = 40;
// shmem2 words (offsets from its base).
constexpr uint32_t kShmem2Size = 0;
constexpr uint32_t kShmem2MfCfgAddr = 16;
constexpr uint32_t kShmem2NivWord = 116;
constexpr uint32_t kShmem2Temperature = 212;
constexpr uint32_t kShmem2ConfigMethod = 476;
constexpr uint32_t kShmem2ExpectedSize = 556;

// Device-information block offsets (from the block start) of port p: + 400 p.
constexpr uint32_t kDevInfoPortStride = 400;
constexpr uint32_t kDevInfoIscsiMac = 68;
constexpr uint32_t kDevInfoFcoeMac = 168;
constexpr uint32_t kDevInfoFcoePortName = 176;
constexpr uint32_t kDevInfoFcoeNodeName = 184;

}  // namespace family46020
