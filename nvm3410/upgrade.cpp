/*
 * Programs an upgrade file into NVM for the option given on the command line. Upgrade::run parses
 * the words, prepares the device and reads the file, then checks the record chain, builds the list
 * of excluded tags with a space check, and finally walks the file and programs it through rows of
 * img_table. The file is either a chain of records, each opening with kBootstrapMagic, or one raw
 * image whose row follows from the option. The steps share their results in the object's fields,
 * so option flags, port and exclusions must be set before the walk. The expansion ROM helpers at
 * the end patch and inspect an image in memory before it is programmed.
 */
#include "nvm3410/upgrade.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/adapter.h"
#include "nvm3410/engine_env.h"
#include "nvm3410/ipmi.h"
#include "nvm3410/iscsi_cfg.h"
#include "nvm3410/layout.h"
#include "nvm3410/placement.h"
#include "nvm3410/records.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/w8_files.h"

namespace nvm3410 {
namespace {

// A record tag as its four characters, '.' standing for a zero byte.
constexpr uint32_t tag(const char (&t)[5]) {
  uint32_t w = 0;
  // The first character lands in the lowest byte, matching a type field read little-endian: ".ibc"
  // gives 0x63626900.
  for (int i = 0; i < 4; ++i) w |= uint32_t(t[i] == '.' ? 0 : uint8_t(t[i])) << (8 * i);
  return w;
}

constexpr uint32_t kTagIb = tag("..ib"), kTagIb6 = tag(".ib6"), kTagIb4n6 = tag("ib4n"),
                   kTagIbc = tag(".ibc"), kTagIbc6 = tag("ibc6"), kTagIbcp = tag("ibcp"),
                   kTagFebc = tag("febc"), kTagFebp = tag("febp"), kTagNcle = tag("ncle");
// Version 2 records with these tags are stepped over in walk, before the header check and the
// option rule.
constexpr uint32_t kSkippedTags[] = {tag("ibpl"), tag("ibpe"), tag("fbpl"), tag("fbpe")};
constexpr uint32_t kTypeKcf = 0x40000001;
constexpr uint32_t kTypeNcsiXlib = 0x50000000;
constexpr uint32_t kTypeIsbCfg = 0xC0000000, kTypeIsbCfg2 = 0xE0000000;
constexpr uint32_t kTypeFebCfg = 0x10000001, kTypeFebCfg2 = 0x30000001;
// Block sizes without the closing CRC word. read_block adds its four bytes back, so 1020 gives a
// buffer of 1024.
constexpr uint32_t kCfgV1Bytes = 1020, kCfgV2Bytes = 2044;

constexpr const char* kUsage =
    "[-F] -bc|-bc1|-bc2|-uba[-p <pfn_val>]|-rxp|-ib|-ib_ipv6|-ib_ipv4n6 [-c|-p|-cp]|-omx|"
    "-feb[-c|-p|-cp]|-kcf|-ipmi|-ncsi filename";

// The maker's PCI vendor id and the device ids of the family's chips.
constexpr uint16_t kUbaDevices[8] = {0x3410, 0x3411, 0x3412, 0x3413,
                                     0x3414, 0x3415, 0x3418, 0x3419};

// Names the tags an option accepts in version 2 records. An empty list refuses each such record
// that reaches option_allows. The refusal text is completed with the option as typed.
struct OptionRule {
  const char* option;
  std::vector<uint32_t> tags;
  const char* refusal;
};
const OptionRule kOptionRules[] = {
    {"-bc", {tag(".bc1"), tag(".bc2"), tag("l2rx")}, "Not intended for 1"},
    {"-ipmi", {tag(".ipi"), tag(".ips"), tag(".ipc")}, "Not intended for 2"},
    {"-omx", {tag(".imd")}, "Not intended for 3"},
    {"-ncsi", {tag("nccm"), tag("nclx"), kTagNcle}, "Not intended for 4"},
    {"-ib", {kTagIb, kTagIbc, kTagIbcp, kTagIb6, kTagIb4n6, tag("ibpl"), tag("ibpe"), kTagIbc6},
     "Not intended for 5"},
    {"-feb", {tag(".feb"), kTagFebc, kTagFebp}, "Not intended for 6"},
    {"-kcf", {tag(".kcf")}, "Not intended for 9"},
    {"-uba", {}, "Not intended for 7"},
    {"-rxp", {}, "Not intended for 7"},
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
uint32_t le32_at(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int row_with_tag(uint32_t t) {
  for (int r = 0; r < kImgRows; ++r)
    if (img_table[r].tag == t) return r;
  return -1;
}
// Rows with an empty option text can't match.
int row_with_option(const std::string& option) {
  for (int r = 0; r < kImgRows; ++r)
    if (img_table[r].option[0] && option == img_table[r].option) return r;
  return -1;
}

class Upgrade {
 public:
  Upgrade(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) : rec_(rec), objc_(objc), objv_(objv) {}
  int run();

 private:
  bool parse();
  int usage();
  // The result is false in each case, so a caller can report and return in one statement.
  bool improper(const std::string& why) {
    fail(rec_, kCodeFileFormat, "Improper file format, " + why);
    return false;
  }
  bool in_nvm(uint32_t type) {
    uint32_t index = 0;
    return nvm_find_dir_entry_internal(rec_, type, &index) == 0;
  }
  // A nonzero port_ means the first port's configuration entries; zero means the entries whose
  // names end in 2.
  bool first_port() const { return port_ != 0; }
  bool check_shape();
  bool raw_allowed();
  bool build_exclusions();
  bool walk();
  bool option_allows(uint32_t t);
  bool prepare_uba(uint8_t* image, uint32_t length);
  // 1 programmed or handled, 0 skipped, -1 failed.
  int iscsi_config(int row, uint32_t t, uint8_t* image, uint32_t length, bool* handled);
  bool migrate_block(uint32_t type, int row, uint8_t* image, uint32_t length, bool* handled);
  bool program(const uint8_t* image, uint32_t length, int row) {
    return prog_image_by_idx(rec_, image, length, row) == 0;
  }
  void clear_entry(uint32_t type, bool report_failure);
  void after_walk(bool ok);

  NVM_INTERFACE rec_;
  int objc_;
  Tcl_Obj* const* objv_;
  uint32_t dev_ = 0;
  uint32_t board_ = 0;
  bool force_ = false;
  std::string option_;
  int flavour_ = 0;  // 1 -ib, 2 -ib_ipv6, 3 -ib_ipv4n6
  bool ib_cfg_ = false, ib_prg_ = false, feb_cfg_ = false, feb_prg_ = false;
  bool keep_ids_ = false, set_pfn_ = false;
  int pfn_ = 0;
  bool ncsi_ = false;
  uint8_t port_ = 0;
  std::string file_name_;
  // The image is changed in place: prepare_uba and migrate_block write into this buffer before it
  // is programmed.
  std::vector<uint8_t> file_;
  // The file size rounded up to a multiple of four, so it can include up to three zero bytes of
  // padding.
  uint32_t length_ = 0;
  // A list ended by zero. build_exclusions adds at most five tags, which with the terminator fills
  // the array.
  uint32_t exclude_[6] = {};
  // new_iscsi_ is learned from the ISCSI_B record and steers the configuration records that come
  // after it. checked_ limits the version check to the first record that reaches it.
  bool new_iscsi_ = false, embedded_kcf_ = false, programmed_ = false, checked_ = false;
};

int Upgrade::usage() {
  // parse stores the option before testing whether it is known, which is how this one can be told
  // apart here.
  if (option_ == "-mbi") {
    report(rec_, kCodeNotApplicable);
    return 1;
  }
  report(rec_, kCodeUsage);
  if (rec_.interp && objc_ >= 1 && objv_) Tcl_WrongNumArgs(rec_.interp, 1, objv_, kUsage);
  else append_result(rec_, kUsage);
  clear_gbuf();
  return 1;
}

bool Upgrade::parse() {
  if (objc_ < 3) return false;
  static const char* const kOptions[] = {"-bc", "-ipmi", "-omx", "-ncsi", "-uba", "-rxp",
                                         "-ib", "-ib_ipv4n6", "-ib_ipv6", "-feb", "-kcf"};
  auto word = [&](int i) { return std::string(Tcl_GetString(objv_[i])); };
  for (int i = 1; i < objc_; ++i) {
    const std::string w = word(i);
    if (w == "-F") {
      force_ = true;
      continue;
    }
    // Words that are neither an option nor consumed by one are ignored.
    if (w.empty() || w[0] != '-') continue;
    option_ = w;
    bool known = false;
    for (const char* o : kOptions) known = known || w == o;
    if (!known) return false;
    // Looks one word ahead: "-c" selects the configuration, "-p" the program and "-cp" both.
    // Another word is left in place, to be read as the file name.
    auto sub = [&](bool* cfg, bool* prg) {
      if (i + 1 >= objc_) return;
      const std::string s = word(i + 1);
      if (s != "-c" && s != "-p" && s != "-cp") return;
      *cfg = s != "-p";
      *prg = s != "-c";
      ++i;
    };
    if (w == "-ncsi") ncsi_ = true;
    if (w == "-feb") sub(&feb_cfg_, &feb_prg_);
    if (w == "-ib" || w == "-ib_ipv6" || w == "-ib_ipv4n6") {
      flavour_ = w == "-ib" ? 1 : w == "-ib_ipv6" ? 2 : 3;
      sub(&ib_cfg_, &ib_prg_);
    }
    if (w == "-uba") {
      // The sub-options may come in either order. For "-uba -p 3 file", i moves from "-uba" to
      // "3", and the file name is then the next word.
      while (i + 1 < objc_) {
        const std::string s = word(i + 1);
        if (s == "-d") {
          keep_ids_ = true;
          ++i;
        } else if (s == "-p") {
          if (i + 2 >= objc_ || Tcl_GetIntFromObj(nullptr, objv_[i + 2], &pfn_) != TCL_OK)
            return false;
          set_pfn_ = true;
          i += 2;
        } else {
          break;
        }
      }
    }
    // The file name must follow directly, and a name that begins with a dash is taken as well.
    if (i + 1 >= objc_) return false;
    file_name_ = word(++i);
  }
  return !option_.empty() && !file_name_.empty();
}

// A raw file for an option that takes records, and a record chain that
// leaves the file, are refused before anything is placed.
bool Upgrade::raw_allowed() {
  // A dual-port board takes a raw file for -uba alone. Other boards take one for -omx, -kcf, -rxp
  // and -uba too.
  if (is_dual_port(board_) && option_ != "-uba") return improper("Not intended for 3414 or 3418.");
  for (const char* o : {"-bc", "-ipmi", "-ib", "-ib_ipv6", "-ib_ipv4n6", "-ncsi", "-feb"})
    if (option_ == o) return improper(std::string("Not intended for 8") + option_ + " option.");
  return true;
}

bool Upgrade::check_shape() {
  if (length_ < 4 || le32_at(file_.data()) != kBootstrapMagic) return raw_allowed();
  uint64_t pos = 0;
  // Stops at the first place without the magic or with fewer than 8 bytes left; what remains there
  // is judged by walk.
  while (pos + 8 <= length_ && le32_at(file_.data() + pos) == kBootstrapMagic) {
    const uint32_t version = le32_at(file_.data() + pos + 4);
    if (version != 1 && version != 2) return true;  // the walk names it
    _image_header_t h;
    uint32_t header_size = 0;
    if (!read_image_header(file_.data(), length_, pos, &h, &header_size))
      return improper("record runs past the end of the file.");
    // The 64-bit sum can't wrap, even for a byte count near 4 GiB. A 20-byte header with 100 image
    // bytes puts the next record at 120.
    pos += header_size + uint64_t(h.byte_cnt);
  }
  return true;
}

bool Upgrade::build_exclusions() {
  int n = 0;
  if (flavour_) {
    if (!ib_prg_) exclude_[n++] = kTagIbcp;
    // A configuration block is excluded when NVM already holds one and -c or -cp was not given. A
    // first installation thus adds it and later ones keep the stored settings.
    if (in_nvm(first_port() ? kTypeIsbCfg : kTypeIsbCfg2) && !ib_cfg_) exclude_[n++] = kTagIbc;
  }
  // The FCoE tags are judged for each option, not just for -feb.
  if (!feb_prg_) exclude_[n++] = kTagFebp;
  if (in_nvm(first_port() ? kTypeFebCfg : kTypeFebCfg2) && !feb_cfg_) exclude_[n++] = kTagFebc;
  if (ncsi_) exclude_[n++] = kTagNcle;
  exclude_[n] = 0;
  int fits = 0;
  // The exclusions must be complete and terminated by now, since image_fit receives them. Running
  // this before walk reports a lack of space while nothing has been programmed.
  if (image_fit(rec_, file_.data(), length_, option_.c_str(), exclude_, &fits) != 0 || !fits) {
    fail(rec_, kCodeNoSpace, "Not enough NVRAM storage.");
    return false;
  }
  return true;
}

bool Upgrade::option_allows(uint32_t t) {
  std::string key = option_;
  // The three iSCSI flavours share one rule, while the message keeps the option as typed.
  if (flavour_) key = "-ib";
  for (const OptionRule& r : kOptionRules) {
    if (key != r.option) continue;
    for (uint32_t a : r.tags)
      if (a == t) return true;
    return improper(std::string(r.refusal) + option_ + " option.");
  }
  return true;
}

bool Upgrade::prepare_uba(uint8_t* image, uint32_t length) {
  if (length < 2 || le16(image) != 0xAA55) return improper("Not intended for -uba option.");
  // An image under 10 bytes has no header offset. UINT64_MAX + 34 wraps to 33, still more than
  // such a length, so the check below refuses it.
  const uint64_t header = length >= 10 ? le16(image + 8) : UINT64_MAX;
  if (set_pfn_) {
    // The 34 bytes cover the 16-bit word at header + 32, where the low half of pfn_ goes.
    if (header + 34 > length) return improper("Not intended for -uba option.");
    put_le16(image + header, le16(image + header) | 4);
    put_le16(image + header + 32, uint16_t(pfn_));
  }
  // Unless -d was given, the ids in the image are replaced by those held in NVM, so that the ROM
  // header matches this device.
  if (!keep_ids_) {
    uint32_t at = 0x104;
    if (is_dual_port(board_)) {
      // g_other_function reverses which port's ids are read. With port_ 0 the second location also
      // needs a nonzero dev_.
      const bool second = (dev_ != 0 && port_ == 0 && !g_other_function) ||
                          (port_ != 0 && g_other_function);
      at = second ? 0x1A8 : 0x154;
    }
    uint32_t ids = 0;
    if (!nvm_read32(rec_, dev_, at, &ids)) {
      append_result(rec_, "Reading VID/DID from NVM failed.");
      return false;
    }
    // The word holds the vendor in its high half: 0x12343410 gives vendor 0x1234 and device
    // 0x3410.
    if (update_uba_hdr(image, length, uint16_t(ids >> 16), uint16_t(ids)) != 0) {
      fail(rec_, 69, "Not a valid Velmax II UBA image.");
      return false;
    }
  }
  // Kept for walk, which removes the separately stored KCF after programming.
  embedded_kcf_ = kcf_is_embedded(image, length) != 0;
  return true;
}

void Upgrade::clear_entry(uint32_t type, bool report_failure) {
  uint32_t index = 0;
  if (nvm_find_dir_entry_internal(rec_, type, &index) != 0) return;
  // The entry is overwritten with zeros. A failure is at most reported and does not stop the
  // caller; an absent entry needs no work.
  if (update_dir_entry(rec_, index, 0, 0, 0, 0, 0) != 0 && report_failure)
    report(rec_, kCodeDirUpdate);
}

// Converts the configuration block stored under type to the layout the boot image expects and
// programs it into row. True with handled left unset means that the stored block needs no change.
bool Upgrade::migrate_block(uint32_t type, int row, uint8_t* image, uint32_t length,
                            bool* handled) {
  uint32_t index = 0;
  if (nvm_find_dir_entry_internal(rec_, type, &index) != 0) {
    // With no stored block the record's own image is used. Bit 0x100 of its second word is first
    // set for a new image with -ib_ipv6, else cleared.
    if (length >= 8) {
      uint32_t option = le32_at(image + 4);
      option = new_iscsi_ && flavour_ == 2 ? option | 0x100 : option & ~0x100u;
      for (int i = 0; i < 4; ++i) image[4 + i] = uint8_t(option >> (8 * i));
    }
    *handled = true;
    return program(image, length, row);
  }
  uint32_t offset = 0, count = 0;
  if (nvm_get_dir_info_internal(rec_, index, &offset, &count, nullptr, nullptr, nullptr) != 0)
    return false;
  uint32_t first = 0;
  if (!nvm_read32(rec_, dev_, offset, &first)) return false;
  // The version is the high half of the first word: 0x02000800 gives 0x0200.
  const uint32_t version = first >> 16;
  // The block's bytes without its CRC word, in a buffer of the whole block.
  auto read_block = [&](uint32_t bytes, std::vector<uint8_t>& out) {
    std::vector<uint32_t> words((bytes + 3) / 4);
    if (!nvm_read_blk(rec_, dev_, offset, bytes, words.data())) return false;
    out.assign(bytes + 4, 0);
    // Bytes come out of each word lowest first: byte 5 is word 1 shifted right by 8.
    for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
    return true;
  };
  std::vector<uint8_t> old, fresh;
  if (new_iscsi_ && version == 0x0100) {
    if (!read_block(kCfgV1Bytes, old)) return false;
    fresh.assign(kIscsiV2Size, 0);
    if (ib_migrate_cfgblk_v1_to_v2(old.data(), fresh.data(), flavour_ == 2) != 0) return false;
  } else if (new_iscsi_ && version == 0x0200) {
    uint32_t option = 0;
    if (!nvm_read32(rec_, dev_, offset + 4, &option)) return false;
    const bool ipv6 = option & 0x100;
    // A version 2 block is rewritten only when its IPv6 bit contradicts the option: set with -ib,
    // or clear with -ib_ipv6. With -ib_ipv4n6 either state stays.
    if (!((ipv6 && flavour_ == 1) || (!ipv6 && flavour_ == 2))) return true;
    if (!read_block(kCfgV2Bytes, fresh)) return false;
    if (ib_migrate_v2_cfgblk(fresh.data(), flavour_ == 1) != 0) return false;
  } else if (!new_iscsi_ && version == 0x0200) {
    // The boot image is of the older kind, so the stored block goes back to the version 1 layout.
    if (!read_block(kCfgV2Bytes, old)) return false;
    fresh.assign(kIscsiV1Size, 0);
    if (ib_migrate_cfgblk_v2_to_v1(old.data(), fresh.data()) != 0) return false;
  } else {
    return true;
  }
  *handled = true;
  // The CRC word is left out of the length: the 2048-byte buffer made from kCfgV2Bytes passes
  // 2044.
  return program(fresh.data(), uint32_t(fresh.size()) - 4, row);
}

int Upgrade::iscsi_config(int row, uint32_t t, uint8_t* image, uint32_t length, bool* handled) {
  bool migrate = false, skip = false;
  if (t == kTagIbc) {
    // This record's own image is not programmed by walk; at most it serves migrate_block when NVM
    // has no block.
    skip = true;
    migrate = flavour_ == 1 && !new_iscsi_;
  } else if (t == kTagIbc6) {
    if (!new_iscsi_) {
      skip = true;
    } else {
      // Stored settings take precedence over the record unless -c or -cp was given. Migration
      // still runs, since their layout may have to change.
      skip = in_nvm(img_table[row].type) && !ib_cfg_;
      migrate = true;
    }
  }
  if (migrate) {
    bool ok = migrate_block(kTypeIsbCfg, kRowIsbCfg, image, length, handled);
    // One record serves both ports' blocks. handled stays set if either of them was programmed.
    if (ok && is_dual_port(board_))
      ok = migrate_block(kTypeIsbCfg2, kRowIsbCfg2, image, length, handled);
    if (!ok) return -1;
  }
  if (*handled) return 1;
  return skip ? 0 : 2;  // 2: program the record itself
}

bool Upgrade::walk() {
  uint64_t pos = 0;
  while (pos < length_) {
    const uint8_t* at = file_.data() + pos;
    uint8_t* image = nullptr;
    uint32_t length = 0, header_size = 0, t = 0;
    int row = -1;
    bool raw = false;
    if (pos + 4 <= length_ && le32_at(at) == kBootstrapMagic) {
      // With fewer than 8 bytes left there is no version to read, and the 0 leads to the refusal.
      const uint32_t version = pos + 8 <= length_ ? le32_at(at + 4) : 0;
      if (version != 1 && version != 2) return improper("incorrect format version.");
      _image_header_t h;
      if (!read_image_header(file_.data(), length_, pos, &h, &header_size))
        return improper("record runs past the end of the file.");
      t = h.type;
      // A version 1 record is placed by its tag alone, without the exclusions or the option rule.
      if (version == 1) {
        row = row_with_tag(t);
        if (row < 0) return improper("unknown file type.");
      } else {
        bool skipped = false;
        for (uint32_t s : kSkippedTags) skipped = skipped || s == t;
        // The IPv6 variants have no lookup of their own and use the row of the plain tag.
        const uint32_t lookup = t == kTagIb6 || t == kTagIb4n6 ? kTagIb : t == kTagIbc6 ? kTagIbc : t;
        // Row 0 just gets a skipped record past the test below; it is not used for programming.
        row = skipped ? 0 : row_with_tag(lookup);
        if (row < 0) return improper("unknown file type.");
        // The second port's configuration goes to the next row, so img_table must keep each such
        // pair adjacent and in this order.
        if (!skipped && (t == kTagIbc || t == kTagIbc6 || t == kTagFebc) &&
            is_dual_port(board_) && port_ == 0)
          ++row;
        if (!skipped) {
          const int c = check_file_header(rec_, &h, exclude_);
          if (c < 0) return false;
          // A result of 1 normally passes the record over. With an iSCSI option the configuration
          // records go on, because iscsi_config may have to migrate the stored block even when the
          // record itself is not wanted.
          if (c == 1 && !(flavour_ && (t == kTagIbc || t == kTagIbc6 || t == kTagIbcp)))
            skipped = true;
        }
        if (skipped) {
          pos += header_size + uint64_t(h.byte_cnt);
          continue;
        }
        if (!option_allows(t)) return false;
      }
      image = file_.data() + pos + header_size;
      length = h.byte_cnt;
    } else {
      // A raw image is accepted only at the start; bytes after a record that lack the magic are
      // refused.
      if (pos != 0) return improper("unknown file type.");
      if (!raw_allowed()) return false;
      row = row_with_option(option_);
      if (row < 0) return improper("unknown file type.");
      image = file_.data();
      length = length_;
      raw = true;
    }

    if (option_ == "-uba" && !prepare_uba(image, length)) return false;
    if (option_ == "-omx") {
      char text[kVerTextSize + 1] = {};
      fw_ver_string(rec_, image, length, 0, "OMX", text);
      if (!strstr(text, "OMX")) return improper("Not intended for -omx option.");
    }
    // One version check covers the whole file, and -F leaves it out.
    if (!force_ && !checked_) {
      checked_ = true;
      if (toe_nvm_check_version(rec_, row, image, length) != 0) return false;
    }

    bool skip = false, handled = false;
    const std::string name = img_table[row].name;
    if (name == "ISCSI_B") {
      // A file may carry boot images for several flavours; those not matching the option are
      // skipped and do not set new_iscsi_.
      const uint32_t want = flavour_ == 1 ? kTagIb : flavour_ == 2 ? kTagIb6 : kTagIb4n6;
      if (!raw && t != want) {
        skip = true;
      } else if (!raw && header_size + 36 <= uint64_t(length_) - pos) {
        // Byte 32 counts from the record's start, so with a 20-byte header it is image byte 12.
        // One of these three values makes the following configuration records use the version 2
        // layout.
        const uint32_t mark = le32_at(at + 32) & 0xFFFF;
        new_iscsi_ = mark == 0x86DD || mark == 0x0800 || mark == 0xC0B0;
      }
    } else if (name == "ISB_CFG" || name == "ISB_CFG2") {
      const int c = iscsi_config(row, t, image, length, &handled);
      if (c < 0) return false;
      // Both 0 and 1 skip programming here: the record is either unwanted or already dealt with by
      // migrate_block.
      skip = c != 2;
    } else if (name == "FEB_CFG" || name == "FEB_CFG2") {
      // A stored FCoE configuration is kept unless -c or -cp was given.
      if (in_nvm(img_table[row].type) && !feb_cfg_) {
        skip = true;
        printfWrapper("skipping FCOE boot config block\n");
      }
    } else if (name == "FEB_CPRG" && !feb_prg_) {
      skip = true;
      printfWrapper("skipping FCOE boot config program block\n");
    }
    // The size test comes first so that the word at byte 136 lies inside the file. A value above
    // the limit clears the kTypeNcsiXlib entry before this image is programmed.
    if (ncsi_ && name == "NCSI_CMN" && !raw && header_size + 140 <= uint64_t(length_) - pos &&
        le32_at(at + 136) > 0x01000605)
      clear_entry(kTypeNcsiXlib, true);

    bool ok = true;
    if (!skip) ok = program(image, length, row);
    if (embedded_kcf_) {
      printfWrapper("UBA has an embedded KCF, removing existing one from NVRAM.\n");
      clear_entry(kTypeKcf, false);
    }
    if (!ok) return false;
    // A migrated block counts as well, since migrate_block did its own programming although skip
    // is set.
    programmed_ = programmed_ || !skip || handled;
    if (raw) break;
    pos += header_size + uint64_t(length);
  }
  return true;
}

void Upgrade::after_walk(bool ok) {
  // Runs after a failed walk too, so changes made before the failure still reach the file. It must
  // come before run clears g_buf.
  if (programmed_ && !g_buf.empty() && dev_ == 0) write_to_vnvm_file(rec_, "");
  if (option_ != "-ipmi" || !ok) return;
  uint32_t cfg = 0;
  if (nvm_find_dir_entry_internal(rec_, 0x70000000, &cfg) != 0) {
    if (ipmi_create_cfg(rec_.interp) == 0) printfWrapper("IPMI config image created.\n");
    else printfWrapper("Error while creating IPMI config image.\n");
    return;
  }
  uint32_t init = 0, init_offset = 0;
  if (nvm_find_dir_entry_internal(rec_, 0x80000000, &init) != 0) return;
  if (nvm_get_dir_info_internal(rec_, init, &init_offset, nullptr, nullptr, nullptr, nullptr) != 0)
    return;
  // The table address depends on the version of the installed firmware, so it is looked up again
  // after the upgrade. Only when the stored address differs is the entry rewritten, with its other
  // values kept.
  const uint32_t table = ipmi_cfg_table_location(rec_.interp, fw_ver_code(rec_, init_offset));
  uint32_t offset = 0, count = 0, sram = 0, type = 0, env = 0;
  if (nvm_get_dir_info_internal(rec_, cfg, &offset, &count, &sram, &type, &env) != 0) return;
  if (sram == table) return;
  printfWrapper("Cfg table updated to %08x\n", table);
  update_dir_entry(rec_, cfg, offset, count, table, type, env);
}

int Upgrade::run() {
  if (!parse()) return usage();
  if (!prepare_device(rec_, &dev_)) {
    report(rec_, kCodeNoAdapter);
    return 1;
  }
  board_ = board_of(rec_);
  uint32_t port = 0;
  toe_int(rec_, "PORT0", &port);
  port_ = uint8_t(port);

  // Starts without buffered content from an earlier command.
  clear_gbuf();
  uint32_t size = 0;
  if (get_file_size(file_name_.c_str(), &size) != 0) {
    fail(rec_, kCodeNoImageFile, "File does not exist.");
    return 1;
  }
  // Rounds up to whole words: 10 bytes become 12. The 64-bit sum keeps a size near 4 GiB from
  // wrapping to a small one.
  const uint64_t rounded = (uint64_t(size) + 3) & ~uint64_t(3);
  if (rounded > UINT32_MAX - 4) {
    fail(rec_, kCodeNoMemory, "No more host memory.");
    return 1;
  }
  try {
    // The zero fill supplies the padding and four spare bytes past length_.
    file_.assign(rounded + 4, 0);
  } catch (const std::bad_alloc&) {
    fail(rec_, kCodeNoMemory, "No more host memory.");
    return 1;
  }
  uint32_t got = 0;
  // An empty file and a short read are refused like a failed read.
  if (size == 0 || read_bin_file(rec_, file_name_.c_str(), file_.data(), size, &got) != 0 ||
      got != size) {
    fail(rec_, kCodeNoImageFile, "Can't read file.");
    return 1;
  }
  length_ = uint32_t(rounded);

  // The first step that fails stops the ones after it, but after_walk runs either way.
  bool ok = check_shape() && build_exclusions() && walk();
  after_walk(ok);
  clear_gbuf();
  return ok ? 0 : 1;
}

}  // namespace

// Goes through the chain of ROM images and writes vendor and device into each header that differs.
// Returns -1 for a malformed image or an unknown id; images before that point may already have
// been changed.
int update_uba_hdr(uint8_t* rom, uint32_t length, uint16_t vendor, uint16_t device) {
  uint64_t q = 0;
  bool last = false;
  while (!last && q < length) {
    uint8_t* img = rom + q;
    const uint64_t left = length - q;
    // 0x1A bytes are needed to read the offset word at 0x18.
    if (left < 0x1A || le16(img) != 0xAA55) {
      printfWrapper("Error: Invalid Expansion ROM (incorrect header signature).\n");
      return -1;
    }
    const uint16_t d = le16(img + 0x18);
    // The part at d is read up to d + 0x17, so 0x18 bytes of it must lie inside the buffer.
    if (d == 0 || d + uint64_t(0x18) > left) {
      printfWrapper("Error: ROM hdr exists, but no ROM image\n");
      return -1;
    }
    const uint16_t vid = le16(img + d + 4), did = le16(img + d + 6);
    bool known = vid == kEarlierVendorId;
    bool family = false;
    for (uint16_t k : kUbaDevices) family = family || k == did;
    if (!known || !family) {
      printfWrapper("Error: Unknown image with DID 0x%04x & VID 0x%04x\n", did, vid);
      return -1;
    }
    const uint8_t code_type = img[d + 0x14];
    if (vid != vendor || did != device) {
      printfWrapper("Updating PCI ROM (type %d) header with Vendor ID = 0x%04x Device ID = 0x%04x\n",
                    code_type, vendor, device);
      put_le16(img + d + 4, vendor);
      put_le16(img + d + 6, device);
      // Changed ids alter the byte sum, so code type 0 gets a new checksum. Byte 7 is zeroed first
      // and then makes the image sum to 0 modulo 256: a sum of 0xF0 stores 0x10.
      if (code_type == 0) {
        const uint64_t span = uint64_t(img[2]) * 512;
        if (span > left) {
          printfWrapper("Error: Invalid Expansion ROM (incorrect header signature).\n");
          return -1;
        }
        img[7] = 0;
        uint8_t sum = 0;
        for (uint64_t i = 0; i < span; ++i) sum = uint8_t(sum + img[i]);
        img[7] = uint8_t(-sum);
      }
    }
    last = img[d + 0x15] & 0x80;
    const uint64_t step = uint64_t(le16(img + d + 0x10)) * 512;
    // A zero length would keep q in place and repeat the same image forever.
    if (step == 0) break;
    q += step;
  }
  return 0;
}

int kcf_is_embedded(const uint8_t* rom, uint32_t length) {
  if (length < 10) return 0;
  const uint64_t h = le16(rom + 8);
  // The 36 bytes cover the offset word at h + 34. Without bit 0x100 in the first word that offset
  // is not followed.
  if (h + 36 > length || !(le16(rom + h) & 0x100)) return 0;
  // The offset is relative to the header, not to the start of the image: h = 0x40 and an offset of
  // 0x200 give 0x240.
  const uint64_t at = h + le16(rom + h + 34);
  if (at + 2 > length) return 0;
  const uint16_t dirs = le16(rom + at);
  if (dirs > 1) printfWrapper("kcf_is_embedded: assert(dirs(%d) > 1)\n", dirs);
  // More than one directory prints a message but still counts as embedded.
  return dirs != 0 ? 1 : 0;
}

int toe_nvm_upgrade_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  // Each command gets a fresh object, so no option or flag carries over from the previous one.
  Upgrade u(rec, objc, objv);
  return u.run();
}

}  // namespace nvm3410
