// The DCB and DCBX calls: the null record before the handle, the family
// each call serves (storage functions included or not), the device check
// of the commit, and the back-end's answer passed through, on simulated
// adapters of each family.
#include <gtest/gtest.h>
#include <linux/sockios.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/options.h"
#include "ovmapi_dcb.h"
#include "sim/dcb_peer.h"
#include "sim_ports.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm46020_fixtures.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr uint32_t kUnknownHandle = 0xBAD;
// The DCB switch of eth0 (path 0, port 0 of the W6 fixture): bit 8 of this
// NVM word.
constexpr uint32_t kW6DcbWord = 1108;
// DCB setting of the running nvm_cfg1 copy (in the MCP's shared memory).
constexpr uint32_t kRunningCfg = 0x20000 + sim::w8::kNvmCfg1Offset;

// eth0 family 46020 (a W6 chip), eth1 family 3410, eth2 a Rook and eth3 a
// FinchP of family 483XX, eth4 family 2130, eth5 the flumen line, host9 an
// FCoE storage function of the Rook's adapter.
const std::vector<std::string> kPorts = {"eth0", "eth1", "eth2", "eth3", "eth4", "eth5", "host9"};

// Keeps a pointer to each chip it can look into, so that a test can compare what a call reports
// with the bytes the simulated chip really holds. Ports that need no such look (eth1, eth4, eth5)
// are only added to the host.
class DcbTest : public configtest::SimPorts {
 protected:
  // The order matters: ports go in before start() so that the library finds them, configure()
  // needs the live records start() makes, and watch_diag() comes last so that NVM reads made
  // during the start are not counted.
  void SetUp() override {
    NvramHost::SetUp();
    w6_ = add_w6("0000:03:00.0", "eth0", testsupport::fixture_nvm46020(testsupport::NvmGen::W6));
    add_port("0000:04:00.0", "eth1", "velk");
    rook_ = add_w8("0000:05:00.0", "eth2", sim::w8::Chip::rook);
    finchp_ = add_w8("0000:06:00.0", "eth3", sim::w8::Chip::finchp);
    add_port("0000:07:00.0", "eth4", "velk");
    add_port("0000:08:00.0", "eth5", "flumen");
    sim::mgmt::StorageSetup st;
    st.pci = "0000:05:00.2";
    st.driver = "ardof";
    st.version = "8.55.21.0";
    st.host_name = "host9";
    st.vendor = static_cast<uint16_t>(kOrvaneVendorId);
    st.device = 0x8080;
    // Register accesses of host9 reach the Rook's own window, which is how a DCB value set on the
    // Rook can be read through the storage function.
    sim::w8::share_register_window(rook_, sim::mgmt::add_storage_function(host_, st));
    start();
    configure();
    watch_diag();
  }
  // A failed ASSERT here returns from this method only; SetUp() still goes on to watch_diag().
  void configure() {
    ASSERT_EQ(live("eth0")->adapter.nic_type, uint32_t{OVMAPI_NIC_46020});
    ASSERT_EQ(live("eth1")->adapter.nic_type, uint32_t{OVMAPI_NIC_3410});
    ASSERT_EQ(live("eth2")->adapter.nic_type, uint32_t{OVMAPI_NIC_483XX});
    ASSERT_EQ(live("eth3")->flags & OVMAPI_FLAG_FINCHP, uint32_t{OVMAPI_FLAG_FINCHP});
    ASSERT_EQ(live("eth5")->adapter.nic_type, uint32_t{OVMAPI_NIC_FLUMEN});
    ASSERT_NE(live("host9"), nullptr);
    ASSERT_NE(live("host9")->flags & OVMAPI_FLAG_FCOE_STORAGE, 0u);
    // Only the family matters to the dispatch.
    live("eth4")->adapter.nic_type = OVMAPI_NIC_2130;
  }
  sim::w8::W8Function add_w8(const std::string& pci, const std::string& ifname, sim::w8::Chip chip) {
    sim::w8::Setup s;
    s.chip = chip;
    s.pci = pci;
    s.ifname = ifname;
    sim::w8::W8Function fn = SimPorts::add_w8(s);
    // Only the FinchP keeps its DCB setting as an option, the one finchp_dcb() reads, so only its
    // simulated MCP is given the option lengths.
    if (chip == sim::w8::Chip::finchp)
      for (const auto& row : w8options::nvm_option_list) fn.mcp->option_lengths[row.id] = row.length;
    return fn;
  }
  // The pointer belongs to the host; null when no adapter has this interface name.
  sim::Adapter* adapter(const std::string& ifname) {
    for (const auto& a : host_.adapters())
      if (a->ifname == ifname) return a.get();
    return nullptr;
  }
  // Notes whether a port was in diagnostic mode (its set exists) while
  // its NVM was read.
  void watch_diag() {
    // Only the W6 and the Rook are watched; reads of the FinchP's NVM neither count nor set
    // diag_seen_.
    for (sim::Adapter* a : {w6_, rook_.adapter})
      a->after_nvm_read = [this](sim::Adapter& ad, uint64_t, size_t) {
        ++nvm_reads_;
        // The mode is recognised by its semaphore set, whose key comes from the port's MAC
        // address. One hit is enough: diag_seen_ is never set back.
        if (mgmttest::existing_set(mgmttest::diag_key(mgmttest::mac_text(ad.mac))) != -1)
          diag_seen_ = true;
      };
  }

