// The NVRAM configuration block calls on a simulated adapter of each family:
// argument checks before the handle, the interface check, diagnostic mode
// around the family's back-end (kept when the caller holds it), the back-end's
// status passed through, and 36 only after diagnostic mode was entered.
#include <gtest/gtest.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "family_ports.h"
#include "ov_fw_info_483xx_ex.h"
#include "ov_nic_part_cfg.h"
#include "ov_nic_part_cfg_483xx.h"
#include "ov_niv_cfg.h"
#include "ov_uba_params.h"
#include "ov_vlan_table_cfg.h"
#include "ovmapi_nvram_cfg.h"
#include "tests/support/diag_holder.h"
#include "tests/support/write_faults.h"

namespace {

// The argument-check test passes this handle on purpose: a status of 5 instead of 4 proves that
// the arguments were judged before the handle was looked up.
constexpr uint32_t kUnknownHandle = 0xBAD;
// The sweeps run over all six ports, both as targets and as bystanders whose NVM must not change.
// No row of the call table names eth5, so it is the port on which each call must be refused.
const std::vector<std::string> kPorts = {"eth0", "eth1", "eth2", "eth3", "eth4", "eth5"};

// The caller's records of one port, as its adapter's gets filled them, so a
// set hands back what the adapter holds.
struct Records {
  OV_VLAN_TABLE_CFG vlan{};
  OV_FW_INFO_483XX_EX fw_ex{};
  OV_FW_INFO_483XX fw{};
  OV_NIC_PART_CFG_483XX part483{};
  OV_NIC_PART_CFG part{};
  OV_NIV_CFG niv{};
  OV_NIV_PORT_PROFILE profile{};
  OV_UBA_PARAMS uba{};
  // The set passes this value with its lowest bit flipped, and the get stores into the same field,
  // so a set after a get asks for the opposite of what was last read.
  uint32_t flr = 0;
  struct Blob {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0);
    // In and out: a get receives the room in bytes here and leaves the image's length, so it has
    // to be reset before the field is used for another get.
    uint32_t length = 512;
    // Stays 0 where the get failed. The iSCSI and FCoE sets then go out with length 0, and on a
    // port without a back-end they are still expected to give 36, not an argument error.
    uint32_t set_length = 0;  // what a set of the same image takes
  } iscsi, fcoe, vpd;
};

using Invoke = std::function<uint32_t(uint32_t, Records&)>;

// The name is matched against the log when the back-end fails; the status is what the call must
// return when nothing is broken.
struct Served {
  const char* backend;
  // On the fixture's adapter: a set hands back the record its get gave,
  // which needs no restart (but for the FLR setting, which it turns round).
  uint32_t status;
};

struct Call {
  const char* name;
  // Decides what stops a call on a busy eth0 whose interface query fails: 255 for shape 1, 63 for
  // shape 2, and 36 for shape 3, whose family check comes first. It also selects the wording of
  // the failure line in failed_line().
  int shape;  // 1 needs the interface, 2 does not, 3 the firmware inventory
  // Takes the handle and the records separately, so the same entry can be run with an unknown
  // handle and otherwise good arguments.
  Invoke invoke;
  // Back-end by port; a port that is not named gets 36.
  std::map<std::string, Served> backend;
  // Argument checks in their order: the log text and the call that fails it.
  std::vector<std::pair<std::string, Invoke>> bad;
};

uint32_t get_blob(uint32_t (*get)(uint32_t, uint8_t*, uint32_t*), uint32_t h, Records::Blob& b) {
  // Restores the full capacity, because the previous get left its image's length here and a
  // repeated get would otherwise be offered less room than the buffer has.
  b.length = static_cast<uint32_t>(b.bytes.size());
  return get(h, b.bytes.data(), &b.length);
}

