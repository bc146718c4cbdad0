// Image programming on W7 NVMs: the low-level writer's pieces, padding and
// CRC word, image preparation (sectioned files, ROM headers), programming
// into the extended and the regular directory, refusals that write
// nothing, and a fault plan over a whole programming run.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "engine/engine_callback.h"
#include "host/adapter.h"
#include "tcl_diag/diag/oem_adapter_lists.h"
#include "engine/common_nvm.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "formats/nvm46020_image_table.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"
#include "tcl_diag/diag/nvm46020/nvm46020_swim.h"
#include "tests/support/engine_capture.h"
#include "tests/support/nvm46020_board.h"
#include "tests/support/nvm46020_engine_fixture.h"
#include "tests/support/package_builder.h"

namespace {

using testsupport::NvmBytes;
using testsupport::NvmGen;
using testsupport::nvm_be32;
using testsupport::nvm_payload;

constexpr uint32_t kArea = 3112;
constexpr uint32_t kKcf = 0x90800003, kVpd = 0xA0000001, kNcsi = 0x20000000, kMfw1 = 0x20000003;
constexpr uint32_t kUba = 0x10000000;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

uint32_t row_of(uint32_t type) { return nvm46020::find_kind_by_type(type)->index; }

using Where = testsupport::NvmPlace;
Where locate(const NvmBytes& nvm, uint32_t type) { return testsupport::nvm_locate(nvm, type); }

// The file bytes of an image as the NVM holds them: each 4 file bytes are
// one host-order word, stored most significant byte first.
NvmBytes as_nvm(const std::vector<uint8_t>& file) { return testsupport::nvm_swap_words(file); }

NvmBytes standard_nvm(uint32_t size = 32768) {
  testsupport::Nvm46020Builder b(NvmGen::W7, size);
  b.add_dir_image(kNcsi, 0x02000000, nvm_payload(512, "NCSIx 1.2.3", 0, 4));
  b.add_ext_image(kVpd, 0x01000000, nvm_payload(256, "", 0, 5));
  b.add_ext_image(kMfw1, 0x02000000, nvm_payload(512, "MFW1 7.12.5", 0, 8));
  return b.build();
}

class Programming : public testsupport::Nvm46020Engine {
 protected:
  void SetUp() override {
    Nvm46020Engine::SetUp();
    api_.registers[0xA2B4] = 0x10000;
    api_.registers[0x10008] = 0x070C0500;
    api_.registers[0xA720] = 0;  // two-port board
    api_.registers[0xA750] = 0;
  }
  // Sizes of the writes after use_nvm, in bytes.
  void record_writes() {
    auto inner = api_->WriteFirmware;
    api_->WriteFirmware = [this, inner](uint32_t h, uint32_t off, uint32_t* w, uint32_t n,
                                        const char* key) {
      sizes_.push_back(n * 4);
      return inner(h, off, w, n, key);
    };
  }
  std::vector<uint32_t> sizes_;
};

struct WriterCase {
  const char* name;
  uint32_t byte_cnt, flags;
  std::vector<uint32_t> writes;
  uint32_t written;
};

class Writer : public Programming, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(Writer, WritesOneKilobytePiecesWithPaddingAndTheCrcWord) {
  const WriterCase& c = GetParam();
  use_nvm(standard_nvm(), NvmGen::W7);
  record_writes();
  std::vector<uint8_t> data(c.byte_cnt);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
  const uint32_t at = 16384;
  uint32_t written = 0;
  EXPECT_EQ(in_engine([&] { return common_nvm_engine_program_nvm(data.data(), c.byte_cnt, at, c.flags, &written); }), 0);
  EXPECT_EQ(sizes_, c.writes);
  EXPECT_EQ(written, c.written);
  // Data as host words (or as given in NVM order), zero padding, then the
  // CRC of what precedes it.
  NvmBytes want = data;
  want.resize((c.flags & 0x200) ? (c.byte_cnt + 7) / 8 * 8 : (c.byte_cnt + 3) / 4 * 4, 0);
  if (!(c.flags & 1)) want = as_nvm(want);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), nvm().begin() + at));
  if (c.flags & 2) {
    const uint32_t crc = ~KQComputeCrc32(nvm().data() + at, uint32_t(want.size()), 0xFFFFFFFF);
    EXPECT_EQ(le32(nvm().data() + at + want.size()), crc);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Writer,
    ::testing::Values(WriterCase{"TwoPiecesThenTheCrcWord", 2048, 0x2, {1024, 1024, 4}, 2052},
                      WriterCase{"NoEmptyLastPiece", 2048, 0x0, {1024, 1024}, 2048},
                      WriterCase{"SmallBufferPaddedToEight", 12, 0x202, {20}, 20},
                      WriterCase{"SmallBufferWithoutPadding", 12, 0x2, {16}, 16},
                      WriterCase{"OddLengthRoundedToAWord", 1027, 0x2, {1024, 8}, 1032},
                      WriterCase{"NvmOrderLastPieceIsTheCrcWord", 2048, 0x3, {1024, 1024, 4}, 2052},
                      WriterCase{"NvmOrderPadded", 12, 0x203, {20}, 20},
                      // Pieces built from the caller's words and the tail that
                      // holds the last partial word, the padding and the CRC.
                      WriterCase{"LongOddLengthPadded", 5001, 0x202, {1024, 1024, 1024, 1024, 916}, 5012},
                      WriterCase{"LongNvmOrderOddLength", 4097, 0x3, {1024, 1024, 1024, 1024, 8}, 4104},
                      WriterCase{"LongWithoutCrc", 4099, 0x0, {1024, 1024, 1024, 1024, 4}, 4100}),
    [](const ::testing::TestParamInfo<WriterCase>& i) { return i.param.name; });

