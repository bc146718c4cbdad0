// The DCB and DCBX calls: the null record before the handle, the family
// each call serves (storage functions included or not), the device check
// of the commit, and the back-end's status passed through.
#include <gtest/gtest.h>
#include <linux/sockios.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config_ports.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "ovmapi_dcb.h"
#include "settings/settings.h"
#include "sim/dcb_peer.h"

namespace {

using configtest::kUnknownHandle;

// eth6 is a storage function of family 483XX.
const std::vector<std::string> kPorts = {"eth0", "eth1", "eth2", "eth3", "eth4", "eth5", "eth6"};

struct Call {
  const char* name;
  const char* null_text;
  std::function<uint32_t(uint32_t, void*)> invoke;
  std::map<std::string, const char*> backend;  // ports not named get 36
  // The settings layer's own calls: what a version-0 record gets from them
  // on a served port (refused, or the driver's private request fails).
  uint32_t settings_answer = 0;
};

std::vector<Call> calls() {
  return {
      {"OVmapiCommitDcbxCfgParams", "pDcbxParams=NULL",
       [](uint32_t h, void* p) { return OVmapiCommitDcbxCfgParams(h, static_cast<OV_DCBX_CFG_PARAMS*>(p)); },
       {{"eth0", "CommitDcbxCfgParams"}}, 54},
      {"OVmapiSetDcbxCfgParams", "pDcbxParams=NULL",
       [](uint32_t h, void* p) { return OVmapiSetDcbxCfgParams(h, static_cast<OV_DCBX_CFG_PARAMS*>(p)); },
       {{"eth0", "SetDcbxCfgParams"}}, 54},
      {"OVmapiGetDcbxCfgParams", "pDcbxParams=NULL",
       [](uint32_t h, void* p) { return OVmapiGetDcbxCfgParams(h, static_cast<OV_DCBX_CFG_PARAMS*>(p)); },
       {{"eth0", "GetDcbxCfgParams"}, {"eth2", "GetDcbxCfgParams"}, {"eth3", "GetDcbxCfgParams"},
        {"eth6", "GetDcbxCfgParams"}}, 28},
      {"OVmapiGetDcbxParams", "pDcbxParams=NULL",
       [](uint32_t h, void* p) { return OVmapiGetDcbxParams(h, static_cast<OV_DCBX_PARAMS*>(p)); },
       {{"eth0", "GetDcbxParams"}, {"eth2", "GetDcbxParams"}, {"eth3", "GetDcbxParams"}}, 28},
      {"OVmapiGetLldpParams", "pLldpParams=NULL",
       [](uint32_t h, void* p) { return OVmapiGetLldpParams(h, static_cast<OV_LLDP_PARAMS*>(p)); },
       {{"eth0", "GetLldpParams"}}, 28},
      {"OVmapiSetDcbNvramCfg", "pDcbNvramCfg=NULL",
       [](uint32_t h, void* p) { return OVmapiSetDcbNvramCfg(h, static_cast<OV_DCB_NVRAM_CFG*>(p)); },
       {{"eth0", "SetDcbNvramCfg"}, {"eth2", "Set483XXDcbNvramCfg"}, {"eth3", "SetFinchPDcbNvramCfg"},
        {"eth6", "Set483XXDcbNvramCfg"}}},
      {"OVmapiGetDcbNvramCfg", "pDcbNvramCfg=NULL",
       [](uint32_t h, void* p) { return OVmapiGetDcbNvramCfg(h, static_cast<OV_DCB_NVRAM_CFG*>(p)); },
       {{"eth0", "GetDcbNvramCfg"}, {"eth2", "Get483XXDcbNvramCfg"}, {"eth3", "GetFinchPDcbNvramCfg"},
        {"eth6", "Get483XXDcbNvramCfg"}}},
  };
}

class DcbTest : public configtest::ConfigPorts {
 protected:
  void SetUp() override {
    ConfigPorts::SetUp();
    live("eth6")->flags |= OVMAPI_FLAG_FCOE_STORAGE;
    CONFIGTEST_RECORD(SetDcbNvramCfg);
    CONFIGTEST_RECORD(GetDcbNvramCfg);
    CONFIGTEST_RECORD(Set483XXDcbNvramCfg);
    CONFIGTEST_RECORD(SetFinchPDcbNvramCfg);
    CONFIGTEST_RECORD(Get483XXDcbNvramCfg);
    CONFIGTEST_RECORD(GetFinchPDcbNvramCfg);
  }
  void add_more_ports() override { add_port("0000:09:00.0", "eth6", "ardoe"); }
  sim::Adapter* adapter(const std::string& ifname) {
    for (const auto& a : host_.adapters())
      if (a->ifname == ifname) return a.get();
    return nullptr;
  }