// The table that drives the sweeps. The lambdas capture nothing, so it can be rebuilt for each
// loop; whatever carries over from one call to the next lives in Records.
std::vector<Call> calls() {
  using R = Records;
  // A row reads: name, shape, normal call, back-ends by port, failing argument checks. The first
  // one has shape 1 and names eth0 alone, so eth1 to eth5 must answer 36, and a null table must
  // answer 5. A new call needs just a row here to be covered by the sweeps.
  return {
      {"OVmapiSetVLANTableCfg", 1, [](uint32_t h, R& r) { return OVmapiSetVLANTableCfg(h, &r.vlan); },
       {{"eth0", {"Set46020NicVLanCfg", 0}}},
       {{"pVlanTable=NULL", [](uint32_t h, R&) { return OVmapiSetVLANTableCfg(h, nullptr); }}}},
      {"OVmapiGetVLANTableCfg", 1, [](uint32_t h, R& r) { return OVmapiGetVLANTableCfg(h, &r.vlan); },
       {{"eth0", {"Get46020NicVLanCfg", 0}}},
       {{"pVlanTable=NULL", [](uint32_t h, R&) { return OVmapiGetVLANTableCfg(h, nullptr); }}}},
      {"OVmapiGet483XXFwInfoEx", 3, [](uint32_t h, R& r) { return OVmapiGet483XXFwInfoEx(h, &r.fw_ex); },
       {{"eth2", {"Get483XXFwInfoEx", 0}}, {"eth3", {"Get483XXFwInfoEx", 0}}},
       {}},
      {"OVmapiGet483XXFwInfo", 3, [](uint32_t h, R& r) { return OVmapiGet483XXFwInfo(h, &r.fw); },
       {{"eth2", {"Get483XXFwInfo", 0}}, {"eth3", {"Get483XXFwInfo", 0}}},
       {}},
      {"OVmapiSet483XXNicPartCfg", 2, [](uint32_t h, R& r) { return OVmapiSet483XXNicPartCfg(h, &r.part483); },
       {{"eth2", {"Set483XXNicPartCfg", 0}}, {"eth3", {"SetFinchPNicPartCfg", 0}}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiSet483XXNicPartCfg(h, nullptr); }}}},
      {"OVmapiGet483XXNicPartCfg", 2, [](uint32_t h, R& r) { return OVmapiGet483XXNicPartCfg(h, &r.part483); },
       {{"eth2", {"Get483XXNicPartCfg", 0}}, {"eth3", {"GetFinchPNicPartCfg", 0}}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiGet483XXNicPartCfg(h, nullptr); }}}},
      {"OVmapiSetFLRCfg", 2, [](uint32_t h, R& r) { return OVmapiSetFLRCfg(h, r.flr ^ 1); },
       {{"eth0", {"Set46020FLRCfg", 201}}},
       {}},
      {"OVmapiGetFLRCfg", 2, [](uint32_t h, R& r) { return OVmapiGetFLRCfg(h, &r.flr); },
       {{"eth0", {"Get46020FLRCfg", 0}}},
       {{"pFLRCfg=NULL", [](uint32_t h, R&) { return OVmapiGetFLRCfg(h, nullptr); }}}},
      {"OVmapiGetNivPortProfile", 2, [](uint32_t h, R& r) { return OVmapiGetNivPortProfile(h, &r.profile); },
       {{"eth0", {"GetNivPortProfile", 0}}},
       {{"pNivProfile=NULL", [](uint32_t h, R&) { return OVmapiGetNivPortProfile(h, nullptr); }}}},
      {"OVmapiSetNivCfg", 2, [](uint32_t h, R& r) { return OVmapiSetNivCfg(h, &r.niv); },
       {{"eth0", {"Set46020NivCfg", 0}}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiSetNivCfg(h, nullptr); }}}},
      {"OVmapiGetNivCfg", 2, [](uint32_t h, R& r) { return OVmapiGetNivCfg(h, &r.niv); },
       {{"eth0", {"Get46020NivCfg", 0}}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiGetNivCfg(h, nullptr); }}}},
      {"OVmapiSetExtVPD", 2,
       [](uint32_t h, R& r) { return OVmapiSetExtVPD(h, r.vpd.bytes.data(), r.vpd.set_length); },
       {{"eth0", {"Set46020ExtVpd", 0}}, {"eth4", {"Set2130ExtVpd", 0}}},
       {{"pBuf == NULL", [](uint32_t h, R&) { return OVmapiSetExtVPD(h, nullptr, 8); }},
        {"uLen == 0", [](uint32_t h, R& r) { return OVmapiSetExtVPD(h, r.vpd.bytes.data(), 0); }},
        {"invalid 'uLen' 6", [](uint32_t h, R& r) { return OVmapiSetExtVPD(h, r.vpd.bytes.data(), 6); }}}},
      // A null buffer is the length query: it reaches the back-end.
      {"OVmapiGetExtVPD", 2, [](uint32_t h, R& r) { return OVmapiGetExtVPD(h, nullptr, &r.vpd.length); },
       {{"eth0", {"Get46020ExtVpd", 0}}, {"eth4", {"Get2130ExtVpd", 0}}},
       {{"pLen == NULL", [](uint32_t h, R& r) { return OVmapiGetExtVPD(h, r.vpd.bytes.data(), nullptr); }}}},
      {"OVmapiSetNicPartCfg", 1, [](uint32_t h, R& r) { return OVmapiSetNicPartCfg(h, &r.part); },
       {{"eth0", {"Set46020NicPartCfg", 0}}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiSetNicPartCfg(h, nullptr); }}}},
      {"OVmapiGetNicPartCfg", 1, [](uint32_t h, R& r) { return OVmapiGetNicPartCfg(h, &r.part); },
       {{"eth0", {"Get46020NicPartCfg", 0}}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiGetNicPartCfg(h, nullptr); }}}},
      {"OVmapiConfigNicPartMAC", 1, [](uint32_t h, R&) { return OVmapiConfigNicPartMAC(h); },
       {{"eth0", {"ConfigNicPartMAC", 0}}},
       {}},
      {"OVmapiSetUBAParams", 1, [](uint32_t h, R& r) { return OVmapiSetUBAParams(h, &r.uba); },
       {{"eth0", {"Set46020UbaCfg", 0}}, {"eth1", {"Set3410UbaCfg", 0}},
        {"eth2", {"Set483XXUbaCfg", 0}}, {"eth3", {"SetFinchPUbaCfg", 0}}, {"eth4", {"Set2130UbaCfg", 0}}},
       {{"pUbaParams=NULL", [](uint32_t h, R&) { return OVmapiSetUBAParams(h, nullptr); }}}},
      {"OVmapiGetUBAParams", 1, [](uint32_t h, R& r) { return OVmapiGetUBAParams(h, &r.uba); },
       {{"eth0", {"Get46020UbaCfg", 0}}, {"eth1", {"Get3410UbaCfg", 0}},
        {"eth2", {"Get483XXUbaCfg", 0}}, {"eth3", {"Get483XXFinchPUbaCfg", 0}}, {"eth4", {"Get2130UbaCfg", 0}}},
       {{"pUbaParams=NULL", [](uint32_t h, R&) { return OVmapiGetUBAParams(h, nullptr); }}}},
      {"OVmapiSetFcoeCfg", 1,
       [](uint32_t h, R& r) { return OVmapiSetFcoeCfg(h, r.fcoe.bytes.data(), r.fcoe.set_length); },
       {{"eth0", {"Set46020FcoeCfg", 0}}, {"eth2", {"Set483XXFcoeCfg", 0}}, {"eth3", {"Set483XXFcoeCfg", 0}}},
       {{"pBuf == NULL", [](uint32_t h, R&) { return OVmapiSetFcoeCfg(h, nullptr, 8); }}}},
      {"OVmapiGetFcoeCfg", 1, [](uint32_t h, R& r) { return get_blob(OVmapiGetFcoeCfg, h, r.fcoe); },
       {{"eth0", {"Get46020FcoeCfg", 0}}, {"eth2", {"Get483XXFcoeCfg", 0}}, {"eth3", {"Get483XXFcoeCfg", 0}}},
       {{"pLen == NULL", [](uint32_t h, R& r) { return OVmapiGetFcoeCfg(h, r.fcoe.bytes.data(), nullptr); }}}},
      {"OVmapiSetIscsiCfg", 1,
       [](uint32_t h, R& r) { return OVmapiSetIscsiCfg(h, r.iscsi.bytes.data(), r.iscsi.set_length); },
       {{"eth0", {"Set46020IscsiCfg", 0}}, {"eth1", {"Set3410IscsiCfg", 0}}, {"eth2", {"Set483XXIscsiCfg", 0}},
        {"eth3", {"Set483XXIscsiCfg", 0}}, {"eth4", {"Set2130IscsiCfg", 0}}},
       {{"pBuf == NULL", [](uint32_t h, R&) { return OVmapiSetIscsiCfg(h, nullptr, 8); }}}},
      {"OVmapiGetIscsiCfg", 1, [](uint32_t h, R& r) { return get_blob(OVmapiGetIscsiCfg, h, r.iscsi); },
       {{"eth0", {"Get46020IscsiCfg", 0}}, {"eth1", {"Get3410IscsiCfg", 0}}, {"eth2", {"Get483XXIscsiCfg", 0}},
        {"eth3", {"Get483XXIscsiCfg", 0}}, {"eth4", {"Get2130IscsiCfg", 0}}},
       {{"pLen == NULL", [](uint32_t h, R& r) { return OVmapiGetIscsiCfg(h, r.iscsi.bytes.data(), nullptr); }}}},
  };
}

