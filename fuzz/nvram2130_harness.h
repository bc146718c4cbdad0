// One fuzz input through the 1G line's NVRAM readers: the directory, the
// self-boot images and the version texts, then a directory write (which
// may compact) over the same NVRAM. Shared by the libFuzzer target, which
// backs the NVRAM with memory, and the unit test that replays kept inputs
// on a simulated chip.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "family2130/chip.h"
#include "family2130/directory.h"
#include "family2130/selfboot.h"
#include "host/nvram_ethtool.h"
#include "ov_uba_params.h"
#include "ovmapi.h"
#include "ovmapi_info.h"

namespace fuzz_2130 {

// Input: byte 0 picks the chip, byte 1 the record version, bytes 2-5 the
// NVRAM strap register; the rest is the NVRAM.
constexpr size_t kPrefix = 6;
constexpr size_t kMaxNvram = 0x10000;

inline uint32_t chip_of(uint8_t pick) {
  static const uint32_t kChips[] = {0x2147000, 0x2149000, 0x2150000, 0x2168100, 0x2167000,
                                    0x2173000, 0xB000,    0xC000,    0x21920000, 0x21925000,
                                    0x7000,    0x5001,    0x2000,    0xA200,     0x2174000};
  return kChips[pick % (sizeof kChips / sizeof kChips[0])];
}

inline uint32_t strap_of(const uint8_t* d) {
  return static_cast<uint32_t>(d[2]) | static_cast<uint32_t>(d[3]) << 8 |
         static_cast<uint32_t>(d[4]) << 16 | static_cast<uint32_t>(d[5]) << 24;
}

// Runs every reader against the record's NVRAM.
inline void exercise(ADAPTER_INFO* r, uint8_t version_pick) {
  uint32_t v = 0, a = 0, b = 0, c = 0;
  IsLegacyBootCode(r);
  DirValidBootCode(r, &v);
  IsBootcodeSupportSDID(r);
  DirNVRAMGetBootStartandLen(r, &a, &b, &c);
  GetNvramSize(r, &a);
  IsFlashNVRM(r);
  Nvram_AT_BufferedFlash(r);
  NicUseNVRAM(r);

  OV_FW_INFO info;
  memset(&info, 0, sizeof info);
  info.version = 1 + version_pick % 11;
  if (KQReadEeprom(r, 0, info.nvram_header, sizeof info.nvram_header) == 0) {
    f2130::DirEntry entries[f2130::kDirEntries];
    for (uint32_t i = 0; i < f2130::kDirEntries; ++i)
      entries[i] = f2130::ReadEntry(info.nvram_header + f2130::kDirOffset + 12 * i);
    DirFind(r, 0x82, entries);
    f2130::DirEntry e;
    Find2130EntryInfoInExtendDir(r, info.nvram_header, 0x83, &e);
    GetPXEVerDesc(r, &info);
  }
  GetFWVerDesc(r, &info);

  SB_NvramIsSelfboot(r);
  HW_SB_NvramIsSelfboot(r);
  SB2_OTPIsSelfbootII(r);
  SB_Nvram_Data_Size(r, &a);
  static f2130::SbRecord rec;
  rec = f2130::SbRecord{};
  SB_LoadImage(r, &rec, 3);
  SelfbootChecksum(r);
  OV_UBA_PARAMS p{};
  p.version = 3;
  Get2130SwSbUbaCfg(r, &p);
  Get2130HwSbUbaCfg(r, &p);

  // A write over whatever the directory says: placement, compaction and
  // the extended directory must keep to the NVRAM.
  const uint8_t image[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  DirWrite(r, version_pick & 1 ? 0x82 : 9, image, 13, 0, 0, 0);
}

inline ADAPTER_INFO record_for(const uint8_t* data) {
  ADAPTER_INFO r;
  memset(&r, 0, sizeof r);
  r.adapter.nic_type = OVMAPI_NIC_2130;
  r.vendor_id = kEarlierVendorId;
  r.device_id = 0x5150;
  r.chip_rev_id = chip_of(data[0]);
  r.media_type = 1;
  r.diag_socket = -1;
  r.hMutex = -1;
  return r;
}

}  // namespace fuzz_2130
