/* Counter records of one network adapter, filled from the driver's ethtool
 * statistics and from /proc/net/dev, and the operations that fill them.
 * Every counter is an unsigned 64-bit value in host byte order; words that
 * no mapping fills keep what the caller put there. The records are binary
 * interfaces; the offsets below are checked at compile time. */
#ifndef OVMAPI_STATS_H
#define OVMAPI_STATS_H

#include <stddef.h>
#include <stdint.h>

#include "orvn/export.h"

/* The library's adapter record; callers pass what the library gave them. */
struct _ADAPTER_INFO;

#ifdef __cplusplus
extern "C" {
#endif

/* Wide counter record (112 words). The caller sets version: 2 also asks for
 * the counters marked "2"; any other version gets only the others. */
typedef struct _OV_TSLY_STATISTICS {
  uint64_t version;
  uint64_t tx_bytes;
  uint64_t rx_bytes;
  uint64_t tx_packets; /* /proc/net/dev */
  uint64_t rx_packets; /* /proc/net/dev */
  uint64_t rx_align_errors;
  uint64_t rx_crc_errors;
  uint64_t tx_single_collisions;
  uint64_t tx_multi_collisions;
  uint64_t tx_deferred;
  uint64_t tx_late_collisions;
  uint64_t tx_excess_collisions;
  uint64_t tx_mac_errors;
  uint64_t rx_mac_errors;
  uint64_t tx_carrier_errors;
  uint64_t rx_oversize_packets;
  uint64_t rx_fragments; /* 2 from here on, unless noted */
  uint64_t rx_ucast_packets;
  uint64_t rx_mcast_packets;
  uint64_t rx_bcast_packets;
  uint64_t rx_xon_frames;
  uint64_t rx_xoff_frames;
  uint64_t rx_mac_ctrl_frames;
  uint64_t rx_xoff_entered;
  uint64_t rx_jabbers;
  uint64_t rx_undersize_packets;
  uint64_t rx_in_length_errors;
  uint64_t rx_out_length_errors;
  uint64_t rx_64_byte_packets;
  uint64_t rx_65_to_127_byte_packets;
  uint64_t rx_128_to_255_byte_packets;
  uint64_t rx_256_to_511_byte_packets;
  uint64_t rx_512_to_1023_byte_packets;
  uint64_t rx_1024_to_1522_byte_packets;
  uint64_t rx_1523_to_2047_byte_packets;
  uint64_t rx_2048_to_4095_byte_packets;
  uint64_t rx_4096_to_8191_byte_packets;
  uint64_t rx_8192_to_9022_byte_packets;
  uint64_t tx_collisions;
  uint64_t tx_xon_frames;
  uint64_t tx_xoff_frames;
  uint64_t tx_flow_control;
  uint64_t tx_collided[14]; /* [n - 2]: frames that collided n times, n = 2..15 */
  uint64_t tx_ucast_packets;
  uint64_t tx_mcast_packets;
  uint64_t tx_bcast_packets;
  uint64_t tx_discards;
  uint64_t tx_errors; /* 2 for lynt; any for flumen */
  uint64_t reserved61[17];
  uint64_t dma_writeq_full;
  uint64_t dma_write_prioq_full;
  uint64_t rxbds_empty;
  uint64_t rx_discards;
  uint64_t rx_errors; /* 2 for lynt; any for flumen */
  uint64_t rx_threshold_hit;
  uint64_t reserved84[16];
  uint64_t dma_readq_full;
  uint64_t dma_read_prioq_full;
  uint64_t tx_comp_queue_full;
  uint64_t ring_set_send_prod_index;
  uint64_t ring_status_update;
  uint64_t nic_irqs;
  uint64_t nic_avoided_irqs;
  uint64_t nic_tx_threshold_hit;
  uint64_t reserved108[4];
} OV_TSLY_STATISTICS;

/* The wide record and 37 counters of family 483XX, each named as the
 * driver names it. */
typedef struct _OV_TSLY_STATISTICS_EX {
  OV_TSLY_STATISTICS base;
  uint64_t rx_ucast_bytes;
  uint64_t rx_mcast_bytes;
  uint64_t rx_bcast_bytes;
  uint64_t rx_1518_byte_packets;
  uint64_t rx_9216_byte_packets;
  uint64_t rx_16383_byte_packets;
  uint64_t rx_carrier_errors;
  uint64_t rx_pfc_frames;
  uint64_t tx_ucast_bytes;
  uint64_t tx_mcast_bytes;
  uint64_t tx_bcast_bytes;
  uint64_t tx_64_byte_packets;
  uint64_t tx_65_to_127_byte_packets;
  uint64_t tx_128_to_255_byte_packets;
  uint64_t tx_256_to_511_byte_packets;
  uint64_t tx_512_to_1023_byte_packets;
  uint64_t tx_1024_to_1518_byte_packets;
  uint64_t tx_1519_to_2047_byte_packets;
  uint64_t tx_2048_to_4095_byte_packets;
  uint64_t tx_4096_to_9216_byte_packets;
  uint64_t tx_9217_to_16383_byte_packets;
  uint64_t tx_mac_ctrl_frames;
  uint64_t tx_pfc_frames;
  uint64_t tx_lpi_entry_count;
  uint64_t tx_total_collisions;
  uint64_t brb_truncates;
  uint64_t brb_discards;
  uint64_t no_buff_discards;
  uint64_t mftag_filter_discards;
  uint64_t mac_filter_discards;
  uint64_t coalesced_pkts;
  uint64_t coalesced_events;
  uint64_t coalesced_aborts_num;
  uint64_t non_coalesced_pkts;
  uint64_t coalesced_bytes;
  uint64_t rx_hw_errors;
  uint64_t rx_alloc_errors;
} OV_TSLY_STATISTICS_EX;

/* General traffic counters. A counter that no mapping fills is all ones
 * after EthtoolGetNicStatistics64. */
typedef struct _OV_GENERAL_STATISTICS64 {
  uint64_t tx_frames; /* unicast + multicast + broadcast when not reported */
  uint64_t rx_frames;
  uint64_t tx_errors;
  uint64_t rx_errors;
  uint64_t reserved4;
  uint64_t reserved5;
  uint64_t tx_ucast_frames;
  uint64_t reserved7;
  uint64_t tx_mcast_frames;
  uint64_t reserved9;
  uint64_t tx_bcast_frames;
  uint64_t reserved11;
  uint64_t rx_ucast_frames;
  uint64_t reserved13;
  uint64_t rx_mcast_frames;
  uint64_t reserved15;
  uint64_t rx_bcast_frames;
  uint64_t rx_crc_errors;
  uint64_t reserved18;
} OV_GENERAL_STATISTICS64;

/* Ethernet error and collision counters. */
typedef struct _OV_ETHERNET_STATISTICS64 {
  uint64_t rx_align_errors;
  uint64_t tx_single_collisions;
  uint64_t tx_multi_collisions;
  uint64_t tx_deferred;
  uint64_t tx_excess_collisions;
  uint64_t reserved5;
  uint64_t reserved6;
  uint64_t reserved7;
  uint64_t tx_carrier_errors;
  uint64_t tx_late_collisions;
} OV_ETHERNET_STATISTICS64;

/* The same counters with a validity mask: bit k set says counter k holds a
 * value. The header word is the caller's and is never touched. */
typedef struct _OV_GENERAL_STATISTICS_EX {
  uint64_t header;
  uint64_t valid_mask;
  uint64_t tx_frames;
  uint64_t rx_frames;
  uint64_t tx_errors;
  uint64_t rx_errors;
  uint64_t reserved4;
  uint64_t reserved5;
  uint64_t tx_ucast_frames;
  uint64_t reserved7;
  uint64_t tx_mcast_frames;
  uint64_t reserved9;
  uint64_t tx_bcast_frames;
  uint64_t reserved11;
  uint64_t rx_ucast_frames;
  uint64_t reserved13;
  uint64_t rx_mcast_frames;
  uint64_t reserved15;
  uint64_t rx_bcast_frames;
  uint64_t rx_crc_errors;
  uint64_t reserved18;
  uint64_t rx_discards;
  uint64_t rx_bytes;
  uint64_t tx_bytes;
} OV_GENERAL_STATISTICS_EX;

typedef struct _OV_ETHERNET_STATISTICS_EX {
  uint64_t header;
  uint64_t valid_mask;
  uint64_t rx_align_errors;
  uint64_t tx_single_collisions;
  uint64_t tx_multi_collisions;
  uint64_t tx_deferred;
  uint64_t tx_excess_collisions;
  uint64_t reserved5;
  uint64_t reserved6;
  uint64_t reserved7;
  uint64_t tx_carrier_errors;
  uint64_t tx_late_collisions;
} OV_ETHERNET_STATISTICS_EX;

/* The counters of one /proc/net/dev line. */
typedef struct proc_stats {
  uint64_t rx_packets;
  uint64_t tx_packets;
  uint64_t rx_bytes;
  uint64_t tx_bytes;
  uint64_t rx_errors;
  uint64_t tx_errors;
  uint64_t rx_dropped;
  uint64_t tx_dropped;
  uint64_t multicast;
  uint64_t rx_compressed;
  uint64_t tx_compressed;
  uint64_t collisions;
  uint64_t unused12[3];
  uint64_t rx_frame_errors;
  uint64_t rx_fifo_errors;
  uint64_t unused17[2];
  uint64_t tx_carrier_errors;
  uint64_t tx_fifo_errors;
  uint64_t unused21[2];
} proc_stats;

/* 1 filled, 0 failed. */
ORVN_EXPORT uint32_t EthtoolGetStats(struct _ADAPTER_INFO* adapter, OV_TSLY_STATISTICS* stats);
/* 0 filled, 28 failed. */
ORVN_EXPORT uint32_t GetFLmStats(struct _ADAPTER_INFO* adapter, OV_TSLY_STATISTICS_EX* stats);
/* Both records required. 1 filled, 0 failed. */
ORVN_EXPORT uint32_t EthtoolGetNicStatistics64(struct _ADAPTER_INFO* adapter,
                                               OV_GENERAL_STATISTICS64* general,
                                               OV_ETHERNET_STATISTICS64* ethernet);
/* Either record may be null. 1 filled, 0 failed. */
ORVN_EXPORT uint32_t EthtoolGetNicStatisticsV3(struct _ADAPTER_INFO* adapter,
                                               OV_GENERAL_STATISTICS_EX* general,
                                               OV_ETHERNET_STATISTICS_EX* ethernet);
/* The flumen driver's counter of this name into its word. */
ORVN_EXPORT void GetFLMEthStats(OV_TSLY_STATISTICS* stats, const char* name, uint64_t value);

#ifdef __cplusplus
}