// Holds one set of records per port and two sweeps over the call table, one on working adapters
// and one on broken ones. The tests choose who holds diagnostic mode and what is checked in the
// log; the base fixture supplies the ports, their NVM and the touch counts.
class NvramCfgTest : public familyports::FamilyPorts {
 protected:
  void SetUp() override {
    FamilyPorts::SetUp();
    // A fatal assertion in the base SetUp() returns from that function alone, so without this test
    // the records would be read from a half-built fixture.
    if (HasFatalFailure()) return;
    for (const std::string& port : kPorts) fill_records(port);
    // Filling the records reads the adapters. The counts must start from nothing, because several
    // tests end by expecting touches_ to be empty.
    clear_touches();
  }

  // The port's records as its adapter's gets give them.
  void fill_records(const std::string& port) {
    // The statuses of the gets below are ignored on purpose: each port is asked for records of
    // families it does not belong to, and those calls are refused.
    auto r = std::make_unique<Records>();
    const uint32_t h = handle(port.c_str());
    // Each versioned record gets its version before the get that takes it, and keeps it for the
    // later set.
    r->vlan.version = 1;
    OVmapiGetVLANTableCfg(h, &r->vlan);
    // The two firmware records get no more than a version here: the table has no set for them, so
    // there is nothing to hand back. The same goes for the NIV port profile below.
    r->fw_ex.version = 6;
    r->fw.version = 1;
    r->part483.version = 8;
    OVmapiGet483XXNicPartCfg(h, &r->part483);
    r->part.version = 5;
    OVmapiGetNicPartCfg(h, &r->part);
    r->niv.version = 3;
    OVmapiGetNivCfg(h, &r->niv);
    r->profile.version = 1;
    r->uba.version = 3;
    OVmapiGetUBAParams(h, &r->uba);
    OVmapiGetFLRCfg(h, &r->flr);
    // The fourth generation's store adds the image's 4-byte trailer itself.
    const uint32_t trailer = port == "eth2" || port == "eth3" ? 4 : 0;
    // Both gets share one signature, which lets the two pairs form one list. set_length is derived
    // from the length each get reports.
    for (auto [blob, get] : {std::pair{&r->iscsi, OVmapiGetIscsiCfg}, std::pair{&r->fcoe, OVmapiGetFcoeCfg}}) {
      // The length test keeps the unsigned subtraction from wrapping. For example, an image of 260
      // bytes gives a set_length of 256 on eth2, but 260 on eth0, where the trailer is 0.
      if (get_blob(get, h, *blob) == 0 && blob->length >= trailer) blob->set_length = blob->length - trailer;
    }
    // The VPD image is made up, not read from the adapter. Its 32 bytes are a multiple of four, so
    // the set passes the length check.
    r->vpd.bytes = testsupport::pattern(32, 0xE7);
    r->vpd.set_length = 32;
    records_[port] = std::move(r);
  }

