#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "ovmapi_sriov.h"
#include "stats_fixture.h"
#include "tests/support/stand_in.h"

namespace {

template <typename Fn>
using Fake = standin::ScopedStandIn<Fn>;

using Call = std::function<uint32_t(uint32_t handle)>;

// eth0 velkx (family 46020), eth1 ardoe (483XX), eth2 ardoe on a FinchP
// chip, eth3 velk (3410) and eth4 flumen. Every back-end call is recorded
// as "name interface arguments" and answers answer_.
class SriovTest : public statstest::StatsHost {
 protected:
  void SetUp() override {
    StatsHost::SetUp();
    add_port("0000:03:00.0", "eth0", "velkx");
    add_port("0000:04:00.0", "eth1", "ardoe");
    add_port("0000:05:00.0", "eth2", "ardoe");
    add_port("0000:06:00.0", "eth3", "velk");
    add_port("0000:07:00.0", "eth4", "flumen");
    host_.script_command({"which", "lspci"}, {0, "/usr/bin/lspci\n", true});
    start();
    live("eth2")->flags |= OVMAPI_FLAG_FINCHP;
  }

  uint32_t hit(const std::string& name, const ADAPTER_INFO* r, uint32_t a = 0, uint32_t b = 0) {
    seen_.push_back(name + " " + r->service_name + " " + std::to_string(a) + " " +
                    std::to_string(b));
    return answer_;
  }

  uint32_t answer_ = 3;
  std::vector<std::string> seen_;

