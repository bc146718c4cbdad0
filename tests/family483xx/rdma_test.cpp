// RDMA mode, MTU and counters of a fourth-generation interface, learned from
// the sysfs infiniband tree, ibv_devinfo and the RDMA driver's debugfs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "family483xx/family483xx.h"
#include "family483xx/rdma.h"
#include "settings/settings_internal.h"
#include "sim/family483xx/w8_rdma.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using sim::w8::RdmaDevice;

// An interface with no RDMA device yet. The tests add devices to the simulated sysfs tree
// themselves, and ibv_devinfo only where they need it.
class RdmaTest : public w8test::W8Test {
 protected:
  void SetUp() override {
    W8Test::SetUp();
    add();
  }
  // Runs a getter on a buffer filled with 'x', so the text is right only if the getter writes its
  // own terminator. It also checks the length rule: on return the length counts the terminator, 2
  // for "1" and 1 for an empty text.
  std::string value_of(int (*getter)(ADAPTER_INFO*, char*, uint32_t*), int* status = nullptr) {
    char text[64];
    memset(text, 'x', sizeof text);
    uint32_t length = sizeof text;
    int rc = getter(&rec_, text, &length);
    if (status) *status = rc;
    EXPECT_EQ(length, strlen(text) + 1);
    return text;
  }
};

TEST_F(RdmaTest, NoMakerDeviceGivesModeZeroAndTextZero) {
  RdmaDevice other;
  other.vendor = 0x15b3;  // another maker's device on the same interface
  sim::w8::add_rdma_device(host_, other);
  sim::w8::install_ibv_devinfo(host_);
  // Starts at 7 so that the 0 below is known to have been written.
  uint32_t mode = 7;
  EXPECT_EQ(get_current_roce_status(&rec_, &mode), 0u);
  EXPECT_EQ(mode, 0u);
  int rc = -1;
  EXPECT_EQ(value_of(GetRoCECurVal, &rc), "0");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(value_of(GetRoCECurMtuVal), "0");
}

TEST_F(RdmaTest, NodeTypeGivesTheRdmaMode) {
  struct Case {
    const char* node_type;
    uint32_t type;
    const char* text;
  } cases[] = {{"1: CA\n", 1, "1"}, {"4: RNIC\n", 2, "2"}, {"", 0, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node_type);
    RdmaDevice d;
    d.node_type = c.node_type;
    // The device of the previous round goes first, so that the lookup finds only the new one.
    host_.remove_tree("/sys/class/infiniband");
    sim::w8::add_rdma_device(host_, d);
    uint32_t mode = 9;
    EXPECT_EQ(get_current_roce_status(&rec_, &mode), 0u);
    EXPECT_EQ(mode, c.type);
    EXPECT_EQ(value_of(GetRoCECurVal), c.text);
  }
}

TEST_F(RdmaTest, ActiveMtuGivesItsCodeText) {
  struct Case {
    uint32_t mtu;
    const char* text;
  } cases[] = {{1024, "3"}, {256, "1"}, {4096, "5"}, {1500, ""}, {0, "0"}};
  sim::w8::install_ibv_devinfo(host_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mtu);
    RdmaDevice d;
    d.active_mtu = c.mtu;
    sim::w8::add_rdma_device(host_, d);
    uint32_t mtu = 1;
    EXPECT_EQ(get_current_roce_mtu(&rec_, &mtu), 0u);
    EXPECT_EQ(mtu, c.mtu);
    EXPECT_EQ(value_of(GetRoCECurMtuVal), c.text);
  }
  // The tool is run for one named device, not for the whole system.
  EXPECT_EQ(host_.commands_run().back(), (std::vector<std::string>{"ibv_devinfo", "-d", "ardor0"}));
}

TEST_F(RdmaTest, WithoutIbvDevinfoTheMtuTextIsZero) {
  sim::w8::add_rdma_device(host_, RdmaDevice{});
  RoceDevice r[2];
  uint32_t count = 2;
  EXPECT_EQ(populate_roce_data(&rec_, r, &count), 0u);
  ASSERT_EQ(count, 1u);
  // The largest MTU is filled in even without the tool; only the active one stays 0, which the
  // getter then shows as "0".
  EXPECT_EQ(r[0].max_mtu, 4096u);
  EXPECT_EQ(r[0].active_mtu, 0u);
  EXPECT_EQ(value_of(GetRoCECurMtuVal), "0");
  // The program is not even tried when it is not installed.
  for (auto& argv : host_.commands_run()) EXPECT_NE(argv[0], "ibv_devinfo");
}

