// Firmware information of a family 46020 adapter: the version texts of its
// NVM images, read through the driver's EEPROM requests, with the VPD, the
// boot agent's option-ROM versions and a few manufacturing words, filled
// cumulatively by record version.
#include <cstdio>
#include <cstring>
#include <vector>

#include "family46020/family46020.h"
#include "family46020/nvm_checks.h"
#include "host/driver_info.h"
#include "host/mgmt_common.h"
#include "ov_fw_info_46020.h"
#include "formats/nvm46020_image_table.h"
#include "formats/nvm46020_layout.h"
#include "formats/nvm46020_version_text.h"

using namespace nvm46020;

namespace {

// Image types as code_type() takes them from a directory entry's code word. They are matched by
// equality, both for entries of the main directory and for those of the extended one.
constexpr uint32_t kBc2 = 0x00000000, kUba = 0x10000000, kNcsiCmn = 0x20000000;
constexpr uint32_t kModulesPn = 0x30000000, kIpmi = 0x40000000, kNcsiLib = 0x60000000;
constexpr uint32_t kL2t = 0x70000000, kL2c = 0x80000000, kL2x = 0x90000000, kL2u = 0xA0000000;
constexpr uint32_t kIscsiBoot = 0xD0000000, kIscsiCprg = 0xB0000000;
constexpr uint32_t kIscsiCfg = 0xC0000000, kIscsiCfg2 = 0x50000000;
constexpr uint32_t kIscsiCfg3 = 0x80000001, kIscsiCfg4 = 0x90000001;
constexpr uint32_t kFcoeBoot = 0x20000001, kFcoeCprg = 0x40000001, kFcoeCfg = 0x10000001;
constexpr uint32_t kFcoeCfg2 = 0x30000001, kFcoeCfg3 = 0x60000001, kFcoeCfg4 = 0x70000001;
constexpr uint32_t kVpdType = 0xA0000001, kMfw2 = 0x30000003, kKcf = 0x90800003;
constexpr uint32_t kExtShared = 0xE0000003;
// Byte offset in the NVM of the eight bytes that records of version 9 and up receive.
constexpr uint32_t kBackupMac = 692;
constexpr size_t kWork = 68;

// An image's bytes from the NVM (through the driver) or from a buffer in
// NVM order, as host-order words; nothing outside the image is read.
class Image : public ImageReader {
 public:
  // length is the bound that read() enforces. A non-null buffer must hold that many bytes and
  // outlive the object, which keeps only the pointer.
  Image(ADAPTER_INFO* r, uint32_t start, uint32_t length, const uint8_t* buffer)
      : r_(r), start_(start), length_(length), buffer_(buffer) {}
  // Rounds byte_cnt down to whole words. Testing offset first keeps length_ - offset from
  // wrapping: with a length of 100, 8 bytes at 96 are refused because only 4 remain. A refusal
  // returns -1 and leaves rc() at 0, while a failed driver read also returns -1 but sets rc(),
  // which is how callers tell the two apart.
  int read(uint64_t offset, uint32_t* words, uint32_t byte_cnt) override {
    const uint64_t n = byte_cnt / 4 * 4;
    if (offset > length_ || n > length_ - offset) return -1;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(words);
    if (buffer_) {
      memcpy(bytes, buffer_ + offset, n);
    } else {
      uint32_t rc = common_nvm_read_NVM_or_image(r_, nullptr, 0, start_, uint32_t(offset), words,
                                                 uint32_t(n));
      if (rc != 0) {
        rc_ = rc;
        return -1;
      }
    }
    // Converts in place: bytes aliases words, and each word's four bytes are loaded before that
    // same word is stored.
    for (uint64_t i = 0; i < n / 4; ++i) words[i] = load_be32(bytes + 4 * i);
    return 0;
  }
  uint64_t size() const override { return length_; }
  // Reads the aligned word around the byte and shifts the byte out. Byte 10 comes from the word at
  // 8, shifted right by 8; byte 27 is the low byte of the word at 24. The whole word must lie
  // inside the image, so a byte in a partial last word is refused.
  bool byte(uint64_t at, uint32_t* out) {
    uint32_t w = 0;
    if (read(at & ~uint64_t(3), &w, 4) != 0) return false;
    *out = (w >> (8 * (3 - (at & 3)))) & 0xFF;
    return true;
  }
  // The status of the driver read that failed, 0 when none did.
  uint32_t rc() const { return rc_; }

