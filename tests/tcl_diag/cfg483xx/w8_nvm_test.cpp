// The engine's view of a W8 NVM: the active directory choice, the default
// directory, the image table and bundle pairs, the image header, and the
// file helpers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tests/support/child_process.h"
#include "tests/support/fifo_releaser.h"
#include "tests/support/w8_engine_fixture.h"

namespace {

using w8test::DirEntry;

// Fixture for the directory and header tests. Two directory copies lie in the simulated NVM, copy
// 0 at 0x2000 and copy 1 at 0x3000. Tests write one or both, let the engine choose the active one,
// and then look up images through it. The header tests need no directory: they work on buffers and
// on the `::toe` variables that name the chip.
class W8NvmView : public w8test::W8EngineTest {};

// A directory with one plausible entry, for tests where the choice of the copy matters and not its
// content.
const std::vector<DirEntry> kOneImage = {{5, 0x8000, 64}};

TEST_F(W8NvmView, ActiveCopyFollowsSequenceNumbers) {
  struct Case {
    // The last field is the copy to be written next, which in every case is the one that is not
    // active.
    uint32_t seq0, seq1, copy, next_mfw;
  } cases[] = {{5, 6, 1, 0}, {6, 6, 0, 0}, {7, 6, 0, 1}, {0xFFFFFFFF, 2, 1, 0}};
  for (const Case& c : cases) {
    put_dir(0, c.seq0, kOneImage);
    put_dir(1, c.seq1, kOneImage);
    // Both outputs start at 9, which is no copy number, so one left unset shows up.
    uint32_t copy = 9, next = 9;
    EXPECT_EQ(get_active_dir(&copy, &next), 0) << c.seq0 << "/" << c.seq1;
    EXPECT_EQ(copy, c.copy) << c.seq0 << "/" << c.seq1;
    EXPECT_EQ(next, c.next_mfw) << c.seq0 << "/" << c.seq1;
  }
}

TEST_F(W8NvmView, ACopyOf150ImagesIsNeverActiveButOneOf149Is) {
  // Copy 0 has the higher number, 9 against 2, so nothing but its image count can make it lose.
  // 149 entries is the most a copy may hold.
  std::vector<DirEntry> many(150, DirEntry{7, 0x9000, 4});
  put(0x2000, w8test::dir_copy(9, many));
  put_dir(1, 2, kOneImage);
  uint32_t copy = 9, next = 9;
  ASSERT_EQ(get_active_dir(&copy, &next), 0);
  EXPECT_EQ(copy, 1u);
  many.resize(149);
  // The copy is built anew from the shorter list, because its count and checksum must match the
  // entries.
  put(0x2000, w8test::dir_copy(9, many));
  ASSERT_EQ(get_active_dir(&copy, &next), 0);
  EXPECT_EQ(copy, 0u);
}

TEST_F(W8NvmView, TheNewerCopyWithABadChecksumGivesWayToTheOlder) {
  put_dir(0, 3, kOneImage);
  put_dir(1, 4, kOneImage);
  // Copy 1 has the higher number and would win. One flipped bit makes its content disagree with
  // the stored checksum, so copy 0 is used and the damaged copy becomes the next to be
  // overwritten.
  mgmt.nvm[0x3000 + 12 + 8] ^= 1;  // copy 1's length, under its checksum
  uint32_t copy = 9, next = 9;
  ASSERT_EQ(get_active_dir(&copy, &next), 0);
  EXPECT_EQ(copy, 0u);
  EXPECT_EQ(next, 1u);
}

TEST_F(W8NvmView, AnActiveCopyWithoutImagesIsRefusedWhenRead) {
  put(0x2000, w8test::dir_copy(2, {}));
  uint8_t* dir = nullptr;
  EXPECT_EQ(alloc_and_get_nvm_dir(&dir, nullptr, nullptr), -1);
  // The buffer is handed out even when the call fails, so the caller has to free it on that path
  // as well.
  EXPECT_NE(dir, nullptr);
  os_if_free(dir);
  EXPECT_NE(capture.console().find("Invalid number of images 0 read for dir"), std::string::npos);
}

// Nothing is put into the NVM, so neither copy is valid. The lookup then works on a directory made
// in memory whose entry of type 12 points at 0x2000, the place of copy 0. Other types are not
// found, and the console says that a new directory was allocated.
TEST_F(W8NvmView, WithoutAValidCopyTheDefaultDirectoryHoldsOnlyDir1) {
  uint32_t offset = 0, length = 0;
  EXPECT_EQ(nvm_find_image(5, &offset, &length, nullptr), -1);
  ASSERT_EQ(nvm_find_image(12, &offset, &length, nullptr), 0);
  EXPECT_EQ(offset, 0x2000u);
  EXPECT_EQ(length, 36u);
  EXPECT_NE(capture.console().find("DIR was not found. Allocating new nvm dir"),
            std::string::npos);
}

TEST_F(W8NvmView, DumpFileModeNeverReadsTheAdapterDirectory) {
  // The NVM holds a good directory that lists type 5. Failing to find it shows that dump mode does
  // not look there, and the read count confirms it.
  put_dir(0, 3, kOneImage);
  w8state::g_use_dump_files = true;
  uint32_t offset = 0, length = 0;
  EXPECT_EQ(nvm_find_image(5, &offset, &length, nullptr), -1);
  EXPECT_EQ(mgmt.count("ReadFirmware"), 0u);
  EXPECT_EQ(capture.console().find("DIR was not found"), std::string::npos);
}

TEST_F(W8NvmView, FindsAnImageOfTheActiveCopy) {
  // The wanted type is the second entry, so the search has to get past the first.
  put_dir(0, 3, {{10, 0x4000, 4240}, {5, 0x8000, 64}});
  uint32_t offset = 0, length = 0;
  ASSERT_EQ(nvm_find_image(5, &offset, &length, nullptr), 0);
  EXPECT_EQ(offset, 0x8000u);
  EXPECT_EQ(length, 64u);
}

TEST(W8ImageTable, BundlePartnersAndLookups) {
  struct Alt {
    // The first number is the running bundle and the result is the type that lives in the other
    // one. Types 1, 3 and 32 belong to bundle 0, while 2 and 4 belong to bundle 1: with bundle 0
    // running, type 1 becomes 2, and type 2 stays. 255 swaps to the partner whichever bundle runs,
    // so 2 becomes 1 and 13 becomes 21. Type 5 has no partner and comes back unchanged.
    uint32_t bundle, type, expect;
  } alts[] = {{255, 2, 1}, {0, 2, 2}, {1, 32, 32}, {0, 5, 5}, {0, 1, 2}, {1, 4, 3}, {255, 13, 21}};
  for (const Alt& a : alts)
    EXPECT_EQ(get_alt_image_type(a.bundle, a.type), a.expect) << a.bundle << "," << a.type;
  EXPECT_EQ(is_in_mfw_bundle_id(33, 1), 1);
  EXPECT_EQ(is_in_mfw_bundle_id(33, 0), 0);
  EXPECT_EQ(common_nvm_image_table_size_w8(), 47u);
  uint32_t index = 0;
  ASSERT_EQ(find_image_in_table("-phy_zr", &index), 0);
  // The last of the 47 entries. The index is a place in the table and not the image type, which is
  // 0x33 here.
  EXPECT_EQ(index, 46u);
  EXPECT_EQ(g_image_table_w8[index].type, 0x33u);
  EXPECT_EQ(find_image_in_table("-idle_chk", &index), -1);
  // A null name is refused like an unknown one.
  EXPECT_EQ(find_image_in_table_by_name(nullptr, &index), -1);
  char name[32];
  ASSERT_EQ(find_image_name_by_type(26, name), 0);
  EXPECT_STREQ(name, "DEFAULT_CFG");
}

// An image without a header gets one in the caller's 32-byte buffer, and the returned pointer
// tells which buffer to send. The words checked are the magic at 0, the version at 4, the image
// type at 8, a chip-dependent word at 12 and the data length at 24.
TEST_F(W8NvmView, AHeaderIsBuiltForAHeaderlessImage) {
  uint8_t data[5] = {1, 2, 3, 4, 5};
  uint8_t header[32] = {};
  uint32_t index = 0;
  ASSERT_EQ(find_image_in_table("-uba", &index), 0);
  uint8_t* h = create_image_header(data, 5, index, kUpgradeSingleImage, header);
  ASSERT_EQ(h, header);
  std::vector<uint8_t> v(header, header + 32);
  EXPECT_EQ(w8test::get_word(v, 0), 0x669955AAu);
  EXPECT_EQ(w8test::get_word(v, 4), 3u);
  EXPECT_EQ(w8test::get_word(v, 8), 5u);
  EXPECT_EQ(w8test::get_word(v, 12), 0x400000u);
  // The length is that of the padded data: 5 bytes are rounded up to 8.
  EXPECT_EQ(w8test::get_word(v, 24), 8u);
  // With this chip type the word at 12 changes from 0x400000 to 0x200000, so the header must be
  // built after the chip is known.
  set_toe("CHIP_TYPE", "16");
  create_image_header(data, 5, index, kUpgradeSingleImage, header);
  EXPECT_EQ(w8engine::word_at(header, 12), 0x200000u);
  // Empty data gets no header, and callers must check for null.
  EXPECT_EQ(create_image_header(data, 0, index, kUpgradeSingleImage, header), nullptr);
  // A bundle brings its own header, so the data pointer itself comes back.
  EXPECT_EQ(create_image_header(data, 5, index, kUpgradeMfwBundle, header), data);
}

// An image that already starts with the magic keeps its header, and the 32-byte buffer is not the
// one returned. The caller's image is changed: version 2 becomes 3 and the type word becomes a
// plain 5. Pass a copy if the original bytes are still needed.
TEST_F(W8NvmView, AnOldOwnHeaderIsRaisedToVersion3InPlace) {
  std::vector<uint8_t> image(64, 0);
  w8test::put_word(image, 0, 0x669955AA);
  w8test::put_word(image, 4, 2);
  w8test::put_word(image, 8, 0x00A00000);
  uint8_t header[32] = {};
  EXPECT_EQ(create_image_header(image.data(), 64, 4, kUpgradeSingleImage, header), image.data());
  EXPECT_EQ(w8test::get_word(image, 8), 5u);
  EXPECT_EQ(w8test::get_word(image, 4), 3u);
}

TEST_F(W8NvmView, AnOwnBufferGoesOutAsItStandsOrThroughACopyAndIsLeftAsItWas) {
  w8test::UploadRecorder uploads{mgmt};
  // The store is aligned to four, so offset 1 is certain to be unaligned. 40 bytes leave room for
  // 32 from there.
  alignas(4) uint8_t store[40];
  for (size_t i = 0; i < sizeof store; ++i) store[i] = static_cast<uint8_t>(0xA0 + i);
  const std::vector<uint8_t> before(store, store + sizeof store);
  struct Case {
    const char* name;
    size_t at;
    uint32_t length;
  } cases[] = {{"whole aligned words", 0, 32}, {"an odd length", 0, 13}, {"an unaligned buffer", 1, 32}};
  for (const Case& c : cases) {
    uploads.pieces.clear();
    ASSERT_EQ(w8engine::nvm_write_own(0, store + c.at, c.length), 0) << c.name;
    ASSERT_EQ(uploads.pieces.size(), 1u) << c.name;
    std::vector<uint8_t> want(store + c.at, store + c.at + c.length);
    // The upload is filled with zeros to whole words: 13 bytes become 16. The three added bytes
    // must not come from the store, whose next bytes are not zero.
    want.resize((c.length + 3) & ~3u, 0);
    EXPECT_EQ(uploads.pieces[0], want) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(store, store + sizeof store), before) << c.name;
  }
  // The write count has run on since the loop, so the next write is the one to fail.
  uploads.fail_at = uploads.writes + 1;
  EXPECT_EQ(w8engine::nvm_write_own(0, store, 32), -1);
  // A null buffer is an error when there is a length, and with length zero it is a success.
  EXPECT_EQ(w8engine::nvm_write_own(0, nullptr, 32), -1);
  EXPECT_EQ(w8engine::nvm_write_own(0, nullptr, 0), 0);
}

