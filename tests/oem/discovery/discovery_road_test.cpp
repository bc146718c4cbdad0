// Discovery through the exported entry point on a simulated server (W6,
// W7 with a PHY in PCI domain 1, another maker's port, a bridge) against a
// firmware directory built here: the devices found, the discovery file
// byte for byte and parsed back, and the catalogue's effects.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <sstream>
#include <string>

#include "oem/discovery/discover_devices.h"
#include "oem/xml_text.h"
#include "oem/commands/interp.h"
#include "oem/model/catalogue.h"
#include "oem/model/device_model.h"
#include "orvn_oem.h"
#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/fifo_releaser.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xml_check.h"

namespace {

// Twelve upper-case hex digits with no separators, so bytes 02 0A 1B 00 00 04 give "020A1B000004".
// With the terminator that is 13 characters, which fits the buffer of 16.
std::string mac_text(const sim::Mac& m) {
  char buf[16];
  snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

// The golden file with the run's MACs in place of @MAC4@ .. @MAC9@.
std::string golden(const std::string& name, const testsupport::OemServer& s) {
  std::string text = testsupport::read_whole_file(std::string(ORVN_SOURCE_DIR) + "/tests/oem/discovery/golden/" + name);
  // The placeholder number is three above the index: @MAC4@ takes macs[1] and @MAC9@ takes
  // macs[6].
  for (unsigned i = 4; i <= 9; ++i) {
    const std::string key = "@MAC" + std::to_string(i) + "@";
    // The search starts from the beginning after each replacement. That ends because the text put
    // in is hex digits only and can't form another key.
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), mac_text(s.macs[i - 3]));
  }
  return text;
}

// Shared ground for the tests that need the full server: a simulated host, a firmware folder, a
// separate current folder and an output folder. Catalogue state is process-wide, so it is cleared
// on both sides of each test.
class DiscoveryRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalogue is process-wide by design; tests start without one.
    ResetCatalogue();
    KvCpVerRev.clear();
    // The process id makes two processes running this fixture at once pass different numbers.
    server_ = testsupport::build_oem_server(host_, static_cast<unsigned>(getpid()) + 0x200);
    const testsupport::Bytes pkg = testsupport::oem_server_package();
    // Building the string from iterators keeps zero bytes in the image, where a C string would
    // stop at the first one.
    fw_.write("pkg.bin", std::string(pkg.begin(), pkg.end()));
    const testsupport::Bytes phy = testsupport::oem_server_phy_image();
    fw_.write("phy.bin", std::string(phy.begin(), phy.end()));
    fw_.write("readme.txt", "not a firmware file");
    // This goes to the current folder, not the firmware folder: in_cwd_ is constructed before
    // SetUp runs.
    cwd_.write("CP001234.xml", "<cp><version value=\"1.2.3\" revision=\"A\"/></cp>");
  }
  // Runs after a failed ASSERT too, which may have left a test before its own OVmapiUninitialize.
  // The loop therefore releases until the API no longer reports 0, its initialized state.
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    testsupport::remove_oem_server_sets(server_);
    // Nor leave one for the next.
    ResetCatalogue();
    KvCpVerRev.clear();
  }

  // Member order matters. use_ refers to host_ and in_cwd_ needs the path of cwd_, so each must
  // follow what it uses. Destruction runs in reverse, so in_cwd_ goes before the folder it was
  // given.
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  testsupport::OemServer server_;
  test_support::ScopedTempDir fw_;
  test_support::ScopedTempDir cwd_;
  test_support::ScopedCwd in_cwd_{cwd_.path()};
  test_support::ScopedTempDir out_;
};

TEST_F(DiscoveryRoad, WithoutCatalogueWritesTheGoldenFile) {
  const std::string file = out_.file("discovery.xml");
  ASSERT_EQ(oem_do_discovery_with_files(file.c_str(), fw_.path().c_str()), 0u);
  const std::string got = testsupport::read_whole_file(file);
  // A byte comparison, so a change in spacing or element order fails as well. The produced text is
  // printed on failure.
  EXPECT_EQ(got, golden("no_catalogue.xml", server_)) << got;
  EXPECT_TRUE(testsupport::parses_with_root(file, "kv_rom_discovery"));
  // 39 is what the tests expect from an uninitialized API, so the entry point must have released
  // whatever it initialized itself.
  EXPECT_EQ(OVmapiIsInitialized(), 39u);
}

