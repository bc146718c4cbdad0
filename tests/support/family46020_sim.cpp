/*
 * Builds multi-function adapters on a simulated host, brings the management API up over them and
 * looks up the registry records it made. A test sets tag_ before add, since the MACs are built
 * from it, and calls start before it asks for live records or handles. add notes each MAC in
 * macs_, and TearDown goes through that list to remove the diagnostic-mode sets once the API is
 * down.
 */
#include "tests/support/family46020_sim.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ovmapi.h"
#include "sim/mgmt_host.h"
#include "tests/support/diag_sets.h"
#include "tests/support/nvm46020_fixtures.h"

namespace testsupport {

std::vector<sim::Adapter*> Family46020Sim::add(const sim::family46020::ChipSetup& chip,
                                               unsigned functions, const NvmBytes& nvm,
                                               uint8_t bus, uint16_t subsystem,
                                               unsigned first_if) {
  const unsigned pid = static_cast<unsigned>(getpid());
  std::vector<sim::family46020::FunctionSpec> specs;
  for (unsigned fn = 0; fn < functions; ++fn) {
    sim::family46020::FunctionSpec s;
    char pci[32];
    snprintf(pci, sizeof pci, "0000:%02x:00.%u", bus, fn);
    s.pci = pci;
    s.ifname = "eth" + std::to_string(first_if + fn);
    // Bus 3, function 1 ends the MAC in 3 * 8 + 1 = 25; a ninth function would take the next bus's
    // first value.
    s.mac = sim::Mac{0x02, tag_, uint8_t(pid >> 16), uint8_t(pid >> 8), uint8_t(pid),
                     uint8_t(bus * 8 + fn)};
    macs_.push_back(s.mac);
    specs.push_back(s);
  }
  std::vector<sim::Adapter*> added =
      sim::family46020::add_adapter(host_, chip, specs, nvm, 0x1F6A, subsystem);
  no_config_space_road();
  return added;
}

void Family46020Sim::no_config_space_road() {
  for (const auto& a : host_.adapters()) host_.fail_config_open(a->pci, EACCES);
}

void Family46020Sim::SetUp() { sim::mgmt::prepare_host(host_); }

void Family46020Sim::start() {
  no_config_space_road();
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
}

ADAPTER_INFO* Family46020Sim::live(const std::string& name) {
  for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
    if (name == a->service_name) return a;
  return nullptr;
}

uint32_t Family46020Sim::handle(const std::string& name) {
  ADAPTER_INFO* a = live(name);
  return a ? a->handle : 0;
}

// OVmapiIsInitialized answers 0 while the API is up, so the loop undoes repeated initialisations
// too.
void Family46020Sim::TearDown() {
  while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
  for (const sim::Mac& m : macs_) remove_diag_set(m);
}

}  // namespace testsupport
