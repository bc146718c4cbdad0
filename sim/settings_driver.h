// A NIC driver that holds the settings the advanced parameters read and
// change: link settings (both request generations, with the word-count
// handshake of the newer one), pause, checksum, scatter-gather and
// segmentation offload, wake-on-LAN, coalescing, rings, offload flags, FEC
// and named private flags. restart() puts everything back to the driver's
// defaults, as a reload of a real driver does.
#pragma once

#include <linux/ethtool.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/mgmt_host.h"

namespace sim::mgmt {

struct LinkSettingsState {
  bool link_settings = true;  // answers ETHTOOL_GLINKSETTINGS
  bool handshake = true;      // false: answers the first request with a positive count
  int8_t mask_words = 3;
  std::vector<uint32_t> supported_modes = std::vector<uint32_t>(3, 0);
  std::vector<uint32_t> advertising_modes = std::vector<uint32_t>(3, 0);
  std::vector<uint32_t> partner_modes = std::vector<uint32_t>(3, 0);
  uint32_t speed = 10000;
  uint8_t duplex = DUPLEX_FULL;
  uint8_t port = PORT_FIBRE;
  uint8_t autoneg = AUTONEG_DISABLE;
  // The older request's masks.
  uint32_t legacy_supported = SUPPORTED_10000baseT_Full;
  uint32_t legacy_advertising = ADVERTISED_10000baseT_Full;

  void set_mode(std::vector<uint32_t>& mask, unsigned bit) { mask.at(bit / 32) |= 1u << (bit % 32); }
};

struct DriverSettings {
  LinkSettingsState link;
  uint32_t pause_autoneg = 1, rx_pause = 1, tx_pause = 0;
  uint32_t rx_csum = 1, tx_csum = 1, sg = 1, tso = 1;
  uint32_t wol_supported = WAKE_MAGIC, wolopts = 0;
  uint8_t sopass[SOPASS_MAX] = {};
  ethtool_coalesce coalesce{};
  ethtool_ringparam ring{};
  uint32_t offload_flags = ETH_FLAG_RXVLAN | ETH_FLAG_TXVLAN;
  bool fec = true;
  uint32_t fec_active = ETHTOOL_FEC_AUTO;
  uint32_t fec_configured = ETHTOOL_FEC_AUTO;
  std::vector<std::pair<std::string, bool>> priv_flags;
  bool sset_info = true;  // answers ETHTOOL_GSSET_INFO

  DriverSettings() {
    coalesce.rx_coalesce_usecs = 20;
    coalesce.tx_coalesce_usecs = 20;
    coalesce.rx_max_coalesced_frames = 5;
    coalesce.tx_max_coalesced_frames = 5;
    ring.rx_max_pending = 4096;
    ring.tx_max_pending = 4096;
    ring.rx_pending = 512;
    ring.tx_pending = 512;
  }
};

class SettingsDriver : public NicDriver {
 public:
  using NicDriver::NicDriver;

  DriverSettings now;       // what the driver holds
  DriverSettings defaults;  // what a restart gives
  // ethtool commands this driver does not implement (EOPNOTSUPP).
  std::set<uint32_t> unsupported;
  // Answers of the next ETHTOOL_GLINK requests, first one first; when
  // empty the adapter's link_up answers.
  std::deque<bool> link_script;
  uint32_t link_queries = 0;
  // Runs before the private-flag names are answered: the flags change there
  // as after a driver reload between the count and the names.
  std::function<void(DriverSettings&)> before_priv_strings;

  void restart() { now = defaults; }

 protected:
  int ethtool(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;
  int get_drvinfo(DriverRequest& rq, ethtool_drvinfo& info) override;
  int get_link(DriverRequest& rq, ethtool_value& value) override;
  int ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;

 private:
  int link_settings(uint32_t cmd, uint8_t* block);
};

}  // namespace sim::mgmt
