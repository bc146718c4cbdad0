/*
 * Checks the SR-IOV calls from the text parser up to the management API. The VF counts come from
 * lspci output, the VFs themselves from sysfs links, and their counters from the ip tool, with the
 * simulated host supplying these sources. The fixture's run() sets up chip, firmware version and
 * VFs before it starts the API. Results are taken in byte vectors filled with 0xEE behind a
 * version word of 1, so the tests can check exact offsets and also see which bytes a call left
 * alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "family46020/chip_map.h"
#include "family46020/family46020.h"
#include "host/family46020_products.h"
#include "family46020/sriov_text.h"
#include "ovmapi_sriov.h"
#include "sim/family46020/sriov_host.h"
#include "tests/support/family46020_sim.h"

namespace {

using namespace family46020;
using sim::family46020::SriovSpec;
using sim::family46020::VfSpec;
using testsupport::NvmGen;

// These are the strides from one array entry to the next and must match the sizes of the
// structures the calls fill, since the tests index the raw bytes with them.
constexpr size_t kStatsEntry = 456, kInfoEntry = 2180;

struct Counts {
  const char* name;
  std::string text;
  bool found;
  uint32_t total, enabled;
};

TEST(SriovCapabilityText, CountsFromTheSecondAndThirdFields) {
  // The text is split at commas, and the number after the colon is taken from field two for the
  // total and field three for the enabled count. A field that is absent or has no colon counts as
  // 0. If the text does not mention VFs at all, the outputs keep their preset 7.
  const Counts cases[] = {
      {"lspci's capability block", sim::family46020::lspci_sriov_text("0000:03:00.0", 64, 8), true, 64, 8},
      {"no third field", "\t\tInitial VFs: 16, Total VFs: 16\n", true, 16, 0},
      {"no colon in the fields", "Initial VFs 4, Total VFs 4, Number of VFs 2\n", true, 0, 0},
      {"other letter case", "initial vfs: 1, total vfs: 32, number of vfs: 3\n", true, 32, 3},
      {"nothing about VFs", "03:00.0 Ethernet controller: x\n\tCapabilities: [40] Power\n", false, 7, 7},
      {"empty output", "", false, 7, 7},
      {"commas only", ",,\n VFs", true, 0, 0},
  };
  for (const Counts& c : cases) {
    uint32_t total = 7, enabled = 7;
    EXPECT_EQ(sriov_vf_counts(c.text, &total, &enabled), c.found) << c.name;
    EXPECT_EQ(total, c.total) << c.name;
    EXPECT_EQ(enabled, c.enabled) << c.name;
  }
  // Only 511 characters are kept: a count past them reads as 0.
  std::string long_line = "VFs" + std::string(520, ' ') + ", Total VFs: 9, Number of VFs: 9\n";
  // The line has 523 characters before its first comma, so both counts lie past the limit.
  // Starting from 1 shows that the zeros are really written.
  uint32_t total = 1, enabled = 1;
  ASSERT_TRUE(sriov_vf_counts(long_line, &total, &enabled));
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(enabled, 0u);
}

class Sriov : public testsupport::Family46020Sim {
 protected:
  Sriov() { tag_ = 0xA8; }
  // A W6 whose eth0 (03:00.0) has these VFs and a management firmware that
  // allows SR-IOV.
  void run(const SriovSpec& vfs, uint16_t chip_id = 0) {
    sim::family46020::ChipSetup chip = sim::family46020::w6_chip();
    if (chip_id) chip.chip = chip_id;
    // This word of the function's multi-function record is the VF count that get_num_vf_vc
    // returns, 0x11 in its test.
    chip.functions[0].mf[5] = 0x11;
    fns_ = add(chip, 2, testsupport::fixture_nvm46020(chip_id ? NvmGen::W5 : NvmGen::W6));
    for (sim::Adapter* a : fns_) sim::family46020::set_sriov_firmware(*a, 0x07040000);
    SriovSpec s = vfs;
    if (s.pf.empty()) s.pf = "0000:03:00.0";
    sim::family46020::add_vfs(host_, s);
    start();
  }
  static SriovSpec with(unsigned n, int enabled = -1) {
    SriovSpec s;
    for (unsigned i = 0; i < n; ++i)
      s.vfs.push_back({"eth0v" + std::to_string(i), 1000 + i, 10 + i, 2000 + i, 20 + i});
    // With -1 the enabled count follows the number of VFs listed. Another value makes lspci and
    // the sysfs links disagree, as in with(3, 8), which reports 8 but creates 3 links.
    s.enabled = enabled;
    return s;
  }
  std::vector<uint8_t> stats_record() {
    std::vector<uint8_t> s(16, 0xEE);
    uint32_t v = 1;
    memcpy(s.data(), &v, 4);
    return s;
  }
  std::vector<uint8_t> entries(size_t n, size_t size) {
    std::vector<uint8_t> e(n * size, 0xEE);
    uint32_t v = 1;
    // The version goes into the first entry alone; the others keep 0xEE there and the calls still
    // succeed. n must be at least 1, or this copy would write past an empty vector.
    memcpy(e.data(), &v, 4);
    return e;
  }
  uint32_t vf_stats(std::vector<uint8_t>& sw, uint32_t capacity, std::vector<uint8_t>& vfs) {
    return GetSRIOVVFStats(live("eth0"), reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(sw.data()), capacity,
                           reinterpret_cast<_OV_SRIOV_VF_STATS*>(vfs.data()));
  }
  uint32_t vf_info(uint32_t* count, std::vector<uint8_t>& vfs) {
    return GetSRIOVVFInfo(live("eth0"), count, reinterpret_cast<_OV_SRIOV_VF_INFO*>(vfs.data()));
  }
  static uint64_t u64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
  }
  std::vector<sim::Adapter*> fns_;
};

TEST_F(Sriov, SwitchRecordsCarryTheCapabilityCounts) {
  run(with(8));
  std::vector<uint8_t> info(272, 0xEE);
  uint32_t one = 1;
  memcpy(info.data(), &one, 4);
  ASSERT_EQ(GetSRIOVSwitchInfo(live("eth0"), reinterpret_cast<_OV_SRIOV_SWITCH_INFO*>(info.data())), 0u);
  // Byte 5 is the total and byte 6 the enabled count. In the statistics record further down, the
  // enabled count is at byte 5 instead.
  EXPECT_EQ(std::vector<uint8_t>(info.begin() + 4, info.begin() + 10),
            (std::vector<uint8_t>{0xFF, 64, 8, 1, 0xFF, 1}));
  EXPECT_EQ(info[10], 0xEE) << "bytes not named are left";
  EXPECT_EQ(info[12] | info[13], 0);
  for (size_t i = 14; i < 14 + 257; ++i) ASSERT_EQ(info[i], 0) << i;

  std::vector<uint8_t> stats = stats_record();
  ASSERT_EQ(GetSRIOVSwitchStats(live("eth0"), reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(stats.data())), 0u);
  EXPECT_EQ(std::vector<uint8_t>(stats.begin() + 4, stats.begin() + 10),
            (std::vector<uint8_t>{0xFF, 8, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The capability of this very function was asked for, domain included.
  EXPECT_EQ(host_.commands_run().back(), (std::vector<std::string>{"lspci", "-s", "0000:03:00.0", "-vv"}));
}

TEST_F(Sriov, VfStatisticsFromIpAndAllOnesForAVfBoundToAVm) {
  SriovSpec s = with(3);
  s.vfs[1].ifname.clear();  // passed to a virtual machine
  run(s);
  std::vector<uint8_t> sw = stats_record(), vfs = entries(3, kStatsEntry);
  ASSERT_EQ(vf_stats(sw, 3, vfs), 0u);
  EXPECT_EQ(sw[5], 3);
  // Entries follow the listing order of the links; each names its VF.
  std::set<unsigned> seen;
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t* e = vfs.data() + i * kStatsEntry;
    const unsigned vf = e[4];
    ASSERT_LT(vf, 3u);
    seen.insert(vf);
    EXPECT_EQ(std::vector<uint8_t>(e + 5, e + 8), (std::vector<uint8_t>{0xFF, 1, 2}));
    // These repeat the formulas of with(): VF 2 has 1002, 12, 2002 and 22, stored as four 8-byte
    // counters from offset 40. VF 1 has no interface on the host, so its counters read as all
    // ones.
    const uint64_t want[4] = {1000 + vf, 10 + vf, 2000 + vf, 20 + vf};
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(u64(e + 40 + 8 * k), vf == 1 ? ~0ull : want[k]) << "VF " << vf << " counter " << k;
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Sriov, VfInfoGivesAddressAndWideInterfaceName) {
  run(with(3));
  std::vector<uint8_t> vfs = entries(4, kInfoEntry);
  uint32_t count = 4;
  ASSERT_EQ(vf_info(&count, vfs), 0u);
  EXPECT_EQ(count, 3u);
  const uint8_t* e = vfs.data();
  while (e[38] != 2 && e < vfs.data() + 2 * kInfoEntry) e += kInfoEntry;
  EXPECT_EQ(std::vector<uint8_t>(e + 36, e + 39), (std::vector<uint8_t>{0x04, 0x02, 0x02}));
  EXPECT_EQ(e[4], 2);
  EXPECT_EQ(std::vector<uint8_t>(e + 40, e + 44), (std::vector<uint8_t>{1, 1, 1, 0xFF}));
  // The name length is counted in characters, not bytes: eth0v2 has 6, while its UTF-16 text takes
  // the 12 bytes compared below.
  EXPECT_EQ(e[52] | e[53] << 8, 6);
  const char16_t want[] = u"eth0v2";
  EXPECT_EQ(memcmp(e + 54, want, 12), 0);
  EXPECT_EQ(e[54 + 12], 0);
  // The text fields repeat every 516 bytes, each with a 2-byte length in front: this name's length
  // is at 52 and its text at 54, the next pair is at 568 and 570.
  for (size_t at : {570, 1086, 1602}) EXPECT_EQ(e[at], 0) << at;
  EXPECT_EQ(e[568], 0xEE) << "the lengths of the other texts are left";
  EXPECT_EQ(vfs[3 * kInfoEntry + 4], 0xEE) << "the spare entry is untouched";
}

TEST_F(Sriov, ShortArraysAndMismatchedLinks) {
  // 8 enabled, room for 4: the info call asks for 8, the stats call says 3.
  run(with(8));
  std::vector<uint8_t> vfs = entries(4, kInfoEntry);
  uint32_t count = 4;
  EXPECT_EQ(vf_info(&count, vfs), OVMAPI_BUFSHORT);
  EXPECT_EQ(count, 8u);
  std::vector<uint8_t> sw = stats_record(), st = entries(4, kStatsEntry), before = st;
  EXPECT_EQ(vf_stats(sw, 4, st), OVMAPI_BUFSHORT);
  EXPECT_EQ(st, before);
  // The switch record is filled even though the call fails, so the caller can read from it how
  // many entries are needed.
  EXPECT_EQ(sw[5], 8);
}

TEST_F(Sriov, LinkCountDifferingFromTheCapabilityFails) {
  run(with(3, 8));  // lspci says 8, sysfs has 3 links
  std::vector<uint8_t> sw = stats_record(), st = entries(8, kStatsEntry);
  // The array has room for the 8 VFs that lspci reports, so the failure comes from finding just 3
  // links. For the same mismatch GetSRIOVVFInfo returns OVMAPI_BUFSHORT and sets the count to 0.
  EXPECT_EQ(vf_stats(sw, 8, st), OVMAPI_E_GENERIC);
  std::vector<uint8_t> vfs = entries(8, kInfoEntry);
  uint32_t count = 8;
  EXPECT_EQ(vf_info(&count, vfs), OVMAPI_BUFSHORT);
  EXPECT_EQ(count, 0u);
}

TEST_F(Sriov, NoEnabledVfsFillsNothing) {
  run(with(0));
  std::vector<uint8_t> sw = stats_record(), st = entries(1, kStatsEntry), before = st;
  EXPECT_EQ(vf_stats(sw, 1, st), 0u);
  EXPECT_EQ(sw[5], 0);
  EXPECT_EQ(st, before);
  uint32_t count = 5;
  std::vector<uint8_t> vfs = entries(1, kInfoEntry);
  EXPECT_EQ(vf_info(&count, vfs), 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(Sriov, VersionsOtherThanOneAreRefused) {
  run(with(2));
  std::vector<uint8_t> sw = stats_record(), st = entries(2, kStatsEntry);
  sw[0] = 2;
  EXPECT_EQ(vf_stats(sw, 2, st), OVMAPI_UNSUPPORTED_VERSION);
  EXPECT_EQ(GetSRIOVSwitchStats(live("eth0"), reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(sw.data())),
            OVMAPI_UNSUPPORTED_VERSION);
  // The switch record is made valid again so that the next refusal can come only from the version
  // in the VF entries.
  sw[0] = 1;
  st[0] = 0;
  EXPECT_EQ(vf_stats(sw, 2, st), OVMAPI_UNSUPPORTED_VERSION);
  std::vector<uint8_t> vfs = entries(2, kInfoEntry);
  vfs[0] = 3;
  uint32_t count = 2;
  EXPECT_EQ(vf_info(&count, vfs), OVMAPI_UNSUPPORTED_VERSION);
}

TEST_F(Sriov, FirmwareAndChipDecideSupport) {
  struct Case {
    const char* name;
    uint32_t mfw, block, word;
    int supported;
  };
  // The first two rows sit on either side of the version limit. 0x1FF sets bits 0 to 8 and leaves
  // bit 9, the hide bit, clear, so SR-IOV stays supported; 1u << 9 sets that bit alone.
  const Case cases[] = {
      {"first firmware with SR-IOV", 0x07040000, 0, 0, 1},
      {"last firmware without it", 0x0703FFFF, 0, 0, 0},
      {"settings block without the hide bit", 0x07040000, 0x630000, 0x1FF, 1},
      {"hide SR-IOV menu", 0x07040000, 0x630000, 1u << 9, 0},
  };
  run(with(2));
  for (const Case& c : cases) {
    sim::family46020::set_sriov_firmware(*fns_[0], c.mfw, c.block, c.word);
    std::set<uint64_t> reads;
    fns_[0]->registers->on_read = [&](sim::MemRegion&, uint64_t off, unsigned) { reads.insert(off); };
    EXPECT_EQ(IsSriovSupported(live("eth0")), c.supported) << c.name;
    if (c.block == 0) {
      EXPECT_FALSE(reads.count(0x630000 + 16)) << c.name;
    }
    // The hook holds a reference to reads, which ends with this iteration, so it has to be removed
    // before the next register access outside the loop body.
    fns_[0]->registers->on_read = nullptr;
    std::vector<uint8_t> sw = stats_record();
    EXPECT_EQ(GetSRIOVSwitchStats(live("eth0"), reinterpret_cast<OV_SRIOV_SWITCH_STATS*>(sw.data())),
              c.supported ? 0u : uint32_t(OVMAPI_NOT_SUPPORTED_NIC))
        << c.name;
  }
}

TEST_F(Sriov, W5ChipsHaveNoSriov) {
  run(with(2), kChip46020);
  uint32_t count = 2;
  std::vector<uint8_t> vfs = entries(2, kInfoEntry);
  EXPECT_EQ(vf_info(&count, vfs), OVMAPI_NOT_SUPPORTED_NIC);
}

TEST_F(Sriov, ALinkThatLeavesSysIsRefused) {
  run(with(2));
  // The target has a net folder with an interface, so it would look like a usable VF if the link
  // were followed. Five steps up from the device folder lead to the root and then into /etc. One
  // such link fails the whole call, although virtfn0 is still good.
  host_.add_dir("/etc/fake_vf/net/eth9");
  host_.remove_tree("/sys/bus/pci/devices/0000:03:00.0/virtfn1");
  host_.add_symlink("/sys/bus/pci/devices/0000:03:00.0/virtfn1", "../../../../../etc/fake_vf");
  std::vector<uint8_t> vfs = entries(2, kInfoEntry);
  uint32_t count = 2;
  EXPECT_EQ(vf_info(&count, vfs), OVMAPI_E_GENERIC);
  EXPECT_EQ(count, 0u);
}

TEST_F(Sriov, AFunctionInAnotherPciDomainReadsItsOwnVfs) {
  // The same bus address in domain 0 and in domain 1, with other VFs each.
  sim::family46020::ChipSetup chip = sim::family46020::w6_chip();
  std::vector<sim::family46020::FunctionSpec> specs(1);
  specs[0].pci = "0001:03:00.0";
  specs[0].ifname = "eth7";
  specs[0].mac = sim::Mac{0x02, tag_, 0x11, 0x22, 0x33, 0x44};
  macs_.push_back(specs[0].mac);
  sim::Adapter* a = sim::family46020::add_adapter(host_, chip, specs,
                                                  testsupport::fixture_nvm46020(NvmGen::W6), 0x1F6A,
                                                  sim::family46020::kW6Subsystem)[0];
  sim::family46020::set_sriov_firmware(*a, 0x07040000);
  // These five VFs are the decoy. If the domain were dropped from the address, the call would find
  // five instead of two and the array would be too short.
  SriovSpec other = with(5);
  other.pf = "0000:03:00.0";
  sim::family46020::add_vfs(host_, other);
  SriovSpec own;
  own.pf = "0001:03:00.0";
  own.vfs = {{"eth7v0", 1, 2, 3, 4}, {"eth7v1", 5, 6, 7, 8}};
  sim::family46020::add_vfs(host_, own);
  start();
  ADAPTER_INFO* r = live("eth7");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->domain, 1u);
  std::vector<uint8_t> vfs = entries(2, kInfoEntry);
  uint32_t count = 2;
  ASSERT_EQ(GetSRIOVVFInfo(r, &count, reinterpret_cast<_OV_SRIOV_VF_INFO*>(vfs.data())), 0u);
  EXPECT_EQ(count, 2u);
  std::set<std::u16string> names;
  for (size_t i = 0; i < 2; ++i) {
    const uint8_t* e = vfs.data() + i * kInfoEntry;
    // The string is sized from the stored length first, because the copy below writes two bytes
    // per character into it. A set is used since the order of the links is not fixed.
    std::u16string n(e[52], u' ');
    memcpy(&n[0], e + 54, 2 * n.size());
    names.insert(n);
  }
  EXPECT_EQ(names, (std::set<std::u16string>{u"eth7v0", u"eth7v1"}));
}

TEST_F(Sriov, VfCountOfTheFunctionFromItsMultiFunctionRecord) {
  run(with(1));
  uint32_t n = 0;
  get_num_vf_vc(live("eth0"), &n);
  EXPECT_EQ(n, 0x11u);
  // An incomplete record leaves the count.
  fns_[0]->registers->on_read = [](sim::MemRegion&, uint64_t, unsigned) {};
  ADAPTER_INFO copy = *live("eth0");
  copy.function = 0x7FFFFFF;  // its record lies outside the window
  // get_num_vf_vc returns nothing, so an unchanged 5 is the sign that no complete record was read.
  n = 5;
  get_num_vf_vc(&copy, &n);
  EXPECT_EQ(n, 5u);
}

TEST_F(Sriov, ManagementApiCallsReachTheBackEnd) {
  run(with(2));
  std::vector<uint8_t> vfs = entries(2, kInfoEntry);
  uint32_t count = 2;
  ASSERT_EQ(OVmapiGetSRIOVVFInfo(handle("eth0"), &count, reinterpret_cast<_OV_SRIOV_VF_INFO*>(vfs.data())), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(vfs[kInfoEntry + 36], 0x04);
}

}  // namespace
