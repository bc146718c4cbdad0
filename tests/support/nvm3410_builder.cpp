/*
 * Builds NVM images in a byte vector, checks them, and lets upgrade code run against them. The
 * builder lays down a bootstrap header, a directory and images, with words big-endian and block
 * CRCs little-endian; fields are written first and seal() comes last, since later changes leave
 * the CRCs stale. Further helpers make the upgrade files and option ROMs that serve as input. The
 * rig installs a function table in gpIVm2Nvm whose static callbacks find their NVM through
 * current_, so one rig may live at a time.
 */
#include "tests/support/nvm3410_builder.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace testsupport {

// The four word helpers use at(), so an access past the end throws std::out_of_range instead of
// growing the vector or touching foreign memory.
uint32_t get_be32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
         b.at(at + 3);
}
void put_be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t get_le32(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
         uint32_t(b.at(at + 3)) << 24;
}
void put_le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Plain zlib CRC-32 started from 0. The range is checked first because zlib gets a bare pointer.
uint32_t crc32_of(const Bytes& b, size_t from, size_t count) {
  if (from + count > b.size()) throw std::out_of_range("crc32_of");
  return static_cast<uint32_t>(::crc32(0L, b.data() + from, static_cast<uInt>(count)));
}

// length includes the CRC word and must be at least 4. With start 0 and length 0x14 the CRC covers
// bytes 0 to 0x0F and goes to 0x10, least significant byte first.
void seal_block(Bytes& b, size_t start, size_t length) {
  put_le32(b, start + length - 4, crc32_of(b, start, length - 4));
}

// A block that is too short or runs past the end counts as bad, so callers can pass offsets read
// from a damaged image without an exception.
bool block_ok(const Bytes& b, size_t start, size_t length) {
  if (length < 4 || start + length > b.size()) return false;
  return get_le32(b, start + length - 4) == crc32_of(b, start, length - 4);
}

// Pages of 264 bytes start every 512 bytes in the buffered form. Linear 0x600 (1536) is page 5,
// byte 216, which gives 5 * 512 + 216 = 0xAD8; buffered_to_linear turns that back into 0x600.
uint32_t linear_to_buffered(uint32_t linear) { return linear / 264 * 512 + linear % 264; }
uint32_t buffered_to_linear(uint32_t physical) { return physical / 512 * 264 + physical % 512; }

Nvm3410Builder::Nvm3410Builder(uint32_t size) : nvm_(size, 0) {}

namespace {
// A file image as it lies in NVM: each little-endian file word stored
// big-endian, then the block CRC word.
void place(Bytes& nvm, uint32_t offset, const Bytes& file_image) {
  // The size is rounded up to whole words and the gap filled with zeros: 5 bytes take 2 words, and
  // with the CRC the block is 12 bytes long.
  const size_t words = (file_image.size() + 3) / 4;
  Bytes padded = file_image;
  padded.resize(words * 4, 0);
  for (size_t i = 0; i < words; ++i) put_be32(nvm, offset + 4 * i, get_le32(padded, 4 * i));
  seal_block(nvm, offset, words * 4 + 4);
}
}  // namespace

Nvm3410Builder& Nvm3410Builder::boot_code(const Bytes& file_image, uint32_t offset, uint32_t sram,
                                          bool buffered) {
  place(nvm_, offset, file_image);
  // The stored length is in words and counts the CRC word, as validate_nvm expects: a 0x600-byte
  // image gives 384 + 1 = 385.
  const uint32_t words = static_cast<uint32_t>((file_image.size() + 3) / 4 + 1);
  put_be32(nvm_, 0x00, 0x669955AA);
  put_be32(nvm_, 0x04, sram);
  put_be32(nvm_, 0x08, words);
  // The header's address alone takes the buffered form; the image bytes still lie at the linear
  // offset in nvm_.
  put_be32(nvm_, 0x0C, buffered ? linear_to_buffered(offset) : offset);
  seal_block(nvm_, 0, 0x14);
  return *this;
}