  // The DCB setting the Rook runs with.
  void set_running_dcb(uint32_t v) {
    // Replaces bits 16 to 19 and keeps the rest: with v = 5, a word 0x12345678 becomes 0x12355678.
    // v is not masked, so it must stay within 0 to 15. The NVM image is untouched, so rook_dcb()
    // does not see this value.
    uint8_t* cfg = rook_.mcp->shared.data();
    const uint32_t w = nvm_cfg1::load_word(cfg, kRunningCfg);
    nvm_cfg1::store_word(cfg, kRunningCfg, (w & ~0x000F0000u) | v << 16);
  }
  // The DCB settings each back-end keeps.
  uint32_t w6_dcb() const { return (testsupport::nvm_be32(w6_->nvm, kW6DcbWord) >> 8) & 1; }
  // Reads the setting from the nvm_cfg1 image in NVM, found through the directory, and not from
  // the running copy. A set changes this value at once, while the get goes on reporting the
  // running one. Without an image the test is marked failed and 0 comes back.
  uint32_t rook_dcb() {
    for (const sim::w8::DirEntry& e : rook_.mcp->directory())
      if (e.type == w8dir::kTypeNvmCfg1)
        return nvm_cfg1::get(rook_.adapter->nvm.data() + e.offset, nvm_cfg1::kGlobalStart,
                             nvm_cfg1::glob::kDcbSetting);
    ADD_FAILURE() << "no nvm_cfg1 image";
    return 0;
  }
  uint32_t finchp_dcb() {
    // Works on a copy, so the resize below leaves the stored option alone. It gives load_word() a
    // full four bytes: a missing option reads as 0, a shorter one is filled up with zeros.
    std::vector<uint8_t> v = finchp_.mcp->options[{26, 0}];
    v.resize(4, 0);
    return nvm_cfg1::load_word(v.data(), 0);
  }

  sim::Adapter* w6_ = nullptr;
  sim::w8::W8Function rook_, finchp_;
  size_t nvm_reads_ = 0;
  bool diag_seen_ = false;
  // A record the NVRAM calls accept: version 1, value 1. Where the handle lookup is tested it
  // serves as any non-null pointer.
  OV_DCB_NVRAM_CFG record_{1, 1};
  OV_DCBX_PARAMS dcbx_{};  // version 0
  testsupport::ScopedEnv debug_level_{"DebugLevel", nullptr};
};

// Every log line on stderr from the start on.
class DcbLogTest : public DcbTest {
 protected:
  // Runs after debug_level_ has been built with no value and before SetUp() starts the library, so
  // the level is in place for the first log line.
  DcbLogTest() { debug_level_.set("0x17"); }
};

// One row per API call. The record travels as void* and each lambda casts it to its own type, so
// one loop can drive calls that take different records.
struct Call {
  const char* name;
  const char* null_text;
  std::function<uint32_t(uint32_t, void*)> invoke;
  std::vector<std::string> served;  // ports not named get 36
  // What a version-0 record gets on a served port: the settings layer
  // refuses it or the driver's private request fails.
  uint32_t settings_answer = 0;
};

