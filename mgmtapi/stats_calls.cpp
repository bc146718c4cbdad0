// Counter records of one adapter from the driver's named ethtool counters
// (driver information for the count, then the values and their names) and,
// for the packet totals, from /proc/net/dev. Names differ by driver, so
// each driver has its own table from counter name to record word.
#include "mgmtapi/stats_calls.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_text.h"
#include "host/access.h"
#include "host/mgmt_common.h"
#include "platform/platform.h"

namespace {

// Names come in fixed slots of this many bytes, and a slot may be filled to its last byte without
// a terminator. That is why Counter holds one byte more.
constexpr size_t kNameLen = ETH_GSTRING_LEN;
// The values reply is two 32-bit words followed by 64-bit values, so value i starts at byte 8 + 8
// * i. The count sits at byte 4.
constexpr size_t kValuesHeader = 8;  // command, count
// The names reply carries three 32-bit words first, so name i starts at byte 12 + kNameLen * i and
// the count sits at byte 8, not at byte 4 as in the values reply.
constexpr size_t kNamesHeader = 12;  // command, string set, count
// The kernel writes the driver's current count of entries whatever room a
// request announces, so the buffers hold the most counters taken at all: a
// set that grew after the driver information still lands inside.
constexpr uint32_t kRoom = kMaxDriverCounters;
constexpr const char* kProcNetDev = "/proc/net/dev";

// A name paired with its value, copied out of the two request buffers so that the mapping
// functions need neither of them. The name is terminated, so it can go straight to strcmp and
// strcasecmp.
struct Counter {
  char name[kNameLen + 1];
  uint64_t value;
};

// Goes through memcpy because the request blocks are plain byte vectors; reading a word through a
// cast pointer would break the aliasing rules.
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// One ethtool request to the adapter's interface: 0 or the errno.
int send_ethtool(ADAPTER_INFO* r, uint8_t* block, bool p_repeat) {
  // The block must start with its ethtool command word. The kernel writes its answer into the same
  // block through ifr_data, so the block has to be as large as the reply can get.
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  CopyText(ifr.ifr_name, IFNAMSIZ, r->service_name);
  ifr.ifr_data = reinterpret_cast<char*>(block);
  // Without the repeat the request goes once, under the service name alone, and the platform's
  // result is returned as it is.
  if (!p_repeat) return platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr);
  int err = 0;
  if (DoNicIOCTL(r, SIOCETHTOOL, &ifr, &err) == 0) return 0;
  // DoNicIOCTL can report failure while err is still 0. EIO stands in then, since the callers take
  // 0 for success.
  return err != 0 ? err : EIO;
}

// Turns a failed allocation into false, so that read_counters can log which buffer it was short
// of. The buffer comes back filled with zeros, which leaves the request words the caller does not
// set at 0.
bool allocate(std::vector<uint8_t>& buf, uint64_t size) {
  try {
    buf.assign(static_cast<size_t>(size), 0);
    return true;
  } catch (...) {
    return false;
  }
}

// How one public call wants its counters read. It is filled by position, as in {who, false, true,
// true}, so reordering the fields silently changes the meaning of those calls; who only appears in
// log lines.
struct Reader {
  const char* who;
  bool p_repeat;     // repeat a request on the "p" name
  bool names_first;  // names before values
  bool empty_fails;  // a driver without counters is a failure
};

// The driver's counters with their names. The counts the kernel answers
// are used, and must agree and fit the buffers.
bool read_counters(ADAPTER_INFO* r, const Reader& rd, std::vector<Counter>& out) {
  // Emptied first so that each failure return leaves no counters from an earlier reading in the
  // caller's vector.
  out.clear();
  const char* ifname = r->service_name;
  std::vector<uint8_t> info;
  if (!allocate(info, sizeof(ethtool_drvinfo))) {
    LogMsg(kLogInfo, "%s: pDrvInfo out of memory\n", rd.who);
    return false;
  }
  put32(info.data(), ETHTOOL_GDRVINFO);
  int err = send_ethtool(r, info.data(), rd.p_repeat);
  if (err != 0) {
    LogMsg(kLogError, "%s() ioctl() %s ETHTOOL_GDRVINFO failed! %d ", rd.who, ifname, err);
    return false;
  }
  // This count serves the range checks and the log only. Buffer sizes come from kRoom, and the
  // number of counters taken comes from the later replies.
  uint32_t n = get32(info.data() + offsetof(ethtool_drvinfo, n_stats));
  // When empty_fails is off, a count of 0 is no error: both requests still go out, and two replies
  // of 0 entries give an empty list and true.
  if (n == 0 && rd.empty_fails) {
    LogMsg(kLogError, "%s() %s reports no statistics", rd.who, ifname);
    return false;
  }
  if (n > kMaxDriverCounters) {
    LogMsg(kLogError, "%s() %s n_stats=%u is out of range", rd.who, ifname, n);
    return false;
  }
  const uint32_t room = kRoom;
  std::vector<uint8_t> values, names;
  // The factor is 64 bits wide, so the size is worked out in 64 bits and not in the 32 bits of
  // room.
  if (!allocate(values, kValuesHeader + 8ull * room)) {
    LogMsg(kLogInfo, "%s: pEstats out of memory\n", rd.who);
    return false;
  }
  if (!allocate(names, kNamesHeader + uint64_t{kNameLen} * room)) {
    LogMsg(kLogInfo, "%s: pStrSet out of memory\n", rd.who);
    return false;
  }

  // Announces room rather than n, in line with the buffer size. The kernel overwrites the word at
  // byte 4 with its own count, which is read back after both requests.
  auto get_values = [&]() {
    put32(values.data(), ETHTOOL_GSTATS);
    put32(values.data() + 4, room);
    LogMsg(kLogInfo, "%s() ioctl() %s n_stats=%d", rd.who, ifname, static_cast<int>(n));
    int e = send_ethtool(r, values.data(), rd.p_repeat);
    if (e != 0)
      LogMsg(kLogError, "%s() ioctl() %s ETHTOOL_GSTATS failed! %s (%d) ", rd.who, ifname,
             strerror(e), e);
    return e == 0;
  };
  // The string set must be ETH_SS_STATS, whose entries stand in the same order as the values; with
  // another set the pairing by index further down would be meaningless.
  auto get_names = [&]() {
    put32(names.data(), ETHTOOL_GSTRINGS);
    put32(names.data() + 4, ETH_SS_STATS);
    put32(names.data() + 8, room);
    int e = send_ethtool(r, names.data(), rd.p_repeat);
    if (e != 0)
      LogMsg(kLogError, "%s() ioctl() %s ETHTOOL_GSTRINGS failed! %s (%d) ", rd.who, ifname,
             strerror(e), e);
    return e == 0;
  };
  // Whichever request comes first, a failure there stops the second from being sent. The order is
  // fixed per caller by names_first and has no effect on the pairing.
  if (rd.names_first ? !(get_names() && get_values()) : !(get_values() && get_names()))
    return false;

  uint32_t got_values = get32(values.data() + 4);
  uint32_t got_names = get32(names.data() + 8);
  // Names and values are joined by index alone, so the two replies must have equal counts. With 90
  // values and 92 names there is no telling which names are new, and the whole reading is dropped.
  // A change from n is accepted as long as both replies agree.
  if (got_values > room || got_names > room || got_values != got_names) {
    LogMsg(kLogError,
           "%s() %s the counter set changed between the requests (n_stats=%u, values=%u, "
           "names=%u)",
           rd.who, ifname, n, got_values, got_names);
    return false;
  }
  out.resize(got_values);
  for (uint32_t i = 0; i < got_values; ++i) {
    // For i = 2 and 32-byte names, the name is taken from byte 12 + 64 = 76 and the value from
    // byte 8 + 16 = 24. The added zero ends a name that fills its slot.
    memcpy(out[i].name, names.data() + kNamesHeader + kNameLen * i, kNameLen);
    out[i].name[kNameLen] = '\0';
    memcpy(&out[i].value, values.data() + kValuesHeader + 8u * i, 8);
  }
  return true;
}

