// One input through the DCB netlink receive loop: the input is a list of
// replies, each [command][length, 16-bit little-endian][message bytes],
// that the simulated DCB peer sends in place of its own answer to that
// command (followed by its ack); then the port's DCB configuration is read
// and programmed over them.
#pragma once

#include <linux/dcbnl.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/memory_tmp.h"
#include "ovmapi_dcb.h"
#include "platform/platform.h"
#include "settings/dcb/dcb_netlink.h"
#include "settings/dcb/nl_api.h"
#include "sim/dcb_peer.h"
#include "sim/host.h"

namespace dcb_netlink_fuzz {

constexpr const char* kLibrary = "/lib/x86_64-linux-gnu/libnl-3.so";

// The host with its peer and the loaded library; one per input, as only
// one peer may live at a time (a test's own peer comes after this one).
struct PeerHost {
  fuzz_harness::OnMemoryFs memory_fs;
  sim::Host host;
  sim::DcbPeer peer{host, {kLibrary}};
  NLApi table{};
  void* library = nullptr;
  PeerHost() {
    host.set_net_handler([](const char* ifname, unsigned long request, void* arg) {
      if (std::string(ifname) != "eth0") return ENODEV;
      if (request != SIOCGIFINDEX) return EOPNOTSUPP;
      static_cast<ifreq*>(arg)->ifr_ifindex = 2;
      return 0;
    });
    platform::ScopedPlatform use(host);
    OpenNetlinkLibrary(kNetlinkLibraryPaths, 4, &library, &table);
  }
};

// The replies an input gives, by command.
inline std::vector<std::pair<uint8_t, std::vector<uint8_t>>> replies(const uint8_t* data,
                                                                    size_t size) {
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t command = data[at];
    size_t n = static_cast<size_t>(data[at + 1]) | static_cast<size_t>(data[at + 2]) << 8;
    at += 3;
    n = std::min(n, size - at);
    out.emplace_back(command, std::vector<uint8_t>(data + at, data + at + n));
    at += n;
  }
  return out;
}

inline void run(const uint8_t* data, size_t size) {
  if (size > 65536) return;
  const std::unique_ptr<PeerHost> shared(new PeerHost);
  sim::DcbPeer& peer = shared->peer;
  peer.ports["eth0"] = sim::DcbPort{};
  for (auto& r : replies(data, size)) peer.raw_reply[r.first] = std::move(r.second);
  platform::ScopedPlatform use(shared->host);
  if (!shared->library) return;

  ADAPTER_INFO record;
  memset(&record, 0, sizeof record);
  strcpy(record.service_name, "eth0");
  record.adapter.nic_type = OVMAPI_NIC_46020;
  for (uint32_t version : {1u, 4u}) {
    OV_DCBX_PARAMS p;
    memset(&p, 0, sizeof p);
    p.version = version;
    (void)GetDCBXFromDCBNL(&record, &p, &shared->table);
    p.DcbEnable = 1;
    p.OverwriteSettings = 1;
    (void)SetDCBNLCfgParams(&record, &p, &shared->table);
  }
  const NLApi* t = &shared->table;
  if (nl_sock* h = wdcb_init_nl_socket(t)) {
    uint8_t count = 0, caps[8] = {}, flags = 0;
    (void)GetNumTCS(h, "eth0", &count, t);
    (void)GetDcbxCapabilites(h, "eth0", caps, t);
    (void)GetDCBXCapabilitiesFlags(h, "eth0", &flags, t);
    int kernel_error = 0;
    (void)wdcb_probe(h, "eth0", DCB_CMD_IEEE_GET, kernel_error, t);
    wdcb_terminate_nl_socket(h, t);
  }
  FreeLibrary(shared->library);
  // Every socket and message the loop took is given back.
  if (peer.sockets_open() != 0 || peer.messages_open() != 0) std::abort();
}

}  // namespace dcb_netlink_fuzz