  OV_DCB_NVRAM_CFG record_{1, 1};
  OV_DCBX_PARAMS dcbx_{};  // version 0
};

TEST_F(DcbTest, EachCallServesItsFamiliesAndPassesTheBackEndsStatusOn) {
  for (const Call& c : calls()) {
    if (c.settings_answer) {
      for (const std::string& port : kPorts) {
        SCOPED_TRACE(std::string(c.name) + " on " + port);
        const bool served = c.backend.count(port) != 0;
        EXPECT_EQ(c.invoke(handle(port.c_str()), &dcbx_), served ? c.settings_answer : 36u);
      }
      continue;
    }
    for (const std::string& port : kPorts) {
      for (uint32_t answer : {0u, 28u, 201u}) {
        SCOPED_TRACE(std::string(c.name) + " on " + port + " answering " + std::to_string(answer));
        calls_.clear();
        answer_ = answer;
        auto it = c.backend.find(port);
        EXPECT_EQ(c.invoke(handle(port.c_str()), &record_), it != c.backend.end() ? answer : 36u);
        EXPECT_EQ(calls_, it != c.backend.end() ? std::vector<std::string>{it->second}
                                                : std::vector<std::string>{})
            << "diagnostic mode is not used";
      }
    }
  }
}

TEST_F(DcbTest, ANullRecordGives5BeforeTheHandleIsLookedAt) {
  restart_logging();
  live("eth6")->flags |= OVMAPI_FLAG_FCOE_STORAGE;
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.invoke(kUnknownHandle, nullptr), 5u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(std::string(c.name) + "() " + c.null_text + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(c.invoke(kUnknownHandle, &record_), 4u);
  }
  const uint32_t h = handle("eth0");
  OVmapiUninitialize();
  for (const Call& c : calls()) EXPECT_EQ(c.invoke(h, &record_), 39u) << c.name;
  EXPECT_TRUE(calls_.empty());
}

TEST_F(DcbTest, CommitNeedsTheInterfaceUpOrTheFunctionInD0) {
  OV_DCBX_CFG_PARAMS* p = &dcbx_;  // the back-end refuses version 0 once reached
  EXPECT_EQ(OVmapiCommitDcbxCfgParams(handle("eth0"), p), 54u);
  EXPECT_EQ(live("eth0")->adapter.driver_loaded, 1u);

  host_.fail_request("", SIOCGIFADDR, EIO);  // the interface query cannot be made
  EXPECT_EQ(OVmapiCommitDcbxCfgParams(handle("eth0"), p), 54u) << "down, but in D0";
  EXPECT_EQ(live("eth0")->adapter.driver_loaded, 0u);

  adapter("eth0")->set_power_state(3);
  EXPECT_EQ(OVmapiCommitDcbxCfgParams(handle("eth0"), p), 255u);
  // The other calls do not ask.
  EXPECT_EQ(OVmapiSetDcbxCfgParams(handle("eth0"), p), 54u);
}

TEST_F(DcbTest, DcbxCallsReachThePortOverNetlink) {
  host_.add_dir("/opt");
  sim::DcbPeer peer(host_, {"/lib/x86_64-linux-gnu/libnl-3.so"});
  peer.ports["eth0"].cee.pfc[2] = 1;
  OV_DCBX_PARAMS p{};
  p.version = 4;
  EXPECT_EQ(OVmapiGetDcbxParams(handle("eth0"), &p), 0u);
  EXPECT_EQ(p.InfoSource, 1u);
  EXPECT_EQ(p.LocalPfcBitmap, 0x04u);
  p.DcbEnable = 1;
  p.OverwriteSettings = 1;
  p.AdminPfcBitmap = 0x81;
  EXPECT_EQ(OVmapiSetDcbxCfgParams(handle("eth0"), &p), 0u);
  EXPECT_EQ(OVmapiCommitDcbxCfgParams(handle("eth0"), &p), 0u);
  EXPECT_EQ(p.LocalPfcBitmap, 0x81u);
  OV_DCBX_PARAMS saved{};
  saved.version = 4;
  EXPECT_EQ(OVmapiGetDcbxCfgParams(handle("eth0"), &saved), 0u);
  EXPECT_EQ(saved.AdminPfcBitmap, 0x81u);
  EXPECT_EQ(saved.InfoSource, 1u);
  p.OverwriteSettings = 0;
  EXPECT_EQ(OVmapiCommitDcbxCfgParams(handle("eth0"), &p), 201u);
}

TEST_F(DcbTest, AReboot201IsTheResultOfANvramWriteButAFailureOfTheFinchPWrite) {
  restart_logging();
  answer_ = 201;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OVmapiSetDcbNvramCfg(handle("eth0"), &record_), 201u);
  EXPECT_EQ(OVmapiSetDcbNvramCfg(handle("eth3"), &record_), 201u);
  answer_ = 0;
  EXPECT_EQ(OVmapiSetDcbNvramCfg(handle("eth2"), &record_), 0u);
  EXPECT_EQ(OVmapiGetDcbNvramCfg(handle("eth3"), &record_), 0u);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const char* line : {"OVmapiSetDcbNvramCfg() return 201\r\n",
                           "OVmapiSetDcbNvramCfg() SetFinchPDcbNvramCfg() failed 201\r\n",
                           "OVmapiSetDcbNvramCfg() return 0\r\n",
                           "OVmapiGetDcbNvramCfg() return OVMAPI_OK\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("SetDcbNvramCfg() failed"), std::string::npos);
}

}  // namespace
