// A simulated host with the maker's NIC functions whose drivers hold an NVM,
// and the library's registry built over it: the ground of the NVRAM,
// raw-access and firmware-information tests.
#pragma once

#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mgmt_fixture.h"
#include "host/eeprom_magic.h"
#include "host/registry.h"
#include "tests/support/asf_image_builder.h"

namespace nvramtest {

using testsupport::pattern;

// One EEPROM request as the driver saw it.
struct Eeprom {
  std::string ifname;
  uint32_t cmd, offset, length, magic;
  int result;
  bool operator==(const Eeprom& o) const {
    return ifname == o.ifname && cmd == o.cmd && offset == o.offset && length == o.length &&
           magic == o.magic && result == o.result;
  }
};
inline std::ostream& operator<<(std::ostream& os, const Eeprom& e) {
  return os << e.ifname << (e.cmd == ETHTOOL_GEEPROM ? " read " : " write ") << e.offset << "+"
            << e.length << " magic 0x" << std::hex << e.magic << std::dec << " -> " << e.result;
}

// A NIC driver that also answers the permanent-address and Wake-on-LAN
// requests, as the maker's drivers do.
class FactsDriver : public sim::mgmt::NicDriver {
 public:
  explicit FactsDriver(uint32_t write_magic = kEepromWriteMagic) : NicDriver(write_magic) {}
  uint32_t perm_addr_size = 6;  // address bytes answered
  uint32_t wol_supported = 0x20, wol_opts = 0x20;

 protected:
  int ethtool_other(sim::DriverRequest& rq, uint32_t cmd, uint8_t* block) override {
    if (rq.adapter && cmd == ETHTOOL_GPERMADDR) {
      ethtool_perm_addr hdr;
      std::memcpy(&hdr, block, sizeof hdr);
      if (hdr.size < perm_addr_size) return E2BIG;
      hdr.size = perm_addr_size;
      std::memcpy(block, &hdr, sizeof hdr);
      std::memcpy(block + sizeof hdr, rq.adapter->mac.data(), std::min<size_t>(6, perm_addr_size));
      return 0;
    }
    if (rq.adapter && cmd == ETHTOOL_GWOL) {
      ethtool_wolinfo w;
      std::memset(&w, 0, sizeof w);
      w.cmd = cmd;
      w.supported = wol_supported;
      w.wolopts = wol_opts;
      std::memcpy(block, &w, sizeof w);
      return 0;
    }
    return NicDriver::ethtool_other(rq, cmd, block);
  }
};

class NvramHost : public mgmttest::LibraryTest {
 protected:
  void SetUp() override { sim::mgmt::prepare_host(host_); }

  // A function of the maker with an NVM of nvm_size bytes; its driver
  // takes the drivers' write magic unless told otherwise.
  // BAR2 size of the ports added next (0: none).
  uint64_t port_bar2_size_ = 0;
  // BAR0 (register window) sizes of ports by interface, where not the default.
  std::map<std::string, uint64_t> port_windows_;
  sim::Adapter& add_port(const std::string& pci, const std::string& ifname,
                         const std::string& driver, size_t nvm_size = 4096,
                         uint32_t write_magic = kEepromWriteMagic,
                         std::shared_ptr<sim::mgmt::NicDriver> drv = nullptr) {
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
    if (port_windows_.count(ifname)) s.bar0_size = port_windows_.at(ifname);
    janitor_.watch_mac(mgmttest::mac_text(s.mac));
    if (!drv) drv = std::make_shared<sim::mgmt::NicDriver>(write_magic);
    drivers_.push_back(drv);
    sim::Adapter& a = sim::mgmt::add_nic(host_, s, drv);
    a.nvm = pattern(nvm_size, static_cast<uint8_t>(ifname.back()));
    return a;
  }

  // The port's driver answers on "p" + name only (as the 1G line's
  // drivers do on some hosts).
  void only_p_name(const std::string& ifname, size_t port) {
    sim::Adapter* a = nullptr;
    for (const auto& ad : host_.adapters())
      if (ad->ifname == ifname) a = ad.get();
    ASSERT_NE(a, nullptr);
    auto& drv = drivers_.at(port);
    drv->refuse_on[ifname] = {ETHTOOL_GEEPROM, ETHTOOL_SEEPROM};
    drv->backing = a;
    sim::Interface p = sim::Interface::ethernet("p" + ifname, a->mac);
    p.kind = sim::Interface::Kind::other;
    p.driver = drv;
    host_.add_interface(p);
  }

  void start() { ASSERT_EQ(OVmapiInitializeEx(1), 0u); }

  ADAPTER_INFO* live(const char* name) {
    for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
      if (strcmp(a->service_name, name) == 0) return a;
    return nullptr;
  }
  uint32_t handle(const char* name) {
    ADAPTER_INFO* a = live(name);
    return a ? a->handle : 0;
  }

  std::vector<Eeprom> eeprom_requests() const {
    std::vector<Eeprom> out;
    for (const auto& r : host_.net_requests())
      if (r.request == SIOCETHTOOL &&
          (r.ethtool_cmd == ETHTOOL_GEEPROM || r.ethtool_cmd == ETHTOOL_SEEPROM))
        out.push_back({r.ifname, r.ethtool_cmd, r.offset, r.length, r.magic, r.result});
    return out;
  }

  // Pauses of 1 ms, each with the number of requests made before it.
  std::vector<size_t> ms_pauses() const {
    std::vector<size_t> out;
    for (const auto& p : host_.pause_log())
      if (p.microseconds == 1000) out.push_back(p.after_requests);
    return out;
  }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  std::vector<std::shared_ptr<sim::mgmt::NicDriver>> drivers_;
};

}  // namespace nvramtest
