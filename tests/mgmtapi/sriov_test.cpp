// The SR-IOV, resource-configuration, transceiver and configuration-method
// calls on a server with one adapter of each family: each call reaches the
// back-end of the adapter's family, which reads and writes the simulated
// adapter, and the caller gets that back-end's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "family46020/chip_map.h"
#include "host/family46020_products.h"
#include "formats/reg_dump.h"
#include "ov_res_cfg.h"
#include "ov_sfp_data.h"
#include "ovmapi_sriov.h"
#include "sim/family46020/fixtures.h"
#include "sim/family46020/sriov_host.h"
#include "sim/family46020/storage_host.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/family483xx/w8_sriov.h"
#include "stats_fixture.h"
#include "tests/support/nvm46020_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Call = std::function<uint32_t(uint32_t handle)>;

// Sizes in bytes of one row in the arrays the VF calls fill. The tests read raw bytes, so row i
// starts at i times this size.
constexpr size_t kVfStatsRow = 456, kVfInfoRow = 2180;
// Seventeen, unlike the two VFs eth0 really has, so a result shows whether it came from this
// record or from counting VFs.
constexpr uint32_t kVfsInRecord = 0x11;  // word 5 of eth0's multi-function record
constexpr uint32_t kConfigMethod = 5;

// A record of the given size that starts with its version word.
Bytes record(size_t size, uint32_t version = 1) {
  // The filler 0xEE makes a byte the call did not write stand out: an unwritten count would read
  // as 238. The version goes in low byte first, so version 2 starts 02 00 00 00.
  Bytes b(size, 0xEE);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(version >> (8 * i));
  return b;
}

// Starts at the highest byte and shifts, so it gives the same value on any host and needs no
// alignment.
uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// eth0 a two-port W7 (family 46020) at 03:00.0 with two VFs, eth1 a Rook
// and eth2 a FinchP (483XX) with three VFs and none, eth3 velk (3410),
// eth4 flumen.
class SriovTest : public statstest::StatsHost {
 protected:
  void SetUp() override {
    // This global outlives the fixture, so it is set before and after each test to keep one test's
    // choice from reaching the next.
    gDrvNvmAccess = -1;
    StatsHost::SetUp();
    sim::family46020::ChipSetup chip = sim::family46020::w7_chip();
    // The chip number and four_port describe the same thing and must agree on two ports.
    chip.chip = family46020::kSriovTwoPortChip;
    chip.four_port = false;
    chip.functions[0].mf[5] = kVfsInRecord;
    chip.config_method = kConfigMethod;
    sim::family46020::FunctionSpec f;
    f.pci = "0000:03:00.0";
    f.ifname = "eth0";
    f.mac = watched_mac();
    w7_ = sim::family46020::add_adapter(host_, chip, {f},
                                        testsupport::fixture_nvm46020(testsupport::NvmGen::W7),
                                        family46020::kServerMakerSub, sim::family46020::kW7Subsystem)[0];
    sim::family46020::set_sriov_firmware(*w7_, 0x07040000);
    sim::family46020::SriovSpec vfs;
    vfs.pf = "0000:03:00.0";
    // The first number after each name is the count of transmitted bytes that vf_stats reads back.
    vfs.vfs = {{"eth0v0", 1000, 10, 2000, 20}, {"eth0v1", 1001, 11, 2001, 21}};
    sim::family46020::add_vfs(host_, vfs);

    rook_ = add_w8(sim::w8::Chip::rook, "0000:3b:00.0", "eth1");
    // Sixteen VFs possible and three present; the last has no interface name, as when a virtual
    // machine holds it. Its counters cannot be read.
    sim::w8::add_vfs(host_, "eth1", "3b:00.0", 16,
                     {{"eth1v0", 500, 5, 600, 6}, {"eth1v1", 501, 5, 601, 6}, {""}});
    finchp_ = add_w8(sim::w8::Chip::finchp, "0000:5e:00.0", "eth2");
    // Eight possible and none present, the case in which a read succeeds with an empty list.
    sim::w8::add_vfs(host_, "eth2", "5e:00.0", 8, {});

    add_port("0000:06:00.0", "eth3", "velk");
    add_port("0000:07:00.0", "eth4", "flumen");
  }
  void TearDown() override {
    StatsHost::TearDown();
    gDrvNvmAccess = -1;
  }

