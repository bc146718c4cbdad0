/*
 * Turns an RdmaDevice into folders and files under the simulated host's root plus one scripted
 * answer of the ibv_devinfo tool. add_rdma_device scripts the exact argument list for its device,
 * while install_ibv_devinfo registers a handler by program name. Host::run looks for an exact
 * argument list first, so the two may be called in either order.
 */
#include "sim/family483xx/w8_rdma.h"

#include <cstdio>
#include <vector>

namespace sim::w8 {

namespace {

// The code satisfies 128 << code == mtu, so 1024 gives "3"; a size outside the list gives "0".
const char* mtu_code(uint32_t mtu) {
  switch (mtu) {
    case 256: return "1";
    case 512: return "2";
    case 1024: return "3";
    case 2048: return "4";
    case 4096: return "5";
  }
  return "0";
}

}  // namespace

std::string ibv_devinfo_text(const RdmaDevice& d) {
  std::string t = "hca_id:\t" + d.name + "\n";
  t += "\ttransport:\t\t\tInfiniBand (0)\n";
  t += "\tfw_ver:\t\t\t\t8.55.7.0\n";
  t += "\tvendor_id:\t\t\t0x1f5a\n";
  t += "\tphys_port_cnt:\t\t\t1\n";
  t += "\t\tport:\t1\n";
  t += "\t\t\tstate:\t\t\tPORT_ACTIVE (4)\n";
  t += "\t\t\tmax_mtu:\t\t" + std::to_string(d.max_mtu) + " (" + mtu_code(d.max_mtu) + ")\n";
  if (d.active_mtu != 0)
    t += "\t\t\tactive_mtu:\t\t" + std::to_string(d.active_mtu) + " (" + mtu_code(d.active_mtu) +
         ")\n";
  t += "\t\t\tsm_lid:\t\t\t0\n";
  return t;
}

void add_rdma_device(Host& host, const RdmaDevice& d) {
  const std::string dir = "/sys/class/infiniband/" + d.name;
  host.add_dir(dir + "/device/net");
  // A 16-bit id needs at most eight bytes here, newline and terminator included: 0x1F5A becomes
  // "0x1f5a\n".
  char vendor[16];
  snprintf(vendor, sizeof vendor, "0x%04x\n", static_cast<unsigned>(d.vendor));
  host.add_file(dir + "/device/vendor", vendor);
  if (!d.ifname.empty()) host.add_dir(dir + "/device/net/" + d.ifname);
  if (!d.node_type.empty()) host.add_file(dir + "/node_type", d.node_type);
  if (!d.port_state.empty()) host.add_file(dir + "/ports/1/state", d.port_state);
  if (!d.stats.empty()) host.add_file("/sys/kernel/debug/ardor/" + d.name + "/stats", d.stats);
  host.script_command({"ibv_devinfo", "-d", d.name}, ScriptedCommand(0, ibv_devinfo_text(d)));
}

void install_ibv_devinfo(Host& host) {
  host.script_command({"which", "ibv_devinfo"}, ScriptedCommand(0, "/usr/bin/ibv_devinfo\n"));
  // Devices it does not know: no output, as the tool prints to stderr.
  host.script_program("ibv_devinfo",
                      [](const std::vector<std::string>&) { return ScriptedCommand(255, ""); });
}

}  // namespace sim::w8
