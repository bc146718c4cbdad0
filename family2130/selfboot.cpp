// Self-boot images of the 1G line. Words are stored most significant byte
// first and held here as host values.
#include "family2130/selfboot.h"

#include <cstring>
#include <vector>

#include "family2130/chip.h"
#include "family2130/nvram_bytes.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "ovmapi.h"

using namespace f2130;

namespace {

// Reads, checks and edits the software and hardware self-boot images, and tests OTP memory for its
// own mark. Word loads and saves convert between stored bytes and host words; SB_Load and SB_Save
// also advance the caller's offset, so successive calls walk through an image. SB_LoadImage
// spreads the packed image over the fixed places of SbRecord, where the checksum and patch-offset
// code look for it. Boot settings are read by decoding one word plus a wake bit, and written by
// editing loaded words, renewing checksum or parity, and saving.
unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

// Goes through a byte buffer, so after a failed read the caller's words are untouched.
uint32_t load_words(ADAPTER_INFO* r, uint32_t offset, uint32_t* words, uint32_t count) {
  std::vector<uint8_t> raw(size_t{count} * 4);
  uint32_t rc = KQReadEeprom(r, offset, raw.data(), static_cast<uint32_t>(raw.size()));
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < count; ++i) words[i] = be32(raw.data() + 4 * i);
  return 0;
}

uint32_t save_words(ADAPTER_INFO* r, uint32_t offset, const uint32_t* words, uint32_t count) {
  std::vector<uint8_t> raw(size_t{count} * 4);
  for (uint32_t i = 0; i < count; ++i) put_be32(raw.data() + 4 * i, words[i]);
  return KQWriteEeprom(r, offset, raw.data(), static_cast<uint32_t>(raw.size()));
}

// Bits 2 to 7 give the length in bytes after the first word, and the 4 adds that word: 0x10 gives
// 20. The maximum, 252 + 4 = 256, is exactly the room between kVarBlock and kRest in SbRecord.
uint32_t var_block_bytes(uint32_t w) { return (w & 0xFC) + 4; }
// Two lengths share the word. The value from bit 13 up is halved, rounding up, and counts words;
// bits 2 to 12 are a byte length; 4 adds the word itself. For 0x6010 that is 2 * 4 + 16 + 4 = 28.
uint32_t patch_bytes(uint32_t w) {
  return ((((w >> 13) + 1) >> 1) & 0xF) * 4 + (w & 0x1FFC) + 4;
}

// Optional blocks by flag bit, with their record places.
struct Block {
  uint32_t flag, bytes, place;
};
// Table order is also storage order: the loader reads present blocks one after another, so
// reordering the rows would misplace them. The places leave no gaps, for example 84 + 16 = 100,
// the place of the next block.
constexpr Block kBlocks[] = {{0x01, 4, SbRecord::kBlock0},
                             {0x02, 16, SbRecord::kBlock1},
                             {0x04, 52, SbRecord::kBlock2},
                             {0x08, 76, SbRecord::kBlock3}};

// Bits 0x01 to 0x08 mark the fixed blocks, 0x10 and 0x20 the patches, and 0x80 the variable block.
// The byte above the flags is the one SB_FixChkSum adjusts.
uint32_t flags_of(uint32_t ext) { return (ext >> 16) & 0xFF; }

// Per-port words of the software image: boot-agent word and feature word.
constexpr uint32_t kPortBootWord[4] = {4, 5, 6, 7};
// Port 0 has its feature word before the four boot words, the other ports after them, hence the
// jump from 3 to 8.
constexpr uint32_t kPortFeatureWord[4] = {3, 8, 9, 10};

