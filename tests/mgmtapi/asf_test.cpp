// ASF tables: the adapter's ASF configuration image in the simulated NVRAM
// converted to the caller's record and back, the system scan over
// simulated BIOS memory, and the copy of physical memory.
#include <gtest/gtest.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "family2130/family2130.h"
#include "family2130/nvram_bytes.h"
#include "family483xx/family483xx.h"
#include "foundation/crc32.h"
#include "nvram_fixture.h"
#include "ovmapi_asf.h"
#include "sim/family2130/ape.h"
#include "sim/sysfs.h"
#include "tests/support/host_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/write_faults.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kAsfOffset = 0x800;
constexpr uint32_t kDualPortChip = 0x2147000;

using testsupport::asf_image;

// The CRC word covers the image, so this has to run after the last byte is changed. An image
// altered without it is refused by the get call with 60, while the set call still takes it and
// writes a fresh word.
void seal(Bytes& img) { testsupport::seal_asf_image(img); }

// The image format matters for version 4 alone, whose record carries 5 community bytes more for
// formats 5 and 6 than for format 4. Versions 7 and 8 both fall to the default and use the whole
// structure.
size_t record_size(uint8_t version, uint8_t format) {
  switch (version) {
    case 4: return format == 4 ? OV_ASF_SIZE_V4_FORMAT4 : OV_ASF_SIZE_V4_FORMAT56;
    case 5: return OV_ASF_SIZE_V5;
    case 6: return OV_ASF_SIZE_V6;
    default: return sizeof(OV_ASF_TABLE);
  }
}

