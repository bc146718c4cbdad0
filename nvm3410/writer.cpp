/*
 * Writes a buffer to NVM at a given offset, working on a padded copy so the caller's bytes stay
 * unchanged. A write at offset 0 counts as a whole image: its ids are checked and the adapter's
 * own addresses, settings and chosen VPD fields are merged into the copy first. The copy is then
 * turned into host words, given an optional CRC word and written in pieces. Block CRCs that could
 * not be settled in the copy are recomputed from the NVM afterwards, so the merge, write and
 * repair steps must keep this order.
 */
#include "nvm3410/writer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/vpd_block.h"
#include "nvm3410/engine_env.h"
#include "nvm3410/iscsi_cfg.h"
#include "nvm3410/layout.h"
#include "engine/engine_console.h"

namespace nvm3410 {

namespace {

// The image in its own byte order, with word access bounded by its length.
struct Image {
  std::vector<uint8_t> bytes;
  int be;
  // The sum is made in 64 bits so that an offset near the 32-bit limit cannot wrap. get and put do
  // no check of their own; callers test holds first.
  bool holds(uint32_t at, uint32_t count = 4) const { return uint64_t(at) + count <= bytes.size(); }
  uint32_t get(uint32_t at) const { return u32_from_array(be, bytes.data(), at); }
  void put(uint32_t at, uint32_t v) { u32_to_array(be, bytes.data(), at, v); }
};

// NVM offsets of the words with the device ids and the subsystem ids.
struct Ports {
  uint32_t id_word, ssid_word;
};

Ports selected_ids(const NVM_INTERFACE& rec, uint32_t board) {
  if (!is_dual_port(board)) return {0x104, 0x108};
  return use_port1(rec, board) ? Ports{0x1A8, 0x1AC} : Ports{0x154, 0x158};
}

// The first variable fills the upper half: 0x1234 and 0x5678 give 0x12345678, the layout of the id
// words in the image.
uint32_t ids_of(const NVM_INTERFACE& rec, const char* hi, const char* lo) {
  uint32_t h = 0, l = 0;
  toe_int(rec, hi, &h);
  toe_int(rec, lo, &l);
  return h << 16 | (l & 0xFFFF);
}

// The host-word bytes of a VPD block (each word least significant byte first).
void vpd_bytes_of_words(const uint32_t* words, uint8_t* block) {
  for (uint32_t i = 0; i < kBlockLength / 4; ++i) u32_to_array(0, block, 4 * i, words[i]);
}

bool carry_vpd(const NVM_INTERFACE& rec, uint32_t dev, Image& img, uint32_t flags) {
  // An image that ends before the VPD block does has nothing to merge, which counts as success.
  if (!img.holds(kVpdOffset, kBlockLength)) return true;
  uint32_t words[kBlockLength / 4];
  if (!nvm_read_blk(rec, dev, kVpdOffset, kBlockLength, words)) {
    append_result(rec, "NVM VPD read failed.");
    return false;
  }
  uint8_t block[kBlockLength];
  vpd_bytes_of_words(words, block);
  _vpd_info_t nvm;
  get_vpd_info(&nvm, block, 0);
  uint32_t img_words[kBlockLength / 4];
  // block now takes the image's bytes in place of the NVM's, so set_vpd_info below edits the
  // image's VPD. Going through host words gives both blocks the same byte order, whatever img.be
  // is.
  for (uint32_t i = 0; i < kBlockLength / 4; ++i) img_words[i] = img.get(kVpdOffset + 4 * i);
  vpd_bytes_of_words(img_words, block);
  _vpd_info_t own;
  get_vpd_info(&own, block, 0);
  // An empty field in the NVM never replaces the one in the image.
  if ((flags & kPrgSkipSn) && nvm.serial_number[0])
    memcpy(own.serial_number, nvm.serial_number, sizeof own.serial_number);
  if ((flags & kPrgSkipEc) && nvm.ec_number[0])
    memcpy(own.ec_number, nvm.ec_number, sizeof own.ec_number);
  set_vpd_info(&own, block);
  for (uint32_t i = 0; i < kBlockLength / 4; ++i)
    img.put(kVpdOffset + 4 * i, u32_from_array(0, block, 4 * i));
  return true;
}

// The MAC pairs of one port: primary, iSCSI, backup.
constexpr uint32_t kMacPairs[2][3] = {{0x134, 0x15C, 0x164}, {0x188, 0x1B0, 0x1B8}};

// Call this after the last change to the block: the CRC covers all of it but the final word, where
// the result goes.
void put_block_crc(Image& img, uint32_t start) {
  std::vector<uint32_t> host((kBlockLength - 4) / 4);
  for (uint32_t i = 0; i < host.size(); ++i) host[i] = img.get(start + 4 * i);
  uint32_t reg = 0xFFFFFFFF;
  compute_crc(nullptr, host.data(), kBlockLength - 4, 0, &reg);
  img.put(start + kBlockLength - 4, crc_word_of(reg));
}

// Carries the adapter's data into a whole image. False (with the result
// set) when a needed NVM read fails; notes which block CRCs the NVM must
// have repaired after writing.
int carry_adapter_data(const NVM_INTERFACE& rec, uint32_t dev, uint32_t board, Image& img,
                       uint32_t flags, bool* repair_hw, bool* repair_feat) {
  const bool dual = is_dual_port(board);
  const int ports = dual ? 2 : 1;
  if ((flags & (kPrgSkipEc | kPrgSkipSn)) && img.bytes.size() > kVpdOffset) {
    if (!carry_vpd(rec, dev, img, flags)) return 1;
  }
  if (!(flags & kPrgNoIdMatch)) {
    const Ports p = selected_ids(rec, board);
    if (img.holds(p.id_word) && img.get(p.id_word) != (ids_of(rec, "VID", "DID"))) {
      fail(rec, kCodeImageMismatch, "Device ID not matched\n");
      return -1;
    }
  }
  uint32_t hw[kBlockLength / 4] = {}, feat[kBlockLength / 4] = {};
  // One byte past the block's start is enough to need the NVM copy, so an image may end inside a
  // block; hence the holds tests below.
  const bool need_hw = img.bytes.size() > kHwInfoOffset;
  const bool need_feat = img.bytes.size() > kFeatInfoOffset;
  if ((need_hw && !nvm_read_blk(rec, dev, kHwInfoOffset, kBlockLength, hw)) ||
      (need_feat && !nvm_read_blk(rec, dev, kFeatInfoOffset, kBlockLength, feat))) {
    fail(rec, kCodeReadFailed, "NVM read failed.");
    return 1;
  }
  auto nvm_hw = [&](uint32_t at) { return hw[(at - kHwInfoOffset) / 4]; };
  auto is_mac_word = [&](uint32_t at) {
    for (int p = 0; p < ports; ++p)
      for (uint32_t pair : kMacPairs[p])
        if (at == pair || at == pair + 4) return true;
    return false;
  };
  // Both blocks are taken from the NVM, except that the MAC words keep the image's values for now.
  // The copied CRC word may no longer fit this mix, so a repair is noted.
  if (flags & kPrgSkipConfig) {
    if (need_feat) {
      for (uint32_t i = 0; i < kBlockLength / 4; ++i)
        if (img.holds(kFeatInfoOffset + 4 * i)) img.put(kFeatInfoOffset + 4 * i, feat[i]);
      *repair_feat = true;
    }
    if (need_hw) {
      for (uint32_t i = 0; i < kBlockLength / 4; ++i) {
        const uint32_t at = kHwInfoOffset + 4 * i;
        if (img.holds(at) && !is_mac_word(at)) img.put(at, hw[i]);
      }
      for (int p = 0; p < ports; ++p) {
        const uint32_t b = kMacPairs[p][2];
        // A backup pair that is erased in the NVM becomes zero even when kPrgForceMac keeps the
        // image's other addresses.
        if (img.holds(b + 4) && nvm_hw(b) == 0xFFFFFFFF && nvm_hw(b + 4) == 0xFFFFFFFF) {
          img.put(b, 0);
          img.put(b + 4, 0);
        }
      }
      *repair_hw = true;
    }
  }
  if (!(flags & kPrgForceMac) && need_hw) {
    for (int p = 0; p < ports; ++p) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t at = kMacPairs[p][k];
        if (!img.holds(at + 4)) continue;
        const bool erased = nvm_hw(at) == 0xFFFFFFFF && nvm_hw(at + 4) == 0xFFFFFFFF;
        // Only the backup pair is turned from erased to zero; primary and iSCSI pairs are copied
        // as they are.
        const bool zero = k == 2 && erased;
        img.put(at, zero ? 0 : nvm_hw(at));
        img.put(at + 4, zero ? 0 : nvm_hw(at + 4));
      }
    }
    *repair_hw = true;
    if (img.holds(0x128)) {
      uint32_t size = 0;
      toe_int(rec, "NVM_SIZE", &size);
      // Only bits 12 to 23 come from NVM_SIZE: 0x00040003 with a size of 0x00100000 becomes
      // 0x00100003.
      img.put(0x128, (img.get(0x128) & ~0x00FFF000u) | (size & 0x00FFF000u));
    }
    // When the image reaches the block's CRC word, the CRC can be settled here. A shorter image
    // leaves the block's tail to the NVM, so the repair must wait until after the write.
    if (img.holds(0x1FC)) {
      put_block_crc(img, kHwInfoOffset);
      *repair_hw = false;
    }
  }
  if (!(flags & kPrgForceSmbus) && need_feat) {
    const uint32_t smbus[2] = {0x244, 0x2B8};
    for (int p = 0; p < ports; ++p) {
      if (!img.holds(smbus[p])) continue;
      const uint32_t nvm_word = feat[(smbus[p] - kFeatInfoOffset) / 4];
      // Only the low byte is the adapter's: 0x00001264 in the image and 0xA0 in the NVM give
      // 0x000012A0.
      img.put(smbus[p], (img.get(smbus[p]) & ~0xFFu) | (nvm_word & 0xFF));
    }
    if (img.holds(0x2FC)) {
      put_block_crc(img, kFeatInfoOffset);
      *repair_feat = false;
    }
  }
  const uint32_t size = static_cast<uint32_t>(img.bytes.size());
  if (!(flags & kPrgForceIbCfg) &&
      preserve_ib_feb_cfg(rec, img.bytes.data(), size, kRowIsbCfg, dev, img.be) != 0) {
    fail(rec, kCodeReadFailed, "NVM read failed.");
    return 1;
  }
  if (!(flags & kPrgForceFebCfg) &&
      preserve_ib_feb_cfg(rec, img.bytes.data(), size, kRowFebCfg, dev, img.be) != 0) {
    fail(rec, kCodeReadFailed, "NVM read failed.");
    return 1;
  }
  return 0;
}

