/*
 * Adds the sysfs files and folders by which storage and RDMA drivers show their devices on the
 * simulated host. Each function adds one object and checks nothing against the others, so the
 * caller keeps names consistent, such as the hosts listed for a uio instance.
 */
#include "sim/family46020/storage_host.h"

namespace sim::family46020 {

void add_iscsi_transport(Host& host, const std::string& name) {
  host.add_file("/sys/class/iscsi_transport/" + name + "/handle", "18446744072102436544\n");
}

void add_iscsi_host(Host& host, const std::string& name, const std::string& netdev) {
  const std::string dir = "/sys/class/iscsi_host/" + name;
  host.add_file(dir + "/netdev", netdev + "\n");
  host.add_file(dir + "/hwaddress", "00:00:00:00:00:00\n");
}

void add_fc_host(Host& host, const std::string& name, const std::string& over,
                 const std::string& port_state, bool npiv, const std::string& driver) {
  const std::string dir = "/sys/class/fc_host/" + name;
  host.add_file(dir + "/symbolic_name", driver + " over " + over + "\n");
  host.add_file(dir + "/port_state", port_state + "\n");
  // FC hosts made here share this port name, whatever interface they run over.
  host.add_file(dir + "/port_name", "0x2000024f56000103\n");
  // Without NPIV the file is absent, which differs from a count of 0.
  if (npiv) host.add_file(dir + "/npiv_vports_inuse", "0\n");
}

void add_uio(Host& host, const std::string& uio, const std::string& name,
             const std::vector<std::string>& hosts) {
  const std::string dir = "/sys/class/uio/" + uio;
  host.add_file(dir + "/name", name + "\n");
  host.add_file(dir + "/version", "0.8.2\n");
  host.add_dir(dir + "/device");
  // An empty list leaves the device folder in place with nothing in it.
  for (const std::string& h : hosts) host.add_dir(dir + "/device/" + h);
}

void add_rdma_device(Host& host, const std::string& device, const std::string& ifname,
                     const std::string& mac) {
  const std::string dir = "/sys/class/infiniband/" + device;
  host.add_file(dir + "/node_type", "1: CA\n");
  host.add_file(dir + "/device/net/" + ifname + "/address", mac + "\n");
}

}  // namespace sim::family46020
