/*
 * Tests the reading of catalogue files and component files, which are written into a temporary
 * folder and then read. The result code is compared with what the read left in process-wide
 * variables: the entries, the loaded flag, the refusal text and the component version. 0 is a
 * completed read, 11 means that nothing usable was found, and 107 that a file was refused or could
 * not be parsed. That state outlives a read, so the fixture resets it around its tests. The
 * component reader searches the current folder, so its tests change into theirs first. The
 * remaining tests cover XML, file and string helpers.
 */
#include "oem/model/catalogue.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "oem/file_utils.h"
#include "tests/support/catalogue_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/fifo_releaser.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::catalogue_entry;
using test_support::catalogue_file;
using test_support::ScopedTempDir;

// The catalogue is process-wide and nothing in the library empties it; each
// test starts from the state of a fresh process.
class CatalogueTest : public ::testing::Test {
 protected:
  // Also called in the middle of tests that read several files, where what one read loaded would
  // hide the outcome of the next.
  void SetUp() override {
    ResetCatalogue();
    KvCpVerRev.clear();
  }
  // Nor does a test leave one for the next.
  void TearDown() override { SetUp(); }
  // Writes under one fixed name, so a second call replaces the file but not what the first loaded:
  // entries add up until a reset.
  uint32_t read(const std::string& xml) {
    dir.write("NICFWData.xml", xml);
    return do_discover_with_kvfwdata(dir.path().c_str());
  }
  ScopedTempDir dir;
};

TEST_F(CatalogueTest, ValidCatalogueFillsAllThirtyOneTexts) {
  test_support::XmlAttributes all;
  for (int i = 0; i < KV_FIELD_COUNT; ++i)
    all.emplace_back(kKvNicFwAttributes[i], "v" + std::to_string(i));
  ASSERT_EQ(0u, read(catalogue_file({catalogue_entry(all)})));
  EXPECT_TRUE(isKvNicfwdata);
  // The key is the devid text, a dash and the subdevid text, here the values of fields 2 and 4.
  ASSERT_EQ(1u, _kvNicFwMap.count("v2-v4"));
  const kvNicFwData& e = _kvNicFwMap.at("v2-v4");
  for (int i = 0; i < KV_FIELD_COUNT; ++i) EXPECT_EQ("v" + std::to_string(i), e.text[i]) << i;
}

TEST_F(CatalogueTest, SampleEntryIsFoundByTheDiscoveryKey) {
  ASSERT_EQ(0u, read(test_support::sample_catalogue()));
  auto it = _kvNicFwMap.find(KvCatalogueKey(0x46A0, 0x1001));
  ASSERT_NE(it, _kvNicFwMap.end());
  EXPECT_EQ("7.14.1", it->second[KV_MBI]);
  EXPECT_EQ("n/a", it->second[KV_PHY_FILE]);
  EXPECT_EQ("", it->second[KV_IPMI]);  // absent attribute
}

TEST_F(CatalogueTest, MalformedXmlIs107AndKeepsEarlierEntries) {
  ASSERT_EQ(0u, read(test_support::sample_catalogue()));
  // The devid is readable before the error appears, yet no entry may come from a document that
  // does not parse as a whole.
  EXPECT_EQ(107u, read("<nic_fw_package><a><nic devid=\"1\"></a>"));
  EXPECT_EQ(1u, _kvNicFwMap.size());
  EXPECT_TRUE(isKvNicfwdata);
}

TEST_F(CatalogueTest, MissingFileIs11AndLeavesNothingLoaded) {
  EXPECT_EQ(11u, do_discover_with_kvfwdata(dir.path().c_str()));
  EXPECT_FALSE(isKvNicfwdata);
  EXPECT_TRUE(_kvNicFwMap.empty());
}

TEST_F(CatalogueTest, WrongRootIs11) {
  EXPECT_EQ(11u, read("<catalogue><a><nic devid=\"16A1\" subdevid=\"1\"/></a></catalogue>"));
  EXPECT_FALSE(isKvNicfwdata);
  EXPECT_TRUE(_kvNicFwMap.empty());
}