/* 0 filled, 1 failed. */
ORVN_EXPORT uint32_t Get483XXAdditionalStats(struct _ADAPTER_INFO* adapter,
                                             OV_TSLY_STATISTICS_EX* stats);
/* Marks counters without a value with all ones; request_failed non-zero
 * also marks the counters the driver would have given. */
ORVN_EXPORT void SetNicStatatistics64(OV_GENERAL_STATISTICS64* general,
                                      OV_ETHERNET_STATISTICS64* ethernet, int request_failed);
/* 0, 5 for a NULL name or record, or 21 when /proc/net/dev cannot be read;
 * 0 also when the interface is not listed. */
ORVN_EXPORT int get_nicstats_proc(const char* ifname, proc_stats* stats);
/* 3 when the header line names "compressed", else 2 for "bytes", else 1. */
ORVN_EXPORT int get_procnetdev_version(const char* header_line);
/* The interface name of a /proc/net/dev line into name (256 bytes); the
 * result points at the counters. */
ORVN_EXPORT const char* get_interface_name(char* name, const char* line);
/* The counters of a line in the format of version; 0, or 5 for a NULL
 * text or record. */
ORVN_EXPORT int get_proc_stats_fields(const char* text, proc_stats* stats, int version);

static_assert(sizeof(OV_TSLY_STATISTICS) == 896, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS, tx_packets) == 3 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS, rx_oversize_packets) == 15 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS, rx_8192_to_9022_byte_packets) == 37 * 8,
              "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS, tx_collided) == 42 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS, tx_ucast_packets) == 56 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS, tx_errors) == 60 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS, dma_writeq_full) == 78 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS, rx_threshold_hit) == 83 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS, dma_readq_full) == 100 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS, nic_tx_threshold_hit) == 107 * 8, "statistics record");