// A caller's record of exactly the size its version has (so a write past
// it shows under the address sanitizer).
struct Record {
  // The 0xCC fill makes a byte the call left alone differ from one it zeroed. Byte 0 must hold the
  // version before the call, because that is how the call learns how long the record is.
  Record(uint8_t version, uint8_t format) : bytes(record_size(version, format), 0xCC) {
    bytes[0] = version;
  }
  // For versions 4 to 6 the block is shorter than OV_ASF_TABLE, so reading a late member through
  // this pointer would run past the heap block. Tests on those versions compare by byte offset
  // with slice() instead.
  OV_ASF_TABLE* t() { return reinterpret_cast<OV_ASF_TABLE*>(bytes.data()); }
  Bytes slice(size_t at, size_t n) const { return Bytes(bytes.begin() + at, bytes.begin() + at + n); }
  Bytes bytes;
};

Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// eth3: a family 2130 port that can run ASF, with its management processor
// running; eth0 a family 46020 port. The port's 8 KB NVRAM holds a
// directory naming the ASF configuration image at kAsfOffset and the ASF
// code image with its version text.
class AsfTableTest : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    add_port("0000:03:00.0", "eth0", "velkx");
    port_bar2_size_ = 0x10000;
    port_ = &add_port("0000:06:00.0", "eth3", "velk", 8192);
    ape_ = sim::lynt::attach_ape(*port_);
    ape_->halts_on_shutdown = false;
    // Registers are reached through the BAR window only, so a refused
    // window leaves the port unidentified.
    host_.remove_tree(sim::sysfs::device_dir(port_->pci) + "/config");
    host_.remove_tree(sim::sysfs::proc_config_path(port_->pci));
    start();
    live("eth3")->adapter.nic_type = OVMAPI_NIC_2130;
    live("eth3")->flags |= OVMAPI_FLAG_ASF_POSSIBLE;
    // A dual-port chip that tells its port by bit 29 of its port register.
    live("eth3")->chip_rev_id = kDualPortChip;
    // The hook refreshes the register just before each read, so a test changes ports by assigning
    // function_ alone. With function_ = 1 the register reads 0x20000000, bit 29 set, and the
    // library takes the port for port 1.
    port_->registers->on_read = [this](sim::MemRegion& m, uint64_t off, unsigned) {
      if (off == 0x362C) m.set_reg32(0x362C, function_ << 29);
    };
    // The port-0 management-enable bit: bit 7 of the big-endian word at 0xC4.
    port_->nvm[0xC4] = port_->nvm[0xC5] = port_->nvm[0xC6] = 0;
    port_->nvm[0xC7] = 0x80;
    // Port 1 has its enable bit in the word at 0xD4, again bit 7 of the last byte. It starts clear
    // while port 0's is set, so reading the wrong word gives a different answer.
    port_->nvm[0xD7] = 0x00;
    // This seals the manufacturing block, which spans the enable bits just set, so it has to
    // follow them. It also lays down a zero-filled code image, so the version text can only be
    // written after it.
    directory();
    set_version_text("ASFV5.10");
    // Which NVRAM blocks are written, and whether in diagnostic mode.
    port_->log_nvm_writes = true;
    // Each write is classed by the offset last put in the log, which is why logging must be
    // switched on for this hook to work. Tests that assign to port_->nvm directly do not pass
    // through here and leave no trace in writes_.
    port_->after_nvm_write = [this](sim::Adapter& a, uint64_t) {
      const uint64_t at = a.nvm_write_log.back().offset;
      std::string w = at >= kAsfOffset && at < kCodeOffset ? "image"
                      : at >= 0x74 && at < 0x100     ? "manufacturing"
                                                      : "other";
      w += held() ? "+diag" : "";
      // Consecutive writes of one kind are folded into a single entry, so an image written in many
      // pieces reads as one "image+diag". A change of block, or of diagnostic mode halfway
      // through, starts a new entry and so shows up.
      if (writes_.empty() || writes_.back() != w) writes_.push_back(w);
    };
  }

  uint32_t h() { return handle("eth3"); }
  // A mutex value other than -1 means diagnostic mode is held. The tests expect it during every
  // NVRAM write and expect it gone once the call returns, on failure as well as on success.
  bool held() { return live("eth3")->hMutex != -1; }

  // A dir_len other than 0 makes the directory state a length that differs from the image's own,
  // as the refusal cases need. Bytes of a longer image installed earlier stay behind the new one,
  // so comparisons must take their snapshot after this call.
  void install(const Bytes& img, uint32_t dir_len = 0) {
    std::copy(img.begin(), img.end(), port_->nvm.begin() + kAsfOffset);
    const uint32_t len = dir_len ? dir_len : static_cast<uint32_t>(img.size());
    entry(0, kTypeAsfConfig, len, kAsfOffset);
  }
  Bytes stored(size_t n) const { return slice(port_->nvm, kAsfOffset, n); }

  // Bootstrap with its check word, a directory of the ASF code image alone,
  // firmware 3.1 and the sealed manufacturing block.
  void directory() {
    auto& n = port_->nvm;
    // The check word at byte 16 covers bytes 0 to 15, so the first word has to be in place before
    // it is computed. Check words are stored little-endian here, while the directory words are
    // big-endian.
    f2130::put_be32(&n[0], 0x669955AAu);
    f2130::put_le32(&n[16], ~KQComputeCrc32(n.data(), 16, 0xFFFFFFFFu));
    // The directory runs from 0x14 to 0x73, room for 8 entries of 12 bytes. Clearing it leaves
    // slot 0 empty until install() names a configuration image there.
    std::fill(n.begin() + 0x14, n.begin() + 0x74, 0);
    // Both version bytes lie inside the manufacturing block and must be set before it is sealed on
    // the next line.
    n[0x96] = 3, n[0x97] = 1;
    seal_manufacturing();
    Bytes code(64, 0);
    code[0] = 0x0E, code[3] = 0x03;
    // The word at byte 8 of the code image holds the offset of the version text within that image,
    // so the text is found at 0x1E00 + 0x20 = 0x1E20.
    f2130::put_be32(&code[8], kTextAt);
    std::copy(code.begin(), code.end(), n.begin() + kCodeOffset);
    entry(1, kTypeAsfCode, static_cast<uint32_t>(code.size()), kCodeOffset);
  }
  // The second word packs the type in its top byte and the length in 32-bit words below it: a
  // 300-byte configuration image gives 0x0400004B. The division drops a remainder, so lengths
  // should be multiples of 4.
  void entry(int index, uint32_t type, uint32_t bytes, uint32_t offset) {
    uint8_t* e = port_->nvm.data() + 0x14 + 12 * index;
    f2130::put_be32(e, 0);
    f2130::put_be32(e + 4, type << 24 | bytes / 4);
    f2130::put_be32(e + 8, offset);
  }
  // The check word covers 136 bytes from 0x74 and sits right behind them at 0xFC. Any test that
  // changes a byte in that range, such as 0xAB or 0xD7, has to call this afterwards.
  void seal_manufacturing() {
    auto& n = port_->nvm;
    f2130::put_le32(&n[0xFC], ~KQComputeCrc32(n.data() + 0x74, 136, 0xFFFFFFFFu));
  }
  // The ASF firmware's version text in its code image (16 bytes, zero-filled).
  void set_version_text(const std::string& text) {
    // The text is kept so that the layout test can compare it with what a record returns. In NVRAM
    // it is cut at 16 bytes, and a text of that length has no terminating zero.
    version_text_ = text;
    Bytes t(16, 0);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 16), t.begin());
    std::copy(t.begin(), t.end(), port_->nvm.begin() + kCodeOffset + kTextAt);
  }

  static constexpr uint32_t kTypeAsfCode = 2, kTypeAsfConfig = 4;
  static constexpr uint32_t kCodeOffset = 0x1E00, kTextAt = 0x20;
  sim::Adapter* port_ = nullptr;
  std::shared_ptr<sim::lynt::Ape> ape_;
  uint32_t function_ = 0;
  std::string version_text_;
  std::vector<std::string> writes_;
};