// Words of a record made only of 64-bit counters.
void set_word(void* record, size_t word, uint64_t value) {
  // The position is counted in 8-byte words, so word 5 covers bytes 40 to 47. There is no range
  // check; the word must come from an offsetof on the same record type.
  memcpy(static_cast<unsigned char*>(record) + 8 * word, &value, 8);
}
uint64_t get_word(const void* record, size_t word) {
  uint64_t v;
  memcpy(&v, static_cast<const unsigned char*>(record) + 8 * word, 8);
  return v;
}

// ---- The wide record ----

struct WordName {
  const char* name;
  // Position in OV_TSLY_STATISTICS counted in 64-bit words, which is the unit set_word takes.
  uint16_t word;
  bool v2;  // filled only for a record of version 2
};

// Turns a field's byte offset into its word, so a field at byte 40 gives 5. That holds only for
// 64-bit fields on an 8-byte boundary: the division would round any other offset down to a
// neighbouring word.
#define W(field) static_cast<uint16_t>(offsetof(OV_TSLY_STATISTICS, field) / 8)
#define ANY(name, field) \
  { name, W(field), false }
#define V2(name, field) \
  { name, W(field), true }
// The words for 2 to 15 collisions follow one another from tx_collided, hence the minus 2:
// COLLIDED(2) is the first of them and COLLIDED(15) the one 13 further on. The number is also
// pasted into the name, giving "tx_collide_15times", so it must be a literal.
#define COLLIDED(n) \
  { "tx_collide_" #n "times", static_cast<uint16_t>(W(tx_collided) + (n)-2), true }

// The driver's wording on the left differs from the record's on the right, as with rx_fcs_errors
// and rx_crc_errors. The ANY rows are filled for every record version. The packet totals have no
// row, as EthtoolGetStats takes them from /proc/net/dev.
const WordName kLynt[] = {
    ANY("tx_octets", tx_bytes),
    ANY("rx_octets", rx_bytes),
    ANY("rx_align_errors", rx_align_errors),
    ANY("rx_fcs_errors", rx_crc_errors),
    ANY("tx_single_collisions", tx_single_collisions),
    ANY("tx_mult_collisions", tx_multi_collisions),
    ANY("tx_deferred", tx_deferred),
    ANY("tx_late_collisions", tx_late_collisions),
    ANY("tx_excessive_collisions", tx_excess_collisions),
    ANY("tx_mac_errors", tx_mac_errors),
    ANY("Rx_MAC_Errors", rx_mac_errors),
    ANY("tx_carrier_sense_errors", tx_carrier_errors),
    ANY("rx_frame_too_long_errors", rx_oversize_packets),
    V2("rx_fragments", rx_fragments),
    V2("rx_ucast_packets", rx_ucast_packets),
    V2("rx_mcast_packets", rx_mcast_packets),
    V2("rx_bcast_packets", rx_bcast_packets),
    V2("rx_xon_pause_rcvd", rx_xon_frames),
    V2("rx_xoff_pause_rcvd", rx_xoff_frames),
    V2("rx_mac_ctrl_rcvd", rx_mac_ctrl_frames),
    V2("rx_xoff_entered", rx_xoff_entered),
    V2("rx_jabbers", rx_jabbers),
    V2("rx_undersize_packets", rx_undersize_packets),
    V2("rx_in_length_errors", rx_in_length_errors),
    V2("rx_out_length_errors", rx_out_length_errors),
    V2("rx_64_or_less_octet_packets", rx_64_byte_packets),
    V2("rx_65_to_127_octet_packets", rx_65_to_127_byte_packets),
    V2("rx_128_to_255_octet_packets", rx_128_to_255_byte_packets),
    V2("rx_256_to_511_octet_packets", rx_256_to_511_byte_packets),
    V2("rx_512_to_1023_octet_packets", rx_512_to_1023_byte_packets),
    V2("rx_1024_to_1522_octet_packets", rx_1024_to_1522_byte_packets),
    V2("rx_1523_to_2047_octet_packets", rx_1523_to_2047_byte_packets),
    V2("rx_2048_to_4095_octet_packets", rx_2048_to_4095_byte_packets),
    V2("rx_4096_to_8191_octet_packets", rx_4096_to_8191_byte_packets),
    V2("rx_8192_to_9022_octet_packets", rx_8192_to_9022_byte_packets),
    V2("tx_collisions", tx_collisions),
    V2("tx_xon_sent", tx_xon_frames),
    V2("tx_xoff_sent", tx_xoff_frames),
    V2("tx_flow_control", tx_flow_control),
    COLLIDED(2),
    COLLIDED(3),
    COLLIDED(4),
    COLLIDED(5),
    COLLIDED(6),
    COLLIDED(7),
    COLLIDED(8),
    COLLIDED(9),
    COLLIDED(10),
    COLLIDED(11),
    COLLIDED(12),
    COLLIDED(13),
    COLLIDED(14),
    COLLIDED(15),
    V2("tx_ucast_packets", tx_ucast_packets),
    V2("tx_mcast_packets", tx_mcast_packets),
    V2("tx_bcast_packets", tx_bcast_packets),
    V2("tx_discards", tx_discards),
    V2("tx_errors", tx_errors),
    V2("dma_writeq_full", dma_writeq_full),
    V2("dma_write_prioq_full", dma_write_prioq_full),
    V2("rxbds_empty", rxbds_empty),
    V2("rx_discards", rx_discards),
    V2("rx_errors", rx_errors),
    V2("rx_threshold_hit", rx_threshold_hit),
    V2("dma_readq_full", dma_readq_full),
    V2("dma_read_prioq_full", dma_read_prioq_full),
    V2("tx_comp_queue_full", tx_comp_queue_full),
    V2("ring_set_send_prod_index", ring_set_send_prod_index),
    V2("ring_status_update", ring_status_update),
    V2("nic_irqs", nic_irqs),
    V2("nic_avoided_irqs", nic_avoided_irqs),
    V2("nic_tx_threshold_hit", nic_tx_threshold_hit),
};

// Two names lead to rx_oversize_packets. Values are stored, not added, so if a driver lists both,
// the word keeps the one that comes later in its list.
const WordName kVelk[] = {
    ANY("tx_bytes", tx_bytes),
    ANY("rx_bytes", rx_bytes),
    ANY("rx_align_errors", rx_align_errors),
    ANY("rx_crc_errors", rx_crc_errors),
    ANY("tx_single_collisions", tx_single_collisions),
    ANY("tx_multi_collisions", tx_multi_collisions),
    ANY("tx_deferred", tx_deferred),
    ANY("tx_late_collisions", tx_late_collisions),
    ANY("tx_excess_collisions", tx_excess_collisions),
    ANY("tx_mac_errors", tx_mac_errors),
    ANY("Rx_MAC_Errors", rx_mac_errors),
    ANY("tx_carrier_errors", tx_carrier_errors),
    ANY("rx_oversize_packets", rx_oversize_packets),
    ANY("Rx_Long_Length_Errors", rx_oversize_packets),
    V2("rx_fragments", rx_fragments),
    V2("rx_ucast_packets", rx_ucast_packets),
    V2("rx_mcast_packets", rx_mcast_packets),
    V2("rx_bcast_packets", rx_bcast_packets),
    V2("rx_xon_frames", rx_xon_frames),
    V2("rx_xoff_frames", rx_xoff_frames),
    V2("rx_mac_ctrl_frames", rx_mac_ctrl_frames),
    V2("rx_jabbers", rx_jabbers),
    V2("rx_undersize_packets", rx_undersize_packets),
    V2("rx_64_byte_packets", rx_64_byte_packets),
    V2("rx_65_to_127_byte_packets", rx_65_to_127_byte_packets),
    V2("rx_128_to_255_byte_packets", rx_128_to_255_byte_packets),
    V2("rx_256_to_511_byte_packets", rx_256_to_511_byte_packets),
    V2("rx_512_to_1023_byte_packets", rx_512_to_1023_byte_packets),
    V2("rx_1024_to_1522_byte_packets", rx_1024_to_1522_byte_packets),
    V2("tx_xon_frames", tx_xon_frames),
    V2("tx_xoff_frames", tx_xoff_frames),
    V2("tx_ucast_packets", tx_ucast_packets),
    V2("tx_mcast_packets", tx_mcast_packets),
    V2("tx_bcast_packets", tx_bcast_packets),
    V2("rx_discards", rx_discards),
};

// This driver has one pause counter for each direction. Both go to the xoff words, and the xon
// words are left as the caller had them.
const WordName kVelkx[] = {
    ANY("tx_bytes", tx_bytes),
    ANY("rx_bytes", rx_bytes),
    ANY("rx_align_errors", rx_align_errors),
    ANY("rx_crc_errors", rx_crc_errors),
    ANY("tx_single_collisions", tx_single_collisions),
    ANY("tx_multi_collisions", tx_multi_collisions),
    ANY("tx_deferred", tx_deferred),
    ANY("tx_late_collisions", tx_late_collisions),
    ANY("tx_excess_collisions", tx_excess_collisions),
    ANY("tx_mac_errors", tx_mac_errors),
    ANY("tx_carrier_errors", tx_carrier_errors),
    ANY("rx_oversize_packets", rx_oversize_packets),
    V2("rx_fragments", rx_fragments),
    V2("rx_ucast_packets", rx_ucast_packets),
    V2("rx_mcast_packets", rx_mcast_packets),
    V2("rx_bcast_packets", rx_bcast_packets),
    V2("rx_pause_frames", rx_xoff_frames),
    V2("rx_mac_ctrl_frames", rx_mac_ctrl_frames),
    V2("rx_jabbers", rx_jabbers),
    V2("rx_undersize_packets", rx_undersize_packets),
    V2("tx_pause_frames", tx_xoff_frames),
    V2("tx_ucast_packets", tx_ucast_packets),
    V2("tx_mcast_packets", tx_mcast_packets),
    V2("tx_bcast_packets", tx_bcast_packets),
    V2("rx_discards", rx_discards),
};

// The size classes are named by their upper bound only, so rx_127_byte_packets belongs to the 65
// to 127 word and rx_2047_byte_packets to the 1523 to 2047 word. There is no row for the byte
// totals, so this table leaves those words alone.
const WordName kArdoe[] = {
    ANY("rx_align_errors", rx_align_errors),
    ANY("rx_crc_errors", rx_crc_errors),
    ANY("tx_single_collisions", tx_single_collisions),
    ANY("tx_multi_collisions", tx_multi_collisions),
    ANY("tx_deferred", tx_deferred),
    ANY("tx_late_collisions", tx_late_collisions),
    ANY("tx_excess_collisions", tx_excess_collisions),
    ANY("tx_mac_errors", tx_mac_errors),
    ANY("tx_carrier_errors", tx_carrier_errors),
    ANY("rx_oversize_packets", rx_oversize_packets),
    V2("rx_fragments", rx_fragments),
    V2("rx_ucast_pkts", rx_ucast_packets),
    V2("rx_mcast_pkts", rx_mcast_packets),
    V2("rx_bcast_pkts", rx_bcast_packets),
    V2("rx_pause_frames", rx_xoff_frames),
    V2("rx_mac_ctrl_frames", rx_mac_ctrl_frames),
    V2("rx_jabbers", rx_jabbers),
    V2("rx_undersize_packets", rx_undersize_packets),
    V2("rx_64_byte_packets", rx_64_byte_packets),
    V2("rx_127_byte_packets", rx_65_to_127_byte_packets),
    V2("rx_255_byte_packets", rx_128_to_255_byte_packets),
    V2("rx_511_byte_packets", rx_256_to_511_byte_packets),
    V2("rx_1023_byte_packets", rx_512_to_1023_byte_packets),
    V2("rx_1522_byte_packets", rx_1024_to_1522_byte_packets),
    V2("rx_2047_byte_packets", rx_1523_to_2047_byte_packets),
    V2("rx_4095_byte_packets", rx_2048_to_4095_byte_packets),
    V2("tx_pause_frames", tx_xoff_frames),
    V2("tx_ucast_pkts", tx_ucast_packets),
    V2("tx_mcast_pkts", tx_mcast_packets),
    V2("tx_bcast_pkts", tx_bcast_packets),
    V2("rx_discards", rx_discards),
};

// Here tx_errors and rx_errors are filled for every record version, while kLynt keeps them for
// version 2. The strings are compared with what the driver reports, so their spelling is part of
// the lookup and must not be tidied.
const WordName kFlumen[] = {
    ANY("tx_bytes", tx_bytes),
    ANY("rx_bytes", rx_bytes),
    ANY("mac_tx_one_collision", tx_single_collisions),
    ANY("mac_tx_multi_collison", tx_multi_collisions),
    ANY("mac_tx_fifo_err", tx_carrier_errors),
    ANY("tx_errors", tx_errors),
    ANY("rx_errors", rx_errors),
    V2("mac_rx_total_mcst", rx_mcast_packets),
    V2("mac_rx_total_bcst", rx_bcast_packets),
    V2("mac_tx_mcast_pkts", tx_mcast_packets),
    V2("mac_tx_bcast_pkts", tx_bcast_packets),
    V2("rx_err_drop", rx_discards),
};

#undef COLLIDED
#undef V2
#undef ANY
#undef W

// Stores one counter in the word its name stands for, ignoring case. Names without a row are
// dropped, and a value of 0 is written like any other. Taking the table by reference lets the
// compiler supply its length, so a row can be added without touching a count.
template <size_t N>
void map_wide(const WordName (&table)[N], OV_TSLY_STATISTICS* s, const char* name, uint64_t value) {
  if (!s || !name) return;
  for (const WordName& e : table) {
    if (strcasecmp(e.name, name) != 0) continue;
    // Only the exact version 2 opens these rows. With version 1, rx_jabbers is passed over and its
    // word keeps its contents, which protects a caller whose shorter record ends before that word.
    if (e.v2 && s->version != 2) continue;
    set_word(s, e.word, value);
  }
}

using WideMapping = void (*)(OV_TSLY_STATISTICS*, const char*, uint64_t);

// The driver name must match exactly, case included, unlike the counter names. For an unknown
// driver the result is null, and EthtoolGetStats then delivers the packet totals only and still
// reports success.
WideMapping wide_mapping_for(const char* driver) {
  if (strcmp(driver, "lynt") == 0) return GetLyntEthStats;
  if (strcmp(driver, "velk") == 0) return Get3410EthStats;
  if (strcmp(driver, "velkx") == 0) return Get46020EthStats;
  if (strcmp(driver, "ardoe") == 0) return Get483XXEthStats;
  if (strcmp(driver, "flumen") == 0) return GetFLMEthStats;
  return nullptr;
}

// ---- The 37 counters of family 483XX, by exact name from word 112 ----

const char* const kAdditional[] = {"rx_ucast_bytes",
                                   "rx_mcast_bytes",
                                   "rx_bcast_bytes",
                                   "rx_1518_byte_packets",
                                   "rx_9216_byte_packets",
                                   "rx_16383_byte_packets",
                                   "rx_carrier_errors",
                                   "rx_pfc_frames",
                                   "tx_ucast_bytes",
                                   "tx_mcast_bytes",
                                   "tx_bcast_bytes",
                                   "tx_64_byte_packets",
                                   "tx_65_to_127_byte_packets",
                                   "tx_128_to_255_byte_packets",
                                   "tx_256_to_511_byte_packets",
                                   "tx_512_to_1023_byte_packets",
                                   "tx_1024_to_1518_byte_packets",
                                   "tx_1519_to_2047_byte_packets",
                                   "tx_2048_to_4095_byte_packets",
                                   "tx_4096_to_9216_byte_packets",
                                   "tx_9217_to_16383_byte_packets",
                                   "tx_mac_ctrl_frames",
                                   "tx_pfc_frames",
                                   "tx_lpi_entry_count",
                                   "tx_total_collisions",
                                   "brb_truncates",
                                   "brb_discards",
                                   "no_buff_discards",
                                   "mftag_filter_discards",
                                   "mac_filter_discards",
                                   "coalesced_pkts",
                                   "coalesced_events",
                                   "coalesced_aborts_num",
                                   "non_coalesced_pkts",
                                   "coalesced_bytes",
                                   "rx_hw_errors",
                                   "rx_alloc_errors"};

// Word of the first counter that the extended record adds. It ties index 0 of kAdditional to the
// structure, so that w - kFirstAdditional is the name of word w.
constexpr size_t kFirstAdditional = offsetof(OV_TSLY_STATISTICS_EX, rx_ucast_bytes) / 8;
// With 112 words in front and 37 names the record must be 149 words long. The check covers the
// count only: a name put in the wrong place still compiles and fills the wrong word, so the list
// must follow the order of the fields.
static_assert(kFirstAdditional + sizeof kAdditional / sizeof kAdditional[0] ==
                  sizeof(OV_TSLY_STATISTICS_EX) / 8,
              "one name per additional word");

// The flumen line names two of them its own way.
const char* flumen_additional(size_t word) {
  // Takes a word of the record, not an index into kAdditional. It must lie between
  // kFirstAdditional and the end of the record, because a smaller word would wrap the subtraction
  // below and read outside the table.
  if (word == offsetof(OV_TSLY_STATISTICS_EX, tx_mac_ctrl_frames) / 8) return "mac_tx_ctl_packets";
  if (word == offsetof(OV_TSLY_STATISTICS_EX, tx_total_collisions) / 8)
    return "mac_tx_total_collisions";
  return kAdditional[word - kFirstAdditional];
}

// Fills the added words by exact, case-sensitive name and leaves those in front of
// kFirstAdditional alone. Words whose counter the driver lacks keep the caller's contents, and the
// result is true even if no name matched.
bool additional_stats(ADAPTER_INFO* r, OV_TSLY_STATISTICS_EX* s, const char* who, bool flumen) {
  if (!r || !s) return false;
  std::vector<Counter> counters;
  // Asks under the service name only, takes names before values, and treats a driver with no
  // counters as a failure.
  if (!read_counters(r, {who, false, true, true}, counters)) return false;
  const size_t words = sizeof(OV_TSLY_STATISTICS_EX) / 8;
  for (const Counter& c : counters) {
    // Each counter is held against every added word, so the driver's order does not matter. If a
    // name turns up twice, the later value stays.
    for (size_t w = kFirstAdditional; w < words; ++w) {
      const char* want = flumen ? flumen_additional(w) : kAdditional[w - kFirstAdditional];
      if (strcmp(c.name, want) == 0) set_word(s, w, c.value);
    }
  }
  return true;
}

// ---- The 64-bit and the masked records ----

// Counter index k of the general or the Ethernet record.
struct CounterName {
  const char* name;
  // Picks the record that index refers to: the Ethernet one when true, the general one when false.
  bool ethernet;
  // Counts counters, not words. In the 64-bit records the two are the same; in the masked records
  // set_masked adds the two words in front.
  uint8_t index;
};

constexpr uint8_t kGenTxFrames = 0, kGenRxFrames = 1;

// Takes the index from the 64-bit record, yet the V3 tables use these rows too. That works only
// while the masked record keeps the same counters in the same order behind its two leading words.
#define GEN(name, field) \
  { name, false, static_cast<uint8_t>(offsetof(OV_GENERAL_STATISTICS64, field) / 8) }
// For counters looked up in the masked record itself. The 16 bytes taken off are its two leading
// words: a counter at byte 64 gives (64 - 16) / 8 = 6, which set_masked puts back at word 8.
#define GENX(name, field) \
  { name, false, static_cast<uint8_t>((offsetof(OV_GENERAL_STATISTICS_EX, field) - 16) / 8) }
#define ETH(name, field) \
  { name, true, static_cast<uint8_t>(offsetof(OV_ETHERNET_STATISTICS64, field) / 8) }

#define COMMON_GENERAL                                                                    \
  GEN("tx_ucast_packets", tx_ucast_frames), GEN("tx_mcast_packets", tx_mcast_frames),     \
      GEN("tx_bcast_packets", tx_bcast_frames), GEN("rx_ucast_packets", rx_ucast_frames), \
      GEN("rx_mcast_packets", rx_mcast_frames), GEN("rx_bcast_packets", rx_bcast_frames), \
      GEN("rx_crc_errors", rx_crc_errors)
#define COMMON_ETHERNET                                                                       \
  ETH("rx_align_errors", rx_align_errors), ETH("tx_single_collisions", tx_single_collisions), \
      ETH("tx_deferred", tx_deferred), ETH("tx_late_collisions", tx_late_collisions)
// The three counters that this driver names differently from the others. They are kept apart so
// that the common rows can be shared by all four tables.
#define LYNT_ETHERNET                                       \
  ETH("tx_mult_collisions", tx_multi_collisions),           \
      ETH("tx_excessive_collisions", tx_excess_collisions), \
      ETH("tx_carrier_sense_errors", tx_carrier_errors)
#define VM2_ETHERNET                                     \
  ETH("tx_multi_collisions", tx_multi_collisions),       \
      ETH("tx_excess_collisions", tx_excess_collisions), \
      ETH("tx_carrier_errors", tx_carrier_errors)

// Holds only rows with a place in the 64-bit records; the GENX counters, such as rx_discards,
// appear in the V3 tables alone.
const CounterName kLynt64[] = {COMMON_GENERAL, COMMON_ETHERNET, LYNT_ETHERNET};
const CounterName kVm264[] = {COMMON_GENERAL, COMMON_ETHERNET, VM2_ETHERNET};
const CounterName kLyntV3[] = {COMMON_GENERAL,
                               GEN("tx_errors", tx_errors),
                               GEN("rx_errors", rx_errors),
                               GENX("rx_discards", rx_discards),
                               COMMON_ETHERNET,
                               LYNT_ETHERNET};
// Differs from kLyntV3 in more than spelling: it has the byte totals but no rows for tx_errors and
// rx_errors, so this table never sets the valid bits of those two.
const CounterName kVm2V3[] = {COMMON_GENERAL,
                              GENX("rx_discards", rx_discards),
                              GENX("rx_bytes", rx_bytes),
                              GENX("tx_bytes", tx_bytes),
                              COMMON_ETHERNET,
                              VM2_ETHERNET};

#undef VM2_ETHERNET
#undef LYNT_ETHERNET
#undef COMMON_ETHERNET
#undef COMMON_GENERAL
#undef ETH
#undef GENX
#undef GEN

// Like map_wide, but spread over two records, either of which may be null; rows for a null record
// are skipped.
template <size_t N>
void map_64(const CounterName (&table)[N], OV_GENERAL_STATISTICS64* g, OV_ETHERNET_STATISTICS64* e,
            const char* name, uint64_t value) {
  if (!name) return;
  for (const CounterName& c : table) {
    if (strcasecmp(c.name, name) != 0) continue;
    void* record = c.ethernet ? static_cast<void*>(e) : static_cast<void*>(g);
    // Only a word still at 0 is filled, so the first nonzero value wins and a repeated name
    // changes nothing. The caller must therefore clear the records before a new reading, or the
    // old numbers stay.
    if (record && get_word(record, c.index) == 0) set_word(record, c.index, value);
  }
}

// Masked records: counter k at word 2 + k, its bit in word 1.
void set_masked(void* record, size_t index, uint64_t value) {
  // For index 6 the value goes to word 8 and bit 6 (0x40) is set in word 1. The bit is set for a
  // value of 0 as well, which is how a true zero differs from a counter the driver does not have.
  // The index must stay below 64 for the shift.
  set_word(record, 2 + index, value);
  set_word(record, 1, get_word(record, 1) | (uint64_t{1} << index));
}

// Unlike map_64 it overwrites, so a repeated name leaves its last value. Validity is told by the
// mask and not by the word being nonzero.
template <size_t N>
void map_v3(const CounterName (&table)[N], OV_GENERAL_STATISTICS_EX* g,
            OV_ETHERNET_STATISTICS_EX* e, const char* name, uint64_t value) {
  if (!name) return;
  for (const CounterName& c : table) {
    if (strcasecmp(c.name, name) != 0) continue;
    void* record = c.ethernet ? static_cast<void*>(e) : static_cast<void*>(g);
    if (record) set_masked(record, c.index, value);
  }
}

// ---- /proc/net/dev ----

// As get_nicstats_proc, also telling whether the interface was listed.
int read_proc_net_dev(const char* ifname, proc_stats* stats, bool* found) {
  *found = false;
  std::string content;
  if (platform::current().read_file(kProcNetDev, content) != 0) {
    LogMsg(kLogError, "get_nicstats_proc()Failed to open [%s]\n", kProcNetDev);
    return OVMAPI_E_QUERY_FAILED;
  }
  std::vector<std::string> lines = host::SplitLines(content);
  // The file opens with two heading lines, so with fewer there is nothing to read. This counts as
  // success with found still false, as does an interface that is not in the list.
  if (lines.size() < 2 || !ifname || !stats) return 0;
  // The second heading line names the columns, and the column names tell which layout all the
  // following lines have.
  int version = get_procnetdev_version(lines[1].c_str());
  for (size_t i = 2; i < lines.size(); ++i) {
    // Lines are read into 512 bytes.
    std::string line = lines[i].substr(0, 511);
    // Must hold 256 bytes, since get_interface_name writes up to 255 characters and a terminator
    // without being told the size.
    char name[256] = {};
    const char* counters = get_interface_name(name, line.c_str());
    // The whole name has to match, so a request for "eth0" does not pick up the alias "eth0:1".
    if (strcmp(name, ifname) != 0) continue;
    get_proc_stats_fields(counters, stats, version);
    *found = true;
    break;
  }
  return 0;
}

}  // namespace