TEST_F(DiscoveryRoad, WithCatalogueNamesFilesAndNotApplicableItems) {
  // The first name holds quotes, an ampersand and angle brackets, so the golden comparison also
  // covers how these reach the discovery file.
  fw_.write("NICFWData.xml", testsupport::catalogue_xml(testsupport::oem_server_catalogue(
                                 "W6 \"Mezz\" & <two>", "W7 quad")));
  const std::string file = out_.file("discovery.xml");
  ASSERT_EQ(oem_do_discovery_with_files(file.c_str(), fw_.path().c_str()), 0u);
  const std::string got = testsupport::read_whole_file(file);
  EXPECT_EQ(got, golden("catalogue.xml", server_)) << got;
  EXPECT_TRUE(testsupport::parses_with_root(file, "kv_rom_discovery"));
}

// A catalogue read by one call says nothing of the folder of the next: each
// call gives the discovery its own folder gives.
TEST_F(DiscoveryRoad, ACatalogueSeenByAnEarlierCallIsNotUsedByTheNext) {
  test_support::ScopedTempDir other;
  // The second folder gets the same two images but no catalogue, so a difference from the plain
  // golden file would point to state kept from the first call.
  for (const char* name : {"pkg.bin", "phy.bin"})
    other.write(name, testsupport::read_whole_file(fw_.file(name)));
  fw_.write("NICFWData.xml", testsupport::catalogue_xml(testsupport::oem_server_catalogue(
                                 "W6 \"Mezz\" & <two>", "W7 quad")));
  const std::string first = out_.file("first.xml");
  ASSERT_EQ(oem_do_discovery_with_files(first.c_str(), fw_.path().c_str()), 0u);
  const std::string second = out_.file("second.xml");
  ASSERT_EQ(oem_do_discovery_with_files(second.c_str(), other.path().c_str()), 0u);
  EXPECT_EQ(testsupport::read_whole_file(second), golden("no_catalogue.xml", server_));
  EXPECT_FALSE(isKvNicfwdata);
  // The same folder without its catalogue now, and back with it.
  std::remove(fw_.file("NICFWData.xml").c_str());
  // This run uses the same path as the first call, so a catalogue remembered by folder name would
  // show up here, where the second folder couldn't reveal it.
  const std::string third = out_.file("third.xml");
  ASSERT_EQ(oem_do_discovery_with_files(third.c_str(), fw_.path().c_str()), 0u);
  EXPECT_EQ(testsupport::read_whole_file(third), golden("no_catalogue.xml", server_));
  fw_.write("NICFWData.xml", testsupport::catalogue_xml(testsupport::oem_server_catalogue(
                                 "W6 \"Mezz\" & <two>", "W7 quad")));
  const std::string fourth = out_.file("fourth.xml");
  ASSERT_EQ(oem_do_discovery_with_files(fourth.c_str(), fw_.path().c_str()), 0u);
  EXPECT_EQ(testsupport::read_whole_file(fourth), golden("catalogue.xml", server_));
}

// Read events per file name of a watched folder.
class ReadWatch {
 public:
  // Non-blocking, so that reads() stops with an error return once the queue is empty instead of
  // waiting for the next event.
  explicit ReadWatch(const std::string& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_ACCESS);
  }
  ~ReadWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // One event per read session: consecutive reads of one open merge.
  std::map<std::string, int> reads() {
    // Draining consumes the events, so a second call would count only what happened after the
    // first.
    std::map<std::string, int> out;
    // Aligned because the bytes are read in place as inotify_event records.
    alignas(inotify_event) char buf[65536];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        // An event on the folder itself, such as from listing it, carries no name and has len 0,
        // so it isn't counted.
        if (e->len) ++out[e->name];
        // Records vary in length: a fixed header followed by len bytes of name with its padding.
        // Stepping by the header alone would land inside the name.
        p += sizeof *e + e->len;
      }
    return out;
  }

 private:
  int fd_;
};