  // Throws for a port that was never filled. The reference stays good while other calls run, since
  // the records are allocated separately and are not replaced after SetUp().
  Records& rec(const std::string& port) { return *records_.at(port); }

  // Runs the call on the port; its back-end (or none) must be the only one
  // that touched an adapter, inside diagnostic mode, and the other adapters'
  // NVMs stay as they were.
  uint32_t run_alone(const Call& c, const std::string& port) {
    std::map<std::string, std::vector<uint8_t>> before;
    // The NVM copies are taken before the counts are cleared, so the counts cover the call under
    // test and nothing else.
    for (const std::string& p : kPorts) before[p] = nvm(p);
    clear_touches();
    const uint32_t rc = c.invoke(handle(port.c_str()), rec(port));
    for (const std::string& p : kPorts) {
      // Indexing adds a zero entry for a port that was not touched, so after this loop touches_ is
      // no longer empty even if nothing happened. A test that checks for emptiness must not do so
      // after run_alone() without clearing it.
      const familyports::Touches t = touches_[p];
      // The target port is exempt from the NVM comparison when it has a back-end, as a set may
      // write there. When it has none it falls in the other branch: OVmapiSetFLRCfg on eth5 must
      // leave all six adapters untouched, eth5 included.
      if (p == port && c.backend.count(port)) {
        EXPECT_GT(t.total, 0u) << "the back-end reached the adapter";
        // Equal counts mean that no access was made before diagnostic mode was entered or after it
        // was left.
        EXPECT_EQ(t.held, t.total) << "every access inside diagnostic mode";
      } else {
        EXPECT_EQ(t.total, 0u) << p << " was touched";
        EXPECT_EQ(nvm(p), before[p]) << p << "'s NVM changed";
      }
    }
    return rc;
  }

  // Every call on every port: the status of the port's back-end, or 36.
  // caller_holds: the test holds every adapter in diagnostic mode.
  void each_call_on_each_port(bool caller_holds) {
    for (const Call& c : calls()) {
      for (const std::string& port : kPorts) {
        SCOPED_TRACE(std::string(c.name) + " on " + port);
        auto it = c.backend.find(port);
        // A port missing from the row's map expects 36. OVmapiSetFLRCfg thus expects 201 on eth0
        // and 36 on the other five.
        EXPECT_EQ(run_alone(c, port), it == c.backend.end() ? 36u : it->second.status);
        EXPECT_EQ(held(port), caller_holds) << "diagnostic mode as it was before the call";
      }
    }
  }

