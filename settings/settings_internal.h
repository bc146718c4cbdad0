// The lower routines of the NIC settings: the ethtool request primitive,
// link settings, the raw readers of the other parameters, FEC and private
// flags, and the getters and setters behind the advanced-parameter
// dispatch. The rest of the library reaches them through settings.h.
#pragma once

#include <linux/ethtool.h>
#include <net/if.h>

#include <cstdint>

#include "host/adapter.h"
#include "host/family_records.h"
#include "orvn/export.h"

// Parameter values and text buffers.
int IsAllDigitsStr(const char* text);

// prefix + name in a 16-byte interface-name field, cut to 15 characters.
void set_interface_name(char* field, const char* prefix, const char* name);

// The ethtool request primitive: SIOCETHTOOL on the adapter's interface,
// once more under "p" + name when the driver answers EOPNOTSUPP. Returns 0
// or -1.
int send_ethtool_ioctl(ADAPTER_INFO* record, struct ifreq* request);
// send_ethtool_ioctl with a request block naming the adapter's interface.
int EthtoolSend(ADAPTER_INFO* record, void* command);

// The kernel's 48-byte link-settings header, without its trailing masks.
struct LinkSettingsHeader {
  uint32_t cmd;
  uint32_t speed;
  uint8_t duplex;
  uint8_t port;
  uint8_t phy_address;
  uint8_t autoneg;
  uint8_t mdio_support;
  uint8_t eth_tp_mdix;
  uint8_t eth_tp_mdix_ctrl;
  int8_t link_mode_masks_nwords;
  uint8_t transceiver;
  uint8_t master_slave_cfg;
  uint8_t master_slave_state;
  uint8_t rate_matching;
  uint32_t reserved[7];
};
static_assert(sizeof(LinkSettingsHeader) == sizeof(ethtool_link_settings), "link settings header");

// Link settings as the newer requests give them.
constexpr int kLinkModeWords = 127;
struct _LINK_SETTINGS_INFO {
  uint32_t transceiver;  // must be 0 for the record to be written back
  LinkSettingsHeader base;
  uint32_t supported[kLinkModeWords];
  uint32_t advertising[kLinkModeWords];
  uint32_t lp_advertising[kLinkModeWords];
};
// A new record (release with free), or null when the driver has none.
_LINK_SETTINGS_INFO* get_ethtool_linksettings(ADAPTER_INFO* record);
int set_ethtool_linksettings(ADAPTER_INFO* record, const _LINK_SETTINGS_INFO* settings);
bool ethtool_link_mode_test_bit(uint32_t bit, const uint32_t* mask);

int EthtoolGetSettingsInfo(ADAPTER_INFO* record, ethtool_cmd* settings);
int EthtoolGetLinkStatus(ADAPTER_INFO* record, uint32_t* up);
// Polls the link up to 40 times, 50 ms after each answer "down", until it is up.
void WaitForLinkUp(ADAPTER_INFO* record);
uint32_t GetSpeedDuplexEnumInformation(ADAPTER_INFO* record, uint32_t* supported);
uint32_t GetSpeedDuplexInfoFromEthtoolV2(ADAPTER_INFO* record, uint32_t bit, uint32_t* supported);
uint32_t IsAutoNegSupported(ADAPTER_INFO* record, uint32_t* supported);
int IsFinch_25G_DEVICE(const ADAPTER_INFO* record);
int IsFinch_50G_DEVICE(const ADAPTER_INFO* record);
ORVN_C_EXPORT int Is4X10SplitAdapter(const ADAPTER_INFO* record);
ORVN_C_EXPORT int IsAutoNegOffAdapter(const ADAPTER_INFO* record);
int EthtoolGetSpeedDuplexCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t EthtoolSetSpeedDuplexCurVal(ADAPTER_INFO* record, const char* value);
int EthtoolSetSpeedWithBW(ADAPTER_INFO* record, uint16_t max_bandwidth);
void fix_npar_speed(ADAPTER_INFO* record, char* value);
void fix_npar_speed_v2(ADAPTER_INFO* record, char* value);

// The other parameters.
struct _ETH_OFFLOAD_FLAGS {
  uint32_t eth_flag_LRO;
  uint32_t eth_flag_RXvlan;
  uint32_t eth_flag_TXvlan;
  uint32_t eth_flag_NTUPLE;
  uint32_t eth_flag_RXHASH;
};
int get_netdev_features(const char* ifname, const char* attribute, char* buffer, uint32_t size);
int EthtoolGetFlowControlInfo(ADAPTER_INFO* record, ethtool_pauseparam* pause);
int EthtoolGetChecksumOffloadInfo(ADAPTER_INFO* record, uint32_t* rx, uint32_t* tx);
int EthtoolGetScatterGatherInfo(ADAPTER_INFO* record, uint32_t* on);
int EthtoolGetTcpSegOffloadInfo(ADAPTER_INFO* record, uint32_t* on);
int EthtoolGetWolInfo(ADAPTER_INFO* record, ethtool_wolinfo* wol);
int EthtoolGetIntCoalesceInfo(ADAPTER_INFO* record, ethtool_coalesce* coalesce);
int EthtoolSetRingBufferInfo(ADAPTER_INFO* record, ethtool_ringparam* ring);
int EthtoolGetOffloadFlags(ADAPTER_INFO* record, _ETH_OFFLOAD_FLAGS* flags);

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
uint32_t GetFECModeCurValInternal(ADAPTER_INFO* record, uint32_t* code);
uint32_t SetFECModeCurValInternal(ADAPTER_INFO* record, uint32_t code);
int GetFECModeCurVal(ADAPTER_INFO* record, char* value, uint32_t* length);
uint32_t SetFECModeCurVal(ADAPTER_INFO* record, const char* value);
uint32_t ov_get_private_flags_len_1(const char* ifname, uint32_t* count);
uint32_t ov_get_private_flags_len_2(const char* ifname, uint32_t* count);
uint32_t ov_get_keen_link_info_internal(const char* ifname, uint32_t count, uint32_t* capable,
                                        uint32_t* second);
uint32_t ov_check_ethtool_25GSupport(const char* ifname, uint32_t count, uint32_t* supported);
uint32_t ov_read_ethtool_sys_lockdown_info(const char* ifname, uint32_t count, uint32_t* capable,
                                           uint32_t* active);
uint32_t ov_check_25G_support(const char* ifname, uint32_t* supported);
uint32_t ov_get_active_fw_version(const char* ifname, char* version);
