// Secure uploads of single images and MFW bundles as the management API
// receives them, the configuration store and load (also from dump files),
// and the option-ROM id fix-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using w8test::get_word;
using w8test::put_word;

// Fixture for the upload and store tests. An image goes from the option table through the header
// builder into the upgrade call, and the recorder notes every open and every data piece the
// management API receives. A single image arrives as a header and then data, while a bundle
// travels in one piece that starts with its own header. Tests compare these pieces, or check that
// the write count stays zero when an input must be refused.
class W8Store : public w8test::W8EngineTest {
 protected:
  // The versions are global to the process, so they are zeroed before each test and none carries
  // over from the one before.
  void SetUp() override {
    W8EngineTest::SetUp();
    memset(&g_uba_versions, 0, sizeof g_uba_versions);
  }
  // The data is taken by value, since building the header may change an image in place. The header
  // buffer has to live until the upgrade returns, because the pointer may lead into it.
  int upload_option(const char* option, std::vector<uint8_t> data, bool validate = true) {
    uint32_t index = 0;
    EXPECT_EQ(find_image_in_table(option, &index), 0);
    uint8_t header[32] = {};
    const uint8_t* h = create_image_header(data.data(), uint32_t(data.size()), index,
                                           kUpgradeSingleImage, header);
    return secure_nvm_upgrade(interp, h, data.data(), uint32_t(data.size()), kUpgradeSingleImage,
                              validate);
  }
  int upload_bundle(std::vector<uint8_t>& b, bool validate = true) {
    strcpy(VelkHelper::msCmdStr, "upgrade -mfw \"mfw.bin\"");
    // The bundle is passed as header and as data, because it carries its own header.
    return secure_nvm_upgrade(interp, b.data(), b.data(), uint32_t(b.size()), kUpgradeMfwBundle,
                              validate);
  }
  w8test::UploadRecorder uploads{mgmt};
};

TEST_F(W8Store, AHeaderlessImageTravelsAsHeaderThenPaddedData) {
  ASSERT_EQ(upload_option("-kcf", std::vector<uint8_t>(10, 0xAB)), 0);
  // One open and two data writes: the header and the image share a single upload session.
  EXPECT_EQ(uploads.sequence(), (std::vector<std::string>{"image", "data", "data"}));
  ASSERT_EQ(uploads.pieces.size(), 2u);
  // The header gives the padded length: 10 bytes become 12, and the two added ones are zero.
  EXPECT_EQ(get_word(uploads.pieces[0], 24), 12u);
  EXPECT_EQ(get_word(uploads.pieces[0], 8), 20u);
  std::vector<uint8_t> expect(10, 0xAB);
  expect.resize(12, 0);
  EXPECT_EQ(uploads.pieces[1], expect);
  EXPECT_NE(capture.console().find("First time programming KCF image"), std::string::npos);
}

// With the NVM's size known, an image that cannot fit it is refused and
// nothing is sent; one of exactly its size goes.
TEST_F(W8Store, AnImageLargerThanTheNvmIsRefusedBeforeAnyWrite) {
  struct Case {
    uint32_t length;
    int result;
    // An accepted image takes two writes, header and data. The header does not count against the
    // NVM size, as an image of exactly that size still goes. One byte more is the smallest excess.
    uint32_t writes;
  } cases[] = {{w8test::kNvmBytes, 0, 2}, {w8test::kNvmBytes + 1, -1, 0}, {w8test::kNvmBytes + 4, -1, 0}};
  for (const Case& c : cases) {
    uploads.writes = 0;
    EXPECT_EQ(upload_option("-kcf", std::vector<uint8_t>(c.length, 0x5A)), c.result) << c.length;
    EXPECT_EQ(uploads.writes, c.writes) << c.length;
  }
}

// With a header in the image, the first session carries the 32 header bytes alone. The second
// carries the whole image, 64 bytes with the header once more at its front.
TEST_F(W8Store, AnImageWithItsOwnHeaderOpensTwice) {
  std::vector<uint8_t> img = w8test::sub_image(7, std::vector<uint8_t>(32, 1));
  ASSERT_EQ(upload_option("-vpd", img), 0);
  EXPECT_EQ(uploads.sequence(), (std::vector<std::string>{"image", "data", "image", "data"}));
  EXPECT_EQ(uploads.pieces[0].size(), 32u);
  EXPECT_EQ(uploads.pieces[1].size(), 64u);
}