  // Every served call on its port with the port broken: a failure, the
  // log read by check (when given).
  using LogCheck = std::function<void(const Call&, const Served&, uint32_t rc, const std::string& log)>;
  void each_call_failing(bool caller_holds, const LogCheck& check) {
    for (const Call& c : calls()) {
      // Just the ports with a back-end are broken; elsewhere the call is refused before it touches
      // the adapter, so a broken port would change nothing.
      for (const auto& [port, served] : c.backend) {
        SCOPED_TRACE(std::string(c.name) + " failing on " + port);
        // The faults of the previous round are lifted first, so one port at a time is broken.
        host_.clear_request_faults();
        host_.clear_file_faults();
        break_port(port);
        // Nothing between here and the matching get may leave the function: the test framework
        // allows one stderr capture at a time, and an unfinished one would upset the next round.
        testing::internal::CaptureStderr();
        const uint32_t rc = c.invoke(handle(port.c_str()), rec(port));
        const std::string log = testing::internal::GetCapturedStderr();
        // The exact status depends on the back-end and on the fault. The check callback receives
        // it and can compare it with the number in the log.
        EXPECT_NE(rc, 0u);
        // A caller passing nullptr gives an empty function, which tests false here; calling it
        // would throw.
        if (check) check(c, served, rc, log);
        EXPECT_EQ(held(port), caller_holds);
      }
    }
    // Leaves the ports working for whatever the test does next, such as giving back the diagnostic
    // mode it holds.
    host_.clear_request_faults();
    host_.clear_file_faults();
  }

  // Builds the expected text from the status actually returned. Shape 2 with 201 gives
  // "OVmapiSetFLRCfg() Set46020FLRCfg() failed (201)", while shape 3 names no back-end and gives
  // "OVmapiGet483XXFwInfo() return" and the number.
  static std::string failed_line(const Call& c, const char* backend, uint32_t rc) {
    if (c.shape == 3) return std::string(c.name) + "() return " + std::to_string(rc) + "\r\n";
    return std::string(c.name) + "() " + backend + "() failed (" + std::to_string(rc) + ")\r\n";
  }

  std::map<std::string, std::unique_ptr<Records>> records_;
};

TEST_F(NvramCfgTest, EachFamilyReachesItsBackEndInsideDiagnosticModeWithItsStatusPassedOn) {
  each_call_on_each_port(false);
}

TEST_F(NvramCfgTest, AFailingBackEndsStatusIsHandedBackUnderItsName) {
  // The tests that match log text call this before their first capture. The test of a caller
  // holding diagnostic mode passes no log check and does without it.
  restart_logging();
  each_call_failing(false, [](const Call& c, const Served& served, uint32_t rc, const std::string& log) {
    EXPECT_NE(log.find(failed_line(c, served.backend, rc)), std::string::npos) << log;
  });
}

TEST_F(NvramCfgTest, ACallerHoldingDiagnosticModeKeepsItAfterSuccessAndFailure) {
  // Held before the sweeps, so a call that left diagnostic mode on its way out would show at once
  // as held() turning false.
  for (const std::string& port : kPorts) ASSERT_EQ(OVmapiInitDiag(handle(port.c_str())), 0u);
  each_call_on_each_port(true);
  each_call_failing(true, nullptr);
  // Each hold must still be there to be given back after both sweeps, the failing one included.
  for (const std::string& port : kPorts) EXPECT_EQ(OVmapiUnInitDiag(handle(port.c_str())), 0u);
}

TEST_F(NvramCfgTest, ArgumentChecksFailBeforeTheHandleIsLookedAtAndAreLogged) {
  restart_logging();
  Records& r = rec("eth0");
  for (const Call& c : calls()) {
    // Each entry spoils one argument and keeps the rest valid. For OVmapiSetExtVPD the null buffer
    // comes with length 8, while lengths 0 and 6 come with a real buffer, so the log text shows
    // which check fired.
    for (const auto& [text, invoke] : c.bad) {
      SCOPED_TRACE(std::string(c.name) + ": " + text);
      testing::internal::CaptureStderr();
      EXPECT_EQ(invoke(kUnknownHandle, r), 5u);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find(std::string(c.name) + "() " + text + "\r\n"), std::string::npos) << log;
      // A failed lookup logs a line with this name, so its absence shows that the call ended at
      // the argument check.
      EXPECT_EQ(log.find("CanDoDiag"), std::string::npos) << "no lookup after a failed check";
      // Repeated with a handle that is known, so the 5 does not depend on the handle being bad.
      EXPECT_EQ(invoke(handle("eth0"), r), 5u);
    }
  }
  EXPECT_TRUE(touches_.empty());
}

TEST_F(NvramCfgTest, UnknownHandleGives4AndAnUninitialisedLibrary39) {
  // The records of a working port pass the argument checks, which leaves the handle, and later the
  // library's state, as the reason for the refusal.
  Records& r = rec("eth0");
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.invoke(kUnknownHandle, r), 4u);
  }
  // Taken while the library is still up, so the 39s below are for a handle that was good a moment
  // ago and not for an unknown one.
  const uint32_t h = handle("eth0");
  OVmapiUninitialize();
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.invoke(h, r), 39u);
  }
  EXPECT_TRUE(touches_.empty());
}

