/*
 * Checks PldmHeader against package files that are built in memory, changed or damaged, and saved
 * to a folder of the test's own. A header object takes a path, judges the file, answers questions
 * about versions, devices and offsets, and can copy the wrapped payload to a new file. The cases
 * cover which headers count as valid, what the queries leave untouched when one does not, and how
 * extraction treats whatever is already at the output path. Failures are told apart by plain
 * numbers: 159 for files that cannot be opened or created, 168 for an invalid package and 2 for a
 * null output path.
 */
#include "formats/pldm_header.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "formats/monolithic_image.h"
#include "tests/support/package_builder.h"

namespace {

using namespace testsupport;

class PldmHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/orvn-pldm-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  // Runs after a failed assertion too, so no folder is left behind. If SetUp could not create one,
  // dir is empty and rm gets an empty name, which removes nothing.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Without a name, each call writes to the same fw.pldm, so a test that needs several files at
  // once has to name them.
  std::string save(const Bytes& b, const std::string& name = "fw.pldm") {
    std::string path = dir + "/" + name;
    write_bytes(path, b);
    return path;
  }
  // Gives an empty string for a file that cannot be opened, so compare the result with expected
  // content that is not empty.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The shared starting point: two records that differ in both the device and the subsystem ids,
  // and a payload of 300 equal bytes. build() makes this a header of 97 + 2 * 52 = 201 bytes and a
  // file of 501.
  static PldmPackage two_records() {
    PldmPackage p;
    p.records = {PldmRecord{0x14E4, 0x1657, 0x103C, 0x22BE},
                 PldmRecord{0x14E4, 0x16A1, 0x103C, 0x3382}};
    p.payload = Bytes(300, 0x5A);
    return p;
  }

  std::string dir;
};

TEST_F(PldmHeaderTest, ValidPackageMatchesItsRecords) {
  PldmHeader h(save(two_records().build()).c_str());
  EXPECT_TRUE(h.IsValidPldmFile());
  EXPECT_TRUE(h.IsValidPldmFileForDevice(0x14E4, 0x16A1, 0x103C, 0x3382));
  EXPECT_TRUE(h.IsValidPldmFileForDevice(0x14E4, 0x1657, 0x103C, 0x22BE));
  // The device comes from the second record and the subsystem from the first. Both exist in the
  // file, but the four ids have to match within one record.
  EXPECT_FALSE(h.IsValidPldmFileForDevice(0x14E4, 0x16A1, 0x103C, 0x22BE));
  EXPECT_STREQ(h.GetPldmVersion(), "8.50.3");
  uint32_t offset = 0;
  EXPECT_TRUE(h.GetMbiOffset(offset));
  // The payload starts directly behind the header, so its offset is the header size and grows by
  // 52 for each record.
  EXPECT_EQ(offset, 97u + 2 * 52);
  EXPECT_EQ(h.GetFileSize(), 97u + 2 * 52 + 300);
}