TEST_F(W8Store, ABundleWithABadMagicIsRefusedBeforeAnyWrite) {
  std::vector<uint8_t> b = w8test::bundle({w8test::sub_image(1, w8test::text_image("TIM 8.40.1.0"))});
  put_word(b, 0, 0x12345678);
  EXPECT_EQ(upload_bundle(b), -1);
  EXPECT_EQ(uploads.writes, 0u);
  EXPECT_NE(capture.console().find("p_image_header->magic = 12345678, BUNDLE_MAGIC = bdbdbdbd"),
            std::string::npos);
}

TEST_F(W8Store, BundleTypesLandInTheBundleThatIsNotRunning) {
  struct Case {
    const char* active;  // null: not published
    // The types expected for the two sub-images, which the bundle lists as 1 and 3. With bundle 0
    // active they must become 2 and 4, so that the running firmware is not overwritten. Without a
    // published bundle the result is the same as with bundle 1 active.
    uint32_t tim, mim;
  } cases[] = {{"0", 2, 4}, {"1", 1, 3}, {nullptr, 1, 3}};
  for (const Case& c : cases) {
    uploads.pieces.clear();
    // Removed first, so that the value set by the case before does not reach the one that
    // publishes none.
    Tcl_UnsetVar2(interp, "::toe", "ACTIVE_BUNDLE", TCL_GLOBAL_ONLY);
    set_toe("RUNNING_MFW_VER", "100");
    if (c.active) set_toe("ACTIVE_BUNDLE", c.active);
    std::vector<uint8_t> b = w8test::bundle({w8test::sub_image(1, w8test::text_image("TIM 8.40.1.0")),
                                             w8test::sub_image(3, w8test::text_image("MIM 8.40.1.0"))});
    ASSERT_EQ(upload_bundle(b), 0) << (c.active ? c.active : "none");
    ASSERT_EQ(uploads.pieces.size(), 1u);
    EXPECT_EQ(get_word(uploads.pieces[0], 16 + 8), c.tim);
    // The second sub-image starts after the bundle header of 16 bytes, the first sub-header of 32
    // and its 64 bytes of text. The type is at byte 8 of a sub-header.
    EXPECT_EQ(get_word(uploads.pieces[0], 16 + 32 + 64 + 8), c.mim);
  }
  EXPECT_EQ(g_mfw_version[1], 40u);
}

// The NVM already holds the same version as image 17. Equal counts as not newer, so that part is
// skipped with a message, and the bundle still goes up and the call succeeds.
TEST_F(W8Store, ALimThatIsNotNewerIsSkippedAndTheBundleStillWritten) {
  put(0x8000, w8test::text_image("LIM 1.2.0.0", 16));
  put_dir(0, 3, {{17, 0x8000, 64}});
  set_toe("ACTIVE_BUNDLE", "1");
  set_toe("RUNNING_MFW_VER", "1");
  std::vector<uint8_t> b = w8test::bundle({w8test::sub_image(17, w8test::text_image("LIM 1.2.0.0", 16))});
  EXPECT_EQ(upload_bundle(b), 0);
  EXPECT_NE(capture.console().find("Avoiding LIM upgrade"), std::string::npos);
  EXPECT_EQ(uploads.pieces.size(), 1u);
}

TEST_F(W8Store, ABundleWhoseSubImageRunsPastItsEndIsRefused) {
  std::vector<uint8_t> b = w8test::bundle({w8test::sub_image(1, w8test::text_image("TIM 8.40.1.0"))});
  // Byte 24 of the sub-header is its data length, here far more than the bundle holds.
  put_word(b, 16 + 24, 0x10000);
  EXPECT_EQ(upload_bundle(b), -1);
  // Now the bundle ends 20 bytes into the sub-header, before the length word, so the size has to
  // be checked before that word is read.
  b.resize(16 + 20);
  EXPECT_EQ(upload_bundle(b), -1);
  EXPECT_EQ(uploads.writes, 0u);
  // A last sub-image whose length word claims a little more than the
  // bundle holds after its header.
  for (uint32_t over : {1u, 4u, 32u}) {
    std::vector<uint8_t> two = w8test::bundle({w8test::sub_image(1, w8test::text_image("TIM 8.40.1.0")),
                                               w8test::sub_image(3, w8test::text_image("MIM 8.40.1.0"))});
    const size_t last = 16 + 32 + 64;
    // Counted from the end of the last sub-header, so zero over would be an exact fit. 32 over is
    // the size of a sub-header: a check that forgot to count it would still let that pass.
    put_word(two, last + 24, uint32_t(two.size() - last - 32) + over);
    EXPECT_EQ(upload_bundle(two), -1) << over;
  }
  EXPECT_EQ(uploads.writes, 0u);
}

