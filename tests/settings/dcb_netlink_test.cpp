// DCB over netlink against the simulated peer: the loader, the requests a
// commit sends, the CEE read, and replies that must not be trusted.
#include <dlfcn.h>
#include <linux/rtnetlink.h>

#include <tuple>

#include "tests/settings/dcb_fixture.h"

namespace {

using dcbtest::DcbPort;

// Reads count one-byte attributes of consecutive types, starting at first, out of a nest. The
// parse limit first + count covers the last type read, first + count - 1. Each value is preset to
// 0xEE, so one left unread shows as a mismatch and not as a plausible 0.
std::vector<uint8_t> u8_values(const dcbwire::Attr& nest, uint16_t first, int count) {
  std::vector<dcbwire::Attr> tb;
  EXPECT_TRUE(dcbwire::parse_nested(nest, static_cast<uint16_t>(first + count), tb));
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    uint8_t v = 0xEE;
    tb[first + i].u8(v);
    out.push_back(v);
  }
  return out;
}

// Gives the value only when the attribute holds exactly 4 bytes, and 0xEEEEEEEE otherwise, so a
// wrong size fails the comparison. The copy avoids reading a 32-bit word through a pointer that
// may not be aligned.
uint32_t u32_of(const dcbwire::Attr& a) {
  uint32_t v = 0xEEEEEEEE;
  if (a.len == 4) std::memcpy(&v, a.data, 4);
  return v;
}

// Adds to the simulated port a record that gets past both early ends of a commit:
// OverwriteSettings of 0 gives 201, and DcbEnable of 0 stops after the state request. Tests start
// from it and change only what they examine.
class DcbNetlinkTest : public DcbPort {
 protected:
  // A record that a commit accepts.
  OV_DCBX_PARAMS commit_record() {
    OV_DCBX_PARAMS p = record(4);
    p.DcbEnable = 1;
    p.OverwriteSettings = 1;
    return p;
  }
};

TEST_F(DcbNetlinkTest, ALibraryWithOnlyTheVersion3SocketNamesFillsSlotsOneAndTwoWithThem) {
  platform::set_current(nullptr);  // the real loader
  void* h = nullptr;
  ASSERT_EQ(LoadLibrary(ORVN_FAKE_NL3, &h), 1);
  NLApi t{};
  EXPECT_EQ(LoadNLFunctions(h, &t), 1);
  void* want = ::dlsym(h, "nl_socket_free");
  EXPECT_EQ(reinterpret_cast<void*>(t.nl_socket_free), want);
  EXPECT_EQ(reinterpret_cast<void*>(t.nl_socket_alloc), ::dlsym(h, "nl_socket_alloc"));
  // The handle came from the real loader, so it is released while that loader is still current;
  // only then does the simulated host come back for the fixture.
  FreeLibrary(h);
  platform::set_current(&host_);
}

TEST_F(DcbNetlinkTest, ALibraryWithoutNlaTypeFailsTheLoadWithALineNamingIt) {
  log_to_stderr();
  platform::set_current(nullptr);
  void* h = nullptr;
  ASSERT_EQ(LoadLibrary(ORVN_FAKE_NL3_WITHOUT_NLA_TYPE, &h), 1);
  NLApi t{};
  // Capturing starts after the library is open, so the text holds only what the lookup of the
  // functions logs.
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadNLFunctions(h, &t), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  FreeLibrary(h);
  platform::set_current(&host_);
  // The version-1 name is looked up first and its absence logged even though the version-3 name
  // then fills the slot. Only nla_type, found under no name, makes the load return 0.
  EXPECT_NE(log.find("LoadNLFunctions: Unable to get the address of nl_handle_destroy()"), std::string::npos);
  EXPECT_NE(log.find("LoadNLFunctions: Unable to get the address of nla_type()"), std::string::npos) << log;
  EXPECT_EQ(log.find("nl_socket_free()"), std::string::npos) << "found under its version-3 name";
}