// Takes the wake setting separately because it is kept in another word. The boot protocol is
// stored one lower than reported. For 0x10A80064 the result is speed 2, delay 5, protocol 2, VLAN
// disabled with value 100.
void decode_boot_word(uint32_t w, uint32_t wol, OV_UBA_PARAMS* p) {
  p->magic_packet_wol = wol;
  p->boot_prot = ((w >> 19) & 3) + 1;
  p->boot_type = (w >> 25) & 3;
  p->hide_setup_prompt = (w >> 17) & 1;
  p->delay_time = (w >> 21) & 0xF;
  p->setup_hot_key = (w >> 18) & 1;
  const uint32_t speed = (w >> 27) & 0xF;
  // Speed codes outside 1 to 4 are reported as 0.
  p->link_speed = speed >= 1 && speed <= 4 ? speed : 0;
  p->vlan_enable = (w >> 16) & 1;
  p->vlan_value = w & 0xFFFF;
  // The word has no field for retries.
  p->boot_retry = 0;
}

// All fields but the boot protocol (bits 19-20, set by the caller).
uint32_t encode_boot_word(ADAPTER_INFO* r, uint32_t w, const OV_UBA_PARAMS* p) {
  // A type above 3 would spill into the speed field, so it is ignored and the stored type stays.
  if (p->boot_type <= 3) w = (w & ~(3u << 25)) | p->boot_type << 25;
  w = (w & ~(1u << 17)) | (p->hide_setup_prompt ? 1u << 17 : 0);
  // The delay is cut to four bits: 17 is stored as 1.
  w = (w & ~(0xFu << 21)) | (p->delay_time & 0xF) << 21;
  w = (w & ~(1u << 18)) | (p->setup_hot_key ? 1u << 18 : 0);
  uint32_t speed = 0;
  // With media type 4 the one speed accepted is 6; other media accept 1 to 4. Anything else is
  // stored as 0.
  if (r->media_type == 4) speed = p->link_speed == 6 ? 6 : 0;
  else if (p->link_speed >= 1 && p->link_speed <= 4) speed = p->link_speed;
  w = (w & ~(0xFu << 27)) | speed << 27;
  w = (w & ~(1u << 16)) | (p->vlan_enable ? 1u << 16 : 0);
  return (w & ~0xFFFFu) | (p->vlan_value & 0xFFFF);
}

bool version_ok(const OV_UBA_PARAMS* p) { return p->version >= 1 && p->version <= 3; }

}  // namespace

namespace f2130 {

// Revision 1 has no length and gives 0, like 8 and above. The longest header, 76 bytes for
// revision 6, ends exactly where kExtWord begins in SbRecord, so a longer one would need the
// record's places moved.
uint32_t SbHeaderBytes(uint32_t rev) {
  switch (rev) {
    case 0: return 16;
    case 2: return 20;
    case 3: return 24;
    case 4: return 28;
    case 5: return 32;
    case 6: return 76;
    case 7: return 40;
    default: return 0;
  }
}

}  // namespace f2130

bool SB_IsSelfbootImage(uint32_t w) { return (w >> 24) == 0xA5; }
// The hardware mark fills the low half of word 0, while the software mark is in the top byte.
bool HW_SB_IsSelfbootImage(uint32_t w) { return (w & 0xFFFF) == 0xABCD; }
// Tests the high half of the fourth stored byte, so 0xA1 in that byte passes.
bool SB_OTP_IsSelfbootIIImage(uint32_t raw) { return ((raw >> 24) >> 4) == 0xA; }
// Here either half of the byte may carry the mark: both 0xA1 and 0x1A pass.
bool Bir_OTP_IsSelfbootIIImage(uint32_t raw) {
  const uint32_t b3 = raw >> 24;
  return (b3 >> 4) == 0xA || (b3 & 0xF) == 0xA;
}

bool SB_IsSelfbootCapable(ADAPTER_INFO* r) {
  return Is2175(r) || IsBirka(r) || IsBirkaC0(r) || IsDorvik(r) || IsFerlo(r) || IsPrennel(r) ||
         IsHarvo(r);
}

