// A simulated host with one port, eth0, whose driver answers the DCBX and
// LLDP private requests from records a test sets, and (when a test installs
// it) a DCB netlink peer under the library paths the DCB code tries.
#pragma once

#include <gtest/gtest.h>
#include <linux/dcbnl.h>
#include <linux/sockios.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/mgmt_log.h"
#include "orvn/dcb_driver_records.h"
#include "ovmapi_dcb.h"
#include "platform/platform.h"
#include "settings/dcb/dcb_netlink.h"
#include "settings/dcb/nl_api.h"
#include "settings/settings.h"
#include "sim/dcb_peer.h"
#include "sim/host.h"
#include "tests/support/scoped_env.h"

namespace dcbtest {

constexpr const char* kLibnl3 = "/lib/x86_64-linux-gnu/libnl-3.so";
constexpr const char* kLibnl1 = "/lib64/libnl.so.1";
constexpr const char* kDcbxFile = "/opt/Orvane_Corporation/ovmapilnx/02AB34CD56EF/dcbxParam";

class DcbPort : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.add_dir("/opt");
    sim::Interface eth0;
    eth0.name = "eth0";
    host_.add_interface(eth0);
    host_.set_net_handler([this](const char* ifname, unsigned long request, void* arg) {
      auto* ifr = static_cast<ifreq*>(arg);
      if (std::string(ifname) != "eth0") return ENODEV;
      if (request == SIOCGIFINDEX) {
        ifr->ifr_ifindex = 2;
        return 0;
      }
      if (request == ORVN_GIODCBXPARAM) {
        ++dcbx_ioctls_;
        if (ioctl_errno_) return ioctl_errno_;
        auto* rec = reinterpret_cast<DCBX_DRV_PARAMS*>(ifr->ifr_data);
        if (rec->version != 3) return EINVAL;
        *rec = driver_dcbx_;
        return 0;
      }
      if (request == ORVN_GIOLLDPPARAM) {
        ++lldp_ioctls_;
        if (ioctl_errno_) return ioctl_errno_;
        auto* rec = reinterpret_cast<LLDP_DRV_PARAMS*>(ifr->ifr_data);
        if (rec->version != 2) return EINVAL;
        *rec = driver_lldp_;
        return 0;
      }
      return EOPNOTSUPP;
    });
    std::memset(&record_, 0, sizeof record_);
    std::strcpy(record_.service_name, "eth0");
    std::strcpy(record_.adapter.permanent_mac_addr, "02AB34CD56EF");
    record_.adapter.nic_type = OVMAPI_NIC_46020;
  }
  void TearDown() override { UnInitializeLogFile(); }

  // A peer under the given library paths, eth0 known to it.
  sim::DcbPeer& install_peer(std::vector<std::string> paths = {kLibnl3},
                             sim::DcbPeer::Names names = sim::DcbPeer::Names::v3) {
    peer_ = std::make_unique<sim::DcbPeer>(host_, std::move(paths), names);
    peer_->ports["eth0"] = sim::DcbPort{};
    return *peer_;
  }
  sim::DcbPort& port() { return peer_->ports["eth0"]; }

  // The table through the simulated loader.
  const NLApi* table() {
    void* h = nullptr;
    EXPECT_EQ(OpenNetlinkLibrary(kNetlinkLibraryPaths, 4, &h, &table_), 1);
    handle_ = h;
    return &table_;
  }

  // Log lines from here on go to standard error (capture them there).
  void log_to_stderr() {
    level_.set("0x17");
    InitializeLogFile();
  }

  static OV_DCBX_PARAMS record(uint32_t version) {
    OV_DCBX_PARAMS p;
    std::memset(&p, 0, sizeof p);
    p.version = version;
    return p;
  }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  std::unique_ptr<sim::DcbPeer> peer_;
  ADAPTER_INFO record_;
  NLApi table_{};
  void* handle_ = nullptr;
  DCBX_DRV_PARAMS driver_dcbx_{};
  LLDP_DRV_PARAMS driver_lldp_{};
  int ioctl_errno_ = 0;
  int dcbx_ioctls_ = 0;
  int lldp_ioctls_ = 0;
  testsupport::ScopedEnv level_{"DebugLevel", nullptr};
};

}  // namespace dcbtest