TEST_F(DcbNetlinkTest, AMissingLibraryIsLoggedWithTheLoadersText) {
  log_to_stderr();
  // Preset to a non-null value, so the null check below proves that a failed load clears the
  // handle.
  void* h = reinterpret_cast<void*>(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadLibrary("/usr/lib64/libnl.so.1", &h), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(log.find("LoadLibrary: dlopen failed error: /usr/lib64/libnl.so.1: cannot open"), std::string::npos) << log;
}

TEST_F(DcbNetlinkTest, TheCallersTryTheFourLocationsInOrder) {
  // The library exists under a single path, so the load succeeds only if the search gets that far,
  // and the recorded open names the path taken.
  install_peer({"/usr/lib64/libnl-3.so.200"});
  void* h = nullptr;
  NLApi t{};
  EXPECT_EQ(OpenNetlinkLibrary(kNetlinkLibraryPaths, 4, &h, &t), 1);
  EXPECT_EQ(host_.netlink_opens(), std::vector<std::string>{"/usr/lib64/libnl-3.so.200"});
  FreeLibrary(h);
  EXPECT_EQ(host_.netlink_open_count(), 0);
}

TEST_F(DcbNetlinkTest, OverwriteSettingsZeroGives201AndSendsNothing) {
  install_peer();
  OV_DCBX_PARAMS p = commit_record();
  p.OverwriteSettings = 0;
  EXPECT_EQ(SetDCBNLCfgParams(&record_, &p, table()), 201);
  EXPECT_TRUE(peer_->requests.empty());
  EXPECT_EQ(peer_->sockets_open(), 0);
}

// Switching DCB off is complete after one request: no settings follow, and the port is not read
// back.
TEST_F(DcbNetlinkTest, DcbEnableZeroSendsOnlyTheStateOffAndReturns0) {
  install_peer();
  OV_DCBX_PARAMS p = commit_record();
  p.DcbEnable = 0;
  EXPECT_EQ(SetDCBNLCfgParams(&record_, &p, table()), 0);
  ASSERT_EQ(peer_->commands(), std::vector<uint8_t>{DCB_CMD_SSTATE});
  uint8_t state = 0xEE;
  EXPECT_TRUE(peer_->requests[0].attr(DCB_ATTR_STATE).u8(state));
  EXPECT_EQ(state, 0);
  EXPECT_EQ(peer_->requests[0].type, RTM_SETDCB);
}

TEST_F(DcbNetlinkTest, ACommitSendsTheSettingsInOrderThenReadsThePortBackAfterASecond) {
  install_peer();
  OV_DCBX_PARAMS p = commit_record();
  p.AdminPfcBitmap = 0x05;
  p.AdminEtsEnable = 1;
  p.AppPriorityWilling = 1;
  // Each slot gets its own value, so a shifted or swapped index shows: priority 0 goes to group 7
  // and priority 7 to group 0, with bandwidths from 10 to 17.
  for (int i = 0; i < 8; ++i) {
    p.AdminConfigurationEtsPg[i] = static_cast<uint32_t>(7 - i);
    p.AdminConfigurationBwPercentage[i] = static_cast<uint32_t>(10 + i);
  }
  // Row 1 stays invalid between two valid rows. The commit has to step over the gap and not stop
  // at it, which gives two application requests. The columns are valid, priority, traffic type and
  // application id.
  p.AdminPriorityAppTable[0] = {1, 3, 0, 0x8906, {}};
  p.AdminPriorityAppTable[2] = {1, 4, 2, 3260, {}};
  EXPECT_EQ(SetDCBNLCfgParams(&record_, &p, table()), 0);
  // The checks below pick requests by their place in this list: 2 is the DCBX mode, 3 the PFC
  // bits, 4 the priority groups, 5 the feature flags, 6 and 7 the applications. A step added or
  // moved in the commit shifts those numbers.
  EXPECT_EQ(peer_->commands(),
            (std::vector<uint8_t>{DCB_CMD_SSTATE, DCB_CMD_GDCBX, DCB_CMD_SDCBX, DCB_CMD_PFC_SCFG,
                                  DCB_CMD_PGTX_SCFG, DCB_CMD_SFEATCFG, DCB_CMD_SAPP, DCB_CMD_SAPP,
                                  DCB_CMD_SET_ALL, DCB_CMD_CEE_GET}));
  for (const auto& s : peer_->requests) {
    EXPECT_EQ(s.flags & NLM_F_REQUEST, NLM_F_REQUEST);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.attr(DCB_ATTR_IFNAME).data)), "eth0");
    EXPECT_EQ(s.payload[0], 0) << "AF_UNSPEC";
  }
  uint8_t flags = 0;
  EXPECT_TRUE(peer_->requests[2].attr(DCB_ATTR_DCBX).u8(flags));
  EXPECT_EQ(flags, DCB_CAP_DCBX_LLD_MANAGED | DCB_CAP_DCBX_VER_CEE);
  // Bitmap 0x05 has bits 0 and 2 set, so priorities 0 and 2 carry a 1 and the other six a 0.
  EXPECT_EQ(u8_values(peer_->requests[3].attr(DCB_ATTR_PFC_CFG), DCB_PFC_UP_ATTR_0, 8),
            (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0}));
  // Priority groups: eight nests holding the 4-byte group, then eight 4-byte bandwidths.
  std::vector<dcbwire::Attr> pg;
  ASSERT_TRUE(dcbwire::parse_nested(peer_->requests[4].attr(DCB_ATTR_PG_CFG), DCB_PG_ATTR_MAX, pg));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(u32_of(dcbwire::find(pg[DCB_PG_ATTR_TC_0 + i], DCB_TC_ATTR_PARAM_PGID)), 7u - i);
    EXPECT_EQ(u32_of(pg[DCB_PG_ATTR_BW_ID_0 + i]), 10u + i);
  }
  // The three bytes are for priority groups, PFC and applications. PFC is only advertised (0x08),
  // since its enable word is 0 even though its bitmap is not.
  EXPECT_EQ(u8_values(peer_->requests[5].attr(DCB_ATTR_FEATCFG), DCB_FEATCFG_ATTR_PG, 3),
            (std::vector<uint8_t>{0x0A, 0x08, 0x0E}));
  for (auto [n, idtype, prio, id] : {std::tuple<int, uint8_t, uint8_t, uint16_t>{6, 0, 3, 0x8906},
                                     {7, 2, 4, 3260}}) {
    std::vector<dcbwire::Attr> app;
    ASSERT_TRUE(dcbwire::parse_nested(peer_->requests[n].attr(DCB_ATTR_APP), DCB_APP_ATTR_MAX, app));
    uint8_t v = 0;
    uint16_t w = 0;
    EXPECT_TRUE(app[DCB_APP_ATTR_IDTYPE].u8(v));
    EXPECT_EQ(v, idtype);
    EXPECT_TRUE(app[DCB_APP_ATTR_PRIORITY].u8(v));
    EXPECT_EQ(v, prio);
    EXPECT_TRUE(app[DCB_APP_ATTR_ID].u16(w));
    EXPECT_EQ(w, id);
  }
  // The simulated host records the pause in microseconds, so the one second between the settings
  // and the read back can be checked here.
  EXPECT_EQ(host_.pauses(), std::vector<uint64_t>{1000000});
  // The record comes back with what the port now runs.
  EXPECT_EQ(p.LocalPfcBitmap, 0x05u);
  EXPECT_EQ(p.LocalConfigurationEtsPg[0], 7u);
  EXPECT_EQ(p.LocalConfigurationBwPercentage[7], 17u);
  // The enable bit is kept at its place in the flags byte: 0x0A masked with 0x02 gives 2, not 1.
  EXPECT_EQ(p.LocalEtsEnabled, 0x02u);
  // A priority goes in as a number and comes back as a bit: 3 becomes 1 << 3 = 8. The rows also
  // close up, so the entry committed in row 2 is read back in row 1.
  EXPECT_EQ(p.LocalPriorityAppTable[0].Priority, 8u);
  EXPECT_EQ(p.LocalPriorityAppTable[1].AppId, 3260u);
  EXPECT_EQ(p.AdminDcbxEnable, 2u);
  EXPECT_EQ(peer_->sockets_open(), 0);
  EXPECT_EQ(peer_->messages_open(), 0);
}

