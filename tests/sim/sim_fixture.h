// Request builders and a standard adapter for the simulated-host tests.
#pragma once

#include <net/if.h>
#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/sockios.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/host.h"

namespace simtest {

// standard_adapter hands this to its driver and write_nvm sends it by default, so the two agree
// unless a test passes another value.
constexpr uint32_t kMagic = 0x6b8a5c31;

inline ifreq request_for(const std::string& ifname) {
  ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  // Copies at most 15 characters; the zeroed struct supplies the terminator. A longer name is cut
  // here, while net_request still gets it whole.
  std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  return ifr;
}

// An ethtool request through the seam; block is what ifr_data points to.
inline int ethtool(const std::string& ifname, void* block) {
  ifreq ifr = request_for(ifname);
  ifr.ifr_data = static_cast<char*>(block);
  return platform::current().net_request(ifname.c_str(), SIOCETHTOOL, &ifr);
}

// ETHTOOL_GEEPROM / ETHTOOL_SEEPROM of data.size() bytes at offset.
inline int eeprom(const std::string& ifname, uint32_t cmd, uint32_t magic, uint32_t offset,
                  std::vector<uint8_t>& data) {
  // Header and data travel in one block: four data bytes make 16 + 4 = 20 bytes. The 0xff fill
  // keeps bytes the call left alone from looking like zeros that were read.
  std::vector<uint8_t> block(sizeof(ethtool_eeprom) + data.size(), 0xff);
  ethtool_eeprom hdr{};
  hdr.cmd = cmd;
  hdr.magic = magic;
  hdr.offset = offset;
  hdr.len = static_cast<uint32_t>(data.size());
  std::memcpy(block.data(), &hdr, sizeof hdr);
  if (cmd == ETHTOOL_SEEPROM && !data.empty())
    std::memcpy(block.data() + sizeof hdr, data.data(), data.size());
  // The caller's data is replaced only by a successful read; after an error it keeps its old
  // content.
  int rc = ethtool(ifname, block.data());
  if (rc == 0 && cmd == ETHTOOL_GEEPROM && !data.empty())
    std::memcpy(data.data(), block.data() + sizeof hdr, data.size());
  return rc;
}

// The size of data on entry is the number of bytes asked for, so size it first.
inline int read_nvm(const std::string& ifname, uint32_t offset, std::vector<uint8_t>& data) {
  return eeprom(ifname, ETHTOOL_GEEPROM, 0, offset, data);
}

// Takes data by value because eeprom needs a modifiable vector; the caller's copy stays as it was.
inline int write_nvm(const std::string& ifname, uint32_t offset, std::vector<uint8_t> data,
                     uint32_t magic = kMagic) {
  return eeprom(ifname, ETHTOOL_SEEPROM, magic, offset, data);
}

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed = 0) {
  std::vector<uint8_t> v(n);
  // As 7 is odd, 256 bytes in a row are all different, then the run repeats. Index 37 with seed 0
  // gives 259, stored as 3.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
  return v;
}

// One function of the maker with a 4 KiB NVM behind eth1.
inline sim::Adapter standard_adapter(const std::string& bdf = "0000:03:00.0",
                                     const std::string& ifname = "eth1") {
  sim::Adapter a;
  sim::PciAddress::parse(bdf, a.pci);
  a.vendor_id = 0x1f0a;
  a.device_id = 0x16a1;
  a.subsystem_vendor_id = 0x1f0b;
  a.subsystem_device_id = 0x0042;
  a.revision = 0x10;
  a.mac = {0x00, 0x10, 0x18, 0xaa, 0xbb, 0xcc};
  a.ifname = ifname;
  a.driver_name = "velkx";
  a.driver_version = "7.12.4";
  a.firmware_version = "bc 7.10.4 PHY:1.2.3";
  a.nvm = pattern(4096);
  a.eeprom_request_limit = 1024;
  a.regdump_len = 0x1000;
  a.n_stats = 12;
  a.testinfo_len = 5;
  // Each call makes a new driver, so adapters from separate calls do not share one.
  a.driver = std::make_shared<sim::GenericDriver>(kMagic);
  return a;
}

}  // namespace simtest