// FIFOs and links to them in the firmware folder and the current folder,
// and a file larger than any image: the call is as quick and gives the same
// file as without them. Every file is read once whatever the number of
// adapters and kinds it is checked for, the large one never.
TEST_F(DiscoveryRoad, FifosAndOversizeFilesAreNeverWaitedOnOrRead) {
  std::vector<std::string> fifos;
  for (const test_support::ScopedTempDir* d : {&fw_, &cwd_}) {
    // The names follow the kinds of file used in each folder: an image or catalogue extension in
    // the firmware folder, a CP name with .xml in the current one.
    fifos.push_back(d->file(d == &fw_ ? "fifo.bin" : "CP0.xml"));
    ASSERT_EQ(mkfifo(fifos.back().c_str(), 0666), 0);
    ASSERT_EQ(symlink(fifos.back().c_str(), d->file(d == &fw_ ? "link.xml" : "CP1.xml").c_str()), 0);
  }
  {
    // The inner block closes the stream, so the file has its full size before discovery runs.
    std::ofstream big(fw_.file("big.bin"), std::ios::binary);
    // Seeking to 64 MiB + 1 and writing one byte gives a size of 67,108,866 bytes. The skipped
    // range is a hole on file systems that support it, so the file costs little disk space.
    big.seekp((64 << 20) + 1);
    big << '\0';
  }
  // Set up before the call, since inotify reports nothing that happened before the watch existed.
  ReadWatch watch(fw_.path());
  ASSERT_TRUE(watch.ok());
  testsupport::FifoReleaser releaser(fifos);
  const std::string file = out_.file("discovery.xml");
  // Starts at a value other than 0, so the later check passes only if the call really stored its
  // result.
  uint32_t rc = 99;
  EXPECT_LT(testsupport::seconds_of(
                [&] { rc = oem_do_discovery_with_files(file.c_str(), fw_.path().c_str()); }),
            5.0);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(testsupport::read_whole_file(file), golden("no_catalogue.xml", server_));
  std::map<std::string, int> reads = watch.reads();
  // Indexing the map gives 0 for a name without events, which is how an unread file appears.
  EXPECT_EQ(reads["big.bin"], 0);
  EXPECT_EQ(reads["pkg.bin"], 1);
  // The image filter and the package reader each read it once.
  EXPECT_LE(reads["phy.bin"], 2);
}

TEST_F(DiscoveryRoad, OneDevicePerBusAllFunctionsWhenAllAreKept) {
  // DiscoverDevices is called directly here, so the test provides the initialized API and the
  // interpreter itself.
  ASSERT_EQ(OVmapiInitializeEx(0), 0u);
  g_TclInterp = CreateInterp();  // the image filter works through the engine
  // dir selects a folder and isn't a path: "fw" means fw_, other text means the empty folder, and
  // null is passed on as null. devices is the expected content of Devices, and all is the expected
  // size of AllDevices.
  struct {
    const char* name;
    const char* dir;
    bool keep_all;
    std::vector<std::string> devices;
    size_t all;
  } const cases[] = {
      {"valid images, keep the valid ones", "fw", false, {"eth4", "eth6"}, 6},
      {"no directory, keep all", nullptr, true, {"eth4", "eth6"}, 6},
      {"empty directory, keep the valid ones", "empty", false, {}, 0},
  };
  test_support::ScopedTempDir empty;
  // The cases run in one process without a reset between them. The second expects the same two
  // names again, so each run must replace the lists and not append, and the third must leave both
  // empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* dir = !c.dir ? nullptr : std::string(c.dir) == "fw" ? fw_.path().c_str() : empty.path().c_str();
    ASSERT_TRUE(DiscoverDevices(dir, c.keep_all));
    std::vector<std::string> names;
    for (const Device& d : Devices) names.push_back(d.m_serviceName);
    EXPECT_EQ(names, c.devices);
    EXPECT_EQ(AllDevices.size(), c.all) << "the foreign port and the bridge never enter";
  }
  // Undone in reverse order of setup. The global is nulled so that later code can't pick up a
  // deleted interpreter.
  Tcl_DeleteInterp(g_TclInterp);
  g_TclInterp = nullptr;
  OVmapiUninitialize();
}

