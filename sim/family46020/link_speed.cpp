/*
 * Answers link-setting requests by noting the interface and the asked speed, or by returning the
 * configured errno before anything is noted. Other commands fall through to the plain velkx
 * driver.
 */
#include "sim/family46020/link_speed.h"

#include <linux/ethtool.h>

#include <cstring>

#include "sim/adapter.h"
#include "sim/interface.h"

namespace sim::family46020 {

int VelkxLinkDriver::ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  if (cmd != ETHTOOL_SSET || !rq.adapter) return VelkxDriver::ethtool_other(rq, cmd, block);
  if (refuse_sset) return refuse_sset;
  ethtool_cmd e;
  std::memcpy(&e, block, sizeof e);
  // The request splits the speed into two 16-bit halves: 100000 Mbit/s arrives as speed 0x86A0 and
  // speed_hi 1.
  const uint32_t mbps = e.speed | uint32_t(e.speed_hi) << 16;
  speed_requests.emplace_back(rq.ifr.ifr_name, mbps);
  return 0;
}

std::shared_ptr<VelkxLinkDriver> take_link_requests(const std::vector<Adapter*>& functions) {
  auto driver = std::make_shared<VelkxLinkDriver>();
  for (Adapter* a : functions) {
    // With several functions, the last old driver of the matching type sets the shared speed.
    if (auto* old = dynamic_cast<mgmt::NicDriver*>(a->driver.get())) driver->speed = old->speed;
    a->driver = driver;
  }
  return driver;
}

}  // namespace sim::family46020