TEST_F(Programming, NewExtendedDirectoryImageIsWrittenAndDescribed) {
  use_nvm(standard_nvm(), NvmGen::W7);
  const NvmBytes file = nvm_payload(1500, "", 0, 21);
  EXPECT_EQ(in_engine([&] { return common_nvm_prog_image_in_extended_dir(file.data(), 1500, row_of(kKcf), 1, 0, 0, 0); }), 0);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  const Where w = locate(nvm(), kKcf);
  ASSERT_EQ(w.len, 1504u);
  const NvmBytes want = as_nvm(file);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), nvm().begin() + w.start));
  EXPECT_EQ(w.sram, 0x8000010u);  // load address of its execution environment
}

TEST_F(Programming, Mfw1RewritesTheBootstrapAndSetsTheNewVersion) {
  use_nvm(standard_nvm(), NvmGen::W7);
  NvmBytes file = nvm_payload(600, "", 0, 22);
  // Version texts are read from host-order words.
  const NvmBytes text = as_nvm(nvm_payload(32, "MFW1 7.13.2", 0, 1));
  std::copy(text.begin() + 16, text.begin() + 32, file.begin() + 16);
  testsupport::EngineCapture capture;
  EXPECT_EQ(in_engine([&] { return common_nvm_prog_image_in_extended_dir(file.data(), 600, row_of(kMfw1), 1, 0, 0, 0); }), 0);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  EXPECT_EQ(new_mfw_major, 7u);
  EXPECT_EQ(new_mfw_minor, 13u);
  EXPECT_EQ(new_mfw_build, 2u);
  const Where w = locate(nvm(), kMfw1);
  EXPECT_EQ(nvm_be32(nvm(), 12), w.start);
  EXPECT_EQ(nvm_be32(nvm(), 8) * 4, w.len);
  EXPECT_NE(capture.console().find("Upgrading MFW1 image: from ver"), std::string::npos)
      << capture.console();
}

TEST_F(Programming, RefusedVersionWritesNothingAndReportsThirtyFive) {
  use_nvm(standard_nvm(), NvmGen::W7);
  NvmBytes file = nvm_payload(600, "", 0, 22);
  const NvmBytes text = as_nvm(nvm_payload(32, "MFW1 7.1.0", 0, 1));
  std::copy(text.begin() + 16, text.begin() + 32, file.begin() + 16);
  const NvmBytes before = nvm();
  g_uUpgRetCode = 0;
  EXPECT_EQ(in_engine([&] { return common_nvm_prog_image_in_extended_dir(file.data(), 600, row_of(kMfw1), 1, 0, 0, 0); }), -1);
  EXPECT_EQ(g_uUpgRetCode, 35u);
  EXPECT_TRUE(nvm() == before);
}