// Runs 15 pairs of format and version: get a record, set it back unchanged, then compare the full
// 8 KB of NVRAM. The manufacturing block is written too, but its enable bit was already set, so
// its bytes come out the same and only the image may differ.
TEST_F(AsfTableTest, EveryVersionRoundTripsEveryFormat) {
  for (uint8_t format : {4, 5, 6}) {
    for (uint8_t version = 4; version <= 8; ++version) {
      SCOPED_TRACE("format " + std::to_string(format) + ", version " + std::to_string(version));
      const Bytes image = asf_image(format, format == 6 ? 600 : 0);
      install(image);
      const Bytes nvm_before = port_->nvm;
      Record rec(version, format);
      ASSERT_EQ(OVmapiGetASFTable(h(), rec.t()), 0u);
      EXPECT_EQ(rec.bytes[0], version);
      EXPECT_EQ(rec.bytes[188], 0xF1) << "the port's enable bit, the other bits kept";
      writes_.clear();
      ASSERT_EQ(OVmapiSetASFTable(h(), rec.t()), 0u);
      EXPECT_EQ(writes_, (std::vector<std::string>{"image+diag", "manufacturing+diag"}));
      EXPECT_FALSE(held());

      Bytes expected = image;
      // A written image carries 12 at byte 19 and 4 at byte 117, whichever bytes asf_image put
      // there, and bit 0 of byte 188 follows the port's enable bit. These changes apply to all
      // versions and formats.
      expected[19] = 12;
      expected[117] = 4;
      expected[188] |= 1;
      // Only this pair gets the default text. For format 6 the block at 232 is expected as stored,
      // and a format-4 image has no such block, since its second part already begins at byte 232.
      if (version == 4 && format == 5) {
        // A version-4 record has no community block to give.
        std::fill(expected.begin() + 232, expected.begin() + 264, 0);
        memcpy(expected.data() + 232, "public", 6);
      }
      // The write takes 84 bytes starting at record byte 464. A version-6 record has 80 extension
      // bytes there and then its CRC word at 544, so the old word from bytes 596 to 599 of the
      // 600-byte image lands at 544 to 547.
      if (version == 6 && format == 6)
        std::copy(image.end() - 4, image.end(), expected.begin() + 544);  // the record's CRC word
      seal(expected);
      Bytes nvm = nvm_before;
      std::copy(expected.begin(), expected.end(), nvm.begin() + kAsfOffset);
      EXPECT_EQ(port_->nvm, nvm);
    }
  }
}

