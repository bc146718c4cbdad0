// The sysfs of the offload drivers on a simulated host: iSCSI transports
// and hosts, FC hosts of the FCoE driver, the offload driver's uio
// instances and RDMA devices, as the kernel lays them out.
#pragma once

#include <string>
#include <vector>

#include "sim/host.h"

namespace sim::family46020 {

void add_iscsi_transport(Host& host, const std::string& name);
// /sys/class/iscsi_host/<name>/netdev.
void add_iscsi_host(Host& host, const std::string& name, const std::string& netdev);
// An FC host of the FCoE driver: symbolic_name as the driver writes it
// ("velkfc v7.14.2 over <interface>"), port_state, and npiv_vports_inuse
// unless npiv is false.
void add_fc_host(Host& host, const std::string& name, const std::string& over,
                 const std::string& port_state = "Online", bool npiv = true,
                 const std::string& driver = "velkfc v7.14.2");
// A uio instance of the offload driver (name "velkx_ocon" or "velk_ocon")
// whose device folder holds the SCSI hosts it serves.
void add_uio(Host& host, const std::string& uio, const std::string& name,
             const std::vector<std::string>& hosts);
// An RDMA device whose device/net folder holds the interface and its MAC.
void add_rdma_device(Host& host, const std::string& device, const std::string& ifname,
                     const std::string& mac);

}  // namespace sim::family46020
