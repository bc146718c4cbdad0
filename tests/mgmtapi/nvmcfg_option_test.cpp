// The nvm-cfg option calls: the caller's diagnostic mode, the factory
// restore before the family check, and the choice between the legacy and
// the option-list path by chip kind and driver version.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config_ports.h"
#include "family483xx/family483xx.h"
#include "ovmapi_nvmcfg_option.h"
#include "settings/settings.h"

namespace {

using configtest::kChipFlags;
using configtest::kUnknownHandle;

class NvmCfgOptionTest : public configtest::ConfigPorts {
 protected:
  void SetUp() override {
    ConfigPorts::SetUp();
    CONFIGTEST_RECORD(ov_legacy_get_nvm_cfg_length_list);
    CONFIGTEST_RECORD(ov_legacy_get_nvm_cfg_list);
    CONFIGTEST_RECORD(ov_legacy_set_nvm_cfg_list);
    CONFIGTEST_RECORD(ov_finchp_get_nvm_cfg_option_length_list);
    CONFIGTEST_RECORD(ov_finchp_get_nvm_cfg_list);
    CONFIGTEST_RECORD(ov_finchp_set_nvm_cfg_list);
    fake<decltype(ov_finchp_restore_nvm_cfg_default)>(
        "ov_finchp_restore_nvm_cfg_default",
        [this](ADAPTER_INFO* r) { return note("ov_finchp_restore_nvm_cfg_default", r) + restore_status_; });
    for (const char* port : {"eth0", "eth2", "eth3"}) ASSERT_EQ(OVmapiInitDiag(handle(port)), 0u);
    lengths_.resize(2);
    values_.resize(2);
    for (auto& r : lengths_) r.version = 1;
    for (auto& r : values_) r.version = 1;
  }
  void TearDown() override {
    for (const char* port : {"eth0", "eth2", "eth3"}) OVmapiUnInitDiag(handle(port));
    ConfigPorts::TearDown();
  }

  void chip(uint32_t flag) { live("eth2")->flags = (live("eth2")->flags & ~kChipFlags) | flag; }

  // The three calls on two rows.
  std::vector<std::function<uint32_t(uint32_t)>> three_calls() {
    return {[this](uint32_t h) { return OVmapiGetNvmCFGOptionsLength(h, 2, lengths_.data()); },
            [this](uint32_t h) { return OVmapiGetNvmCFGOptions(h, 2, values_.data()); },
            [this](uint32_t h) { return OVmapiSetNvmCFGOptions(h, 2, values_.data()); }};
  }

  // The driver version the version gates read from the record.
  void driver_version(const char* port, uint32_t major, uint32_t minor, uint32_t build) {
    ADAPTER_INFO* r = live(port);
    r->drv_ver_major = major;
    r->drv_ver_minor = minor;
    r->drv_ver_build = build;
  }