 private:
  ADAPTER_INFO* r_;
  uint32_t start_;
  uint32_t length_;
  const uint8_t* buffer_;
  // A later successful read does not clear this status.
  uint32_t rc_ = 0;
};

// Zero-fills the field first and copies at most one byte less than its width, so the text is cut
// if need be and still terminated.
void copy_text(char* field, const char* text) {
  memset(field, 0, OV_FW_INFO_46020_TEXT);
  memcpy(field, text, strnlen(text, OV_FW_INFO_46020_TEXT - 1));
}

// The ROM chain of a boot agent: code revisions of up to eight images.
void rom_chain(Image& image, _OV_FW_INFO_46020* info) {
  uint64_t start = 0;
  // The limit ends the walk when no image carries the last-image mark.
  for (int n = 0; n < 8; ++n) {
    uint32_t w18 = 0, w8 = 0, w14 = 0, w10 = 0, w0c = 0, w18p = 0;
    bool ok = image.read(start + 0x18, &w18, 4) == 0 && image.read(start + 8, &w8, 4) == 0;
    // Only the low byte of the pointer word is used, so the data structure is looked for within
    // 255 bytes of its image's start.
    const uint64_t ds = start + (w18 & 0xFF);
    ok = ok && image.read(ds + 0x14, &w14, 4) == 0 && image.read(ds + 0x10, &w10, 4) == 0 &&
         image.read(ds + 0x0C, &w0c, 4) == 0;
    const uint32_t ds_rev = w0c & 0xFF;
    // Asked for only at revision 3, so that an older structure near the end of the image is not
    // refused over a word it need not have.
    if (ok && ds_rev == 3) ok = image.read(ds + 0x18, &w18p, 4) == 0;
    // The low half counts units of 512 bytes: 0x0080 gives 65536. The high half is the code
    // revision used below.
    const uint64_t length = uint64_t(w10 & 0xFFFF) * 512;
    // A zero length would leave start on the same image, and a length past the end would lead
    // outside the chain. Either one ends the walk, keeping the fields filled so far.
    if (!ok || length == 0 || start + length > image.size()) {
      // A range refusal has no driver status, so the log shows the corrupted-EEPROM code for it.
      // The caller's result is not affected.
      LogMsg(kLogError, "common_nvm_fw_ver_string() common_nvm_read_NVM_or_image() return %lu\r\n",
             static_cast<unsigned long>(image.rc() ? image.rc() : uint32_t{OVMAPI_EEPROM_CORRUPTED}));
      return;
    }
    // The revision splits into two nibbles and a byte: 0x7123 becomes v7.1.35. The longest form,
    // v15.15.255, fits the 12 bytes with its terminator.
    const uint32_t rev = w10 >> 16;
    char v[12];
    snprintf(v, sizeof v, "v%u.%u.%u", (rev >> 12) & 0xF, (rev >> 8) & 0xF, rev & 0xFF);
    switch (w14 & 0xFF) {
      case 0: {
        const char* kind = ds_rev == 0 ? "legacy UBA" : ds_rev == 3 ? ((w18p >> 16) ? "PCI30_CLP UBA" : "PCI30 UBA") : nullptr;
        // Leaves only the switch: an unknown structure revision is logged and the walk goes on to
        // the next image.
        if (!kind) {
          LogMsg(kLogError, "common_nvm_fw_ver_string() invalid UBA type 0x%08lX\r\n",
                 static_cast<unsigned long>(ds_rev));
          break;
        }
        copy_text(info->uba_text_ver, v);
        memset(info->uba_ver, 0, sizeof info->uba_ver);
        snprintf(info->uba_ver, sizeof info->uba_ver, "%s %s", kind, v);
        break;
      }
      case 1: copy_text(info->fcode_ver, v); break;
      case 3:
        switch (w8 >> 16) {
          case 0x014C: copy_text(info->efi_x86_ver, v); break;
          case 0x0200: copy_text(info->efi_ipf_ver, v); break;
          case 0x0EBC: copy_text(info->efi_ebc_ver, v); break;
          case 0x8664: copy_text(info->efi_x64_ver, v); break;
          default:
            LogMsg(kLogError, "common_nvm_fw_ver_string() invalid EFI type 0x%08lX\r\n",
                   static_cast<unsigned long>(w8 >> 16));
        }
        break;
      default: break;
    }
    // Bit 15 marks the last image of the chain.
    if ((w14 >> 15) & 1) return;
    start += length;
  }
}

// These eight types share one text rule, so a new configuration type has to be added here to be
// read by it.
bool is_boot_cfg(uint32_t type) {
  for (uint32_t t : {kIscsiCfg, kIscsiCfg2, kIscsiCfg3, kIscsiCfg4, kFcoeCfg, kFcoeCfg2, kFcoeCfg3,
                     kFcoeCfg4})
    if (type == t) return true;
  return false;
}

// The name of the engine's text rule that this back-end shares for the
// type; null for the types read as 12 characters at byte 16.
const char* shared_rule(uint32_t type) {
  if (is_boot_cfg(type)) return "I_B_CFG";
  switch (type) {
    case kIscsiBoot: case kIscsiCprg: case kFcoeBoot: case kFcoeCprg: return "ISCSI_B";
    case kModulesPn: return "HW_SET";
    case kNcsiCmn: return "NCSI_CMN";
    case kVpdType: return "VPD";
    case 0xA0000003: return "OCNVM";
    case kKcf: return "KCF";
    case kL2t: return "L2T";
    case kL2c: return "L2C";
    case kL2x: return "L2X";
    case kL2u: return "L2U";
    case 0xB0000001: case 0xC0000001: case 0xF0000003: case 0x00800003: case kExtShared:
      return "W7_WC";
    default: return nullptr;
  }
}

}  // namespace

