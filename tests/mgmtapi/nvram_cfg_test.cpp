// The NVRAM configuration block calls: argument checks before the handle,
// the interface check, diagnostic mode around the back-end (kept when the
// caller holds it), the family's back-end with its status passed through,
// and 36 only after diagnostic mode was entered.
#include <gtest/gtest.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config_ports.h"
#include "family2130/family2130.h"
#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "ov_fw_info_483xx_ex.h"
#include "ovmapi_nvram_cfg.h"
#include "tests/support/diag_holder.h"

namespace {

using configtest::kUnknownHandle;

const std::vector<std::string> kPorts = {"eth0", "eth1", "eth2", "eth3", "eth4", "eth5"};

// Caller records: the calls hand them on without looking inside (but for
// the boot protocol of the boot-agent record).
struct Records {
  uint32_t words[64] = {1};
  uint8_t bytes[64] = {};
  uint32_t length = 8;
  OV_FW_INFO_483XX_EX fw_ex{};
  template <typename T>
  T* as() { return reinterpret_cast<T*>(words); }
};

struct Call {
  const char* name;
  int shape;        // 1 needs the interface, 2 does not, 3 the firmware inventory
  std::function<uint32_t(uint32_t, Records&)> invoke;
  // Back-end by port; a port that is not named gets 36.
  std::map<std::string, const char*> backend;
  // Argument checks in their order: the log text and the call that fails it.
  std::vector<std::pair<std::string, std::function<uint32_t(uint32_t, Records&)>>> bad;
};

std::vector<Call> calls() {
  using R = Records;
  return {
      {"OVmapiSetVLANTableCfg", 1, [](uint32_t h, R& r) { return OVmapiSetVLANTableCfg(h, r.as<OV_VLAN_TABLE_CFG>()); },
       {{"eth0", "Set46020NicVLanCfg"}},
       {{"pVlanTable=NULL", [](uint32_t h, R&) { return OVmapiSetVLANTableCfg(h, nullptr); }}}},
      {"OVmapiGetVLANTableCfg", 1, [](uint32_t h, R& r) { return OVmapiGetVLANTableCfg(h, r.as<OV_VLAN_TABLE_CFG>()); },
       {{"eth0", "Get46020NicVLanCfg"}},
       {{"pVlanTable=NULL", [](uint32_t h, R&) { return OVmapiGetVLANTableCfg(h, nullptr); }}}},
      {"OVmapiGet483XXFwInfoEx", 3, [](uint32_t h, R& r) { return OVmapiGet483XXFwInfoEx(h, &r.fw_ex); },
       {{"eth2", "Get483XXFwInfoEx"}, {"eth3", "Get483XXFwInfoEx"}},
       {}},
      {"OVmapiGet483XXFwInfo", 3, [](uint32_t h, R& r) { return OVmapiGet483XXFwInfo(h, r.as<OV_FW_INFO_483XX>()); },
       {{"eth2", "Get483XXFwInfo"}, {"eth3", "Get483XXFwInfo"}},
       {}},
      {"OVmapiSet483XXNicPartCfg", 2, [](uint32_t h, R& r) { return OVmapiSet483XXNicPartCfg(h, r.as<OV_NIC_PART_CFG_483XX>()); },
       {{"eth2", "Set483XXNicPartCfg"}, {"eth3", "SetFinchPNicPartCfg"}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiSet483XXNicPartCfg(h, nullptr); }}}},
      {"OVmapiGet483XXNicPartCfg", 2, [](uint32_t h, R& r) { return OVmapiGet483XXNicPartCfg(h, r.as<OV_NIC_PART_CFG_483XX>()); },
       {{"eth2", "Get483XXNicPartCfg"}, {"eth3", "GetFinchPNicPartCfg"}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiGet483XXNicPartCfg(h, nullptr); }}}},
      {"OVmapiSetFLRCfg", 2, [](uint32_t h, R&) { return OVmapiSetFLRCfg(h, 1); },
       {{"eth0", "Set46020FLRCfg"}},
       {}},
      {"OVmapiGetFLRCfg", 2, [](uint32_t h, R& r) { return OVmapiGetFLRCfg(h, r.words); },
       {{"eth0", "Get46020FLRCfg"}},
       {{"pFLRCfg=NULL", [](uint32_t h, R&) { return OVmapiGetFLRCfg(h, nullptr); }}}},
      {"OVmapiGetNivPortProfile", 2, [](uint32_t h, R& r) { return OVmapiGetNivPortProfile(h, r.as<OV_NIV_PORT_PROFILE>()); },
       {{"eth0", "GetNivPortProfile"}},
       {{"pNivProfile=NULL", [](uint32_t h, R&) { return OVmapiGetNivPortProfile(h, nullptr); }}}},
      {"OVmapiSetNivCfg", 2, [](uint32_t h, R& r) { return OVmapiSetNivCfg(h, r.as<OV_NIV_CFG>()); },
       {{"eth0", "Set46020NivCfg"}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiSetNivCfg(h, nullptr); }}}},
      {"OVmapiGetNivCfg", 2, [](uint32_t h, R& r) { return OVmapiGetNivCfg(h, r.as<OV_NIV_CFG>()); },
       {{"eth0", "Get46020NivCfg"}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiGetNivCfg(h, nullptr); }}}},
      {"OVmapiSetExtVPD", 2, [](uint32_t h, R& r) { return OVmapiSetExtVPD(h, r.bytes, 8); },
       {{"eth0", "Set46020ExtVpd"}},
       {{"pBuf == NULL", [](uint32_t h, R&) { return OVmapiSetExtVPD(h, nullptr, 8); }},
        {"uLen == 0", [](uint32_t h, R& r) { return OVmapiSetExtVPD(h, r.bytes, 0); }},
        {"invalid 'uLen' 6", [](uint32_t h, R& r) { return OVmapiSetExtVPD(h, r.bytes, 6); }}}},
      // A null buffer is the length query: it reaches the back-end.
      {"OVmapiGetExtVPD", 2, [](uint32_t h, R& r) { return OVmapiGetExtVPD(h, nullptr, &r.length); },
       {{"eth0", "Get46020ExtVpd"}},
       {{"pLen == NULL", [](uint32_t h, R& r) { return OVmapiGetExtVPD(h, r.bytes, nullptr); }}}},
      {"OVmapiSetNicPartCfg", 1, [](uint32_t h, R& r) { return OVmapiSetNicPartCfg(h, r.as<OV_NIC_PART_CFG>()); },
       {{"eth0", "Set46020NicPartCfg"}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiSetNicPartCfg(h, nullptr); }}}},
      {"OVmapiGetNicPartCfg", 1, [](uint32_t h, R& r) { return OVmapiGetNicPartCfg(h, r.as<OV_NIC_PART_CFG>()); },
       {{"eth0", "Get46020NicPartCfg"}},
       {{"pNicPart=NULL", [](uint32_t h, R&) { return OVmapiGetNicPartCfg(h, nullptr); }}}},
      {"OVmapiConfigNicPartMAC", 1, [](uint32_t h, R&) { return OVmapiConfigNicPartMAC(h); },
       {{"eth0", "ConfigNicPartMAC"}},
       {}},
      {"OVmapiSetUBAParams", 1, [](uint32_t h, R& r) { return OVmapiSetUBAParams(h, r.as<OV_UBA_PARAMS>()); },
       {{"eth1", "Set3410UbaCfg"}, {"eth0", "Set46020UbaCfg"},
        {"eth2", "Set483XXUbaCfg"}, {"eth3", "SetFinchPUbaCfg"}},
       {{"pUbaParams=NULL", [](uint32_t h, R&) { return OVmapiSetUBAParams(h, nullptr); }}}},
      {"OVmapiGetUBAParams", 1, [](uint32_t h, R& r) { return OVmapiGetUBAParams(h, r.as<OV_UBA_PARAMS>()); },
       {{"eth1", "Get3410UbaCfg"}, {"eth0", "Get46020UbaCfg"},
        {"eth2", "Get483XXUbaCfg"}, {"eth3", "Get483XXFinchPUbaCfg"}},
       {{"pUbaParams=NULL", [](uint32_t h, R&) { return OVmapiGetUBAParams(h, nullptr); }}}},
      {"OVmapiSetFcoeCfg", 1, [](uint32_t h, R& r) { return OVmapiSetFcoeCfg(h, r.bytes, 8); },
       {{"eth0", "Set46020FcoeCfg"}, {"eth2", "Set483XXFcoeCfg"}, {"eth3", "Set483XXFcoeCfg"}},
       {{"pBuf == NULL", [](uint32_t h, R&) { return OVmapiSetFcoeCfg(h, nullptr, 8); }}}},
      {"OVmapiGetFcoeCfg", 1, [](uint32_t h, R& r) { return OVmapiGetFcoeCfg(h, r.bytes, &r.length); },
       {{"eth0", "Get46020FcoeCfg"}, {"eth2", "Get483XXFcoeCfg"}, {"eth3", "Get483XXFcoeCfg"}},
       {{"pLen == NULL", [](uint32_t h, R& r) { return OVmapiGetFcoeCfg(h, r.bytes, nullptr); }}}},
      {"OVmapiSetIscsiCfg", 1, [](uint32_t h, R& r) { return OVmapiSetIscsiCfg(h, r.bytes, 8); },
       {{"eth1", "Set3410IscsiCfg"}, {"eth0", "Set46020IscsiCfg"},
        {"eth2", "Set483XXIscsiCfg"}, {"eth3", "Set483XXIscsiCfg"}},
       {{"pBuf == NULL", [](uint32_t h, R&) { return OVmapiSetIscsiCfg(h, nullptr, 8); }}}},
      {"OVmapiGetIscsiCfg", 1, [](uint32_t h, R& r) { return OVmapiGetIscsiCfg(h, r.bytes, &r.length); },
       {{"eth1", "Get3410IscsiCfg"}, {"eth0", "Get46020IscsiCfg"},
        {"eth2", "Get483XXIscsiCfg"}, {"eth3", "Get483XXIscsiCfg"}},
       {{"pLen == NULL", [](uint32_t h, R& r) { return OVmapiGetIscsiCfg(h, r.bytes, nullptr); }}}},
  };
}

