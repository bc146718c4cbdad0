// The ethtool requests the settings and the family back-ends share: the
// request primitive, the link settings, the speed of a partition's share of
// the bandwidth and the running firmware's version text.
#pragma once

#include <linux/ethtool.h>
#include <net/if.h>

#include <cstdint>

#include "host/adapter.h"
#include "host/family_records.h"

// One ethtool request on an interface by name: 0 or the errno.
int named_request(const char* ifname, void* command);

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
uint32_t IsAutoNegSupported(ADAPTER_INFO* record, uint32_t* supported);
// 0, 5 or 235; info written only on success.
uint32_t GetEthtoolLinkInfo(ADAPTER_INFO* record, OV_ETHTOOL_LINK_INFO* info);
// The speed scaled to max_bandwidth percent of the current one.
int EthtoolSetSpeedWithBW(ADAPTER_INFO* record, uint16_t max_bandwidth);
// The running firmware's version text into the caller's 32 bytes: 0, or 1.
uint32_t ov_get_active_fw_version(const char* ifname, char* version);
