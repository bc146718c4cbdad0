/*
 * Checks how MonolithicImage validates, reads and extracts firmware packages, driving it with
 * packages the tests build. A typical case fills an MbiPackage with members and matrix rows,
 * build() turns it into bytes, which the test may then damage and sum again with fix_mbi_checksum,
 * and save() stores them as a file on a simulated host. The image answers isValidImage with 0 or a
 * refusal code, and getNumImagesToUpgrade extracts while the queue is empty, so checks of commands
 * and of files in the output folder follow that call. The sum helpers and the PCI matrix parser
 * are also tested alone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "tests/support/forwarding_platform.h"
#include "formats/monolithic_image.h"
#include "formats/scratch_names.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/package_builder.h"

namespace {

using namespace testsupport;
using ZEDirIda_Internal::FwInfo;
using ZEDirIda_Internal::kMaxPackageSize;
using ZEDirIda_Internal::ILTPciMartix;
using ZEDirIda_Internal::MonolithicImage;

// The adapter the images are opened for. None of the four ids may be 0 here, because a zero id
// leaves a package unparsed, as MissingFileAndZeroIds shows.
constexpr uint16_t kV = 0x14E4, kD = 0x16A1, kSV = 0x103C, kSS = 0x3382;

// Bit i of the mask makes member i of the package apply to this adapter. The default sets 48 bits,
// the full width of a version 3 mask, so a test that names no mask gets its known members applied.
MbiRow adapter(uint64_t mask = 0xFFFFFFFFFFFFull) { return row_for(kV, kD, kSV, kSS, mask); }

// GoogleTest builds a new fixture for each test, so no file or folder of the simulated host is
// carried from one test to the next.
class MbiPackageTest : public ::testing::Test {
 protected:
  // Extraction makes its private folder under /var/tmp, so that directory has to be there first.
  void SetUp() override { host.add_dir("/var/tmp"); }

  // The caller's package file is an ordinary file, opened directly.
  std::string save(const Bytes& b, const std::string& name = "pkg.bin") {
    // Two kinds of path are in play: the host's own, such as /home/fw/pkg.bin, and the real one
    // behind it, which is what the image opens. A test with two packages in use gives them
    // different names, since an image reads its file again after validation.
    std::string path = host.real_path("/home/fw/" + name);
    host.add_file("/home/fw/" + name, std::string(b.begin(), b.end()));
    return path;
  }

  // Takes the path as the simulated host sees it, which is also the form of getOutputFolder, not
  // the real path that save() returns.
  std::string content(const std::string& host_path) { return host.file_content(host_path); }

  // The order of these two members matters: host is built before the platform scope takes it, and
  // is destroyed after that scope has ended.
  sim::Host host;
  platform::ScopedPlatform use{host};
};

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Follows one package from validation to clean-up. Four members become files but only UBA and MFW
// become commands; NVM_CFG and META are used by nvmTranslation instead.
TEST_F(MbiPackageTest, WorkedExampleWritesFourFilesAndQueuesTwoCommands) {
  MbiPackage p;
  p.members = {member(kTagUba, Bytes(600, 0xAB)), member(kTagMfw, Bytes(300, 0xCD)),
               member(kTagNvmCfg, Bytes(100, 0xEF)), member(kTagMeta, Bytes(50, 0x12))};
  p.rows = {adapter()};
  MonolithicImage img(save(p.build()).c_str(), kV, kD, kSV, kSS);
  ASSERT_EQ(img.isValidImage(), 0u);
  ASSERT_EQ(img.getNumImagesToUpgrade(), 2);

  const std::string dir = img.getOutputFolder();
  // Filling in a temporary name keeps the length of its template, so the one extra character is
  // the slash that ends the folder and lets file names be appended directly.
  ASSERT_EQ(dir.size(), formats::ScratchFolderTemplate("/var/tmp", "mbi.").size() + 1) << dir;
  EXPECT_EQ(dir.rfind("/var/tmp/mbi." + std::to_string(getpid()) + ".", 0), 0u)
      << "the folder carries the id of its process";
  EXPECT_EQ(img.getImageAtIndex(0), "upgrade -F -uba " + dir + "UBA.bin");
  EXPECT_EQ(img.getImageAtIndex(1), "upgrade -F -mfw " + dir + "MFW.bin");
  EXPECT_EQ(img.nvmTranslation(), "update_cfg -F " + dir + "NVM_CFG.bin " + dir + "META.bin");
  EXPECT_EQ(img.getFilesWritten(),
            (std::vector<std::string>{dir + "UBA.bin", dir + "MFW.bin", dir + "NVM_CFG.bin",
                                      dir + "META.bin"}));
  EXPECT_EQ(content(dir + "UBA.bin"), str(Bytes(600, 0xAB)));
  EXPECT_EQ(content(dir + "MFW.bin"), str(Bytes(300, 0xCD)));
  EXPECT_EQ(content(dir + "NVM_CFG.bin"), str(Bytes(100, 0xEF)));
  EXPECT_EQ(content(dir + "META.bin"), str(Bytes(50, 0x12)));

  // A private folder and private files.
  struct stat st;
  ASSERT_EQ(::lstat(host.real_path(dir).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // lstat does not follow links, so a link standing in for the member file would show its own mode
  // here and not 0600.
  ASSERT_EQ(::lstat(host.real_path(dir + "UBA.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  img.DeleteAllFiles();
  for (const char* f : {"UBA.bin", "MFW.bin", "NVM_CFG.bin", "META.bin"})
    EXPECT_FALSE(host.exists(dir + f)) << f;
  EXPECT_FALSE(host.exists(dir)) << "the emptied folder goes too";
  EXPECT_EQ(img.getFilesWritten().size(), 4u) << "the list is kept";
}

// Packages of some MiB are summed in slices and their members read again
// from the file in pieces: members crossing the slice edges come out whole.
TEST_F(MbiPackageTest, MultiMegabytePackageExtractsByteForByte) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  // The shift binds tighter than the |, so the sizes are 3145728 + 333 = 3146061 and 1048576 + 7 =
  // 1048583 bytes. Both are odd, so neither member ends on a word or block edge.
  Bytes uba(3u << 20 | 333), mfw((1u << 20) + 7);
  for (auto& b : uba) b = static_cast<uint8_t>(rng());
  for (auto& b : mfw) b = static_cast<uint8_t>(rng());
  MbiPackage p;
  p.members = {member(kTagUba, uba), member(kTagMfw, mfw)};
  p.rows = {adapter()};
  MonolithicImage img(save(p.build()).c_str(), kV, kD, kSV, kSS);
  ASSERT_EQ(img.isValidImage(), 0u);
  ASSERT_EQ(img.getNumImagesToUpgrade(), 2);
  const std::string dir = img.getOutputFolder();
  EXPECT_EQ(content(dir + "UBA.bin"), str(uba));
  EXPECT_EQ(content(dir + "MFW.bin"), str(mfw));
  img.DeleteAllFiles();
}

uint32_t le32_at(const Bytes& b, size_t at) {
  // The top byte is widened to unsigned before its shift: as a plain int, a byte of 0x80 or more
  // moved up by 24 would reach the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The bytes entry i of a built package points at.
Bytes member_bytes(const Bytes& package, size_t i) {
  // A 32-byte header is followed by 32-byte entries holding the offset at +4 and the length at +8,
  // so entry 1 has them at 68 and 72. Nothing is checked against the package size; the entry must
  // describe bytes that are there.
  const uint32_t off = le32_at(package, 32 + 32 * i + 4), len = le32_at(package, 32 + 32 * i + 8);
  return Bytes(package.begin() + off, package.begin() + off + len);
}

// The same n and seed give the same bytes again; different seeds are what make two members tell
// apart.
Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// A UBA and an MFW member of random bytes, for the adapter.
MbiPackage uba_and_mfw(size_t uba, size_t mfw, unsigned seed) {
  MbiPackage p;
  // MFW takes seed + 1 so that its bytes differ from those of UBA, and a mix-up of the two members
  // cannot pass.
  p.members = {member(kTagUba, random_bytes(uba, seed)),
               member(kTagMfw, random_bytes(mfw, seed + 1))};
  p.rows = {adapter()};
  return p;
}

// Members laid over the edges of the kept head (64 KiB) and of the checked
// blocks, one empty, one over the tables and one sharing another's bytes,
// in a file of odd size: every member file and every GetFwBuffer copy is
// the member's bytes exactly.
TEST_F(MbiPackageTest, MembersAcrossHeadAndBlockEdgesComeOutByteForByte) {
  // The sum is 32 + 6 * 32 + 8 + 16 = 248, rounded up to 256. The UBA member is 65536 + 1 - 256 =
  // 65281 bytes long, so starting at 256 it ends at 65537.
  constexpr size_t kTables = 256;  // header, six entries, a one-row matrix, to 16 bytes
  MbiPackage p;
  // The UBA member ends one byte past the head.
  p.members = {member(kTagUba, random_bytes((64u << 10) + 1 - kTables, 1)),
               member(kTagMfw, random_bytes((192u << 10) + 5, 2)),   // several blocks, odd end
               member(kTagL2t, Bytes()),
               member(kTagKcf, random_bytes(4, 3)),
               member(kTagPhy, random_bytes(1, 4)),
               member(kTagNvmCfg, random_bytes(77, 5))};
  // KCF is made to cover the header and the first 8 bytes of entry 0. What it should yield is
  // therefore taken from the finished package, not from the random bytes given to member().
  p.members[3].offset = 0;  // the header's first bytes
  p.members[3].length = 40;
  p.rows = {adapter()};
  Bytes b = p.build();
  // The PHY member: the last 70000 bytes of the file, which is made odd;
  // most of them the MFW member's.
  if (b.size() % 2 == 0) b.push_back(0x5A);
  // Entry 4 starts at 32 + 32 * 4 = 160, so the loop writes its offset to bytes 164 to 167 and its
  // length to 168 to 171, low byte first. It must run after the byte is appended, since the offset
  // is counted back from the final size.
  for (int k = 0; k < 4; k++) {
    b[32 + 32 * 4 + 4 + k] = static_cast<uint8_t>((b.size() - 70000) >> (8 * k));
    b[32 + 32 * 4 + 8 + k] = static_cast<uint8_t>(70000u >> (8 * k));
  }
  // The new entry fields and the appended byte came after build() had set the sum, so without this
  // the package would be refused for its sum before any member is read.
  fix_mbi_checksum(b);
  MonolithicImage img(save(b).c_str(), kV, kD, kSV, kSS);
  ASSERT_EQ(img.isValidImage(), 0u);
  const char* names[] = {"UBA", "MFW", "L2T", "KCF", "PHY", "NVM_CFG"};
  for (size_t i = 0; i < 6; i++) {
    SCOPED_TRACE(names[i]);
    unsigned char* buf = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(img.GetFwBuffer(names[i], buf, len), 0u);
    EXPECT_EQ(Bytes(buf, buf + len), member_bytes(b, i));
    delete[] buf;
  }
  // Five of the six members are queued: the empty L2T counts like the others, while NVM_CFG is
  // written to a file but gets no command.
  ASSERT_EQ(img.getNumImagesToUpgrade(), 5);
  for (size_t i = 0; i < 6; i++)
    EXPECT_EQ(content(img.getOutputFolder() + names[i] + ".bin"), str(member_bytes(b, i)))
        << names[i];
  img.DeleteAllFiles();
}

// A package file changed on disk after it was validated: nothing it now
// holds in place of what was checked is handed out or written.
TEST_F(MbiPackageTest, PackageChangedAfterValidationIsRefused) {
  const MbiPackage p = uba_and_mfw(1000, 300u << 10, 6);
  const Bytes b = p.build();
  // The offset field of entry 1, the MFW member: byte 32 + 32 + 4 = 68.
  const uint32_t mfw_at = le32_at(b, 32 + 32 + 4);
  struct Change {
    const char* name;
    std::function<void(const std::string&)> apply;
    uint32_t code;  // of the extraction and of GetFwBuffer("MFW")
  };
  // Builds a change that overwrites one byte in place and keeps the size. A failed ASSERT inside
  // it leaves only the inner lambda, so the failure is recorded while the test itself goes on.
  auto rewrite = [](uint64_t at, uint8_t value) {
    return [at, value](const std::string& path) {
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, &value, 1, static_cast<off_t>(at)), 1);
      ::close(fd);
    };
  };
  // The first change with an effect writes 0 at 204800 bytes into the 307200-byte MFW member, so
  // it relies on the seeded random byte there not being 0 already. The last-byte change flips all
  // bits and so always differs. The replacement is a valid package of equal size, which can only
  // be told apart by comparing it with what was validated.
  const std::vector<Change> changes = {
      {"unchanged", [](const std::string&) {}, 0},
      {"a byte of the large member, size kept", rewrite(mfw_at + (200u << 10), 0), 126},
      {"its last byte", rewrite(b.size() - 1, b.back() ^ 0xFF), 126},
      {"cut inside the large member",
       [&](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), mfw_at + 5000), 0); },
       126},
      {"one byte longer",
       [&](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), b.size() + 1), 0); },
       126},
      {"replaced by another package of the same size",
       [&](const std::string& path) {
         MbiPackage q = p;
         q.members[1].bytes = random_bytes(300u << 10, 99);
         const std::string other = path + ".new";
         write_bytes(other, q.build());
         ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
       },
       126},
  };
  int k = 0;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Every change gets a file of its own, because the one before it has been altered, cut or
    // replaced.
    const std::string path = save(b, "changed" + std::to_string(k++) + ".bin");
    MonolithicImage img(path.c_str(), kV, kD, kSV, kSS);
    ASSERT_EQ(img.isValidImage(), 0u);
    c.apply(path);
    // Values that no successful or refused call would leave behind: on refusal the checks below
    // need to see both outputs reset to null and 0.
    unsigned char* buf = reinterpret_cast<unsigned char*>(1);
    uint32_t len = 9;
    EXPECT_EQ(img.GetFwBuffer("MFW", buf, len), c.code);
    if (c.code == 0) {
      EXPECT_EQ(Bytes(buf, buf + len), member_bytes(b, 1));
    } else {
      EXPECT_EQ(buf, nullptr);
      EXPECT_EQ(len, 0u);
    }
    // On success the caller owns the buffer and frees it with delete[]; on refusal the pointer is
    // null, for which delete[] does nothing.
    delete[] buf;
    // Extraction is all or nothing. The damage lies outside the small UBA member in these cases,
    // yet UBA.bin must not remain either, nor may a command be queued.
    EXPECT_EQ(img.ConstructFwFiles(), c.code);
    EXPECT_EQ(img.getExtractionCode(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(content(img.getOutputFolder() + "UBA.bin"), str(member_bytes(b, 0)));
      EXPECT_EQ(content(img.getOutputFolder() + "MFW.bin"), str(member_bytes(b, 1)));
    } else {
      EXPECT_EQ(img.getImageAtIndex(0), "");
      EXPECT_TRUE(img.getFilesWritten().empty());
      EXPECT_FALSE(host.exists(img.getOutputFolder() + "UBA.bin")) << "nothing is left";
      EXPECT_FALSE(host.exists(img.getOutputFolder() + "MFW.bin"));
    }
    img.DeleteAllFiles();
  }
}

// A package cut short before it is read, its sum made right again: at the
// edges of the kept head and of the checked blocks, in a word or not, the
// member that now leaves the file refuses it.
TEST_F(MbiPackageTest, TruncatedPackageIsRefused) {
  const Bytes whole = uba_and_mfw(100, 200u << 10, 9).build();
  // The sizes lie one below, at and one above 64 KiB, at 128 KiB, at an odd place inside a block,
  // and one and two bytes short of the whole file.
  for (size_t size : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{131072},
                      size_t{150001}, whole.size() - 2, whole.size() - 1}) {
    SCOPED_TRACE(size);
    Bytes b(whole.begin(), whole.begin() + size);
    // With a matching sum the cut cannot show up as 164, so the 126 has to come from the member
    // that reaches past the end.
    fix_mbi_checksum(b);
    MonolithicImage img(save(b, "cut" + std::to_string(size)).c_str(), kV, kD, kSV, kSS);
    EXPECT_EQ(img.isValidImage(), 126u);
    unsigned char* buf = nullptr;
    uint32_t len = 0;
    // One member past the end refuses the package as a whole, so asking for UBA fails as well, not
    // just asking for MFW.
    EXPECT_EQ(img.GetFwBuffer("UBA", buf, len), 126u);
    EXPECT_EQ(img.ConstructFwFiles(), 126u);
    delete[] buf;
  }
}

TEST_F(MbiPackageTest, PlantedLinksInVarTmpAreNeverFollowed) {
  // Another user's links under the old fixed names.
  host.add_file("/etc/precious", "keep");
  host.add_symlink("/var/tmp/UBA.bin", host.real_path("/etc/precious"));
  host.add_symlink("/var/tmp/MFW.bin", host.real_path("/etc/precious"));
  MbiPackage p;
  p.members = {member(kTagUba, Bytes(64, 1)), member(kTagMfw, Bytes(64, 2))};
  p.rows = {adapter()};
  MonolithicImage img(save(p.build()).c_str(), kV, kD, kSV, kSS);
  // The links sit at /var/tmp itself, while the members go into the image's own folder below it,
  // so both are extracted although the plain names are taken.
  ASSERT_EQ(img.getNumImagesToUpgrade(), 2);
  EXPECT_NE(img.getImageAtIndex(0).find(img.getOutputFolder()), std::string::npos);
  img.DeleteFwFile("/var/tmp/UBA.bin");  // removes the link itself, not its target
  // Removes the files this image wrote and its folder. The planted MFW.bin link is not among them
  // and so is still there afterwards.
  img.DeleteAllFiles();
  EXPECT_EQ(content("/etc/precious"), "keep");
  EXPECT_FALSE(host.exists("/var/tmp/UBA.bin"));
  EXPECT_TRUE(host.exists("/var/tmp/MFW.bin"));
  struct stat st;
  ASSERT_EQ(::stat(host.real_path("/etc/precious").c_str(), &st), 0);
  // 0111 covers the three execute bits: a chmod of the link's name would have followed it and
  // changed the target.
  EXPECT_EQ(st.st_mode & 0111, 0u) << "nothing is chmod'ed";
}

// A platform that fails the n-th member write and otherwise is the host.
class FailingWrites : public testsupport::ForwardingPlatform {
 public:
  // fail_at 0 fails making the folder instead.
  FailingWrites(sim::Host& h, int fail_at) : ForwardingPlatform(h), fail_at_(fail_at) {}
  int write_file(const std::string& p, const std::string& d, platform::WriteMode m) override {
    // The count goes up on every call and is compared for equality, so one write fails and later
    // ones succeed. It starts at 1, so with fail_at_ 0 no write fails.
    if (++writes_ == fail_at_) return ENOSPC;
    return ForwardingPlatform::write_file(p, d, m);
  }
  // Unlike a write, this fails on every call when fail_at_ is 0, so a retry cannot get a folder
  // either.
  int make_temp_dir(std::string& t) override {
    return fail_at_ == 0 ? EACCES : ForwardingPlatform::make_temp_dir(t);
  }

 private:
  int fail_at_;
  int writes_ = 0;
};

TEST_F(MbiPackageTest, FailedMemberWriteFailsTheWholeExtraction) {
  MbiPackage p;
  p.members = {member(kTagUba, Bytes(64, 1)), member(kTagMfw, Bytes(64, 2)),
               member(kTagL2t, Bytes(64, 3))};
  p.rows = {adapter()};
  const std::string path = save(p.build());
  // The package is saved through the host beforehand, so the second write counted here is the
  // second member, MFW, after UBA has been written.
  FailingWrites failing(host, 2);
  // Takes the place of the fixture's platform until the end of the test. It is declared before the
  // image, so it is still in force when the image is destroyed.
  platform::ScopedPlatform use_failing(failing);
  MonolithicImage img(path.c_str(), kV, kD, kSV, kSS);
  EXPECT_EQ(img.ConstructFwFiles(), 159u);
  EXPECT_EQ(img.getImageAtIndex(0), "");
  EXPECT_TRUE(img.getFilesWritten().empty());
  EXPECT_FALSE(host.exists(img.getOutputFolder() + "UBA.bin")) << "the written member is removed";
  // Later writes succeed: a retry extracts everything.
  EXPECT_EQ(img.getNumImagesToUpgrade(), 3);
  img.DeleteAllFiles();
}

TEST_F(MbiPackageTest, NoPrivateFolderNoExtraction) {
  MbiPackage p;
  p.members = {member(kTagUba, Bytes(64, 1))};
  p.rows = {adapter()};
  const std::string path = save(p.build());
  FailingWrites no_folder(host, 0);
  platform::ScopedPlatform use_failing(no_folder);
  MonolithicImage img(path.c_str(), kV, kD, kSV, kSS);
  EXPECT_EQ(img.ConstructFwFiles(), 159u);
  // The queue is empty, so this tries the extraction once more and meets the same folder error;
  // the result is 0 commands, not an error code.
  EXPECT_EQ(img.getNumImagesToUpgrade(), 0);
}

// One row of the refusal table: change edits the package description before build(), corrupt edits
// the built bytes. Either may be null, which means there is nothing to do at that step.
struct Refusal {
  const char* name;
  std::function<void(MbiPackage&)> change;
  std::function<void(Bytes&)> corrupt;  // after building (checksum fixed again unless noted)
  uint32_t code;
};

// The list is built once, on the first call, and handed out by reference. Its first row changes
// nothing and proves that the base package is good, so each later code is due to that row's own
// edit.
const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> cases = {
      {"a usable package", nullptr, nullptr, 0},
      {"32 bytes", nullptr, [](Bytes& b) { b.resize(32); }, 126},
      {"wrong signature", [](MbiPackage& p) { p.signature = 0x544C494E; }, nullptr, 126},
      {"wrong signature and wrong sum", [](MbiPackage& p) {
         // One less than the OILT that opens a good file, read low byte first. With the sum wrong
         // too the code is 126 and not 164, so the signature is judged before the sum.
         p.signature = 0x544C494E;
         p.fix_checksum = false;
       }, nullptr, 126},
      {"table version 0", [](MbiPackage& p) { p.table_version = 0; }, nullptr, 126},
      {"sum not 0", nullptr, [](Bytes& b) { b[40] ^= 1; }, 164},
      {"table length mismatch", [](MbiPackage& p) { p.table_length = 200; }, nullptr, 127},
      {"no matrix", [](MbiPackage& p) { p.matrix_present = 0; }, nullptr, 127},
      {"no entries, table length 32", [](MbiPackage& p) {
         // The length drops to the bare 32-byte header to agree with the count. This gives 16, the
         // code of an adapter without a row, and not the 127 of a bad table.
         p.entry_count = 0;
         p.table_length = 32;
       }, nullptr, 16},
      {"adapter not in the matrix", [](MbiPackage& p) { p.rows = {row_for(1, 2, 3, 4)}; },
       nullptr, 16},
      {"only unknown tags", [](MbiPackage& p) {
         for (auto& m : p.members) m.tag = 0x12345678;
       }, nullptr, 127},
      {"entry table past the end of the file", [](MbiPackage& p) {
         p.entry_count = 2000;
         // 32 + 64000 + 24 = 64056 agrees with 2000 entries and a one-row matrix, so the row tests
         // the end of the entry table and not a length mismatch, which would give 127 as well.
         p.table_length = 32 + 32 * 2000 + 24;
       }, nullptr, 127},
      {"matrix rows past the end of the file", [](MbiPackage& p) {
         p.row_count = 3000;
         // Two entries take 64 bytes and the matrix 8 plus 16 per row, which makes 48104. The
         // length is consistent again, and what fails is that the rows reach past the file.
         p.table_length = 32 + 64 + 8 + 16 * 3000;
       }, nullptr, 127},
      {"member past the end of the file", [](MbiPackage& p) { p.members[1].length = 100000; },
       nullptr, 126},
      {"member offset past the end of the file", [](MbiPackage& p) {
         // With the member's 64 bytes added, a 32-bit end would wrap round to 0x30 and seem to lie
         // inside the file; the refusal needs a check that does not wrap.
         p.members[0].offset = 0xFFFFFFF0;
       }, nullptr, 126},
  };
  return cases;
}

TEST_F(MbiPackageTest, RefusalCodes) {
  for (const auto& c : refusals()) {
    SCOPED_TRACE(c.name);
    MbiPackage p;
    p.members = {member(kTagUba, Bytes(64, 1)), member(kTagMfw, Bytes(64, 2))};
    p.rows = {adapter()};
    if (c.change) c.change(p);
    Bytes b = p.build();
    // The bytes are saved as this leaves them, with no new sum. That is why flipping a bit of byte
    // 40, the first entry's length, is reported as 164.
    if (c.corrupt) c.corrupt(b);
    MonolithicImage img(save(b).c_str(), kV, kD, kSV, kSS);
    EXPECT_EQ(img.isValidImage(), c.code);
    unsigned char* buf = reinterpret_cast<unsigned char*>(1);
    uint32_t len = 9;
    // GetFwBuffer does not pass on the 16, 127 or 164 of this table: for every refused package
    // here it answers 126.
    EXPECT_EQ(img.GetFwBuffer("UBA", buf, len), c.code == 0 ? 0u : 126u);
    if (c.code != 0) {
      EXPECT_EQ(buf, nullptr);
      EXPECT_EQ(len, 0u);
      EXPECT_EQ(img.getNumImagesToUpgrade(), 0);
      EXPECT_EQ(img.getOutputFolder(), "") << "nothing is extracted";
    }
    delete[] buf;
  }
}

TEST_F(MbiPackageTest, EntryTableCrossingTheFileEndIsATableLengthError) {
  // A 40-byte file: the header, then 8 bytes of the one entry its count
  // names. The table length counts that entry and no matrix, so only the
  // entry table's own end shows the fault.
  Bytes b(40, 0);
  // The 64 is the table length: 32 for the header and 32 for one entry. It agrees with the count,
  // so a check of the length alone would pass, although the file stops at byte 40.
  const uint8_t head[] = {'O', 'I', 'L', 'T', 1, 0, 64, 0, 0, 0, 1, 0, 1, 8, 50, 3};
  std::memcpy(b.data(), head, sizeof head);
  fix_mbi_checksum(b);
  MonolithicImage img(save(b).c_str(), kV, kD, kSV, kSS);
  EXPECT_EQ(img.isValidImage(), 127u);
  EXPECT_EQ(img.getNumImagesToUpgrade(), 0);
}

TEST_F(MbiPackageTest, MissingFileAndZeroIds) {
  MonolithicImage missing(host.real_path("/home/fw/none.bin").c_str(), kV, kD, kSV, kSS);
  EXPECT_EQ(missing.isValidImage(), 126u);

  MbiPackage p;
  p.members = {member(kTagUba, Bytes(64, 1))};
  // The row carries the same 0 as the image's last id, so a comparison would match; the 127
  // therefore comes from the zero id, not from a missing row, which would give 16.
  p.rows = {row_for(kV, kD, kSV, 0)};
  // An adapter id of 0 leaves the package unparsed: the lengths count as 0.
  MonolithicImage zero(save(p.build()).c_str(), kV, kD, kSV, 0);
  EXPECT_EQ(zero.isValidImage(), 127u);
}

TEST_F(MbiPackageTest, OddLastByteIsOutsideTheSum) {
  MbiPackage p;
  p.members = {member(kTagUba, Bytes(63, 1))};
  p.rows = {adapter()};
  Bytes b = p.build();
  // The sum runs over 16-bit words, so just an odd-sized file has a byte left over. If the build
  // came out even, one byte is added and the sum set before the last byte is changed.
  if (b.size() % 2 == 0) {
    b.push_back(0);
    fix_mbi_checksum(b);
  }
  b.back() = 0x5A;
  MonolithicImage img(save(b).c_str(), kV, kD, kSV, kSS);
  EXPECT_EQ(img.isValidImage(), 0u);
}

// Compares the sum with a plain loop that adds low-byte-first words and keeps the lower 16 bits.
// The count is in words, not bytes: 499 words from offset 1 end within the 1001 bytes.
TEST(HlprSum16, MatchesAPlainWordSum) {
  std::mt19937 rng(5);
  Bytes b(1001);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  // Offset 1 makes the words start at an odd place relative to the buffer, so a sum that assumes
  // alignment would show here.
  for (uint32_t offset : {0u, 1u}) {
    for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 499u}) {
      uint32_t want = 0;
      for (uint32_t i = 0; i < count; i++)
        want += b[offset + 2 * i] | b[offset + 2 * i + 1] << 8;
      EXPECT_EQ(ZEDirIda_Internal::HLPR_Sum16(b.data() + offset, count),
                static_cast<uint16_t>(want));
    }
  }
  // The words are 0x0001 and 0xFFFF; together they make 0x10000, which is 0 in 16 bits, so the
  // check passes. The first word alone leaves 1 and fails.
  uint8_t zero_sum[4] = {0x01, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(ZEDirIda_Internal::HLPR_Validate_Sum16(zero_sum, 2), 1);
  EXPECT_EQ(ZEDirIda_Internal::HLPR_Validate_Sum16(zero_sum, 1), 0);
}

// Members 0..39, each an L2T; the mask picks which are queued.
Bytes forty_members(uint16_t table_version, uint64_t mask) {
  MbiPackage p;
  p.table_version = table_version;
  // Member 33 is the one PHY among L2T members, so the queued command shows by its kind that
  // exactly bit 33 was used.
  for (int i = 0; i < 40; i++) p.members.push_back(member(i == 33 ? kTagPhy : kTagL2t, Bytes(8, i)));
  p.rows = {adapter(mask)};
  return p.build();
}

TEST_F(MbiPackageTest, TableVersion3WidensTheMaskTo48Bits) {
  struct {
    uint16_t version;
    size_t queued;
  } cases[] = {{1, 0}, {2, 0}, {3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Bit 33 lies above the lower 32 bits. Versions 1 and 2 use just those and queue nothing,
    // while version 3 adds 16 higher bits, of which this is bit 1.
    MonolithicImage img(save(forty_members(c.version, uint64_t{1} << 33)).c_str(), kV, kD, kSV,
                        kSS);
    ASSERT_EQ(img.isValidImage(), 0u);
    EXPECT_EQ(img.getNumImagesToUpgrade(), static_cast<int>(c.queued));
    if (c.queued) {
      EXPECT_EQ(img.getImageAtIndex(0), "phy -upg " + img.getOutputFolder() + "PHY.bin");
    }
    img.DeleteAllFiles();
  }
}

TEST_F(MbiPackageTest, LastMatchingRowWins) {
  MbiPackage p;
  p.members = {member(kTagUba, Bytes(8, 1)), member(kTagKcf, Bytes(8, 2))};
  // The first and third rows both name this adapter. Were their masks joined, 0x1 | 0x2 would
  // queue two members; with the last one winning, 0x2 queues member 1, KCF, alone.
  p.rows = {adapter(0x1), row_for(9, 9, 9, 9, 0x3), adapter(0x2)};
  MonolithicImage img(save(p.build()).c_str(), kV, kD, kSV, kSS);
  ASSERT_EQ(img.getNumImagesToUpgrade(), 1);
  EXPECT_EQ(img.getImageAtIndex(0), "upgrade -F -kcf " + img.getOutputFolder() + "KCF.bin");
  img.DeleteAllFiles();
}

TEST(IltPciMatrix, SupportMaskForms) {
  Bytes m(8 + 32, 0);
  m[0] = 2;
  // Writes a 16-byte row behind the 8-byte matrix header: the first id at 0, the low mask at 8 and
  // the high mask at 14. The other three ids stay 0, hence the zeros passed to the parser.
  auto row = [&](int r, uint16_t v, uint32_t lo, uint16_t hi) {
    uint8_t* p = m.data() + 8 + 16 * r;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    for (int i = 0; i < 4; i++) p[8 + i] = static_cast<uint8_t>(lo >> (8 * i));
    p[14] = static_cast<uint8_t>(hi);
    p[15] = static_cast<uint8_t>(hi >> 8);
  };
  row(0, 7, 0x11, 0x1);
  row(1, 7, 0x22, 0x2);
  ILTPciMartix matrix;
  ASSERT_TRUE(matrix.parsePciMatrix(m.data(), m.size(), 7, 0, 0, 0));
  EXPECT_EQ(matrix.getPciIdMatrixSize(), 40u);
  EXPECT_TRUE(matrix.isValidForAdapter());
  EXPECT_EQ(matrix.getSupportBitMask(), 0x22u);
  // Version 3 puts the high mask above bit 31: 0x2 << 32 | 0x22. Both rows match id 7, so these
  // values again come from the later one.
  EXPECT_EQ(matrix.getSupportBitMask(3), 0x200000022ull);
  EXPECT_EQ(matrix.getSupportBitMask(1), 0x22ull);
  EXPECT_TRUE(matrix.isPciEntryPresent(7, 0, 0, 0));
  EXPECT_FALSE(matrix.isPciEntryPresent(7, 0, 0, 1));

  ILTPciMartix none;
  ASSERT_TRUE(none.parsePciMatrix(m.data(), m.size(), 8, 0, 0, 0));
  // Without a matching row parsing still succeeds, but the two forms differ: the plain mask has
  // all 32 bits set, while the version 3 mask is 0.
  EXPECT_EQ(none.getSupportBitMask(), 0xFFFFFFFFu);
  EXPECT_EQ(none.getSupportBitMask(3), 0u);
  EXPECT_FALSE(none.parsePciMatrix(m.data(), m.size() - 1, 7, 0, 0, 0)) << "a row past the end";
}

TEST_F(MbiPackageTest, UnknownTagIsSkippedButKeepsItsIndexBit) {
  MbiPackage p;
  p.members = {member(0x11111111, Bytes(8, 1)), member(kTagUba, Bytes(8, 2))};
  // Bit 0 belongs to the unknown member and bit 1 to UBA. If skipped members were left out of the
  // numbering, this mask would queue UBA.
  p.rows = {adapter(0x1)};
  MonolithicImage first(save(p.build(), "a.bin").c_str(), kV, kD, kSV, kSS);
  EXPECT_EQ(first.getNumImagesToUpgrade(), 0);
  // Regions are counted from 1 here, so 1 is the unknown member, reported as 0, and 2 is UBA.
  EXPECT_EQ(first.getRegionType(1), 0u);
  EXPECT_EQ(first.getRegionType(2), static_cast<uint32_t>(kTagUba));
  p.rows = {adapter(0x2)};
  MonolithicImage second(save(p.build(), "b.bin").c_str(), kV, kD, kSV, kSS);
  EXPECT_EQ(second.getNumImagesToUpgrade(), 1);
  first.DeleteAllFiles();
  second.DeleteAllFiles();
}

TEST_F(MbiPackageTest, DuplicateMembersAreNumberedByTheProcessWideCounter) {
  MbiPackage p;
  p.members = {member(kTagMfw, Bytes(8, 1)), member(kTagMfw, Bytes(8, 2)),
               member(kTagPhyZr, Bytes(8, 3)), member(kTagPhy, Bytes(8, 4))};
  p.rows = {adapter()};
  // The counter belongs to the process, so earlier tests may have moved it. Reading it before the
  // image is made lets the expected names be given relative to it.
  const uint32_t n = FwInfo::num;
  MonolithicImage img(save(p.build()).c_str(), kV, kD, kSV, kSS);
  ASSERT_EQ(img.getNumImagesToUpgrade(), 4);
  const std::string dir = img.getOutputFolder();
  EXPECT_EQ(img.getImageAtIndex(0), "upgrade -F -mfw " + dir + "MFW.bin");
  EXPECT_EQ(img.getImageAtIndex(1), "upgrade -F -mfw " + dir + "MFW" + std::to_string(n + 1) + ".bin");
  EXPECT_EQ(img.getImageAtIndex(2), "upgrade -F -phy_zr " + dir + "PHYZR.bin");
  // "PHY" is part of the PHYZR command, so the PHY member is numbered too.
  EXPECT_EQ(img.getImageAtIndex(3), "phy -upg " + dir + "PHY" + std::to_string(n + 2) + ".bin");
  EXPECT_EQ(content(dir + "MFW" + std::to_string(n + 1) + ".bin"), str(Bytes(8, 2)));

  MbiPackage q;
  q.members = {member(kTagMfw, Bytes(8, 5)), member(kTagMfw, Bytes(8, 6))};
  q.rows = {adapter()};
  MonolithicImage later(save(q.build(), "later.bin").c_str(), kV, kD, kSV, kSS);
  ASSERT_EQ(later.getNumImagesToUpgrade(), 2);
  // The second image goes on from n + 2, so the counter is not reset for each image. Its first MFW
  // takes no number and does not move the counter.
  EXPECT_EQ(later.getImageAtIndex(1),
            "upgrade -F -mfw " + later.getOutputFolder() + "MFW" + std::to_string(n + 3) + ".bin");
  img.DeleteAllFiles();
  later.DeleteAllFiles();
}

TEST_F(MbiPackageTest, MetaAndConfigAloneAreWrittenButNeverQueued) {
  MbiPackage p;
  p.members = {member(kTagMeta, Bytes(8, 1)), member(kTagMeta, Bytes(8, 2)),
               member(kTagNvmCfg, Bytes(8, 3))};
  p.rows = {adapter()};
  MonolithicImage img(save(p.build()).c_str(), kV, kD, kSV, kSS);
  EXPECT_EQ(img.getNumImagesToUpgrade(), 0);
  const std::string dir = img.getOutputFolder();
  EXPECT_EQ(content(dir + "META.bin"), str(Bytes(8, 2))) << "the later META remains";
  EXPECT_EQ(img.nvmTranslation(), "update_cfg -F " + dir + "NVM_CFG.bin " + dir + "META.bin");
  // Three writes are listed though there are just two files, since both META members went to
  // META.bin. Deleting must therefore cope with a path that is already gone.
  EXPECT_EQ(img.getFilesWritten().size(), 3u);
  // The queue is still empty, so asking again extracts again.
  EXPECT_EQ(img.getNumImagesToUpgrade(), 0);
  EXPECT_EQ(img.getFilesWritten().size(), 6u);
  img.DeleteAllFiles();
  EXPECT_FALSE(host.exists(dir));
}

TEST_F(MbiPackageTest, TranslationCommandNeedsConfigAndMetaOrMfw) {
  struct {
    const char* name;
    std::vector<uint32_t> tags;
    const char* want;  // with {} for the folder
  } cases[] = {
      {"no NVM_CFG", {kTagUba, kTagMeta, kTagMfw}, ""},
      {"NVM_CFG alone", {kTagUba, kTagNvmCfg}, ""},
      {"NVM_CFG and MFW", {kTagNvmCfg, kTagMfw}, "update_cfg -F {}NVM_CFG.bin {}MFW.bin"},
      {"META preferred over MFW", {kTagMfw, kTagMeta, kTagNvmCfg},
       "update_cfg -F {}NVM_CFG.bin {}META.bin"},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MbiPackage p;
    for (uint32_t t : c.tags) p.members.push_back(member(t, Bytes(8, 1)));
    p.rows = {adapter()};
    MonolithicImage img(save(p.build(), "t" + std::to_string(k++)).c_str(), kV, kD, kSV, kSS);
    // Called for its effect: it extracts the members, which gives nvmTranslation its file names
    // and the image its folder. The count differs from row to row and is not checked.
    img.getNumImagesToUpgrade();
    std::string want = c.want;
    // Puts the real folder in place of every {}, as its name is not known until the extraction has
    // run. A row that expects an empty string passes through unchanged.
    for (size_t at; (at = want.find("{}")) != std::string::npos;)
      want.replace(at, 2, img.getOutputFolder());
    EXPECT_EQ(img.nvmTranslation(), want);
    img.DeleteAllFiles();
  }
}

TEST_F(MbiPackageTest, QueueAccessAndPkMfwReordering) {
  MbiPackage p;
  p.members = {member(kTagMfw, Bytes(8, 1)), member(kTagUba, Bytes(8, 2)),
               member(kTagPk, Bytes(8, 3))};
  p.rows = {adapter()};
  MonolithicImage img(save(p.build()).c_str(), kV, kD, kSV, kSS);
  // False until the members are extracted, although the package holds a PK member: the answer
  // depends on the queue.
  EXPECT_FALSE(img.isPkPresentInMBI());
  ASSERT_EQ(img.getNumImagesToUpgrade(), 3);
  EXPECT_TRUE(img.isPkPresentInMBI());
  const std::string dir = img.getOutputFolder();
  const std::string mfw = "upgrade -F -mfw " + dir + "MFW.bin";
  const std::string pk = "upgrade -F -pk " + dir + "PK.bin";
  EXPECT_EQ(img.getImageAtIndex(-1), "");
  EXPECT_EQ(img.getImageAtIndex(3), "");

  // True asks for MFW before PK, false for PK before MFW. The two commands change places, here 0
  // and 2, and a call that finds the wanted order leaves it and returns 0 too.
  EXPECT_EQ(img.reshuffle_order(true), 0);  // PK already after MFW
  EXPECT_EQ(img.getImageAtIndex(0), mfw);
  EXPECT_EQ(img.reshuffle_order(false), 0);
  EXPECT_EQ(img.getImageAtIndex(0), pk);
  EXPECT_EQ(img.getImageAtIndex(2), mfw);
  EXPECT_EQ(img.reshuffle_order(false), 0);  // already PK first
  EXPECT_EQ(img.getImageAtIndex(0), pk);
  EXPECT_EQ(img.reshuffle_order(true), 0);  // the opposite call restores
  EXPECT_EQ(img.getImageAtIndex(0), mfw);
  EXPECT_EQ(img.getImageAtIndex(2), pk);
  img.DeleteAllFiles();
}

TEST_F(MbiPackageTest, GetFwBufferTakesTheFirstApplicableSubstringMatch) {
  MbiPackage p;
  p.members = {member(kTagPhyZr, Bytes(8, 1)), member(kTagPhy, Bytes(9, 2)),
               member(kTagNvmCfg, Bytes(10, 3)), member(kTagKcf, Bytes(11, 4))};
  // 0x7 covers members 0 to 2, so KCF, member 3, is in the file but gives the same code 30 as MFW,
  // which is not there at all.
  p.rows = {adapter(0x7)};
  MonolithicImage img(save(p.build()).c_str(), kV, kD, kSV, kSS);
  struct {
    const char* name;
    uint32_t code;
    Bytes want;
  } cases[] = {
      {"PHY", 0, Bytes(8, 1)},
      {"NVM_CFG", 0, Bytes(10, 3)},
      {"KCF", 30, {}},  // not applicable to this adapter
      {"MFW", 30, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char* buf = nullptr;
    uint32_t len = 0;
    // Nothing has been extracted at this point; the member is read from the package. PHY is found
    // inside PHYZR, which comes first, so 8 bytes of 1 are returned and not the 9 bytes of the PHY
    // member.
    EXPECT_EQ(img.GetFwBuffer(c.name, buf, len), c.code);
    EXPECT_EQ(Bytes(buf, buf + len), c.want);
    delete[] buf;
  }
}

TEST_F(MbiPackageTest, VersionAndDate) {
  MbiPackage p;
  p.members = {member(kTagUba, Bytes(8, 1))};
  p.rows = {adapter()};
  // No adapter ids are given: the version and date can be read without them.
  MonolithicImage img(save(p.build()).c_str());
  // The parts sit in separate bytes: 0x08, 0x32 and 0x03 are 8, 50 and 3, shown below as 8.50.3.
  EXPECT_EQ(img.getVersion(), 0x83203u);
  uint32_t version = 0, date = 0;
  img.getVersionAndDate(version, date);
  EXPECT_EQ(version, 0x83203u);
  // From the top, 0x0C is the month 12 and 0x19 the day 25; the last two bytes, E3 07, are the
  // year with its low byte first.
  EXPECT_EQ(date, 0xC19E307u);
  EXPECT_TRUE(img.validateVersion(0x83202));
  // An equal version does not pass: the image has to be newer than the version given.
  EXPECT_FALSE(img.validateVersion(0x83203));
  char buf[16] = "untouched";
  EXPECT_STREQ(img.getFormatedDate(buf, sizeof buf), "12/25/2019");
  EXPECT_STREQ(img.getFormatedDate(), "12/25/2019");
  EXPECT_STREQ(img.getFormatedVersion(buf, sizeof buf), "8.50.3");
  std::strcpy(buf, "untouched");
  img.getFormatedVersion(buf, 5);
  EXPECT_STREQ(buf, "untouched") << "a buffer of 5 or less gets nothing";
  // Eight bytes hold seven characters and the closing zero. A date is cut to fit, whereas the
  // version call above leaves a too small buffer as it was.
  img.getFormatedDate(buf, 8);
  EXPECT_STREQ(buf, "12/25/2") << "cut to the buffer";
  EXPECT_EQ(img.getFormatedDate(nullptr, 20), nullptr);
}

TEST_F(MbiPackageTest, FilesLargerThanAnyPackageAreNotRead) {
  MbiPackage p;
  p.members = {member(kTagUba, Bytes(64, 1))};
  p.rows = {adapter()};
  const std::string path = save(p.build());
  // Zeros behind the package leave its sum as it is.
  struct Row {
    uint64_t size;
    // The limit itself is still accepted. Going over by 2 rather than 1 adds a whole zero word, so
    // the file stays even in size and just its size can refuse it.
    uint32_t code;
  } rows[] = {{kMaxPackageSize, 0}, {uint64_t{kMaxPackageSize} + 2, 126}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(r.size)), 0);
    MonolithicImage img(path.c_str(), kV, kD, kSV, kSS);
    EXPECT_EQ(img.isValidImage(), r.code);
  }
}

TEST_F(MbiPackageTest, AFifoIsRefusedAtOnceAndALinkIsReadAsTheFileItNames) {
  host.add_dir("/home/fw");
  const std::string fifo = host.real_path("/home/fw/fifo.bin");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened on a second thread because opening a FIFO for reading normally blocks until a writer
  // comes, which would hang the whole test run.
  auto opened = std::async(std::launch::async, [&] {
    MonolithicImage img(fifo.c_str(), kV, kD, kSV, kSS);
    return img.isValidImage();
  });
  // The future of std::async waits for its thread when destroyed, so returning on failure with the
  // open still blocked would hang. Opening the write end releases it first.
  if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the blocked open go on before failing.
    const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) close(w);
    FAIL() << "opening a FIFO waited for a writer";
  }
  EXPECT_EQ(opened.get(), 126u);

  MbiPackage p;
  p.members = {member(kTagUba, Bytes(64, 1))};
  p.rows = {adapter()};
  const std::string real = save(p.build());
  const std::string link = host.real_path("/home/fw/link.bin");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  MonolithicImage img(link.c_str(), kV, kD, kSV, kSS);
  EXPECT_EQ(img.isValidImage(), 0u);
  // A link leads to a regular file only.
  const std::string to_fifo = host.real_path("/home/fw/to_fifo.bin");
  ASSERT_EQ(symlink(fifo.c_str(), to_fifo.c_str()), 0);
  MonolithicImage via(to_fifo.c_str(), kV, kD, kSV, kSS);
  EXPECT_EQ(via.isValidImage(), 126u);
}

}  // namespace