// Each field says which image bytes must appear at a record offset. For version 4 with format 5,
// {237, 264, 200} means that record bytes 237 to 436 equal image bytes 264 to 463: the record
// keeps just 5 of the 32 community bytes, and all that follows moves up by 27. Byte 188 is left
// out of the table because it reports the port's state and is not a plain copy.
TEST_F(AsfTableTest, TheRecordLayoutFollowsVersionAndImageFormat) {
  // The special sources are negative so that they can't be mistaken for an image offset, which
  // starts at 0.
  enum Src : int { kZero = -1, kText = -2, kFormatWord = -3, kEndCrc = -4 };
  struct Field {
    size_t at;
    int src;  // image byte, or one of Src
    size_t n;
  };
  struct Case {
    uint8_t version, format;
    std::vector<Field> fields;
  } cases[] = {
      {4, 4, {{4, 4, 184}, {189, 189, 43}, {232, 232, 200}, {432, kEndCrc, 4}, {436, kText, 16}}},
      {4, 5, {{4, 4, 184}, {189, 189, 43}, {232, 232, 5}, {237, 264, 200}, {437, kEndCrc, 4}, {441, kText, 16}}},
      {5, 4, {{232, kZero, 32}, {264, 232, 200}, {464, kEndCrc, 4}, {468, kText, 16},
              {484, kFormatWord, 4}}},
      {5, 6, {{232, 232, 32}, {264, 264, 200}, {464, kEndCrc, 4}, {484, kFormatWord, 4}}},
      {6, 5, {{464, kZero, 80}, {544, kEndCrc, 4}, {548, kText, 16}, {564, kFormatWord, 4}}},
      {6, 6, {{232, 232, 232}, {464, 464, 80}, {544, kEndCrc, 4}, {564, kFormatWord, 4}}},
      {7, 4, {{232, kZero, 32}, {264, 232, 200}, {464, kZero, 1108}, {1572, kEndCrc, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version) + ", format " + std::to_string(c.format));
    const Bytes image = asf_image(c.format, c.format == 6 ? 600 : 0);
    install(image);
    Record rec(c.version, c.format);
    ASSERT_EQ(OVmapiGetASFTable(h(), rec.t()), 0u);
    for (const Field& f : c.fields) {
      SCOPED_TRACE(f.at);
      Bytes want;
      switch (f.src) {
        case kZero: want.assign(f.n, 0); break;
        // The field is 16 bytes, so the 8 characters of the default text must be followed by 8
        // zeros. The resize supplies them.
        case kText: want = Bytes(version_text_.begin(), version_text_.end()), want.resize(16); break;
        case kFormatWord: want = {c.format, 0, 0, 0}; break;
        // The CRC word is the last 4 bytes of the image, so its place moves with the length (596
        // in a 600-byte image), whereas its place in the record is fixed by the version.
        case kEndCrc: want = slice(image, image.size() - 4, 4); break;
        default: want = slice(image, static_cast<size_t>(f.src), f.n);
      }
      EXPECT_EQ(rec.slice(f.at, f.n), want);
    }
  }
}

TEST_F(AsfTableTest, ALongFormatSixImageFillsTheVersionEightRecord) {
  const Bytes image = asf_image(6, 1000);
  install(image);
  Record rec(8, 6);
  ASSERT_EQ(OVmapiGetASFTable(h(), rec.t()), 0u);
  OV_ASF_TABLE* t = rec.t();
  EXPECT_EQ(t->image_length, 1000u);
  EXPECT_EQ(t->image_format, 6u);
  // The length is also given high byte first: 1000 is 0x03E8, so the bytes are 0x03 and 0xE8.
  EXPECT_EQ(t->image_length_be[0], 1000 >> 8);
  EXPECT_EQ(t->image_length_be[1], 1000 & 0xFF);
  Bytes ext(t->extension, t->extension + sizeof t->extension);
  // Everything between the fixed parts, which end at 464, and the CRC word at 996 belongs to the
  // extension: 532 bytes. The remainder of the record's array must be zero and not the 0xCC it
  // started with.
  Bytes want = slice(image, 464, 532);
  want.resize(sizeof t->extension, 0);
  EXPECT_EQ(ext, want);
  EXPECT_EQ(Bytes(t->crc, t->crc + 4), slice(image, 996, 4));
  EXPECT_EQ(std::string(t->asf_version, 8), "ASFV5.10");
  EXPECT_EQ(t->firmware_kind, 0u);

  // The kind is derived from the version text on each get. The same record reports 0 for a text
  // with major version 5 and the other kind once the text says 6, with nothing restarted in
  // between.
  set_version_text("v6.02 ASF");
  ASSERT_EQ(OVmapiGetASFTable(h(), rec.t()), 0u);
  EXPECT_EQ(t->firmware_kind, unsigned(OVMAPI_ASF_KIND_MAJOR_ABOVE_5));
}

TEST_F(AsfTableTest, AVersionSevenWriteReachesOnlyItsPartOfALongImage) {
  const Bytes image = asf_image(6, 1000);
  install(image);
  Record rec(7, 6);
  ASSERT_EQ(OVmapiGetASFTable(h(), rec.t()), 0u);
  // Both arrays are filled to their ends, so a write that took more than its share would leave
  // 0x77 beyond byte 547. Only 84 extension bytes, 464 to 547, may reach the image.
  std::fill(std::begin(rec.t()->second_part), std::end(rec.t()->second_part), 0x66);
  std::fill(std::begin(rec.t()->extension), std::end(rec.t()->extension), 0x77);
  ASSERT_EQ(OVmapiSetASFTable(h(), rec.t()), 0u);
  Bytes expected = image;
  expected[19] = 12, expected[117] = 4, expected[188] |= 1;
  std::fill(expected.begin() + 264, expected.begin() + 464, 0x66);
  std::fill(expected.begin() + 464, expected.begin() + 548, 0x77);
  seal(expected);
  EXPECT_EQ(stored(1000), expected) << "548 to 995 as they were, a fresh CRC word at 996";
  // The bytes behind the image must still hold the fixture's starting pattern, which shows that
  // the write stopped at byte 1000.
  EXPECT_EQ(slice(port_->nvm, kAsfOffset + 1000, 64), slice(nvramtest::pattern(8192, '3'), kAsfOffset + 1000, 64));
}

TEST_F(AsfTableTest, OmxConfigurationsAndIpmiFirmware) {
  Bytes ucfg = nvramtest::pattern(300, 9);
  // An image starting with this text is recognised by it and handled apart from formats 4 to 6.
  // The get call fills in the kind, the lengths and the version text only, and the set call
  // refuses with 96, the same answer an unknown format gets.
  memcpy(ucfg.data(), "uCfG", 4);
  ucfg[4] = 0x01, ucfg[5] = 0x02, ucfg[6] = 0x03, ucfg[7] = 0x04;
  install(ucfg);
  Record rec(8, 6);
  // The record is cleared instead of being left at 0xCC, because the check further down expects
  // bytes 4 to 183 to read as zero when nothing is converted into them.
  memset(rec.bytes.data() + 1, 0x00, rec.bytes.size() - 1);
  ASSERT_EQ(OVmapiGetASFTable(h(), rec.t()), 0u);
  EXPECT_EQ(rec.t()->firmware_kind, unsigned(OVMAPI_ASF_KIND_OMX_CONFIG));
  EXPECT_EQ(rec.t()->image_format, 0x04030201u) << "the image's word at byte 4, as stored";
  EXPECT_EQ(rec.t()->image_length, 300u);
  EXPECT_EQ(std::string(rec.t()->asf_version), "ASFV5.10");
  EXPECT_EQ(rec.bytes[188], 1) << "the port state still comes from the header";
  EXPECT_EQ(rec.slice(4, 180), Bytes(180, 0)) << "nothing is converted";
  const Bytes before = port_->nvm;
  writes_.clear();
  EXPECT_EQ(OVmapiSetASFTable(h(), rec.t()), 96u);
  EXPECT_EQ(port_->nvm, before);
  EXPECT_TRUE(writes_.empty());
  EXPECT_FALSE(held());

  // IPMI firmware: byte 1 from the header, no image written, the bit committed.
  install(asf_image(5));
  set_version_text("ASFIPMI1.02");
  // Port 0 takes its byte 1 from 0xAB and port 1 from 0xAA. The two values differ so that a mix-up
  // of the ports is caught.
  port_->nvm[0xAB] = 0x5A;
  port_->nvm[0xAA] = 0x3C;
  seal_manufacturing();
  for (uint32_t port : {0u, 1u}) {
    SCOPED_TRACE(port);
    function_ = port;
    // The first pass clears port 0's bit and must leave this one set. The second pass reads and
    // clears port 1's, so each port is seen going from enabled to disabled.
    port_->nvm[0xD7] = 0x80;
    seal_manufacturing();
    Record r8(8, 5);
    ASSERT_EQ(OVmapiGetASFTable(h(), r8.t()), 0u);
    EXPECT_EQ(r8.t()->firmware_kind, unsigned(OVMAPI_ASF_KIND_IPMI));
    EXPECT_EQ(r8.bytes[1], port == 0 ? 0x5A : 0x3C);
    EXPECT_EQ(r8.bytes[188] & 1, 1);
    Bytes expected = port_->nvm;
    const size_t word = port == 0 ? 0xC4 : 0xD4;
    // The enable bit is bit 7 of a big-endian word, hence of its fourth byte: 0xC7 for port 0 and
    // 0xD7 for port 1. The check word is then recomputed on the copy, because seal_manufacturing()
    // works on the port's own NVRAM.
    expected[word + 3] &= 0x7F;
    f2130::put_le32(&expected[0xFC], ~KQComputeCrc32(expected.data() + 0x74, 136, 0xFFFFFFFFu));
    writes_.clear();
    // Clearing bit 0 of byte 188 in the record is how a caller asks for ASF to be switched off on
    // the port.
    r8.bytes[188] &= 0xFE;
    ASSERT_EQ(OVmapiSetASFTable(h(), r8.t()), 0u);
    EXPECT_EQ(port_->nvm, expected) << "the image is not written, the port's bit is cleared";
    EXPECT_EQ(writes_, std::vector<std::string>{"manufacturing+diag"});
  }
  // Port 0 with a zero byte at 0xAB keeps the image's byte 1.
  function_ = 0;
  port_->nvm[0xAB] = 0;
  seal_manufacturing();
  Record keep(8, 5);
  ASSERT_EQ(OVmapiGetASFTable(h(), keep.t()), 0u);
  EXPECT_EQ(keep.bytes[1], asf_image(5)[1]);
  // Other versions have no firmware kind: byte 1 is the image's.
  Record v7(7, 5);
  ASSERT_EQ(OVmapiGetASFTable(h(), v7.t()), 0u);
  EXPECT_EQ(v7.bytes[1], asf_image(5)[1]);
}

TEST_F(AsfTableTest, RefusalsLeaveTheNvramAsItWas) {
  // Each row runs once as a get and once as a set. Only the bad CRC word gives different answers:
  // 60 for the get, 0 for the set, which computes a new word anyway. The length row uses 1068
  // because it is the first multiple of 4 above 1064.
  struct Case {
    const char* what;
    std::function<void(Record&)> arrange;
    uint32_t get, set;  // 0: the call succeeds
  } cases[] = {
      {"another family", [this](Record&) { live("eth3")->adapter.nic_type = OVMAPI_NIC_46020; }, 56, 56},
      {"not ASF-capable", [this](Record&) { live("eth3")->flags &= ~OVMAPI_FLAG_ASF_POSSIBLE; }, 56, 56},
      {"hardware self-boot NVRAM", [](Record&) {}, 36, 36},
      {"software self-boot NVRAM", [](Record&) {}, 36, 36},
      {"interface unreachable", [this](Record&) { host_.fail_request("", SIOCGIFADDR, EIO); }, 255, 255},
      {"version 3", [](Record& r) { r.bytes[0] = 3; }, 54, 54},
      {"version 9", [](Record& r) { r.bytes[0] = 9; }, 54, 54},
      {"image format 7", [this](Record&) { Bytes i = asf_image(5); i[0] = 7; seal(i); install(i); }, 96, 96},
      {"bad CRC word", [this](Record&) { Bytes i = asf_image(5); i[100] ^= 1; install(i); }, 60, 0},
      {"image above 1064 bytes", [this](Record&) { install(asf_image(5), 1068); }, 3, 3},
      {"format-6 length below the fixed parts", [this](Record&) { install(asf_image(6, 400)); }, 60, 60},
      {"format-6 length past the image", [this](Record&) { install(asf_image(6, 600), 596); }, 60, 60},
      {"format-4 image in a shorter image", [this](Record&) { install(asf_image(4), 400); }, 60, 60},
      {"NVRAM unreadable", [this](Record&) { host_.fail_ethtool("eth3", ETHTOOL_GEEPROM, EIO); }, 28, 28},
      {"port not identified", [this](Record&) { host_.fail_physical_memory(EACCES); }, 98, 98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool set : {false, true}) {
      SCOPED_TRACE(set ? "set" : "get");
      // Every pass starts from a good image, working physical memory and the dual-port chip, and
      // arrange() then breaks one thing. These resets undo what the previous pass broke, so a new
      // row that damages other state needs its own reset here or at the end of the loop.
      install(asf_image(5));
      host_.fail_physical_memory(0);
      live("eth3")->chip_rev_id = kDualPortChip;
      Record rec(5, 5);
      // The self-boot forms: their chips with the image's first word.
      const Bytes start = slice(port_->nvm, 0, 4);
      // The two self-boot rows have an empty arrange() and are prepared here, picked out by their
      // name. Renaming such a row without changing the comparison would drop its preparation.
      if (std::string(c.what) == "hardware self-boot NVRAM") {
        live("eth3")->chip_rev_id = 0xC000;
        std::copy_n(Bytes{0x00, 0x00, 0xAB, 0xCD}.begin(), 4, port_->nvm.begin());
      }
      if (std::string(c.what) == "software self-boot NVRAM") {
        live("eth3")->chip_rev_id = 0xB000;
        std::copy_n(Bytes{0xA5, 0x22, 0x00, 0x00}.begin(), 4, port_->nvm.begin());
      }
      c.arrange(rec);
      // The snapshots come after arrange(), which may itself change the NVRAM or the record. What
      // is tested is that the call adds no change of its own.
      const Bytes nvm = port_->nvm;
      const Bytes record = rec.bytes;
      writes_.clear();
      uint32_t rc = set ? OVmapiSetASFTable(h(), rec.t()) : OVmapiGetASFTable(h(), rec.t());
      EXPECT_EQ(rc, set ? c.set : c.get);
      if (rc != 0) {
        EXPECT_EQ(port_->nvm, nvm);
        EXPECT_TRUE(writes_.empty());
        if (!set) {
          EXPECT_EQ(rec.bytes, record) << "the record is untouched";
        }
      }
      EXPECT_FALSE(held());
      live("eth3")->adapter.nic_type = OVMAPI_NIC_2130;
      live("eth3")->flags |= OVMAPI_FLAG_ASF_POSSIBLE;
      std::copy(start.begin(), start.end(), port_->nvm.begin());
      host_.clear_request_faults();
    }
  }
  Record rec(5, 5);
  EXPECT_EQ(OVmapiGetASFTable(h(), nullptr), 5u);
  EXPECT_EQ(OVmapiSetASFTable(h(), nullptr), 5u);
  EXPECT_EQ(OVmapiGetASFTable(0xBAD, rec.t()), 4u);
}

// The image is written first, then the manufacturing block with the
// enable bit; the n-th write failing, whole or torn, is returned.
TEST_F(AsfTableTest, FailedWritesAndCommitsPassThrough) {
  install(asf_image(5));
  Record rec(5, 5);
  ASSERT_EQ(OVmapiGetASFTable(h(), rec.t()), 0u);
  // The snapshot is taken before the clean run, so each failing run starts from the same bytes and
  // makes the same sequence of writes. That is what lets the count from the clean run serve as the
  // upper bound for n.
  const Bytes before = port_->nvm;
  port_->nvm_write_log.clear();
  ASSERT_EQ(OVmapiSetASFTable(h(), rec.t()), 0u);
  const uint64_t writes = port_->nvm_write_log.size();
  uint64_t image_writes = 0;
  for (const auto& w : port_->nvm_write_log) image_writes += w.offset >= kAsfOffset ? 1 : 0;
  // At least one write must fall below the image, otherwise the loop would never reach a failure
  // in the manufacturing block.
  ASSERT_GT(writes, image_writes);
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::string(f.name) + " write " + std::to_string(n));
      // A torn write leaves half-changed bytes behind, so the NVRAM is put back before the next
      // fault is armed.
      port_->nvm = before;
      writes_.clear();
      port_->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
      EXPECT_NE(OVmapiSetASFTable(h(), rec.t()), 0u);
      EXPECT_FALSE(held());
      if (n <= image_writes) {
        EXPECT_EQ(writes_, std::vector<std::string>{"image+diag"}) << "no commit after a failed write";
      } else {
        // The new image stands; the block with the enable bit is what the
        // torn write left, its check word tells the next reader.
        EXPECT_EQ(writes_, (std::vector<std::string>{"image+diag", "manufacturing+diag"}));
      }
    }
  }
}

