/*
 * Tests switching an adapter's interface off, on or off and on again, the boot checks that can
 * forbid it, and the call that passes a raw request to an adapter's interface. With a gateway
 * route on the interface the switch runs ifdown and ifup; without one it writes the interface
 * flags. Tests tell the two ways apart by the commands run and the flag writes counted on the
 * simulated host. Through live() they reach the library's own records, where they set boot flags
 * before a call and read conn_down after it.
 */
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/route.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/access.h"
#include "mgmtapi/enable_device_calls.h"
#include "host/mgmt_common.h"
#include "ovmapi_enable_device.h"
#include "stats_fixture.h"
#include "tests/support/host_fixtures.h"

namespace {

using Argv = std::vector<std::string>;

// eth0 velkx (family 46020), eth1 ardoe (483XX), eth2 velk (3410) and eth3
// served by a driver the library does not support. ifdown and ifup change
// the interface's state as the distribution's scripts would.
class EnableDeviceTest : public statstest::StatsHost {
 protected:
  // The routes set here are only a starting point: tests replace the table after start(), and the
  // next call goes by the new one.
  void SetUp() override {
    StatsHost::SetUp();
    add_port("0000:03:00.0", "eth0", "velkx");
    add_port("0000:04:00.0", "eth1", "ardoe");
    add_port("0000:05:00.0", "eth2", "velk");
    add_port("0000:06:00.0", "eth3", "lynt");
    // With ifdown_works_ off the command still reports success but leaves the interface up. The
    // flag is read on each run, so a test can change it after set-up. These scripts change the
    // state directly, so they add nothing to flag_writes().
    host_.script_program("ifdown", [this](const Argv& argv) {
      if (ifdown_works_ && argv.size() == 2) host_.find_interface(argv[1])->flags &= ~IFF_UP;
      return sim::ScriptedCommand{0, "", true};
    });
    host_.script_program("ifup", [this](const Argv& argv) {
      if (argv.size() == 2) host_.find_interface(argv[1])->flags |= IFF_UP;
      return sim::ScriptedCommand{0, "", true};
    });
    routes(false);
    start();
  }

  // The route table: a default route through a gateway on eth0, or only
  // the link's own route.
  void routes(bool gateway) {
    std::string table =
        "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";
    // Route fields are hex with the bytes reversed, as the kernel prints them on a little-endian
    // machine: 00FFFFFF is a 24-bit mask.
    table += hostfix::route_line("eth0", "0000A8C0", "00000000", RTF_UP, "00FFFFFF");
    if (gateway)
      table +=
          hostfix::route_line("eth0", "00000000", "0100A8C0", RTF_UP | RTF_GATEWAY, "00000000");
    host_.add_file("/proc/net/route", table);
  }

  bool is_up(const char* name) { return (host_.find_interface(name)->flags & IFF_UP) != 0; }

  // Keeps only the two scripts, as other commands may be in the same log. The list runs from the
  // start of the test; clearing the net requests does not shorten it.
  std::vector<Argv> scripts_run() const {
    std::vector<Argv> out;
    for (const Argv& a : host_.commands_run())
      if (a[0] == "ifdown" || a[0] == "ifup") out.push_back(a);
    return out;
  }