// Each byte is built from advertise 0x08, enable 0x02 and willing 0x04. In the second case ETS is
// willing but not enabled, 0x08 + 0x04 = 0x0C, and PFC is both, 0x0E. Applications have no enable
// word and count as enabled, hence 0x0A even with all words at 0.
TEST_F(DcbNetlinkTest, FeatureFlagsFollowTheEnableAndWillingWords) {
  struct Case {
    uint32_t ets, ets_willing, pfc, pfc_willing, app_willing;
    std::vector<uint8_t> flags;
  };
  for (const Case& c : std::vector<Case>{{1, 0, 0, 0, 0, {0x0A, 0x08, 0x0A}},
                                         {0, 1, 1, 1, 1, {0x0C, 0x0E, 0x0E}},
                                         {0, 0, 0, 0, 0, {0x08, 0x08, 0x0A}}}) {
    install_peer();
    OV_DCBX_PARAMS p = commit_record();
    p.AdminEtsEnable = c.ets;
    p.AdminEtsWilling = c.ets_willing;
    p.AdminPfcEnable = c.pfc;
    p.AdminPfcWilling = c.pfc_willing;
    p.AppPriorityWilling = c.app_willing;
    EXPECT_EQ(SetDCBNLCfgParams(&record_, &p, table()), 0);
    ASSERT_EQ(peer_->requests[5].command, DCB_CMD_SFEATCFG);
    EXPECT_EQ(u8_values(peer_->requests[5].attr(DCB_ATTR_FEATCFG), DCB_FEATCFG_ATTR_PG, 3), c.flags);
    // The handle belongs to this round's peer, so it is released before the peer goes; the next
    // round installs a new one under the same path.
    FreeLibrary(handle_);
    peer_.reset();
  }
}