TEST_F(PldmHeaderTest, ValidityRules) {
  struct {
    const char* name;
    // `change` edits the description before the package is built, so the builder writes the odd
    // value itself. `corrupt` edits the finished bytes, for damage the builder cannot express.
    // Either may be null.
    std::function<void(PldmPackage&)> change;
    std::function<void(Bytes&)> corrupt;
    bool valid;
  } cases[] = {
      {"as built", nullptr, nullptr, true},
      {"header size equal to the file size", [](PldmPackage& p) { p.payload.clear(); }, nullptr,
       false},
      {"revision 0", [](PldmPackage& p) { p.revision = 0; }, nullptr, false},
      {"revision 2", [](PldmPackage& p) { p.revision = 2; }, nullptr, false},
      {"identifier", nullptr, [](Bytes& b) { b[15] ^= 1; }, false},
      {"no records", [](PldmPackage& p) { p.record_count = 0; }, nullptr, false},
      {"header below 97 bytes", [](PldmPackage& p) {
         p.records.resize(1);
         p.header_size = 96;
       }, nullptr, false},
      {"header of 60 bytes", [](PldmPackage& p) {
         p.records.resize(1);
         p.header_size = 60;
       }, nullptr, false},
      {"more records than the header holds", [](PldmPackage& p) { p.record_count = 3; }, nullptr,
       false},
      {"record count 255", [](PldmPackage& p) { p.record_count = 255; }, nullptr, false},
      {"fewer records than the header holds", [](PldmPackage& p) { p.record_count = 1; },
       nullptr, true},
      {"an empty file", nullptr, [](Bytes& b) { b.clear(); }, false},
      {"one byte", nullptr, [](Bytes& b) { b.resize(1); }, false},
      {"the fixed part alone", nullptr, [](Bytes& b) { b.resize(53); }, false},
      {"cut inside the records", nullptr, [](Bytes& b) { b.resize(80); }, false},
  };
  // Discovery reads each file once inside a read hold, and the header is
  // then taken from the bytes the hold kept: the same answers either way.
  int k = 0;
  for (bool held : {false, true}) {
    // The optional lets one loop body serve both passes: the hold exists only in the second and
    // lasts until all its cases are done.
    std::optional<ZEDirIda_Internal::ImageData::ReadHold> hold;
    if (held) hold.emplace();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (held ? ", inside a read hold" : ""));
      PldmPackage p = two_records();
      if (c.change) c.change(p);
      Bytes b = p.build();
      if (c.corrupt) c.corrupt(b);
      // k keeps counting over both passes, so each case gets a path that was not used before and
      // cannot meet the content of an earlier file.
      const std::string path = save(b, "case" + std::to_string(k++));
      // The object is gone again at the end of this statement. What matters is that the file was
      // read once while the hold was active, so that the header below works from the kept bytes.
      if (held) ZEDirIda_Internal::ImageData read_once(path.c_str());
      PldmHeader h(path.c_str());
      EXPECT_EQ(h.IsValidPldmFile(), c.valid);
      EXPECT_EQ(h.IsValidPldmFile(), c.valid) << "asked again, from the same copy";
      EXPECT_EQ(h.GetPldmVersion() != nullptr, c.valid);
      // 7 is no real offset, so it shows below that a failed query leaves the caller's variable
      // alone.
      uint32_t offset = 7;
      EXPECT_EQ(h.GetMbiOffset(offset), c.valid);
      EXPECT_EQ(h.IsValidPldmFileForDevice(0x14E4, 0x1657, 0x103C, 0x22BE), c.valid);
      if (!c.valid) {
        EXPECT_EQ(offset, 7u);
        EXPECT_EQ(h.ExtractMbiImage((dir + "/out").c_str()), 168u);
      }
    }
  }
}

TEST_F(PldmHeaderTest, MissingFile) {
  PldmHeader h((dir + "/none.pldm").c_str());
  EXPECT_EQ(h.ParsePldmFileHeader(), 159u);
  // Parsing reports 159 for the missing file, while extraction answers 168 as it does for any file
  // that is not a valid package.
  EXPECT_FALSE(h.IsValidPldmFile());
  EXPECT_EQ(h.ExtractMbiImage((dir + "/out").c_str()), 168u);
  EXPECT_EQ(h.GetFileSize(), 0u);
  PldmHeader null_path(nullptr);
  EXPECT_FALSE(null_path.IsValidPldmFile());
}

TEST_F(PldmHeaderTest, DescriptorOfTheWrongTypeCountsAsZero) {
  PldmPackage p;
  p.records = {PldmRecord{0x14E4, 0x16A1, 0x103C, 0x3382}};
  // The second descriptor carries the device id. With another type its value is ignored and the id
  // stays 0, so the record matches only a caller that asks for device 0.
  p.records[0].types[1] = 0x0001;
  p.payload = Bytes(10, 1);
  PldmHeader h(save(p.build()).c_str());
  EXPECT_FALSE(h.IsValidPldmFileForDevice(0x14E4, 0x16A1, 0x103C, 0x3382));
  EXPECT_TRUE(h.IsValidPldmFileForDevice(0x14E4, 0, 0x103C, 0x3382));
}

TEST_F(PldmHeaderTest, VersionAndDate) {
  // The version packs three numbers into one byte each: "8.50.3" is 8, 0x32, 3, giving 0x83203. A
  // missing third part counts as 0 and a fourth is ignored. 300 is 0x12C and keeps only its low
  // byte 0x2C. Blanks before a number are skipped, and the "x" in the last row counts as 0.
  struct {
    std::string text;
    uint32_t version;
  } cases[] = {
      {"8.50", 0x83200}, {"8.50.3.1", 0x83203}, {"8.50.3", 0x83203}, {"", 0},
      {"abc", 0xDEAD},  // left unchanged
      {"300.1.2", 0x2C0102}, {" 7. 1.x", 0x70100},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PldmPackage p = two_records();
    p.version = c.text;
    PldmHeader h(save(p.build(), "v" + std::to_string(k++)).c_str());
    ASSERT_TRUE(h.IsValidPldmFile());
    // 0xDEAD shows whether the call stored a version at all. Text without a leading number leaves
    // it in place, yet the call returns 0 and still delivers the date.
    uint32_t version = 0xDEAD, date = 0;
    EXPECT_EQ(h.GetVersionAndDate(version, date), 0u);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(date, 0xC1907E3u) << "25 December 2019, the year not swapped";
  }
}