// A version-4 record can't carry the 32-byte community block of a format-5 image, so the set call
// takes the text from an environment variable, or uses "public". The first text has 11 characters
// and fits. The second has 39, above the 31 that leave room for a zero, so the default is written
// and the log names the variable but not its value.
TEST_F(AsfTableTest, TheCommunityTextIsASettingThatIsNeverLogged) {
  install(asf_image(5));
  Record rec(4, 5);
  ASSERT_EQ(OVmapiGetASFTable(h(), rec.t()), 0u);
  {
    testsupport::ScopedEnv community("OVMAPI_ASF_COMMUNITY", "s3cr3t-c0mm");
    hostfix::LogCapture log(host_);
    ASSERT_EQ(OVmapiSetASFTable(h(), rec.t()), 0u);
    Bytes want(32, 0);
    memcpy(want.data(), "s3cr3t-c0mm", 11);
    EXPECT_EQ(slice(port_->nvm, kAsfOffset + 232, 32), want);
    EXPECT_TRUE(log.contains("write ASFCFG"));
    EXPECT_FALSE(log.contains("s3cr3t"));
  }
  {
    testsupport::ScopedEnv community("OVMAPI_ASF_COMMUNITY", "a-text-far-longer-than-thirty-one-chars");
    hostfix::LogCapture log(host_);
    ASSERT_EQ(OVmapiSetASFTable(h(), rec.t()), 0u);
    Bytes want(32, 0);
    memcpy(want.data(), "public", 6);
    EXPECT_EQ(slice(port_->nvm, kAsfOffset + 232, 32), want);
    EXPECT_TRUE(log.contains("OVMAPI_ASF_COMMUNITY"));
    EXPECT_FALSE(log.contains("far-longer"));
  }
}