  uint32_t restore_status_ = 0;
  std::vector<OV_NVM_CFG_OPTION_LEN> lengths_;
  std::vector<OV_NVM_CFG_OPTION> values_;
};

TEST_F(NvmCfgOptionTest, TheCallerMustHoldDiagnosticMode) {
  for (const char* port : {"eth0", "eth2", "eth3"}) ASSERT_EQ(OVmapiUnInitDiag(handle(port)), 0u);
  values_.resize(1);
  values_[0].default_cfg = 1;  // not even the factory restore
  for (auto& call : three_calls()) EXPECT_EQ(call(handle("eth2")), 79u);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth0"), 1, values_.data()), 79u);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(kUnknownHandle, 1, values_.data()), 4u);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(held("eth2")) << "the calls never enter diagnostic mode themselves";
}

TEST_F(NvmCfgOptionTest, NullRowsGive5AndOtherFamiliesGive36) {
  EXPECT_EQ(OVmapiGetNvmCFGOptionsLength(handle("eth2"), 1, nullptr), 5u);
  EXPECT_EQ(OVmapiGetNvmCFGOptions(handle("eth2"), 1, nullptr), 5u);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth2"), 1, nullptr), 5u);
  for (auto& call : three_calls()) EXPECT_EQ(call(handle("eth0")), 36u);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(held("eth0"));
}

TEST_F(NvmCfgOptionTest, ThePathFollowsTheChipAndTheDriverVersion) {
  const std::vector<std::string> legacy = {"ov_legacy_get_nvm_cfg_length_list+diag",
                                           "ov_legacy_get_nvm_cfg_list+diag",
                                           "ov_legacy_set_nvm_cfg_list+diag"};
  const std::vector<std::string> option_list = {"ov_finchp_get_nvm_cfg_option_length_list+diag",
                                                "ov_finchp_get_nvm_cfg_list+diag",
                                                "ov_finchp_set_nvm_cfg_list+diag"};
  struct Case {
    const char* what;
    uint32_t flag;
    bool older;  // a driver before 8.60
    bool legacy;
  } cases[] = {
      {"Rook, new driver", OVMAPI_FLAG_ROOK, false, true},
      {"Rook, old driver", OVMAPI_FLAG_ROOK, true, true},
      {"Finch, driver before 8.60", OVMAPI_FLAG_FINCH, true, true},
      {"Finch, driver 8.60", OVMAPI_FLAG_FINCH, false, false},
      {"FinchP, old driver", OVMAPI_FLAG_FINCHP, true, false},
      {"Wren, old driver", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip(c.flag);
    if (c.older) driver_version("eth2", 8, 59, 99);
    else driver_version("eth2", 8, 60, 0);
    calls_.clear();
    for (auto& call : three_calls()) EXPECT_EQ(call(handle("eth2")), 0u);
    EXPECT_EQ(calls_, c.legacy ? legacy : option_list);
  }
}

TEST_F(NvmCfgOptionTest, ThePathsStatusIsReturned) {
  for (uint32_t flag : {uint32_t{OVMAPI_FLAG_ROOK}, uint32_t{OVMAPI_FLAG_FINCHP}}) {
    chip(flag);
    for (uint32_t answer : {2u, 28u, 8u}) {
      SCOPED_TRACE(answer);
      answer_ = answer;
      for (auto& call : three_calls()) EXPECT_EQ(call(handle("eth2")), answer);
    }
  }
  EXPECT_TRUE(held("eth2"));
}

TEST_F(NvmCfgOptionTest, OneRowAskingForTheDefaultsRestoresThemBeforeTheFamilyCheck) {
  values_.resize(1);
  values_[0].default_cfg = 1;
  values_[0].option_id = 0xDEAD;  // not looked at
  struct Case {
    const char* port;
    uint32_t supported;
    uint32_t expected;
    std::vector<std::string> calls;
  } cases[] = {
      {"eth0", 0, 200, {}},
      {"eth0", 1, 0, {"ov_finchp_restore_nvm_cfg_default+diag"}},
      {"eth2", 0, 200, {}},
      {"eth3", 1, 0, {"ov_finchp_restore_nvm_cfg_default+diag"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + (c.supported ? " 8.60.11" : " older driver"));
    if (c.supported) driver_version(c.port, 8, 60, 11);
    else driver_version(c.port, 8, 60, 10);
    calls_.clear();
    EXPECT_EQ(OVmapiSetNvmCFGOptions(handle(c.port), 1, values_.data()), c.expected);
    EXPECT_EQ(calls_, c.calls);
  }
  restore_status_ = 80;
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth3"), 1, values_.data()), 80u);
}

TEST_F(NvmCfgOptionTest, DefaultsAskedInAListOfTwoAreAnOrdinaryWrite) {
  chip(OVMAPI_FLAG_FINCHP);
  values_[0].default_cfg = 1;
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth2"), 2, values_.data()), 0u);
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth0"), 2, values_.data()), 36u);
  values_[0].default_cfg = 0;
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth2"), 1, values_.data()), 0u);
  EXPECT_EQ(calls_, (std::vector<std::string>{"ov_finchp_set_nvm_cfg_list+diag",
                                              "ov_finchp_set_nvm_cfg_list+diag"}));
}

TEST_F(NvmCfgOptionTest, AnEmptyListIsNotReadPastItsEnd) {
  chip(OVMAPI_FLAG_FINCHP);
  // A block too small for one row: reading the first row's default_cfg
  // would leave it.
  std::unique_ptr<uint8_t[]> none(new uint8_t[4]());
  EXPECT_EQ(OVmapiSetNvmCFGOptions(handle("eth2"), 0, reinterpret_cast<OV_NVM_CFG_OPTION*>(none.get())), 0u);
  EXPECT_EQ(calls_, (std::vector<std::string>{"ov_finchp_set_nvm_cfg_list+diag"}));
}

}  // namespace