  // The address is unique to the test and is watched by janitor_, which clears the diagnostic-mode
  // state kept under it.
  sim::Mac watched_mac() {
    sim::Mac m = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(m));
    return m;
  }
  sim::w8::W8Function add_w8(sim::w8::Chip c, const char* pci, const char* ifname) {
    sim::w8::Setup s;
    s.chip = c;
    s.pci = pci;
    s.ifname = ifname;
    s.mac = watched_mac();
    return sim::w8::add_w8_function(host_, s);
  }

  // The lspci runs asked about one function.
  size_t lspci_runs() const {
    size_t n = 0;
    // A search for the program runs "which" as its first word and is not counted; what counts is
    // lspci itself with at least one argument.
    for (const auto& argv : host_.commands_run()) n += argv.size() > 1 && argv[0] == "lspci";
    return n;
  }

  sim::Adapter* w7_ = nullptr;
  sim::w8::W8Function rook_, finchp_;
};

// What one call gave: its status and the fields the caller reads.
struct Answer {
  // seen stays empty when a call fails, except for a short array, where the count handed back is
  // part of the answer.
  uint32_t rc;
  std::string seen;
  bool operator==(const Answer& o) const { return rc == o.rc && seen == o.seen; }
};
// Lets a failed comparison print the status and text instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << a.rc << " \"" << a.seen << "\"";
}

// Byte 5 holds the number of VFs possible and byte 6 the number enabled. On failure neither is
// looked at, since both may still be filler.
Answer switch_info(uint32_t h) {
  Bytes b = record(272);
  uint32_t rc = OVmapiGetSRIOVSwitchInfo(h, reinterpret_cast<_OV_SRIOV_SWITCH_INFO*>(b.data()));
  return {rc, rc ? "" : "total " + std::to_string(b[5]) + " enabled " + std::to_string(b[6])};
}

Answer switch_stats(uint32_t h) {
  Bytes b = record(16);
  uint32_t rc = OVmapiGetSRIOVSwitchStats(h, reinterpret_cast<_OV_SRIOV_SWITCH_STATS*>(b.data()));
  return {rc, rc ? "" : "active " + std::to_string(b[5])};
}

// The active count and the VFs' transmitted bytes, in ascending order.
Answer vf_stats(uint32_t h, uint32_t capacity) {
  // Room for four rows whatever capacity says, so capacity must not exceed 4.
  Bytes s = record(16), rows = record(4 * kVfStatsRow);
  uint32_t rc = OVmapiGetSRIOVVFStats(h, reinterpret_cast<_OV_SRIOV_SWITCH_STATS*>(s.data()), capacity,
                                      reinterpret_cast<_OV_SRIOV_VF_STATS*>(rows.data()));
  // A short array still hands back the active count, so that the caller can size its next try;
  // other failures give nothing to read.
  if (rc != 0 && rc != OVMAPI_BUFSHORT) return {rc, ""};
  std::vector<uint64_t> tx;
  // The transmitted bytes are the 64-bit word at byte 40 of a row. The rows are skipped on a short
  // array.
  for (uint32_t i = 0; rc == 0 && i < s[5]; ++i) tx.push_back(le64(&rows[i * kVfStatsRow + 40]));
  // Sorted so that the order in which VFs are found doesn't matter. All ones is the largest value,
  // so a VF without counters comes last: "500 501 -".
  std::sort(tx.begin(), tx.end());
  std::string seen = "active " + std::to_string(s[5]);
  for (uint64_t t : tx) seen += " " + (t == ~0ull ? std::string("-") : std::to_string(t));
  return {rc, seen};
}