TEST_F(Programming, NoRoomWritesNothing) {
  use_nvm(standard_nvm(8192), NvmGen::W7);
  const NvmBytes before = nvm();
  const NvmBytes file = nvm_payload(4000, "", 0, 23);
  testsupport::EngineCapture capture;
  EXPECT_EQ(in_engine([&] { return common_nvm_prog_image_in_extended_dir(file.data(), 4000, row_of(kKcf), 1, 0, 0, 0); }), -1);
  EXPECT_EQ(in_engine([&] { return common_nvm_prog_image_by_idx(file.data(), 4000, row_of(0x30000000), 1); }), -1);
  EXPECT_NE(capture.console().find("Not enough space in NVM."), std::string::npos);
  EXPECT_TRUE(nvm() == before);
}

TEST_F(Programming, RegularDirectoryImageReplacesTheOldOne) {
  use_nvm(standard_nvm(), NvmGen::W7);
  const NvmBytes file = nvm_payload(700, "", 0, 24);
  EXPECT_EQ(in_engine([&] { return common_nvm_prog_image_by_idx(file.data(), 700, row_of(kNcsi), 0); }), 0);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  const Where w = locate(nvm(), kNcsi);
  ASSERT_EQ(w.len, 704u);
  const NvmBytes want = as_nvm(file);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), nvm().begin() + w.start));
}

// Fault plan: the n-th write of one programming run fails, for every n.
struct FaultCase {
  const char* name;
  uint32_t type;
  uint32_t len;
  bool new_place;  // the image lands where no image was
};