TEST_F(DcbNetlinkTest, NoValidApplicationEntrySendsNoApplicationRequest) {
  install_peer();
  OV_DCBX_PARAMS p = commit_record();
  // All fields but the valid flag are filled in, so the flag alone keeps the row from being sent.
  p.AdminPriorityAppTable[1] = {0, 3, 0, 0x8906, {}};
  EXPECT_EQ(SetDCBNLCfgParams(&record_, &p, table()), 0);
  for (uint8_t c : peer_->commands()) EXPECT_NE(c, DCB_CMD_SAPP);
}

TEST_F(DcbNetlinkTest, AStepTheDriverRefusesEndsTheCommitWithItsStatus) {
  install_peer();
  // The driver answers this step with status 3 instead of 0. The commit hands that number to its
  // caller unchanged and never reaches the feature flags or DCB_CMD_SET_ALL.
  peer_->set_status[DCB_CMD_PGTX_SCFG] = 3;
  OV_DCBX_PARAMS p = commit_record();
  EXPECT_EQ(SetDCBNLCfgParams(&record_, &p, table()), 3);
  EXPECT_EQ(peer_->commands().back(), DCB_CMD_PGTX_SCFG) << "nothing after the refused step";
  EXPECT_EQ(port().cee.pfc[0], 0) << "earlier steps stay applied, none rolled back";
}

TEST_F(DcbNetlinkTest, ADriverWithoutDcbSupportGivesNotSupported) {
  install_peer();
  for (int err : {-EOPNOTSUPP, -EINVAL}) {
    peer_->error_for[DCB_CMD_SSTATE] = err;
    OV_DCBX_PARAMS p = commit_record();
    // Only "not supported" keeps its own number, -95. An invalid-argument error, -22 from the
    // kernel, reaches the caller as the general failure -5.
    EXPECT_EQ(SetDCBNLCfgParams(&record_, &p, table()), err == -EINVAL ? -5 : -95) << err;
    FreeLibrary(handle_);
  }
}