// Fixture for the file helpers. Files are made in the capture's folder, and the helpers report
// through their return code and a separate byte count.
class W8EngineFiles : public w8test::W8EngineTest {};

TEST_F(W8EngineFiles, AShortReadReportsTheBytesReadAndFails) {
  const std::string path = capture.write("short.bin", "abcdef");
  uint8_t buffer[10] = {};
  uint32_t count = 99;
  // Ten bytes are asked for and six are there. The count tells how many arrived, though the call
  // fails with 63, the code a missing file gives too. A request for no bytes gives 2.
  EXPECT_EQ(read_bin_file(interp, path.c_str(), buffer, 10, &count), 63);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(read_bin_file(interp, path.c_str(), buffer, 6, &count), 0);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(read_bin_file(interp, path.c_str(), buffer, 0, &count), 2);
  EXPECT_EQ(read_bin_file(interp, capture.path("none").c_str(), buffer, 6, &count), 63);
}

// A caller's file may be a link, but only to a regular file: a FIFO put in
// an image's place is neither sized nor waited on.
TEST_F(W8EngineFiles, AFifoOrALinkToOneIsNeitherSizedNorWaitedOn) {
  const std::string fifo = capture.path("fifo.bin");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = capture.path("link.bin");
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  const std::string image = capture.write("image.bin", "abcdef");
  const std::string to_image = capture.path("to_image.bin");
  ASSERT_EQ(::symlink(image.c_str(), to_image.c_str()), 0);
  testsupport::FifoReleaser releaser({fifo});
  uint8_t buffer[6] = {};
  uint32_t count = 99, size = 99;
  // Opening a FIFO for reading normally waits until a writer appears, so a helper that did a plain
  // open would hang here. Both the FIFO and the link to it are tried, as a check of the link alone
  // would miss its target.
  const double took = testsupport::seconds_of([&] {
    for (const std::string& p : {fifo, link}) {
      EXPECT_EQ(get_file_size(p.c_str(), &size), 1) << p;
      EXPECT_EQ(read_bin_file(interp, p.c_str(), buffer, 6, &count), 63) << p;
      EXPECT_EQ(count, 0u);
    }
  });
  EXPECT_LT(took, 5.0);
  // A link to a regular file is followed, and the size is that of the file behind it.
  EXPECT_EQ(get_file_size(to_image.c_str(), &size), 0);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(read_bin_file(interp, to_image.c_str(), buffer, 6, &count), 0);
  EXPECT_EQ(std::string(buffer, buffer + 6), "abcdef");
}