static_assert(sizeof(OV_TSLY_STATISTICS_EX) == 1192, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS_EX, rx_ucast_bytes) == 112 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS_EX, tx_mac_ctrl_frames) == 133 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS_EX, tx_total_collisions) == 136 * 8, "statistics record");
static_assert(offsetof(OV_TSLY_STATISTICS_EX, rx_alloc_errors) == 148 * 8, "statistics record");
static_assert(sizeof(OV_GENERAL_STATISTICS64) == 152, "general record");
static_assert(offsetof(OV_GENERAL_STATISTICS64, rx_crc_errors) == 17 * 8, "general record");
static_assert(sizeof(OV_ETHERNET_STATISTICS64) == 80, "Ethernet record");
static_assert(offsetof(OV_ETHERNET_STATISTICS64, tx_carrier_errors) == 8 * 8, "Ethernet record");
static_assert(sizeof(OV_GENERAL_STATISTICS_EX) == 192, "general record");
static_assert(offsetof(OV_GENERAL_STATISTICS_EX, tx_frames) == 16, "general record");
static_assert(offsetof(OV_GENERAL_STATISTICS_EX, rx_discards) == 16 + 19 * 8, "general record");
static_assert(offsetof(OV_GENERAL_STATISTICS_EX, tx_bytes) == 16 + 21 * 8, "general record");
static_assert(sizeof(OV_ETHERNET_STATISTICS_EX) == 96, "Ethernet record");
static_assert(offsetof(OV_ETHERNET_STATISTICS_EX, tx_late_collisions) == 16 + 9 * 8,
              "Ethernet record");
static_assert(sizeof(proc_stats) == 184, "interface counters");
static_assert(offsetof(proc_stats, collisions) == 11 * 8, "interface counters");
static_assert(offsetof(proc_stats, rx_frame_errors) == 15 * 8, "interface counters");
static_assert(offsetof(proc_stats, tx_carrier_errors) == 19 * 8, "interface counters");
#endif

#endif