  bool ifdown_works_ = true;
};

TEST_F(EnableDeviceTest, WithoutAGatewayRouteOnlyTheFlagsChange) {
  uint32_t h = handle("eth0");
  EXPECT_EQ(OVmapiEnableDevice(h, OVMAPI_DEVICE_DOWN), 0u);
  EXPECT_FALSE(is_up("eth0"));
  // Zero here means that the way back up goes through the flags as well, not through ifup.
  EXPECT_EQ(live("eth0")->conn_down, 0u);
  EXPECT_EQ(OVmapiEnableDevice(h, OVMAPI_DEVICE_UP), 0u);
  EXPECT_TRUE(is_up("eth0"));
  EXPECT_TRUE(scripts_run().empty());
  EXPECT_EQ(flag_writes(), 2u);

  // Without this, the two writes counted above would be added to those of the restart.
  host_.clear_net_requests();
  EXPECT_EQ(OVmapiEnableDevice(h, OVMAPI_DEVICE_RESTART), 0u);
  EXPECT_TRUE(is_up("eth0"));
  EXPECT_EQ(flag_writes(), 2u) << "down, then up";
  EXPECT_TRUE(scripts_run().empty());
}

// On a real system an interface's routes vanish when it goes down, so the table can no longer tell
// how to bring it back. conn_down keeps that choice, and coming up clears it.
TEST_F(EnableDeviceTest, WithAGatewayRouteTheConnectionGoesDownAndComesBack) {
  routes(true);
  uint32_t h = handle("eth0");
  EXPECT_EQ(OVmapiEnableDevice(h, OVMAPI_DEVICE_DOWN), 0u);
  EXPECT_FALSE(is_up("eth0"));
  EXPECT_EQ(live("eth0")->conn_down, 1u) << "remembered for the way back";
  EXPECT_EQ(scripts_run(), (std::vector<Argv>{{"ifdown", "eth0"}}));

  EXPECT_EQ(OVmapiEnableDevice(h, OVMAPI_DEVICE_UP), 0u);
  EXPECT_TRUE(is_up("eth0"));
  EXPECT_EQ(live("eth0")->conn_down, 0u);
  EXPECT_EQ(scripts_run(), (std::vector<Argv>{{"ifdown", "eth0"}, {"ifup", "eth0"}}));

  EXPECT_EQ(OVmapiEnableDevice(h, OVMAPI_DEVICE_RESTART), 0u);
  EXPECT_TRUE(is_up("eth0"));
  EXPECT_EQ(live("eth0")->conn_down, 0u);
  // Two from the calls above and two from the restart, which is again an ifdown and an ifup.
  EXPECT_EQ(scripts_run().size(), 4u);
  EXPECT_EQ(flag_writes(), 0u);
}

// ifdown reports success here, so the 201 comes from looking at the interface afterwards. A
// restart stops at that point: no ifup follows.
TEST_F(EnableDeviceTest, AnInterfaceStillUpAfterItsConnectionWentDownIsAFailure) {
  routes(true);
  ifdown_works_ = false;
  EXPECT_EQ(OVmapiEnableDevice(handle("eth0"), OVMAPI_DEVICE_DOWN), 201u);
  EXPECT_EQ(OVmapiEnableDevice(handle("eth0"), OVMAPI_DEVICE_RESTART), 201u);
  EXPECT_EQ(scripts_run(), (std::vector<Argv>{{"ifdown", "eth0"}, {"ifdown", "eth0"}}));
}

// A missing table is not an error; the call falls back to writing the flags.
TEST_F(EnableDeviceTest, AnUnreadableRouteTableCountsAsNoGateway) {
  host_.remove_tree("/proc/net/route");
  EXPECT_EQ(OVmapiEnableDevice(handle("eth2"), OVMAPI_DEVICE_DOWN), 0u);
  EXPECT_FALSE(is_up("eth2"));
  EXPECT_TRUE(scripts_run().empty());
}

// The single logged request reads the flags, so the interface is checked before the operation is
// judged. Once that read fails, the same bad operation gives 28 instead of 5.
TEST_F(EnableDeviceTest, AnOperationOtherThanTheThreeIsRefusedAfterTheInterfaceCheck) {
  host_.clear_net_requests();
  EXPECT_EQ(OVmapiEnableDevice(handle("eth0"), 3), 5u);
  ASSERT_EQ(host_.net_requests().size(), 1u);
  EXPECT_EQ(host_.net_requests()[0].request, static_cast<unsigned long>(SIOCGIFFLAGS));
  EXPECT_TRUE(is_up("eth0"));

  host_.fail_request("eth0", SIOCGIFFLAGS, ENODEV);
  EXPECT_EQ(OVmapiEnableDevice(handle("eth0"), 3), 28u) << "the interface check comes first";
  EXPECT_EQ(OVmapiEnableDevice(handle("eth0"), OVMAPI_DEVICE_DOWN), 28u);
  EXPECT_TRUE(is_up("eth0"));
}

// Three refusals with their own codes: an unknown handle, an unsupported driver and a library that
// is not initialised. The reset comes last because the handles before it need the initialised
// library.
TEST_F(EnableDeviceTest, LookupAndDriverRefusals) {
  EXPECT_EQ(OVmapiEnableDevice(0xFFFF, OVMAPI_DEVICE_UP), 4u);
  EXPECT_EQ(OVmapiEnableDevice(handle("eth3"), OVMAPI_DEVICE_DOWN), 131u);
  EXPECT_TRUE(is_up("eth3"));
  mgmttest::reset_library();
  EXPECT_EQ(OVmapiEnableDevice(1, OVMAPI_DEVICE_DOWN), 39u);
}

struct BootCase {
  const char* what;
  const char* parent;   // physical adapter
  uint32_t child;       // 0: the physical adapter itself, else the child's family
  uint32_t boot_flags;  // of the physical adapter
  uint32_t expected;
};

TEST_F(EnableDeviceTest, BootDevicesAndChildFunctionsAreNotChanged) {
  // An adapter that boots by itself gives 251 and a child of a parent booting on its HBA gives
  // 254, while the other children give 200. 0x8 marks iSCSI boot, with 0x400 for the HBA or 0x800
  // for the network interface; 0x800 without 0x8 protects nothing.
  const std::vector<BootCase> cases = {
      {"46020 booting over iSCSI", "eth0", 0, 0x8, 251},
      {"46020 booting over FCoE", "eth0", 0, 0x4000, 251},
      {"46020 with the boot kind but not a boot device", "eth0", 0, 0x800, 0},
      {"3410 booting over iSCSI through the network interface", "eth2", 0, 0x8 | 0x800, 251},
      {"483XX has no boot protection", "eth1", 0, 0x8 | 0x800 | 0x4000, 0},
      {"iSCSI child of a parent that does not boot", "eth0", OVMAPI_NIC_ISCSI_CHILD, 0, 200},
      {"iSCSI child of a parent booting on its HBA", "eth0", OVMAPI_NIC_ISCSI_CHILD, 0x8 | 0x400,
       254},
      {"iSCSI child of a parent booting through the network interface", "eth0",
       OVMAPI_NIC_ISCSI_CHILD, 0x8 | 0x800, 200},
      {"FCoE child of a parent that does not boot", "eth0", OVMAPI_NIC_FCOE_CHILD, 0, 200},
      {"FCoE child of a parent booting over FCoE", "eth0", OVMAPI_NIC_FCOE_CHILD, 0x4000, 254},
  };
  ADAPTER_INFO* iscsi = add_child("eth0", OVMAPI_NIC_ISCSI_CHILD);
  ADAPTER_INFO* fcoe = add_child("eth0", OVMAPI_NIC_FCOE_CHILD);
  for (const BootCase& c : cases) {
    SCOPED_TRACE(c.what);
    live(c.parent)->supported_flag = c.boot_flags;
    // The children are made once under eth0 and reused, so a row changes only the parent's flags,
    // and the child's answer follows from those.
    uint32_t h = c.child == 0 ? handle(c.parent)
                              : (c.child == OVMAPI_NIC_ISCSI_CHILD ? iscsi : fcoe)->handle;
    host_.clear_net_requests();
    EXPECT_EQ(OVmapiEnableDevice(h, OVMAPI_DEVICE_DOWN), c.expected);
    if (c.expected != 0) {
      EXPECT_TRUE(host_.net_requests().empty()) << "nothing reaches the interface";
    }
    // A row that succeeds leaves the interface down, and the rows share their adapters, so state
    // and boot flags are put back for the next one.
    host_.find_interface(c.parent)->flags |= IFF_UP;
    live(c.parent)->supported_flag = 0;
  }
}

// The title is written to the live record, which shows that the message takes it from there. eth1
// then logs the successful ending.
TEST_F(EnableDeviceTest, ARefusedBootDeviceIsLoggedWithItsTitle) {
  hostfix::LogCapture log(host_);
  live("eth0")->supported_flag = 0x8;
  CopyText(live("eth0")->adapter.title, "Port A");
  EXPECT_EQ(OVmapiEnableDevice(handle("eth0"), OVMAPI_DEVICE_RESTART), 251u);
  EXPECT_TRUE(log.contains("Enter OVmapiEnableDevice()"));
  EXPECT_TRUE(log.contains("OVmapiEnableDevice() can not change status on boot devices (Port A)"));
  EXPECT_EQ(OVmapiEnableDevice(handle("eth1"), OVMAPI_DEVICE_RESTART), 0u);
  EXPECT_TRUE(log.contains("OVmapiEnableDevice() return OVMAPI_OK"));
}

// The calls that take a handle look at the parent when the handle is a child's: iscsi answers by
// eth0's flags and fcoe by eth2's. Their result holds 0, 1 or an error code such as 4, so a caller
// has to compare with 1 and not just test for nonzero.
TEST_F(EnableDeviceTest, BootPredicatesJudgeAChildByItsParent) {
  ADAPTER_INFO* iscsi = add_child("eth0", OVMAPI_NIC_ISCSI_CHILD);
  ADAPTER_INFO* fcoe = add_child("eth2", OVMAPI_NIC_FCOE_CHILD);
  live("eth0")->supported_flag = 0x8 | 0x400;
  live("eth2")->supported_flag = 0x4000;
  const uint32_t e0 = handle("eth0"), e2 = handle("eth2");
  EXPECT_EQ(IsBootDev(e0), 1u);
  EXPECT_EQ(IsBootDev(iscsi->handle), 1u);
  EXPECT_EQ(IsBootDev(fcoe->handle), 1u);
  EXPECT_EQ(IsBootDev(handle("eth1")), 0u);
  EXPECT_EQ(IsISCSIBootDevHBA(iscsi->handle), 1u);
  EXPECT_EQ(IsISCSIBootDevNDIS(e0), 0u);
  EXPECT_EQ(IsFcoeBootDevHBA(fcoe->handle), 1u);
  EXPECT_EQ(IsFcoeBootDevHBA(e0), 0u);
  EXPECT_EQ(IsISCSIBootDevHBA(e2), 0u);
  for (auto* p : {IsBootDev, IsISCSIBootDevNDIS, IsISCSIBootDevHBA, IsFcoeBootDevHBA})
    EXPECT_EQ(p(0xFFFF), 4u) << "an unknown handle";
  EXPECT_TRUE(IsNicBootDev(iscsi));
  EXPECT_FALSE(IsNicISCSIBootDev(iscsi)) << "the record test does not move to the parent";
  EXPECT_TRUE(IsNicFcoeBootDev(live("eth2")));
}

// ---- The raw request call ----

TEST_F(EnableDeviceTest, RawRequestsGoToTheAdapterInterfaceWithoutDiagnosticMode) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strcpy(ifr.ifr_name, "eth0");
  // Starts at -1 so that the 0 below shows the call wrote it.
  int err = -1;
  EXPECT_EQ(OVmapiDoNicIOCTL(handle("eth0"), SIOCGIFFLAGS, &ifr, 0, 0, 0, &err), 0u);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(ifr.ifr_flags & IFF_UP);