class NvramCfgTest : public configtest::ConfigPorts {
 protected:
  void SetUp() override {
    ConfigPorts::SetUp();
    CONFIGTEST_RECORD(Set46020NicVLanCfg);
    CONFIGTEST_RECORD(Get46020NicVLanCfg);
    CONFIGTEST_RECORD(Get483XXFwInfoEx);
    CONFIGTEST_RECORD(Get483XXFwInfo);
    CONFIGTEST_RECORD(Set483XXNicPartCfg);
    CONFIGTEST_RECORD(SetFinchPNicPartCfg);
    CONFIGTEST_RECORD(Get483XXNicPartCfg);
    CONFIGTEST_RECORD(GetFinchPNicPartCfg);
    CONFIGTEST_RECORD(Set46020FLRCfg);
    CONFIGTEST_RECORD(Get46020FLRCfg);
    CONFIGTEST_RECORD(GetNivPortProfile);
    CONFIGTEST_RECORD(Set46020NivCfg);
    CONFIGTEST_RECORD(Get46020NivCfg);
    CONFIGTEST_RECORD(Set46020ExtVpd);
    CONFIGTEST_RECORD(Get46020ExtVpd);
    CONFIGTEST_RECORD(Set46020NicPartCfg);
    CONFIGTEST_RECORD(Get46020NicPartCfg);
    CONFIGTEST_RECORD(ConfigNicPartMAC);
    CONFIGTEST_RECORD(Set3410UbaCfg);
    CONFIGTEST_RECORD(Set46020UbaCfg);
    CONFIGTEST_RECORD(Set483XXUbaCfg);
    CONFIGTEST_RECORD(SetFinchPUbaCfg);
    CONFIGTEST_RECORD(Get3410UbaCfg);
    CONFIGTEST_RECORD(Get46020UbaCfg);
    CONFIGTEST_RECORD(Get483XXUbaCfg);
    CONFIGTEST_RECORD(Get483XXFinchPUbaCfg);
    CONFIGTEST_RECORD(Set46020FcoeCfg);
    CONFIGTEST_RECORD(Set483XXFcoeCfg);
    CONFIGTEST_RECORD(Get46020FcoeCfg);
    CONFIGTEST_RECORD(Get483XXFcoeCfg);
    CONFIGTEST_RECORD(Set3410IscsiCfg);
    CONFIGTEST_RECORD(Set46020IscsiCfg);
    CONFIGTEST_RECORD(Set483XXIscsiCfg);
    CONFIGTEST_RECORD(Get3410IscsiCfg);
    CONFIGTEST_RECORD(Get46020IscsiCfg);
    CONFIGTEST_RECORD(Get483XXIscsiCfg);
  }