namespace {

// A load from offset 0 for the chip that serves the form; 36 for any other.
uint32_t load_form(ADAPTER_INFO* r, bool served, uint32_t* words, uint32_t count,
                   const char* who) {
  if (!served) return OVMAPI_NOT_SUPPORTED_NIC;
  uint32_t rc = load_words(r, 0, words, count);
  if (rc != 0) LogMsg(kLogError, "%s() KQReadEeprom() failed %lu\r\n", who, ul(rc));
  return rc;
}

// Advances the offset only after a successful write, so chained saves continue where the last one
// ended and a failed one leaves its position.
uint32_t save_at(ADAPTER_INFO* r, uint32_t* offset, const uint32_t* words, uint32_t count,
                 const char* who) {
  uint32_t rc = save_words(r, *offset, words, count);
  if (rc != 0) {
    LogMsg(kLogError, "%s() KQWriteEeprom() failed %lu\r\n", who, ul(rc));
    return rc;
  }
  *offset += count * 4;
  return 0;
}

}  // namespace

// Adds a chip test that SB_Load lacks, which is why SB_LoadImage begins with this call.
uint32_t SB_LoadNvram(ADAPTER_INFO* r, uint32_t* words, uint32_t count) {
  return load_form(r, Is2175(r), words, count, "SB_LoadNvram");
}

uint32_t HW_SB_LoadNvram(ADAPTER_INFO* r, uint32_t* words, uint32_t count) {
  return load_form(r, Is2177(r), words, count, "HW_SB_LoadNvram");
}