TEST_F(W8EngineFiles, WritesOnlyNewPrivateFiles) {
  const std::string path = capture.path("out.bin");
  const uint8_t bytes[3] = {7, 8, 9};
  uint32_t count = 0;
  ASSERT_EQ(write_bin_file(interp, path.c_str(), bytes, 3, &count), 0);
  EXPECT_EQ(count, 3u);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file can be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing file is not overwritten. The count drops from 3 back to 0, so a refused write
  // cannot be taken for a finished one.
  EXPECT_EQ(write_bin_file(interp, path.c_str(), bytes, 3, &count), 50);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(capture.read("out.bin"), std::string("\x07\x08\x09", 3));

  const std::string target = capture.write("target.bin", "keep");
  const std::string link = capture.path("link.bin");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The link counts as an existing path, so its target is left alone.
  EXPECT_EQ(write_bin_file(interp, link.c_str(), bytes, 3, &count), 50);
  EXPECT_EQ(capture.read("target.bin"), "keep");
}

// A write that fails part way (here the file-size limit cuts it after 16
// bytes) reports the failure and leaves no partial file behind.
TEST_F(W8EngineFiles, AWriteThatFailsPartWayLeavesNoFile) {
  const std::string path = capture.path("cut.bin");
  const std::vector<uint8_t> bytes(4096, 0x5A);
  // The size limit and the signal setting hold for the whole process, so they are changed in a
  // child. Its result tells what went wrong: 3 for the setup, 2 for a wrong return code or count,
  // 1 for a file left behind.
  const int outcome = testsupport::run_in_child([&] {
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error the helper can handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    uint32_t count = 7;
    const int rc = write_bin_file(interp, path.c_str(), bytes.data(), 4096, &count);
    if (rc != 50 || count != 0) return 2;
    return ::access(path.c_str(), F_OK) == 0 ? 1 : 0;
  });
  EXPECT_EQ(outcome, 0);
}

TEST_F(W8EngineFiles, ImageFileOpenReadsAWholeFileOrSaysWhy) {
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  const std::string path = capture.write("img.bin", "0123456789");
  // The helper allocates the buffer and the caller frees it. The content is compared by length, as
  // it need not end with a null.
  ASSERT_EQ(image_file_open(interp, path.c_str(), &buffer, &length), 0);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(memcmp(buffer, "0123456789", 10), 0);
  os_if_free(buffer);
  EXPECT_EQ(image_file_open(interp, nullptr, &buffer, &length), 2);
  EXPECT_EQ(image_file_open(interp, capture.path("gone").c_str(), &buffer, &length), 63);
  EXPECT_NE(capture.console().find("Couldn't find file named"), std::string::npos);
}

}  // namespace