TEST_F(PldmHeaderTest, ExtractionReplacesTheOutputWithTheWrappedPackage) {
  MbiPackage mbi;
  mbi.members = {member(kTagUba, Bytes(100, 3))};
  mbi.rows = {row_for(0x14E4, 0x16A1, 0x103C, 0x3382)};
  PldmPackage p = two_records();
  p.payload = mbi.build();
  const std::string path = save(p.build());
  const std::string out = path + "_pldmmbi";
  // An older output file full of 0xEE is already there. If extraction wrote into it without
  // replacing it, leftover bytes would break the exact comparison below.
  write_bytes(out, Bytes(5000, 0xEE));
  PldmHeader h(path.c_str());
  ASSERT_EQ(h.ExtractMbiImage(out.c_str()), 0u);
  EXPECT_EQ(read(out), std::string(p.payload.begin(), p.payload.end()));
  struct stat st;
  ASSERT_EQ(::lstat(out.c_str(), &st), 0);
  // Only the owner may read or write the extracted file.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The extracted file must also work as a package by itself: it is opened with the ids of the
  // single row added above.
  ZEDirIda_Internal::MonolithicImage img(out.c_str(), 0x14E4, 0x16A1, 0x103C, 0x3382);
  EXPECT_EQ(img.isValidImage(), 0u);

  EXPECT_EQ(h.ExtractMbiImage(nullptr), 2u);
}

TEST_F(PldmHeaderTest, ExtractionNeverWritesThroughALink) {
  const std::string path = save(two_records().build());
  const std::string target = dir + "/victim";
  write_bytes(target, Bytes{'k', 'e', 'e', 'p'});
  const std::string out = dir + "/fw.pldm_pldmmbi";
  // The output path is a link to a file with other content. Opening it for writing in the usual
  // way would follow the link and overwrite that file, so extraction has to replace the link
  // itself.
  ASSERT_EQ(::symlink(target.c_str(), out.c_str()), 0);
  PldmHeader h(path.c_str());
  ASSERT_EQ(h.ExtractMbiImage(out.c_str()), 0u);
  EXPECT_EQ(read(target), "keep");
  struct stat st;
  // lstat describes the link and not its target. With stat, a link that was still in place would
  // pass as a regular file.
  ASSERT_EQ(::lstat(out.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 300);
}

TEST_F(PldmHeaderTest, OutputThatCannotBeCreatedFails) {
  PldmHeader h(save(two_records().build()).c_str());
  EXPECT_EQ(h.ExtractMbiImage((dir + "/no/such/folder/out").c_str()), 159u);
  // A folder at the output path cannot be replaced by a file and gives the same 159 as a missing
  // parent folder.
  ASSERT_EQ(::mkdir((dir + "/a_folder").c_str(), 0700), 0);
  EXPECT_EQ(h.ExtractMbiImage((dir + "/a_folder").c_str()), 159u);
}

TEST_F(PldmHeaderTest, APayloadLargerThanAnyPackageIsRefusedWith168) {
  const Bytes built = two_records().build();
  // 501 - 300 = 201 bytes of header, which lets the rows state the payload size alone.
  const uint64_t header = built.size() - 300;
  struct Row {
    uint64_t payload;
    bool valid;
  } rows[] = {{ZEDirIda_Internal::kMaxPackageSize, true},
              {uint64_t{ZEDirIda_Internal::kMaxPackageSize} + 1, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.payload);
    const std::string path = save(built);
    // truncate extends the file with zeros without the test having to write them. The header bytes
    // stay as built, so the payload size is the only thing that differs between the two rows.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(header + r.payload)), 0);
    PldmHeader h(path.c_str());
    EXPECT_EQ(h.IsValidPldmFile(), r.valid);
    if (!r.valid) {
      const std::string out = dir + "/out";
      EXPECT_EQ(h.ExtractMbiImage(out.c_str()), 168u);
      // The size must be checked before the output is created, as not even an empty file may
      // appear.
      EXPECT_NE(::access(out.c_str(), F_OK), 0) << "nothing is written";
    }
  }
}

}  // namespace