// The five functions of this shape are what wide_mapping_for hands out. The version word of the
// record must be set before the first call, because it decides which rows apply.
void GetLyntEthStats(OV_TSLY_STATISTICS* s, const char* name, uint64_t value) {
  map_wide(kLynt, s, name, value);
}
void Get3410EthStats(OV_TSLY_STATISTICS* s, const char* name, uint64_t value) {
  map_wide(kVelk, s, name, value);
}
void Get46020EthStats(OV_TSLY_STATISTICS* s, const char* name, uint64_t value) {
  map_wide(kVelkx, s, name, value);
}
void Get483XXEthStats(OV_TSLY_STATISTICS* s, const char* name, uint64_t value) {
  map_wide(kArdoe, s, name, value);
}
void GetFLMEthStats(OV_TSLY_STATISTICS* s, const char* name, uint64_t value) {
  try {
    map_wide(kFlumen, s, name, value);
  } catch (...) {
  }
}

// Either record may be null. Words that are not 0 are kept, so a fresh reading needs cleared
// records.
void GetLyntEthStats64(OV_GENERAL_STATISTICS64* g, OV_ETHERNET_STATISTICS64* e, const char* name,
                       uint64_t value) {
  map_64(kLynt64, g, e, name, value);
}
void GetVm2EthStats64(OV_GENERAL_STATISTICS64* g, OV_ETHERNET_STATISTICS64* e, const char* name,
                      uint64_t value) {
  map_64(kVm264, g, e, name, value);
}
// Adds bits to valid_mask and never takes any away. Whoever calls it directly has to clear the
// mask first, as EthtoolGetNicStatisticsV3 does.
void GetLyntEthStatsV3(OV_GENERAL_STATISTICS_EX* g, OV_ETHERNET_STATISTICS_EX* e, const char* name,
                       uint64_t value) {
  map_v3(kLyntV3, g, e, name, value);
}
void GetVm2EthStatsV3(OV_GENERAL_STATISTICS_EX* g, OV_ETHERNET_STATISTICS_EX* e, const char* name,
                      uint64_t value) {
  map_v3(kVm2V3, g, e, name, value);
}