uint32_t common_nvm_fw_ver_string(ADAPTER_INFO* r, uint32_t base, uint32_t length, uint32_t type,
                                  char* text, _OV_FW_INFO_46020* info, const uint8_t* buffer) {
  Image image(r, base, length, buffer);
  memset(text, 0, kWork);
  // Without a record the version counts as 0, which switches off the steps that write to info and
  // leaves only the text.
  const uint32_t v = info ? info->version : 0;
  int rc = 0;
  if (type == kUba) {
    uint32_t h = 0, x = 0, build = 0;
    // Byte 27 locates the data structure, and the two bytes at its offset 16 hold the revision:
    // 0x71 and 0x23 give v7.1.35. This is the first image's revision, the same one rom_chain()
    // reads there.
    rc = image.byte(27, &h) && image.byte(h + 16, &x) && image.byte(h + 17, &build) ? 0 : -1;
    if (rc == 0) snprintf(text, kWork, "v%u.%u.%u", x >> 4, x & 15, build);
    // A chain that breaks off is only logged inside rom_chain(); the text above stands and the
    // call still succeeds.
    if (rc == 0 && v >= 4) rom_chain(image, info);
    if (rc == 0 && v >= 8) {
      uint32_t hi = 0, lo = 0;
      if (image.byte(10, &hi) && image.byte(11, &lo)) {
        const uint32_t at = hi << 8 | lo;
        // Two words are needed because the pair may straddle them: for at = 27 the aligned place
        // is 24 and the identifier is b[3] and b[4], one byte from each word. If a read fails,
        // uba_id keeps its former value.
        uint32_t two[2];
        // The two words at the aligned place, each byte-reversed from NVM
        // order; the identifier is the little-endian pair at byte at & 3.
        if (image.read(at & ~3u, two, 8) == 0) {
          uint8_t b[8];
          for (int i = 0; i < 8; ++i) b[i] = uint8_t(two[i / 4] >> (8 * (i % 4)));
          info->uba_id = b[at & 3] | uint32_t(b[(at & 3) + 1]) << 8;
        }
      }
    }
  } else if (const char* name = shared_rule(type)) {
    rc = fw_ver_text(image, name, text, kWork, nullptr);
    if (rc == 0 && type == kIscsiBoot && v >= 7) {
      uint32_t hi = 0, lo = 0;
      if (image.byte(14, &hi) && image.byte(15, &lo)) {
        const uint32_t word = hi << 8 | lo;
        // Values other than the two known ones count as family 1; when the bytes cannot be read
        // the field is left alone.
        info->iscsi_addr_family = word == 0x86DD ? 2 : word == 0xC0B0 ? 3 : 1;
      }
    }
  } else {
    rc = fw_ver_text(image, "BC2", text, kWork, nullptr);
    // Keeps the first 12 characters at most; the cleared byte after them ends the string.
    memset(text + 12, 0, kWork - 12);
  }
  if (rc != 0) {
    memset(text, 0, kWork);
    // A refused read past the image leaves the text empty; a driver
    // failure ends the call.
    return image.rc();
  }
  return 0;
}

