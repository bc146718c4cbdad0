// The firmware-information export: the package forms by version, the
// adapters' models with one per bus and the Error element, the safe output
// file, escaping, and the text growing past any fixed buffer.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "linux/ethtool.h"
#include "oem/engine/engine_bridge.h"
#include "oem/info/fw_info_export.h"
#include "oem/model/device_model.h"
#include "orvn_oem.h"
#include "ov_fw_info_46020.h"
#include "ov_fw_info_483xx_ex.h"
#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/oem_server.h"
#include "tests/support/package_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xml_check.h"

namespace {

using namespace testsupport;

// Gives the tail behind offset zero bytes, for members whose version sits at a fixed place:
// at_offset(20, {7, 14, 0}) is 23 bytes long with the version in bytes 20 to 22.
Bytes at_offset(size_t offset, Bytes tail) {
  Bytes b(offset, 0);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Components>\n"
    "<Title>KV FwUpg Library Test Application</Title>\n";

// A package of the given version in dir, of the 46020 form below 8.0.0.
std::string write_package(test_support::ScopedTempDir& dir, uint8_t major, uint8_t minor,
                          uint8_t sub, const std::string& name = "pkg & <new>.bin") {
  MbiPackage p;
  p.major = major;
  p.minor = minor;
  p.sub_minor = sub;
  p.month = 3;
  p.day = 7;
  p.year = 2024;
  // The array keeps its terminator, which sizeof copies into the member as well. Of this text the
  // export is expected to show six characters from the second on, CF 7.1.
  const char kcf[] = "KCF 7.14.1";
  if (major < 8) {
    // The single L2T member feeds four elements of the export, L2T, L2C, L2X and L2U, each 7.14.0.
    // In the kTagIboot member the version starts one byte into the tail, at byte 29, hence the
    // leading 0.
    p.members = {member(kTagMfw, mfw_member_46020("MFW1 7.14.2")),
                 member(kTagKcf, at_offset(28, Bytes(kcf, kcf + sizeof kcf))),
                 member(kTagL2t, at_offset(20, Bytes{7, 14, 0})),
                 member(kTagIboot, at_offset(28, Bytes{0, 7, 14, 1}))};
  } else {
    p.members = {member(kTagInitHw, Bytes{4, 0, 0, 0, 0, 0, 0, 0, 8, 50, 1, 2})};
  }
  p.rows = {row_for(1, 2, 3, 4)};
  Bytes b = p.build();
  return dir.write(name, std::string(b.begin(), b.end()));
}

class PackageExport : public ::testing::Test {
 protected:
  std::string package(uint8_t major, uint8_t minor, uint8_t sub) {
    return write_package(dir_, major, minor, sub);
  }
  test_support::ScopedTempDir dir_;
};

TEST_F(PackageExport, VersionPicksTheFamilyForm) {
  // 7.255.255 is the highest version below 8.0.0 that fits one byte per part, so the two cases
  // stand on either side of the limit.
  struct {
    uint8_t major, minor, sub;
    std::string body;
  } const cases[] = {
      {7, 255, 255,
       "\t\t<MBI>7.255.255</MBI>\n\t\t<MFW>7.14.2</MFW>\n\t\t<L2T>7.14.0</L2T>\n"
       "\t\t<L2C>7.14.0</L2C>\n\t\t<L2X>7.14.0</L2X>\n\t\t<L2U>7.14.0</L2U>\n"
       "\t\t<ISCSI_B>7.14.1</ISCSI_B>\n\t\t<KCF>CF 7.1</KCF>\n"},
      {8, 0, 0, "\t\t<MBI>8.0.0</MBI>\n\t\t<INIT_HW>8.50.1.2</INIT_HW>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.major));
    const std::string pkg = package(c.major, c.minor, c.sub);
    const std::string xml = dir_.file("out.xml");
    ASSERT_EQ(g_VelkHelper.ExportToXml(oem_info::kExportTitle, xml.c_str(), pkg.c_str()), 0u);
    // The attribute holds the whole path with the markup characters of the file name escaped; the
    // folder's own path is put in as it is, so it must have none.
    const std::string want = std::string(kHead) + "\t<Model MBI=\"" + dir_.path() +
                             "/pkg &amp; &lt;new&gt;.bin\" MBIDate=\"03/07/2024\">\n" + c.body +
                             "\t</Model>\n</Components>";
    EXPECT_EQ(testsupport::read_whole_file(xml), want);
    EXPECT_TRUE(testsupport::parses_with_root(xml, "Components"));
    struct stat st;
    ASSERT_EQ(lstat(xml.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is put back at once. With a mask of 077 the
    // expected mode is 0600, with 022 it stays 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask) << "0644, as the process's mask allows";
  }
}

TEST_F(PackageExport, MissingPackageRemovesTheOldFileAndLeavesNone) {
  // An old output file is there first, to show that a failed export takes it away rather than
  // leaving text that looks like a fresh result.
  const std::string xml = dir_.write("out.xml", "old");
  EXPECT_EQ(g_VelkHelper.ExportToXml(oem_info::kExportTitle, xml.c_str(),
                                     dir_.file("missing.bin").c_str()),
            63u);
  EXPECT_NE(access(xml.c_str(), F_OK), 0);
  EXPECT_EQ(g_VelkHelper.ExportToXml(oem_info::kExportTitle, nullptr, nullptr), 2u);
}

// A link planted at the output name is removed itself; its target is never
// written, chmod'ed or removed.
TEST_F(PackageExport, APlantedLinkIsReplacedNotFollowed) {
  const std::string target = dir_.write("victim", "keep");
  // 0600 differs from the export's own 0644, so a chmod that went through the link would show.
  chmod(target.c_str(), 0600);
  const std::string xml = dir_.file("out.xml");
  ASSERT_EQ(symlink(target.c_str(), xml.c_str()), 0);
  ASSERT_EQ(g_VelkHelper.ExportToXml(oem_info::kExportTitle, xml.c_str(), package(7, 1, 0).c_str()),
            0u);
  EXPECT_EQ(testsupport::read_whole_file(target), "keep");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // lstat looks at the name itself: a regular file here means that the link is gone, where stat
  // would have answered for its target.
  ASSERT_EQ(lstat(xml.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(ExportElements, Family46020RulesAndEscaping) {
  OV_FW_INFO_46020 r;
  memset(&r, 0, sizeof r);
  // Both this text and bc2_ver have a version, yet one MFW element is expected, with the 7.13.30
  // of bc2_ver.
  strcpy(r.mfw_ver, "BC1 7.10.4");
  strcpy(r.bc2_ver, "MFW2 7.13.30");
  // The words before the version name the element, with the space between them turned into an
  // underscore; the version loses its v and ends at the next space.
  strcpy(r.uba_ver, "PCI30_CLP UBA v7.13.2 x");
  strcpy(r.efi_x64_ver, "v1.1.5");
  strcpy(r.efi_x86_ver, "1");  // one character: not written
  strcpy(r.fcode_ver, "F");
  strcpy(r.l2t_ver, "L2T ");  // four characters: not written
  strcpy(r.l2c_ver, "L2C <&>");
  strcpy(r.kcf_ver, "v3.2.1");
  std::string out;
  VelkHelper::ToXmlW7(&r, nullptr, out);
  EXPECT_EQ(out,
            "\t\t<MFW>7.13.30</MFW>\n\t\t<PCI30_CLP_UBA>7.13.2</PCI30_CLP_UBA>\n"
            "\t\t<EFIx64>1.1.5</EFIx64>\n\t\t<FCODE>F</FCODE>\n\t\t<L2C>&lt;&amp;&gt;</L2C>\n"
            "\t\t<KCF>3.2.1</KCF>\n");
  std::string none;
  VelkHelper::ToXmlW7(nullptr, nullptr, none);
  VelkHelper::ToXmlW8(nullptr, nullptr, none);
  EXPECT_EQ(none, "");
}

// The text is a list split at semicolons, where a part gives an element named after its words. A v
// before the version is optional, and a version whose first part is 0 gives no element.
TEST(ExportElements, Family483xxBootAgentForms) {
  struct {
    const char* uba;
    const char* want;
  } const cases[] = {
      {"PCI30_CLP UBA v8.1.2;EFIx64 v3.4.5",
       "\t\t<PCI30_CLP_UBA>8.1.2</PCI30_CLP_UBA>\n\t\t<EFIx64>3.4.5</EFIx64>\n"},
      {"PCI30 UBA 8.1.2;EFIx64 3.4.5", "\t\t<PCI30_UBA>8.1.2</PCI30_UBA>\n\t\t<EFIx64>3.4.5</EFIx64>\n"},
      {"PCI30 UBA v0.1.2", ""},
      {"EFIaa64 2.0.1", "\t\t<EFIaa64>2.0.1</EFIaa64>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uba);
    OV_FW_INFO_483XX_EX r;
    memset(&r, 0, sizeof r);
    strcpy(r.uba_ver, c.uba);
    std::string out;
    VelkHelper::ToXmlW8(&r, nullptr, out);
    EXPECT_EQ(out, c.want);
  }
}

class AdapterExport : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = build_oem_server(host_, static_cast<unsigned>(getpid()) + 0x300);
  }
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    remove_oem_server_sets(server_);
  }
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  OemServer server_;
  test_support::ScopedTempDir dir_;
};

TEST_F(AdapterExport, OneModelPerBusAndAnErrorWhereTheNvmCannotBeRead) {
  const std::string xml = dir_.file("adapters.xml");
  ASSERT_EQ(orvane_internal_get_adapter_fw_info(xml.c_str()), 0u);
  const std::string got = testsupport::read_whole_file(xml);
  EXPECT_TRUE(testsupport::parses_with_root(xml, "Components")) << got;
  // Comparing the position with strlen(kHead) also pins that this model directly follows the head,
  // with nothing in between. The bus is written in decimal, so the second model's 130 is bus 0x82.
  EXPECT_EQ(got.find("\t<Model AdapterId=\"1F5B_46A6_1F6A_1F12\" DomainBus=\"0_10\">\n"
                     "\t\t<DeviceName>Dual Port 10G SFP+ Mezzanine Adapter</DeviceName>\n"
                     "\t\t<DeviceType>W7</DeviceType>\n"),
            strlen(kHead))
      << got;
  EXPECT_NE(got.find("\t<Model AdapterId=\"1F5B_46B6_1F6A_1F23\" DomainBus=\"0_130\">\n"
                     "\t\t<DeviceName>Quad Port 10G Network Daughter Card</DeviceName>\n"
                     "\t\t<DeviceType>W7</DeviceType>\n"),
            std::string::npos)
      << got;
  size_t models = 0;
  // Moving one past each match keeps find from returning the same place for ever. Functions on one
  // bus share a model, so six give two.
  for (size_t at = 0; (at = got.find("<Model ", at)) != std::string::npos; ++at) ++models;
  EXPECT_EQ(models, 2u) << "six functions on two buses";
  EXPECT_EQ(got.substr(got.size() - 13), "</Components>");

  // The call still returns 0 after this. The failing model closes right after its Error line, so
  // it has neither a DeviceType nor version elements.
  host_.fail_ethtool("eth4", ETHTOOL_GEEPROM, EIO);
  ASSERT_EQ(orvane_internal_get_adapter_fw_info(xml.c_str()), 0u);
  const std::string failed = testsupport::read_whole_file(xml);
  EXPECT_TRUE(testsupport::parses_with_root(xml, "Components")) << failed;
  EXPECT_NE(failed.find("\t\t<DeviceName>Dual Port 10G SFP+ Mezzanine Adapter</DeviceName>\n"
                        "<Error>Unable to read firmware version from NVM</Error>\n\t</Model>\n"),
            std::string::npos)
      << failed;
}

// The entry point reaches the same export through the interpreter's xml
// command; a path holding script characters stays one word.
TEST_F(AdapterExport, PackageEntryPointWritesWhatTheExportWrites) {
  const std::string odd = write_package(dir_, 7, 255, 255, "a b $x [y]; {z}.bin");
  const std::string direct = dir_.file("direct.xml"), entry = dir_.file("entry [1] $v.xml");
  // The export called directly gives the reference. The two runs share the package path, as that
  // path is part of the text and another would make the files differ.
  ASSERT_EQ(g_VelkHelper.ExportToXml(oem_info::kExportTitle, direct.c_str(), odd.c_str()), 0u);
  ASSERT_EQ(orvane_internal_get_mbi_fw_info(entry.c_str(), odd.c_str()), 0u);
  EXPECT_EQ(testsupport::read_whole_file(entry), testsupport::read_whole_file(direct));
  EXPECT_TRUE(testsupport::parses_with_root(entry, "Components"));
}

// An export file that cannot be created fails the entry point.
TEST_F(AdapterExport, APackageExportThatCannotBeWrittenFails) {
  const std::string package = write_package(dir_, 7, 255, 255, "pkg.bin");
  // No file can be created under /proc/sys, not even by root, so the case holds whichever user
  // runs it. The second path fails for another reason, a parent folder that does not exist, with
  // the same 7.
  const std::string nowhere = "/proc/sys/orvn_export_" + std::to_string(getpid()) + ".xml";
  EXPECT_EQ(orvane_internal_get_mbi_fw_info(nowhere.c_str(), package.c_str()), 7u);
  EXPECT_EQ(orvane_internal_get_mbi_fw_info(dir_.file("none/out.xml").c_str(), package.c_str()),
            7u);
}

}  // namespace
