// The DCBX and LLDP operations: netlink first, the driver's private request
// where netlink is missing or not supported, the saved settings and commits.
#include "tests/settings/dcb_fixture.h"

namespace {

using dcbtest::DcbPort;
using dcbtest::kDcbxFile;
using dcbtest::kLibnl1;
using dcbtest::kLibnl3;

// Runs the DCBX and LLDP calls against a simulated host, checking which source answers, which
// fields of the caller's record are written and which status comes back. Until install_peer() is
// called there is no netlink library, so a test starts on the driver's private request and can
// move to netlink halfway through. Failures are then planted in one layer, such as a netlink
// command, a library symbol, the ioctl or a file, and the ioctl counters and the peer's request
// list show how far the call got.
class DcbxParamsTest : public DcbPort {
 protected:
  // A driver record whose every word says where it sits.
  void fill_driver_record() {
    // Word i becomes 0x1000 + i, so an expected value names its source: DcbEnable is word 1 and
    // must read 0x1001. A field copied from the wrong place shows up as the wrong number.
    auto* w = reinterpret_cast<uint32_t*>(&driver_dcbx_);
    for (size_t i = 0; i < sizeof driver_dcbx_ / 4; ++i) w[i] = 0x1000 + static_cast<uint32_t>(i);
    // Set after the loop, which would otherwise leave its own number in the version.
    driver_dcbx_.version = 3;
  }
  // Checks the bytes from offset from up to, but not including, offset to. It only makes sense on
  // a record that marked() filled.
  static bool untouched(const OV_DCBX_PARAMS& p, size_t from, size_t to) {
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    for (size_t i = from; i < to; ++i)
      if (b[i] != 0xAB) return false;
    return true;
  }
  // Filling with 0xAB rather than zero tells a field that was left alone from one that was written
  // with 0. The version goes in afterwards because the fill covers it too.
  static OV_DCBX_PARAMS marked(uint32_t version) {
    OV_DCBX_PARAMS p;
    std::memset(&p, 0xAB, sizeof p);
    p.version = version;
    return p;
  }
};

// Fields before ExtValue0 are copied for all four versions. Version 1 ends there, versions 2 and
// up get the Ext values and FeatureStatusFlags, and InfoSource is written for version 4 alone.
TEST_F(DcbxParamsTest, WithoutLibnlTheDriversRecordIsCopiedByVersion) {
  fill_driver_record();
  for (uint32_t version : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(version);
    OV_DCBX_PARAMS p = marked(version);
    EXPECT_EQ(GetDcbxParams(&record_, &p), 0u);
    EXPECT_EQ(p.DcbEnable, 0x1001u);
    EXPECT_EQ(p.AppPriorityWilling, 0x100Fu);
    EXPECT_EQ(p.AdminRecommendationEtsPg[7], 0x102Fu);
    EXPECT_EQ(p.AdminPfcBitmap, 0x1030u);
    EXPECT_EQ(p.AdminPriorityAppTable[1].Valid, 0x1035u);
    // A table entry takes four words in the driver's record, and entry i starts at word 0x31 + 4 *
    // i. AppId is the fourth word, so entry 3 has it at 0x31 + 12 + 3 = 0x40. The caller's entries
    // also carry Reserved words, so copying the table as one block would misplace the later
    // entries.
    EXPECT_EQ(p.AdminPriorityAppTable[3].AppId, 0x1040u);
    EXPECT_EQ(p.AdminPriorityAppTable[0].Reserved[0], 0xABABABABu) << "reserved words kept";
    EXPECT_EQ(p.AdminDefaultPriority, 0x1041u);
    EXPECT_TRUE(untouched(p, offsetof(OV_DCBX_PARAMS, Reserved), offsetof(OV_DCBX_PARAMS, LocalEtsTcSupported)));
    EXPECT_EQ(p.LocalEtsTcSupported, 0x1056u);
    EXPECT_EQ(p.RemoteAppPriorityWilling, 0x105Du);
    EXPECT_EQ(p.RemoteConfigurationBwPercentage[0], 0x105Eu);
    EXPECT_EQ(p.RemotePfcBitmap, 0x107Eu);
    EXPECT_EQ(p.RemotePriorityAppTable[15].AppId, 0x10BEu);
    EXPECT_EQ(p.LocalEtsEnabled, 0x10BFu);
    EXPECT_EQ(p.LocalConfigurationEtsPg[7], 0x10D0u);
    EXPECT_EQ(p.LocalPfcBitmap, 0x10D1u);
    EXPECT_EQ(p.LocalPriorityAppTable[0].Valid, 0x10D2u);
    EXPECT_EQ(p.LocalAppError, 0x1113u);
    if (version == 1) {
      EXPECT_TRUE(untouched(p, offsetof(OV_DCBX_PARAMS, ExtValue0), sizeof p)) << "nothing at or past 0x8D0";
      continue;
    }
    EXPECT_EQ(p.ExtValue0, 0x1114u);
    EXPECT_EQ(p.ExtValue1, 0x1115u);
    // The driver gives a 64-bit value as two words, high half first: words 0x116 and 0x117 make
    // 0x0000111600001117. A plain 8-byte copy on a little-endian machine would swap the halves.
    EXPECT_EQ(p.ExtValue2, (uint64_t{0x1116} << 32) | 0x1117);
    EXPECT_EQ(p.ExtValue3, (uint64_t{0x1118} << 32) | 0x1119);
    EXPECT_EQ(p.FeatureStatusFlags, 0x1055u);
    EXPECT_EQ(p.InfoSource, version == 4 ? 2u : 0xABABABABu);
  }
  EXPECT_EQ(dcbx_ioctls_, 4);
}

// The version check belongs to the driver's path and comes after the request, so the refusal still
// costs one ioctl. The netlink path accepts 5 and treats it like 4 when deciding whether to write
// InfoSource.
TEST_F(DcbxParamsTest, AnUnknownVersionIsRefusedAfterTheDriversAnswerButNotOverNetlink) {
  OV_DCBX_PARAMS p = record(5);
  EXPECT_EQ(GetDcbxParams(&record_, &p), 54u);
  EXPECT_EQ(dcbx_ioctls_, 1);
  install_peer();
  EXPECT_EQ(GetDcbxParams(&record_, &p), 0u);
  EXPECT_EQ(p.InfoSource, 1u) << "version 5 is past 4";
}

TEST_F(DcbxParamsTest, ANetlinkReadSetsInfoSource1AndAsksNoDriver) {
  install_peer();
  OV_DCBX_PARAMS p = record(4);
  // A value that neither source reports, so the 1 below must have been written by this call.
  p.InfoSource = 9;
  EXPECT_EQ(GetDcbxParams(&record_, &p), 0u);
  EXPECT_EQ(p.InfoSource, 1u);
  EXPECT_EQ(dcbx_ioctls_, 0);
  EXPECT_EQ(host_.netlink_open_count(), 0) << "the library is closed again";
}

TEST_F(DcbxParamsTest, NotSupportedOverNetlinkFallsBackToThePrivateRequest) {
  install_peer();
  peer_->error_for[DCB_CMD_GSTATE] = -EOPNOTSUPP;
  fill_driver_record();
  OV_DCBX_PARAMS p = record(4);
  EXPECT_EQ(GetDcbxParams(&record_, &p), 0u);
  EXPECT_EQ(p.InfoSource, 2u);
  EXPECT_EQ(p.DcbEnable, 0x1001u);
  EXPECT_EQ(dcbx_ioctls_, 1);
}

// Only "not supported" sends a read on to the driver. An I/O error ends it with 28, and InfoSource
// stays 0 because no source delivered a record.
TEST_F(DcbxParamsTest, AnotherNetlinkFailureGives28WithoutFallingBack) {
  install_peer();
  peer_->error_for[DCB_CMD_CEE_GET] = -EIO;
  OV_DCBX_PARAMS p = record(4);
  EXPECT_EQ(GetDcbxParams(&record_, &p), 28u);
  EXPECT_EQ(dcbx_ioctls_, 0);
  EXPECT_EQ(p.InfoSource, 0u);
}

TEST_F(DcbxParamsTest, AnIncompleteLibraryIsClosedAndThePrivateRequestServes) {
  install_peer();
  // One absent entry point makes the whole library unusable. The read then goes to the driver, but
  // a commit has no second way and gives 28, not the 36 it gives when no library is found at all.
  host_.remove_netlink_symbol("nla_type");
  OV_DCBX_PARAMS p = record(4);
  EXPECT_EQ(GetDcbxParams(&record_, &p), 0u);
  EXPECT_EQ(p.InfoSource, 2u);
  EXPECT_EQ(host_.netlink_open_count(), 0);
  EXPECT_EQ(CommitDcbxCfgParams(&record_, &p), 28u);
}

TEST_F(DcbxParamsTest, AFailingPrivateRequestGives28) {
  ioctl_errno_ = EOPNOTSUPP;
  OV_DCBX_PARAMS p = record(4);
  EXPECT_EQ(GetDcbxParams(&record_, &p), 28u);
  OV_LLDP_PARAMS l{};
  // Version 1 would get 54 if the request had succeeded. The failed request is noticed first, so
  // both versions give 28.
  for (uint32_t version : {1u, 2u}) {
    l.version = version;
    EXPECT_EQ(GetLldpParams(&record_, &l), 28u) << "whatever the version";
  }
}

TEST_F(DcbxParamsTest, NothingSavedGives2AfterMakingTheAdaptersFolder) {
  OV_DCBX_PARAMS p = record(4);
  EXPECT_EQ(GetDcbxCfgParams(&record_, &p), 2u);
  EXPECT_TRUE(host_.exists("/opt/Orvane_Corporation/ovmapilnx/02AB34CD56EF"));
}

TEST_F(DcbxParamsTest, SavedSettingsComeBackAndOnlyTheAdministrativeBlockIsWritten) {
  OV_DCBX_PARAMS p = record(3);
  p.DcbEnable = 1;
  p.OverwriteSettings = 1;
  p.AdminPfcBitmap = 0x05;
  p.AdminConfigurationEtsPg[3] = 2;
  p.AdminPriorityAppTable[2] = {1, 4, 2, 3260, {}};
  p.AdminDefaultPriority = 3;
  EXPECT_EQ(SetDcbxCfgParams(&record_, &p), 0u);
  EXPECT_NE(host_.file_content(kDcbxFile).find("AdminPfcBitmap=5\n"), std::string::npos);
  EXPECT_TRUE(peer_ == nullptr) << "a save sends nothing to the port";

  fill_driver_record();  // the live state differs and is not what comes back
  OV_DCBX_PARAMS back = marked(4);
  EXPECT_EQ(GetDcbxCfgParams(&record_, &back), 0u);
  EXPECT_EQ(back.DcbEnable, 1u);
  EXPECT_EQ(back.AdminPfcBitmap, 0x05u);
  EXPECT_EQ(back.AdminConfigurationEtsPg[3], 2u);
  EXPECT_EQ(back.AdminPriorityAppTable[2].AppId, 3260u);
  EXPECT_EQ(back.AdminDefaultPriority, 3u);
  // InfoSource tells where the live read made on the way got its answer, here the driver, while
  // the administrative block comes from the file. The marks checked next show that the driver's
  // local and remote state is not handed to the caller.
  EXPECT_EQ(back.InfoSource, 2u);
  EXPECT_TRUE(untouched(back, offsetof(OV_DCBX_PARAMS, Reserved), offsetof(OV_DCBX_PARAMS, InfoSource)));
}

TEST_F(DcbxParamsTest, UnknownVersionsAreRefusedBeforeAnyWork) {
  for (uint32_t version : {0u, 5u}) {
    OV_DCBX_PARAMS p = record(version);
    EXPECT_EQ(SetDcbxCfgParams(&record_, &p), 54u);
    EXPECT_EQ(CommitDcbxCfgParams(&record_, &p), 54u);
    EXPECT_EQ(GetDcbxCfgParams(&record_, &p), 54u);
  }
  EXPECT_FALSE(host_.exists(kDcbxFile));
  OV_DCBX_PARAMS p = record(0);
  EXPECT_EQ(GetDcbxCfgParams(&record_, &p), 54u) << "after the live read";
  // The three GetDcbxCfgParams calls, with versions 0, 5 and 0, account for one request each. The
  // refused saves and commits add none.
  EXPECT_EQ(dcbx_ioctls_, 3);
}

// A save that does not reach the file must not be reported as done.
TEST_F(DcbxParamsTest, ASaveThatCannotWriteTheFileGives28AndKeepsTheOldFile) {
  OV_DCBX_PARAMS p = record(3);
  p.AdminPfcBitmap = 1;
  ASSERT_EQ(SetDcbxCfgParams(&record_, &p), 0u);
  const std::string old = host_.file_content(kDcbxFile);
  // The file holds 1 and the record now asks for 2, so a save that got through would change the
  // text compared below.
  p.AdminPfcBitmap = 2;
  // Each write of the save fails in turn: reported, and the old file stays.
  for (const std::string& target :
       {std::string("/opt/Orvane_Corporation/ovmapilnx/02AB34CD56EF/.dcbxParam.tmp"), std::string(kDcbxFile)}) {
    SCOPED_TRACE(target);
    host_.fault_file(target, {0, std::nullopt, EIO, 1});
    EXPECT_EQ(SetDcbxCfgParams(&record_, &p), 28u);
    host_.clear_file_faults();
    EXPECT_EQ(host_.file_content(kDcbxFile), old);
  }
  // The folder lock cannot be taken: a folder stands where the lock file goes.
  host_.remove_tree("/opt/Orvane_Corporation/ovmapilnx/02AB34CD56EF/.lock");
  host_.add_dir("/opt/Orvane_Corporation/ovmapilnx/02AB34CD56EF/.lock");
  EXPECT_EQ(SetDcbxCfgParams(&record_, &p), 28u);
  EXPECT_EQ(host_.file_content(kDcbxFile), old);
  // No folder can be made for the adapter.
  host_.remove_tree("/opt/Orvane_Corporation");
  // A plain file at the parent path makes creating the folder fail. The old settings went with the
  // removed tree, so only the status is left to check.
  host_.add_file("/opt/Orvane_Corporation", "a file where the folder belongs");
  EXPECT_EQ(SetDcbxCfgParams(&record_, &p), 28u);
}

TEST_F(DcbxParamsTest, CommitWithOverwriteSettings0Gives201AndSendsNothing) {
  install_peer();
  OV_DCBX_PARAMS p = record(4);
  p.DcbEnable = 1;
  // DcbEnable alone does not allow a commit: OverwriteSettings is the caller's consent, and
  // without it the call stops before the first netlink request.
  EXPECT_EQ(CommitDcbxCfgParams(&record_, &p), 201u);
  EXPECT_TRUE(peer_->requests.empty());
}

// This machine's case: only the version-3 library is installed.
TEST_F(DcbxParamsTest, AHostWithOnlyLibnl3CommitsThroughIt) {
  install_peer({kLibnl3});
  OV_DCBX_PARAMS p = record(4);
  p.DcbEnable = 1;
  p.OverwriteSettings = 1;
  // Bit n of the bitmap stands for priority n, so 0x80 turns on pfc[7]. The commit also refreshes
  // the caller's record, which is why LocalPfcBitmap must show the same value.
  p.AdminPfcBitmap = 0x80;
  EXPECT_EQ(CommitDcbxCfgParams(&record_, &p), 0u);
  EXPECT_EQ(port().cee.pfc[7], 1);
  EXPECT_EQ(p.LocalPfcBitmap, 0x80u) << "read back after the commit";
  EXPECT_EQ(host_.netlink_open_count(), 0);
}

TEST_F(DcbxParamsTest, AHostWithLibnl1CommitsThroughItsNames) {
  install_peer({kLibnl1}, sim::DcbPeer::Names::v1);
  OV_DCBX_PARAMS p = record(2);
  p.DcbEnable = 1;
  p.OverwriteSettings = 1;
  EXPECT_EQ(CommitDcbxCfgParams(&record_, &p), 0u);
  EXPECT_EQ(host_.netlink_opens(), std::vector<std::string>{kLibnl1});
}

TEST_F(DcbxParamsTest, ACommitWithoutAnyLibraryIsNotSupportedAndAFailedOneGives28) {
  OV_DCBX_PARAMS p = record(4);
  p.DcbEnable = 1;
  p.OverwriteSettings = 1;
  EXPECT_EQ(CommitDcbxCfgParams(&record_, &p), 36u);
  install_peer();
  // A nonzero status in the peer's answer counts as a failure even though the exchange itself
  // worked.
  peer_->set_status[DCB_CMD_SET_ALL] = 1;
  EXPECT_EQ(CommitDcbxCfgParams(&record_, &p), 28u);
  // Cleared so that the next 28 can come only from the SSTATE error. The same -EOPNOTSUPP that
  // makes a read fall back to the driver is a plain failure for a commit.
  peer_->set_status.clear();
  peer_->error_for[DCB_CMD_SSTATE] = -EOPNOTSUPP;
  EXPECT_EQ(CommitDcbxCfgParams(&record_, &p), 28u);
}

TEST_F(DcbxParamsTest, LldpFieldsAreCopiedAndTheTextsPaddedWithZeros) {
  auto* w = reinterpret_cast<uint32_t*>(&driver_lldp_);
  for (size_t i = 0; i < sizeof driver_lldp_ / 4; ++i) w[i] = 0x2000 + static_cast<uint32_t>(i);
  driver_lldp_.version = 2;
  // Sixteen characters fill the driver's field and leave no room for a terminator. The closing X
  // and Y show that the last byte is copied too.
  std::memcpy(driver_lldp_.Text0, "chassis-0123456X", 16);
  std::memcpy(driver_lldp_.Text1, "port-0123456789Y", 16);
  OV_LLDP_PARAMS l;
  std::memset(&l, 0xAB, sizeof l);
  l.version = 2;
  EXPECT_EQ(GetLldpParams(&record_, &l), 0u);
  EXPECT_EQ(l.Words[0], 0x2001u);
  EXPECT_EQ(l.Words[5], 0x2006u);
  EXPECT_EQ(l.Reserved[0], 0xAB);
  EXPECT_EQ(l.Word6, 0x201Bu);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(l.Text0), 16), "chassis-0123456X");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(l.Text1), 16), "port-0123456789Y");
  // Bytes 16 to 259 held 0xAB before the call, so zeros here were written by it. They also
  // terminate a text that uses all 16 bytes.
  for (int i = 16; i < 260; ++i) {
    ASSERT_EQ(l.Text0[i], 0) << i;
    ASSERT_EQ(l.Text1[i], 0) << i;
  }
  EXPECT_EQ(l.Words2[0], 0x2024u);
  EXPECT_EQ(l.Words2[3], 0x2027u);
  l.version = 1;
  EXPECT_EQ(GetLldpParams(&record_, &l), 54u);
  EXPECT_EQ(lldp_ioctls_, 2) << "the version is checked after the request";
}

}  // namespace