  Fake<decltype(GetSRIOVVFStats)> f1_{
      "GetSRIOVVFStats", [this](ADAPTER_INFO* r, OV_SRIOV_SWITCH_STATS*, uint32_t cap,
                                _OV_SRIOV_VF_STATS*) { return hit("GetSRIOVVFStats", r, cap); }};
  Fake<decltype(Get483XXSRIOVVFStats)> f2_{
      "Get483XXSRIOVVFStats",
      [this](ADAPTER_INFO* r, OV_SRIOV_SWITCH_STATS*, uint32_t cap, _OV_SRIOV_VF_STATS*) {
        return hit("Get483XXSRIOVVFStats", r, cap);
      }};
  Fake<decltype(GetSRIOVVFInfo)> f3_{"GetSRIOVVFInfo",
                                     [this](ADAPTER_INFO* r, uint32_t* count, _OV_SRIOV_VF_INFO*) {
                                       return hit("GetSRIOVVFInfo", r, *count);
                                     }};
  Fake<decltype(Get483XXSRIOVVFInfo)> f4_{
      "Get483XXSRIOVVFInfo", [this](ADAPTER_INFO* r, uint32_t* count, _OV_SRIOV_VF_INFO*) {
        return hit("Get483XXSRIOVVFInfo", r, *count);
      }};
  Fake<decltype(GetSRIOVSwitchStats)> f5_{
      "GetSRIOVSwitchStats",
      [this](ADAPTER_INFO* r, OV_SRIOV_SWITCH_STATS*) { return hit("GetSRIOVSwitchStats", r); }};
  Fake<decltype(Get483XXSRIOVSwitchStats)> f6_{"Get483XXSRIOVSwitchStats",
                                               [this](ADAPTER_INFO* r, OV_SRIOV_SWITCH_STATS*) {
                                                 return hit("Get483XXSRIOVSwitchStats", r);
                                               }};
  Fake<decltype(GetSRIOVSwitchInfo)> f7_{
      "GetSRIOVSwitchInfo",
      [this](ADAPTER_INFO* r, _OV_SRIOV_SWITCH_INFO*) { return hit("GetSRIOVSwitchInfo", r); }};
  Fake<decltype(Get483XXSRIOVSwitchInfo)> f8_{"Get483XXSRIOVSwitchInfo",
                                              [this](ADAPTER_INFO* r, _OV_SRIOV_SWITCH_INFO*) {
                                                return hit("Get483XXSRIOVSwitchInfo", r);
                                              }};
  Fake<decltype(SetSRIOVforSF)> f9_{
      "SetSRIOVforSF",
      [this](ADAPTER_INFO* r, uint32_t e, uint32_t n) { return hit("SetSRIOVforSF", r, e, n); }};
  Fake<decltype(Set483XXSRIOVforSF)> f10_{"Set483XXSRIOVforSF",
                                          [this](ADAPTER_INFO* r, uint32_t e, uint32_t n) {
                                            return hit("Set483XXSRIOVforSF", r, e, n);
                                          }};
  Fake<decltype(SetFinchPSRIOVforSF)> f11_{"SetFinchPSRIOVforSF",
                                           [this](ADAPTER_INFO* r, uint32_t e, uint32_t n) {
                                             return hit("SetFinchPSRIOVforSF", r, e, n);
                                           }};
  Fake<decltype(GetSRIOVforSF)> f12_{
      "GetSRIOVforSF",
      [this](ADAPTER_INFO* r, uint32_t*, uint32_t*) { return hit("GetSRIOVforSF", r); }};
  Fake<decltype(GetSRIOVforSF483XX)> f13_{
      "GetSRIOVforSF483XX",
      [this](ADAPTER_INFO* r, uint32_t*, uint32_t*) { return hit("GetSRIOVforSF483XX", r); }};
  Fake<decltype(GetSRIOVforSFFinchP)> f14_{
      "GetSRIOVforSFFinchP",
      [this](ADAPTER_INFO* r, uint32_t*, uint32_t*) { return hit("GetSRIOVforSFFinchP", r); }};
  Fake<decltype(Set46020ResCfg)> f15_{
      "Set46020ResCfg", [this](ADAPTER_INFO* r, _OV_RES_CFG*) { return hit("Set46020ResCfg", r); }};
  Fake<decltype(Get46020ResCfg)> f16_{"Get46020ResCfg",
                                      [this](ADAPTER_INFO* r, _OV_RES_CFG*, ADAPTER_INFO* work) {
                                        return hit("Get46020ResCfg", r, work && work != r ? 1 : 0);
                                      }};
  Fake<decltype(W8_SFP_Decode_Cmd)> f17_{
      "W8_SFP_Decode_Cmd",
      [this](ADAPTER_INFO* r, _OV_SFP_DATA*) { return hit("W8_SFP_Decode_Cmd", r); }};
};

uint32_t res_words[16] = {3};
uint32_t vf_count = 16;

_OV_RES_CFG* res_cfg(uint32_t version) {
  res_words[0] = version;
  return reinterpret_cast<_OV_RES_CFG*>(res_words);
}

struct Dispatch {
  const char* call;
  Call run;
  // By interface: the back-end call expected ("" none) and the status.
  std::map<std::string, std::pair<std::string, uint32_t>> expected;
};

TEST_F(SriovTest, EachCallReachesTheBackEndOfItsFamilyAndPassesItsStatusOn) {
  auto vf_stats = [](uint32_t h) {
    return OVmapiGetSRIOVVFStats(h, reinterpret_cast<_OV_SRIOV_SWITCH_STATS*>(res_words), 12,
                                 reinterpret_cast<_OV_SRIOV_VF_STATS*>(res_words + 4));
  };
  auto vf_info = [](uint32_t h) {
    vf_count = 16;
    return OVmapiGetSRIOVVFInfo(h, &vf_count, reinterpret_cast<_OV_SRIOV_VF_INFO*>(res_words));
  };
  auto switch_stats = [](uint32_t h) {
    return OVmapiGetSRIOVSwitchStats(h, reinterpret_cast<_OV_SRIOV_SWITCH_STATS*>(res_words));
  };
  auto switch_info = [](uint32_t h) {
    return OVmapiGetSRIOVSwitchInfo(h, reinterpret_cast<_OV_SRIOV_SWITCH_INFO*>(res_words));
  };
  auto set_sf = [](uint32_t h) { return OVmapiSetSRIOVforSF(h, 1, 24); };
  auto get_sf = [](uint32_t h) {
    uint32_t e = 0, n = 0;
    return OVmapiGetSRIOVforSF(h, &e, &n);
  };
  auto set_res = [](uint32_t h) { return OVmapiSetResourceConfig(h, res_cfg(3)); };
  auto get_res = [](uint32_t h) { return OVmapiGetResourceConfig(h, res_cfg(3)); };
  auto sfp = [](uint32_t h) {
    return OVmapiGetDecodedSFPData(h, reinterpret_cast<_OV_SFP_DATA*>(res_words));
  };
  const std::pair<std::string, uint32_t> none36{"", 36};
  const std::vector<Dispatch> cases = {
      {"VF statistics",
       vf_stats,
       {{"eth0", {"GetSRIOVVFStats eth0 12 0", 3}},
        {"eth1", {"Get483XXSRIOVVFStats eth1 12 0", 3}},
        {"eth2", {"Get483XXSRIOVVFStats eth2 12 0", 3}},
        {"eth3", none36},
        {"eth4", none36}}},
      {"VF information",
       vf_info,
       {{"eth0", {"GetSRIOVVFInfo eth0 16 0", 3}},
        {"eth1", {"Get483XXSRIOVVFInfo eth1 16 0", 3}},
        {"eth3", none36}}},
      {"switch statistics",
       switch_stats,
       {{"eth0", {"GetSRIOVSwitchStats eth0 0 0", 3}},
        {"eth2", {"Get483XXSRIOVSwitchStats eth2 0 0", 3}},
        {"eth4", none36}}},
      {"switch information",
       switch_info,
       {{"eth0", {"GetSRIOVSwitchInfo eth0 0 0", 3}},
        {"eth1", {"Get483XXSRIOVSwitchInfo eth1 0 0", 3}},
        {"eth3", none36}}},
      {"SR-IOV setting",
       set_sf,
       {{"eth0", {"SetSRIOVforSF eth0 1 24", 3}},
        {"eth1", {"Set483XXSRIOVforSF eth1 1 24", 3}},
        {"eth2", {"SetFinchPSRIOVforSF eth2 1 24", 3}},
        {"eth3", none36}}},
      {"SR-IOV reading",
       get_sf,
       {{"eth0", {"GetSRIOVforSF eth0 0 0", 3}},
        {"eth1", {"GetSRIOVforSF483XX eth1 0 0", 3}},
        {"eth2", {"GetSRIOVforSFFinchP eth2 0 0", 3}},
        {"eth4", none36}}},
      {"resource setting",
       set_res,
       {{"eth0", {"Set46020ResCfg eth0 0 0", 3}}, {"eth1", none36}, {"eth3", {"", 200}}}},
      {"resource reading, with a work record",
       get_res,
       {{"eth0", {"Get46020ResCfg eth0 1 0", 3}}, {"eth2", none36}, {"eth3", {"", 200}}}},
      {"transceiver decode",
       sfp,
       {{"eth1", {"W8_SFP_Decode_Cmd eth1 0 0", 3}},
        {"eth2", {"W8_SFP_Decode_Cmd eth2 0 0", 3}},
        {"eth0", none36},
        {"eth3", none36}}},
  };
  for (const Dispatch& c : cases) {
    for (const auto& [ifname, want] : c.expected) {
      SCOPED_TRACE(std::string(c.call) + " on " + ifname);
      seen_.clear();
      EXPECT_EQ(c.run(handle(ifname.c_str())), want.second);
      if (want.first.empty())
        EXPECT_TRUE(seen_.empty());
      else
        EXPECT_EQ(seen_, std::vector<std::string>{want.first});
    }
  }
  answer_ = 0;
  EXPECT_EQ(set_sf(handle("eth2")), 0u);
  answer_ = 201;
  EXPECT_EQ(set_res(handle("eth0")), 201u) << "reboot required, passed on";
}

TEST_F(SriovTest, SriovReadsNeedLspciBeforeEvenTheHandleIsLookedAt) {
  const std::vector<Call> reads = {
      [](uint32_t h) { return OVmapiGetSRIOVVFStats(h, nullptr, 0, nullptr); },
      [](uint32_t h) { return OVmapiGetSRIOVVFInfo(h, &vf_count, nullptr); },
      [](uint32_t h) { return OVmapiGetSRIOVSwitchStats(h, nullptr); },
      [](uint32_t h) { return OVmapiGetSRIOVSwitchInfo(h, nullptr); },
  };
  for (const std::string& out : {std::string(), std::string("missing")}) {
    SCOPED_TRACE(out.empty() ? "prints nothing" : "not installed");
    host_.script_command({"which", "lspci"}, {1, "", out.empty()});
    for (const Call& r : reads) {
      EXPECT_EQ(r(0xFFFF), 8u);
      EXPECT_EQ(r(handle("eth0")), 8u);
    }
    EXPECT_TRUE(seen_.empty());
  }
  host_.script_command({"which", "lspci"}, {0, "/usr/bin/lspci\n", true});
  for (const Call& r : reads) EXPECT_EQ(r(0xFFFF), 4u);
}

TEST_F(SriovTest, VfCountFindsOffloadChildrenOnlyForRequestWordsAboveEight) {
  ADAPTER_INFO* child = add_child("eth0", OVMAPI_NIC_ISCSI_CHILD);
  ADAPTER_INFO* fcoe = add_child("eth0", OVMAPI_NIC_FCOE_CHILD);
  std::vector<std::string> read_from;
  uint32_t rc = 0;
  ORVN_STAND_IN(get_num_vf_vc, [&](ADAPTER_INFO* r, uint32_t* count) {
    read_from.push_back(r->service_name);
    if (rc == 0) *count = 24;
    return rc;
  });
  uint32_t request = 9, count = 5;
  EXPECT_EQ(OVmapiGetSRIOVVFVC(child->handle, &request, &count), 0u);
  EXPECT_EQ(count, 24u);
  EXPECT_EQ(OVmapiGetSRIOVVFVC(fcoe->handle, &request, &count), 0u);
  request = 8;
  EXPECT_EQ(OVmapiGetSRIOVVFVC(child->handle, &request, &count), 4u);
  EXPECT_EQ(read_from, (std::vector<std::string>{"host103", "host105"}));

  rc = 98;
  count = 5;
  EXPECT_EQ(OVmapiGetSRIOVVFVC(handle("eth1"), &request, &count), 0u);
  EXPECT_EQ(count, 0u) << "a failed read counts no virtual function";
  EXPECT_EQ(OVmapiGetSRIOVVFVC(handle("eth1"), nullptr, &count), 5u);
  EXPECT_EQ(OVmapiGetSRIOVVFVC(handle("eth1"), &request, nullptr), 5u);
}

TEST_F(SriovTest, ArgumentChecksOfTheSettingAndResourceCalls) {
  uint32_t e = 0, n = 0;
  EXPECT_EQ(OVmapiGetSRIOVforSF(0xFFFF, nullptr, &n), 5u) << "before the lookup";
  EXPECT_EQ(OVmapiGetSRIOVforSF(0xFFFF, &e, nullptr), 5u);
  EXPECT_EQ(OVmapiGetSRIOVforSF(0xFFFF, &e, &n), 4u);

  EXPECT_EQ(OVmapiGetResourceConfig(handle("eth0"), nullptr), 5u);
  EXPECT_EQ(OVmapiSetResourceConfig(handle("eth0"), nullptr), 5u);
  EXPECT_EQ(OVmapiGetResourceConfig(handle("eth0"), res_cfg(2)), 54u);
  EXPECT_EQ(OVmapiSetResourceConfig(handle("eth3"), res_cfg(4)), 54u) << "the version first";
  EXPECT_EQ(OVmapiGetResourceConfig(0xFFFF, nullptr), 4u) << "the lookup first";
  EXPECT_TRUE(seen_.empty());
}

TEST_F(SriovTest, ConfigMethodIsStoredOnlyWhenItWasRead) {
  uint32_t method = 77;
  EXPECT_EQ(OVmapiGetConfigMethod(handle("eth1"), &method), 0u) << "483XX: the read fails";
  EXPECT_EQ(method, 77u);
  uint32_t rc = 0;
  ORVN_STAND_IN(get_curr_config_method, [&](ADAPTER_INFO*, uint32_t* m) {
    *m = 9;
    return rc;
  });
  EXPECT_EQ(OVmapiGetConfigMethod(handle("eth0"), &method), 0u);
  EXPECT_EQ(method, 9u);
  method = 77;
  rc = 98;
  EXPECT_EQ(OVmapiGetConfigMethod(handle("eth0"), &method), 0u);
  EXPECT_EQ(method, 77u);
  EXPECT_EQ(OVmapiGetConfigMethod(handle("eth0"), nullptr), 5u);
  EXPECT_EQ(OVmapiGetConfigMethod(0xFFFF, &method), 4u);
}

TEST_F(SriovTest, LookupRefusalsOfEveryCall) {
  uint32_t w = 0, x = 0;
  const std::vector<std::pair<const char*, Call>> calls = {
      {"VFVC", [&](uint32_t h) { return OVmapiGetSRIOVVFVC(h, &w, &x); }},
      {"VF stats", [](uint32_t h) { return OVmapiGetSRIOVVFStats(h, nullptr, 0, nullptr); }},
      {"VF info", [](uint32_t h) { return OVmapiGetSRIOVVFInfo(h, &vf_count, nullptr); }},
      {"switch stats", [](uint32_t h) { return OVmapiGetSRIOVSwitchStats(h, nullptr); }},
      {"switch info", [](uint32_t h) { return OVmapiGetSRIOVSwitchInfo(h, nullptr); }},
      {"set SR-IOV", [](uint32_t h) { return OVmapiSetSRIOVforSF(h, 1, 8); }},
      {"get SR-IOV", [&](uint32_t h) { return OVmapiGetSRIOVforSF(h, &w, &x); }},
      {"set resources", [](uint32_t h) { return OVmapiSetResourceConfig(h, res_cfg(3)); }},
      {"get resources", [](uint32_t h) { return OVmapiGetResourceConfig(h, res_cfg(3)); }},
      {"SFP", [](uint32_t h) { return OVmapiGetDecodedSFPData(h, nullptr); }},
      {"config method", [&](uint32_t h) { return OVmapiGetConfigMethod(h, &w); }},
  };
  for (const auto& c : calls) EXPECT_EQ(c.second(0xFFFF), 4u) << c.first;
  mgmttest::reset_library();
  for (const auto& c : calls) EXPECT_EQ(c.second(1), 39u) << c.first;
  EXPECT_TRUE(seen_.empty());
}

TEST_F(SriovTest, TheCallsThatServeNothingAnswer200) {
  uint8_t b[8] = {};
  EXPECT_EQ(OVmapiGetISCSIConfig2(handle("eth0"), b, b), 200u);
  EXPECT_EQ(OVmapiSetISCSIConfig2(handle("eth0"), b, 8), 200u);
  EXPECT_EQ(OVmapiGetISCSIRuntimeIPCount(nullptr, 0), 200u);
  EXPECT_EQ(OVmapiGetISCSIRuntimeIP(nullptr, 0, nullptr, 0), 200u);
  EXPECT_EQ(OVmapiWriteFirmware2(0, 0, nullptr, 0, nullptr, 0), 200u);
  EXPECT_EQ(OVmapiReadFirmware2(0xFFFF, 4, b, 8, b, 1), 200u);
  mgmttest::reset_library();
  EXPECT_EQ(OVmapiWriteFirmware2(1, 0, b, 8, nullptr, 0), 200u);
}

}  // namespace