bool repair_block(const NVM_INTERFACE& rec, uint32_t dev, uint32_t start) {
  uint32_t computed = 0;
  // The CRC is computed from what the NVM holds, so the image must be written before this runs.
  if (compute_image_crc(rec, start, kBlockLength, &computed, nullptr) != 0) return false;
  return nvm_write32(rec, dev, start + kBlockLength - 4, computed);
}

}  // namespace

int program_nvm(NVM_INTERFACE rec, const uint8_t* buffer, uint32_t length, uint32_t offset,
                uint32_t flags, uint32_t* written) {
  uint32_t dev = 0;
  if (!toe_int(rec, "DEV", &dev)) {
    fail(rec, kCodeNoAdapter, "Bad device");
    return -1;
  }
  if (nvm_vnvm_access_prep(dev) != 0) return 1;
  // A length of 5 becomes 8, with zero padding. The limit below leaves room for a CRC word in the
  // 32-bit total.
  const uint64_t rounded = (uint64_t(length) + 3) & ~uint64_t(3);
  if (!buffer || rounded > UINT32_MAX - 4) return -1;
  Image img{std::vector<uint8_t>(rounded, 0), (flags & kPrgBigEndian) ? 1 : 0};
  memcpy(img.bytes.data(), buffer, length);
  const uint32_t board = board_of(rec);

  if (flags & kPrgIdMatch) {
    const Ports p = selected_ids(rec, board);
    const uint64_t end = offset + rounded;
    // Ids are looked up by NVM offset, so a partial image works too: at offset 0x100 the word
    // 0x104 lies at byte 4. The first test keeps the later subtraction from wrapping.
    auto held = [&](uint32_t at) { return at >= offset && uint64_t(at) + 4 <= end; };
    if (!held(p.id_word)) {
      fail(rec, kCodeNoIdsInImage, "No device ID/Vendor ID in NVRAM image file\n");
      return -1;
    }
    if (img.get(p.id_word - offset) != ids_of(rec, "VID", "DID")) {
      fail(rec, kCodeImageMismatch, "Device ID/Vendor ID not matched\n");
      return -1;
    }
    if (!held(p.ssid_word)) {
      fail(rec, kCodeNoIdsInImage, "No Subsystem ID/Subsystem Vendor ID in NVRAM image file\n");
      return -1;
    }
    if (img.get(p.ssid_word - offset) != ids_of(rec, "SSID", "SVID")) {
      fail(rec, kCodeImageMismatch, "Subsystem ID/Subsystem Vendor ID not matched\n");
      return -1;
    }
  }

  bool repair_hw = false, repair_feat = false;
  if (offset == 0) {
    const int carried = carry_adapter_data(rec, dev, board, img, flags, &repair_hw, &repair_feat);
    if (carried != 0) return carried;
  }

  const uint32_t len = static_cast<uint32_t>(rounded);
  // The extra word is the place of the optional CRC.
  std::vector<uint32_t> host(len / 4 + 1, 0);
  for (uint32_t i = 0; i < len / 4; ++i) host[i] = img.get(4 * i);
  uint32_t total = len;
  // Computed after the merge, so that it covers the bytes really written, padding included.
  if (flags & kPrgCrc) {
    uint32_t reg = 0xFFFFFFFF;
    compute_crc(rec.interp, host.data(), len, 0, &reg);
    host[len / 4] = crc_word_of(reg);
    total += 4;
  }
  if (written) *written = 0;
  printfWrapper("Programming from: 0x%08x to 0x%08x\n", offset, offset + len);
  flush(rec);

  bool ok = true;
  for (uint32_t at = 0; at < total; at += kProgramPiece) {
    const uint32_t piece = total - at < kProgramPiece ? total - at : kProgramPiece;
    // A failed piece does not end the loop; the other pieces and the repairs are still tried
    // before -1 is returned. A total of 2500 goes out as 1024, 1024 and 452 bytes.
    if (!nvm_write_blk(rec, dev, offset + at, piece, host.data() + at / 4)) ok = false;
    flush(rec);
  }
  if (repair_hw && !repair_block(rec, dev, kHwInfoOffset)) ok = false;
  if (repair_feat && !repair_block(rec, dev, kFeatInfoOffset)) ok = false;
  if (!ok) {
    append_result(rec, "NVM write failed.");
    return -1;
  }
  // Counts padding and CRC word: 5 bytes with kPrgCrc report 12. After a failed write it stays 0.
  if (written) *written += total;
  return 0;
}

}  // namespace nvm3410