TEST_F(NvramCfgTest, FirmwareInventoryChecksTheFamilyBeforeTheRecord) {
  // The null record walks through the order of the checks: an unknown handle gives 4, a known one
  // of another family 36, and only a fourth-generation one gets as far as the record and gives 5.
  EXPECT_EQ(OVmapiGet483XXFwInfoEx(kUnknownHandle, nullptr), 4u);
  EXPECT_EQ(OVmapiGet483XXFwInfoEx(handle("eth0"), nullptr), 36u);
  EXPECT_EQ(OVmapiGet483XXFwInfoEx(handle("eth2"), nullptr), 5u);
  EXPECT_EQ(OVmapiGet483XXFwInfo(handle("eth0"), nullptr), 36u);
  EXPECT_EQ(OVmapiGet483XXFwInfo(handle("eth3"), nullptr), 5u);
  // The family check comes before diagnostic mode, so another process's
  // hold does not matter to a refused family.
  testsupport::DiagHolder other;
  ASSERT_EQ(other.hold(handle("eth0")), 0u);
  OV_FW_INFO_483XX_EX info{};
  // With a proper record and version, the 36 below can come from the family alone; had diagnostic
  // mode been tried first, the held adapter would have given 63.
  info.version = 6;
  EXPECT_EQ(OVmapiGet483XXFwInfoEx(handle("eth0"), &info), 36u);
  EXPECT_TRUE(touches_.empty());
}

TEST_F(NvramCfgTest, AnInterfaceThatIsNotUpGives255WithoutTouchingDiagnosticMode) {
  testsupport::DiagHolder other;
  // With the adapter busy and the interface query failing, two obstacles stand at once, and the
  // status tells which one a call met first.
  ASSERT_EQ(other.hold(handle("eth0")), 0u);
  host_.fail_request("", SIOCGIFADDR, EIO);  // the interface query cannot be made
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.name);
    const uint32_t rc = c.invoke(handle("eth0"), rec("eth0"));
    // 255 instead of 63 shows that the interface check runs before diagnostic mode is tried.
    if (c.shape == 1) {
      EXPECT_EQ(rc, 255u);
    } else if (c.shape == 2) {
      EXPECT_EQ(rc, 63u) << "no interface check: the busy adapter is what stops it";
    } else {
      // eth0 is not a fourth-generation port, so the firmware inventory calls stop at the family
      // check and meet neither obstacle.
      EXPECT_EQ(rc, 36u);
    }
  }
  EXPECT_TRUE(touches_.empty());
}

TEST_F(NvramCfgTest, AFamilyWithoutBackEndIsRefusedOnlyAfterDiagnosticModeWasEntered) {
  // The flumen line has no back-end for any of these calls.
  EXPECT_EQ(OVmapiSetFLRCfg(handle("eth5"), 1), 36u);
  // A family with back-ends for other calls is refused in the same way when this particular call
  // has none for it.
  EXPECT_EQ(OVmapiSetFLRCfg(handle("eth2"), 0), 36u);
  EXPECT_FALSE(held("eth5"));
  EXPECT_FALSE(held("eth2"));

  // Another process holds them: entering diagnostic mode fails first.
  testsupport::DiagHolder flumen, ardoe, velkx;
  ASSERT_EQ(flumen.hold(handle("eth5")), 0u);
  ASSERT_EQ(ardoe.hold(handle("eth2")), 0u);
  ASSERT_EQ(velkx.hold(handle("eth0")), 0u);
  for (const Call& c : calls()) {
    // These calls check the family before diagnostic mode, so on eth5 and eth0 they would give 36
    // and not 63.
    if (c.shape == 3) continue;
    SCOPED_TRACE(c.name);
    // The same port gives 36 when free and 63 when busy, which places the refusal after the entry
    // into diagnostic mode.
    EXPECT_EQ(c.invoke(handle("eth5"), rec("eth5")), 63u);
    EXPECT_EQ(c.invoke(handle("eth2"), rec("eth2")), 63u);
    EXPECT_EQ(c.invoke(handle("eth0"), rec("eth0")), 63u);
  }
  // Covers the two refusals at the top as well, since the counts were not cleared in between.
  EXPECT_TRUE(touches_.empty());
  flumen.release();
  // With the other process gone the 36 is back, so the 63 came from its hold and not from a
  // lasting change.
  EXPECT_EQ(OVmapiSetFLRCfg(handle("eth5"), 1), 36u);
}

