// Offload-driver sysfs texts through the 10G line's storage child search on
// a simulated host. The input, split at its first two zero bytes: an FC
// host's symbolic name, its port state, an RDMA interface's address file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "family46020/family46020.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "platform/platform.h"
#include "sim/host.h"

namespace storage46020_fuzz {

inline void run(const uint8_t* data, size_t size) {
  std::string parts[3];
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && part < 2) ++part;
    else parts[part] += char(data[i]);
  }
  sim::Host host;
  platform::ScopedPlatform use(host);
  host.add_file("/sys/class/fc_host/host5/symbolic_name", parts[0]);
  host.add_file("/sys/class/fc_host/host5/port_state", parts[1]);
  host.add_file("/sys/class/fc_host/host5/npiv_vports_inuse", "0\n");
  host.add_file("/sys/class/infiniband/ardoe0/device/net/eth2/address", parts[2]);

  const TSMAPI saved = tsmapi;
  tsmapi.iscsi_list = tsmapi.fcoe_list = ADAPTER_LIST{nullptr, nullptr};
  ADAPTER_INFO fcoe_parent{}, iser_parent{};
  strcpy(fcoe_parent.service_name, "eth2");
  strcpy(fcoe_parent.driver_name, "velkx");
  strcpy(iser_parent.service_name, "eth2");
  strcpy(iser_parent.driver_name, "ardoe");
  fcoe_parent.hMutex = iser_parent.hMutex = -1;
  fcoe_parent.diag_socket = iser_parent.diag_socket = -1;
  GetChildInfo(&fcoe_parent);
  if (fcoe_parent.fcoe_child) UpdateFcoeServiceName(fcoe_parent.fcoe_child);
  GetIserChildInfo(&iser_parent);
  FreeAdapterList(tsmapi.iscsi_list.head);
  FreeAdapterList(tsmapi.fcoe_list.head);
  tsmapi = saved;
}

}  // namespace storage46020_fuzz
