// Builds firmware package files for tests and fuzz seeds: multi-image
// packages (image list table "OILT", entries, PCI-id matrix, the 16-bit
// sum, members), option-ROM chains and PE images for the boot-agent
// member, and PLDM packages around a multi-image package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Region tags, as the entry table's little-endian words.
enum : uint32_t {
  kTagUba = 0x61627500,
  kTagMfw = 0x3177666D,
  kTagL2t = 0x74326C00,
  kTagKcf = 0x66636B00,
  kTagIboot = 0x62690000,
  kTagFboot = 0x62656600,
  kTagPhy = 0x79687000,
  kTagInitHw = 0x74697768,
  kTagMeta = 0x6174656D,
  kTagNvmCfg = 0x6766636E,
  kTagPk = 0x69758580,
  kTagPldm = 0x4D444C5D,
  kTagPhyZr = 0x70897280,
};

struct MbiMember {
  uint32_t tag = 0;
  Bytes bytes;
  uint8_t chip_rev = 0;
  // Overrides of the entry's offset and length fields (broken packages).
  std::optional<uint32_t> offset;
  std::optional<uint32_t> length;
};

inline MbiMember member(uint32_t tag, Bytes bytes) {
  MbiMember m;
  m.tag = tag;
  m.bytes = std::move(bytes);
  return m;
}

struct MbiRow {
  uint16_t vendor = 0;
  uint16_t device = 0;
  uint16_t subsystem_vendor = 0;
  uint16_t subsystem_id = 0;
  uint64_t mask = 0;  // bits 0..31, and 32..47 in the row's high field
};

struct MbiPackage {
  uint16_t table_version = 1;
  uint8_t matrix_present = 1;
  uint8_t major = 8, minor = 50, sub_minor = 3;
  uint8_t month = 12, day = 25;
  uint16_t year = 2019;
  std::vector<MbiMember> members;
  std::vector<MbiRow> rows;

  // Overrides for broken packages.
  std::optional<uint16_t> table_length;
  std::optional<uint16_t> entry_count;
  std::optional<uint16_t> row_count;
  bool fix_checksum = true;   // header bytes 16..17 make the 16-bit sum 0
  uint32_t signature = 0x544C494F;

  Bytes build() const;
};

// A row applying to every member (all 48 mask bits).
MbiRow row_for(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor, uint16_t subsystem_id,
               uint64_t mask = 0xFFFFFFFFFFFFull);

// Recomputes the checksum word (header bytes 16..17) of a built package.
void fix_mbi_checksum(Bytes& package);

// Member contents.
// A 16-character version text as four words with the bytes of each reversed.
Bytes mfw_text_bytes(const std::string& text);
// Family 46020 MFW member: the version text at offset 124.
Bytes mfw_member_46020(const std::string& text);
// Family 483XX MFW member: a 16-byte head, then sub-images {type, data}.
struct MfwSubImage {
  uint32_t type = 0;
  Bytes data;
};
Bytes mfw_member_483xx(const std::vector<MfwSubImage>& subs);
// A PE/COFF image with the given optional-header magic and image version.
Bytes pe_image(uint16_t major, uint16_t minor, uint16_t magic = 0x20B);

struct RomImage {
  uint8_t code_type = 0;          // 0 legacy, 1 Open Firmware, 3 EFI
  uint8_t pcir_revision = 3;
  uint16_t code_revision = 0;
  uint16_t clp_entry = 0;
  bool last = false;
  // EFI images
  uint16_t machine = 0x8664;
  Bytes efi_image;                // the PE image, stored as given or compressed
  bool compress = false;
  std::optional<uint16_t> length_units;  // image length field override (512-byte units)
};
// A chain of option-ROM images, each padded to a multiple of 512 bytes.
Bytes rom_chain(const std::vector<RomImage>& images);
// An x86 PCI 3.0 image with a CLP entry (8.2.8) and an EFI x64 driver
// (2.1.0.3 unless pe says otherwise), the EFI image compressed or not.
Bytes boot_agent_clp_efi(bool compress = true, Bytes pe = pe_image(2, 0x1003));

// PLDM packages.
struct PldmRecord {
  uint16_t vendor = 0, device = 0, subsystem_vendor = 0, subsystem_id = 0;
  uint16_t types[4] = {0x0000, 0x0100, 0x0101, 0x0102};
};

struct PldmPackage {
  uint8_t revision = 1;
  std::string version = "8.50.3";
  uint8_t day = 25, month = 12;
  uint16_t year = 2019;
  std::vector<PldmRecord> records;
  Bytes payload;  // the wrapped multi-image package
  std::optional<uint16_t> header_size;
  std::optional<uint8_t> record_count;

  Bytes build() const;
};

extern const uint8_t kPldmIdentifier[16];

// Writes bytes to a file; throws on failure.
void write_bytes(const std::string& path, const Bytes& bytes);

}  // namespace testsupport