// The count handed back and the VFs' interface names, in ascending order.
Answer vf_info(uint32_t h, uint32_t count) {
  Bytes rows = record(4 * kVfInfoRow);
  // count goes in as the number of rows available and comes back as the number of VFs.
  uint32_t rc = OVmapiGetSRIOVVFInfo(h, &count, reinterpret_cast<_OV_SRIOV_VF_INFO*>(rows.data()));
  if (rc != 0 && rc != OVMAPI_BUFSHORT) return {rc, ""};
  std::vector<std::string> names;
  for (uint32_t i = 0; rc == 0 && i < count; ++i) {
    const uint8_t* e = &rows[i * kVfInfoRow];
    std::string n;
    // Byte 52 is the name's length in characters, and the characters follow from byte 54 in two
    // bytes each. Taking the low byte is enough for the plain names used here.
    for (unsigned c = 0; c < e[52]; ++c) n += char(e[54 + 2 * c]);
    names.push_back(n.empty() ? "-" : n);
  }
  // The "-" of a nameless VF sorts before letters, so it comes first here, while in vf_stats it
  // comes last.
  std::sort(names.begin(), names.end());
  std::string seen = "count " + std::to_string(count);
  for (const std::string& n : names) seen += " " + n;
  return {rc, seen};
}

Answer get_sf(uint32_t h) {
  // Values that no test sets, so a call that returned 0 without storing anything would show as
  // "9/999".
  uint32_t enable = 9, count = 999;
  uint32_t rc = OVmapiGetSRIOVforSF(h, &enable, &count);
  return {rc, rc ? "" : std::to_string(enable) + "/" + std::to_string(count)};
}