// The system scan: SMBIOS and ACPI tables in simulated BIOS memory.
class SystemAsfTest : public mgmttest::LibraryTest {
 protected:
  static constexpr uint64_t kBios = 0xE0000;
  static constexpr uint64_t kRoot = 0xE1000;
  static constexpr uint64_t kAsf = 0xE3000;
  static constexpr uint64_t kSmbiosTable = 0xE8000;
  static constexpr uint64_t kEbda = 0x70000;

  // These tests need an initialised library and no network ports. Each test adds its own memory to
  // the simulated host before it scans.
  void SetUp() override {
    sim::mgmt::prepare_host(host_);
    ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  }

  void smbios() {
    const uint8_t uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bytes table = hostfix::smbios_system("Maker", "Server", uuid);
    Bytes end = hostfix::smbios_end();
    // The end structure is appended before the entry point is built, because the entry point
    // states the byte length of the whole table.
    table.insert(table.end(), end.begin(), end.end());
    bios_.place(kSmbiosTable, table);
    bios_.place(0xF0000, hostfix::smbios_entry(2, 7, static_cast<uint16_t>(table.size()),
                                               static_cast<uint32_t>(kSmbiosTable), 2));
  }
  // Places the root table and the one table it lists, then returns the root pointer without
  // placing it, so the caller decides where it is found, if at all. Without ASF another table
  // takes the same address, which keeps the chain valid up to its last step.
  Bytes acpi(bool with_asf) {
    bios_.place(kAsf, with_asf ? hostfix::asf_table({hostfix::asf_info(0x11, 0x22, 0x1234, 0xAABBCCDD),
                                                     hostfix::asf_alert(2)})
                               : hostfix::acpi_table("FACP"));
    bios_.place(kRoot, hostfix::sdt("RSDT", {kAsf}));
    return hostfix::rsdp(0, static_cast<uint32_t>(kRoot));
  }
  // The word at 0x40E in the BIOS data area holds the segment of the extended area, low byte
  // first. For 0x70000 the segment is 0x7000, stored as 0x00 and 0x70.
  void low_memory(uint16_t segment) {
    Bytes low(0x1000, 0);
    low[0x40E] = static_cast<uint8_t>(segment);
    low[0x40F] = static_cast<uint8_t>(segment >> 8);
    host_.add_memory(0, low);
  }