Nvm3410Builder& Nvm3410Builder::image(uint32_t index, uint32_t type, uint32_t exec_env,
                                      uint32_t offset, const Bytes& file_image, uint32_t sram) {
  place(nvm_, offset, file_image);
  // The byte count includes padding and CRC, so 10 bytes give 12 + 4 = 16. Being a multiple of 4
  // it leaves the low two attribute bits free, and exec_env must stay below 16 or it runs into the
  // type bits above it.
  const uint32_t count = static_cast<uint32_t>((file_image.size() + 3) / 4 * 4 + 4);
  return entry(index, sram, type | exec_env << 24 | count, offset);
}

// Slots are 12 bytes from 0x14 on. The index is not checked, and validate_nvm and find_entry look
// at slots 0 to 15. The directory CRC is stale until seal().
Nvm3410Builder& Nvm3410Builder::entry(uint32_t index, uint32_t sram, uint32_t attr,
                                      uint32_t offset) {
  put_be32(nvm_, 0x14 + 12 * index, sram);
  put_be32(nvm_, 0x18 + 12 * index, attr);
  put_be32(nvm_, 0x1C + 12 * index, offset);
  return *this;
}

Nvm3410Builder& Nvm3410Builder::word(uint32_t offset, uint32_t value) {
  put_be32(nvm_, offset, value);
  return *this;
}

// The six bytes end up consecutive from offset + 2, after two zero bytes: 02:00:00:0A:0B:0C
// becomes the words 0x00000200 and 0x000A0B0C.
Nvm3410Builder& Nvm3410Builder::mac(uint32_t offset, const uint8_t (&m)[6]) {
  put_be32(nvm_, offset, uint32_t(m[0]) << 8 | m[1]);
  put_be32(nvm_, offset + 4,
           uint32_t(m[2]) << 24 | uint32_t(m[3]) << 16 | uint32_t(m[4]) << 8 | m[5]);
  return *this;
}

// block must hold at least 256 bytes, or get_le32 throws. The area 0x300 to 0x3FF lies behind the
// blocks that seal() covers.
Nvm3410Builder& Nvm3410Builder::vpd(const Bytes& block) {
  for (size_t i = 0; i < 64; ++i) put_be32(nvm_, 0x300 + 4 * i, get_le32(block, 4 * i));
  return *this;
}

// The four blocks adjoin from 0 to 0x2FF, and the last word of each is overwritten by its CRC.
// Image blocks got theirs in place().
Nvm3410Builder& Nvm3410Builder::seal() {
  seal_block(nvm_, 0, 0x14);
  seal_block(nvm_, 0x14, 0xEC);
  seal_block(nvm_, 0x100, 0x100);
  seal_block(nvm_, 0x200, 0x100);
  return *this;
}