class FaultPlan : public Programming, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultPlan, EveryFailedWriteIsReportedAndKeepsTheDirectories) {
  const FaultCase& c = GetParam();
  const NvmBytes before = standard_nvm();
  const NvmBytes file = nvm_payload(c.len, "", 0, 30);
  const Where old = locate(before, c.type);
  uint32_t n = 1;
  for (;; ++n) {
    use_nvm(before, NvmGen::W7);
    writes_ = 0;
    fail_write_ = n;
    const int rc = in_engine([&] {
      return common_nvm_prog_image_in_extended_dir(file.data(), c.len, row_of(c.type), 0, 1, 0, 0);
    });
    if (writes_ < n) {
      EXPECT_EQ(rc, 0);
      break;
    }
    SCOPED_TRACE("failed write " + std::to_string(n));
    EXPECT_EQ(rc, -1);
    // The bootstrap, the directory and the extended directory are as before.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 256, nvm().begin()));
    const uint32_t x = nvm_be32(before, 20 + 12 * 15 + 8);
    EXPECT_TRUE(std::equal(before.begin() + x, before.begin() + x + 780, nvm().begin() + x));
    if (c.new_place) {
      EXPECT_EQ(faults(), std::vector<std::string>{});
    } else {
      // Written over the old copy: the entry still names the old image,
      // whose bytes may now be partly new (its CRC then fails).
      EXPECT_EQ(locate(nvm(), c.type).start, old.start);
      EXPECT_LE(faults().size(), 1u);
    }
  }
  EXPECT_GT(n, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultPlan,
    ::testing::Values(FaultCase{"NewImage", kKcf, 2500, true},
                      FaultCase{"ReplacedInPlace", kVpd, 1100, false}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

// Sectioned files.
std::vector<uint8_t> sectioned(uint32_t sixth_used, std::vector<std::array<uint32_t, 3>> sections,
                               size_t size) {
  std::vector<uint8_t> f(size, 0);
  put_le32(f, 0, 0x45901011);
  put_le32(f, 4, sixth_used);
  for (size_t i = 0; i < sections.size(); ++i) {
    put_le32(f, 16 + 12 * i, sections[i][0]);
    put_le32(f, 20 + 12 * i, sections[i][1]);
    put_le32(f, 24 + 12 * i, sections[i][2]);
  }
  for (size_t i = 88; i < size; ++i) f[i] = uint8_t(i);
  return f;
}

TEST_F(Programming, SectionedFileIsFlattenedAtItsLoadAddresses) {
  use_nvm(standard_nvm(), NvmGen::W7);
  // Section 6 is unused but its load address still sizes the flat image.
  auto f = sectioned(0, {{88, 0x8000, 64}, {152, 0x8100, 32}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                         {184, 0x8400, 16}},
                     200);
  uint8_t* buf = f.data();
  uint8_t* flat = nullptr;
  uint32_t load = 0, len = uint32_t(f.size());
  EXPECT_EQ(in_engine([&] { return common_nvm_perform_image_manipulation(&buf, &flat, kKcf, 0x02000000, &load, &len); }), 0);
  std::unique_ptr<uint8_t[]> owner(flat);
  EXPECT_EQ(load, 0x8000u);
  EXPECT_EQ(len, 0x410u);
  ASSERT_EQ(buf, flat);
  EXPECT_TRUE(std::equal(f.begin() + 88, f.begin() + 152, flat));
  EXPECT_TRUE(std::equal(f.begin() + 152, f.begin() + 184, flat + 0x100));
  EXPECT_EQ(flat[0x400], 0);  // section 6 not copied
}

TEST_F(Programming, BadSectionedFilesAreRefusedAndWriteNothing) {
  use_nvm(standard_nvm(), NvmGen::W7);
  const std::vector<std::vector<uint8_t>> bad = {
      sectioned(0, {{88, 0x8000, 500}}, 200),                   // section past the end
      sectioned(0, {{88, 0x8000, 64}, {100, 0x10000000, 16}}, 200),  // flat image too large
      sectioned(1, {{88, 0x8000, 64}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {190, 0x8100, 16}},
                200),                                            // sixth section past the end
  };
  for (const auto& f : bad) {
    EXPECT_EQ(in_engine([&] { return common_nvm_prog_image_in_extended_dir(f.data(), uint32_t(f.size()), row_of(kKcf), 0, 1, 0, 0); }), -1);
  }
  EXPECT_EQ(writes_, 0u);
}

// ROM chains.
std::vector<uint8_t> rom(std::vector<uint16_t> devices, uint8_t second_code_type = 0) {
  std::vector<testsupport::RomImage> images(devices.size());
  for (size_t i = 0; i < images.size(); ++i) images[i].last = i + 1 == images.size();
  if (images.size() > 1) images[1].code_type = second_code_type;
  std::vector<uint8_t> chain = testsupport::rom_chain(images);
  for (size_t i = 0, at = 0; i < devices.size(); ++i, at += 512) {
    chain[at + 2] = 1;
    chain[at + 0x1C + 4] = 0x5B;
    chain[at + 0x1C + 5] = 0x1F;
    chain[at + 0x1C + 6] = uint8_t(devices[i]);
    chain[at + 0x1C + 7] = uint8_t(devices[i] >> 8);
  }
  return chain;
}
uint8_t sum512(const std::vector<uint8_t>& b, size_t at) {
  uint8_t s = 0;
  for (size_t i = 0; i < 512; ++i) s = uint8_t(s + b[at + i]);
  return s;
}

TEST_F(Programming, RomHeadersGetTheAdaptersIdsAndChecksums) {
  auto chain = rom({0x46A4, 0x46B0}, 1);
  testsupport::EngineCapture capture;
  EXPECT_EQ(common_nvm_update_uba_hdr(chain.data(), chain.size(), 0x1F5B, 0x46B2), 0);
  EXPECT_EQ(chain[0x1C + 6] | chain[0x1C + 7] << 8, 0x46B2);
  EXPECT_EQ(chain[512 + 0x1C + 6] | chain[512 + 0x1C + 7] << 8, 0x46B2);
  EXPECT_EQ(sum512(chain, 0), 0);     // x86 image: checksum renewed
  EXPECT_EQ(chain[512 + 7], 0);       // other code type: checksum byte left alone
  // Already the adapter's ids: nothing changes, nothing is said.
  capture.clear();
  const auto same = chain;
  EXPECT_EQ(common_nvm_update_uba_hdr(chain.data(), chain.size(), 0x1F5B, 0x46B2), 0);
  EXPECT_TRUE(chain == same);
  EXPECT_EQ(capture.console(), "");
}

TEST_F(Programming, BadRomChainsAreRefused) {
  auto unknown = rom({0x46A4, 0x1234});
  EXPECT_EQ(common_nvm_update_uba_hdr(unknown.data(), unknown.size(), 0x1F5B, 0x46B2), -1);
  EXPECT_EQ(unknown[0x1C + 6] | unknown[0x1C + 7] << 8, 0x46B2);  // first one already patched
  auto loop = rom({0x46A4, 0x46A4});
  loop[0x1C + 0x10] = 0;  // step of zero: the chain would not go forward
  loop[0x1C + 0x11] = 0;
  EXPECT_EQ(common_nvm_update_uba_hdr(loop.data(), loop.size(), 0x1F5B, 0x46B2), -1);
  auto past = rom({0x46A4, 0x46A4});
  past[0x1C + 0x10] = 9;  // next image beyond the buffer
  EXPECT_EQ(common_nvm_update_uba_hdr(past.data(), past.size(), 0x1F5B, 0x46B2), -1);
  auto short_pcir = rom({0x46A4});
  short_pcir[0x18] = 0xF0;  // PCI data structure outside the buffer
  short_pcir[0x19] = 0x01;
  EXPECT_EQ(common_nvm_update_uba_hdr(short_pcir.data(), short_pcir.size(), 0x1F5B, 0x46B2), -1);
  std::vector<uint8_t> tiny = {0x55, 0xAA};
  EXPECT_EQ(common_nvm_update_uba_hdr(tiny.data(), tiny.size(), 0x1F5B, 0x46B2), -1);
}

TEST_F(Programming, BootAgentPreparationPatchesFromThePortsPciIds) {
  use_nvm(standard_nvm(), NvmGen::W7);
  auto chain = rom({0x46A4});
  uint8_t* buf = chain.data();
  uint8_t* flat = nullptr;
  uint32_t load = 1, len = uint32_t(chain.size());
  EXPECT_EQ(in_engine([&] { return common_nvm_perform_image_manipulation(&buf, &flat, kUba, 0x01000000, &load, &len); }), 0);
  EXPECT_EQ(load, 0u);
  EXPECT_EQ(chain[0x1C + 6] | chain[0x1C + 7] << 8, 0x46B0);  // the builder's port ids
  EXPECT_EQ(sum512(chain, 0), 0);
}

// A boot agent through the regular directory: the ROM header patch, then
// the expansion-ROM size code in every function's feature configuration.
class BootAgent : public testsupport::Nvm46020Board {
 protected:
  static NvmBytes uba_nvm() {
    testsupport::Nvm46020Builder b(NvmGen::W7, 256 * 1024);
    b.add_dir_image(kUba, 0x01000000, as_nvm(rom({0x46B0})));
    b.add_ext_image(kVpd, 0x01000000, nvm_payload(256, "", 0, 5));
    return b.build();
  }
  // A chain of one ROM image in a file of size bytes.
  static std::vector<uint8_t> agent(uint32_t size) {
    std::vector<uint8_t> f = rom({0x46A4});
    f.resize(size, 0);
    return f;
  }
  static uint32_t size_code(const NvmBytes& nvm, uint32_t feature_word) {
    return (nvm_be32(nvm, feature_word) >> 12) & 0xFF;
  }
};

TEST_F(BootAgent, SizeCodeGoesToEveryFunctionAndTheSelectionStays) {
  use_nvm(uba_nvm(), NvmGen::W7);
  const std::vector<uint8_t> file = agent(70000);
  ASSERT_EQ(in_engine([&] { return common_nvm_prog_image_by_idx(file.data(), 70000, row_of(kUba), 0); }), 0);
  EXPECT_EQ(faults(), std::vector<std::string>{});
  // Port 0 of path 0 (function 0) and of path 1 (function 1): 1024 << 7.
  EXPECT_EQ(size_code(nvm(), 1104 + 4 + 8), 7u);
  EXPECT_EQ(size_code(nvm(), 2872 + 4 + 8), 7u);
  EXPECT_STREQ(Tcl_GetVar2(interp_, "::toe", "FUNC_NUM", TCL_GLOBAL_ONLY), "0");
  const Where w = locate(nvm(), kUba);
  ASSERT_EQ(w.len, 70004u);
  // The ROM header carries the port's ids.
  const NvmBytes rom_now = as_nvm(NvmBytes(nvm().begin() + w.start, nvm().begin() + w.start + 512));
  EXPECT_EQ(rom_now[0x1C + 6] | rom_now[0x1C + 7] << 8, 0x46B0);
}

TEST_F(BootAgent, SizeCodesFollowTheLength) {
  struct Case {
    uint32_t size, code;
  };
  for (const Case& c : {Case{1024, 0}, Case{2048, 1}, Case{2049, 2}, Case{65536, 6}}) {
    SCOPED_TRACE(c.size);
    use_nvm(uba_nvm(), NvmGen::W7);
    const std::vector<uint8_t> file = agent(c.size);
    ASSERT_EQ(in_engine([&] { return common_nvm_prog_image_by_idx(file.data(), c.size, row_of(kUba), 0); }), 0);
    EXPECT_EQ(size_code(nvm(), 1104 + 4 + 8), c.code);
  }
}

// The boot agent goes to a new place; until its directory entry is written
// the entry names the old image, which stays intact, whichever write fails.
// A failed configuration store goes on with the other blocks (as stores
// do), so configuration blocks already stored keep the new size code.
TEST_F(BootAgent, EveryFailedWriteKeepsTheOldBootAgentDescribed) {
  const NvmBytes before = uba_nvm();
  const Where old = locate(before, kUba);
  const std::vector<uint8_t> file = agent(6000);
  fault_plan(
      before, NvmGen::W7, [this] { board_registers(false); },
      [&] { return common_nvm_prog_image_by_idx(file.data(), 6000, row_of(kUba), 0); },
      [&](uint32_t) {
        EXPECT_EQ(faults(), std::vector<std::string>{});
        const Where now = locate(nvm(), kUba);
        EXPECT_EQ(now.start, old.start);
        EXPECT_TRUE(std::equal(before.begin() + old.start, before.begin() + old.start + old.len,
                               nvm().begin() + old.start));
        EXPECT_STREQ(Tcl_GetVar2(interp_, "::toe", "FUNC_NUM", TCL_GLOBAL_ONLY), "0");
      },
      false);
}

// The FCoE boot configuration set: FEB_CFG and FEB_CFG2 in the order the
// port asks for, FEB_CFG3 and FEB_CFG4 on four-port boards and on the
// server maker's partitioning adapters.
class FcoeSet : public testsupport::Nvm46020Board {
 protected:
  // The extended-directory types in entry order.
  static std::vector<uint32_t> ext_types(const NvmBytes& nvm) {
    const uint32_t x = nvm_be32(nvm, 20 + 12 * 15 + 8);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < nvm_be32(nvm, x) && i < 64; ++i)
      out.push_back(nvm_be32(nvm, x + 12 + 12 * i) & 0xF0800003);
    return out;
  }
};

TEST_F(FcoeSet, BlocksFollowThePortAndTheBoard) {
  constexpr uint32_t kFeb = 0x10000001, kFeb2 = 0x30000001, kFeb3 = 0x60000001, kFeb4 = 0x70000001;
  struct Case {
    const char* name;
    bool port0, four_port;
    uint32_t ids, subsys;
    std::vector<uint32_t> order;
  };
  const uint32_t oem_subsys = uint32_t(oemlists::kv_npar_ssids[0]) << 16 | kServerMakerSubVendorId;
  const Case cases[] = {
      {"other port", false, false, 0x1F5B46B0, 0x00011F5B, {kVpd, kFeb, kFeb2}},
      {"port 0", true, false, 0x1F5B46B0, 0x00011F5B, {kVpd, kFeb2, kFeb}},
      {"four ports", false, true, 0x1F5B46B0, 0x00011F5B, {kVpd, kFeb, kFeb2, kFeb3, kFeb4}},
      {"partitioning adapter", false, false, uint32_t(kEarlierVendorId) << 16 | 0x46B0, oem_subsys,
       {kVpd, kFeb, kFeb2, kFeb3, kFeb4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Nvm46020Builder b(NvmGen::W7, 32768);
    b.set_pci_ids(c.ids, c.subsys);
    b.add_ext_image(kVpd, 0x01000000, nvm_payload(256, "", 0, 5));
    use_nvm(b.build(), NvmGen::W7, c.four_port ? family46020::kChip46046 : 0);
    board_registers(c.four_port);
    set_toe("PORT0", c.port0 ? "0" : "1");
    const NvmBytes file = nvm_payload(300, "", 0, 9);
    ASSERT_EQ(in_engine([&] { return common_nvm_prog_image_in_extended_dir(file.data(), 300, row_of(kFeb), 0, 1, 0, 0); }), 0);
    EXPECT_EQ(ext_types(nvm()), c.order);
    EXPECT_EQ(faults(), std::vector<std::string>{});
    for (size_t i = 1; i < c.order.size(); ++i) {
      const Where w = locate(nvm(), c.order[i]);
      ASSERT_EQ(w.len, 304u);
      const NvmBytes want = as_nvm(file);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), nvm().begin() + w.start)) << std::hex << c.order[i];
    }
  }
}

// With the version check a refused FEB_CFG or FEB_CFG2 is skipped while
// FEB_CFG3 still waits; a refused FEB_CFG3 ends the set with 35.
TEST_F(FcoeSet, RefusalsSkipUntilTheLastBlocks) {
  constexpr uint32_t kFeb = 0x10000001, kFeb2 = 0x30000001, kFeb3 = 0x60000001, kFeb4 = 0x70000001;
  for (bool feb3_present : {false, true}) {
    SCOPED_TRACE(feb3_present ? "FEB_CFG3 present" : "FEB_CFG3 absent");
    testsupport::Nvm46020Builder b(NvmGen::W7, 65536);
    NvmBytes v1 = nvm_payload(256, "", 0, 5);
    v1[0] = 1, v1[1] = 0;  // FEB_CFG v1.0 (first word, high bytes)
    b.add_ext_image(kFeb, 0x01000000, v1);
    b.add_ext_image(kFeb2, 0x01000000, nvm_payload(256, "", 0, 6));
    if (feb3_present) b.add_ext_image(kFeb3, 0x01000000, nvm_payload(256, "", 0, 7));
    const NvmBytes before = b.build();
    use_nvm(before, NvmGen::W7, family46020::kChip46046);
    board_registers(true);
    set_toe("PORT0", "1");
    NvmBytes file = nvm_payload(256, "", 0, 9);
    file[3] = 2, file[2] = 0;  // v2.0 in the file's first host word
    g_uUpgRetCode = 0;
    const int rc = in_engine([&] { return common_nvm_prog_image_in_extended_dir(file.data(), 256, row_of(kFeb), 1, 0, 0, 0); });
    const NvmBytes want = as_nvm(file);
    auto holds_file = [&](uint32_t type) {
      const Where w = locate(nvm(), type);
      return w.len == 260 && std::equal(want.begin(), want.end(), nvm().begin() + w.start);
    };
    EXPECT_TRUE(holds_file(kFeb));
    EXPECT_EQ(testsupport::nvm_image_bytes(nvm(), kFeb2), testsupport::nvm_image_bytes(before, kFeb2));
    if (feb3_present) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(g_uUpgRetCode, 35u);
      EXPECT_FALSE(locate(nvm(), kFeb4).found());
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(holds_file(kFeb3));
      EXPECT_TRUE(holds_file(kFeb4));
    }
    EXPECT_EQ(faults(), std::vector<std::string>{});
  }
}

}  // namespace
