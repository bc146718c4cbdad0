// SR-IOV on a simulated 10G line function: the virtfn links of the
// function's sysfs folder, each VF's folder with its net/ entry, the
// capability lines "lspci -s <pf> -vv" prints, the counters "ip -s link
// show <vf>" prints, and the management firmware words that allow SR-IOV.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/host.h"

namespace sim::family46020 {

struct VfSpec {
  std::string ifname;  // empty: the VF is passed to a virtual machine
  uint64_t tx_bytes = 0, tx_packets = 0, rx_bytes = 0, rx_packets = 0;
};

struct SriovSpec {
  std::string pf;            // dddd:bb:dd.f
  unsigned total = 64;       // Total VFs of the capability
  int enabled = -1;          // Number of VFs lspci prints; -1: the VFs below
  std::vector<VfSpec> vfs;   // one virtfn link each
  uint8_t vf_bus = 0x04;     // VFs at vf_bus:02.0 onwards, eight per device
};

// What lspci -vv prints for a function with the SR-IOV capability.
std::string lspci_sriov_text(const std::string& pf, unsigned total, unsigned enabled);
// What ip -s link show prints for an interface with these counters.
std::string ip_link_stats_text(const std::string& ifname, unsigned index, const VfSpec& vf);

void add_vfs(Host& host, const SriovSpec& spec);

// The management firmware version at shmem + 8 and the settings block that
// shmem2 + 192 names (0: none) with its word at + 16, on both paths.
void set_sriov_firmware(Adapter& adapter, uint32_t mfw_version, uint32_t settings_block = 0,
                        uint32_t settings_word = 0);

}  // namespace sim::family46020