// The two NVRAM calls leave settings_answer at 0, which is also the mark by which the family test
// skips them. The storage function host9 is served by OVmapiGetDcbxCfgParams but not by
// OVmapiGetDcbxParams.
std::vector<Call> calls() {
  return {
      {"OVmapiCommitDcbxCfgParams", "pDcbxParams=NULL",
       [](uint32_t h, void* p) { return OVmapiCommitDcbxCfgParams(h, static_cast<OV_DCBX_CFG_PARAMS*>(p)); },
       {"eth0"}, 54},
      {"OVmapiSetDcbxCfgParams", "pDcbxParams=NULL",
       [](uint32_t h, void* p) { return OVmapiSetDcbxCfgParams(h, static_cast<OV_DCBX_CFG_PARAMS*>(p)); },
       {"eth0"}, 54},
      {"OVmapiGetDcbxCfgParams", "pDcbxParams=NULL",
       [](uint32_t h, void* p) { return OVmapiGetDcbxCfgParams(h, static_cast<OV_DCBX_CFG_PARAMS*>(p)); },
       {"eth0", "eth2", "eth3", "host9"}, 28},
      {"OVmapiGetDcbxParams", "pDcbxParams=NULL",
       [](uint32_t h, void* p) { return OVmapiGetDcbxParams(h, static_cast<OV_DCBX_PARAMS*>(p)); },
       {"eth0", "eth2", "eth3"}, 28},
      {"OVmapiGetLldpParams", "pLldpParams=NULL",
       [](uint32_t h, void* p) { return OVmapiGetLldpParams(h, static_cast<OV_LLDP_PARAMS*>(p)); },
       {"eth0"}, 28},
      {"OVmapiSetDcbNvramCfg", "pDcbNvramCfg=NULL",
       [](uint32_t h, void* p) { return OVmapiSetDcbNvramCfg(h, static_cast<OV_DCB_NVRAM_CFG*>(p)); },
       {"eth0", "eth2", "eth3", "host9"}},
      {"OVmapiGetDcbNvramCfg", "pDcbNvramCfg=NULL",
       [](uint32_t h, void* p) { return OVmapiGetDcbNvramCfg(h, static_cast<OV_DCB_NVRAM_CFG*>(p)); },
       {"eth0", "eth2", "eth3", "host9"}},
  };
}

bool serves(const Call& c, const std::string& port) {
  for (const std::string& p : c.served)
    if (p == port) return true;
  return false;
}

TEST_F(DcbTest, TheDcbxCallsServeTheirFamilies) {
  for (const Call& c : calls()) {
    if (!c.settings_answer) continue;
    for (const std::string& port : kPorts) {
      SCOPED_TRACE(std::string(c.name) + " on " + port);
      // The version-0 record tells the two outcomes apart without any working back-end:
      // OVmapiGetLldpParams gives 28 on eth0, where the settings layer was reached, and 36 on the
      // other six ports.
      EXPECT_EQ(c.invoke(handle(port.c_str()), &dcbx_), serves(c, port) ? c.settings_answer : 36u);
    }
  }
}