TEST_F(CatalogueTest, RootWithoutEntriesIsAnEmptySuccessfulRead) {
  EXPECT_EQ(0u, read(catalogue_file({})));
  // The flag tells that a catalogue was read, not that it has entries; code that finds it set must
  // still expect an empty map.
  EXPECT_TRUE(isKvNicfwdata);
  EXPECT_TRUE(_kvNicFwMap.empty());
}

TEST_F(CatalogueTest, FirstEntryOfADuplicateKeyWinsAlsoAcrossReads) {
  ASSERT_EQ(0u, read(catalogue_file(
                    {catalogue_entry({{"devid", "16A1"}, {"subdevid", "1"}, {"name", "first"}}),
                     catalogue_entry({{"devid", "16A1"}, {"subdevid", "1"}, {"name", "second"}})})));
  // The second read meets 16A1-1 already in the map and leaves it, while 16A2-1 is added. To take
  // newer data for a known key, the catalogue must be reset first.
  ASSERT_EQ(0u, read(catalogue_file(
                    {catalogue_entry({{"devid", "16A1"}, {"subdevid", "1"}, {"name", "third"}}),
                     catalogue_entry({{"devid", "16A2"}, {"subdevid", "1"}, {"name", "new"}})})));
  EXPECT_EQ("first", _kvNicFwMap.at("16A1-1")[KV_NAME]);
  EXPECT_EQ("new", _kvNicFwMap.at("16A2-1")[KV_NAME]);
}

TEST_F(CatalogueTest, LowerCaseDeviceIdIsReadButNeverFound) {
  // The key is stored with the case of the file, whereas KvCatalogueKey(0x16A1, 0x1234) writes its
  // hex digits in upper case, so 16a1-1234 does not match the 16A1-1234 looked up.
  ASSERT_EQ(0u, read(catalogue_file({catalogue_entry({{"devid", "16a1"}, {"subdevid", "1234"}})})));
  EXPECT_EQ(1u, _kvNicFwMap.count("16a1-1234"));
  EXPECT_EQ(0u, _kvNicFwMap.count(KvCatalogueKey(0x16A1, 0x1234)));
}

TEST_F(CatalogueTest, AbsentOrEmptyAttributesAndWrappersWithoutNic) {
  std::string xml = "<nic_fw_package><a><other/></a>"
                    "<b><nic name=\"\" devid=\"16A1\"/><nic name=\"second nic\"/></b>"
                    "<c><nic/></c></nic_fw_package>";
  ASSERT_EQ(0u, read(xml));
  // Wrapper a has no nic and adds nothing, b adds 16A1- from its first nic, and c adds a key of
  // just the dash from a nic without attributes. Missing ids do not keep an entry out.
  ASSERT_EQ(2u, _kvNicFwMap.size());
  EXPECT_EQ("", _kvNicFwMap.at("16A1-")[KV_NAME]);  // only the first nic of a wrapper
  EXPECT_EQ(1u, _kvNicFwMap.count("-"));
}