uint32_t SB_Load(ADAPTER_INFO* r, uint32_t* offset, uint32_t* words, uint32_t count) {
  uint32_t rc = load_words(r, *offset, words, count);
  if (rc != 0) {
    LogMsg(kLogError, "SB_Load() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  *offset += count * 4;
  return 0;
}

uint32_t SB_Save(ADAPTER_INFO* r, uint32_t* offset, const uint32_t* words, uint32_t count) {
  return save_at(r, offset, words, count, "SB_Save");
}

uint32_t HW_SB_Save(ADAPTER_INFO* r, uint32_t* offset, const uint32_t* words, uint32_t count) {
  return save_at(r, offset, words, count, "HW_SB_Save");
}

// Unlike the image loads, this keeps stored byte 0 in the lowest bits, as the OTP mark tests
// expect.
uint32_t SB_OTP_Load32(ADAPTER_INFO* r, uint32_t* offset, uint32_t* raw) {
  uint8_t b[4];
  uint32_t rc = KQReadEeprom(r, *offset, b, sizeof b);
  if (rc != 0) {
    LogMsg(kLogError, "SB_OTP_Load32() KQReadEeprom() failed %lu\r\n", ul(rc));
    return rc;
  }
  *raw = le32(b);
  *offset += 4;
  return 0;
}

// A failed read counts as no image, so false does not tell the two apart. The same holds for the
// hardware and OTP tests below.
bool SB_NvramIsSelfboot(ADAPTER_INFO* r) {
  if (!SB_IsSelfbootCapable(r)) return false;
  uint32_t w0 = 0;
  return SB_LoadNvram(r, &w0, 1) == 0 && SB_IsSelfbootImage(w0);
}

bool HW_SB_NvramIsSelfboot(ADAPTER_INFO* r) {
  if (!Is2177(r)) return false;
  uint32_t w0 = 0;
  return HW_SB_LoadNvram(r, &w0, 1) == 0 && HW_SB_IsSelfbootImage(w0);
}

bool SB2_OTPIsSelfbootII(ADAPTER_INFO* r) {
  uint32_t raw = 0;
  if (IsTovin(r)) {
    // The mark is in the last byte of the word, so offset 20 tests stored byte 23, and 32 in the
    // Birka branch tests byte 35.
    uint32_t at = 20;
    return SB_OTP_Load32(r, &at, &raw) == 0 && SB_OTP_IsSelfbootIIImage(raw);
  }
  if (IsBirka(r) || IsBirkaC0(r)) {
    uint32_t at = 32;
    return SB_OTP_Load32(r, &at, &raw) == 0 && Bir_OTP_IsSelfbootIIImage(raw);
  }
  return false;
}

// Needs five words. Format 0 has no version and gives 0. Otherwise the fields of word 4 are
// rearranged: 0x2A03 has 2 in bits 8 to 10, 3 in the low byte and 5 in bits 11 to 15, giving
// 0x020305.
uint32_t SB_GetVersion(const uint32_t* p) {
  if (((p[0] >> 16) & 0xFF) < 0x20) return 0;
  const uint32_t h = p[4];
  return ((h >> 8) & 7) << 16 | (h & 0xFF) << 8 | ((h >> 11) & 0x1F);
}

uint8_t SB_Chksum(const uint8_t* bytes, uint32_t length) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

namespace {

// A byte sum does not depend on byte order, so host words can be summed without converting back.
uint8_t word_sum(uint32_t w) {
  return static_cast<uint8_t>((w & 0xFF) + ((w >> 8) & 0xFF) + ((w >> 16) & 0xFF) + (w >> 24));
}

uint8_t checksum_of(ADAPTER_INFO* r, const SbRecord& rec) {
  const uint32_t rev = SbRevision(rec.w[0]);
  uint32_t len = SbHeaderBytes(rev);
  if (len == 0) len = 16;
  // On this chip and revision the fifth word stays out of the sum.
  const bool skip_fifth = rev == 2 && IsObrin(r) && IsAx(r);
  uint8_t sum = 0;
  for (uint32_t i = 0; i < len / 4; ++i)
    if (!(skip_fifth && i == 4)) sum = static_cast<uint8_t>(sum + word_sum(rec.w[i]));
  // The extension word belongs to the sum because its top byte is what brings the total to zero.
  sum = static_cast<uint8_t>(sum + word_sum(rec.w[SbRecord::kExtWord / 4]));
  LogMsg(kLogError, "SB_Chksum_All_Rev() rev=%u, chksum=0x%X\r\n", rev, sum);
  return sum;
}

}  // namespace

// The image must already have the SbRecord layout in host words and its full 8676 bytes; a packed
// NVRAM image would put the extension word in the wrong place.
uint8_t SB_Chksum_All_Rev(ADAPTER_INFO* r, const uint8_t* image) {
  SbRecord rec;
  memcpy(rec.w, image, sizeof rec.w);
  return checksum_of(r, rec);
}

// The sum includes the present check byte, so subtracting the sum from that byte makes the total
// zero: byte 0x30 with sum 0x12 becomes 0x1E. The new word goes to NVRAM; the caller's record
// keeps the old one.
uint32_t SB_FixChkSum(ADAPTER_INFO* r, const SbRecord* record) {
  const uint8_t c = checksum_of(r, *record);
  uint32_t ext = record->w[SbRecord::kExtWord / 4];
  ext = (ext & 0x00FFFFFFu) | static_cast<uint32_t>(static_cast<uint8_t>((ext >> 24) - c)) << 24;
  // In NVRAM the extension word directly follows the header, at 20 for revision 2, not at the
  // record's fixed place.
  uint32_t at = SbHeaderBytes(SbRevision(record->w[0]));
  if (at == 0) at = 16;
  uint32_t rc = SB_Save(r, &at, &ext, 1);
  if (rc != 0) LogMsg(kLogError, "SB_FixChkSum() SB_Save() checksum failed %lu\r\n", ul(rc));
  return rc;
}

// Adds up what precedes the patches in the packed image. Revision 3 with flags 0x83 and a variable
// block word of 0x10 gives 24 + 4 + 4 + 16 + 20 = 68. The record must have been loaded with mode 2
// or 3, or its flags read as none.
uint32_t SB_PatchOffset(const SbRecord* record) {
  uint32_t len = SbHeaderBytes(SbRevision(record->w[0]));
  if (len == 0) len = 16;
  uint32_t off = len + 4;
  const uint32_t flags = flags_of(record->w[SbRecord::kExtWord / 4]);
  for (const Block& b : kBlocks)
    if (flags & b.flag) off += b.bytes;
  if (flags & 0x80) off += var_block_bytes(record->w[SbRecord::kVarBlock / 4]);
  return off;
}

// Follows the length words through NVRAM to find the total size. An oversized image returns 0 with
// *size at 0, so callers must look at the size as well as the result.
uint32_t SB_Nvram_Data_Size(ADAPTER_INFO* r, uint32_t* size) {
  *size = 0;
  uint32_t at = 0, w0 = 0;
  uint32_t rc = SB_Load(r, &at, &w0, 1);
  if (rc != 0) {
    LogMsg(kLogError, "SB_Nvram_Data_Size() SB_Load() failed %lu\r\n", ul(rc));
    return rc;
  }
  if (!SB_IsSelfbootImage(w0)) {
    LogMsg(kLogError, "SB_Nvram_Data_Size() Invalid selfboot image in NVRAM\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  uint64_t total = SbHeaderBytes(SbRevision(w0));
  if (total == 0) {
    LogMsg(kLogError, "SB_Nvram_Data_Size() Invalid revision in NVRAM\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // A word the image's own lengths place past 8 KB is not read: the image
  // is oversized whatever that word says.
  auto read_at = [&](uint64_t off, uint32_t* w) -> uint32_t {
    // Returns the limit itself as a signal, which is turned into an oversized total below. Offsets
    // are 64-bit so the sum cannot wrap past this test.
    if (off + 4 > kSbMaxImage) return kSbMaxImage;
    uint32_t o = static_cast<uint32_t>(off);
    uint32_t s = SB_Load(r, &o, w, 1);
    if (s != 0) LogMsg(kLogError, "SB_Nvram_Data_Size() SB_Load() failed %lu\r\n", ul(s));
    return s;
  };
  // Other formats are taken to end with the header.
  if (SbFormat(w0) == 1) {
    uint32_t ext = 0, w = 0;
    rc = read_at(total, &ext);
    total += 4;
    const uint32_t flags = flags_of(ext);
    for (const Block& b : kBlocks)
      if (rc == 0 && (flags & b.flag)) total += b.bytes;
    if (rc == 0 && (flags & 0x80) && (rc = read_at(total, &w)) == 0) total += var_block_bytes(w);
    // Either patch flag means at least one patch; both mean a second, whose length word is found
    // only after the first has been added. A header of 24, flags 0x11 and patch word 0x6010 give
    // 24 + 4 + 4 + 28 = 60.
    if (rc == 0 && (flags & 0x30) && (rc = read_at(total, &w)) == 0) total += patch_bytes(w);
    if (rc == 0 && (flags & 0x30) == 0x30 && (rc = read_at(total, &w)) == 0)
      total += patch_bytes(w);
    if (rc == kSbMaxImage) {
      total = uint64_t{kSbMaxImage} + 1;
      rc = 0;
    }
    if (rc != 0) return rc;
  }
  if (total > kSbMaxImage) {
    LogMsg(kLogError, "SB_Nvram_Data_Size() selfboot image over 8k (0x%08lX)\r\n", ul(total));
    return 0;
  }
  *size = static_cast<uint32_t>(total);
  return 0;
}

// The mode sets the depth: below 2 the header, 2 adds the extension word and optional blocks, 3
// adds what follows them. Formats other than 1 stop after the header in any mode.
uint32_t SB_LoadImage(ADAPTER_INFO* r, SbRecord* rec, uint32_t mode) {
  uint32_t head[4] = {};
  uint32_t rc = SB_LoadNvram(r, head, 4);
  if (rc != 0) {
    LogMsg(kLogError, "SB_LoadImage() SB_LoadNvram() failed %lu\r\n", ul(rc));
    return rc;
  }
  const uint32_t rev = SbRevision(head[0]);
  const uint32_t hbytes = SbHeaderBytes(rev);
  if (hbytes == 0) {
    LogMsg(kLogError, "SB_LoadImage() Rev %u not supported\r\n", rev);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // This offset runs through the packed image, while each load names a fixed place in the record;
  // the two differ as soon as a header is short or a block is absent.
  uint32_t at = 0;
  auto load = [&](uint32_t place, uint32_t count) {
    uint32_t s = SB_Load(r, &at, rec->w + place / 4, count);
    if (s != 0) LogMsg(kLogError, "SB_LoadImage() SB_Load() failed %lu\r\n", ul(s));
    return s;
  };
  if ((rc = load(0, hbytes / 4)) != 0) return rc;
  if (SbFormat(rec->w[0]) != 1 || mode < 2) {
    // Zero means no flags and no check byte, so later code does not use a leftover word from a
    // reused record.
    rec->w[SbRecord::kExtWord / 4] = 0;
    return 0;
  }
  if ((rc = load(SbRecord::kExtWord, 1)) != 0) return rc;
  const uint32_t flags = flags_of(rec->w[SbRecord::kExtWord / 4]);
  for (const Block& b : kBlocks)
    if ((flags & b.flag) && (rc = load(b.place, b.bytes / 4)) != 0) return rc;
  if (flags & 0x80) {
    if ((rc = load(SbRecord::kVarBlock, 1)) != 0) return rc;
    // The first word was read for its length, which includes that word; stepping back lets one
    // load fetch the whole block. For 0x10 that is 5 words, matching the 20 bytes of
    // var_block_bytes.
    at -= 4;
    const uint32_t words = ((rec->w[SbRecord::kVarBlock / 4] >> 2) & 0x3F) + 1;
    if ((rc = load(SbRecord::kVarBlock, words)) != 0) return rc;
  }
  if (mode != 3) return 0;
  uint32_t size = 0;
  if ((rc = SB_Nvram_Data_Size(r, &size)) != 0) {
    LogMsg(kLogError, "SB_LoadImage() SB_Nvram_Data_Size() failed %lu\r\n", ul(rc));
    return rc;
  }
  // An oversized image has size 0, so this step is skipped and the load still succeeds without the
  // rest.
  if (at < size) {
    // At most the record's room after its fixed places (8192 bytes).
    const uint32_t words = (size - at) / 4;
    if ((rc = load(SbRecord::kRest, words)) != 0) return rc;
  }
  return 0;
}

// Sums words 0 to 4 and requires zero modulo 256. Format 0 carries no checksum and passes.
uint32_t SelfbootChecksum(ADAPTER_INFO* r) {
  uint32_t w[5] = {};
  uint32_t rc = SB_LoadNvram(r, w, 1);
  if (rc != 0) {
    LogMsg(kLogError, "SelfbootChecksum() SB_LoadNvram() failed %lu\r\n", ul(rc));
    return rc;
  }
  if (SbFormat(w[0]) == 0) {
    LogMsg(kLogError, "SelfbootChecksum() No checksum for Selfboot format0\r\n");
    return 0;
  }
  uint32_t at = 4;
  if ((rc = SB_Load(r, &at, w + 1, 4)) != 0) return rc;
  uint8_t sum = 0;
  for (uint32_t x : w) sum = static_cast<uint8_t>(sum + word_sum(x));
  if (sum != 0) {
    LogMsg(kLogError, "SelfbootChecksum() calculate checksum %lu\r\n", ul(sum));
    return OVMAPI_EEPROM_CORRUPTED;
  }
  return 0;
}

// Sets bit i when byte i has an even number of ones, so byte and bit together are odd; a zero byte
// sets its bit. For 0x0103 over two bytes, 0x03 sets bit 0 and 0x01 leaves bit 1 clear, giving 1.
uint16_t parity(uint32_t value, uint32_t count) {
  uint16_t out = 0;
  for (uint32_t i = 0; i < count && i < 4; ++i) {
    uint32_t b = (value >> (8 * i)) & 0xFF, ones = 0;
    // Each pass clears the lowest set bit, so the loop runs once per one.
    for (; b; b &= b - 1) ++ones;
    if (ones % 2 == 0) out = static_cast<uint16_t>(out | 1u << i);
  }
  return out;
}

// Groups 0 and 1 give seven bits for a pair of words. The first word of the pair counts three
// bytes, because its top byte holds the parity itself.
uint32_t HW_SB_Parity(uint32_t group, const uint32_t* w) {
  switch (group) {
    case 0: return parity(w[1], 4) | uint32_t{parity(w[0], 3)} << 4;
    case 1: return parity(w[3], 4) | uint32_t{parity(w[2], 3)} << 4;
    default:
      // Fourteen bits for words 4 to 7; word 4 counts just its low two bytes, as the result is
      // stored above them.
      return parity(w[7], 4) | uint32_t{parity(w[6], 4)} << 4 | uint32_t{parity(w[5], 4)} << 8 |
             uint32_t{parity(w[4], 2)} << 12;
  }
}

uint32_t Get2130HwSbUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint32_t w[8] = {};
  uint32_t rc = HW_SB_LoadNvram(r, w, 8);
  if (rc != 0) {
    LogMsg(kLogError, "Get2130HwSbUbaCfg() HW_SB_LoadNvram() failed %lu\r\n", ul(rc));
    return rc;
  }
  if (!version_ok(p)) {
    LogMsg(kLogError, "Get2130HwSbUbaCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  decode_boot_word(w[3], w[1] & 1, p);
  return 0;
}

uint32_t Set2130HwSbUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint32_t w[8] = {};
  uint32_t rc = HW_SB_LoadNvram(r, w, 8);
  if (rc != 0) {
    LogMsg(kLogError, "Set2130HwSbUbaCfg() HW_SB_LoadNvram() failed %lu\r\n", ul(rc));
    return rc;
  }
  if (!version_ok(p)) {
    LogMsg(kLogError, "Set2130HwSbUbaCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  w[1] = (w[1] & ~1u) | (p->magic_packet_wol ? 1u : 0);
  uint32_t prot = 0;
  // A protocol outside 2 to 4 is stored as 0, which reads back as 1; the software version rejects
  // values outside 1 to 4 instead.
  if (p->boot_prot >= 2 && p->boot_prot <= 4) prot = p->boot_prot - 1;
  w[3] = (encode_boot_word(r, w[3], p) & ~(3u << 19)) | prot << 19;
  p->boot_retry = 0;
  // Parity must come after the edits to words 1 and 3, which it covers. Storing it does not alter
  // the covered bytes, so the three groups can be done in any order.
  w[0] = (w[0] & ~(0x7Fu << 25)) | HW_SB_Parity(0, w) << 25;
  w[2] = (w[2] & ~(0x7Fu << 25)) | HW_SB_Parity(1, w) << 25;
  w[4] = (w[4] & ~(0x3FFFu << 16)) | HW_SB_Parity(2, w) << 16;
  uint32_t at = 0;
  rc = HW_SB_Save(r, &at, w, 8);
  if (rc != 0) LogMsg(kLogError, "Set2130HwSbUbaCfg() HW_SB_Save() failed %lu\r\n", ul(rc));
  return rc;
}

uint32_t Get2130SwSbUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint32_t rc = Identify2130Port(r);
  if (rc != 0) {
    LogMsg(kLogError, "Get2130SwSbUbaCfg() Identify2130Port() failed(%lu)\r\n", ul(rc));
    return rc;
  }
  // Sized for the 76-byte header of revision 6; words not loaded stay zero.
  uint32_t h[19] = {};
  if ((rc = SB_LoadNvram(r, h, 6)) != 0) {
    LogMsg(kLogError, "Get2130SwSbUbaCfg() SB_LoadNvram() failed %lu\r\n", ul(rc));
    return rc;
  }
  const uint32_t rev = SbRevision(h[0]);
  if (rev == 0) {
    LogMsg(kLogError, "Get2130SwSbUbaCfg() SW selfboot revision 0 not supported\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (rev == 6 && (rc = SB_LoadNvram(r, h, 19)) != 0) {
    LogMsg(kLogError, "Get2130SwSbUbaCfg() SB_LoadNvram() failed %lu\r\n", ul(rc));
    return rc;
  }
  // Picks the port's words from the tables, so it must be checked against their four entries
  // before use.
  const uint32_t port = r->function_id;
  if (port > 3) {
    LogMsg(kLogError, "Get2130SwSbUbaCfg() unsupported port\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  if (!version_ok(p)) {
    LogMsg(kLogError, "Get2130SwSbUbaCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  decode_boot_word(h[kPortBootWord[port]], h[kPortFeatureWord[port]] & 1, p);
  return 0;
}

uint32_t Set2130SwSbUbaCfg(ADAPTER_INFO* r, OV_UBA_PARAMS* p) {
  uint32_t rc = Identify2130Port(r);
  if (rc != 0) {
    LogMsg(kLogError, "Set2130SwSbUbaCfg() Identify2130Port() failed(%lu)\r\n", ul(rc));
    return rc;
  }
  SbRecord rec;
  // Mode 3 also brings in the extension word, which SB_FixChkSum needs later.
  if ((rc = SB_LoadImage(r, &rec, 3)) != 0) {
    LogMsg(kLogError, "Set2130SwSbUbaCfg() SB_LoadImage() failed %lu\r\n", ul(rc));
    return rc;
  }
  if (SbRevision(rec.w[0]) == 0) {
    LogMsg(kLogError, "Set2130SwSbUbaCfg() SW selfboot revision 0 not supported\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  const uint32_t port = r->function_id;
  if (port > 3) {
    LogMsg(kLogError, "Set2130SwSbUbaCfg() unsupported port\r\n");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // A reference into the record, so the edit reaches both the save and the checksum. Until the
  // checks below have passed, it changes memory and not NVRAM.
  uint32_t& feature = rec.w[kPortFeatureWord[port]];
  feature = (feature & ~1u) | (p->magic_packet_wol ? 1u : 0);
  if (!version_ok(p)) {
    LogMsg(kLogError, "Set2130SwSbUbaCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  if (p->boot_prot < 1 || p->boot_prot > 4) {
    LogMsg(kLogError, "Set2130SwSbUbaCfg() invalid 'boot_prot' value(%lu)\r\n", ul(p->boot_prot));
    return OVMAPI_INVALID_PARAMETER;
  }
  uint32_t& boot = rec.w[kPortBootWord[port]];
  boot = (encode_boot_word(r, boot, p) & ~(3u << 19)) | (p->boot_prot - 1) << 19;
  uint32_t at = 0;
  // Port 0 has its words at 3 and 4, so words 0 to 3 are saved and the advanced offset, 16, takes
  // word 4. Other ports have theirs apart and save them singly.
  if (port == 0) {
    rc = SB_Save(r, &at, rec.w, 4);
    if (rc == 0) rc = SB_Save(r, &at, &rec.w[4], 1);
  } else {
    at = 4 * kPortBootWord[port];
    rc = SB_Save(r, &at, &boot, 1);
    at = 4 * kPortFeatureWord[port];
    if (rc == 0) rc = SB_Save(r, &at, &feature, 1);
  }
  if (rc != 0) {
    LogMsg(kLogError, "Set2130SwSbUbaCfg() SB_Save() failed %lu\r\n", ul(rc));
    return rc;
  }
  // Comes after the saves and sums the edited record, since the changed words count in the
  // checksum. Format 0 has none to renew.
  if (SbFormat(rec.w[0]) != 0 && (rc = SB_FixChkSum(r, &rec)) != 0) {
    LogMsg(kLogError, "Set2130SwSbUbaCfg() SB_FixChkSum() failed %lu\r\n", ul(rc));
    return rc;
  }
  return 0;
}
