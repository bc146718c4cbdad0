/*
 * Runs the EEPROM transfer functions against a simulated host and judges them by four things: the
 * returned status, the NVRAM image left in the port, and the logs of requests and pauses. The base
 * fixture adds one port and keeps a copy of its NVRAM; a derived one swaps in an old private
 * driver, another adds a partner port that controls write protection. Tests build an adapter
 * record, clear the logs, make the call and compare the logged requests with an expected list.
 * Clearing has to come right before the call, since the logs pile up across calls and loop rounds.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "family2130/family2130.h"
#include "family483xx/family483xx.h"
#include "mgmtapi/diag.h"
#include "host/nvram_ethtool.h"
#include "nvram_fixture.h"
#include "sim/sysfs.h"

namespace {

using nvramtest::Eeprom;

// These command values tell reads from writes in the request log and also select which requests a
// fault hits.
constexpr uint32_t R = ETHTOOL_GEEPROM;
constexpr uint32_t W = ETHTOOL_SEEPROM;

// Gives each test a single port, eth0, and a snapshot of its NVRAM taken before any transfer, so
// that a test can prove which bytes changed and which did not.
class NvramEthtoolTest : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    port_ = &add_port("0000:03:00.0", "eth0", "velkx");
    original_ = port_->nvm;
  }

  // A record of eth0 as the registry keeps it, of the given family.
  ADAPTER_INFO record(uint32_t family, const char* driver = "velkx", const char* ifname = "eth0") {
    ADAPTER_INFO r;
    // Zeroing first means that what is not set below, such as the partner, the write-protect flags
    // and the NVRAM type, starts out as zero or null.
    memset(&r, 0, sizeof r);
    strcpy(r.service_name, ifname);
    strcpy(r.driver_name, driver);
    r.drv_ver_major = 7;
    r.drv_ver_minor = 14;
    r.adapter.nic_type = family;
    r.bus = 3;
    r.diag_socket = -1;
    // -1 marks the adapter as not held for diagnostics; a zero left by the memset would not read
    // as free.
    r.hMutex = -1;
    return r;
  }

  // Only the logs are cleared. NVRAM contents, registers and pending faults carry over, so loops
  // that need a fresh image must put original_ back themselves.
  void reset_records() {
    host_.clear_net_requests();
    host_.clear_pauses();
  }

  // Transfers at the end of the 32-bit offset space of the requests: those
  // that end at 4 GiB go out (and the driver refuses them), those that
  // would pass it are refused before any request.
  template <typename Read, typename Write>
  void check_four_gib_edge(Read read, Write write) {
    // The pairs straddle the limit by one byte: 0xFFFFFFF0 + 16 is exactly 0x100000000 and may go
    // out, while 0xFFFFFFF1 + 16 is one more and may not. In 32 bits these sums wrap to 0 and 1,
    // so a plain 32-bit end offset cannot be compared with the start without care.
    struct Edge {
      uint32_t start, length;
      bool sent;
    } edges[] = {{0xFFFFFFF0u, 16, true},     {0xFFFFFFF1u, 16, false},
                 {0xFFFFFFFFu, 1, true},      {0xFFFFFFFFu, 2, false},
                 {0xFFFFF000u, 0x1000, true}, {0xFFFFF001u, 0x1000, false}};
    for (const Edge& e : edges) {
      std::vector<uint8_t> buf(e.length, 0);
      for (int writing = 0; writing < 2; ++writing) {
        SCOPED_TRACE(testing::Message() << (writing ? "write " : "read ") << std::hex << e.start
                                        << "+" << e.length);
        reset_records();
        const uint32_t status = writing ? write(e.start, buf.data(), e.length)
                                        : read(e.start, buf.data(), e.length);
        const std::vector<Eeprom> requests = eeprom_requests();
        if (!e.sent) {
          EXPECT_EQ(status, static_cast<uint32_t>(OVMAPI_INVALID_PARAMETER));
          EXPECT_TRUE(requests.empty());
          continue;
        }
        // The exact status is left open, as the helper serves both the ethtool and the private
        // path. What counts is that the failure came from the driver and not from the parameter
        // check.
        EXPECT_NE(status, 0u);
        EXPECT_NE(status, static_cast<uint32_t>(OVMAPI_INVALID_PARAMETER));
        // The emptiness check must be an ASSERT, because the next line indexes the first request.
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].offset, e.start);
      }
    }
    // The image is compared once after all rounds: neither the refused writes nor those the driver
    // turned down may have altered a byte.
    EXPECT_EQ(port_->nvm, original_);
  }

  sim::Adapter* port_ = nullptr;
  std::vector<uint8_t> original_;
};

// One transfer and the requests it must be split into. The read and the write test share these
// rows, so both directions are held to the same chunk sizes.
struct Cut {
  const char* what;
  uint32_t family;
  bool flash;  // family 2130 only
  uint32_t start, length;
  std::vector<std::pair<uint32_t, uint32_t>> requests;  // offset, length
};

// Chunks follow each other without gaps, and the last takes the remainder: 1025 bytes from 0x100
// give 1024 at 0x100 and 1 at 0x500. For family 2130 the limit depends on the cached NVRAM type,
// 16 bytes for EEPROM and 1024 for flash.
const std::vector<Cut>& cuts() {
  static const std::vector<Cut> c = {
      {"46020, 1025 bytes", OVMAPI_NIC_46020, false, 0x100, 1025, {{0x100, 1024}, {0x500, 1}}},
      {"46020, 2053 bytes", OVMAPI_NIC_46020, false, 0, 2053, {{0, 1024}, {1024, 1024}, {2048, 5}}},
      {"46020, 17 bytes", OVMAPI_NIC_46020, false, 8, 17, {{8, 17}}},
      {"3410, 12 bytes", OVMAPI_NIC_3410, false, 0x20, 12, {{0x20, 12}}},
      {"3410, 16 bytes", OVMAPI_NIC_3410, false, 0, 16, {{0, 16}}},
      {"2130 EEPROM, 40 bytes",
       OVMAPI_NIC_2130,
       false,
       0x10,
       40,
       {{0x10, 16}, {0x20, 16}, {0x30, 8}}},
      {"2130 flash, 1025 bytes", OVMAPI_NIC_2130, true, 0, 1025, {{0, 1024}, {1024, 1}}},
  };
  return c;
}

TEST_F(NvramEthtoolTest, ReadsGoOutInDriverSizedRequestsOneMillisecondApart) {
  for (const Cut& c : cuts()) {
    SCOPED_TRACE(c.what);
    ADAPTER_INFO r = record(c.family);
    // The NVRAM type as the 1G line's detection leaves it cached.
    r.nvram_type = c.flash ? 1u << 29 : 1u << 28;
    reset_records();
    // The filler makes bytes that the read failed to deliver stand out in the comparison.
    std::vector<uint8_t> buf(c.length, 0xEE);
    ASSERT_EQ(EthtoolGetEeprom(&r, c.start, buf.data(), c.length), 0u);

    EXPECT_EQ(buf, std::vector<uint8_t>(original_.begin() + c.start,
                                        original_.begin() + c.start + c.length));
    std::vector<Eeprom> expected;
    std::vector<size_t> pauses;
    for (const auto& q : c.requests) {
      expected.push_back({"eth0", R, q.first, q.second, 0, 0});
      // A pause is identified by the number of requests sent before it. Three chunks therefore
      // expect {1, 2, 3}, which means that a pause follows the last chunk too.
      pauses.push_back(expected.size());
    }
    EXPECT_EQ(eeprom_requests(), expected);
    EXPECT_EQ(ms_pauses(), pauses);
  }
}

TEST_F(NvramEthtoolTest, WritesCarryTheDriversMagicAndLandByteForByte) {
  for (const Cut& c : cuts()) {
    SCOPED_TRACE(c.what);
    // Each round starts from the untouched image, otherwise the data of the previous cut would
    // show up as a difference.
    port_->nvm = original_;
    ADAPTER_INFO r = record(c.family);
    // The NVRAM type as the 1G line's detection leaves it cached.
    r.nvram_type = c.flash ? 1u << 29 : 1u << 28;
    reset_records();
    std::vector<uint8_t> data = nvramtest::pattern(c.length, 0x33);
    ASSERT_EQ(EthtoolSetEeprom(&r, c.start, data.data(), c.length, kEepromWriteMagic), 0u);

    // The whole image is compared and not just the written range, so a byte landing outside the
    // transfer fails the test.
    std::vector<uint8_t> expected_nvm = original_;
    std::copy(data.begin(), data.end(), expected_nvm.begin() + c.start);
    EXPECT_EQ(port_->nvm, expected_nvm);
    std::vector<Eeprom> expected;
    std::vector<size_t> pauses;
    for (const auto& q : c.requests) {
      expected.push_back({"eth0", W, q.first, q.second, kEepromWriteMagic, 0});
      pauses.push_back(expected.size());
    }
    EXPECT_EQ(eeprom_requests(), expected);
    // The interface query before the first request is no EEPROM request;
    // count only these.
    std::vector<size_t> seen;
    // The first counter holds the EEPROM writes seen so far, the second is the position in the
    // full request log. Both run on from pause to pause. With a query followed by one write, a
    // pause after 2 requests moves the position to 2 but counts 1.
    size_t eeprom_before = 0, all = 0;
    for (const auto& p : host_.pause_log()) {
      if (p.microseconds != 1000) continue;
      while (all < p.after_requests) {
        const auto& rq = host_.net_requests()[all++];
        if (rq.request == SIOCETHTOOL && rq.ethtool_cmd == W) ++eeprom_before;
      }
      seen.push_back(eeprom_before);
    }
    EXPECT_EQ(seen, pauses);
  }
}

TEST_F(NvramEthtoolTest, AWrongMagicIsRefusedByTheDriverAndNothingChanges) {
  ADAPTER_INFO r = record(OVMAPI_NIC_46020);
  std::vector<uint8_t> data(8, 0);
  // Flipping the lowest bit guarantees a magic that differs from the right one. Status 28 is what
  // a request refused by the driver turns into.
  EXPECT_EQ(EthtoolSetEeprom(&r, 0, data.data(), 8, kEepromWriteMagic ^ 1), 28u);
  EXPECT_EQ(port_->nvm, original_);
}

TEST_F(NvramEthtoolTest, ZeroLengthSendsNoRequest) {
  ADAPTER_INFO r = record(OVMAPI_NIC_46020);
  reset_records();
  // The null buffer is allowed here because with length zero there is no chunk to copy; the calls
  // still report success.
  EXPECT_EQ(EthtoolGetEeprom(&r, 0, nullptr, 0), 0u);
  EXPECT_EQ(EthtoolSetEeprom(&r, 0, nullptr, 0, kEepromWriteMagic), 0u);
  EXPECT_EQ(KQReadEeprom(&r, 0, nullptr, 0), 0u);
  EXPECT_TRUE(eeprom_requests().empty());
  EXPECT_TRUE(ms_pauses().empty());
}

TEST_F(NvramEthtoolTest, AFamilyWithoutAnEepromPathIsRefusedWithoutARequest) {
  ADAPTER_INFO r = record(OVMAPI_NIC_483XX, "ardoe");
  // A maximum access size of 0 says that the family has no EEPROM path. The transfers below answer
  // this with status 5 before touching the driver.
  EXPECT_EQ(GetEepromMaxAccessSize(&r, 100), 0u);
  reset_records();
  uint8_t buf[8];
  EXPECT_EQ(EthtoolGetEeprom(&r, 0, buf, sizeof buf), 5u);
  EXPECT_EQ(EthtoolSetEeprom(&r, 0, buf, sizeof buf, kEepromWriteMagic), 5u);
  EXPECT_TRUE(eeprom_requests().empty());
}

TEST_F(NvramEthtoolTest, TransfersMayEndAtTheFourGiBOffsetButNotPassIt) {
  ADAPTER_INFO r = record(OVMAPI_NIC_46020);
  check_four_gib_edge(
      [&](uint32_t at, uint8_t* b, uint32_t n) { return EthtoolGetEeprom(&r, at, b, n); },
      [&](uint32_t at, const uint8_t* b, uint32_t n) {
        return EthtoolSetEeprom(&r, at, b, n, kEepromWriteMagic);
      });
}

// When the plain name is refused with EOPNOTSUPP, the same request is repeated with a "p" in front
// of the name. The result is not remembered between chunks: 1025 bytes make two chunks and four
// requests, each chunk starting with eth0 again.
TEST_F(NvramEthtoolTest, ADriverServingOnlyThePNameGetsEveryRequestTwice) {
  only_p_name("eth0", 0);
  ADAPTER_INFO r = record(OVMAPI_NIC_46020);
  reset_records();
  std::vector<uint8_t> buf(1025);
  ASSERT_EQ(EthtoolGetEeprom(&r, 0, buf.data(), 1025), 0u);
  EXPECT_EQ(buf, std::vector<uint8_t>(original_.begin(), original_.begin() + 1025));
  std::vector<Eeprom> expected = {{"eth0", R, 0, 1024, 0, EOPNOTSUPP},
                                  {"peth0", R, 0, 1024, 0, 0},
                                  {"eth0", R, 1024, 1, 0, EOPNOTSUPP},
                                  {"peth0", R, 1024, 1, 0, 0}};
  EXPECT_EQ(eeprom_requests(), expected);

  reset_records();
  std::vector<uint8_t> data = nvramtest::pattern(20, 9);
  ASSERT_EQ(EthtoolSetEeprom(&r, 4, data.data(), 20, kEepromWriteMagic), 0u);
  expected = {{"eth0", W, 4, 20, kEepromWriteMagic, EOPNOTSUPP},
              {"peth0", W, 4, 20, kEepromWriteMagic, 0}};
  EXPECT_EQ(eeprom_requests(), expected);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), port_->nvm.begin() + 4));
}

// Linux interface names hold 15 characters and a terminating null. A leading "p" would make 16
// characters and leave no room for the null, so the refusal of the plain name is final and only
// one request is logged.
TEST_F(NvramEthtoolTest, AFifteenCharacterNameGetsNoPRepeat) {
  add_port("0000:05:00.0", "abcdefghijklmno", "velkx");
  drivers_.back()->refuse_on["abcdefghijklmno"] = {R};
  ADAPTER_INFO r = record(OVMAPI_NIC_46020, "velkx", "abcdefghijklmno");
  reset_records();
  uint8_t buf[4];
  EXPECT_EQ(EthtoolGetEeprom(&r, 0, buf, 4), 28u);
  EXPECT_EQ(eeprom_requests().size(), 1u);
}

TEST_F(NvramEthtoolTest, AFailedRequestStopsTheTransferWhereItFailed) {
  ADAPTER_INFO r = record(OVMAPI_NIC_46020);
  sim::RequestFault f;
  f.ifname = "eth0";
  f.request = SIOCETHTOOL;
  f.ethtool_cmd = W;
  f.err = EIO;
  // One matching request passes and the next one fails. 3000 bytes split into 1024, 1024 and 952,
  // so the first chunk lands, the second fails and the third is not sent.
  f.skip = 1;
  f.times = 1;
  host_.add_request_fault(f);
  std::vector<uint8_t> data = nvramtest::pattern(3000, 1);
  EXPECT_EQ(EthtoolSetEeprom(&r, 0, data.data(), 3000, kEepromWriteMagic), 28u);
  std::vector<uint8_t> expected = original_;
  std::copy(data.begin(), data.begin() + 1024, expected.begin());
  EXPECT_EQ(port_->nvm, expected);

  // The write fault was limited to one hit and is used up, so the same settings can be reused for
  // reads.
  f.ethtool_cmd = R;
  host_.add_request_fault(f);
  std::vector<uint8_t> buf(3000, 0xEE);
  EXPECT_EQ(EthtoolGetEeprom(&r, 0, buf.data(), 3000), 28u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1024, expected.begin()));
  // The remaining 3000 - 1024 = 1976 bytes must still hold the filler: a failed read leaves the
  // rest of the caller's buffer alone.
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 1024, buf.end()), std::vector<uint8_t>(1976, 0xEE));
}

// With the interface query failing, the power state alone decides. In D0 the write goes ahead; in
// D3 it ends with 255 before any EEPROM request.
TEST_F(NvramEthtoolTest, AWriteNeedsTheInterfaceUpOrTheDeviceInD0) {
  ADAPTER_INFO r = record(OVMAPI_NIC_46020);
  host_.fail_request("", SIOCGIFADDR, EIO);  // the interface query cannot be made
  uint8_t data[4] = {1, 2, 3, 4};

  reset_records();
  EXPECT_EQ(EthtoolSetEeprom(&r, 0, data, 4, kEepromWriteMagic), 0u) << "down but in D0";
  EXPECT_TRUE(std::equal(data, data + 4, port_->nvm.begin()));

  port_->set_power_state(3);
  reset_records();
  EXPECT_EQ(EthtoolSetEeprom(&r, 8, data, 4, kEepromWriteMagic), 255u);
  EXPECT_TRUE(eeprom_requests().empty());
  // The second write aims at offset 8 because the first one changed bytes 0 to 3; here the
  // original contents must still be in place.
  EXPECT_TRUE(std::equal(original_.begin() + 8, original_.begin() + 12, port_->nvm.begin() + 8));
}

// The old private driver interface: no ethtool support in the driver's
// identity, requests through DoNicIOCTL, EFAULT while the NVRAM lock is busy.
class PrivatePathTest : public NvramEthtoolTest {
 protected:
  // Calls the base fixture's SetUp directly and skips the one of NvramEthtoolTest, which would
  // already have added eth0 with the other driver.
  void SetUp() override {
    NvramHost::SetUp();
    port_ = &add_port("0000:03:00.0", "eth0", "tsx2130", 4096, 0);
    original_ = port_->nvm;
    rec_ = record(OVMAPI_NIC_2130, "tsx2130");
  }
  ADAPTER_INFO rec_;
};

TEST_F(PrivatePathTest, NineBusyAnswersAreRetriedTenGiveLockFailed) {
  // The limit is ten sends per chunk. Nine busy answers leave the tenth send to succeed, with 9
  // pauses between sends and 1 after the chunk; ten busy answers use up the limit and give 63
  // after 9 pauses.
  struct Case {
    int busy;
    uint32_t status;
  } cases[] = {{9, 0}, {10, 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busy);
    port_->nvm = original_;
    reset_records();
    host_.clear_request_faults();
    host_.fail_ethtool("eth0", W, EFAULT, c.busy);
    // Twelve bytes fit into one 16-byte chunk, so all logged requests are repeats of the same one
    // and must carry the same offset.
    uint8_t data[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
    EXPECT_EQ(KQWriteEeprom(&rec_, 0x40, data, sizeof data), c.status);
    std::vector<Eeprom> reqs = eeprom_requests();
    ASSERT_EQ(reqs.size(), 10u) << "one send per busy answer, and the one that went through";
    for (const Eeprom& e : reqs) {
      EXPECT_EQ(e.offset, 0x40u);
      EXPECT_EQ(e.magic, 0u);  // the old driver takes no magic
    }
    // 1 ms between the sends, and after the chunk that went through.
    EXPECT_EQ(ms_pauses().size(), c.status == 0 ? 10u : 9u);
    if (c.status == 0)
      EXPECT_TRUE(std::equal(data, data + sizeof data, port_->nvm.begin() + 0x40));
    else
      EXPECT_EQ(port_->nvm, original_);
  }
}

TEST_F(PrivatePathTest, ReadsComeOutInSixteenByteRequests) {
  // Three busy answers stay below the retry limit, so the read still succeeds. They appear in the
  // log as failed requests, which is why only entries with result 0 are collected below.
  host_.fail_ethtool("eth0", R, EFAULT, 3);
  std::vector<uint8_t> buf(40);
  reset_records();
  ASSERT_EQ(KQReadEeprom(&rec_, 0x10, buf.data(), 40), 0u);
  EXPECT_EQ(buf, std::vector<uint8_t>(original_.begin() + 0x10, original_.begin() + 0x38));
  std::vector<uint32_t> lengths;
  for (const Eeprom& e : eeprom_requests())
    if (e.result == 0) lengths.push_back(e.length);
  EXPECT_EQ(lengths, (std::vector<uint32_t>{16, 16, 8}));
}

TEST_F(PrivatePathTest, TransfersMayEndAtTheFourGiBOffsetButNotPassIt) {
  check_four_gib_edge(
      [&](uint32_t at, uint8_t* b, uint32_t n) { return KQReadEeprom(&rec_, at, b, n); },
      [&](uint32_t at, const uint8_t* b, uint32_t n) { return KQWriteEeprom(&rec_, at, b, n); });
}

// Only a busy answer, EFAULT, is worth a retry. EIO ends the call at once with 28, so the two
// calls leave two requests in total.
TEST_F(PrivatePathTest, AnotherDriverErrorIsAFailedRequest) {
  host_.fail_ethtool("eth0", W, EIO, 1);
  host_.fail_ethtool("eth0", R, EIO, 1);
  uint8_t buf[4] = {};
  EXPECT_EQ(KQWriteEeprom(&rec_, 0, buf, 4), 28u);
  EXPECT_EQ(KQReadEeprom(&rec_, 0, buf, 4), 28u);
  EXPECT_EQ(eeprom_requests().size(), 2u);
}

TEST_F(NvramEthtoolTest, TheEthtoolPathIsTakenWhenTheDriverHasIt) {
  ADAPTER_INFO r = record(OVMAPI_NIC_46020);
  uint8_t data[8] = {1, 1, 2, 3, 5, 8, 13, 21};
  ASSERT_EQ(KQWriteEeprom(&r, 0x80, data, 8), 0u);
  uint8_t back[8] = {};
  ASSERT_EQ(KQReadEeprom(&r, 0x80, back, 8), 0u);
  EXPECT_EQ(memcmp(back, data, 8), 0);
  // The magic reveals the path taken: the private interface would have sent the write with 0.
  // Eight bytes need one request each way, so the last entry is the read and the one before it the
  // write.
  EXPECT_EQ(eeprom_requests().back().magic, 0u);
  EXPECT_EQ(eeprom_requests()[eeprom_requests().size() - 2].magic, kEepromWriteMagic);
}

// Two ports whose EEPROM's write protection the partner (eth1) controls.
class PartnerTest : public NvramEthtoolTest {
 protected:
  void SetUp() override {
    NvramEthtoolTest::SetUp();
    partner_port_ = &add_port("0000:03:00.1", "eth1", "velk");
    // Both ports have to exist before the start, since the registry records fetched next come from
    // it.
    start();
    partner_ = live("eth1");
    ASSERT_NE(partner_, nullptr);
    partner_port_->registers->set_reg32(kGrcMiscLocalCtrl, 0x0000A0F1);
    // Each write to the partner's control register is logged with the number of EEPROM requests
    // before it and whether the partner was held. This lets a test check the order of events and
    // not just the final register value.
    partner_port_->registers->on_write = [this](sim::MemRegion& m, uint64_t off, unsigned) {
      if (off != kGrcMiscLocalCtrl) return;
      ctrl_writes_.push_back({m.reg32(off), eeprom_requests().size(), partner_->hMutex != -1});
    };
    // The registry knows the pair; the call works on a copy of eth0.
    ADAPTER_INFO* self = live("eth0");
    // The flag and the partner are set before the copy is taken, so rec_ carries them too. Its
    // partner pointer still leads to the registry's own record, and that is why tests can watch
    // the hold through partner_->hMutex.
    self->nvram_wp_flags = kPartnerWriteProtect;
    self->partner = partner_;
    rec_ = *self;
  }

  struct CtrlWrite {
    uint32_t value;
    size_t eeprom_requests_before;
    bool partner_held;
    // The comparison and the stream output are there for gtest, which needs them to compare whole
    // lists of writes and print readable differences.
    bool operator==(const CtrlWrite& o) const {
      return value == o.value && eeprom_requests_before == o.eeprom_requests_before &&
             partner_held == o.partner_held;
    }
    friend std::ostream& operator<<(std::ostream& os, const CtrlWrite& w) {
      return os << std::hex << "0x" << w.value << std::dec << " after " << w.eeprom_requests_before
                << (w.partner_held ? " held" : " free");
    }
  };

  sim::Adapter* partner_port_ = nullptr;
  ADAPTER_INFO* partner_ = nullptr;
  ADAPTER_INFO rec_;
  std::vector<CtrlWrite> ctrl_writes_;
};

TEST_F(PartnerTest, ThePartnerLiftsTheProtectionForTheWriteAndPutsItBack) {
  reset_records();
  // 1030 bytes split into 1024 and 6, which gives the two requests expected before the register is
  // restored.
  std::vector<uint8_t> data = nvramtest::pattern(1030, 4);
  ASSERT_EQ(EthtoolSetEeprom(&rec_, 0, data.data(), 1030, kEepromWriteMagic), 0u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), port_->nvm.begin()));
  // Bit 15 cleared and bit 12 set before the first request; restored after the last.
  std::vector<CtrlWrite> expected = {{0x000030F1, 0, true}, {0x0000A0F1, 2, true}};
  // Taking bit 15 (0x8000) from 0xA0F1 leaves 0x20F1, and adding bit 12 (0x1000) gives 0x30F1. The
  // second write puts back the value read at the start, and both happen while the partner is held.
  EXPECT_EQ(ctrl_writes_, expected);
  EXPECT_EQ(partner_->hMutex, -1) << "the partner's diagnostic mode is left";
  EXPECT_EQ(partner_port_->registers->reg32(kGrcMiscLocalCtrl), 0x0000A0F1u);
}

TEST_F(PartnerTest, AFailingRequestStillRestoresThePartnerAndReportsTheRequest) {
  sim::RequestFault f;
  f.ifname = "eth0";
  f.request = SIOCETHTOOL;
  f.ethtool_cmd = W;
  f.err = EIO;
  // The first of the two 1024-byte chunks passes and the second fails. The restore that follows
  // must not replace the request's status 28 with its own success.
  f.skip = 1;
  host_.add_request_fault(f);
  std::vector<uint8_t> data = nvramtest::pattern(2048, 4);
  EXPECT_EQ(EthtoolSetEeprom(&rec_, 0, data.data(), 2048, kEepromWriteMagic), 28u);
  ASSERT_EQ(ctrl_writes_.size(), 2u);
  EXPECT_EQ(ctrl_writes_[1].value, 0x0000A0F1u);
  EXPECT_EQ(partner_->hMutex, -1);
}

TEST_F(PartnerTest, APartnerAlreadyHeldGivesItsStatusAndNothingIsWritten) {
  // Something else holds the partner before the write begins. The call must then give up with 63
  // without touching the partner's register or ending a hold it did not take.
  ASSERT_EQ(OVmapiInitDiag(partner_->handle), 0u);
  reset_records();
  uint8_t data[4] = {};
  EXPECT_EQ(EthtoolSetEeprom(&rec_, 0, data, 4, kEepromWriteMagic), 63u);
  EXPECT_TRUE(eeprom_requests().empty());
  EXPECT_TRUE(ctrl_writes_.empty());
  EXPECT_NE(partner_->hMutex, -1) << "the holder keeps it";
  EXPECT_EQ(port_->nvm, original_);
  OVmapiUnInitDiag(partner_->handle);
}

TEST_F(PartnerTest, AnUnreadablePartnerRegisterGives98AndLeavesThePartner) {
  // Physical memory and both configuration space files are taken away, so no route to the
  // partner's register remains. The old value cannot be saved, hence no EEPROM request may go out,
  // yet the hold on the partner must be dropped.
  host_.fail_physical_memory(EACCES);
  // Nor configuration space.
  host_.remove_tree(sim::sysfs::device_dir(partner_port_->pci) + "/config");
  host_.remove_tree(sim::sysfs::proc_config_path(partner_port_->pci));
  uint8_t data[4] = {};
  reset_records();
  EXPECT_EQ(EthtoolSetEeprom(&rec_, 0, data, 4, kEepromWriteMagic), 98u);
  EXPECT_TRUE(eeprom_requests().empty());
  EXPECT_EQ(partner_->hMutex, -1);
}

// The partner is handled around the transfer whatever its length: with no chunk to send, the
// register is still written twice, once to lift the protection and once to restore it.
TEST_F(PartnerTest, AZeroLengthWriteStillTakesAndGivesBackThePartner) {
  EXPECT_EQ(EthtoolSetEeprom(&rec_, 0, nullptr, 0, kEepromWriteMagic), 0u);
  EXPECT_EQ(ctrl_writes_.size(), 2u);
  EXPECT_EQ(partner_->hMutex, -1);
}

TEST_F(NvramEthtoolTest, LocalControlWriteWaitsFiftyMicrosecondsAndUnlockOnlyWhereArbitrated) {
  ADAPTER_INFO r = record(OVMAPI_NIC_2130);
  // Points the record at the simulated port's register block, so that the register calls below act
  // on registers the test can read back.
  r.pci_base_addr = port_->registers->base;
  reset_records();
  EXPECT_EQ(util_write_LocalCtrl(&r, 0x1234), 0u);
  EXPECT_EQ(port_->registers->reg32(kGrcMiscLocalCtrl), 0x1234u);
  EXPECT_EQ(host_.pauses(), (std::vector<uint64_t>{50}));

  r.chip_rev_id = 0x7000;  // a chip without NVRAM arbitration
  // Without arbitration the unlock still reports success, so callers need not tell the chips
  // apart; only the register shows whether something was written.
  EXPECT_TRUE(UnlockFlash(&r, 0x2));
  EXPECT_EQ(port_->registers->reg32(kNvramSwArbitration), 0u) << "no arbitration: nothing written";
  r.chip_rev_id = 0x2147000;
  EXPECT_TRUE(UnlockFlash(&r, 0x2));
  EXPECT_EQ(port_->registers->reg32(kNvramSwArbitration), 2u);
  host_.fail_physical_memory(EACCES);
  strcpy(r.driver_name, "velk");
  // A register write that cannot be made is reported as 99, distinct from the 98 given for an
  // unreadable partner register.
  EXPECT_EQ(util_write_LocalCtrl(&r, 1), 99u);
}

}  // namespace