Bytes counting_image(uint32_t count, uint32_t seed) {
  Bytes b(count);
  // The i >> 8 term shifts the pattern by one every 256 bytes, where i * 13 alone would repeat:
  // with seed 9, byte 0 is 9 and byte 256 is 10. Misplaced pages therefore show up.
  for (uint32_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return b;
}

// Bootstrap and boot code already carry CRCs, but the other fixed blocks do not, so validate_nvm
// reports them until seal() is called.
Nvm3410Builder booting_nvm() {
  Nvm3410Builder b(0x8000);
  b.boot_code(counting_image(0x600, 9), 0x600);
  return b;
}

// Undoes the word swap of place(). If count is no multiple of 4, the bytes after the last whole
// word stay zero.
Bytes file_form(const Bytes& nvm, size_t from, size_t count) {
  Bytes out(count);
  for (size_t i = 0; i + 4 <= count; i += 4) put_le32(out, i, get_be32(nvm, from + i));
  return out;
}

Bytes upgrade_record(uint32_t version, uint32_t tag, const Bytes& image, uint32_t image_info) {
  // Version 1 has no image information word, so its length sits at 12 and image_info is dropped;
  // otherwise the length moves to 16.
  Bytes r(version == 1 ? 16 : 20, 0);
  put_le32(r, 0, 0x669955AA);
  put_le32(r, 4, version);
  put_le32(r, 8, tag);
  if (version == 1) {
    put_le32(r, 12, static_cast<uint32_t>(image.size()));
  } else {
    put_le32(r, 12, image_info);
    put_le32(r, 16, static_cast<uint32_t>(image.size()));
  }
  r.insert(r.end(), image.begin(), image.end());
  return r;
}

Bytes sectioned_file(const std::vector<Bytes>& sections, uint32_t base, bool six) {
  // Without the sixth section its descriptor's place holds the first bytes.
  Bytes f(six ? 88 : 76, 0);
  put_le32(f, 0, 0x45901011);
  put_le32(f, 4, six ? 1 : 0);
  uint32_t load = base;
  // Sections beyond the fifth or sixth are left out, and descriptors without a section stay zero.
  for (size_t s = 0; s < sections.size() && s < (six ? 6u : 5u); ++s) {
    const uint32_t from = static_cast<uint32_t>(f.size());
    put_le32(f, 16 + 12 * s, from);
    put_le32(f, 20 + 12 * s, load);
    put_le32(f, 24 + 12 * s, static_cast<uint32_t>(sections[s].size()));
    f.insert(f.end(), sections[s].begin(), sections[s].end());
    // Load addresses are rounded up to words while file offsets are packed: after a 10-byte
    // section the next one loads 12 bytes further but lies 10 bytes further in the file.
    load += static_cast<uint32_t>((sections[s].size() + 3) / 4 * 4);
  }
  return f;
}

Bytes rom_chain(const std::vector<RomSpec>& roms) {
  Bytes out;
  for (size_t i = 0; i < roms.size(); ++i) {
    const RomSpec& r = roms[i];
    // units must be at least 1, since the header bytes below are written without a bounds check.
    Bytes rom(size_t(r.units) * 512, 0);
    rom[0] = 0x55;
    rom[1] = 0xAA;
    rom[0x0A] = static_cast<uint8_t>(r.machine);
    rom[0x0B] = static_cast<uint8_t>(r.machine >> 8);
    rom[0x18] = 0x1C;
    const size_t d = 0x1C;
    memcpy(&rom[d], "PCIR", 4);
    rom[d + 0x0C] = r.struct_revision;
    rom[d + 0x10] = static_cast<uint8_t>(r.units);
    rom[d + 0x11] = static_cast<uint8_t>(r.units >> 8);
    rom[d + 0x12] = static_cast<uint8_t>(r.revision);
    rom[d + 0x13] = static_cast<uint8_t>(r.revision >> 8);
    rom[d + 0x14] = r.code_type;
    // Bit 7 marks the last image, which is how a reader of the chain knows where to stop.
    rom[d + 0x15] = i + 1 == roms.size() ? 0x80 : 0;
    rom[d + 0x1A] = static_cast<uint8_t>(r.clp);
    rom[d + 0x1B] = static_cast<uint8_t>(r.clp >> 8);
    out.insert(out.end(), rom.begin(), rom.end());
  }
  return out;
}

Bytes legacy_and_efi_chain() {
  RomSpec legacy;
  legacy.revision = 0x1203;
  RomSpec efi;
  efi.code_type = 3;
  efi.machine = 0x8664;
  efi.revision = 0x3200;
  return rom_chain({legacy, efi});
}

// The word at 4 points to the version text. size must be at least at + version.size(), because the
// copy is unchecked.
Bytes boot_image(const std::string& version, uint32_t size, uint32_t at) {
  Bytes b(size, 0);
  put_le32(b, 4, at);
  memcpy(&b[at], version.data(), version.size());
  return b;
}

// Returns one text per problem, and an empty list when the checks pass. An all-zero magic is
// accepted without a boot code check, but the bootstrap CRC must still match.
std::vector<std::string> validate_nvm(const Bytes& nvm, bool buffered) {
  std::vector<std::string> problems;
  auto say = [&](const char* f, uint32_t a = 0, uint32_t b = 0) {
    char t[128];
    snprintf(t, sizeof t, f, a, b);
    problems.push_back(t);
  };
  if (get_be32(nvm, 0) == 0x669955AA || get_be32(nvm, 0) == 0) {
    if (!block_ok(nvm, 0, 0x14)) say("bootstrap CRC");
    const uint32_t words = get_be32(nvm, 8);
    uint32_t at = get_be32(nvm, 12);
    if (buffered) at = buffered_to_linear(at);
    // A word count of 0 or above 4096 skips the boot code check without a message.
    if (get_be32(nvm, 0) && words && words <= 4096 && !block_ok(nvm, at, words * 4))
      say("boot code CRC at 0x%x", at);
  } else {
    say("bootstrap magic 0x%08x", get_be32(nvm, 0));
  }
  if (!block_ok(nvm, 0x14, 0xEC)) say("directory CRC");
  if (!block_ok(nvm, 0x100, 0x100)) say("HW_INFO CRC");
  if (!block_ok(nvm, 0x200, 0x100)) say("FEAT_INFO CRC");
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t attr = get_be32(nvm, 0x18 + 12 * i), at = get_be32(nvm, 0x1C + 12 * i);
    const uint32_t count = attr & 0x00FFFFFC;
    if (!count) continue;
    // The sum is made in 64 bits so that an offset near the top of the 32-bit range cannot wrap
    // and look valid.
    if (at < 0x600 || uint64_t(at) + count > nvm.size()) say("entry %u outside the image area", i);
    else if (!block_ok(nvm, at, count)) say("entry %u image CRC at 0x%x", i, at);
  }
  return problems;
}

