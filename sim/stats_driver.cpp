/*
 * Answers the counter, self-test and blink requests out of vectors and error codes that the owner
 * fills in, and leaves other commands to NicDriver. Counts are taken from the vectors while a
 * request is handled, so a counter set that changes between two requests shows in the second one.
 */
#include "sim/stats_driver.h"

#include <linux/ethtool.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/wire.h"

namespace sim::mgmt {

int StatsDriver::ethtool(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  // Run before dispatch, so a counter set changed by the hook already applies to this request.
  if (before_request) before_request(*this, cmd);
  return NicDriver::ethtool(rq, cmd, block);
}

int StatsDriver::get_drvinfo(DriverRequest& rq, ethtool_drvinfo& info) {
  int rc = NicDriver::get_drvinfo(rq, info);
  info.n_stats = static_cast<uint32_t>(counters.size());
  info.testinfo_len = static_cast<uint32_t>(test_results.size());
  return rc;
}

// As the kernel: the driver's current count is answered and that many
// entries are written, whatever room the request announced.
int StatsDriver::ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  if (!rq.adapter) return NicDriver::ethtool_other(rq, cmd, block);
  const uint32_t count = static_cast<uint32_t>(counters.size());
  switch (cmd) {
    case ETHTOOL_GSTRINGS: {
      if (get32(block + 4) != ETH_SS_STATS) return EOPNOTSUPP;
      put32(block + 8, count);
      for (uint32_t i = 0; i < count; ++i)
        copy_field(reinterpret_cast<char*>(block + 12 + ETH_GSTRING_LEN * i), ETH_GSTRING_LEN,
                   counters[i].first);
      return 0;
    }
    case ETHTOOL_GSTATS: {
      put32(block + 4, count);
      for (uint32_t i = 0; i < count; ++i)
        std::memcpy(block + 8 + 8 * i, &counters[i].second, 8);
      return 0;
    }
    case ETHTOOL_TEST: {
      if (test_results.empty()) return EOPNOTSUPP;
      // Recorded before the error check, so a request answered with test_errno is logged too,
      // while one refused for having no tests is not.
      test_flags.push_back(get32(block + 4));
      if (test_errno) return test_errno;
      const uint32_t tests = static_cast<uint32_t>(test_results.size());
      put32(block + 12, tests);
      bool failed = false;
      for (uint32_t i = 0; i < tests; ++i) {
        std::memcpy(block + 16 + 8 * i, &test_results[i], 8);
        failed = failed || test_results[i] != 0;
      }
      // The request's flags stay in the reply, with ETH_TEST_FL_FAILED added when a result word is
      // nonzero.
      put32(block + 4, get32(block + 4) | (failed ? ETH_TEST_FL_FAILED : 0));
      return 0;
    }
    case ETHTOOL_PHYS_ID: {
      // Unlike the self-test flags, the duration is recorded only when no error is set.
      if (blink_errno) return blink_errno;
      blinks.push_back(get32(block + 4));
      return 0;
    }
    default:
      return NicDriver::ethtool_other(rq, cmd, block);
  }
}

}  // namespace sim::mgmt
