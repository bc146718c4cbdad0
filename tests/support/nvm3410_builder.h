// Family 3410 NVM fixtures, written from the NVM layout itself (not from
// the engine): a builder of NVM bytes (bootstrap, directory, images with
// their CRCs, configuration blocks), a validator that checks every block
// CRC, and an in-memory NVM behind an engine callback record with a fault
// plan.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_callback.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Big-endian words of the NVM; little-endian words of files.
uint32_t get_be32(const Bytes& b, size_t at);
void put_be32(Bytes& b, size_t at, uint32_t v);
uint32_t get_le32(const Bytes& b, size_t at);
void put_le32(Bytes& b, size_t at, uint32_t v);
// The standard CRC-32 (zlib's) of the bytes [from, from + count).
uint32_t crc32_of(const Bytes& b, size_t from, size_t count);
// Writes the block CRC of [start, start + length - 4) into the last four
// bytes, least significant byte first.
void seal_block(Bytes& b, size_t start, size_t length);
bool block_ok(const Bytes& b, size_t start, size_t length);

// Buffered flash (264-byte pages on 512-byte boundaries).
uint32_t linear_to_buffered(uint32_t linear);
uint32_t buffered_to_linear(uint32_t physical);

class Nvm3410Builder {
 public:
  explicit Nvm3410Builder(uint32_t size = 0x20000);
  // The boot code: words as file (little-endian) words; a CRC word is
  // appended. The bootstrap offset is stored physical when buffered.
  Nvm3410Builder& boot_code(const Bytes& file_image, uint32_t offset, uint32_t sram = 0x08000000,
                            bool buffered = false);
  // A directory entry and its image (file bytes, CRC word appended).
  Nvm3410Builder& image(uint32_t index, uint32_t type, uint32_t exec_env, uint32_t offset,
                        const Bytes& file_image, uint32_t sram = 0);
  // A raw directory entry (no image bytes written).
  Nvm3410Builder& entry(uint32_t index, uint32_t sram, uint32_t attr, uint32_t offset);
  // A big-endian word anywhere (the configuration blocks).
  Nvm3410Builder& word(uint32_t offset, uint32_t value);
  // A MAC address into the 8-byte pair at offset.
  Nvm3410Builder& mac(uint32_t offset, const uint8_t (&mac)[6]);
  // The VPD block, given as the 256 bytes the VPD routines read (the bytes
  // of the block's host words, each least significant byte first).
  Nvm3410Builder& vpd(const Bytes& block);
  // Recomputes the bootstrap, directory, HW_INFO and FEAT_INFO CRCs.
  Nvm3410Builder& seal();
  Bytes bytes() const { return nvm_; }

 private:
  Bytes nvm_;
};

// A file image of count bytes whose words count up from seed.
Bytes counting_image(uint32_t count, uint32_t seed);
// A 32 KiB NVM with its boot code, for the rest to be added.
Nvm3410Builder booting_nvm();
// A file image holding the NVM bytes of an image (each word turned to its
// little-endian file form), as a dump in host order would.
Bytes file_form(const Bytes& nvm, size_t from, size_t count);

// An upgrade-file record: the 16-byte (version 1) or 20-byte (version 2)
// header, little-endian, then the image bytes.
Bytes upgrade_record(uint32_t version, uint32_t tag, const Bytes& image, uint32_t image_info = 0);
// A sectioned firmware file: header of 22 words (magic, sixth-section
// flag, two words, six descriptors {file offset, load address, length}),
// then the sections' bytes.
Bytes sectioned_file(const std::vector<Bytes>& sections, uint32_t base, bool six = false);
// A PCI expansion ROM image of units × 512 bytes.
struct RomSpec {
  uint8_t code_type = 0;
  uint8_t struct_revision = 0;
  uint16_t revision = 0;
  uint16_t clp = 0;
  uint16_t machine = 0;
  uint16_t units = 1;
};
Bytes rom_chain(const std::vector<RomSpec>& roms);
// The usual boot agent: a legacy image of revision 0x1203 and an x64 EFI
// image of revision 0x3200.
Bytes legacy_and_efi_chain();
// A boot image whose word 1 points at its version string.
Bytes boot_image(const std::string& version, uint32_t size = 0x100, uint32_t at = 0x40);

// Every problem of an NVM: bad bootstrap, directory or configuration block
// CRC, a boot code or image whose CRC is wrong or which leaves the NVM.
std::vector<std::string> validate_nvm(const Bytes& nvm, bool buffered = false);

// The byte count and offset of the first non-empty entry of a type; false
// when there is none.
bool find_entry(const Bytes& nvm, uint32_t type, uint32_t* offset, uint32_t* count,
                uint32_t* sram = nullptr);

// An in-memory NVM behind the engine callback record, with the adapter
// variables in ::toe of its own interpreter. Made the current record
// (gpIVm2Nvm) for its lifetime. One at a time.
class Nvm3410Rig {
 public:
  explicit Nvm3410Rig(Bytes nvm, uint32_t board = 3410);
  ~Nvm3410Rig();
  Nvm3410Rig(const Nvm3410Rig&) = delete;
  Nvm3410Rig& operator=(const Nvm3410Rig&) = delete;

  NVM_INTERFACE rec() const { return rec_; }
  Tcl_Interp* interp() const { return interp_; }
  void set(const char* name, const std::string& value);
  void set(const char* name, uint32_t value);
  std::string result() const;
  void reset_result();

  Bytes nvm;
  // Fault plan: the n-th write (block or dword, counted from 1) fails;
  // 0 never. Reads likewise.
  int fail_write_at = 0;
  int fail_read_at = 0;
  // Every write, in order: offset and byte count.
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  int reads = 0;
  int resets = 0;
  std::vector<std::string> scripts;

 private:
  static Nvm3410Rig* current_;
  static int env_get_int(Tcl_Interp* interp, const char* name, uint32_t* value);
  static uint32_t read32(uint32_t, uint32_t offset, uint32_t* value, bool swap);
  static uint32_t write32(uint32_t, uint32_t offset, uint32_t value, bool swap);
  static uint32_t read_blk(uint32_t, uint32_t offset, uint32_t bytes, uint32_t* words, bool swap);
  static uint32_t write_blk(uint32_t, uint32_t offset, uint32_t bytes, uint32_t* words, bool swap);
  static int exec(Tcl_Interp* interp, const char* script, uint8_t flag);
  static void error(int code);
  bool read_ok(uint32_t offset, uint32_t bytes);
  bool write_ok(uint32_t offset, uint32_t bytes);

  Tcl_Interp* interp_;
  NVM_INTERFACE rec_{};
  NVM_INTERFACE* previous_;
};

}  // namespace testsupport
