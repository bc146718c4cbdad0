// A management-API host whose ports are the family simulators' own
// adapters (a W6 chip of family 46020, fourth-generation functions), each
// with a MAC of its own whose diagnostic-mode set is removed after the test.
#pragma once

#include <string>
#include <vector>

#include "nvram_fixture.h"
#include "sim/family46020/fixtures.h"
#include "sim/family483xx/w8_adapter.h"

namespace configtest {

class SimPorts : public nvramtest::NvramHost {
 protected:
  sim::Mac mac() {
    sim::Mac m = mgmttest::unique_mac();
    macs_.push_back(mgmttest::mac_text(m));
    janitor_.watch_mac(macs_.back());
    return m;
  }
  // Function 0 of a W6 chip of the maker's board.
  sim::Adapter* add_w6(const std::string& pci, const std::string& ifname,
                       const std::vector<uint8_t>& nvm) {
    sim::family46020::FunctionSpec f;
    f.pci = pci;
    f.ifname = ifname;
    f.mac = mac();
    return sim::family46020::add_adapter(host_, sim::family46020::w6_chip(), {f}, nvm, 0x1F6A,
                                         sim::family46020::kW6Subsystem)[0];
  }
  sim::w8::W8Function add_w8(sim::w8::Setup s) {
    s.mac = mac();
    return sim::w8::add_w8_function(host_, s);
  }

  std::vector<std::string> macs_;  // as the diagnostic-mode keys take them
};

}  // namespace configtest