  std::vector<std::string> expected_calls(const Call& c, const std::string& port) {
    auto it = c.backend.find(port);
    if (it == c.backend.end()) return {};
    return {std::string(it->second) + "+diag"};
  }
};

TEST_F(NvramCfgTest, EachFamilyReachesItsBackEndInsideDiagnosticModeWithItsStatusPassedOn) {
  Records rec;
  for (const Call& c : calls()) {
    for (const std::string& port : kPorts) {
      for (uint32_t answer : {0u, 201u, 3u}) {
        SCOPED_TRACE(std::string(c.name) + " on " + port + " answering " + std::to_string(answer));
        calls_.clear();
        answer_ = answer;
        const bool served = c.backend.count(port) != 0;
        EXPECT_EQ(c.invoke(handle(port.c_str()), rec), served ? answer : 36u);
        EXPECT_EQ(calls_, expected_calls(c, port));
        EXPECT_FALSE(held(port)) << "diagnostic mode is left on every path";
      }
    }
  }
}

TEST_F(NvramCfgTest, ArgumentChecksFailBeforeTheHandleIsLookedAtAndAreLogged) {
  restart_logging();
  Records rec;
  for (const Call& c : calls()) {
    for (const auto& [text, invoke] : c.bad) {
      SCOPED_TRACE(std::string(c.name) + ": " + text);
      testing::internal::CaptureStderr();
      EXPECT_EQ(invoke(kUnknownHandle, rec), 5u);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find(std::string(c.name) + "() " + text + "\r\n"), std::string::npos) << log;
      EXPECT_EQ(log.find("CanDoDiag"), std::string::npos) << "no lookup after a failed check";
      EXPECT_EQ(invoke(handle("eth0"), rec), 5u);
    }
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(NvramCfgTest, UnknownHandleGives4AndAnUninitialisedLibrary39) {
  Records rec;
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.invoke(kUnknownHandle, rec), 4u);
  }
  const uint32_t h = handle("eth0");
  OVmapiUninitialize();
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.invoke(h, rec), 39u);
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(NvramCfgTest, FirmwareInventoryChecksTheFamilyBeforeTheRecord) {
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
  EXPECT_EQ(OVmapiGet483XXFwInfoEx(handle("eth0"), &info), 36u);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(NvramCfgTest, AnInterfaceThatIsNotUpGives255WithoutTouchingDiagnosticMode) {
  Records rec;
  testsupport::DiagHolder other;
  ASSERT_EQ(other.hold(handle("eth0")), 0u);
  host_.fail_request("", SIOCGIFADDR, EIO);  // the interface query cannot be made
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    const uint32_t rc = c.invoke(handle("eth0"), rec);
    if (c.shape == 1) {
      EXPECT_EQ(rc, 255u);
    } else if (c.shape == 2) {
      EXPECT_EQ(rc, 63u) << "no interface check: the busy adapter is what stops it";
    } else {
      EXPECT_EQ(rc, 36u);
    }
    EXPECT_TRUE(calls_.empty());
  }
}

