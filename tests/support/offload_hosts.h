// The offload drivers' sysfs over the demo host: iSCSI offload on eth1
// (velki transport, bound through the offload driver's uio instance), an FC
// host over fc_over, and an RDMA device on the fourth-generation port eth2.
#pragma once

#include "sim/demo_host.h"
#include "sim/family46020/storage_host.h"

namespace testsupport {

inline void add_offload_hosts(sim::Host& host, const char* fc_over) {
  using namespace sim::family46020;
  add_iscsi_transport(host, "velki");
  add_iscsi_host(host, "host3", sim::demo::kVelkxPort1);
  add_uio(host, "uio0", "velkx_ocon", {"host3"});
  add_fc_host(host, "host4", fc_over);
  add_rdma_device(host, "ardo_rdma0", sim::demo::kArdoePort, "02:4f:56:aa:bb:07");
}

}  // namespace testsupport