TEST_F(RdmaTest, DeviceRecordsComeFromSysfsAndStopAtTheCallersRoom) {
  sim::w8::install_ibv_devinfo(host_);
  RdmaDevice a;
  a.name = "ardor0";
  a.ifname = "eth0";
  a.active_mtu = 2048;
  RdmaDevice b;
  b.name = "ardor1";
  b.ifname = "eth1";
  b.port_state = "1: DOWN\n";
  b.node_type = "4: RNIC\n";
  sim::w8::add_rdma_device(host_, a);
  sim::w8::add_rdma_device(host_, b);
  uint32_t n = 0;
  EXPECT_EQ(get_orvn_roce_interface_count(&n), 0u);
  EXPECT_EQ(n, 2u);

  RoceDevice r[2];
  // The count goes in as the room in the array and comes out as the number of records filled.
  uint32_t count = 2;
  ASSERT_EQ(populate_roce_data(&rec_, r, &count), 0u);
  ASSERT_EQ(count, 2u);
  // The records may come in either order, so they are told apart by name before their fields are
  // compared.
  const RoceDevice& ra = strcmp(r[0].rdma_name, "ardor0") == 0 ? r[0] : r[1];
  const RoceDevice& rb = &ra == &r[0] ? r[1] : r[0];
  EXPECT_STREQ(ra.l2_name, "eth0");
  EXPECT_EQ(ra.port_state, 1u);
  EXPECT_EQ(ra.rdma_type, 1u);
  EXPECT_EQ(ra.active_mtu, 2048u);
  EXPECT_EQ(ra.max_mtu, 4096u);
  EXPECT_STREQ(rb.rdma_name, "ardor1");
  EXPECT_STREQ(rb.l2_name, "eth1");
  // "1: DOWN" gives 0 here. The field says whether the port is active and is not the number from
  // sysfs.
  EXPECT_EQ(rb.port_state, 0u);
  EXPECT_EQ(rb.rdma_type, 2u);

  // Two devices but room for one: the call fills one record and succeeds, so a caller cannot tell
  // from the status that there were more.
  count = 1;
  ASSERT_EQ(populate_roce_data(&rec_, r, &count), 0u);
  EXPECT_EQ(count, 1u);
}

TEST_F(RdmaTest, ShortBufferGivesMinusTwoAndTheRequiredLength) {
  sim::w8::add_rdma_device(host_, RdmaDevice{});
  char one[1] = {'z'};
  uint32_t length = 1;
  // The text "1" needs two bytes with its terminator. One byte gets -2, an empty string and the
  // required length.
  EXPECT_EQ(GetRoCECurVal(&rec_, one, &length), -2);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(one[0], '\0');
  // Length 0 with a null buffer is a size query, which succeeds, so a caller can ask first and
  // allocate afterwards.
  length = 0;
  EXPECT_EQ(GetRoCECurVal(&rec_, nullptr, &length), 0);
  EXPECT_EQ(length, 2u);
}

