// A simulated host whose NIC functions have drivers with named counters,
// self-test slots and a blink request (sim::mgmt::StatsDriver), and the
// library's registry over it: the ground of the statistics, self-test,
// enable-device and SR-IOV tests.
#pragma once

#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mgmt_fixture.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "sim/stats_driver.h"

namespace statstest {

class StatsHost : public mgmttest::LibraryTest {
 protected:
  void SetUp() override { sim::mgmt::prepare_host(host_); }

  // A function of the maker named ifname, served by driver.
  // BAR2 size of the ports added next (0: none).
  uint64_t port_bar2_size_ = 0;
  // Register window size of the ports added next.
  uint64_t port_bar0_size_ = 0x10000;
  sim::mgmt::StatsDriver& add_port(const std::string& pci, const std::string& ifname,
                                   const std::string& driver) {
    sim::mgmt::NicSetup s;
    s.pci = pci;
    s.ifname = ifname;
    s.driver = driver;
    s.version = driver == "lynt" ? "3.37" : "7.14.2";
    s.vendor = 0x1F5B;
    s.device = 0x46A0;
    s.subsystem_vendor = 0x1F5B;
    s.mac = mgmttest::unique_mac();
    s.bar2_size = port_bar2_size_;
    s.bar0_size = port_bar0_size_;
    janitor_.watch_mac(mgmttest::mac_text(s.mac));
    auto drv = std::make_shared<sim::mgmt::StatsDriver>();
    drivers_[ifname] = drv;
    adapters_[ifname] = &sim::mgmt::add_nic(host_, s, drv);
    return *drv;
  }

  // The port's driver answers on "p" + name only.
  void only_p_name(const std::string& ifname, std::set<uint32_t> commands) {
    sim::Adapter* a = adapters_.at(ifname);
    auto& drv = drivers_.at(ifname);
    drv->refuse_on[ifname] = std::move(commands);
    drv->backing = a;
    sim::Interface p = sim::Interface::ethernet("p" + ifname, a->mac);
    p.kind = sim::Interface::Kind::other;
    p.driver = drv;
    host_.add_interface(p);
  }

  void start() { ASSERT_EQ(OVmapiInitializeEx(1), 0u); }

  // Interface flag changes the library asked for.
  size_t flag_writes() const {
    size_t n = 0;
    for (const auto& r : host_.net_requests())
      if (r.request == SIOCSIFFLAGS) ++n;
    return n;
  }

  ADAPTER_INFO* live(const char* name) {
    for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
      if (strcmp(a->service_name, name) == 0) return a;
    return nullptr;
  }
  uint32_t handle(const char* name) {
    ADAPTER_INFO* a = live(name);
    return a ? a->handle : 0;
  }

  // An offload child of a physical adapter, as discovery adds it.
  ADAPTER_INFO* add_child(const char* parent, uint32_t family) {
    ADAPTER_INFO* p = live(parent);
    if (!p) return nullptr;
    ADAPTER_INFO* c = AllocateAdapter();
    c->adapter.nic_type = family;
    c->parent = p;
    CopyText(c->driver_name, p->driver_name);
    snprintf(c->service_name, sizeof c->service_name, "host%u", family);
    ADAPTER_LIST& list = family == OVMAPI_NIC_ISCSI_CHILD ? tsmapi.iscsi_list : tsmapi.fcoe_list;
    AppendAdapterList(c, &list.head, &list.tail);
    TakeNextHandle(c);
    return c;
  }

  // The ethtool commands sent, as "ifname:command".
  std::vector<std::string> ethtool_commands() const {
    std::vector<std::string> out;
    for (const auto& r : host_.net_requests())
      if (r.request == SIOCETHTOOL) out.push_back(r.ifname + ":" + std::to_string(r.ethtool_cmd));
    return out;
  }
  size_t count_ethtool(uint32_t cmd) const {
    size_t n = 0;
    for (const auto& r : host_.net_requests())
      if (r.request == SIOCETHTOOL && r.ethtool_cmd == cmd) ++n;
    return n;
  }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  std::map<std::string, std::shared_ptr<sim::mgmt::StatsDriver>> drivers_;
  std::map<std::string, sim::Adapter*> adapters_;
};

}  // namespace statstest