TEST_F(SriovTest, EachReadComesFromTheBackEndOfTheAdaptersFamily) {
  start();
  struct Case {
    const char* call;
    const char* ifname;
    std::function<Answer(uint32_t)> run;
    Answer want;
  };
  // Status 36 marks families without SR-IOV support and 3 an array that is too short. With room
  // for one row, eth0 still reports its two VFs.
  const Case cases[] = {
      {"switch information", "eth0", switch_info, {0, "total 64 enabled 2"}},
      {"switch information", "eth1", switch_info, {0, "total 16 enabled 3"}},
      {"switch information", "eth2", switch_info, {0, "total 8 enabled 0"}},
      {"switch information", "eth3", switch_info, {36, ""}},
      {"switch information", "eth4", switch_info, {36, ""}},
      {"switch statistics", "eth0", switch_stats, {0, "active 2"}},
      {"switch statistics", "eth1", switch_stats, {0, "active 3"}},
      {"switch statistics", "eth4", switch_stats, {36, ""}},
      // A VF held by a virtual machine has no counters: all ones.
      {"VF statistics", "eth0", [](uint32_t h) { return vf_stats(h, 4); }, {0, "active 2 1000 1001"}},
      {"VF statistics", "eth1", [](uint32_t h) { return vf_stats(h, 4); }, {0, "active 3 500 501 -"}},
      {"VF statistics", "eth2", [](uint32_t h) { return vf_stats(h, 4); }, {0, "active 0"}},
      {"VF statistics", "eth3", [](uint32_t h) { return vf_stats(h, 4); }, {36, ""}},
      {"VF statistics, short array", "eth0", [](uint32_t h) { return vf_stats(h, 1); }, {3, "active 2"}},
      {"VF statistics, short array", "eth1", [](uint32_t h) { return vf_stats(h, 2); }, {3, "active 3"}},
      {"VF information", "eth0", [](uint32_t h) { return vf_info(h, 4); }, {0, "count 2 eth0v0 eth0v1"}},
      {"VF information", "eth1", [](uint32_t h) { return vf_info(h, 4); }, {0, "count 3 - eth1v0 eth1v1"}},
      {"VF information", "eth2", [](uint32_t h) { return vf_info(h, 4); }, {0, "count 0"}},
      {"VF information", "eth4", [](uint32_t h) { return vf_info(h, 4); }, {36, ""}},
      {"VF information, short array", "eth0", [](uint32_t h) { return vf_info(h, 1); }, {3, "count 2"}},
      {"VF information, short array", "eth1", [](uint32_t h) { return vf_info(h, 2); }, {3, "count 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " on " + c.ifname);
    // The log of commands grows over the whole test, so each row looks at the difference.
    const size_t before = lspci_runs();
    EXPECT_EQ(c.run(handle(c.ifname)), c.want);
    // An unsupported adapter is refused before lspci runs, whereas a short array is discovered
    // after it.
    EXPECT_EQ(lspci_runs() - before, c.want.rc == 36 ? 0u : 1u) << "the back-end asks lspci once";
  }
  // A record of another version is the back-end's to refuse.
  Bytes v2 = record(272, 2);
  for (const char* ifname : {"eth0", "eth1"})
    EXPECT_EQ(OVmapiGetSRIOVSwitchInfo(handle(ifname), reinterpret_cast<_OV_SRIOV_SWITCH_INFO*>(v2.data())),
              uint32_t{OVMAPI_UNSUPPORTED_VERSION})
        << ifname;
}

// The 46020 keeps the setting in its NVM's hardware block, the Rook in its
// nvm_cfg1 image, the FinchP in its management firmware's option store.
TEST_F(SriovTest, TheSettingGoesToTheStoreOfTheAdaptersFamily) {
  start();
  // Copies taken before any setting, so that the refusals can be shown to leave all three stores
  // untouched.
  const Bytes w7_nvm = w7_->nvm, rook_nvm = rook_.adapter->nvm, finchp_nvm = finchp_.adapter->nvm;
  EXPECT_EQ(OVmapiSetSRIOVforSF(handle("eth3"), 1, 24), 36u);
  EXPECT_EQ(OVmapiSetSRIOVforSF(handle("eth4"), 1, 24), 36u);
  EXPECT_EQ(get_sf(handle("eth3")), (Answer{36, ""}));
  // Each back-end's own refusal is passed on, and nothing is written.
  EXPECT_EQ(OVmapiSetSRIOVforSF(handle("eth0"), 1, 12), 5u) << "whole groups of 8 VFs only";
  // 24 passes on these adapters and 128 does not.
  EXPECT_EQ(OVmapiSetSRIOVforSF(handle("eth1"), 1, 128), 5u);
  EXPECT_EQ(OVmapiSetSRIOVforSF(handle("eth2"), 1, 128), 5u);
  EXPECT_EQ(w7_->nvm, w7_nvm);
  EXPECT_EQ(rook_.adapter->nvm, rook_nvm);
  // The FinchP stores its setting by commands to its firmware, so an empty command list is what
  // proves that nothing was written. This must be checked before the successful call below.
  EXPECT_TRUE(finchp_.mcp->tests_commands.empty());

  // 201 reports that the setting is stored and needs a reboot to take effect.
  EXPECT_EQ(OVmapiSetSRIOVforSF(handle("eth0"), 1, 24), 201u);
  EXPECT_NE(w7_->nvm, w7_nvm);
  // The validator returns a list of complaints; an empty one shows that the image is still
  // consistent after the change.
  EXPECT_TRUE(testsupport::validate_nvm46020(w7_->nvm, testsupport::NvmGen::W7).empty());
  EXPECT_EQ(get_sf(handle("eth0")), (Answer{0, "1/24"}));

  EXPECT_EQ(OVmapiSetSRIOVforSF(handle("eth1"), 1, 24), 201u);
  EXPECT_NE(rook_.adapter->nvm, rook_nvm);
  EXPECT_EQ(get_sf(handle("eth1")), (Answer{0, "1/24"}));

  EXPECT_EQ(OVmapiSetSRIOVforSF(handle("eth2"), 1, 24), 201u);
  EXPECT_EQ(finchp_.adapter->nvm, finchp_nvm) << "options, not the nvm_cfg1 image";
  EXPECT_FALSE(finchp_.mcp->tests_commands.empty());
  EXPECT_EQ(get_sf(handle("eth2")), (Answer{0, "1/24"}));
}

TEST_F(SriovTest, ResourceConfigurationIsServedByThe46020Only) {
  start();
  // Clears the whole structure first, so the fields a test does not set go in as zero.
  auto cfg = [](uint32_t version, uint32_t mode = 0) {
    OV_RES_CFG c;
    memset(&c, 0, sizeof c);
    c.version = version;
    c.resource_mode = mode;
    return c;
  };
  const Bytes nvm = w7_->nvm, rook_nvm = rook_.adapter->nvm;
  OV_RES_CFG c = cfg(3, 2);
  EXPECT_EQ(OVmapiSetResourceConfig(handle("eth0"), &c), 201u) << "a new mode: reboot required";
  EXPECT_NE(w7_->nvm, nvm);
  EXPECT_TRUE(testsupport::validate_nvm46020(w7_->nvm, testsupport::NvmGen::W7).empty());
  // The mode is back to 0 before the read, so the 2 checked below must come from the adapter.
  c = cfg(3);
  ASSERT_EQ(OVmapiGetResourceConfig(handle("eth0"), &c), 0u);
  EXPECT_EQ(c.resource_mode, 2u);
  // Taken after the first change. Setting the same mode again returns 0 instead of 201 and must
  // leave the image as it is.
  const Bytes set = w7_->nvm;
  c = cfg(3, 2);
  EXPECT_EQ(OVmapiSetResourceConfig(handle("eth0"), &c), 0u) << "the mode it has";
  EXPECT_EQ(w7_->nvm, set);

  for (const char* ifname : {"eth1", "eth2", "eth4"}) {
    c = cfg(3, 1);
    EXPECT_EQ(OVmapiSetResourceConfig(handle(ifname), &c), 36u) << ifname;
    EXPECT_EQ(OVmapiGetResourceConfig(handle(ifname), &c), 36u) << ifname;
  }
  c = cfg(3, 1);
  // Eth3 answers 200 where the others answer 36, so the velk family is kept out of the loop above.
  EXPECT_EQ(OVmapiSetResourceConfig(handle("eth3"), &c), 200u);
  EXPECT_EQ(OVmapiGetResourceConfig(handle("eth3"), &c), 200u);
  EXPECT_EQ(rook_.adapter->nvm, rook_nvm);
}

TEST_F(SriovTest, TheTransceiverIsDecodedOnlyOnThe483xx) {
  start();
  Bytes a0(256, 0x11), a2(256, 0x22);
  a0[92] = 0x40;  // digital diagnostics
  // Two pages of different content, so a mix-up of the two would show in the comparison.
  rook_.mcp->modules[0] = {a0, a2};
  OV_SFP_DATA d;
  memset(&d, 0, sizeof d);
  d.version = 1;
  ASSERT_EQ(OVmapiGetDecodedSFPData(handle("eth1"), &d), 0u);
  EXPECT_EQ(Bytes(d.page_a0, d.page_a0 + 256), a0);
  EXPECT_EQ(Bytes(d.page_a2, d.page_a2 + 256), a2);
  EXPECT_EQ(OVmapiGetDecodedSFPData(handle("eth2"), &d), 235u) << "nothing plugged in";
  // The 235 came from asking the adapter, unlike the 36 below, which means that the family has no
  // such call.
  EXPECT_FALSE(finchp_.mcp->phy_commands.empty());
  for (const char* ifname : {"eth0", "eth3", "eth4"})
    EXPECT_EQ(OVmapiGetDecodedSFPData(handle(ifname), &d), 36u) << ifname;
}

TEST_F(SriovTest, SriovReadsNeedLspciBeforeEvenTheHandleIsLookedAt) {
  start();
  // One buffer serves as every record and array, because each call below stops before it fills
  // anything.
  Bytes b = record(4 * kVfInfoRow);
  uint32_t count = 4;
  const std::vector<Call> reads = {
      [&](uint32_t h) {
        return OVmapiGetSRIOVVFStats(h, reinterpret_cast<_OV_SRIOV_SWITCH_STATS*>(b.data()), 4,
                                     reinterpret_cast<_OV_SRIOV_VF_STATS*>(b.data()));
      },
      [&](uint32_t h) { return OVmapiGetSRIOVVFInfo(h, &count, reinterpret_cast<_OV_SRIOV_VF_INFO*>(b.data())); },
      [&](uint32_t h) { return OVmapiGetSRIOVSwitchStats(h, reinterpret_cast<_OV_SRIOV_SWITCH_STATS*>(b.data())); },
      [&](uint32_t h) { return OVmapiGetSRIOVSwitchInfo(h, reinterpret_cast<_OV_SRIOV_SWITCH_INFO*>(b.data())); },
  };
  // The string is just a switch between two cases: "which" runs and prints nothing, or the command
  // itself is missing.
  for (const std::string& out : {std::string(), std::string("missing")}) {
    SCOPED_TRACE(out.empty() ? "prints nothing" : "not installed");
    host_.script_command({"which", "lspci"}, {1, "", out.empty()});
    for (const Call& r : reads) {
      // An unknown handle gives 8 and not 4, which shows that the search for lspci comes first.
      EXPECT_EQ(r(0xFFFF), 8u);
      EXPECT_EQ(r(handle("eth0")), 8u);
      EXPECT_EQ(r(handle("eth1")), 8u);
    }
    EXPECT_EQ(lspci_runs(), 0u) << "no back-end ran";
  }
  // With lspci found again, the unknown handle is noticed and gives 4.
  host_.script_command({"which", "lspci"}, {0, "/usr/bin/lspci\n", true});
  for (const Call& r : reads) EXPECT_EQ(r(0xFFFF), 4u);
}

TEST_F(SriovTest, VfCountFindsOffloadChildrenOnlyForRequestWordsAboveEight) {
  // An iSCSI offload host and an FCoE host over eth0: discovery gives it
  // both children, which share its PCI function.
  sim::family46020::add_iscsi_transport(host_, "velki");
  sim::family46020::add_iscsi_host(host_, "host3", "eth0");
  sim::family46020::add_uio(host_, "uio0", "velkx_ocon", {"host3"});
  sim::family46020::add_fc_host(host_, "host5", "eth0");
  // The offload hosts must exist before this, since discovery builds the child records here.
  start();
  ADAPTER_INFO* parent = live("eth0");
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(parent->iscsi_child, nullptr);
  ASSERT_NE(parent->fcoe_child, nullptr);

  // 9 is the smallest request word above eight. The 5 in count must be replaced for the checks
  // below to hold.
  uint32_t request = 9, count = 5;
  EXPECT_EQ(OVmapiGetSRIOVVFVC(parent->handle, &request, &count), 0u);
  EXPECT_EQ(count, kVfsInRecord);
  for (ADAPTER_INFO* child : {parent->iscsi_child, parent->fcoe_child}) {
    SCOPED_TRACE(child->service_name);
    count = 5;
    request = 9;
    EXPECT_EQ(OVmapiGetSRIOVVFVC(child->handle, &request, &count), 0u);
    EXPECT_EQ(count, kVfsInRecord) << "the parent's function record";
    // At 8 the search leaves out offload children, so a child's handle is answered like an unknown
    // one.
    request = 8;
    EXPECT_EQ(OVmapiGetSRIOVVFVC(child->handle, &request, &count), 4u);
  }

  // A shared memory the chip has not published counts no virtual function.
  w7_->registers->set_reg32(family46020::kRegShmemBase, 0);
  count = 5;
  // The request word is still 8 from the loop, which is enough for the parent because it is no
  // offload child.
  EXPECT_EQ(OVmapiGetSRIOVVFVC(parent->handle, &request, &count), 0u);
  EXPECT_EQ(count, 0u) << "a failed read counts no virtual function";
  // Missing arguments give 5 on a 483XX adapter as well.
  EXPECT_EQ(OVmapiGetSRIOVVFVC(handle("eth1"), nullptr, &count), 5u);
  EXPECT_EQ(OVmapiGetSRIOVVFVC(handle("eth1"), &request, nullptr), 5u);
}

TEST_F(SriovTest, ConfigMethodIsStoredOnlyWhenItWasRead) {
  start();
  // A value no adapter reports. A failed read still returns 0, so an unchanged 77 is the caller's
  // only sign that nothing was read.
  uint32_t method = 77;
  EXPECT_EQ(OVmapiGetConfigMethod(handle("eth1"), &method), 0u) << "483XX: the read fails";
  EXPECT_EQ(method, 77u);
  EXPECT_EQ(OVmapiGetConfigMethod(handle("eth0"), &method), 0u);
  EXPECT_EQ(method, kConfigMethod);
  method = 77;
  // Clearing this base takes away the place the method is read from, although eth0 delivered it a
  // moment ago.
  w7_->registers->set_reg32(family46020::kRegShmem2Base0, 0);
  EXPECT_EQ(OVmapiGetConfigMethod(handle("eth0"), &method), 0u);
  EXPECT_EQ(method, 77u) << "no second shared memory: nothing read";
  EXPECT_EQ(OVmapiGetConfigMethod(handle("eth0"), nullptr), 5u);
  EXPECT_EQ(OVmapiGetConfigMethod(0xFFFF, &method), 4u);
}

TEST_F(SriovTest, ArgumentChecksOfTheSettingAndResourceCalls) {
  start();
  uint32_t e = 0, n = 0;
  // Here the pointers are checked before the handle, so an unknown handle with a null pointer
  // gives 5. The resource calls do it the other way round and give 4.
  EXPECT_EQ(OVmapiGetSRIOVforSF(0xFFFF, nullptr, &n), 5u) << "before the lookup";
  EXPECT_EQ(OVmapiGetSRIOVforSF(0xFFFF, &e, nullptr), 5u);
  EXPECT_EQ(OVmapiGetSRIOVforSF(0xFFFF, &e, &n), 4u);

  OV_RES_CFG c;
  memset(&c, 0, sizeof c);
  const Bytes nvm = w7_->nvm;
  EXPECT_EQ(OVmapiGetResourceConfig(handle("eth0"), nullptr), 5u);
  EXPECT_EQ(OVmapiSetResourceConfig(handle("eth0"), nullptr), 5u);
  // The resource calls take version 3; the neighbours 2 and 4 both give 54, so neither older nor
  // newer records are accepted.
  c.version = 2;
  EXPECT_EQ(OVmapiGetResourceConfig(handle("eth0"), &c), 54u);
  c.version = 4;
  c.resource_mode = 2;
  EXPECT_EQ(OVmapiSetResourceConfig(handle("eth0"), &c), 54u);
  // With version 3 this adapter answers 200, so 54 shows that the version is looked at before the
  // family.
  EXPECT_EQ(OVmapiSetResourceConfig(handle("eth3"), &c), 54u) << "the version first";
  EXPECT_EQ(OVmapiGetResourceConfig(0xFFFF, nullptr), 4u) << "the lookup first";
  EXPECT_EQ(w7_->nvm, nvm);
}

TEST_F(SriovTest, LookupRefusalsOfEveryCall) {
  start();
  uint32_t w = 0, x = 0;
  OV_RES_CFG res;
  memset(&res, 0, sizeof res);
  res.version = 3;
  // Several calls pass null pointers. That works because the handle or the library's state is
  // refused before those arguments matter.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"VFVC", [&](uint32_t h) { return OVmapiGetSRIOVVFVC(h, &w, &x); }},
      {"VF stats", [](uint32_t h) { return OVmapiGetSRIOVVFStats(h, nullptr, 0, nullptr); }},
      {"VF info", [&](uint32_t h) { return OVmapiGetSRIOVVFInfo(h, &w, nullptr); }},
      {"switch stats", [](uint32_t h) { return OVmapiGetSRIOVSwitchStats(h, nullptr); }},
      {"switch info", [](uint32_t h) { return OVmapiGetSRIOVSwitchInfo(h, nullptr); }},
      {"set SR-IOV", [](uint32_t h) { return OVmapiSetSRIOVforSF(h, 1, 8); }},
      {"get SR-IOV", [&](uint32_t h) { return OVmapiGetSRIOVforSF(h, &w, &x); }},
      {"set resources", [&](uint32_t h) { return OVmapiSetResourceConfig(h, &res); }},
      {"get resources", [&](uint32_t h) { return OVmapiGetResourceConfig(h, &res); }},
      {"SFP", [](uint32_t h) { return OVmapiGetDecodedSFPData(h, nullptr); }},
      {"config method", [&](uint32_t h) { return OVmapiGetConfigMethod(h, &w); }},
  };
  for (const auto& c : calls) EXPECT_EQ(c.second(0xFFFF), 4u) << c.first;
  // Fetched while the library is running, so the 39 below is due to the reset and not to a handle
  // that never existed.
  const uint32_t h = handle("eth0");
  mgmttest::reset_library();
  for (const auto& c : calls) EXPECT_EQ(c.second(h), 39u) << c.first;
  EXPECT_EQ(lspci_runs(), 0u);
  // The SR-IOV reads' lspci probe comes before the initialisation check.
  host_.script_command({"which", "lspci"}, {1, "", false});
  // These must match the labels in calls exactly, since they decide which status is expected: 8
  // for the reads that look for lspci first, 39 for the others.
  const std::vector<std::string> reads = {"VF stats", "VF info", "switch stats", "switch info"};
  for (const auto& c : calls) {
    const bool read = std::find(reads.begin(), reads.end(), c.first) != reads.end();
    EXPECT_EQ(c.second(h), read ? 8u : 39u) << c.first << ", no lspci";
  }
  EXPECT_EQ(lspci_runs(), 0u);
}

TEST_F(SriovTest, TheCallsThatServeNothingAnswer200) {
  start();
  // Valid and null arguments are mixed below; none of them changes the answer.
  uint8_t b[8] = {};
  EXPECT_EQ(OVmapiGetISCSIConfig2(handle("eth0"), b, b), 200u);
  EXPECT_EQ(OVmapiSetISCSIConfig2(handle("eth0"), b, 8), 200u);
  EXPECT_EQ(OVmapiGetISCSIRuntimeIPCount(nullptr, 0), 200u);
  EXPECT_EQ(OVmapiGetISCSIRuntimeIP(nullptr, 0, nullptr, 0), 200u);
  EXPECT_EQ(OVmapiWriteFirmware2(0, 0, nullptr, 0, nullptr, 0), 200u);
  EXPECT_EQ(OVmapiReadFirmware2(0xFFFF, 4, b, 8, b, 1), 200u);
  mgmttest::reset_library();
  // Still 200 after the reset, so this call doesn't check whether the library is initialised.
  EXPECT_EQ(OVmapiWriteFirmware2(1, 0, b, 8, nullptr, 0), 200u);
}

}  // namespace