TEST_F(DcbTest, TheDcbNvramCallsReachEachFamilysBackEndAndPassItsAnswerOn) {
  // Differs from each value written to eth2 below (9, 16 and 3), so a get that read the NVM image
  // instead of the running copy would show.
  const uint32_t running = 5;
  set_running_dcb(running);
  struct Case {
    const char* port;
    OV_DCB_NVRAM_CFG record;
    uint32_t set, get;  // what the set, then the get of the same record answer
    uint32_t value;     // the get's value
    std::function<uint32_t()> stored;
  } cases[] = {
      {"eth0", {1, 1}, 201, 0, 1, [this] { return w6_dcb(); }},
      {"eth0", {1, 0}, 201, 0, 0, [this] { return w6_dcb(); }},
      {"eth0", {2, 1}, 54, 54, 0, [this] { return w6_dcb(); }},
      // The get reads the running copy, which holds until the reboot.
      {"eth2", {1, 9}, 201, 0, running, [this] { return rook_dcb(); }},
      {"eth2", {1, 16}, 5, 0, running, [this] { return rook_dcb(); }},
      {"eth2", {2, 3}, 54, 54, 0, [this] { return rook_dcb(); }},
      {"eth3", {1, 3}, 201, 0, 3, [this] { return finchp_dcb(); }},
      {"eth3", {1, 4}, 5, 0, 3, [this] { return finchp_dcb(); }},
      {"eth3", {2, 2}, 201, 54, 0, [this] { return finchp_dcb(); }},
  };
  // The rows share one host and build on each other: {1, 4} on eth3 is refused, and its get
  // returns the 3 stored by the row before. Reordering them changes the expected values.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " version " + std::to_string(c.record.version) + " value " +
                 std::to_string(c.record.value));
    // Taken before the set, so that a refused set can be shown to have stored nothing.
    const uint32_t before = c.stored();
    OV_DCB_NVRAM_CFG r = c.record;
    EXPECT_EQ(OVmapiSetDcbNvramCfg(handle(c.port), &r), c.set);
    // 201 means written. For eth2, 9 is stored, then 16 does not fit the four-bit field, gives 5,
    // and the image must still hold 9.
    EXPECT_EQ(c.stored(), c.set == 201 ? c.record.value : before);
    // The filler 0xEE makes sure the value checked below was written by the get; the version
    // stays, so version 2 is tried on the get too.
    r = {c.record.version, 0xEE};
    EXPECT_EQ(OVmapiGetDcbNvramCfg(handle(c.port), &r), c.get);
    if (c.get == 0) {
      EXPECT_EQ(r.value, c.value);
    }
  }
  EXPECT_TRUE(testsupport::validate_nvm46020(w6_->nvm, testsupport::NvmGen::W6).empty());
  // Without a single watched read the next check would pass with nothing tested.
  EXPECT_GT(nvm_reads_, 0u);
  EXPECT_FALSE(diag_seen_) << "diagnostic mode is not used";
}

TEST_F(DcbTest, OtherFamiliesGet36AndTheStorageFunctionReachesItsChip) {
  set_running_dcb(6);
  // Copied before any call, to show at the end that the failed set through host9 changed no byte.
  const std::vector<uint8_t> nvm = rook_.adapter->nvm;
  for (const char* port : {"eth1", "eth4", "eth5"}) {
    SCOPED_TRACE(port);
    OV_DCB_NVRAM_CFG r = record_;
    EXPECT_EQ(OVmapiSetDcbNvramCfg(handle(port), &r), 36u);
    EXPECT_EQ(OVmapiGetDcbNvramCfg(handle(port), &r), 36u);
  }
  OV_DCB_NVRAM_CFG r{1, 0xEE};
  EXPECT_EQ(OVmapiGetDcbNvramCfg(handle("host9"), &r), 0u);
  EXPECT_EQ(r.value, 6u) << "the running copy of the chip the function belongs to";
  // The NVM is reached through a network interface, which a storage
  // function has none of.
  r.value = 1;
  const uint32_t rc = OVmapiSetDcbNvramCfg(handle("host9"), &r);
  // The exact error is left open: it must be neither a success (0 or 201) nor the 36 of a family
  // that is not served, since the call did reach the back-end.
  EXPECT_NE(rc, 0u);
  EXPECT_NE(rc, 201u);
  EXPECT_NE(rc, 36u);
  EXPECT_EQ(rook_.adapter->nvm, nvm);
}

