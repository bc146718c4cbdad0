// Virtual functions of a simulated fourth-generation function: the sysfs
// sriov_numvfs file, the virtfn links and the lspci capability line.
#pragma once

#include <string>
#include <vector>

#include "sim/host.h"

namespace sim::w8 {

struct Vf {
  std::string ifname;  // empty: passed to a virtual machine
  unsigned long long tx_bytes = 0, tx_packets = 0, rx_bytes = 0, rx_packets = 0;
};

// pf is "bb:dd.f"; the VFs sit on bus 0x82 + functions counted from device 2.
inline void add_vfs(Host& host, const std::string& ifname, const std::string& pf, unsigned total,
                    const std::vector<Vf>& vfs) {
  host.add_file("/sys/class/net/" + ifname + "/device/sriov_numvfs", std::to_string(vfs.size()) + "\n");
  const std::string base = "/sys/bus/pci/devices/0000:" + pf;
  for (size_t i = 0; i < vfs.size(); ++i) {
    char name[32];
    snprintf(name, sizeof name, "0000:82:%02x.%zx", unsigned(2 + i / 8), i % 8);
    const std::string dir = std::string("/sys/devices/pci0000:80/") + name;
    host.add_dir(dir);
    host.add_symlink(base + "/virtfn" + std::to_string(i), "../../../devices/pci0000:80/" + std::string(name));
    if (vfs[i].ifname.empty()) continue;
    host.add_dir(dir + "/net/" + vfs[i].ifname);
    const std::string stats = "/sys/class/net/" + vfs[i].ifname + "/statistics/";
    host.add_file(stats + "tx_bytes", std::to_string(vfs[i].tx_bytes) + "\n");
    host.add_file(stats + "tx_packets", std::to_string(vfs[i].tx_packets) + "\n");
    host.add_file(stats + "rx_bytes", std::to_string(vfs[i].rx_bytes) + "\n");
    host.add_file(stats + "rx_packets", std::to_string(vfs[i].rx_packets) + "\n");
  }
  host.script_command({"lspci", "-s", pf, "-vv"},
                      ScriptedCommand(0, pf + " Ethernet controller\n\t\tIOVCap:\tMigration-\n\t\tInitial VFs: " +
                                             std::to_string(total) + ", Total VFs: " + std::to_string(total) +
                                             ", Number of VFs: " + std::to_string(vfs.size()) +
                                             ", Function Dependency Link: 00\n"));
}

}  // namespace sim::w8
