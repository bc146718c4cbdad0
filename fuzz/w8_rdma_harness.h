// One input through the fourth-generation RDMA readers on a simulated host:
// the bytes up to the first zero are what ibv_devinfo prints, the rest the
// RDMA driver's statistics file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "family483xx/family483xx.h"
#include "family483xx/rdma.h"
#include "platform/platform.h"
#include "settings/settings_internal.h"
#include "sim/family483xx/w8_rdma.h"
#include "sim/host.h"

namespace w8_rdma_fuzz {

inline void run(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* zero = memchr(data, 0, size);
  size_t split = zero ? static_cast<const uint8_t*>(zero) - data : size;
  std::string devinfo(text, split);
  std::string stats = split < size ? std::string(text + split + 1, size - split - 1) : "";

  sim::Host host;
  platform::ScopedPlatform use(host);
  sim::w8::RdmaDevice d;
  d.stats = stats.empty() ? "\n" : stats;
  sim::w8::add_rdma_device(host, d);
  sim::w8::install_ibv_devinfo(host);
  host.script_command({"ibv_devinfo", "-d", d.name}, sim::ScriptedCommand(0, devinfo));

  ADAPTER_INFO rec{};
  rec.adapter.nic_type = OVMAPI_NIC_483XX;
  strncpy(rec.service_name, d.ifname.c_str(), sizeof rec.service_name - 1);
  char value[64] = {};
  uint32_t length = sizeof value;
  GetRoCECurMtuVal(&rec, value, &length);
  RoceStats s{};
  get_483xx_roce_stats(&rec, &s);
}

}  // namespace w8_rdma_fuzz