namespace {

// Binds the adapter and the record for one call of Get46020FwInfo(), and logs each failing read
// before handing its status back.
class Filler {
 public:
  Filler(ADAPTER_INFO* r, _OV_FW_INFO_46020* info) : r_(r), info_(info) {}

  // The text of the image into the field; 0 or the failing read's code.
  uint32_t text(uint32_t start, uint32_t length, uint32_t type, char* field) {
    char work[kWork];
    // Passing info_ lets a boot agent or iSCSI boot image fill its extra fields of the record
    // along with the text.
    uint32_t rc = common_nvm_fw_ver_string(r_, start, length, type, work, info_, nullptr);
    if (rc != 0) {
      LogMsg(kLogError, "Get46020FwInfo() common_nvm_fw_ver_string() %lu\r\n",
             static_cast<unsigned long>(rc));
      return rc;
    }
    // Copies the full field width, so field must have room for OV_FW_INFO_46020_TEXT bytes. For a
    // boot agent this replaces the uba_text_ver that rom_chain() wrote, which leaves the first
    // image's version there.
    memcpy(field, work, OV_FW_INFO_46020_TEXT);
    field[OV_FW_INFO_46020_TEXT - 1] = '\0';
    return 0;
  }
  uint32_t read(uint32_t offset, uint8_t* out, uint32_t n) {
    // The bytes arrive in NVM order; callers convert the words they interpret.
    uint32_t rc = V46020ReadEeprom(r_, offset, out, n);
    if (rc != 0)
      LogMsg(kLogError, "Get46020FwInfo() V46020ReadEeprom() return %lu, offset %lu\r\n",
             static_cast<unsigned long>(rc), static_cast<unsigned long>(offset));
    return rc;
  }

 private:
  ADAPTER_INFO* r_;
  _OV_FW_INFO_46020* info_;
};

// start is an NVM byte address and length a byte count.
struct Entry {
  uint32_t type, start, length;
};

// Walks 12-byte entries with the code word at byte 4 and the start address at byte 8. The count is
// not checked here, so the caller must make sure that the table holds that many. Order is kept.
std::vector<Entry> entries_of(const uint8_t* table, uint32_t count) {
  std::vector<Entry> out;
  for (uint32_t n = 0; n < count; ++n) {
    const uint32_t code = load_be32(table + 12 * n + 4);
    // A byte count of zero marks an unused slot.
    if (code_byte_cnt(code) != 0)
      out.push_back({code_type(code), load_be32(table + 12 * n + 8), code_byte_cnt(code)});
  }
  return out;
}

struct Row {
  uint32_t type;
  const char* kind;
  char* field;  // null: not filled this time
};

// The texts of the directory's images of the rows' types.
uint32_t fill(Filler& f, const std::vector<Entry>& dir, std::initializer_list<Row> rows) {
  // When two entries have the same type, the later one overwrites the field. The first failing
  // read ends the pass, and fields filled before it stay.
  for (const Entry& e : dir)
    for (const Row& row : rows) {
      if (row.type != e.type || !row.field) continue;
      LogMsg(kLogInfo, "Get46020FwInfo: CODE_IMAGE_TYPE_%s, uAddr = 0x%x\n", row.kind, e.start);
      if (uint32_t rc = f.text(e.start, e.length, e.type, row.field)) return rc;
    }
  return 0;
}

}  // namespace