TEST_F(W8Store, EveryFailedUploadPieceIsReported) {
  for (uint32_t n = 1; n <= 2; ++n) {
    uploads.fail_at = n;
    uploads.writes = 0;
    EXPECT_EQ(upload_option("-kcf", std::vector<uint8_t>(10, 1)), -1) << n;
  }
  // A bundle goes up in one piece, so failing the first write is enough.
  uploads.fail_at = 1;
  uploads.writes = 0;
  std::vector<uint8_t> b = w8test::bundle({w8test::sub_image(13, std::vector<uint8_t>(8, 0))});
  EXPECT_EQ(upload_bundle(b), -1);
}

TEST_F(W8Store, OnlyTheThreeConfigurationImagesAreStored) {
  std::vector<uint8_t> cfg(64, 0);
  // Type 29 is none of the three, and a missing buffer is refused with the same code. Neither gets
  // as far as a write.
  EXPECT_EQ(nvm_store_cfg_w8(interp, 29, cfg.data(), 64, false), 2);
  EXPECT_EQ(nvm_store_cfg_w8(interp, 10, nullptr, 64, false), 2);
  EXPECT_EQ(uploads.writes, 0u);
  EXPECT_EQ(nvm_store_cfg_w8(interp, 26, cfg.data(), 64, false), 0);
  EXPECT_EQ(get_word(uploads.pieces[0], 8), 26u);
}

TEST_F(W8Store, DumpFileModeLoadsTheLocalFiles) {
  w8state::g_use_dump_files = true;
  memset(&w8state::g_parsed_file_names, 0, sizeof w8state::g_parsed_file_names);
  // Slot 1 of the file names belongs to image 26, as slot 0 does to image 10. The slots are
  // cleared first, so no other name is set.
  strcpy(w8state::g_parsed_file_names.name[1], "DefaultCfg0.bin");
  const std::string path = w8store::dump_file(1);
  ::unlink(path.c_str());
  std::ofstream(path, std::ios::binary) << std::string(4240, 'd');
  uint8_t* buffer = nullptr;
  uint32_t offset = 9, length = 0;
  // Image 7 has no local file in this path, so it is refused and not looked up on the adapter.
  EXPECT_EQ(nvm_load_image(interp, 7, &buffer, &offset, &length), 2);
  ASSERT_EQ(nvm_load_image(interp, 26, &buffer, &offset, &length), 0);
  EXPECT_EQ(length, 4240u);
  // The buffer starts at the beginning of the file, so the offset is set to 0 whatever it held
  // before.
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(buffer[100], 'd');
  os_if_free(buffer);
  EXPECT_EQ(mgmt.count("ReadFirmware"), 0u);
  ::unlink(path.c_str());
}

TEST_F(W8Store, DumpFileModeRewritesTheLocalFileAndStillUploads) {
  w8state::g_use_dump_files = true;
  memset(&w8state::g_parsed_file_names, 0, sizeof w8state::g_parsed_file_names);
  strcpy(w8state::g_parsed_file_names.name[0], "NvmCfg10.bin");
  const std::string path = w8store::dump_file(0);
  ::unlink(path.c_str());
  // Old and new content have the same length, so the letters show whether the file was rewritten.
  std::ofstream(path, std::ios::binary) << std::string(4240, 'o');
  std::vector<uint8_t> cfg(4240, 'n');
  ASSERT_EQ(nvm_store_cfg_w8(interp, 10, cfg.data(), 4240, false), 0);
  std::ifstream in(path, std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, std::string(4240, 'n'));
  // Header and data still go to the adapter, so the local file and the NVM stay in step.
  EXPECT_EQ(uploads.pieces.size(), 2u);
  ::unlink(path.c_str());
}