  sim::Host host_;
  // Declared after host_, which it refers to, so that it is destroyed first and the platform never
  // points at a host that is gone.
  platform::ScopedPlatform use_{host_};
  hostfix::PhysImage bios_{kBios, 0x20000};
};

TEST_F(SystemAsfTest, TablesInTheBiosArea) {
  smbios();
  bios_.place(0xF0200, acpi(true));
  bios_.install(host_);
  OV_ASF_TABLE t;
  // The 0xEE fill shows which members the scan writes: those of the first part change, and the
  // community block must still hold it afterwards.
  memset(&t, 0xEE, sizeof t);
  t.version = 8;
  EXPECT_EQ(OVmapiGetSystemASFTables(&t), 0u);
  EXPECT_EQ(t.watchdog_reset, 0x11);
  EXPECT_EQ(t.poll_wait, 0x22);
  EXPECT_EQ(t.alert_count, 2);
  EXPECT_EQ(t.system_uuid[0], 1);
  EXPECT_EQ(t.system_uuid[15], 16);
  EXPECT_EQ(t.version, 8) << "the version byte stays";
  EXPECT_EQ(t.community[0], 0xEE) << "only the first part is filled";
}

TEST_F(SystemAsfTest, TheRootPointerInTheExtendedBiosDataArea) {
  smbios();
  Bytes rsdp = acpi(true);
  bios_.install(host_);
  low_memory(static_cast<uint16_t>(kEbda >> 4));
  Bytes ebda(1024, 0);
  // The pointer is placed only here and not in the BIOS area, so the scan can succeed only by
  // following the segment at 0x40E. Offset 0x40 meets the 16-byte alignment that ACPI requires of
  // it.
  std::copy(rsdp.begin(), rsdp.end(), ebda.begin() + 0x40);
  host_.add_memory(kEbda, ebda);
  OV_ASF_TABLE t = {};
  t.version = 4;
  EXPECT_EQ(OVmapiGetSystemASFTables(&t), 0u);
  // The number 0xAABBCCDD from the ASF table is handed over low byte first.
  EXPECT_EQ(t.iana_id[0], 0xDD);
}