TEST_F(DcbLogTest, ANullRecordGives5BeforeTheHandleIsLookedAt) {
  const std::vector<uint8_t> w6 = w6_->nvm, rook = rook_.adapter->nvm;
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // Both arguments are bad here, so the 5 proves the order of the checks; with a record given,
    // the same handle answers 4.
    EXPECT_EQ(c.invoke(kUnknownHandle, nullptr), 5u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(std::string(c.name) + "() " + c.null_text + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(c.invoke(kUnknownHandle, &record_), 4u);
  }
  // Fetched while the library runs, as handle() searches the live list. The 39 below then comes
  // from the library being down and not from a bad handle.
  const uint32_t h = handle("eth0");
  OVmapiUninitialize();
  for (const Call& c : calls()) EXPECT_EQ(c.invoke(h, &record_), 39u) << c.name;
  EXPECT_EQ(w6_->nvm, w6);
  EXPECT_EQ(rook_.adapter->nvm, rook);
  EXPECT_TRUE(finchp_.mcp->tests_commands.empty());
}

TEST_F(DcbTest, CommitNeedsTheInterfaceUpOrTheFunctionInD0) {
  OV_DCBX_CFG_PARAMS* p = &dcbx_;  // the back-end refuses version 0 once reached
  // 54 is the back-end refusing the record, and so the sign that the device check let the call
  // through; 255 would be the check itself.
  EXPECT_EQ(OVmapiCommitDcbxCfgParams(handle("eth0"), p), 54u);
  EXPECT_EQ(live("eth0")->adapter.driver_loaded, 1u);

  host_.fail_request("", SIOCGIFADDR, EIO);  // the interface query cannot be made
  EXPECT_EQ(OVmapiCommitDcbxCfgParams(handle("eth0"), p), 54u) << "down, but in D0";
  EXPECT_EQ(live("eth0")->adapter.driver_loaded, 0u);

  // Now both conditions fail: the interface does not count as up and the function is in D3 instead
  // of D0. Either one alone was enough above.
  adapter("eth0")->set_power_state(3);
  EXPECT_EQ(OVmapiCommitDcbxCfgParams(handle("eth0"), p), 255u);
  // The other calls do not ask.
  EXPECT_EQ(OVmapiSetDcbxCfgParams(handle("eth0"), p), 54u);
}

TEST_F(DcbTest, DcbxCallsReachThePortOverNetlink) {
  host_.add_dir("/opt");
  sim::DcbPeer peer(host_, {"/lib/x86_64-linux-gnu/libnl-3.so"});
  // Priority 2 has flow control on, which the get must report as bit 2: 1 << 2 = 0x04.
  peer.ports["eth0"].cee.pfc[2] = 1;
  OV_DCBX_PARAMS p{};
  p.version = 4;
  EXPECT_EQ(OVmapiGetDcbxParams(handle("eth0"), &p), 0u);
  EXPECT_EQ(p.InfoSource, 1u);
  EXPECT_EQ(p.LocalPfcBitmap, 0x04u);
  p.DcbEnable = 1;
  p.OverwriteSettings = 1;
  // Priorities 0 and 7: 0x01 | 0x80. The commit must bring this mask back in LocalPfcBitmap, in
  // place of the 0x04 read before.
  p.AdminPfcBitmap = 0x81;
  EXPECT_EQ(OVmapiSetDcbxCfgParams(handle("eth0"), &p), 0u);
  EXPECT_EQ(OVmapiCommitDcbxCfgParams(handle("eth0"), &p), 0u);
  EXPECT_EQ(p.LocalPfcBitmap, 0x81u);
  // A fresh record, so the mask found in it can only come from the saved settings.
  OV_DCBX_PARAMS saved{};
  saved.version = 4;
  EXPECT_EQ(OVmapiGetDcbxCfgParams(handle("eth0"), &saved), 0u);
  EXPECT_EQ(saved.AdminPfcBitmap, 0x81u);
  EXPECT_EQ(saved.InfoSource, 1u);
  // The same record without the overwrite flag: the commit now answers 201 instead of 0.
  p.OverwriteSettings = 0;
  EXPECT_EQ(OVmapiCommitDcbxCfgParams(handle("eth0"), &p), 201u);
}

TEST_F(DcbLogTest, AReboot201IsTheResultOfANvramWriteButAFailureOfTheFinchPWrite) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(OVmapiSetDcbNvramCfg(handle("eth0"), &record_), 201u);
  EXPECT_EQ(OVmapiSetDcbNvramCfg(handle("eth3"), &record_), 201u);
  EXPECT_EQ(OVmapiGetDcbNvramCfg(handle("eth3"), &record_), 0u);
  OV_DCB_NVRAM_CFG wide{1, 16};
  EXPECT_EQ(OVmapiSetDcbNvramCfg(handle("eth2"), &wide), 5u);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const char* line : {"OVmapiSetDcbNvramCfg() return 201\r\n",
                           "OVmapiSetDcbNvramCfg() SetFinchPDcbNvramCfg() failed 201\r\n",
                           "OVmapiGetDcbNvramCfg() return OVMAPI_OK\r\n",
                           "OVmapiSetDcbNvramCfg() Set483XXDcbNvramCfg() failed 5\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The failure lines expected above do not contain this text, because FinchP or 483XX stands
  // between Set and Dcb. It would match only if the 201 of eth0 were logged as a failure.
  EXPECT_EQ(log.find("SetDcbNvramCfg() failed"), std::string::npos);
}

}  // namespace