TEST_F(DiscoveryRoad, LowerCaseCatalogueIdsListNoAdapterAndTheResultIs12) {
  auto nics = testsupport::oem_server_catalogue("a", "b");
  // Only devid values change: "46A6" becomes "46a6" and other ids become "46b6". Matching is
  // case-sensitive, so the catalogue loads but fits no adapter.
  for (auto& n : nics)
    for (auto& [k, v] : n.attributes)
      if (k == "devid") v = v == "46A6" ? "46a6" : "46b6";
  // An unknown attribute must not stop the catalogue from being read, which the isKvNicfwdata
  // check below confirms.
  nics[0].attributes.push_back({"extra", "ignored"});
  fw_.write("NICFWData.xml", testsupport::catalogue_xml(nics));
  const std::string file = out_.file("discovery.xml");
  EXPECT_EQ(oem_do_discovery_with_files(file.c_str(), fw_.path().c_str()), 12u);
  EXPECT_TRUE(isKvNicfwdata) << "read, but its keys never match";
  // Despite the result 12 the file is still written, with an empty device list.
  EXPECT_NE(testsupport::read_whole_file(file).find("  <devices>\n  </devices>\n"),
            std::string::npos);
}

// A folder the file cannot be made in (here a plain file stands in the
// path, which stops root as well as anyone).
TEST_F(DiscoveryRoad, UnwritableDiscoveryFolderGives12AndChangesNothing) {
  const std::string not_a_folder = out_.write("plain", "x");
  EXPECT_EQ(oem_do_discovery_with_files((not_a_folder + "/d.xml").c_str(), fw_.path().c_str()),
            12u);
  EXPECT_EQ(testsupport::read_whole_file(not_a_folder), "x");
  // One entry means just the plain file is there, with no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_.path()), {}), 1);
  // Root bypasses permission bits, so the read-only folder (mode 0500) proves something only for
  // other users.
  if (geteuid() != 0) {
    const std::string locked = out_.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    EXPECT_EQ(oem_do_discovery_with_files((locked + "/d.xml").c_str(), fw_.path().c_str()), 12u);
    EXPECT_TRUE(std::filesystem::is_empty(locked));
    chmod(locked.c_str(), 0700);
  }
}

// Every step of writing the file failing in turn: 12, and the old file
// stays whole; a link planted at the name is replaced, never followed.
TEST_F(DiscoveryRoad, EachFailedWriteStepKeepsTheOldFile) {
  const std::string file = out_.write("discovery.xml", "old content");
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    // Scoped to one pass of the loop, so exactly step n fails each time and no fault remains for
    // the successful call further down.
    oem_xml::ScopedStepFault fault([n](int step) { return step == n; });
    EXPECT_EQ(oem_do_discovery_with_files(file.c_str(), fw_.path().c_str()), 12u);
    EXPECT_EQ(testsupport::read_whole_file(file), "old content");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_.path()), {}), 1)
        << "no temporary file left";
  }
  // Created after the loop, because a second entry in the folder would break the count of 1
  // checked there.
  const std::string victim = out_.write("victim", "keep");
  // The name must be free first, as symlink fails on an existing one.
  std::remove(file.c_str());
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  EXPECT_EQ(oem_do_discovery_with_files(file.c_str(), fw_.path().c_str()), 0u);
  EXPECT_EQ(testsupport::read_whole_file(victim), "keep");
  EXPECT_TRUE(testsupport::parses_with_root(file, "kv_rom_discovery"));
}