// The caller sets info->version, which selects the fields to fill. The extended directory is
// handled before the main one, so where both hold an image of the same type, the main directory's
// text is the one that remains. An error return can leave the record partly filled.
uint32_t Get46020FwInfo(ADAPTER_INFO* r, _OV_FW_INFO_46020* info) {
  if (!r || !info) return OVMAPI_INVALID_PARAMETER;
  const uint32_t v = info->version;
  if (v < 1 || v > OV_FW_INFO_46020_MAX_VERSION) {
    LogMsg(kLogError, "Get46020FwInfo() return OVMAPI_UNSUPPORTED_VERSION\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // Must cover the bootstrap words and the whole main directory, since both are later taken from
  // this copy without another read.
  uint8_t head[256];
  uint32_t rc = V46020ReadEeprom(r, 0, head, sizeof head);
  if (rc != 0) {
    LogMsg(kLogError, "Get46020FwInfo() EthtoolGetEeprom() return %lu, offset %lu\r\n",
           static_cast<unsigned long>(rc), 0ul);
    return rc;
  }
  // Checked before any address or length from the header is followed.
  rc = family46020::check_nvm_header(head, "Get46020FwInfo");
  if (rc != 0) return rc;
  if (EthtoolGetDrvInfo(r) < 0) {
    LogMsg(kLogError, "Get46020FwInfo(): failed to get driver info\r\n");
    return OVMAPI_EEPROM_CORRUPTED;
  }
  Filler f(r, info);
  const std::vector<Entry> dir = entries_of(head + kDirOffset, kDirEntries);

  if (v >= 9) {
    if ((rc = f.read(kBackupMac, info->backup_mac, 8)) != 0) return rc;
    const uint8_t* m = info->backup_mac;
    LogMsg(kLogError,
           "Get46020FwInfo() Backup MAC addrees 0x%2.2x, 0x%2.2x, 0x%2.2x, 0x%2.2x, 0x%2.2x, "
           "0x%2.2x 0x%2.2x, 0x%2.2x \r\n",
           m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
  }
  // Cleared up front because the boot agent's image, which sets it, may be absent or unreadable;
  // the same goes for the address family below.
  if (v >= 8) info->uba_id = 0;
  if (v >= 7) info->iscsi_addr_family = 0;
  if (v >= 4) {
    if ((rc = f.read(kVpdOffset, info->vpd, kVpdSize)) != 0) return rc;
    // Reverses the bytes of each word, 0 1 2 3 becoming 3 2 1 0. The size must be a multiple of 4,
    // or the last step would reach past the field.
    for (uint32_t i = 0; i < kVpdSize; i += 4) {
      std::swap(info->vpd[i], info->vpd[i + 3]);
      std::swap(info->vpd[i + 1], info->vpd[i + 2]);
    }
  }
  // Set when the extended directory holds the kMfw2 image, whose text then stands in for the
  // separate NC-SI texts.
  bool mfw2 = false;
  if (v >= 3) {
    info->ext_vpd = 0;
    const uint32_t code = load_be32(head + kDirOffset + 12 * kExtDirEntryIndex + 4);
    const uint32_t at = load_be32(head + kDirOffset + 12 * kExtDirEntryIndex + 8);
    // An empty slot or another type means there is no extended directory; the call then goes on
    // with the main directory alone.
    if (code_byte_cnt(code) != 0 && code_type(code) == kExtDirType) {
      std::vector<uint8_t> ext(kExtDirRecordSize);
      if ((rc = f.read(at, ext.data(), kExtDirRecordSize)) != 0) return rc;
      const uint32_t count = load_be32(ext.data());
      // Keeps entries_of() inside the block just read, as it walks as many entries as the count
      // says.
      if (count > kExtDirMaxImages) {
        LogMsg(kLogError, "Get46020FwInfo() extended directory count %lu\r\n",
               static_cast<unsigned long>(count));
        return OVMAPI_EEPROM_CORRUPTED;
      }
      // The entries follow the count and total words, hence the 8 bytes skipped.
      for (const Entry& e : entries_of(ext.data() + 8, count)) {
        // Stays null for types without a text of their own and for fields newer than the caller's
        // record version, so that nothing is written past an older record.
        char* field = nullptr;
        switch (e.type) {
          case kFcoeBoot: field = info->fcoe_boot_ver; break;
          case kFcoeCprg: field = info->fcoe_cprg_ver; break;
          case kFcoeCfg: field = info->fcoe_cfg_ver; break;
          case kFcoeCfg2: field = info->fcoe_cfg2_ver; break;
          case kIscsiBoot: field = info->iscsi_boot_ver; break;
          case kIscsiCprg: field = info->iscsi_cprg_ver; break;
          case kIscsiCfg: field = info->iscsi_cfg_ver; break;
          case kIscsiCfg2: field = info->iscsi_cfg2_ver; break;
          case kFcoeCfg3: field = v >= 8 ? info->fcoe_cfg3_ver : nullptr; break;
          case kFcoeCfg4: field = v >= 8 ? info->fcoe_cfg4_ver : nullptr; break;
          case kIscsiCfg3: field = v >= 8 ? info->iscsi_cfg3_ver : nullptr; break;
          case kIscsiCfg4: field = v >= 8 ? info->iscsi_cfg4_ver : nullptr; break;
          case kKcf: field = v >= 8 ? info->kcf_ver : nullptr; break;
          // Only the presence is reported; the image itself is not read.
          case kVpdType: info->ext_vpd = 1; break;
          case kMfw2:
            // One image supplies both texts. The flag keeps the main directory's NC-SI images from
            // overwriting ncsi_lib_ver later, but a kBc2 entry there still replaces bc2_ver.
            mfw2 = true;
            if ((rc = f.text(e.start, e.length, e.type, info->bc2_ver)) != 0) return rc;
            memcpy(info->ncsi_lib_ver, info->bc2_ver, OV_FW_INFO_46020_TEXT);
            break;
          case kExtShared:
            if (v >= 10) {
              // Only the words the image holds are read; the others stay 0.
              uint8_t w[20] = {};
              // The read starts at byte 60 of the image, so w + 4 is byte 64 and w + 16 is byte
              // 76. A length of 70 reads 8 bytes, giving the first two fields and zeros for the
              // rest; below 64 nothing is read.
              const uint32_t n = e.length >= 84 ? 20 : e.length >= 68 ? 8 : e.length >= 64 ? 4 : 0;
              if (n != 0 && (rc = f.read(e.start + 60, w, n)) != 0) return rc;
              info->mfg_kit_ver = load_be32(w) & 0x3FFFFFFF;
              info->mfg_date = load_be32(w + 4) & 0x3FFFFFFF;
              info->mbi_version = e.length >= 84 ? load_be32(w + 12) & 0x0FFFFFFF : 0;
              info->ext_shared_76 = e.length >= 84 ? load_be32(w + 16) & 0x0FFFFFFF : 0;
            }
            break;
          default: break;
        }
        if (field && (rc = f.text(e.start, e.length, e.type, field)) != 0) return rc;
      }
    }
  }
  if (v >= 2) {
    // Comes from the adapter record, not from the NVM.
    memcpy(info->ext_phy_ver, r->ext_phy_fw_ver, OV_FW_INFO_46020_TEXT);
    info->ext_phy_ver[OV_FW_INFO_46020_TEXT - 1] = '\0';
    // A null field makes fill() skip the row, which protects the text already taken from the kMfw2
    // image.
    uint32_t rc2 = fill(f, dir, {
        {kL2t, "L2T", info->l2t_ver},
        {kL2c, "L2C", info->l2c_ver},
        {kL2x, "L2X", info->l2x_ver},
        {kL2u, "L2U", info->l2u_ver},
        {kNcsiCmn, "NC_SI_CMN", mfw2 ? nullptr : info->ncsi_cmn_ver},
        {kNcsiLib, "NC_SI_MORVENT", mfw2 ? nullptr : info->ncsi_lib_ver},
    });
    if (rc2 != 0) return rc2;
  }
  // Version 1.
  BootstrapRecord boot{load_be32(head), load_be32(head + 4), load_be32(head + 8),
                       load_be32(head + 12), 0};
  // A zero count means there is no image to read, and mfw_ver is left as it was.
  if (boot.dword_cnt != 0) {
    LogMsg(kLogInfo, "Get46020FwInfo: uBc1addr = 0x%x\n", boot.start);
    // Multiplied in 64 bits, as a 32-bit product would wrap: 0x40000000 words make 0x100000000
    // bytes, which is refused below.
    const uint64_t n = uint64_t(boot.dword_cnt) * 4;
    if (n > 0xFFFFFFFFull) return OVMAPI_EEPROM_CORRUPTED;
    if ((rc = f.text(boot.start, uint32_t(n), kBc1Type, info->mfw_ver)) != 0) return rc;
  }
  // The 0x30000000 image's field is read, then left zeroed.
  rc = fill(f, dir, {
      {kIpmi, "IPMI", info->ipmi_ver},
      {kIscsiCprg, "ISCSI_BOOT_CPRG", info->iscsi_cprg_ver},
      {kIscsiCfg, "ISCSI_BOOT_CFG", info->iscsi_cfg_ver},
      {kIscsiCfg2, "ISCSI_BOOT_CFG2", info->iscsi_cfg2_ver},
      {kIscsiBoot, "ISCSI_BOOT", info->iscsi_boot_ver},
      {kUba, "UBA", info->uba_text_ver},
      {kModulesPn, "MODULES_PN", reinterpret_cast<char*>(info->zeros_52)},
      {kBc2, "BC2", info->bc2_ver},
  });
  if (rc != 0) return rc;
  // The field served only as a landing place for the text, so it is cleared once the pass has
  // succeeded.
  for (const Entry& e : dir)
    if (e.type == kModulesPn) memset(info->zeros_52, 0, sizeof info->zeros_52);
  return 0;
}