bool find_entry(const Bytes& nvm, uint32_t type, uint32_t* offset, uint32_t* count,
                uint32_t* sram) {
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t attr = get_be32(nvm, 0x18 + 12 * i);
    // The mask leaves out the count and the exec_env bits, so the first non-empty slot of the type
    // wins whatever its environment. Without a match the outputs stay untouched.
    if ((attr & 0x00FFFFFC) && (attr & 0xF0000001) == type) {
      if (offset) *offset = get_be32(nvm, 0x1C + 12 * i);
      if (count) *count = attr & 0x00FFFFFC;
      if (sram) *sram = get_be32(nvm, 0x14 + 12 * i);
      return true;
    }
  }
  return false;
}

Nvm3410Rig* Nvm3410Rig::current_ = nullptr;

Nvm3410Rig::Nvm3410Rig(Bytes bytes, uint32_t board)
    : nvm(std::move(bytes)), interp_(Tcl_CreateInterp()), previous_(gpIVm2Nvm) {
  // Set before the table is published, because the callbacks get no context pointer and
  // dereference current_ unchecked.
  current_ = this;
  set("DEV", 0u);
  set("BOARD", board);
  set("NVM_SIZE", static_cast<uint32_t>(nvm.size()));
  set("NVM_TYPE", "NONBUFFERED");
  set("PORT0", 1u);
  set("PHY_TYPE", "COPPER");
  set("VAUX_PRESET", 1u);
  set("CHIP_REV", "B1");
  set("VID", 0x1F5Bu);
  set("DID", 0x1634u);
  set("SVID", 0x1F5Bu);
  set("SSID", 0x0001u);
  rec_.interp = interp_;
  rec_.env_get_int = &Nvm3410Rig::env_get_int;
  rec_.td_read_nv_mem32 = &Nvm3410Rig::read32;
  rec_.td_write_nv_mem32 = &Nvm3410Rig::write32;
  rec_.td_read_nv_mem_blk = &Nvm3410Rig::read_blk;
  rec_.td_write_nv_mem_blk = &Nvm3410Rig::write_blk;
  rec_.tm_exec_cmd = &Nvm3410Rig::exec;
  rec_.error_handler = &Nvm3410Rig::error;
  gpIVm2Nvm = &rec_;
  g_uUpgRetCode = 0;
}

Nvm3410Rig::~Nvm3410Rig() {
  // The former table goes back first, so that gpIVm2Nvm does not point into a destroyed rig.
  gpIVm2Nvm = previous_;
  current_ = nullptr;
  Tcl_DeleteInterp(interp_);
  g_uUpgRetCode = 0;
}

void Nvm3410Rig::set(const char* name, const std::string& value) {
  Tcl_SetVar2(interp_, "::toe", name, value.c_str(), TCL_GLOBAL_ONLY);
}
void Nvm3410Rig::set(const char* name, uint32_t value) { set(name, std::to_string(value)); }

std::string Nvm3410Rig::result() const { return Tcl_GetStringResult(interp_); }
void Nvm3410Rig::reset_result() { Tcl_ResetResult(interp_); }