TEST_F(CatalogueTest, EntitiesAreNotExpandedFromOutsideAndLoopsAreRefused) {
  std::string secret = dir.write("secret.txt", "SECRET");
  std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE nic_fw_package [\n"
                         "<!ENTITY ext SYSTEM \"file://" + secret + "\">]>\n"
                         "<nic_fw_package><a><nic devid=\"X\" subdevid=\"1\" name=\"&ext;\"/></a>"
                         "</nic_fw_package>";
  uint32_t rc = read(external);
  // Either refusing the document or reading it without the outside text is accepted here; what
  // counts is that the file's content does not reach a name.
  if (rc == 0) {
    for (const auto& kv : _kvNicFwMap) EXPECT_EQ(std::string::npos, kv.second[KV_NAME].find("SECRET"));
  }
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE nic_fw_package [\n<!ENTITY a \"aaaaaaaaaa\">\n";
  std::string prev = "a";
  // Each level repeats the one before ten times. With a being 10 characters, e0 stands for 100 and
  // e9 for 10 to the 11th, so a full expansion would exhaust memory.
  for (int i = 0; i < 10; ++i) {
    std::string name = "e" + std::to_string(i);
    laughs += "<!ENTITY " + name + " \"" + std::string() ;
    for (int k = 0; k < 10; ++k) laughs += "&" + prev + ";";
    laughs += "\">\n";
    prev = name;
  }
  laughs += "]>\n<nic_fw_package><a><nic devid=\"Y\" name=\"&" + prev + ";\"/></a></nic_fw_package>";
  EXPECT_NE(0u, read(laughs));
}

// The sample catalogue grown to size bytes by a comment after its root.
std::string catalogue_of_size(size_t size) {
  std::string xml = test_support::sample_catalogue() + "<!--";
  // The 3 is the length of the closing mark. A size smaller than the sample plus seven bytes would
  // wrap the subtraction round, since it is unsigned.
  xml += std::string(size - xml.size() - 3, 'x') + "-->";
  return xml;
}

// No catalogue declares a document type; one that does, one larger than
// any catalogue needs, and one that others may change are not read; the
// last is refused for its mode, not for its XML.
TEST_F(CatalogueTest, DocumentTypesLargeAndSharedFilesAreRefused) {
  const std::string entry = "<nic_fw_package><a><nic devid=\"46A0\" subdevid=\"1001\" "
                            "name=\"&n;\"/></a></nic_fw_package>";
  // An empty refusal with 107 marks a file turned down for its content or size; a text is given
  // for its mode. The two sizes stand on either side of the limit: 4194304 bytes are read, 4194305
  // are not.
  const struct {
    const char* what;
    std::string xml;
    mode_t mode;
    uint32_t result;
    const char* refusal;
  } rows[] = {
      {"an entity declared and used",
       "<!DOCTYPE nic_fw_package [<!ENTITY n \"W6\">]>" + entry, 0600, 107, ""},
      {"an external subset",
       "<!DOCTYPE nic_fw_package SYSTEM \"nic.dtd\">" + test_support::sample_catalogue(), 0600,
       107, ""},
      {"a document type alone", "<!DOCTYPE nic_fw_package>" + test_support::sample_catalogue(),
       0600, 107, ""},
      {"one byte more than 4 MiB", catalogue_of_size((4u << 20) + 1), 0600, 107, ""},
      {"4 MiB", catalogue_of_size(4u << 20), 0600, 0, ""},
      {"writable by others", test_support::sample_catalogue(), 0646, 107,
       "its mode 0646 lets its group or others write it"},
      {"writable by the group", test_support::sample_catalogue(), 0660, 107,
       "its mode 0660 lets its group or others write it"},
      {"readable by all", test_support::sample_catalogue(), 0644, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SetUp();
    const std::string path = dir.write("NICFWData.xml", r.xml);
    // Set explicitly because a mode given at creation is narrowed by the umask, which would
    // usually drop the group and other write bits tested here.
    ASSERT_EQ(::chmod(path.c_str(), r.mode), 0);
    EXPECT_EQ(r.result, do_discover_with_kvfwdata(dir.path().c_str()));
    EXPECT_EQ(r.result == 0, isKvNicfwdata);
    EXPECT_EQ(r.result == 0 ? 1u : 0u, _kvNicFwMap.size());
    EXPECT_EQ(CatalogueRefusal(), r.refusal);
  }
}

TEST_F(CatalogueTest, ACatalogueOfAnotherUserIsRefusedForItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string path = dir.write("NICFWData.xml", test_support::sample_catalogue());
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(107u, do_discover_with_kvfwdata(dir.path().c_str()));
  EXPECT_EQ(CatalogueRefusal(), "it is owned by user 65534, neither root nor this user");
  EXPECT_FALSE(isKvNicfwdata);
  ResetCatalogue();
  EXPECT_EQ(CatalogueRefusal(), "");
}

// Owner and mode are judged for the user reading: root's file and the
// user's own are trusted unless others may write them, another user's never.
// Run as a plain user, so root's files are not also this user's.
TEST_F(CatalogueTest, APlainUserTrustsRootsAndItsOwnCatalogueOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  using testsupport::kNobody;
  // The plain user must be able to enter the folder; otherwise the read would fail before owner
  // and mode are looked at.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const struct {
    const char* what;
    uid_t owner;
    mode_t mode;
    uint32_t result;
    std::string refusal;
  } rows[] = {
      {"root's", 0, 0644, 0, ""},
      {"root's, writable by the group", 0, 0664, 107,
       "its mode 0664 lets its group or others write it"},
      {"the user's own", kNobody, 0644, 0, ""},
      {"the user's own, writable by others", kNobody, 0646, 107,
       "its mode 0646 lets its group or others write it"},
      {"another user's", 4321, 0644, 107, "it is owned by user 4321, neither root nor this user"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string path = dir.write("NICFWData.xml", test_support::sample_catalogue());
    ASSERT_EQ(::chown(path.c_str(), r.owner, r.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), r.mode), 0);
    // What the plain user's read gave: 1 a wrong result, 2 a wrong refusal.
    const int wrong = testsupport::run_as_user(kNobody, [&] {
      SetUp();
      const uint32_t result = do_discover_with_kvfwdata(dir.path().c_str());
      // Both checks travel back in one number as separate bits, so 3 means that result and refusal
      // were both wrong.
      return (result != r.result ? 1 : 0) | (CatalogueRefusal() != r.refusal ? 2 : 0);
    });
    EXPECT_EQ(wrong, 0);
  }
}

// The caller may place the catalogue as a link; what it leads to is read
// as the catalogue itself would be, and never waited on.
TEST_F(CatalogueTest, ALinkIsFollowedToARegularFileOnly) {
  ScopedTempDir elsewhere;
  const std::string real = elsewhere.write("cat.xml", test_support::sample_catalogue());
  const std::string fifo = elsewhere.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.file("NICFWData.xml");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  EXPECT_EQ(0u, do_discover_with_kvfwdata(dir.path().c_str()));
  EXPECT_EQ(1u, _kvNicFwMap.size());

  SetUp();
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  testsupport::FifoReleaser releaser({fifo});
  uint32_t rc = 0;
  // Opening a FIFO for reading normally blocks until a writer appears, so the time limit is what
  // tells a reader that waits from one that refuses.
  const double took =
      testsupport::seconds_of([&] { rc = do_discover_with_kvfwdata(dir.path().c_str()); });
  EXPECT_LT(took, 5.0);
  // Through the link the name counts as a catalogue that is then refused, hence 107; a FIFO under
  // the name itself, below, counts as no file, hence 11.
  EXPECT_EQ(107u, rc);
  EXPECT_FALSE(isKvNicfwdata);
  // A FIFO in the catalogue's own place is no file at all.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::mkfifo(link.c_str(), 0600), 0);
  EXPECT_EQ(11u, do_discover_with_kvfwdata(dir.path().c_str()));
}

TEST_F(CatalogueTest, DeepNestingAndLongAttributesDoNotBreakTheReader) {
  std::string deep = "<nic_fw_package>";
  // This nesting is far beyond libxml2's default depth limit, so the parse ends with an error and
  // the result is 107 rather than an empty successful read.
  for (int i = 0; i < 5000; ++i) deep += "<d>";
  for (int i = 0; i < 5000; ++i) deep += "</d>";
  deep += "</nic_fw_package>";
  EXPECT_EQ(107u, read(deep));
  // 1 MiB stays below the 4 MiB file limit, so the value must arrive uncut.
  std::string big(1 << 20, 'x');
  ASSERT_EQ(0u, read(catalogue_file({catalogue_entry({{"devid", "Z"}, {"name", big}})})));
  EXPECT_EQ(big.size(), _kvNicFwMap.at("Z-")[KV_NAME].size());
}

TEST_F(CatalogueTest, ReadsLeaveTheParserUsableForTheHost) {
  ASSERT_EQ(0u, read(test_support::sample_catalogue()));
  // The library must not have torn libxml2 down under its host.
  xmlDocPtr doc = xmlReadMemory("<a/>", 4, "x.xml", nullptr, 0);
  ASSERT_NE(nullptr, doc);
  xmlFreeDoc(doc);
}

TEST(CatalogueFields, EachFileKindMapsToItsPair) {
  const struct {
    FwupgVm2::eFwFileType kind;
    bool priced;
    kvNicFwField version;
  } cases[] = {
      {FwupgVm2::FW_FILE_BOOTCODE, true, KV_BOOTCODE}, {FwupgVm2::FW_FILE_MFW, true, KV_BOOTCODE},
      {FwupgVm2::FW_FILE_UBA, true, KV_PXE},           {FwupgVm2::FW_FILE_ISCSI, true, KV_ISCSI},
      {FwupgVm2::FW_FILE_OMX, true, KV_OMX},           {FwupgVm2::FW_FILE_IPMI, true, KV_IPMI},
      {FwupgVm2::FW_FILE_NCSI, true, KV_NCSI},         {FwupgVm2::FW_FILE_L2T, true, KV_L2},
      {FwupgVm2::FW_FILE_FCOE, true, KV_FCOE},         {FwupgVm2::FW_FILE_KCF, true, KV_KCF},
      {FwupgVm2::FW_FILE_MBI, true, KV_MBI},           {FwupgVm2::FW_FILE_PHY, true, KV_PHY},
      {FwupgVm2::FW_FILE_UNKNOWN, false, KV_NAME},
  };
  for (const auto& c : cases) {
    kvNicFwField v = KV_NAME, f = KV_NAME;
    EXPECT_EQ(c.priced, KvFieldsForFileType(c.kind, &v, &f)) << c.kind;
    if (c.priced) {
      EXPECT_EQ(c.version, v);
      // The file field is expected right behind its version field, so the enumerators must keep
      // their order in pairs; a field inserted between the two would break the mapping.
      EXPECT_EQ(c.version + 1, f);
    }
  }
}

class ComponentFileTest : public CatalogueTest {};

TEST_F(ComponentFileTest, FirstVersionWithBothAttributesGivesValueThenRevision) {
  // The name also shows that prefix and extension are matched without regard to case. The first
  // version lacks a revision and is passed over, the second gives 1.2.3 followed by A, and the
  // third is not used.
  dir.write("cp001234.XML",
            "<pkg><version value=\"9.9\"/><version value=\"1.2.3\" revision=\"A\"/>"
            "<version value=\"4\" revision=\"B\"/></pkg>");
  test_support::ScopedCwd cwd(dir.path());
  EXPECT_EQ(0u, GetKvCpVerRevValueFromCPXMLFile());
  EXPECT_EQ("1.2.3A", KvCpVerRev);
}

TEST_F(ComponentFileTest, NamesThatDoNotStartWithCpAreNotComponentFiles) {
  dir.write("xCP1.xml", "<pkg><version value=\"1\" revision=\"A\"/></pkg>");
  dir.write("CP1.bin", "");
  KvCpVerRev = "kept";
  test_support::ScopedCwd cwd(dir.path());
  EXPECT_EQ(11u, GetKvCpVerRevValueFromCPXMLFile());
  EXPECT_EQ("kept", KvCpVerRev);
}

TEST_F(ComponentFileTest, MalformedComponentFileIs107AndKeepsTheVersion) {
  dir.write("CP9.xml", "<pkg><version value=\"1\"");
  KvCpVerRev = "kept";
  test_support::ScopedCwd cwd(dir.path());
  EXPECT_EQ(107u, GetKvCpVerRevValueFromCPXMLFile());
  EXPECT_EQ("kept", KvCpVerRev);
}

// Anyone may put a file in the current folder: a component file counts only
// when it is a private regular file there, and none is ever waited on.
TEST_F(ComponentFileTest, OnlyAPrivateRegularFileCountsAndNoneIsWaitedOn) {
  ScopedTempDir elsewhere;
  const std::string good = "<pkg><version value=\"1.2.3\" revision=\"A\"/></pkg>";
  const std::string fifo = dir.file("CP1.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), dir.file("CP2.xml").c_str()), 0);
  // Unlike the catalogue, a component file may not be a link: CP3 leads to good content in a
  // regular file and still does not count. CP4 is regular but writable by others, and CP5 exceeds
  // 4 MiB by the 11 bytes of its tags.
  ASSERT_EQ(::symlink(elsewhere.write("cp.xml", good).c_str(), dir.file("CP3.xml").c_str()), 0);
  ASSERT_EQ(::chmod(dir.write("CP4.xml", good).c_str(), 0666), 0);
  dir.write("CP5.xml", "<pkg>" + std::string(4u << 20, ' ') + "</pkg>");
  KvCpVerRev = "kept";
  test_support::ScopedCwd cwd(dir.path());
  testsupport::FifoReleaser releaser({fifo});
  uint32_t rc = 0;
  EXPECT_LT(testsupport::seconds_of([&] { rc = GetKvCpVerRevValueFromCPXMLFile(); }), 5.0);
  EXPECT_EQ(11u, rc);
  EXPECT_EQ("kept", KvCpVerRev);
  // A private one beside them is found, wherever the listing puts it.
  dir.write("CP6.xml", good);
  EXPECT_LT(testsupport::seconds_of([&] { rc = GetKvCpVerRevValueFromCPXMLFile(); }), 5.0);
  EXPECT_EQ(0u, rc);
  EXPECT_EQ("1.2.3A", KvCpVerRev);
}

TEST_F(ComponentFileTest, ADocumentTypeIs107AndKeepsTheVersion) {
  dir.write("CP9.xml",
            "<!DOCTYPE pkg [<!ENTITY v \"1.2.3\">]><pkg><version value=\"&v;\" revision=\"A\"/></pkg>");
  KvCpVerRev = "kept";
  test_support::ScopedCwd cwd(dir.path());
  EXPECT_EQ(107u, GetKvCpVerRevValueFromCPXMLFile());
  EXPECT_EQ("kept", KvCpVerRev);
}

TEST(XmlUtilities, ChildLookupValuesAndSetting) {
  const char xml[] = "<r><a/><b value=\"\"/><b value=\"two\"/><c value=\"x\"/></r>";
  xmlDocPtr doc = xmlReadMemory(xml, sizeof xml - 1, "r.xml", nullptr, oem_model::kXmlReadOptions);
  ASSERT_NE(nullptr, doc);
  xmlNodePtr root = xmlDocGetRootElement(doc);
  EXPECT_NE(nullptr, GetChildNode(root, "a"));
  EXPECT_EQ(nullptr, GetChildNode(root, "A"));
  EXPECT_EQ("two", GetProperty(root, "b"));  // a child without a value is passed over
  EXPECT_EQ("", GetProperty(root, "z"));
  // SetProperty changes the value of an existing child and, for a name not there yet, appends a
  // new child at the end, which root->last confirms below.
  SetProperty(root, "c", "y");
  EXPECT_EQ("y", GetProperty(root, "c"));
  SetProperty(root, "takes_effect", "deferred");
  EXPECT_EQ(root->last, GetChildNode(root, "takes_effect"));
  EXPECT_EQ("deferred", GetProperty(root, "takes_effect"));
  EXPECT_EQ(nullptr, GetKVProperty(root, "nic"));
  xmlFreeDoc(doc);
}

TEST(FileUtilities, ExtractFilename) {
  TslyString out("unchanged");
  EXPECT_TRUE(ExtractFilename(TslyString("/fw/a.bin"), out));
  EXPECT_EQ("a.bin", out.str());
  // A path must have a slash with something behind it; a bare name, a trailing slash and an empty
  // text give false and leave the output alone.
  for (const char* bad : {"a.bin", "/fw/", ""}) {
    TslyString keep("unchanged");
    EXPECT_FALSE(ExtractFilename(TslyString(bad), keep)) << bad;
    EXPECT_EQ("unchanged", keep.str());
  }
}

TEST(FileUtilities, EnumFilesOnADirectoryAPlainFileAndNothing) {
  ScopedTempDir dir;
  dir.write("A.BIN", "");
  dir.write("b.xml", "");
  dir.write("c.txt", "");
  ASSERT_EQ(0, mkdir(dir.file("d.bin").c_str(), 0700));
  std::vector<TslyString> list{TslyString("kept")};
  // A folder's files are added to what the list already holds. Names ending in .bin or .xml, in
  // either case, are taken; c.txt and the directory d.bin are left out.
  EXPECT_EQ(0u, EnumFiles(TslyString(dir.path()), list));
  std::vector<std::string> names;
  for (const auto& t : list) names.push_back(t.str());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{dir.file("A.BIN"), dir.file("b.xml"), "kept"}), names);

  // A path to a plain file instead replaces the whole list, and its extension does not matter. A
  // missing path gives 9 and leaves the list as it was.
  EXPECT_EQ(0u, EnumFiles(TslyString(dir.file("c.txt")), list));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(dir.file("c.txt"), list[0].str());

  EXPECT_EQ(9u, EnumFiles(TslyString(dir.file("none")), list));
  EXPECT_EQ(1u, list.size());
}

TEST(FileUtilities, ExistsAndIsDirJudgeLinksAsLinks) {
  ScopedTempDir dir;
  std::string f = dir.write("f.bin", "x");
  ASSERT_EQ(0, symlink(dir.path().c_str(), dir.file("link").c_str()));
  EXPECT_TRUE(FileExists(TslyString(f)));
  EXPECT_TRUE(FileExists(TslyString(dir.file("link"))));
  EXPECT_FALSE(FileExists(TslyString(dir.path())));
  EXPECT_FALSE(FileExists(TslyString(dir.file("none"))));
  EXPECT_TRUE(IsDir(TslyString(dir.path())));
  EXPECT_FALSE(IsDir(TslyString(dir.file("link"))));
}

TEST(BoundedStrings, StrcatS) {
  char buf[8] = "abc";
  // 3 + 4 characters and the terminator fill the 8 bytes exactly; one more character gives 34. The
  // 22 below answers unusable arguments: a null buffer, size 0, a size negative as 32 bits, or no
  // terminator within size.
  EXPECT_EQ(0u, strcat_s(buf, sizeof buf, "defg"));
  EXPECT_STREQ("abcdefg", buf);
  EXPECT_EQ(34u, strcat_s(buf, sizeof buf, "h"));
  EXPECT_EQ(22u, strcat_s(nullptr, 8, "h"));
  EXPECT_EQ(22u, strcat_s(buf, 0, "h"));
  EXPECT_EQ(22u, strcat_s(buf, static_cast<size_t>(0x80000000u), "h"));  // negative as 32 bits
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(22u, strcat_s(full, sizeof full, "e"));  // no terminator within size
}

TEST(BoundedStrings, StrncpyS) {
  char buf[4] = "xyz";
  // Too small a buffer gives 22 and an empty text unless kTruncate asks for the cut, which leaves
  // 3 characters and the terminator. A count of 2 fits, so ab is copied and terminated.
  EXPECT_EQ(22u, strncpy_s(buf, sizeof buf, "abcdef", 10));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(0u, strncpy_s(buf, sizeof buf, "abcdef", kTruncate));
  EXPECT_STREQ("abc", buf);
  EXPECT_EQ(0u, strncpy_s(buf, sizeof buf, "abcdef", 2));
  EXPECT_STREQ("ab", buf);
  EXPECT_EQ(22u, strncpy_s(buf, 0, "a", 1));
  EXPECT_EQ(22u, strncpy_s(buf, sizeof buf, nullptr, 1));
}

}  // namespace