TEST_F(NvramCfgTest, ACallerHoldingDiagnosticModeKeepsItAfterSuccessAndFailure) {
  Records rec;
  for (const std::string& port : kPorts) ASSERT_EQ(OVmapiInitDiag(handle(port.c_str())), 0u);
  for (const Call& c : calls()) {
    for (const std::string& port : kPorts) {
      for (uint32_t answer : {0u, 58u}) {
        SCOPED_TRACE(std::string(c.name) + " on " + port);
        calls_.clear();
        answer_ = answer;
        const bool served = c.backend.count(port) != 0;
        EXPECT_EQ(c.invoke(handle(port.c_str()), rec), served ? answer : 36u);
        EXPECT_EQ(calls_, expected_calls(c, port));
        EXPECT_TRUE(held(port));
      }
    }
  }
  for (const std::string& port : kPorts) EXPECT_EQ(OVmapiUnInitDiag(handle(port.c_str())), 0u);
}

TEST_F(NvramCfgTest, AFamilyWithoutBackEndIsRefusedOnlyAfterDiagnosticModeWasEntered) {
  Records rec;
  // The flumen line has no back-end for any of these calls.
  EXPECT_EQ(OVmapiSetFLRCfg(handle("eth5"), 1), 36u);
  EXPECT_EQ(OVmapiSetFLRCfg(handle("eth2"), 0), 36u);
  EXPECT_FALSE(held("eth5"));
  EXPECT_FALSE(held("eth2"));

  // Another process holds them: entering diagnostic mode fails first.
  testsupport::DiagHolder flumen, ardoe, velkx;
  ASSERT_EQ(flumen.hold(handle("eth5")), 0u);
  ASSERT_EQ(ardoe.hold(handle("eth2")), 0u);
  ASSERT_EQ(velkx.hold(handle("eth0")), 0u);
  for (const Call& c : calls()) {
    if (c.shape == 3) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.invoke(handle("eth5"), rec), 63u);
    EXPECT_EQ(c.invoke(handle("eth2"), rec), 63u);
    EXPECT_EQ(c.invoke(handle("eth0"), rec), 63u);
  }
  EXPECT_TRUE(calls_.empty());
  flumen.release();
  EXPECT_EQ(OVmapiSetFLRCfg(handle("eth5"), 1), 36u);
}