int Nvm3410Rig::env_get_int(Tcl_Interp* interp, const char* name, uint32_t* value) {
  const char* v = Tcl_GetVar2(interp, "::toe", name, TCL_GLOBAL_ONLY);
  if (!v) return 1;
  Tcl_Obj* text = Tcl_NewStringObj(v, -1);
  Tcl_IncrRefCount(text);
  // Parsing as a wide integer lets values above 0x7FFFFFFF through before the cast to 32 bits. The
  // null interpreter keeps a parse error out of the interpreter's result.
  Tcl_WideInt n = 0;
  const int rc = Tcl_GetWideIntFromObj(nullptr, text, &n);
  Tcl_DecrRefCount(text);
  if (rc != TCL_OK) return 1;
  *value = static_cast<uint32_t>(n);
  return 0;
}

bool Nvm3410Rig::read_ok(uint32_t offset, uint32_t bytes) {
  // A block read counts as one. fail_read_at counts from 1 and 0 turns it off: with 3, the third
  // read fails and the fourth is served again.
  ++reads;
  if (fail_read_at && reads == fail_read_at) return false;
  return uint64_t(offset) + bytes <= nvm.size();
}

bool Nvm3410Rig::write_ok(uint32_t offset, uint32_t bytes) {
  // Recorded before the checks, so a refused write is in the list as well.
  writes.push_back({offset, bytes});
  if (fail_write_at && static_cast<int>(writes.size()) == fail_write_at) return false;
  return uint64_t(offset) + bytes <= nvm.size();
}

uint32_t Nvm3410Rig::read32(uint32_t, uint32_t offset, uint32_t* value, bool swap) {
  Nvm3410Rig& r = *current_;
  // A failure goes both into g_uUpgRetCode and into the return value, and leaves the output
  // untouched.
  if (!r.read_ok(offset, 4)) return error(4), 4u;
  *value = swap ? get_be32(r.nvm, offset) : get_le32(r.nvm, offset);
  return 0;
}

uint32_t Nvm3410Rig::write32(uint32_t, uint32_t offset, uint32_t value, bool swap) {
  Nvm3410Rig& r = *current_;
  if (!r.write_ok(offset, 4)) return error(18), 18u;
  if (swap) put_be32(r.nvm, offset, value);
  else put_le32(r.nvm, offset, value);
  return 0;
}

uint32_t Nvm3410Rig::read_blk(uint32_t, uint32_t offset, uint32_t bytes, uint32_t* words,
                              bool swap) {
  Nvm3410Rig& r = *current_;
  if (!r.read_ok(offset, bytes)) return error(4), 4u;
  for (uint32_t i = 0; i < (bytes + 3) / 4; ++i)
    words[i] = swap ? get_be32(r.nvm, offset + 4 * i) : get_le32(r.nvm, offset + 4 * i);
  return 0;
}

uint32_t Nvm3410Rig::write_blk(uint32_t, uint32_t offset, uint32_t bytes, uint32_t* words,
                               bool swap) {
  Nvm3410Rig& r = *current_;
  const uint32_t count = (bytes + 3) / 4;
  // Like the bridge, the buffer is swapped in place before the write.
  if (swap)
    for (uint32_t i = 0; i < count; ++i) words[i] = __builtin_bswap32(words[i]);
  // By now the caller's buffer is swapped, and it stays so even if the write is refused. The
  // recorded size is rounded up to whole words.
  if (!r.write_ok(offset, count * 4)) return error(18), 18u;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = words[i];
    // With swap, 0x11223344 has become 0x44332211 and lands as the bytes 11 22 33 44, the same as
    // write32 with swap.
    put_le32(r.nvm, offset + 4 * i, w);  // the swapped word's memory order
  }
  return 0;
}

// Nothing is evaluated: the script is noted and success returned. A null script is noted as empty
// text, and a reset counts if the text is exactly _reset.
int Nvm3410Rig::exec(Tcl_Interp*, const char* script, uint8_t) {
  current_->scripts.push_back(script ? script : "");
  if (script && std::string(script) == "_reset") ++current_->resets;
  return 0;
}

// The code stays set after later successful calls, until it is overwritten or a rig is made or
// destroyed.
void Nvm3410Rig::error(int code) { g_uUpgRetCode = static_cast<uint32_t>(code); }

}  // namespace testsupport