  // A driver answering only on the "p" name: the name is rewritten.
  drivers_["eth0"]->counters = {{"tx_bytes", 1}};
  // eth0 itself no longer answers this request, so the call goes on to peth0 and leaves that name
  // in the caller's ifreq. A caller that reuses the structure has to set the name again. The one
  // counter set above is the n_stats of 1.
  only_p_name("eth0", {ETHTOOL_GDRVINFO});
  ethtool_drvinfo info{};
  info.cmd = ETHTOOL_GDRVINFO;
  memset(&ifr, 0, sizeof ifr);
  strcpy(ifr.ifr_name, "eth0");
  ifr.ifr_data = reinterpret_cast<char*>(&info);
  EXPECT_EQ(OVmapiDoNicIOCTL(handle("eth0"), SIOCETHTOOL, &ifr, 0, 0, 0, &err), 0u);
  EXPECT_STREQ(ifr.ifr_name, "peth0");
  EXPECT_EQ(info.n_stats, 1u);

  // The return value only says that the request failed; the reason, EPERM, is in err.
  host_.fail_request("eth2", SIOCGIFMTU, EPERM);
  memset(&ifr, 0, sizeof ifr);
  strcpy(ifr.ifr_name, "eth2");
  EXPECT_EQ(OVmapiDoNicIOCTL(handle("eth2"), SIOCGIFMTU, &ifr, 0, 0, 0, &err), 28u);
  EXPECT_EQ(err, EPERM);
}

// The handle is eth0's but the request names eth1, and sending it would change the wrong adapter.
// It is refused with 5 before anything is sent, and err becomes 0. A null request gets the same
// code, and err itself may be null, as in the last call.
TEST_F(EnableDeviceTest, ARawRequestMustNameTheAdaptersOwnInterface) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strcpy(ifr.ifr_name, "eth1");
  int err = -1;
  host_.clear_net_requests();
  EXPECT_EQ(OVmapiDoNicIOCTL(handle("eth0"), SIOCSIFFLAGS, &ifr, 0, 0, 0, &err), 5u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(OVmapiDoNicIOCTL(handle("eth0"), SIOCGIFFLAGS, nullptr, 0, 0, 0, &err), 5u);
  EXPECT_TRUE(host_.net_requests().empty());
  EXPECT_EQ(OVmapiDoNicIOCTL(0xFFFF, SIOCGIFFLAGS, &ifr, 0, 0, 0, &err), 4u);
  mgmttest::reset_library();
  EXPECT_EQ(OVmapiDoNicIOCTL(1, SIOCGIFFLAGS, &ifr, 0, 0, 0, nullptr), 39u);
}

}  // namespace