TEST_F(NvramCfgTest, TheExtendedVpdLengthMustBeANonZeroMultipleOfFour) {
  // Long enough for the longest case; the shorter ones write its first bytes.
  const std::vector<uint8_t> image = testsupport::pattern(12, 0x3C);
  struct Case {
    uint32_t length;
    uint32_t status;
  } cases[] = {{0, 5}, {2, 5}, {4, 0}, {6, 5}, {8, 0}, {12, 0}};
  for (const char* port : {"eth0", "eth4"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(port) + " " + std::to_string(c.length));
      // Copied anew for each case, because the accepted lengths before it have already changed the
      // NVM.
      const std::vector<uint8_t> old = nvm(port);
      clear_touches();
      EXPECT_EQ(OVmapiSetExtVPD(handle(port), image.data(), c.length), c.status);
      if (c.status != 0) {
        EXPECT_EQ(touches_[port].total, 0u);
        EXPECT_EQ(nvm(port), old);
        continue;
      }
      // The image read back is what was written.
      std::vector<uint8_t> back(64, 0);
      // Goes in as the room of 64 bytes and comes back as the stored image's length, which must
      // match before the bytes are compared.
      uint32_t length = static_cast<uint32_t>(back.size());
      ASSERT_EQ(OVmapiGetExtVPD(handle(port), back.data(), &length), 0u);
      ASSERT_EQ(length, c.length);
      EXPECT_TRUE(std::equal(image.begin(), image.begin() + c.length, back.begin()));
    }
  }
}

TEST_F(NvramCfgTest, FcoeBootIsOfferedOnlyWhereTheFamilyHasFcoe) {
  // A busy adapter shows that the refusal comes before diagnostic mode.
  testsupport::DiagHolder velk, lynt;
  ASSERT_EQ(velk.hold(handle("eth1")), 0u);
  ASSERT_EQ(lynt.hold(handle("eth4")), 0u);
  // eth5 is not held by anyone. Other UBA sets on it end in 36 for want of a back-end, so 200 here
  // shows that the protocol is judged before the family's back-end is chosen.
  for (const char* port : {"eth1", "eth4", "eth5"}) {
    // A copy, so that the port's shared record keeps the protocol its adapter reported.
    OV_UBA_PARAMS p = rec(port).uba;
    p.version = 3;
    p.boot_prot = 5;  // FCoE
    EXPECT_EQ(OVmapiSetUBAParams(handle(port), &p), 200u) << port;
  }
  EXPECT_TRUE(touches_.empty());
  // eth1 is written to below and has to be free again; eth4 is not used any more and may stay
  // held.
  velk.release();

  struct Case {
    const char* port;
    uint32_t protocol;
  } cases[] = {{"eth1", 4}, {"eth0", 5}, {"eth2", 5}, {"eth3", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    OV_UBA_PARAMS p = rec(c.port).uba;
    p.boot_prot = c.protocol;
    ASSERT_EQ(OVmapiSetUBAParams(handle(c.port), &p), 0u);
    // A fresh record, so the protocol compared below can come from the adapter alone and not from
    // the record that was sent.
    OV_UBA_PARAMS back{};
    back.version = 3;
    ASSERT_EQ(OVmapiGetUBAParams(handle(c.port), &back), 0u);
    EXPECT_EQ(back.boot_prot, c.protocol) << "stored on the adapter";
  }
}

// An empty byte string counts as found in any NVM that is not empty, so callers must make sure
// that they search for something.
bool holds(const std::vector<uint8_t>& nvm, const std::vector<uint8_t>& bytes) {
  return std::search(nvm.begin(), nvm.end(), bytes.begin(), bytes.end()) != nvm.end();
}

// Each family's iSCSI boot block comes from its own NVM, and a new one
// lands there and reads back.
TEST_F(NvramCfgTest, EachFamilysIscsiBlockIsReadFromItsNvmAndANewOneLandsThere) {
  for (const char* port : {"eth0", "eth1", "eth2", "eth3", "eth4"}) {
    SCOPED_TRACE(port);
    const Records::Blob& got = rec(port).iscsi;
    // Without this an empty block would make the searches below succeed or fail for no useful
    // reason.
    ASSERT_GT(got.set_length, 0u);
    // Searches for the whole image as read, which on eth2 and eth3 includes the trailer that
    // set_length leaves out.
    EXPECT_TRUE(holds(nvm(port), {got.bytes.begin(), got.bytes.begin() + got.length}));
    // The seed uses the digit of the port's name as a character: for eth2 it is 0xA0 + 0x32 =
    // 0xD2. Each port thus gets a seed of its own.
    const std::vector<uint8_t> mine = testsupport::pattern(got.set_length, uint8_t(0xA0 + port[3]));
    // The new block must be absent beforehand, or finding it after the set would prove nothing.
    ASSERT_FALSE(holds(nvm(port), mine));
    ASSERT_EQ(OVmapiSetIscsiCfg(handle(port), mine.data(), got.set_length), 0u);
    EXPECT_TRUE(holds(nvm(port), mine));
    Records::Blob back;
    ASSERT_EQ(get_blob(OVmapiGetIscsiCfg, handle(port), back), 0u);
    // The set was given set_length bytes, yet the length read back is the original one: on eth2
    // and eth3 the 4 bytes of the trailer have been added again.
    EXPECT_EQ(back.length, got.length);
    // Compares as many bytes as were sent, so a trailer, which differs with the contents, stays
    // out of the comparison.
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), back.bytes.begin()));
  }
}