// Returns 1 for success and 0 for failure, the reverse of Get483XXAdditionalStats and GetFLmStats.
// If the counters cannot be read, the record is left untouched.
uint32_t EthtoolGetStats(ADAPTER_INFO* r, OV_TSLY_STATISTICS* s) {
  try {
    if (!r || !s) return 0;
    std::vector<Counter> counters;
    if (!read_counters(r, {"EthtoolGetStats", true, false, false}, counters)) return 0;

    LogMsg(kLogInfo, "reading Rx/Tx packtes from /proc/net/dev \n");
    proc_stats ps;
    // The log line below prints these numbers even when the file could not be read, so they have
    // to start at 0.
    memset(&ps, 0, sizeof ps);
    bool listed = false;
    int rc = read_proc_net_dev(r->service_name, &ps, &listed);
    LogMsg(kLogInfo,
           "get_nicstats_proc() return %d, rx_packets = %" PRIu64 ", tx_packets = %" PRIu64, rc,
           ps.rx_packets, ps.tx_packets);
    // A result of 0 also covers an interface that was not listed. Without the second test its
    // zeros would replace the caller's packet totals. Missing totals do not make the call fail.
    if (rc == 0 && listed) {
      s->rx_packets = ps.rx_packets;
      s->tx_packets = ps.tx_packets;
    }

    WideMapping map = wide_mapping_for(r->driver_name);
    if (map)
      for (const Counter& c : counters) map(s, c.name, c.value);
    return 1;
  } catch (...) {
    return 0;
  }
}

