/*
 * Checks how the library turns driver counters and /proc/net/dev rows into its wide, additional,
 * 64-bit and masked statistics records. A test sets up eth0 through port(), gives the simulated
 * driver named counters, prefills a record with a known pattern, passes it to a library call
 * together with rec_, and then compares the record word by word. Counter names and values reach
 * the library over ethtool requests, while the packet words of the wide record come from
 * /proc/net/dev. Faults and hooks that change the counter set between two requests exercise the
 * failure paths. The last tests call the /proc/net/dev parser directly and need no port.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/mgmt_common.h"
#include "mgmtapi/stats_calls.h"
#include "ovmapi_stats.h"
#include "stats_fixture.h"
#include "tests/support/host_fixtures.h"

namespace {

using Counters = std::vector<std::pair<std::string, uint64_t>>;
using Words = std::map<size_t, uint64_t>;

// Prefilled into records so that a word the library left alone can be told from one it wrote. It
// must not be zero, because a written zero would then look untouched.
constexpr uint64_t kSentinel = 0xA5A5A5A5A5A5A5A5ull;
// The mark the 64-bit records carry in a counter that was not filled, as opposed to 0, which there
// means that nothing was reported.
constexpr uint64_t kAllOnes = ~0ull;

// The second line carries the multicast and compressed columns, which makes this the version 3
// format: eight receive columns, then eight transmit columns. In the row for eth0 the packet
// counts are therefore the 2nd and the 10th number.
const char kProcHeader3[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

// eth0 received 1111 and sent 2222 packets.
const char kProcEth0[] = "  eth0: 5000 1111 1 2 3 4 5 6 7000 2222 8 9 10 11 12 13\n";

// Reads the record as an array of 64-bit words whatever the fields are called, so word 6 is bytes
// 48 to 55. The copy through memcpy avoids aliasing and alignment trouble.
template <typename T>
uint64_t word(const T& rec, size_t i) {
  uint64_t v;
  memcpy(&v, reinterpret_cast<const unsigned char*>(&rec) + 8 * i, 8);
  return v;
}

// Covers the whole record, input fields such as version included, so a test has to set those after
// calling fill().
template <typename T>
void fill(T& rec, uint64_t v) {
  for (size_t i = 0; i < sizeof rec / 8; ++i)
    memcpy(reinterpret_cast<unsigned char*>(&rec) + 8 * i, &v, 8);
}

// Every word of rec is as expected, the others still hold untouched.
template <typename T>
void expect_words(const T& rec, const Words& expected, uint64_t untouched, size_t from = 0) {
  for (size_t i = from; i < sizeof rec / 8; ++i) {
    // An index missing from the map demands the untouched value. An empty map therefore asserts
    // that the call wrote nothing at all, and a stray write to an unlisted word fails the test
    // too.
    auto it = expected.find(i);
    EXPECT_EQ(word(rec, i), it == expected.end() ? untouched : it->second) << "word " << i;
  }
}

// Works on a hand-built adapter record instead of one found by discovery: the tests here never
// call start(), they pass rec_ straight to the library function. Changing a field of rec_ between
// two calls is enough to select another driver or family.
class StatsTest : public statstest::StatsHost {
 protected:
  // eth0, with its driver and an adapter record as the registry holds it.
  sim::mgmt::StatsDriver& port(const std::string& driver, uint32_t family) {
    sim::mgmt::StatsDriver& d = add_port("0000:03:00.0", "eth0", driver);
    // Clears what an earlier use may have left, so it has to come before the fields below are set.
    memset(&rec_, 0, sizeof rec_);
    CopyText(rec_.service_name, "eth0");
    CopyText(rec_.driver_name, driver.c_str());
    rec_.adapter.nic_type = family;
    // The memset leaves 0 here, which is a valid descriptor number, so the field is set to -1
    // explicitly.
    rec_.diag_socket = -1;
    proc_net_dev(std::string(kProcHeader3) + kProcEth0);
    return d;
  }

  // Serves content as the whole file. The lambda keeps its own copy, since it runs when the
  // library reads the file, long after the argument is gone. Tests call this again to replace the
  // default row written by port().
  void proc_net_dev(const std::string& content) {
    sim::ActiveNode node;
    node.on_read = [content](std::string& out) {
      out = content;
      return 0;
    };
    host_.add_node("/proc/net/dev", node);
  }

  // Has no defined content until port() has run, so tests that skip port() must not hand it to the
  // library.
  ADAPTER_INFO rec_;
};

// ---- The wide record, by driver and version ----

struct WideCase {
  const char* what;
  const char* driver;
  uint64_t version;
  // Mostly, a counter's value is the index of the word it belongs to, so {"tx_deferred", 9} has to
  // land in word 9. A value found in the wrong word then tells by itself which counter was
  // misplaced.
  Counters counters;
  Words expected;  // besides version and the packet words 3 and 4
};

// Names outside the driver's own table, or belonging to a higher version than the one requested,
// must leave their words at the sentinel. With lynt at version 1, for example, tx_octets fills
// word 1 while words 43, 60 and 82 stay untouched.
TEST_F(StatsTest, EachDriverFillsItsOwnNamesAndVersionTwoWordsOnlyForVersionTwo) {
  const std::vector<WideCase> cases = {
      {"ardoe version 1: error counters only",
       "ardoe",
       1,
       {{"rx_crc_errors", 6},
        {"tx_deferred", 9},
        {"rx_oversize_packets", 15},
        {"rx_ucast_pkts", 17},
        {"rx_64_byte_packets", 28},
        {"tx_bytes", 1}},
       {{6, 6}, {9, 9}, {15, 15}}},
      {"ardoe version 2: also the packet and size counters",
       "ardoe",
       2,
       {{"rx_crc_errors", 6},
        {"tx_deferred", 9},
        {"rx_ucast_pkts", 17},
        {"rx_64_byte_packets", 28},
        {"rx_4095_byte_packets", 35},
        {"tx_bcast_pkts", 58},
        {"rx_discards", 81}},
       {{6, 6}, {9, 9}, {17, 17}, {28, 28}, {35, 35}, {58, 58}, {81, 81}}},
      {"ardoe does not know the other drivers' names",
       "ardoe",
       2,
       {{"rx_ucast_packets", 17}, {"Rx_MAC_Errors", 13}, {"rx_bytes", 2}},
       {}},
      {"lynt version 2, names without case",
       "lynt",
       2,
       {{"tx_octets", 1},
        {"rx_fcs_errors", 6},
        {"RX_MAC_ERRORS", 13},
        {"tx_collide_2times", 42},
        {"tx_collide_15times", 55},
        {"tx_errors", 60},
        {"rx_errors", 82},
        {"nic_tx_threshold_hit", 107}},
       {{1, 1}, {6, 6}, {13, 13}, {42, 42}, {55, 55}, {60, 60}, {82, 82}, {107, 107}}},
      {"lynt version 1: its error totals are version-2 words",
       "lynt",
       1,
       {{"tx_octets", 1}, {"tx_errors", 60}, {"rx_errors", 82}, {"tx_collide_3times", 43}},
       {{1, 1}}},
      {"flumen version 1: its error totals are filled for any version",
       "flumen",
       1,
       {{"tx_bytes", 1},
        {"mac_tx_multi_collison", 8},
        {"mac_tx_fifo_err", 14},
        {"tx_errors", 60},
        {"rx_errors", 82},
        {"mac_rx_total_mcst", 18}},
       {{1, 1}, {8, 8}, {14, 14}, {60, 60}, {82, 82}}},
      {"velk: the later of two names for one word wins",
       "velk",
       2,
       {{"rx_oversize_packets", 7},
        {"Rx_Long_Length_Errors", 15},
        {"rx_xon_frames", 20},
        {"rx_1024_to_1522_byte_packets", 33}},
       {{15, 15}, {20, 20}, {33, 33}}},
      {"velkx: pause frames, no MAC receive errors",
       "velkx",
       2,
       {{"rx_pause_frames", 21}, {"tx_pause_frames", 40}, {"Rx_MAC_Errors", 13}, {"rx_bytes", 2}},
       {{21, 21}, {40, 40}, {2, 2}}},
      {"a driver of another maker maps nothing",
       "e1000",
       2,
       {{"rx_bytes", 2}, {"tx_deferred", 9}},
       {}},
  };
  sim::mgmt::StatsDriver& d = port("velkx", OVMAPI_NIC_OTHER);
  for (const WideCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the name in the record changes; the simulated driver stays the one created as velkx and
    // the family stays the same. The differing results thus show that the name table is chosen by
    // rec_.driver_name.
    CopyText(rec_.driver_name, c.driver);
    d.counters = c.counters;
    OV_TSLY_STATISTICS s;
    fill(s, kSentinel);
    // The version is an input the call reads to decide which words to fill, and it remains in word
    // 0. It must follow fill(), which would overwrite it.
    s.version = c.version;
    // Success does not mean that any name matched: the e1000 case also returns 1, with just the
    // packet words filled.
    ASSERT_EQ(EthtoolGetStats(&rec_, &s), 1u);
    Words expected = c.expected;
    expected[0] = c.version;
    expected[3] = 2222;  // packets from /proc/net/dev
    expected[4] = 1111;
    expect_words(s, expected, kSentinel);
  }
}

TEST_F(StatsTest, PacketWordsComeFromProcNetDevAndStayWhenTheInterfaceIsNotThere) {
  sim::mgmt::StatsDriver& d = port("velkx", OVMAPI_NIC_46020);
  d.counters = {{"tx_bytes", 10}};
  OV_TSLY_STATISTICS s;
  fill(s, kSentinel);
  s.version = 1;

  // A readable file with a row for eth9 only. The packet words keep what the caller had put there,
  // while the ethtool counters are still filled.
  proc_net_dev(std::string(kProcHeader3) + "  eth9: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
  ASSERT_EQ(EthtoolGetStats(&rec_, &s), 1u);
  EXPECT_EQ(s.tx_packets, kSentinel);
  EXPECT_EQ(s.rx_packets, kSentinel);
  EXPECT_EQ(s.tx_bytes, 10u);

  host_.fault_file("/proc/net/dev", {ENOENT, {}, 0, -1});
  // Reset so that the 10 expected below proves that the second call wrote it and is not left over
  // from the first.
  s.tx_bytes = 0;
  ASSERT_EQ(EthtoolGetStats(&rec_, &s), 1u) << "an unreadable /proc/net/dev is no failure";
  EXPECT_EQ(s.tx_packets, kSentinel);
  EXPECT_EQ(s.tx_bytes, 10u);
}

// ---- The counts the kernel answers ----

struct CountCase {
  const char* what;
  uint32_t change_before;  // the request before which the set changes
  size_t grow_by;          // names added (0: the set shrinks to one)
  bool filled;
};

// The wide reading asks for the values first and the names second. A set that changes before the
// values is seen alike by both requests and is used at its new size; one that changes between them
// would pair values with the wrong names, so the call returns 0.
TEST_F(StatsTest, TheCountsOfTheAnswersAreUsedAndMustAgree) {
  const std::vector<CountCase> cases = {
      {"grows a little before the values: both answers hold the new set", ETHTOOL_GSTATS, 3, true},
      {"shrinks before the values", ETHTOOL_GSTATS, 0, true},
      {"grows by hundreds before the values", ETHTOOL_GSTATS, 500, true},
      {"changes between values and names", ETHTOOL_GSTRINGS, 3, false},
  };
  sim::mgmt::StatsDriver& d = port("velkx", OVMAPI_NIC_46020);
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    d.counters = {{"tx_bytes", 1}, {"rx_bytes", 2}, {"rx_crc_errors", 6}};
    d.before_request = [c](sim::mgmt::StatsDriver& drv, uint32_t cmd) {
      // The size test makes the change happen once per case: after it the set no longer has three
      // counters, and the reset at the top of the loop arms the hook again.
      if (cmd != c.change_before || drv.counters.size() != 3) return;
      if (c.grow_by == 0) {
        drv.counters.resize(1);
        return;
      }
      drv.counters.push_back({"tx_deferred", 9});
      // Starts at 1 because tx_deferred is already the first added name. With grow_by 3 the set
      // goes from 3 to 6 counters: tx_deferred, x1 and x2, of which the x names map to no word.
      for (size_t i = 1; i < c.grow_by; ++i) drv.counters.push_back({"x" + std::to_string(i), i});
    };
    OV_TSLY_STATISTICS s;
    fill(s, kSentinel);
    s.version = 1;
    ASSERT_EQ(EthtoolGetStats(&rec_, &s), c.filled ? 1u : 0u);
    if (!c.filled) {
      // The packet words are expected untouched as well, so a mismatch also keeps the
      // /proc/net/dev counts out of the record.
      expect_words(s, {{0, 1}}, kSentinel);
      continue;
    }
    Words expected{{0, 1}, {1, 1}, {3, 2222}, {4, 1111}};
    // Shrinking keeps only tx_bytes, so words 2, 6 and 9 are expected just for the growing cases.
    if (c.grow_by) expected.insert({{2, 2}, {6, 6}, {9, 9}});
    expect_words(s, expected, kSentinel);
  }
}

TEST_F(StatsTest, AdditionalCountersReadNamesFirstAndRefuseAChangedSet) {
  sim::mgmt::StatsDriver& d = port("ardoe", OVMAPI_NIC_483XX);
  d.counters = {{"rx_ucast_bytes", 112}, {"tx_mac_ctrl_frames", 133}, {"rx_alloc_errors", 148}};
  OV_TSLY_STATISTICS_EX s;
  fill(s, kSentinel);
  // Here 0 means success and 1 failure, the reverse of EthtoolGetStats().
  ASSERT_EQ(Get483XXAdditionalStats(&rec_, &s), 0u);
  expect_words(s, {{112, 112}, {133, 133}, {148, 148}}, kSentinel);
  EXPECT_EQ(ethtool_commands(),
            (std::vector<std::string>{"eth0:" + std::to_string(ETHTOOL_GDRVINFO),
                                      "eth0:" + std::to_string(ETHTOOL_GSTRINGS),
                                      "eth0:" + std::to_string(ETHTOOL_GSTATS)}));

  // Adds a fourth counter after three names have been read. The counts no longer agree, so the
  // call returns 1 and writes nothing.
  d.before_request = [](sim::mgmt::StatsDriver& drv, uint32_t cmd) {
    if (cmd == ETHTOOL_GSTATS) drv.counters.push_back({"brb_discards", 138});
  };
  fill(s, kSentinel);
  EXPECT_EQ(Get483XXAdditionalStats(&rec_, &s), 1u);
  expect_words(s, {}, kSentinel);
}

TEST_F(StatsTest, AdditionalNamesMatchExactlyAndTheFlumenLineNamesTwoItsOwnWay) {
  sim::mgmt::StatsDriver& d = port("flumen", OVMAPI_NIC_FLUMEN);
  // RX_UCAST_BYTES differs from the known name only in case and must reach no word. The values 2
  // and 3 sit under the names Get483XXAdditionalStats() reads for words 133 and 136, and 133 and
  // 136 under those GetFLmStats() reads, so the result shows which table was used.
  d.counters = {{"RX_UCAST_BYTES", 1},      {"rx_mcast_bytes", 113},
                {"tx_mac_ctrl_frames", 2},  {"mac_tx_ctl_packets", 133},
                {"tx_total_collisions", 3}, {"mac_tx_total_collisions", 136},
                {"rx_hw_errors", 147}};
  OV_TSLY_STATISTICS_EX s;
  fill(s, kSentinel);
  ASSERT_EQ(GetFLmStats(&rec_, &s), 0u);
  expect_words(s, {{113, 113}, {133, 133}, {136, 136}, {147, 147}}, kSentinel);

  fill(s, kSentinel);
  ASSERT_EQ(Get483XXAdditionalStats(&rec_, &s), 0u);
  expect_words(s, {{113, 113}, {133, 2}, {136, 3}, {147, 147}}, kSentinel);
}

TEST_F(StatsTest, AdditionalCountersFailWithoutCountersOrWhenOnlyThePNameAnswers) {
  port("ardoe", OVMAPI_NIC_483XX);
  OV_TSLY_STATISTICS_EX s;
  fill(s, kSentinel);
  EXPECT_EQ(Get483XXAdditionalStats(&rec_, &s), 1u) << "no counters";
  // The two calls report the same lack of counters with different codes, 1 and 28.
  EXPECT_EQ(GetFLmStats(&rec_, &s), 28u);
  EXPECT_EQ(count_ethtool(ETHTOOL_GSTATS), 0u);

  drivers_["eth0"]->counters = {{"rx_pfc_frames", 119}};
  only_p_name("eth0", {ETHTOOL_GDRVINFO, ETHTOOL_GSTRINGS, ETHTOOL_GSTATS});
  // Drops the requests of the calls above, so that the list checked next holds those of a single
  // call.
  host_.clear_net_requests();
  EXPECT_EQ(Get483XXAdditionalStats(&rec_, &s), 1u);
  // One request in the list means the call gave up at the first refusal and did not try peth0,
  // which would have answered.
  EXPECT_EQ(ethtool_commands(),
            (std::vector<std::string>{"eth0:" + std::to_string(ETHTOOL_GDRVINFO)}));
  expect_words(s, {}, kSentinel);

  OV_TSLY_STATISTICS wide;
  fill(wide, kSentinel);
  wide.version = 1;
  host_.clear_net_requests();
  drivers_["eth0"]->counters = {{"rx_crc_errors", 5}};
  ASSERT_EQ(EthtoolGetStats(&rec_, &wide), 1u) << "the wide record repeats on the p name";
  EXPECT_EQ(wide.rx_crc_errors, 5u);
  // Entry 0 is the request refused on eth0; entry 1 shows the sequence starting over on peth0 from
  // the driver information.
  EXPECT_EQ(ethtool_commands().at(1), "peth0:" + std::to_string(ETHTOOL_GDRVINFO));
}

struct RequestFailure {
  uint32_t cmd;
  const char* text;  // the log line naming the failed request
};

TEST_F(StatsTest, AFailedRequestEndsTheReadingWithNothingMapped) {
  const std::vector<RequestFailure> cases = {
      {ETHTOOL_GDRVINFO, "EthtoolGetStats() ioctl() eth0 ETHTOOL_GDRVINFO failed! 5 "},
      {ETHTOOL_GSTATS,
       "EthtoolGetStats() ioctl() eth0 ETHTOOL_GSTATS failed! Input/output error (5) "},
      {ETHTOOL_GSTRINGS,
       "EthtoolGetStats() ioctl() eth0 ETHTOOL_GSTRINGS failed! Input/output error (5) "},
  };
  sim::mgmt::StatsDriver& d = port("velkx", OVMAPI_NIC_46020);
  d.counters = {{"tx_bytes", 1}};
  for (const RequestFailure& c : cases) {
    SCOPED_TRACE(c.text);
    hostfix::LogCapture log(host_);
    // Without this the fault of the previous case would remain, and a failing ETHTOOL_GDRVINFO
    // would end the reading before the later requests were reached.
    host_.clear_request_faults();
    host_.fail_ethtool("eth0", c.cmd, EIO);
    OV_TSLY_STATISTICS s;
    fill(s, kSentinel);
    s.version = 1;
    EXPECT_EQ(EthtoolGetStats(&rec_, &s), 0u);
    expect_words(s, {{0, 1}}, kSentinel);
    EXPECT_TRUE(log.contains(c.text)) << log.text();
  }
}

TEST_F(StatsTest, ABrokenCountInTheDriverInformationIsRefusedBeforeAnyAllocation) {
  sim::mgmt::StatsDriver& d = port("velkx", OVMAPI_NIC_46020);
  d.counters = {{"tx_bytes", 1}};
  host_.set_net_handler([](const char*, unsigned long request, void* arg) {
    if (request != SIOCETHTOOL) return EOPNOTSUPP;
    auto* block = reinterpret_cast<uint8_t*>(static_cast<ifreq*>(arg)->ifr_data);
    uint32_t cmd;
    // An ethtool block begins with its 32-bit command, so the first four bytes tell which request
    // this is.
    memcpy(&cmd, block, 4);
    if (cmd != ETHTOOL_GDRVINFO) return EIO;
    ethtool_drvinfo info{};
    info.cmd = cmd;
    // At 8 bytes a value this count would need about 32 GiB, and the product does not fit in 32
    // bits. The call has to return 0 without sending ETHTOOL_GSTATS.
    info.n_stats = 0xFFFFFFFFu;
    memcpy(block, &info, sizeof info);
    return 0;
  });
  OV_TSLY_STATISTICS s;
  fill(s, kSentinel);
  EXPECT_EQ(EthtoolGetStats(&rec_, &s), 0u);
  EXPECT_EQ(count_ethtool(ETHTOOL_GSTATS), 0u);
}

// ---- The 64-bit records ----

TEST_F(StatsTest, Statistics64OfAFamilyWithoutMappingMarksOnlyTheNeverFilledCounters) {
  sim::mgmt::StatsDriver& d = port("ardoe", OVMAPI_NIC_483XX);
  d.counters = {{"tx_ucast_packets", 5}, {"rx_align_errors", 7}};
  OV_GENERAL_STATISTICS64 g{};
  OV_ETHERNET_STATISTICS64 e{};
  ASSERT_EQ(EthtoolGetNicStatistics64(&rec_, &g, &e), 1u);
  Words gen, eth;
  // These words become all ones even though the call succeeds. The remaining ones stay 0,
  // including those the two driver counters might have filled, because family 483XX has no mapping
  // here.
  for (size_t i : {2, 3, 4, 5, 7, 9, 11, 13, 15, 18}) gen[i] = kAllOnes;
  for (size_t i : {5, 6, 7}) eth[i] = kAllOnes;
  expect_words(g, gen, 0);
  expect_words(e, eth, 0);
}

TEST_F(StatsTest, Statistics64WritesOnlyCountersStillZeroAndSumsTheTotals) {
  sim::mgmt::StatsDriver& d = port("velkx", OVMAPI_NIC_46020);
  // The leading 0 for multicast leaves the field at zero, so the next value, 20, can still be
  // written; 21 then finds it occupied and is dropped.
  d.counters = {{"tx_ucast_packets", 100}, {"TX_MCAST_PACKETS", 0},    {"tx_mcast_packets", 20},
                {"tx_mcast_packets", 21},  {"tx_bcast_packets", 3},    {"rx_ucast_packets", 40},
                {"rx_crc_errors", 17},     {"tx_multi_collisions", 2}, {"tx_mult_collisions", 9},
                {"tx_carrier_errors", 8},  {"tx_late_collisions", 9}};
  OV_GENERAL_STATISTICS64 g{};
  OV_ETHERNET_STATISTICS64 e{};
  // Filling skips a field that is not zero, so the driver's 100 is ignored, and the total is built
  // from the kept value: 7 + 20 + 3 = 30.
  g.tx_ucast_frames = 7;  // the caller's own value stays
  ASSERT_EQ(EthtoolGetNicStatistics64(&rec_, &g, &e), 1u);
  EXPECT_EQ(g.tx_ucast_frames, 7u);
  EXPECT_EQ(g.tx_mcast_frames, 20u) << "the first non-zero value wins";
  EXPECT_EQ(g.tx_frames, 7u + 20u + 3u);
  EXPECT_EQ(g.rx_frames, 40u);
  EXPECT_EQ(g.rx_crc_errors, 17u);
  EXPECT_EQ(g.tx_errors, kAllOnes);
  EXPECT_EQ(e.tx_multi_collisions, 2u) << "families 3410 and 46020 use their own names";
  EXPECT_EQ(e.tx_carrier_errors, 8u);
  EXPECT_EQ(e.tx_late_collisions, 9u);
  EXPECT_EQ(e.rx_align_errors, 0u) << "not reported, but the request did not fail";
  EXPECT_EQ(e.reserved6, kAllOnes);

  rec_.adapter.nic_type = OVMAPI_NIC_2130;
  // Fresh zeroed records are needed, because the fields filled by the first call would refuse new
  // values.
  OV_ETHERNET_STATISTICS64 e2{};
  OV_GENERAL_STATISTICS64 g2{};
  ASSERT_EQ(EthtoolGetNicStatistics64(&rec_, &g2, &e2), 1u);
  EXPECT_EQ(e2.tx_multi_collisions, 9u) << "family 2130 names it its way";
  EXPECT_EQ(e2.tx_carrier_errors, 0u);
}

TEST_F(StatsTest, Statistics64MarksEveryUnfilledCounterWhenTheRequestsFail) {
  port("velkx", OVMAPI_NIC_46020);
  host_.fail_ethtool("eth0", ETHTOOL_GSTATS, EIO);
  OV_GENERAL_STATISTICS64 g{};
  OV_ETHERNET_STATISTICS64 e{};
  g.rx_bcast_frames = 12;
  EXPECT_EQ(EthtoolGetNicStatistics64(&rec_, &g, &e), 0u);
  // Word 16 is rx_bcast_frames, set to 12 beforehand; being nonzero it escapes the marking.
  expect_words(g, {{16, 12}}, kAllOnes);
  expect_words(e, {}, kAllOnes);
  EXPECT_EQ(EthtoolGetNicStatistics64(&rec_, &g, nullptr), 0u) << "both records are needed";
}

// ---- The masked records ----

TEST_F(StatsTest, MaskedRecordsSetTheBitOfEveryCounterTheyFill) {
  sim::mgmt::StatsDriver& d = port("lynt", OVMAPI_NIC_2130);
  d.counters = {{"tx_errors", 4},        {"rx_errors", 5},           {"tx_ucast_packets", 6},
                {"rx_bcast_packets", 7}, {"rx_discards", 8},         {"rx_bytes", 9},
                {"tx_bytes", 10},        {"tx_mult_collisions", 11}, {"tx_late_collisions", 12}};
  OV_GENERAL_STATISTICS_EX g;
  OV_ETHERNET_STATISTICS_EX e;
  fill(g, kSentinel);
  fill(e, kSentinel);
  ASSERT_EQ(EthtoolGetNicStatisticsV3(&rec_, &g, &e), 1u);
  EXPECT_EQ(g.header, kSentinel);
  // Two of the seven bits belong to the totals, the other five to the driver counters this family
  // maps into the general record. The byte counts have no bit, and rx_bytes keeps its sentinel.
  EXPECT_EQ(g.valid_mask,
            (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 6) | (1u << 16) | (1u << 19));
  EXPECT_EQ(g.tx_errors, 4u);
  EXPECT_EQ(g.rx_discards, 8u);
  // The sum also takes in parts that were not filled, here two sentinels, and wraps modulo 2^64. A
  // caller who wants a meaningful total has to zero the record first, as is done for the next
  // call.
  EXPECT_EQ(g.tx_frames, kSentinel + kSentinel + 6u) << "always the sum of the three";
  EXPECT_EQ(g.rx_bytes, kSentinel) << "family 2130 reports no byte counts here";
  EXPECT_EQ(e.header, kSentinel);
  EXPECT_EQ(e.valid_mask, (1u << 2) | (1u << 9));
  EXPECT_EQ(e.tx_multi_collisions, 11u);

  rec_.adapter.nic_type = OVMAPI_NIC_3410;
  fill(g, 0);
  // The second record may be null here, unlike in EthtoolGetNicStatistics64(), which returns 0 for
  // it. Compared with family 2130, the mask loses bits 2 and 3 for the error totals and gains 20
  // and 21 for the byte counts.
  ASSERT_EQ(EthtoolGetNicStatisticsV3(&rec_, &g, nullptr), 1u);
  EXPECT_EQ(g.valid_mask,
            (1u << 0) | (1u << 1) | (1u << 6) | (1u << 16) | (1u << 19) | (1u << 20) | (1u << 21));
  EXPECT_EQ(g.rx_bytes, 9u);
  EXPECT_EQ(g.tx_bytes, 10u);
  EXPECT_EQ(g.tx_errors, 0u);
}

TEST_F(StatsTest, MaskedRecordsClaimNothingAfterAFailedReading) {
  port("velk", OVMAPI_NIC_3410);
  host_.fail_ethtool("eth0", ETHTOOL_GDRVINFO, EIO);
  OV_GENERAL_STATISTICS_EX g;
  OV_ETHERNET_STATISTICS_EX e;
  fill(g, kSentinel);
  fill(e, kSentinel);
  EXPECT_EQ(EthtoolGetNicStatisticsV3(&rec_, &g, &e), 0u);
  // The masks are cleared even on failure, so a caller who looks only at the mask does not take
  // old contents for counters. The totals are not computed either.
  EXPECT_EQ(g.valid_mask, 0u);
  EXPECT_EQ(e.valid_mask, 0u);
  EXPECT_EQ(g.tx_frames, kSentinel);
}

TEST_F(StatsTest, SetNicStatatistics64MarksOnlyZeroCounters) {
  OV_GENERAL_STATISTICS64 g{};
  OV_ETHERNET_STATISTICS64 e{};
  g.reserved4 = 3;
  g.tx_frames = 1;
  SetNicStatatistics64(&g, &e, 1);
  // Reserved words follow the same rule as named counters: a nonzero value is kept.
  EXPECT_EQ(g.reserved4, 3u);
  EXPECT_EQ(g.tx_frames, 1u);
  EXPECT_EQ(g.rx_frames, kAllOnes);
  EXPECT_EQ(e.tx_late_collisions, kAllOnes);
  // Null records must be tolerated; the check is simply that the call returns.
  SetNicStatatistics64(nullptr, nullptr, 1);
}

// ---- /proc/net/dev ----

struct ProcCase {
  const char* what;
  std::string second_header;
  std::string line;
  int version;
  // Compared byte for byte, so fields that the format does not carry must still be zero after the
  // call.
  proc_stats expected;  // the fields named below
};

TEST_F(StatsTest, TheThreeProcNetDevFormatsAndInterfaceAliases) {
  proc_stats v3{}, v2{}, v1{}, alias{};
  // The values count up from 10 along the columns, so a field's value gives its position: tx_bytes
  // is 18, the 9th column. Version 2 lacks two receive columns, which moves tx_bytes to the 7th,
  // with 16.
  v3.rx_bytes = 10, v3.rx_packets = 11, v3.rx_errors = 12, v3.rx_dropped = 13;
  v3.rx_fifo_errors = 14, v3.rx_frame_errors = 15, v3.rx_compressed = 16, v3.multicast = 17;
  v3.tx_bytes = 18, v3.tx_packets = 19, v3.tx_errors = 20, v3.tx_dropped = 21;
  v3.tx_fifo_errors = 22, v3.collisions = 23, v3.tx_carrier_errors = 24, v3.tx_compressed = 25;
  v2.rx_bytes = 10, v2.rx_packets = 11, v2.rx_errors = 12, v2.rx_dropped = 13;
  v2.rx_fifo_errors = 14, v2.rx_frame_errors = 15, v2.tx_bytes = 16, v2.tx_packets = 17;
  v2.tx_errors = 18, v2.tx_dropped = 19, v2.tx_fifo_errors = 20, v2.collisions = 21;
  v2.tx_carrier_errors = 22;
  v1.rx_packets = 10, v1.rx_errors = 11, v1.rx_dropped = 12, v1.rx_fifo_errors = 13;
  v1.rx_frame_errors = 14, v1.tx_packets = 15, v1.tx_errors = 16, v1.tx_dropped = 17;
  v1.tx_fifo_errors = 18, v1.collisions = 19, v1.tx_carrier_errors = 20;
  alias.rx_packets = 7;
  alias.tx_packets = 8;
  const std::string h3 =
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed";
  const std::string h2 =
      " face |bytes    packets errs drop fifo frame|bytes    packets errs drop fifo colls carrier";
  const std::string h1 = " face |packets errs drop fifo frame|packets errs drop fifo colls carrier";
  const std::vector<ProcCase> cases = {
      {"version 3", h3, "  eth0: 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25", 3, v3},
      {"version 2: no multicast or compressed counts", h2,
       "  eth0:10 11 12 13 14 15 16 17 18 19 20 21 22", 2, v2},
      {"version 1: no byte counts", h1, "eth0: 10 11 12 13 14 15 16 17 18 19 20", 1, v1},
      {"an alias is matched with its colon and digits", h1, "eth0:1: 7 0 0 0 0 8 0 0 0 0 0", 1,
       alias},
  };
  for (const ProcCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(get_procnetdev_version(c.second_header.c_str()), c.version);
    // The wording of the case matters here: a description containing "alias" switches the
    // requested interface to eth0:1.
    std::string want = strstr(c.what, "alias") ? "eth0:1" : "eth0";
    // The row for lo must be skipped, and in the alias case a row of ones for plain eth0 comes
    // first, which must not be mistaken for eth0:1.
    proc_net_dev("Inter-|   Receive |  Transmit\n" + c.second_header + "\n" +
                 "   lo: 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99 99\n" +
                 (want == "eth0:1" ? "  eth0: 1 1 1 1 1 1 1 1 1 1 1\n" : "") + c.line + "\n");
    proc_stats got;
    memset(&got, 0, sizeof got);
    ASSERT_EQ(get_nicstats_proc(want.c_str(), &got), 0);
    EXPECT_EQ(memcmp(&got, &c.expected, sizeof got), 0);
  }
}

TEST_F(StatsTest, ProcNetDevThatCannotBeReadGives21AndAMissingInterface0) {
  proc_net_dev(std::string(kProcHeader3) + kProcEth0);
  proc_stats got{};
  // A missing interface is no error: the result is 0 and the fields stay as they were, so the
  // return code alone does not tell whether a row was found.
  EXPECT_EQ(get_nicstats_proc("eth7", &got), 0);
  EXPECT_EQ(got.rx_packets, 0u);
  host_.fault_file("/proc/net/dev", {EACCES, {}, 0, -1});
  EXPECT_EQ(get_nicstats_proc("eth0", &got), 21);
}

struct NameCase {
  const char* line;
  const char* name;
  const char* rest;
};

// A colon belongs to the name only if digits and a second colon follow. In "eth0:123 456" the
// digits end at a space, so 123 is the first count; in "bond0:12:3" the name is bond0:12 and 3 is
// the rest. Without a colon the name ends at the space, which stays in the rest.
TEST_F(StatsTest, InterfaceNamesEndAtTheirColonUnlessAnAliasNumberFollows) {
  const std::vector<NameCase> cases = {
      {"  eth0: 1 2", "eth0", " 1 2"},
      {"eth0:123 456", "eth0", "123 456"},
      {" eth0:1: 5 6", "eth0:1", " 5 6"},
      {"eth0:1x: 5", "eth0", "1x: 5"},
      {"bond0:12:3", "bond0:12", "3"},
      {"  nocolon 1 2", "nocolon", " 1 2"},
      {"", "", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.line);
    char name[256];
    // Filled with a nonzero character so that a terminator the function forgot to write cannot be
    // supplied by chance.
    memset(name, 'x', sizeof name);
    const char* rest = get_interface_name(name, c.line);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(rest, c.rest);
  }
  std::string longname(400, 'a');
  char name[256];
  // The 255 characters and the terminator use up the buffer exactly. The returned pointer is
  // ignored on purpose: it would point into a temporary string that is gone after this statement.
  get_interface_name(name, (longname + ": 1").c_str());
  EXPECT_EQ(strlen(name), 255u) << "at most 255 characters";
}

}  // namespace