// The setters change nothing: the value in force succeeds, any other is
// refused, and so is every value while the mode in force cannot be read (a
// device without its node type is not a device with RDMA disabled).
TEST_F(RdmaTest, SettersSucceedOnlyForTheValueInForce) {
  sim::w8::install_ibv_devinfo(host_);
  struct Case {
    const char* name;
    bool device;
    const char* node_type;
    const char* mode;
    uint32_t rc;
  } cases[] = {
      {"RoCE asked for RoCE", true, "1: CA\n", "1", 0},
      {"RoCE asked for iWARP", true, "1: CA\n", "2", 36},
      {"iWARP asked for iWARP", true, "4: RNIC\n", "2", 0},
      {"no RDMA device asked for disabled", false, "", "0", 0},
      {"no RDMA device asked for RoCE", false, "", "1", 36},
      {"a node type that cannot be read asked for disabled", true, "", "0", 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.remove_tree("/sys/class/infiniband");
    RdmaDevice d;
    d.node_type = c.node_type;
    if (c.device) sim::w8::add_rdma_device(host_, d);
    EXPECT_EQ(SetRoCECurVal(&rec_, c.mode), c.rc);
  }
  // The device of the last case is still there with its empty node type. The MTU setter works all
  // the same, as it does not depend on the mode.
  EXPECT_EQ(SetRoCECurMtuVal(&rec_, "3"), 0u);  // the device's 1024
  EXPECT_EQ(SetRoCECurMtuVal(&rec_, "5"), 36u);
}

TEST_F(RdmaTest, OtherFamilyIsRefusedAndSettersChangeNothing) {
  // An RDMA device bound to the interface, whose values are asked for.
  RdmaDevice d;
  d.node_type = "4: RNIC\n";
  d.active_mtu = 4096;
  sim::w8::add_rdma_device(host_, d);
  sim::w8::install_ibv_devinfo(host_);
  // Changed only after the device is in place. The values set below are the device's own, so their
  // refusal comes from the family check and not from a mismatch.
  rec_.adapter.nic_type = OVMAPI_NIC_483XX + 1;
  char text[8] = "abc";
  uint32_t length = sizeof text;
  EXPECT_EQ(GetRoCECurVal(&rec_, text, &length), 36);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(GetRoCECurMtuVal(&rec_, text, &length), 36);
  EXPECT_EQ(SetRoCECurVal(&rec_, "2"), 36u);
  EXPECT_EQ(SetRoCECurMtuVal(&rec_, "5"), 36u);
  // The refusal comes before ibv_devinfo is run.
  EXPECT_TRUE(host_.commands_run().empty());
}

TEST(RdmaText, MtuValueFollowsTheNameAndColon) {
  uint32_t v = 9;
  EXPECT_EQ(get_roce_mtu_data("active_mtu", "\t\t\tactive_mtu:\t\t1024 (3)", &v), 0u);
  EXPECT_EQ(v, 1024u);
  // A line with another name gives 1 and also clears the output, so the caller should not pass a
  // value it wants to keep.
  EXPECT_EQ(get_roce_mtu_data("max_mtu", "\t\t\tactive_mtu:\t\t1024 (3)", &v), 1u);
  EXPECT_EQ(v, 0u);
  uint32_t active = 7;
  EXPECT_EQ(get_roce_port_state("state: PORT_ACTIVE (4)", &active), 0u);
  EXPECT_EQ(active, 1u);
  EXPECT_EQ(get_roce_port_state("state: PORT_DOWN (1)", &active), 0u);
  EXPECT_EQ(active, 0u);
}

TEST(RdmaText, StatsLineFillsItsCounter) {
  uint64_t v = 3;
  EXPECT_EQ(fill_roce_stats("rcv_pkts: 12345", "rcv_pkts", &v), 0u);
  EXPECT_EQ(v, 12345u);
  // Unlike the MTU parser, a line with another name leaves the counter as it is, which the last
  // check confirms with 12345.
  EXPECT_EQ(fill_roce_stats("rcv_bytes: 1", "rcv_pkts", &v), 200u);
  EXPECT_EQ(fill_roce_stats(nullptr, "rcv_pkts", &v), 5u);
  EXPECT_EQ(v, 12345u);
}

TEST_F(RdmaTest, DriverStatisticsFillTheCountersByName) {
  RdmaDevice d;
  // The lines are in no fixed order, and one name belongs to no counter. It is skipped without an
  // error.
  d.stats = "sent_bytes: 100\nrcv_pkts: 12345\nsomething_else: 9\nresp_remote_access_errors: 7\n";
  sim::w8::add_rdma_device(host_, d);
  RoceStats s;
  // A marker that shows which counters the call wrote.
  for (auto& c : s.counter) c = 42;
  EXPECT_EQ(get_483xx_roce_stats(&rec_, &s), 0u);
  EXPECT_EQ(s.counter[0], 100u);
  EXPECT_EQ(s.counter[3], 12345u);
  EXPECT_EQ(s.counter[23], 7u);
  EXPECT_EQ(s.counter[1], 42u);  // absent names keep their value

  // A device name that is not there gives 106, a null result 5. Once the sysfs tree is gone no
  // device is found for the interface and the answer is 200.
  EXPECT_EQ(orvn_get_roce_stats("ardor9", &s), 106u);
  EXPECT_EQ(orvn_get_roce_stats("ardor0", nullptr), 5u);
  host_.remove_tree("/sys/class/infiniband");
  EXPECT_EQ(get_483xx_roce_stats(&rec_, &s), 200u);
}

}  // namespace