TEST_F(SystemAsfTest, Refusals) {
  struct Case {
    const char* what;
    bool smbios, rsdp, asf;
    uint32_t status;
  } cases[] = {
      {"no SMBIOS", false, true, true, 94},
      {"no ACPI root anywhere", true, false, false, 95},
      {"ACPI without an ASF! table", true, true, false, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Host host;
    sim::mgmt::prepare_host(host);
    platform::ScopedPlatform use(host);
    // smbios() and acpi() write into this member, so it is replaced for each row. Otherwise tables
    // from the row before would still be found.
    bios_ = hostfix::PhysImage(kBios, 0x20000);
    if (c.smbios) smbios();
    Bytes rsdp = acpi(c.asf);
    if (c.rsdp) bios_.place(0xF0200, rsdp);
    bios_.install(host);
    // Zeroed low memory gives segment 0, meaning no extended BIOS data area, so the rows without a
    // root pointer have no second place to find one.
    Bytes low(0x1000, 0);
    host.add_memory(0, low);
    OV_ASF_TABLE t = {};
    t.version = 5;
    EXPECT_EQ(OVmapiGetSystemASFTables(&t), c.status);
  }
  OV_ASF_TABLE t = {};
  t.version = 3;
  EXPECT_EQ(OVmapiGetSystemASFTables(&t), 54u);
  t.version = 9;
  EXPECT_EQ(OVmapiGetSystemASFTables(&t), 54u);
  EXPECT_EQ(OVmapiGetSystemASFTables(nullptr), 5u);
  t.version = 5;
  host_.fail_physical_memory(ENOENT);
  EXPECT_EQ(OVmapiGetSystemASFTables(&t), 106u);
  // The physical memory fault is still armed here, so the answer 39 and not 106 shows that
  // initialisation is checked before memory is touched.
  OVmapiUninitialize();
  EXPECT_EQ(OVmapiGetSystemASFTables(&t), 39u);
}

TEST(GetBios, AnUnalignedAddressCopiesExactlyTheBytesAsked) {
  sim::Host host;
  platform::ScopedPlatform use(host);
  Bytes mem = nvramtest::pattern(0x2000, 0x42);
  host.add_memory(0xF0000, mem);
  char buf[16];
  memset(buf, 0x7E, sizeof buf);
  // Starting at 0xF0FFD, 3 bytes come from one page and 4 from the next. The copy goes to buf + 2,
  // so the untouched neighbours at 1 and 9 reveal a byte too many on either side.
  EXPECT_EQ(OVmapiGetBIOS(0xF0FFD, buf + 2, 7), 0u) << "across a page boundary";
  EXPECT_EQ(Bytes(buf + 2, buf + 9), slice(mem, 0xFFD, 7));
  EXPECT_EQ(buf[1], 0x7E);
  EXPECT_EQ(buf[9], 0x7E);
  // The memory ends at 0xF1FFF, so only 4 of these 8 bytes exist, and the call refuses the whole
  // range.
  EXPECT_EQ(OVmapiGetBIOS(0xF1FFC, buf, 8), 107u) << "past the mapped range";
  host.fail_physical_memory(ENOENT);
  EXPECT_EQ(OVmapiGetBIOS(0xF0000, buf, 4), 106u);
}

}  // namespace