TEST_F(DcbNetlinkTest, AnUnknownInterfaceGivesMinusOneBeforeAnySocket) {
  install_peer();
  // The fixture's driver answers ENODEV for any name but eth0, so the interface lookup fails
  // first.
  std::strcpy(record_.service_name, "eth9");
  OV_DCBX_PARAMS p = commit_record();
  EXPECT_EQ(SetDCBNLCfgParams(&record_, &p, table()), -1);
  EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, table()), -1);
  EXPECT_TRUE(peer_->requests.empty());
  // The interface is still unknown here, yet the answer is 5 and not -1: a missing function table
  // is noticed before the interface is looked up.
  EXPECT_EQ(SetDCBNLCfgParams(&record_, &p, nullptr), 5);
  EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, nullptr), 5);
}

// A port whose CEE view carries distinct values everywhere.
void fill_cee(sim::DcbPort& port) {
  sim::CeeState& c = port.cee;
  // The peer block is willing, error, enable and class count, then eight bandwidths, then the
  // group of each of the eight priorities. Bandwidth 3 is therefore 40 and priority 4 is in group
  // 3.
  const uint8_t peer_pg[20] = {1, 0, 1, 4, 10, 20, 30, 40, 0, 0, 0, 0, 0, 1, 2, 3, 3, 2, 1, 0};
  std::memcpy(c.peer_pg, peer_pg, 20);
  // Willing, error, priority bitmap and class count, in that order.
  const uint8_t peer_pfc[4] = {1, 0, 0x88, 6};
  std::memcpy(c.peer_pfc, peer_pfc, 4);
  c.peer_app_willing = 1;
  c.peer_apps = {{0, 3, 0x8906}, {1, 5, 3260}};
  for (int i = 0; i < 8; ++i) {
    c.tx_bw[i] = static_cast<uint8_t>(5 * i);
    c.tx_pgid[i] = static_cast<uint8_t>(i % 4);
  }
  // Priorities 1 and 6 make the bitmap 0x02 + 0x40 = 0x42 that the reads expect.
  c.pfc[1] = c.pfc[6] = 1;
  c.local_apps = {{0, 2, 0x8914}};
  c.feat_pg = 0x0A;   // enabled, advertised
  c.feat_pfc = 0x03;  // enabled with an error
  c.feat_app = 0x0A;
  port.state = 1;
  port.dcbx = DCB_CAP_DCBX_LLD_MANAGED | DCB_CAP_DCBX_VER_CEE;
  port.num_tcs = 4;
}

TEST_F(DcbNetlinkTest, ACeeReadFillsTheRecord) {
  install_peer();
  fill_cee(port());
  OV_DCBX_PARAMS p = record(2);
  p.OverwriteSettings = 7;  // not read over netlink: kept
  // A stale value the read has to clear, in contrast to OverwriteSettings above.
  p.RemoteEtsRecoValid = 9;
  EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, table()), 0);
  EXPECT_EQ(peer_->commands(), (std::vector<uint8_t>{DCB_CMD_GSTATE, DCB_CMD_GDCBX, DCB_CMD_CEE_GET,
                                                     DCB_CMD_GNUMTCS}));
  EXPECT_EQ(p.DcbEnable, 1u);
  EXPECT_EQ(p.AdminDcbxVersion, 0u);
  EXPECT_EQ(p.AdminDcbxEnable, 2u);
  EXPECT_EQ(p.OverwriteSettings, 7u);
  EXPECT_EQ(p.LocalEtsTcSupported, 4u);
  EXPECT_EQ(p.LocalPfcTcSupported, 4u);
  EXPECT_EQ(p.RemoteEtsWilling, 1u);
  EXPECT_EQ(p.RemoteEtsTcSupported, 4u);
  EXPECT_EQ(p.RemoteConfigurationBwPercentage[3], 40u);
  EXPECT_EQ(p.RemoteConfigurationEtsPg[4], 3u);
  EXPECT_EQ(p.RemotePfcWilling, 1u);
  EXPECT_EQ(p.RemotePfcBitmap, 0x88u);
  EXPECT_EQ(p.RemotePfcTcSupported, 6u);
  // The peer's willing flag for applications is reported as 4, whereas those for ETS and PFC are
  // reported as 1.
  EXPECT_EQ(p.RemoteAppPriorityWilling, 4u);
  EXPECT_EQ(p.RemotePriorityAppTable[0].Valid, 1u);
  EXPECT_EQ(p.RemotePriorityAppTable[0].Priority, 8u) << "priority 3 as bit 3";
  EXPECT_EQ(p.RemotePriorityAppTable[0].AppId, 0x8906u);
  EXPECT_EQ(p.RemotePriorityAppTable[1].TrafficType, 1u);
  EXPECT_EQ(p.RemotePriorityAppTable[1].Priority, 32u);
  EXPECT_EQ(p.RemotePriorityAppTable[2].Valid, 0u);
  EXPECT_EQ(p.RemoteEtsRecoValid, 0u);
  EXPECT_EQ(p.LocalConfigurationBwPercentage[7], 35u);
  EXPECT_EQ(p.LocalConfigurationEtsPg[5], 1u);
  EXPECT_EQ(p.LocalPfcBitmap, 0x42u);
  EXPECT_EQ(p.LocalPriorityAppTable[0].Priority, 4u);
  EXPECT_EQ(p.LocalPriorityAppTable[0].AppId, 0x8914u);
  EXPECT_EQ(p.LocalEtsEnabled, 2u);
  // feat_pfc of 0x03 is split in two: bit 0x02 gives the enabled word 2 and bit 0x01 the error
  // word 1.
  EXPECT_EQ(p.LocalPfcEnabled, 2u);
  EXPECT_EQ(p.LocalPfcError, 1u);
  EXPECT_EQ(p.LocalAppError, 0u);
  EXPECT_EQ(p.FeatureStatusFlags, 0x01u | 0x04u | 0x08u) << "PFC has an error";
  // From version 2 on, the extension words are filled with all ones; a version 1 record does not
  // get them, as the next test shows.
  EXPECT_EQ(p.ExtValue0, 0xFFFFFFFFu);
  EXPECT_EQ(p.ExtValue3, ~uint64_t{0});
}

