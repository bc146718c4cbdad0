// A velkx driver that also takes link-setting requests (ETHTOOL_SSET), as
// the partition and NIV setters use them to apply a function's maximum
// bandwidth at once: each request's interface and speed are kept; the
// speed the driver reports stays as it was.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/family46020/velkx_chip.h"

namespace sim::family46020 {

class VelkxLinkDriver : public VelkxDriver {
 public:
  std::vector<std::pair<std::string, uint32_t>> speed_requests;  // interface, Mbit/s
  int refuse_sset = 0;  // errno for every ETHTOOL_SSET, 0: accepted

 protected:
  int ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;
};

// Gives the functions one such driver (the link speed the old one reported
// is kept) and returns it.
std::shared_ptr<VelkxLinkDriver> take_link_requests(const std::vector<Adapter*>& functions);

}  // namespace sim::family46020
