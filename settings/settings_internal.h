// The lower routines of the NIC settings (the ethtool request primitive and
// the link settings are in host/ethtool_link.h): the raw readers of the other parameters, FEC and private
// flags, and the getters and setters behind the advanced-parameter
// dispatch. The rest of the library reaches them through settings.h.
#pragma once

#include <linux/ethtool.h>
#include <net/if.h>

#include <cstdint>

#include "host/adapter.h"
#include "host/ethtool_link.h"
#include "host/family_records.h"
#include "orvn/export.h"

// Parameter values and text buffers.
int IsAllDigitsStr(const char* text);

// The answer for the one bit asked about comes back through supported, separate from the returned
// value, so a caller has two results to look at.
uint32_t GetSpeedDuplexInfoFromEthtoolV2(ADAPTER_INFO* record, uint32_t bit, uint32_t* supported);
// These predicates take a const record, so they classify the adapter without changing it, while
// the getters and setters around them take the record mutable.
int IsFinch_25G_DEVICE(const ADAPTER_INFO* record);
int IsFinch_50G_DEVICE(const ADAPTER_INFO* record);
ORVN_C_EXPORT int Is4X10SplitAdapter(const ADAPTER_INFO* record);
ORVN_C_EXPORT int IsAutoNegOffAdapter(const ADAPTER_INFO* record);
int EthtoolGetSpeedDuplexCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t EthtoolSetSpeedDuplexCurVal(ADAPTER_INFO* record, const char* value);
// No buffer size comes with value, so the callee cannot check bounds; the caller's buffer must
// have room for whatever speed text ends up in it.
void fix_npar_speed(ADAPTER_INFO* record, char* value);
void fix_npar_speed_v2(ADAPTER_INFO* record, char* value);

// The other parameters.
struct _ETH_OFFLOAD_FLAGS {
  // Five separate 32-bit words, one per feature. ethtool's own flags request packs these features
  // as bits of a single word, so a reader here tests a whole field and must not apply the ETH_FLAG
  // masks to it.
  uint32_t eth_flag_LRO;
  uint32_t eth_flag_RXvlan;
  uint32_t eth_flag_TXvlan;
  uint32_t eth_flag_NTUPLE;
  uint32_t eth_flag_RXHASH;
};
// Works from the interface name instead of an adapter record, and takes size by value, so the
// caller states the room in buffer up front.
int get_netdev_features(const char* ifname, const char* attribute, char* buffer, uint32_t size);
// The kernel structure keeps autonegotiation, receive pause and transmit pause as three fields;
// they have to be read together to know the flow control state.
int EthtoolGetFlowControlInfo(ADAPTER_INFO* record, ethtool_pauseparam* pause);
// Receive and transmit checksumming are independent settings in ethtool, hence two outputs here
// against the single text value of the CurVal getter below.
int EthtoolGetChecksumOffloadInfo(ADAPTER_INFO* record, uint32_t* rx, uint32_t* tx);
int EthtoolGetScatterGatherInfo(ADAPTER_INFO* record, uint32_t* on);
int EthtoolGetTcpSegOffloadInfo(ADAPTER_INFO* record, uint32_t* on);
// The kernel structure holds a supported mask and an enabled mask. Writing it back replaces the
// whole enabled mask, so changing one wake mode means starting from what was read.
int EthtoolGetWolInfo(ADAPTER_INFO* record, ethtool_wolinfo* wol);
int EthtoolGetIntCoalesceInfo(ADAPTER_INFO* record, ethtool_coalesce* coalesce);
// The ring request carries the receive and transmit counts in one structure. To change one of
// them, fill the structure from the current settings first, or the other is overwritten too.
int EthtoolSetRingBufferInfo(ADAPTER_INFO* record, ethtool_ringparam* ring);
int EthtoolGetOffloadFlags(ADAPTER_INFO* record, _ETH_OFFLOAD_FLAGS* flags);

// From here on the getters share one signature and so do the setters, which lets a dispatch table
// hold them by pointer. Keep a new parameter to the same shape. Note that getters return int and
// setters uint32_t.
int EthtoolGetFlowControlCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t EthtoolSetFlowControlCurVal(ADAPTER_INFO* record, const char* value);
int EthtoolGetChecksumOffloadCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t EthtoolSetChecksumOffloadCurVal(ADAPTER_INFO* record, const char* value);
int EthtoolGetTcpSegOffloadCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t EthtoolSetTcpSegOffloadCurVal(ADAPTER_INFO* record, const char* value);
int EthtoolGetWOLMagicCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t EthtoolSetWOLMagicCurVal(ADAPTER_INFO* record, const char* value);
int EthtoolGetIntModerationCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t EthtoolSetIntModerationCurVal(ADAPTER_INFO* record, const char* value);
int EthtoolGetReceiveBufferCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t EthtoolSetRingBufferRxCurVal(ADAPTER_INFO* record, const char* value);
int EthtoolGetTransmitBufferCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t EthtoolSetRingBufferTxCurVal(ADAPTER_INFO* record, const char* value);
int IfcfgGetMtuCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t IfcfgSetMtuCurVal(ADAPTER_INFO* record, const char* value);
int GetRxVlanOffloadCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t SetRxVlanOffloadCurVal(ADAPTER_INFO* record, const char* value);
int GetTxVlanOffloadCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t SetTxVlanOffloadCurVal(ADAPTER_INFO* record, const char* value);

// FEC, private flags, firmware version and driver gates.
uint32_t extract_fec(uint32_t fec_bits, uint32_t* code);
uint32_t ov_get_fec_type_ethtool(const char* ifname, uint32_t* code);
uint32_t ov_set_fec_type_ethtool(const char* ifname, uint32_t code);
// Handles the FEC mode as a numeric code; the CurVal pair below exchanges the same setting as
// text.
uint32_t GetFECModeCurValInternal(ADAPTER_INFO* record, uint32_t* code);
uint32_t SetFECModeCurValInternal(ADAPTER_INFO* record, uint32_t code);
int GetFECModeCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t SetFECModeCurVal(ADAPTER_INFO* record, const char* value);
uint32_t ov_get_private_flags_len_1(const char* ifname, uint32_t* count);
uint32_t ov_get_private_flags_len_2(const char* ifname, uint32_t* count);
// Count is an input here and in the two flag readers below, so the caller must have the number of
// private flags before calling. The len routines above deliver such a count.
uint32_t ov_get_keen_link_info_internal(const char* ifname, uint32_t count, uint32_t* capable,
                                        uint32_t* second);
uint32_t ov_check_ethtool_25GSupport(const char* ifname, uint32_t count, uint32_t* supported);
uint32_t ov_read_ethtool_sys_lockdown_info(const char* ifname, uint32_t count, uint32_t* capable,
                                           uint32_t* active);
uint32_t ov_check_25G_support(const char* ifname, uint32_t* supported);

// The RDMA parameters of family 483XX interfaces.
int GetRoCECurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
int GetRoCECurMtuVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t SetRoCECurVal(ADAPTER_INFO* record, const char* value);
uint32_t SetRoCECurMtuVal(ADAPTER_INFO* record, const char* value);