TEST_F(DcbNetlinkTest, AVersion1RecordKeepsEverythingFromExtValue0On) {
  install_peer();
  fill_cee(port());
  OV_DCBX_PARAMS p;
  // The 0xAB pattern makes any stray write visible. The version is set after the fill because the
  // read goes by it to decide how far it may write.
  std::memset(&p, 0xAB, sizeof p);
  p.version = 1;
  EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, table()), 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
  for (size_t i = offsetof(OV_DCBX_PARAMS, ExtValue0); i < sizeof p; ++i) ASSERT_EQ(bytes[i], 0xAB) << i;
  for (size_t i = offsetof(OV_DCBX_PARAMS, Reserved); i < offsetof(OV_DCBX_PARAMS, LocalEtsTcSupported); ++i)
    ASSERT_EQ(bytes[i], 0xAB) << "reserved " << i;
}

TEST_F(DcbNetlinkTest, TheDcbxModeGivesTheDcbxEnableWord) {
  install_peer();
  const NLApi* t = table();
  // The enable word depends on who manages DCBX: the host (0x01) gives 0, a static setup (0x10)
  // gives 1, the device (0x02) gives 2. The protocol bits do not change it: 0x06 and 0x0A both
  // give 2, and only 0x08, IEEE, sets the version to 1.
  for (auto [mode, enable] : {std::pair<uint8_t, uint32_t>{0x05, 0}, {0x14, 1}, {0x06, 2}, {0x0A, 2}}) {
    port().dcbx = mode;
    OV_DCBX_PARAMS p = record(4);
    EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, t), 0);
    EXPECT_EQ(p.AdminDcbxEnable, enable) << int(mode);
    EXPECT_EQ(p.AdminDcbxVersion, (mode & 0x08) ? 1u : 0u) << int(mode);
  }
}

TEST_F(DcbNetlinkTest, ADcbStateOffSkipsTheTrafficClassRead) {
  install_peer();
  port().state = 0;
  OV_DCBX_PARAMS p = record(4);
  // The stale 9 has to become 0 although the driver is never asked for the class count.
  p.LocalEtsTcSupported = 9;
  EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, table()), 0);
  EXPECT_EQ(p.LocalEtsTcSupported, 0u);
  for (uint8_t c : peer_->commands()) EXPECT_NE(c, DCB_CMD_GNUMTCS);
}