// A write that fails, whole or torn, leaves the old boot block on every family.
TEST_F(NvramCfgTest, AFailedBootBlockWriteLeavesTheOldBlock) {
  struct Kind {
    const char* what;
    // A pointer to member picks the iSCSI or FCoE block of whichever port's records are at hand,
    // so one loop serves both kinds.
    Records::Blob Records::*blob;
    uint32_t (*set)(uint32_t, const uint8_t*, uint32_t);
    uint32_t (*get)(uint32_t, uint8_t*, uint32_t*);
    std::vector<const char*> ports;
  } kinds[] = {{"iSCSI", &Records::iscsi, OVmapiSetIscsiCfg, OVmapiGetIscsiCfg, {"eth0", "eth1", "eth2", "eth3", "eth4"}},
               {"FCoE", &Records::fcoe, OVmapiSetFcoeCfg, OVmapiGetFcoeCfg, {"eth0", "eth2", "eth3"}}};
  for (const Kind& k : kinds) {
    for (const char* port : k.ports) {
      for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
        SCOPED_TRACE(std::string(k.what) + " " + port + " " + f.name);
        // The block as read in SetUp(). It serves as the reference for each fault in turn, since
        // no failed write may have changed what the adapter holds.
        const Records::Blob& old = rec(port).*k.blob;
        const std::vector<uint8_t> mine = testsupport::pattern(old.set_length, uint8_t(0xC0 + port[3]));
        // The loop variable hides the fixture's port() function, hence this->. The fault is armed
        // right before the set it is meant for, and partial tells a torn write from a whole
        // failure.
        this->port(port).nvm_owner().fail_nvm_write(1, EIO, f.partial);
        EXPECT_NE(k.set(handle(port), mine.data(), old.set_length), 0u);
        Records::Blob back;
        // The get must succeed and not merely return old bytes: the block has to be still usable
        // after the failed write.
        ASSERT_EQ(get_blob(k.get, handle(port), back), 0u);
        EXPECT_EQ(back.length, old.length);
        EXPECT_TRUE(std::equal(back.bytes.begin(), back.bytes.begin() + back.length, old.bytes.begin()));
      }
    }
  }
}

// The Rook reads its partitioning from nvm_cfg1, FinchP from the management
// processor's option store: each chip's record follows its own store.
TEST_F(NvramCfgTest, RookAndFinchPPartitioningComeFromTheirOwnStores) {
  // Puts FinchP's option store in single mode while the Rook's port stays partitioned, so the two
  // chips must give different answers.
  mcp("eth3").options[{familyports::kW8MfModeOption, 0}] = {familyports::kW8MfModeSingle, 0, 0, 0};
  for (auto [port, partitioned] : {std::pair{"eth2", true}, std::pair{"eth3", false}}) {
    SCOPED_TRACE(port);
    OV_NIC_PART_CFG_483XX part{};
    part.version = 8;
    // All bits start set, so the clear partitioned bit expected on eth3 must have been written by
    // the call.
    part.flags = ~0u;
    ASSERT_EQ(OVmapiGet483XXNicPartCfg(handle(port), &part), 0u);
    EXPECT_EQ((part.flags & OV_NIC_PART_FLAG_PARTITIONED) != 0, partitioned);
  }
}

TEST_F(NvramCfgTest, LogLinesNameTheCallAndTheFailingStep) {
  restart_logging();
  testing::internal::CaptureStderr();
  // Each call up to the capture's end supplies lines for the list below: this one the failing
  // back-end, eth5 the unsupported card, the unknown handle the failed lookup.
  EXPECT_EQ(OVmapiSetFLRCfg(handle("eth0"), rec("eth0").flr ^ 1), 201u);
  EXPECT_EQ(OVmapiSetFLRCfg(handle("eth5"), 1), 36u);
  EXPECT_EQ(OVmapiSetFLRCfg(kUnknownHandle, 1), 4u);
  // eth2 accepts FCoE, so this one call yields both the protocol line and the OK line.
  OV_UBA_PARAMS p = rec("eth2").uba;
  p.boot_prot = 5;
  EXPECT_EQ(OVmapiSetUBAParams(handle("eth2"), &p), 0u);
  EXPECT_EQ(OVmapiGetNivCfg(handle("eth0"), &rec("eth0").niv), 0u);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const char* line : {"Enter OVmapiSetFLRCfg()\r\n",
                           "OVmapiSetFLRCfg() Set46020FLRCfg() failed (201)\r\n",
                           "OVmapiSetFLRCfg() not supported NIC card\r\n",
                           "OVmapiSetFLRCfg() CanDoDiag() failed, return 4\r\n",
                           "OVmapiSetUBAParams() Set FCoE Protocol for  [6] NIC Type \r\n",
                           "OVmapiSetUBAParams() return OVMAPI_OK\r\n",
                           "OVmapiGetNivCfg() return OVMAPI_OK\r\n"}) {
    // Each line is searched for on its own, so the test fixes the wording and the \r\n endings but
    // not the order.
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace
