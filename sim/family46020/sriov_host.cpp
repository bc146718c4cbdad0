/*
 * Builds the sysfs entries, command replies and firmware words through which a program sees SR-IOV
 * on a function. add_vfs makes the folders and links, and scripts the lspci and ip commands with
 * text from the two builders. set_sriov_firmware works apart from them: it writes straight into
 * the adapter's register window.
 */
#include "sim/family46020/sriov_host.h"

#include <cstdio>

#include "sim/adapter.h"
#include "sim/family46020/velkx_chip.h"

namespace sim::family46020 {

std::string lspci_sriov_text(const std::string& pf, unsigned total, unsigned enabled) {
  // lspci shows the domain only when it is not 0.
  const std::string shown = pf.compare(0, 5, "0000:") == 0 ? pf.substr(5) : pf;
  // Only these counts vary within the capability text; the initial and the total count both print
  // total.
  char caps[256];
  snprintf(caps, sizeof caps,
           "\t\tInitial VFs: %u, Total VFs: %u, Number of VFs: %u, Function Dependency Link: 00\n",
           total, total, enabled);
  return shown +
         " Ethernet controller: Orvane Corporation W6 10 Gigabit Ethernet (rev 10)\n"
         "\tSubsystem: Server maker Device 1f12\n"
         "\tControl: I/O- Mem+ BusMaster+ SpecCycle- MemWINV- VGASnoop- ParErr- Stepping- SERR- "
         "FastB2B- DisINTx+\n"
         "\tCapabilities: [1c0 v1] Single Root I/O Virtualization (SR-IOV)\n"
         "\t\tIOVCap:\tMigration-, Interrupt Message Number: 000\n"
         "\t\tIOVCtl:\tEnable+ Migration- Interrupt- MSE+ ARIHierarchy-\n"
         "\t\tIOVSta:\tMigration-\n" +
         std::string(caps) +
         "\t\tVF offset: 8, stride: 1, Device ID: 16af\n"
         "\t\tSupported Page Size: 000005ff, System Page Size: 00000001\n"
         "\t\tVF Migration: offset: 00000000, BIR: 0\n"
         "\tKernel driver in use: velkx\n\n";
}

std::string ip_link_stats_text(const std::string& ifname, unsigned index, const VfSpec& vf) {
  char text[640];
  snprintf(text, sizeof text,
           "%u: %s: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP mode DEFAULT "
           "group default qlen 1000\n"
           "    link/ether 02:4f:56:00:%02x:%02x brd ff:ff:ff:ff:ff:ff\n"
           "    RX: bytes  packets  errors  dropped overrun mcast   \n"
           "    %-10llu %-8llu 0        0       0       0       \n"
           "    TX: bytes  packets  errors  dropped carrier collsns \n"
           "    %-10llu %-8llu 0        0       0       0       \n",
           index, ifname.c_str(), index >> 8 & 0xFF, index & 0xFF,
           static_cast<unsigned long long>(vf.rx_bytes), static_cast<unsigned long long>(vf.rx_packets),
           static_cast<unsigned long long>(vf.tx_bytes), static_cast<unsigned long long>(vf.tx_packets));
  return text;
}

void add_vfs(Host& host, const SriovSpec& spec) {
  const std::string base = "/sys/bus/pci/devices/" + spec.pf;
  // The first four characters of pf are taken as the domain, so pf has to be in the full
  // dddd:bb:dd.f form.
  const std::string domain = spec.pf.substr(0, 4);
  for (size_t i = 0; i < spec.vfs.size(); ++i) {
    char name[32];
    // Eight VFs fill one device, starting at device 2: with bus 04 in domain 0000, VF 9 becomes
    // 0000:04:03.1.
    snprintf(name, sizeof name, "%s:%02x:%02x.%zx", domain.c_str(), spec.vf_bus, unsigned(2 + i / 8), i % 8);
    const std::string dir = "/sys/devices/pci" + domain + ":00/" + name;
    host.add_dir(dir);
    host.add_symlink(base + "/virtfn" + std::to_string(i), "../../../devices/pci" + domain + ":00/" + name);
    const VfSpec& vf = spec.vfs[i];
    // A VF without an interface name keeps its folder and virtfn link but gets no net entry and no
    // ip reply.
    if (vf.ifname.empty()) continue;
    host.add_dir(dir + "/net/" + vf.ifname);
    host.script_command({"ip", "-s", "link", "show", vf.ifname},
                        ScriptedCommand(0, ip_link_stats_text(vf.ifname, unsigned(40 + i), vf)));
  }
  // A count of 0 or more is printed as given, even where it differs from the number of virtfn
  // links made above.
  const unsigned enabled = spec.enabled < 0 ? unsigned(spec.vfs.size()) : unsigned(spec.enabled);
  const std::string text = lspci_sriov_text(spec.pf, spec.total, enabled);
  host.script_command({"lspci", "-s", spec.pf, "-vv"}, ScriptedCommand(0, text));
  host.script_command({"which", "lspci"}, ScriptedCommand(0, "/usr/bin/lspci\n"));
}

void set_sriov_firmware(Adapter& adapter, uint32_t mfw_version, uint32_t settings_block,
                        uint32_t settings_word) {
  MemRegion& w = *adapter.registers;
  w.set_reg32(kShmemAt + 8, mfw_version);
  // The same block address goes into the shmem2 of both paths. With settings_block 0 the pointer
  // is cleared and settings_word is ignored.
  for (uint32_t shmem2 : {kShmem2At, kShmem2At + 0x1000}) w.set_reg32(shmem2 + 192, settings_block);
  if (settings_block) w.set_reg32(settings_block + 16, settings_word);
}

}  // namespace sim::family46020