TEST_F(DcbNetlinkTest, APeerTableOf20EntriesFills16Rows) {
  install_peer();
  for (int i = 0; i < 20; ++i)
    port().cee.peer_apps.push_back({0, static_cast<uint8_t>(i % 8), static_cast<uint16_t>(100 + i)});
  OV_DCBX_PARAMS p = record(4);
  EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, table()), 0);
  // Ids run from 100 to 119, so the last row, 15, holds 100 + 15 and the four entries from 116 on
  // are dropped.
  EXPECT_EQ(p.RemotePriorityAppTable[15].AppId, 115u);
  EXPECT_EQ(p.LocalPfcError, 0u) << "the fields after the table are not overrun";
}

TEST_F(DcbNetlinkTest, ACeeReplyWithAType9AttributeFailsAndKeepsWhatWasWritten) {
  install_peer();
  fill_cee(port());
  // Length 8 and type 9, each low byte first, then four payload bytes. The attribute is well
  // formed; only its type is beyond the CEE attributes the reader knows.
  port().cee.extra = {8, 0, 9, 0, 1, 0, 0, 0};  // type 9, after the known ones
  OV_DCBX_PARAMS p = record(4);
  EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, table()), -5);
  // A failed read does not undo its work: the caller gets -5 with a record partly filled. The DCBX
  // mode was fetched before the CEE request but is stored only after the walk, so it stays 0.
  EXPECT_EQ(p.LocalPfcBitmap, 0x42u) << "written before the unknown attribute";
  EXPECT_EQ(p.RemotePfcBitmap, 0x88u);
  EXPECT_EQ(p.AdminDcbxEnable, 0u) << "the DCBX mode comes after the walk";
}

// Replies that are not the kernel's answer to our request are refused.
TEST_F(DcbNetlinkTest, AReplyFromAnotherSenderOrToAnotherRequestIsRefused) {
  // Round 0 spoils the sequence number and round 1 the sender's port. Either alone has to be
  // enough to refuse the reply, for a read as well as for a commit.
  for (int fault = 0; fault < 2; ++fault) {
    install_peer();
    if (fault == 0) peer_->wrong_sequence = true;
    else peer_->sender_port = 777;
    log_to_stderr();
    testing::internal::CaptureStderr();
    OV_DCBX_PARAMS p = record(4);
    // An unlikely value that must survive, which shows that nothing from a refused reply reaches
    // the record.
    p.DcbEnable = 5;
    EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, table()), -5);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.DcbEnable, 5u);
    EXPECT_NE(log.find(fault == 0 ? "reply to another request ignored" : "reply from port 777 ignored"),
              std::string::npos) << log;
    OV_DCBX_PARAMS c = commit_record();
    EXPECT_EQ(SetDCBNLCfgParams(&record_, &c, table()), -5);
    FreeLibrary(handle_);
    peer_.reset();
  }
}