// The same empty server gives different codes by entry point: 12 from discovery, which still
// writes a well-formed file, and 102 from the adapter query.
TEST(DiscoveryWithoutAdapters, AServerWithoutSupportedAdaptersGives12Not102) {
  sim::Host host;
  platform::ScopedPlatform use(host);
  testsupport::build_unsupported_server(host, static_cast<unsigned>(getpid()) + 0x500);
  test_support::ScopedTempDir fw, out;
  const std::string file = out.file("d.xml");
  EXPECT_EQ(oem_do_discovery_with_files(file.c_str(), fw.path().c_str()), 12u);
  EXPECT_TRUE(testsupport::parses_with_root(file, "kv_rom_discovery"));
  // Starts at -1, so the 0 expected below must have been written by the call.
  int count = -1;
  EXPECT_EQ(oem_get_adapter_info(nullptr, &count, fw.path().c_str()), 102u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(OVmapiIsInitialized(), 39u);
}

TEST(DiscoveryItems, ItemValuesByCatalogueAndKind) {
  // Without a catalogue the path is cut to its last part, so "/fw/dir/pkg.bin" shows as "pkg.bin";
  // with one, "sub/pkg.bin" stays as stored. The active version is taken from the end of its text:
  // "PCI30 UBA v7.8.0" gives "7.8.0", while "2.1.7b" gives an empty value. Null file, version and
  // action become empty values.
  struct {
    const char* name;
    bool catalogue;
    Firmware fw;
    const char* file;
    const char* version;
    const char* active;
    const char* action;
  } const cases[] = {
      {"path shows its name", false, Firmware(FW_MBI, "7.10.4", "/fw/dir/pkg.bin", "7.14.3", "upgrade"), "pkg.bin", "7.14.3", "7.10.4", "upgrade"},
      {"skip item", false, Firmware(FW_PXE, "PCI30 UBA v7.8.0", nullptr, nullptr, "skip"), "", "", "7.8.0", "skip"},
      {"active ending in a letter", false, Firmware(FW_PHY, "2.1.7b", "/p.bin", "", "rewrite"), "p.bin", "", "", "rewrite"},
      {"catalogue: file as stored", true, Firmware(FW_MBI, "7.1.0", "sub/pkg.bin", "7.14.3", "upgrade"), "sub/pkg.bin", "7.14.3", "7.1.0", "upgrade"},
      {"catalogue n/a: empty file, version and action", true, Firmware(FW_PHY, "2.1.7", nullptr, nullptr, nullptr), "", "", "2.1.7", ""},
      {"special characters", true, Firmware(FW_MBI, "1.0", "a&b<c>\"d\".bin", "1.0", "upgrade"), "a&amp;b&lt;c&gt;&quot;d&quot;.bin", "1.0", "1.0", "upgrade"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ToXml takes its mode from this process-wide flag, so it has to be set before each
    // conversion.
    isKvNicfwdata = c.catalogue;
    const std::string xml = c.fw.ToXml();
    // Inserts the value unescaped, so the expected strings in the table must already contain the
    // entities.
    auto leaf = [](const char* name, const std::string& v) {
      return "        <" + std::string(name) + " value=\"" + v + "\" />\n";
    };
    // The whole item is compared, which fixes the element order as well as the values that are the
    // same in each case, such as duration 60 and shared "no".
    EXPECT_EQ(xml, "      <fw_item>\n" + leaf("type", c.fw.m_typeName) + leaf("firmware_id", "") +
                       leaf("firmware_file", c.file) + leaf("version", c.version) +
                       leaf("active_version", c.active) + leaf("action", c.action) +
                       leaf("action_status", "") + leaf("duration", "60") + leaf("message", "") +
                       leaf("shared", "no") + "      </fw_item>\n");
  }
  // Reached even when a case fails, since the loop uses EXPECT and not ASSERT, so the flag doesn't
  // leak into later tests.
  isKvNicfwdata = false;
}

TEST(XmlEscape, SpecialCharactersControlsAndInvalidBytes) {
  EXPECT_EQ(oem_xml::Escape("a&b<c>\"d'e"), "a&amp;b&lt;c&gt;&quot;d&apos;e");
  // Tab is allowed in XML 1.0 and stays, while other control characters such as 0x01 and 0x1F turn
  // into one question mark each.
  EXPECT_EQ(oem_xml::Escape("tab\tok\x01\x1F"), "tab\tok??");
  // Valid UTF-8 sequences of two, three and four bytes pass through unchanged.
  EXPECT_EQ(oem_xml::Escape("\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  // One question mark per bad byte, not per sequence: a stray FF, a C3 with no continuation byte,
  // the overlong pair C0 80 and the three bytes of an encoded surrogate. The space after C3
  // survives, so a broken sequence doesn't swallow the character that follows.
  EXPECT_EQ(oem_xml::Escape("\xFF\xC3 \xC0\x80 \xED\xA0\x80"), "?? ?? ???");
}

}  // namespace