// When the driver can reach the NVM itself, the call succeeds without switching to dump files and
// without running a command.
TEST_F(W8Store, ADriverWithNvmAccessNeedsNoDumpFiles) {
  set_toe("SERVICE_NAME", "eth0");
  gDrvNvmAccess = 1;
  EXPECT_EQ(use_ethtool_f_upgrade(interp, 0x700, true), 0);
  gDrvNvmAccess = -1;
  EXPECT_FALSE(w8state::g_use_dump_files);
  EXPECT_TRUE(capture.host().commands_run().empty());
}

// The stored image has 512 bytes, and the version write refuses it before any upload. The same
// call works on the full 4240 bytes in the next test.
TEST_F(W8Store, ShortConfigurationImagesAreNotStoredWhole) {
  put(0x4000, std::vector<uint8_t>(512, 0x11));
  put_dir(0, 3, {{10, 0x4000, 512}});
  uint32_t version = 0x123456, date = 0x20240101;
  EXPECT_EQ(access_mbi_version_w8(interp, &version, &date, true, 10), -1);
  EXPECT_EQ(uploads.writes, 0u);
}

TEST_F(W8Store, TheMbiVersionIsSetInPlaceAndTheImageStored) {
  std::vector<uint8_t> cfg(4240, 0);
  put_word(cfg, 0x7C, 0xAB000000);
  put(0x4000, cfg);
  put_dir(0, 3, {{10, 0x4000, 4240}});
  uint32_t version = 0x01020304, date = 7;
  ASSERT_EQ(access_mbi_version_w8(interp, &version, &date, true, 10), 0);
  ASSERT_EQ(uploads.pieces.size(), 2u);
  // The version takes the lower three bytes of its word and the top byte of the image is kept:
  // 0xAB000000 with 0x01020304 gives 0xAB020304. The top byte of the version passed in is dropped.
  EXPECT_EQ(get_word(uploads.pieces[1], 0x7C), 0xAB020304u);
  EXPECT_EQ(get_word(uploads.pieces[1], 0x80), 7u);
}

TEST_F(W8Store, RomIdsAreSetInEveryImageAndOnlyX86ImagesGetAChecksum) {
  set_toe("VID", "0x14e4");
  set_toe("DID", "0x1656");
  std::vector<uint8_t> rom = w8test::join({w8test::rom_image(0, 3, 0x1234, false),
                                           w8test::rom_image(3, 3, 0x0001, true)});
  rom[7] = 0x5A;  // the old checksum byte: not summed into the new one
  // Kept for comparison: this byte of the second image, which is not an x86 one, must come through
  // unchanged.
  const uint8_t efi_byte7 = rom[512 + 7];
  ASSERT_EQ(update_uba_hdr(interp, rom.data(), uint32_t(rom.size())), 0);
  for (size_t base : {size_t{0}, size_t{512}}) {
    // The ids are stored low byte first, vendor at 4 and device at 6 of the structure at 0x1C.
    EXPECT_EQ(rom[base + 0x1C + 4] | (rom[base + 0x1C + 5] << 8), 0x14e4);
    EXPECT_EQ(rom[base + 0x1C + 6] | (rom[base + 0x1C + 7] << 8), 0x1656);
  }
  // An x86 image must add up to zero modulo 256 over its 512 bytes. Had the old byte 0x5A gone
  // into the calculation, the sum would be off by it.
  uint8_t sum = 0;
  for (size_t i = 0; i < 512; ++i) sum = uint8_t(sum + rom[i]);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(rom[512 + 7], efi_byte7);
}

// Each image breaks the walk in its own way. A length of zero would never move it on, an image not
// marked as the last would lead it past the buffer, and a wrong first byte means there is no ROM
// image at all. An empty buffer is refused as well.
TEST_F(W8Store, RomChainsThatNeverEndInsideTheBufferAreRefused) {
  std::vector<uint8_t> zero_length = w8test::rom_image(0, 3, 1, false);
  zero_length[0x1C + 0x10] = 0;
  std::vector<uint8_t> unterminated = w8test::rom_image(0, 3, 1, false);
  std::vector<uint8_t> bad_sig = w8test::rom_image(0, 3, 1, true);
  bad_sig[0] = 0;
  for (auto* rom : {&zero_length, &unterminated, &bad_sig})
    EXPECT_EQ(update_uba_hdr(interp, rom->data(), uint32_t(rom->size())), -1);
  EXPECT_EQ(update_uba_hdr(interp, unterminated.data(), 0), -1);
}

}  // namespace