// Replies whose lengths lie: each is refused with -5 and read nowhere past its end.
TEST_F(DcbNetlinkTest, RepliesWhoseLengthsLieAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> attrs;  // after the DCB header
    uint32_t claim = 0;          // non-zero: the netlink length claimed
  };
  sim::DcbPort good;
  fill_cee(good);
  std::vector<uint8_t> cee = sim::DcbPeer::cee_reply_attrs("eth0", good);
  std::vector<uint8_t> long_nest = cee;
  // The ifname attribute is 12 bytes; the CEE nest's header follows.
  long_nest[12] = 0xFF;
  // Low byte 0xFF and high byte 0x7F make the CEE nest claim 32767 bytes, far more than the
  // message holds.
  long_nest[13] = 0x7F;
  std::vector<uint8_t> inner = cee;
  // The first nest inside the CEE one starts at offset 16, after 12 bytes of name and a 4-byte
  // header. Its length becomes 0x0FF0, or 4080, while the outer nest stays correct, so the bound
  // of the parent has to catch it.
  inner[16] = 0xF0;  // the TX PG nest's length, past the CEE nest
  inner[17] = 0x0F;
  // The lengths all agree here: 7 is a 4-byte header and 3 bytes of payload, padded to 8. Only the
  // check of the block's own size can refuse it, as a full one has 20 bytes.
  std::vector<uint8_t> short_pg = {12, 0, 1, 0, 'e', 't', 'h', '0', 0, 0, 0, 0,
                                   12, 0, 16, 0, 7, 0, 1, 0, 1, 0, 0, 0,  // PEER_PG of 3 bytes
                                   5, 0, 14, 0, 6, 0, 0, 0};
  // In the last case the claim of 18 leaves 2 bytes after the 16-byte netlink header, too few for
  // the 4-byte DCB header.
  for (const Case& c : std::vector<Case>{{"nest longer than the message", long_nest},
                                         {"inner nest longer than its parent", inner},
                                         {"peer block too short", short_pg},
                                         {"message shorter than it claims", cee, 4096},
                                         {"no room for the DCB header", {}, 18}}) {
    SCOPED_TRACE(c.what);
    install_peer();
    std::vector<uint8_t> m = sim::DcbPeer::message(RTM_GETDCB, 1002, DCB_CMD_CEE_GET, c.attrs);
    // The total length is the first 32-bit field of a netlink header, so the claim overwrites the
    // true size there.
    if (c.claim) std::memcpy(m.data(), &c.claim, 4);
    peer_->raw_reply[DCB_CMD_CEE_GET] = m;
    OV_DCBX_PARAMS p = record(4);
    EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, table()), -5);
    FreeLibrary(handle_);
    peer_.reset();
  }
}

TEST_F(DcbNetlinkTest, GetNumTcsAndCapabilitiesReadTheirNestedBlocks) {
  install_peer();
  const NLApi* t = table();
  // The test opens this socket itself and must end it with the same function table.
  nl_sock* h = wdcb_init_nl_socket(t);
  ASSERT_NE(h, nullptr);
  uint8_t n = 0;
  EXPECT_EQ(GetNumTCS(h, "eth0", &n, t), 0);
  EXPECT_EQ(n, 8);
  uint8_t caps[8] = {};
  EXPECT_EQ(GetDcbxCapabilites(h, "eth0", caps, t), 0);
  // The array starts at the priority group capability, not at the "all" attribute that only
  // requests use; the last of its eight slots is DCBX.
  EXPECT_EQ(caps[0], DCB_CAP_ATTR_PG);
  EXPECT_EQ(caps[7], DCB_CAP_ATTR_DCBX);
  // The requests carry the nested "all" attribute.
  std::vector<dcbwire::Attr> tb;
  ASSERT_TRUE(dcbwire::parse_nested(peer_->requests[0].attr(DCB_ATTR_NUMTCS), DCB_NUMTCS_ATTR_MAX, tb));
  EXPECT_TRUE(tb[DCB_NUMTCS_ATTR_ALL].present());
  ASSERT_TRUE(dcbwire::parse_nested(peer_->requests[1].attr(DCB_ATTR_CAP), DCB_CAP_ATTR_MAX, tb));
  EXPECT_TRUE(tb[DCB_CAP_ATTR_ALL].present());
  peer_->error_for[DCB_CMD_GNUMTCS] = -EIO;
  EXPECT_EQ(GetNumTCS(h, "eth0", &n, t), -5);
  // The count was 8 from the call before; a failed call sets it to 0 instead of leaving the old
  // number.
  EXPECT_EQ(n, 0);
  wdcb_terminate_nl_socket(h, t);
}

TEST_F(DcbNetlinkTest, ASocketThatCannotConnectIsFreedAndGivesMinusOne) {
  install_peer();
  peer_->fail_connect = true;
  OV_DCBX_PARAMS p = record(4);
  // The socket already exists when the connection fails, so this path has to free it. The answer
  // is -1, as for an unknown interface, and not the -5 of a bad reply.
  EXPECT_EQ(GetDCBXFromDCBNL(&record_, &p, table()), -1);
  EXPECT_EQ(peer_->sockets_open(), 0);
}

}  // namespace
