// The fourth-generation configuration image nvm_cfg1: 1060 little-endian
// 32-bit words (4240 bytes) in four kinds of sections. Shared by the device
// back-end (family483xx/) and the engine's configuration code
// (tcl_diag/diag/cfg483xx/), so that every fixed-position field is named once.
//
// Buffers are byte arrays as loaded from NVM or management-firmware memory;
// words are read and written byte by byte, never by casting the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/byte_view.h"

namespace nvm_cfg1 {

constexpr uint32_t kImageSize = 4240;
constexpr uint32_t kWords = kImageSize / 4;

// Section starts and strides (byte offsets in the image).
constexpr uint32_t kGlobalStart = 0x000;
constexpr uint32_t kGlobalSize = 0x228;
constexpr uint32_t kPathStart = 0x228;
constexpr uint32_t kPathSize = 4;
constexpr uint32_t kPaths = 2;
constexpr uint32_t kPortStart = 0x230;
constexpr uint32_t kPortSize = 0x258;  // 600
constexpr uint32_t kPorts = 4;
constexpr uint32_t kFuncStart = 0xB90;
constexpr uint32_t kFuncSize = 0x50;  // 80
constexpr uint32_t kFuncs = 16;
static_assert(kFuncStart + kFuncs * kFuncSize == kImageSize, "sections fill the image");

constexpr uint32_t port_offset(uint32_t port) { return kPortStart + kPortSize * port; }
constexpr uint32_t func_offset(uint32_t func) { return kFuncStart + kFuncSize * func; }

// One field: a range of bits of the word at a byte offset within a section.
struct Field {
  uint32_t offset;  // byte offset in its section
  uint32_t shift;   // lowest bit
  uint32_t width;   // bits, 1 to 32
  constexpr uint32_t mask() const { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u); }
};

// Global section.
namespace glob {
constexpr Field kMfMode{0x00, 4, 8};          // multi-function (OEM) mode, option 9
constexpr Field kDcbSetting{0x00, 16, 4};     // DCB NVRAM setting (Rook and Finch)
constexpr Field kSriovEnabled{0x00, 29, 1};
constexpr uint32_t kSerialNumber = 0x14;      // 16 bytes of text
constexpr Field kPortMode{0x2C, 0, 8};        // network port mode, option 38
constexpr Field kMfgKitWord{0x6C, 0, 32};
constexpr Field kMfgTime{0x70, 0, 32};
constexpr Field kMbiVersion{0x7C, 0, 24};     // option 107
constexpr Field kMbiDate{0x80, 0, 32};        // option 108
constexpr Field kDeviceCaps{0x88, 0, 32};     // option 117
constexpr Field kEfiVersion{0x94, 0, 32};
constexpr uint32_t kConfigVersions = 0x9C;    // four words
constexpr Field kIncompatWord{0xA4, 0, 32};   // above 4 (signed): image marked incompatible
}  // namespace glob

// Device capability bits of kDeviceCaps.
constexpr uint32_t kCapEthernet = 0x1, kCapFcoe = 0x2, kCapIscsi = 0x4, kCapRoce = 0x8,
                   kCapIwarp = 0x10;

// Port section.
namespace port {
constexpr Field kRocePriority{0x08, 8, 8};    // option 20
constexpr Field kDcbxMode{0x08, 16, 4};       // option 26
constexpr Field kFeatures{0x10, 0, 32};
constexpr Field kShutdownMode{0x10, 2, 1};
constexpr Field kSpeedCapMask{0x14, 0, 32};   // options 27 (low half) and 28 (high half)
constexpr Field kDrvSpeedCap{0x14, 0, 16};    // option 27
constexpr Field kLinkSettings{0x18, 0, 32};
constexpr Field kDrvLinkSpeed{0x18, 0, 4};    // option 29
constexpr Field kMfwLinkSpeed{0x18, 7, 4};    // option 31
constexpr Field kFecForceMode{0x18, 17, 3};   // option 145
constexpr Field kFecAnMode{0x18, 20, 3};      // option 212 (not Rook)
constexpr Field kKeenLinkAn{0x18, 23, 1};     // option 239
constexpr Field kPhyConfig{0x1C, 0, 32};
constexpr Field kExtPhy{0x24, 0, 32};
constexpr Field kExtPhyType{0x24, 0, 8};
constexpr Field kLldpMacUpper{0x34, 0, 32};   // option 99, two words
constexpr Field kLldpMacLower{0x38, 0, 32};
constexpr Field kOption272{0x40, 16, 1};
constexpr Field kExtSpeedCap{0x90, 16, 16};   // FinchP extended speed capability
}  // namespace port

