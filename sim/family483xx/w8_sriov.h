// Virtual functions of a simulated fourth-generation function: the sysfs
// sriov_numvfs file, the virtfn links, the lspci capability line and the
// counters "ip -s link show <vf>" prints.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/family46020/sriov_host.h"
#include "sim/host.h"

namespace sim::w8 {

// ifname empty: passed to a virtual machine.
using Vf = sim::family46020::VfSpec;

// pf is "bb:dd.f"; the VFs sit on bus 0x82 + functions counted from device 2.
// sriov_numvfs is root's, mode 0644, as the kernel makes it.
inline void add_vfs(Host& host, const std::string& ifname, const std::string& pf, unsigned total,
                    const std::vector<Vf>& vfs) {
  const std::string numvfs = "/sys/class/net/" + ifname + "/device/sriov_numvfs";
  host.add_file(numvfs, std::to_string(vfs.size()) + "\n");
  ::chmod(host.real_path(numvfs).c_str(), 0644);
  const std::string base = "/sys/bus/pci/devices/0000:" + pf;
  for (size_t i = 0; i < vfs.size(); ++i) {
    char name[32];
    snprintf(name, sizeof name, "0000:82:%02x.%zx", unsigned(2 + i / 8), i % 8);
    const std::string dir = std::string("/sys/devices/pci0000:80/") + name;
    host.add_dir(dir);
    host.add_symlink(base + "/virtfn" + std::to_string(i), "../../../devices/pci0000:80/" + std::string(name));
    if (vfs[i].ifname.empty()) continue;
    host.add_dir(dir + "/net/" + vfs[i].ifname);
    host.script_command({"ip", "-s", "link", "show", vfs[i].ifname},
                        ScriptedCommand(0, sim::family46020::ip_link_stats_text(vfs[i].ifname, unsigned(60 + i), vfs[i])));
  }
  host.script_command({"lspci", "-s", pf, "-vv"},
                      ScriptedCommand(0, pf + " Ethernet controller\n\t\tIOVCap:\tMigration-\n\t\tInitial VFs: " +
                                             std::to_string(total) + ", Total VFs: " + std::to_string(total) +
                                             ", Number of VFs: " + std::to_string(vfs.size()) +
                                             ", Function Dependency Link: 00\n"));
}

}  // namespace sim::w8
