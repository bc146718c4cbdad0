/*
 * Inflates a compressed EFI driver and reads the image version from PE headers. The two functions
 * share no state: a caller with a compressed driver inflates first and passes the plain bytes on.
 */
#include "formats/efi_pe.h"

#include <new>

#include "foundation/efi_decompress.h"

namespace formats {

namespace {
constexpr uint16_t kDosSignature = 0x5A4D;
constexpr uint32_t kPeSignature = 0x00004550;
}  // namespace

EfiInflate efi_inflate(ByteView src, std::unique_ptr<uint8_t[]>& out, uint32_t& size) {
  const uint32_t src_size = src.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(src.size());
  uint32_t dst_size = 0, scratch_size = 0;
  if (EfiGetInfo(src.data(), src_size, &dst_size, &scratch_size) != EFI_DECOMPRESS_SUCCESS)
    return EfiInflate::corrupt;
  if (dst_size > kMaxEfiImage) return EfiInflate::no_memory;
  // A size of 0 still allocates one byte.
  std::unique_ptr<uint8_t[]> plain(new (std::nothrow) uint8_t[dst_size ? dst_size : 1]);
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[scratch_size ? scratch_size : 1]);
  if (!plain || !scratch) return EfiInflate::no_memory;
  if (EfiDecompress(src.data(), src_size, plain.get(), dst_size, scratch.get(), scratch_size) !=
      EFI_DECOMPRESS_SUCCESS)
    return EfiInflate::corrupt;
  // Ownership moves out only after full success; on failure out and size keep their old values.
  out = std::move(plain);
  size = dst_size;
  return EfiInflate::ok;
}

bool pe_image_version(ByteView pe, uint32_t& version) {
  uint16_t dos = 0, magic = 0, major = 0, minor = 0;
  uint32_t pe_at = 0, pe_sig = 0;
  if (!pe.le16(0, dos) || dos != kDosSignature || !pe.le32(60, pe_at) ||
      !pe.le32(pe_at, pe_sig) || pe_sig != kPeSignature)
    return false;
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const uint64_t opt = static_cast<uint64_t>(pe_at) + 24;
  // The version fields sit at 44 and 46 in both PE32 (0x10B) and PE32+ (0x20B), so one path serves
  // both. Major 1, minor 2 gives 0x00010002.
  if (!pe.le16(opt, magic) || (magic != 0x10B && magic != 0x20B) || !pe.le16(opt + 44, major) ||
      !pe.le16(opt + 46, minor))
    return false;
  version = static_cast<uint32_t>(major) << 16 | minor;
  return true;
}

}  // namespace formats
