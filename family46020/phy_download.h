// External PHY firmware download of the 10G line: what the velkx driver and
// the PHYs behind it agree with the back-end (shared with the simulated host
// so the two cannot drift apart).
#pragma once

#include <cstdint>

namespace family46020 {

// The one-byte "ethtool -E" requests the velkx driver takes as PHY-upgrade
// commands, recognised by their magic.
constexpr uint32_t kPhyPrepareMagic = 0x50485950u;    // stop the link, keep the MDIO bus
constexpr uint32_t kPhyCompletedMagic = 0x50485943u;  // the PHY was written, reload it
constexpr uint32_t kPhyRestoreMagic = 0x50485952u;    // bring the link back

// The upgrade-file record header in front of the PHY firmware.
constexpr uint32_t kPhyFileMagic = 0x669955AAu;
constexpr uint32_t kPhyFileFormat = 2;
constexpr uint32_t kPhyFileHeaderSize = 20;

// PHY types: bits 8 to 15 of an external-PHY port word.
constexpr uint32_t kPhyType7752 = 0x0700;
constexpr uint32_t kPhyType7753 = 0x0B00;
constexpr uint32_t kPhyType7754 = 0x0D00;
constexpr uint32_t kPhyType7755 = 0x1100;
constexpr uint32_t kPhyType7756 = 0x1200;
constexpr uint32_t kPhyType7716 = 0x0300;
constexpr uint32_t kPhyType7739 = 0x0600;
constexpr uint32_t kPhyType7741 = 0x0900;
constexpr uint32_t kPhyType7741b = 0x0A00;  // served like 0x0900
constexpr uint32_t kPhyTypeSfx7101 = 0x0800;

// The serial-ROM PHYs always take a whole ROM.
constexpr uint32_t kTsxRomSize = 0x4000;
// The SFX7101 flash holds at most this much; the version sits at 334-337.
constexpr uint32_t kSfx7101MaxData = 0x27F0E;
constexpr uint32_t kSfx7101VersionAt = 334;

}  // namespace family46020