// Function section.
namespace func {
constexpr Field kMacUpper{0x00, 0, 32};
constexpr Field kMacLower{0x04, 0, 32};
constexpr Field kPersonality{0x14, 19, 4};
constexpr Field kRdma{0x30, 0, 2};            // option 202
}  // namespace func

inline uint32_t load_word(const uint8_t* image, uint32_t at) {
  return formats::ByteView::load_le32(image + at);
}

// The one little-endian word store of the family's NVM and file layouts.
inline void store_word(uint8_t* image, uint32_t at, uint32_t value) {
  image[at] = static_cast<uint8_t>(value);
  image[at + 1] = static_cast<uint8_t>(value >> 8);
  image[at + 2] = static_cast<uint8_t>(value >> 16);
  image[at + 3] = static_cast<uint8_t>(value >> 24);
}

// Reads a field of the section that starts at section_start; the caller's
// buffer holds a whole image.
inline uint32_t get(const uint8_t* image, uint32_t section_start, Field f) {
  return (load_word(image, section_start + f.offset) >> f.shift) & f.mask();
}

// Clears the field's range and ORs the value in (cut to the field's width);
// every other bit of the word keeps its value.
inline void set(uint8_t* image, uint32_t section_start, Field f, uint32_t value) {
  uint32_t at = section_start + f.offset;
  uint32_t word = load_word(image, at);
  word &= ~(f.mask() << f.shift);
  word |= (value & f.mask()) << f.shift;
  store_word(image, at, word);
}

// A MAC address kept as two words: the upper word holds the first two bytes
// in its low half, the lower word the last four, most significant first.
inline void mac_to_words(const uint8_t mac[6], uint32_t& upper, uint32_t& lower) {
  upper = static_cast<uint32_t>(mac[0]) << 8 | mac[1];
  lower = static_cast<uint32_t>(mac[2]) << 24 | static_cast<uint32_t>(mac[3]) << 16 |
          static_cast<uint32_t>(mac[4]) << 8 | mac[5];
}

inline void words_to_mac(uint32_t upper, uint32_t lower, uint8_t mac[6]) {
  mac[0] = static_cast<uint8_t>(upper >> 8);
  mac[1] = static_cast<uint8_t>(upper);
  mac[2] = static_cast<uint8_t>(lower >> 24);
  mac[3] = static_cast<uint8_t>(lower >> 16);
  mac[4] = static_cast<uint8_t>(lower >> 8);
  mac[5] = static_cast<uint8_t>(lower);
}

// Function section of PCI function pf as the configuration engine numbers
// them: the function itself on Wren, the interleaved order elsewhere
// (0, 1, 2, 3 ... give 0, 8, 1, 9 ...). Not the firmware-memory index of the
// device back-end (w8regs::shmem_func), whose chip rule is the other way round.
inline uint8_t shmem_func(uint8_t pf, bool is_wren) {
  if (is_wren) return pf;
  return static_cast<uint8_t>(((pf & 1u) << 3) | (pf >> 1));
}

// Function section of the function the engine serves: r = device * 8 +
// function; interleaved on Rook, r itself on the other chips.
inline uint32_t fun_idx(uint32_t pci_device, uint32_t pci_function, bool is_rook) {
  uint32_t r = pci_device * 8 + pci_function;
  return is_rook ? (((r & 1u) << 3) | (r >> 1)) : r;
}

// Network port mode to the number of physical ports.
inline uint32_t ports_for_mode(uint32_t mode) {
  switch (mode) {
    case 2: case 11: case 13: case 19: case 21: return 1;
    case 3: case 4: case 5: case 14: case 18: return 4;
    default: return 2;
  }
}

}  // namespace nvm_cfg1
