// Family 483XX items the way the update tool flashes them: discovery offers
// a server maker's Rook its firmware as one package item and no single
// images, so a bare image the tool names for it in its discovery file is
// taken by none of the adapter's items and nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "orvn_oem.h"
#include "tests/support/log_match.h"
#include "tests/support/mbi_sim_road.h"
#include "tests/support/xml_check.h"

namespace {

using testsupport::count_of;
using testsupport::Bytes;

class Flash483xxItems : public testsupport::MbiSimRoad {
 protected:
  void SetUp() override {
    start_server_rook(0xED);
    fw_dir_ = base_ + "/fw";
    ASSERT_EQ(::mkdir(fw_dir_.c_str(), 0700), 0);
    xml_ = base_ + "/discovery.xml";
    testsupport::write_bytes(fw_dir_ + "/pkg.bin", pldm_bytes(package(8, 50, 3)));
    // A boot agent the filter takes for this adapter, as a bare file.
    testsupport::write_bytes(fw_dir_ + "/uba.bin", boot_agent());
  }
  void TearDown() override {
    for (const std::string& f : {fw_dir_ + "/pkg.bin", fw_dir_ + "/uba.bin", xml_})
      ::unlink(f.c_str());
    ::rmdir(fw_dir_.c_str());
    MbiSimRoad::TearDown();
  }
  std::string discovery_file() const {
    return host_.exists(xml_) ? host_.file_content(xml_) : testsupport::read_whole_file(xml_);
  }

  std::string fw_dir_, xml_;
};

TEST_F(Flash483xxItems, DiscoveryOffersTheRookItsPackageItemAlone) {
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  const std::string xml = discovery_file();
  EXPECT_EQ(count_of(xml, "<fw_item>"), 1u) << xml;
  EXPECT_EQ(testsupport::item_value(xml, "MBI", "firmware_file"), "pkg.bin") << xml;
}

TEST_F(Flash483xxItems, ABareImageNamedForTheAdapterIsRefusedAndNothingIsWritten) {
  ASSERT_EQ(oem_do_discovery_with_files(xml_.c_str(), fw_dir_.c_str()), 0u);
  std::string xml = discovery_file();
  const std::string listed = "<firmware_file value=\"pkg.bin\" />";
  const size_t at = xml.find(listed);
  ASSERT_NE(at, std::string::npos) << xml;
  xml.replace(at, listed.size(), "<firmware_file value=\"uba.bin\" />");
  testsupport::write_bytes(xml_, Bytes(xml.begin(), xml.end()));
  const Bytes before = fn_.adapter->nvm;
  const uint64_t writes = fn_.adapter->nvm_writes();

  EXPECT_EQ(oem_do_flash_with_file(xml_.c_str(), fw_dir_.c_str()), 106u);
  const std::string written = discovery_file();
  EXPECT_EQ(testsupport::item_value(written, "MBI", "action_status"), "15") << written;
  EXPECT_EQ(fn_.adapter->nvm, before);
  EXPECT_EQ(fn_.adapter->nvm_writes(), writes);
}

}  // namespace