// 0 means success and 1 failure, for a null argument or an exception as well.
uint32_t Get483XXAdditionalStats(ADAPTER_INFO* r, OV_TSLY_STATISTICS_EX* s) {
  try {
    return additional_stats(r, s, "Get483XXAdditionalStats", false) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

// Same reading as Get483XXAdditionalStats, with the two flumen names swapped in and a library
// error code in place of 1.
uint32_t GetFLmStats(ADAPTER_INFO* r, OV_TSLY_STATISTICS_EX* s) {
  try {
    return additional_stats(r, s, "GetFLmStats", true) ? 0 : OVMAPI_E_REQUEST_FAILED;
  } catch (...) {
    return OVMAPI_E_REQUEST_FAILED;
  }
}

// Marks counters without a value by setting all 64 bits. Only words at 0 are marked, so anything
// already filled in survives. Either record may be null.
void SetNicStatatistics64(OV_GENERAL_STATISTICS64* g, OV_ETHERNET_STATISTICS64* e,
                          int request_failed) {
  // Indices of 64-bit words. Together with kGeneralNever this list covers 0 to 18 once each, as
  // the two Ethernet lists cover 0 to 9, so a counter added to a record needs a place in exactly
  // one of its lists.
  static const uint8_t kGeneralReported[] = {0, 1, 6, 8, 10, 12, 14, 16, 17};
  static const uint8_t kEthernetReported[] = {0, 1, 2, 3, 4, 8, 9};
  static const uint8_t kGeneralNever[] = {2, 3, 4, 5, 7, 9, 11, 13, 15, 18};
  static const uint8_t kEthernetNever[] = {5, 6, 7};
  auto mark = [](void* record, const uint8_t* idx, size_t n) {
    if (!record) return;
    for (size_t i = 0; i < n; ++i)
      if (get_word(record, idx[i]) == 0) set_word(record, idx[i], ~uint64_t{0});
  };
  // After a successful reading a 0 in these words is a real count and stays. After a failed one it
  // means nothing was learned, so it is marked too.
  if (request_failed) {
    mark(g, kGeneralReported, sizeof kGeneralReported);
    mark(e, kEthernetReported, sizeof kEthernetReported);
  }
  // The entries are single bytes, so sizeof gives their number directly. Wider entries would make
  // it too large and the marking would run past the list.
  mark(g, kGeneralNever, sizeof kGeneralNever);
  mark(e, kEthernetNever, sizeof kEthernetNever);
}

uint32_t EthtoolGetNicStatistics64(ADAPTER_INFO* r, OV_GENERAL_STATISTICS64* g,
                                   OV_ETHERNET_STATISTICS64* e) {
  try {
    // A null argument returns before any marking, whereas a failed reading further down still
    // marks both records.
    if (!r || !g || !e) return 0;
    std::vector<Counter> counters;
    bool ok = read_counters(r, {"EthtoolGetNicStatistics64", true, false, false}, counters);
    if (ok) {
      // The table is chosen by the adapter's family, not by driver name as in EthtoolGetStats. For
      // any other family no counter is stored, yet the call still succeeds.
      uint32_t family = r->adapter.nic_type;
      for (const Counter& c : counters) {
        if (family == OVMAPI_NIC_2130)
          GetLyntEthStats64(g, e, c.name, c.value);
        else if (family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020)
          GetVm2EthStats64(g, e, c.name, c.value);
      }
      // Fills the total from its parts when no total is there yet: 10 unicast, 2 multicast and 1
      // broadcast frames give 13. A total that is already nonzero is kept.
      if (g->tx_frames == 0)
        g->tx_frames = g->tx_ucast_frames + g->tx_mcast_frames + g->tx_bcast_frames;
      if (g->rx_frames == 0)
        g->rx_frames = g->rx_ucast_frames + g->rx_mcast_frames + g->rx_bcast_frames;
      LogMsg(kLogInfo, "pGenStatistics = 0x%x, pEthStatistics = 0x%x\r\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(g)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(e)));
      LogMsg(kLogInfo,
             "sizeof(OV_GENERAL_STATISTICS64) = %u, sizeof(OV_ETHERNET_STATISTICS64) = %u",
             static_cast<unsigned>(sizeof *g), static_cast<unsigned>(sizeof *e));
    }
    // Has to come after the totals, as a marked word with all bits set would wreck the sums.
    SetNicStatatistics64(g, e, ok ? 0 : 1);
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

uint32_t EthtoolGetNicStatisticsV3(ADAPTER_INFO* r, OV_GENERAL_STATISTICS_EX* g,
                                   OV_ETHERNET_STATISTICS_EX* e) {
  try {
    if (!r) return 0;
    // Nothing is valid until this reading says so.
    if (g) g->valid_mask = 0;
    if (e) e->valid_mask = 0;
    std::vector<Counter> counters;
    if (!read_counters(r, {"EthtoolGetNicStatisticsV3", true, false, false}, counters)) return 0;
    uint32_t family = r->adapter.nic_type;
    for (const Counter& c : counters) {
      if (family == OVMAPI_NIC_2130)
        GetLyntEthStatsV3(g, e, c.name, c.value);
      else if (family == OVMAPI_NIC_3410 || family == OVMAPI_NIC_46020)
        GetVm2EthStatsV3(g, e, c.name, c.value);
    }
    if (g) {
      // The parts must have been stored by the loop above before they are added up here.
      g->tx_frames = g->tx_ucast_frames + g->tx_mcast_frames + g->tx_bcast_frames;
      g->rx_frames = g->rx_ucast_frames + g->rx_mcast_frames + g->rx_bcast_frames;
      // The totals come from no driver counter, so set_masked never marks them. Their bits 0 and 1
      // add 0x3 to the mask here.
      g->valid_mask |= (uint64_t{1} << kGenTxFrames) | (uint64_t{1} << kGenRxFrames);
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

// Returns 0 even if the interface is not listed, and stats is then unchanged. A caller that must
// tell the difference should clear stats beforehand.
int get_nicstats_proc(const char* ifname, proc_stats* stats) {
  try {
    if (!ifname || !stats) return OVMAPI_INVALID_PARAMETER;
    bool listed = false;
    return read_proc_net_dev(ifname, stats, &listed);
  } catch (...) {
    return OVMAPI_E_QUERY_FAILED;
  }
}

int get_procnetdev_version(const char* header) {
  if (!header) return 1;
  // The newest layout has both words in its heading, so "compressed" must be looked for before
  // "bytes". A heading with neither, or a null one, counts as version 1.
  if (strstr(header, "compressed")) return 3;
  if (strstr(header, "bytes")) return 2;
  return 1;
}

// Copies the interface name into name, which needs room for 256 bytes, and returns where the
// counters begin. A null name only skips ahead; a null line gives an empty name and returns null.
const char* get_interface_name(char* name, const char* line) {
  char scratch[256];
  if (!name) name = scratch;
  name[0] = '\0';
  if (!line) return line;
  size_t n = 0;
  auto put = [&](char c) {
    // Characters past the 255th are dropped while the scan goes on, so an overlong name does not
    // shift the start of the counters.
    if (n < 255) name[n++] = c;
  };
  const char* p = line;
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  while (*p && !isspace(static_cast<unsigned char>(*p)) && *p != ':') put(*p++);
  if (*p == ':') {
    // "eth0:1:" names an alias: the colon and the digits belong to it.
    const char* digits = p + 1;
    const char* end = digits;
    while (isdigit(static_cast<unsigned char>(*end))) ++end;
    // A colon after the digits decides. "eth0:1: 500" gives the name "eth0:1" and continues at "
    // 500". In "eth0:500 3" the digits end at a space, so they are the first counter: the name is
    // "eth0" and the text continues at "500 3".
    if (end > digits && *end == ':') {
      for (const char* c = p; c < end; ++c) put(*c);
      p = end + 1;
    } else {
      p = digits;
    }
  }
  name[n] = '\0';
  return p;
}

int get_proc_stats_fields(const char* text, proc_stats* s, int version) {
  if (!text || !s) return OVMAPI_INVALID_PARAMETER;
  // The order of the pointers is the order of the columns, and it is the only link between a
  // number and its field. This layout has 16 columns, v2 has 13 and v1 has 11.
  uint64_t* const v3[] = {
      &s->rx_bytes,       &s->rx_packets,      &s->rx_errors,         &s->rx_dropped,
      &s->rx_fifo_errors, &s->rx_frame_errors, &s->rx_compressed,     &s->multicast,
      &s->tx_bytes,       &s->tx_packets,      &s->tx_errors,         &s->tx_dropped,
      &s->tx_fifo_errors, &s->collisions,      &s->tx_carrier_errors, &s->tx_compressed};
  uint64_t* const v2[] = {
      &s->rx_bytes,        &s->rx_packets, &s->rx_errors,        &s->rx_dropped, &s->rx_fifo_errors,
      &s->rx_frame_errors, &s->tx_bytes,   &s->tx_packets,       &s->tx_errors,  &s->tx_dropped,
      &s->tx_fifo_errors,  &s->collisions, &s->tx_carrier_errors};
  // Without byte columns everything moves up: the first number is rx_packets, and the sixth is
  // tx_packets where v3 has rx_frame_errors.
  uint64_t* const v1[] = {&s->rx_packets,     &s->rx_errors,        &s->rx_dropped,
                          &s->rx_fifo_errors, &s->rx_frame_errors,  &s->tx_packets,
                          &s->tx_errors,      &s->tx_dropped,       &s->tx_fifo_errors,
                          &s->collisions,     &s->tx_carrier_errors};
  // This choice and the count below must test the version in the same way, or the loop could run
  // past the end of the shorter array.
  uint64_t* const* fields = version == 3 ? v3 : version == 2 ? v2 : v1;
  size_t count = version == 3   ? sizeof v3 / sizeof v3[0]
                 : version == 2 ? sizeof v2 / sizeof v2[0]
                                : sizeof v1 / sizeof v1[0];
  // Like a scan: fields are taken in order until one is not a number.
  try {
    std::vector<std::string> words = host::SplitFields(text);
    // Stops at the shorter of the two, so surplus columns are ignored and fields without a column
    // keep what they held.
    for (size_t i = 0; i < count && i < words.size(); ++i) {
      uint64_t value = 0;
      // With "10 20 x 40" in layout 3, rx_bytes becomes 10 and rx_packets 20. The 40 is not used,
      // since after a bad word its column would be in doubt.
      if (!host::ParseDecimal(words[i], value)) break;
      *fields[i] = value;
    }
  } catch (...) {
  }
  // The older layouts have no multicast column, so the field is cleared rather than left with a
  // number from an earlier line.
  if (version != 3) s->multicast = 0;
  if (version != 3 && version != 2) {
    s->rx_bytes = 0;
    s->tx_bytes = 0;
  }
  // Also reached after a short or partly numeric line; only null arguments are reported as an
  // error.
  return 0;
}
