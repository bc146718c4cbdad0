// A NIC driver that also answers the statistics, self-test and blink
// requests: ETHTOOL_GSTRINGS and ETHTOOL_GSTATS for its named counters,
// ETHTOOL_TEST with its result slots, ETHTOOL_PHYS_ID. The driver
// information reports the counter and test counts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/mgmt_host.h"

namespace sim::mgmt {

class StatsDriver : public NicDriver {
 public:
  using NicDriver::NicDriver;

  // Named counters in the driver's order.
  std::vector<std::pair<std::string, uint64_t>> counters;
  // One result word per self-test.
  std::vector<uint64_t> test_results;
  int test_errno = 0;
  // Flags of every ETHTOOL_TEST request, in order.
  std::vector<uint32_t> test_flags;
  // Durations of every ETHTOOL_PHYS_ID request answered (seconds).
  std::vector<uint32_t> blinks;
  int blink_errno = 0;
  // Runs before each ethtool request is answered: a test can change the
  // counter set between two requests, as a driver can.
  std::function<void(StatsDriver&, uint32_t cmd)> before_request;

 protected:
  int ethtool(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;
  int get_drvinfo(DriverRequest& rq, ethtool_drvinfo& info) override;
  int ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;
};

}  // namespace sim::mgmt