TEST_F(NvramCfgTest, TheExtendedVpdLengthMustBeANonZeroMultipleOfFour) {
  uint8_t image[12] = {};
  struct Case {
    uint32_t length;
    uint32_t status;
  } cases[] = {{0, 5}, {2, 5}, {4, 0}, {6, 5}, {8, 0}, {12, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    calls_.clear();
    EXPECT_EQ(OVmapiSetExtVPD(handle("eth0"), image, c.length), c.status);
    EXPECT_EQ(calls_.size(), c.status == 0 ? 1u : 0u);
  }
}

TEST_F(NvramCfgTest, FcoeBootIsOfferedOnlyWhereTheFamilyHasFcoe) {
  uint32_t params[16] = {3, 1, 5};  // version 3, enabled, FCoE
  OV_UBA_PARAMS* p = reinterpret_cast<OV_UBA_PARAMS*>(params);
  // A busy adapter shows that the refusal comes before diagnostic mode.
  testsupport::DiagHolder velk, lynt;
  ASSERT_EQ(velk.hold(handle("eth1")), 0u);
  ASSERT_EQ(lynt.hold(handle("eth4")), 0u);
  EXPECT_EQ(OVmapiSetUBAParams(handle("eth1"), p), 200u);
  EXPECT_EQ(OVmapiSetUBAParams(handle("eth4"), p), 200u);
  EXPECT_EQ(OVmapiSetUBAParams(handle("eth5"), p), 200u);
  EXPECT_TRUE(calls_.empty());
  velk.release();

  params[2] = 4;  // iSCSI
  EXPECT_EQ(OVmapiSetUBAParams(handle("eth1"), p), 0u);
  params[2] = 5;
  EXPECT_EQ(OVmapiSetUBAParams(handle("eth0"), p), 0u);
  EXPECT_EQ(OVmapiSetUBAParams(handle("eth3"), p), 0u);
  EXPECT_EQ(calls_, (std::vector<std::string>{"Set3410UbaCfg+diag", "Set46020UbaCfg+diag",
                                              "SetFinchPUbaCfg+diag"}));
}

TEST_F(NvramCfgTest, LogLinesNameTheCallAndTheFailingStep) {
  restart_logging();
  answer_ = 201;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OVmapiSetFLRCfg(handle("eth0"), 1), 201u);
  EXPECT_EQ(OVmapiSetFLRCfg(handle("eth5"), 1), 36u);
  EXPECT_EQ(OVmapiSetFLRCfg(kUnknownHandle, 1), 4u);
  uint32_t params[16] = {3, 1, 5};
  EXPECT_EQ(OVmapiSetUBAParams(handle("eth2"), reinterpret_cast<OV_UBA_PARAMS*>(params)), 201u);
  answer_ = 0;
  EXPECT_EQ(OVmapiGetNivCfg(handle("eth0"), reinterpret_cast<OV_NIV_CFG*>(params)), 0u);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const char* line : {"Enter OVmapiSetFLRCfg()\r\n",
                           "OVmapiSetFLRCfg() Set46020FLRCfg() failed (201)\r\n",
                           "OVmapiSetFLRCfg() not supported NIC card\r\n",
                           "OVmapiSetFLRCfg() CanDoDiag() failed, return 4\r\n",
                           "OVmapiSetUBAParams() Set FCoE Protocol for  [6] NIC Type \r\n",
                           "OVmapiGetNivCfg() return OVMAPI_OK\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

}  // namespace
