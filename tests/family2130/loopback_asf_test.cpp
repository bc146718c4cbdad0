/*
 * Runs the loopback and ASF self-tests against a simulated chip and checks their result codes
 * together with the commands, frames, pauses and sockets they leave behind. For loopback, a
 * simulated wire is the packet peer of the adapter's interface: it returns frames, loses them or
 * mixes in foreign ones, while the driver's command list shows loopback being entered and left.
 * The ASF tests instead alter the chip's SMBus state or inject register faults. Faults and
 * settings belong to the chip or wire just begun, so they are set after the begin call, and
 * table-driven cases reset the library before the next one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "family2130/family2130_ids.h"
#include "family2130/selftest/loopback_asf.h"
#include "sim/family2130/loopback_wire.h"
#include "tests/family2130/tsx_fixture.h"
#include "tests/support/host_fixtures.h"

namespace {

using namespace tsxtest;
using sim::lynt::LoopbackWire;
using sim::lynt::TsxDriver;

constexpr uint32_t kAnyAddress = 0xFFFFFFFFu;
constexpr uint32_t kFastEthernetDevice = f2130::kDeviceFastEthernet[0];  // a 10/100 part

class LoopbackSelfTest : public TsxHost {
 protected:
  // The wire needs the chip and its interface name, so begin_tsx() comes first. The fixture shares
  // ownership with the host, which lets a test change or inspect the wire while it is in use.
  void begin_loop(uint32_t rev = kChip2130, bool fiber = false) {
    begin_tsx(rev, fiber);
    wire_ = std::make_shared<LoopbackWire>(chip());
    host_.set_packet_peer(chip_.adapter->ifname, wire_);
  }
  // Keeps the loopback commands in the order sent and drops the rest, so register accesses do not
  // disturb comparisons. In the tests below 12 and 13 enter and leave MAC loopback, 14 and 15 PHY
  // loopback, 20 and 21 external loopback.
  std::vector<uint32_t> loop_commands() const {
    std::vector<uint32_t> out;
    for (uint32_t c : drv_->private_commands)
      if ((c >= 12 && c <= 15) || c == 20 || c == 21 || c == 37) out.push_back(c);
    return out;
  }
  // The frame the library would send from this port, used as the base for near misses.
  std::vector<uint8_t> own_frame() const {
    std::vector<uint8_t> f(kLoopbackFrameSize);
    BuildLoopbackFrame(mac(), f.data());
    return f;
  }
  const uint8_t* mac() const { return chip_.adapter->mac.data(); }
  std::shared_ptr<LoopbackWire> wire_;
};


TEST_F(LoopbackSelfTest, UnknownTypesAreRefusedBeforeAnyDeviceAccess) {
  begin_loop();
  // The accepted types are 0 for MAC, 1 for PHY and 3 for external loopback, so these values fall
  // between and beyond them.
  for (uint32_t type : {2u, 4u, 7u}) EXPECT_EQ(KQdiagTestLoopBack(&r_, type), 5u) << type;
  EXPECT_TRUE(host_.net_requests().empty());
  EXPECT_TRUE(host_.packet_opens().empty());
}

TEST_F(LoopbackSelfTest, PhyLoopbackSendsTheTestFrameAndSeesItBack) {
  begin_loop();
  EXPECT_EQ(KQdiagTestLoopBack(&r_, 1), 0u);
  EXPECT_EQ(loop_commands(), (std::vector<uint32_t>{14, 15}));
  ASSERT_EQ(wire_->sent_frames.size(), 1u);
  // Broadcast destination, the port's own address as source, then seven marker bytes: 19 in all.
  // The leading 'k', 'q' are 0x6B and 0x71, which is also the EtherType the sockets are opened
  // with.
  const std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, mac()[0], mac()[1],
                                         mac()[2], mac()[3], mac()[4], mac()[5], 'k', 'q',
                                         'q', 'u', 'i', 'l', 'l'};
  EXPECT_EQ(wire_->sent_frames[0], expected);
  ASSERT_EQ(host_.packet_opens().size(), 2u) << "a receiving and a sending socket";
  for (const auto& o : host_.packet_opens()) {
    EXPECT_EQ(o.ifname, chip_.adapter->ifname);
    EXPECT_EQ(o.ethertype, 0x6B71u);
  }
  EXPECT_EQ(host_.open_packet_sockets(), 0) << "both closed";
  EXPECT_EQ(pauses_of(1000000), 1u);
}

TEST_F(LoopbackSelfTest, LostFramesAreRetriedFiveTimesInAll) {
  struct Case {
    unsigned lost;
    uint32_t code;
    size_t attempts;
  };
  // With four frames lost the fifth attempt succeeds; with five lost no attempt remains and the
  // result is 78.
  for (const Case& c : {Case{4, 0, 5}, Case{5, 78, 5}, Case{1, 0, 2}}) {
    SCOPED_TRACE(c.lost);
    begin_loop();
    wire_->lose = c.lost;
    EXPECT_EQ(KQdiagTestLoopBack(&r_, 1), c.code);
    EXPECT_EQ(wire_->sent_frames.size(), c.attempts);
    // Each attempt enters and leaves PHY loopback anew, so five attempts give ten commands.
    EXPECT_EQ(loop_commands().size(), 2 * c.attempts);
    EXPECT_EQ(chip().loopback_mode, 0u) << "loopback left";
    mgmttest::reset_library();
  }
}

TEST_F(LoopbackSelfTest, MacLoopbackUsesItsCommandsAndWaitsTwoSeconds) {
  begin_loop();
  EXPECT_EQ(KQdiagTestLoopBack(&r_, 0), 0u);
  EXPECT_EQ(loop_commands(), (std::vector<uint32_t>{12, 13}));
  EXPECT_EQ(pauses_of(2000000), 1u);
}

TEST_F(LoopbackSelfTest, PhyLoopbackOnFiberIsNotSupported) {
  begin_loop(kChip2130, true);
  // The refusal comes before the mode is touched, so there is nothing to leave.
  EXPECT_EQ(KQdiagTestLoopBack(&r_, 1), 36u);
  EXPECT_TRUE(loop_commands().empty());
}

TEST_F(LoopbackSelfTest, FailingModeCommandsEndTheTestWithTheirStatus) {
  struct Case {
    const char* what;
    uint32_t type, failing;
    std::vector<uint32_t> sent;
    bool phy_reset;
  };
  // If entering fails, the test stops without sending the leave command. If leaving PHY loopback
  // fails, the PHY is reset instead; the other types have no such fallback.
  const std::vector<Case> cases = {
      {"PHY on", 1, 14, {14}, false},
      {"PHY off resets the PHY", 1, 15, {14, 15}, true},
      {"MAC off, no PHY reset", 0, 13, {12, 13}, false},
      {"external on", 3, 20, {20}, false},
      {"external off", 3, 21, {20, 21}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    begin_loop();
    // A known value in MII control register 0 tells an untouched PHY from a reset one, since a
    // reset writes 0x8000, the register's reset bit.
    chip().mii_regs[0] = 0x1140;
    chip().failing_commands[c.failing] = EIO;
    EXPECT_EQ(KQdiagTestLoopBack(&r_, c.type), 28u);
    EXPECT_EQ(loop_commands(), c.sent);
    EXPECT_EQ(chip().mii_regs[0], c.phy_reset ? 0x8000u : 0x1140u);
    mgmttest::reset_library();
  }
}

TEST_F(LoopbackSelfTest, DriversThatTestThemselvesRunTheirOwnLoopback) {
  struct Case {
    uint32_t type;
    std::vector<std::vector<uint8_t>> requests;
  };
  // PHY and MAC loopback take one request to the driver each, external loopback three, with the
  // second byte running from 1 to 3.
  const std::vector<Case> cases = {
      {1, {{2, 0}}}, {0, {{1, 0}}}, {3, {{4, 1}, {4, 2}, {4, 3}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    begin_loop();
    // The reported driver version selects this path, in which the library sends no frames of its
    // own.
    chip().version("7.4.12");
    EXPECT_EQ(KQdiagTestLoopBack(&r_, c.type), 0u);
    EXPECT_EQ(chip().own_loopback_requests, c.requests);
    EXPECT_TRUE(wire_->sent_frames.empty());
    mgmttest::reset_library();
  }
  begin_loop();
  chip().version("7.4.12");
  chip().own_loopback_errno = EIO;
  EXPECT_EQ(KQdiagTestLoopBack(&r_, 3), 28u);
  // The other two external requests are not sent once one has failed.
  EXPECT_EQ(chip().own_loopback_requests.size(), 1u) << "the first failure ends it";
}

TEST_F(LoopbackSelfTest, ExternalLoopbackRunsTheSpeedsOfThePort) {
  struct Case {
    const char* what;
    bool fiber;
    uint32_t device;
    std::vector<uint32_t> speeds;
  };
  const std::vector<Case> cases = {
      {"copper", false, 0x1648, {10, 100, 1000}},
      {"fiber: 1000 only", true, 0x1648, {1000}},
      {"10/100 part: no 1000", false, kFastEthernetDevice, {10, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    begin_loop(kChip2130, c.fiber);
    // The device id is changed in the record handed to the library, not on the chip, so the 10/100
    // case shows that the speeds follow the record.
    r_.device_id = c.device;
    EXPECT_EQ(KQdiagTestLoopBack(&r_, 3), 0u);
    EXPECT_EQ(chip().external_speeds, c.speeds);
    // One frame per speed, as the first attempt at each succeeds.
    EXPECT_EQ(wire_->sent_frames.size(), c.speeds.size());
    EXPECT_EQ(chip().loopback_mode, 0u);
    mgmttest::reset_library();
  }
}

TEST_F(LoopbackSelfTest, ExternalLoopbackWaitsForTheLink) {
  begin_loop();
  chip().link_up = false;
  EXPECT_EQ(KQdiagTestLoopBack(&r_, 3), 126u);
  // The link is given 20 times 500000 microseconds, ten seconds in all, before the result is 126.
  // Loopback is still left afterwards.
  EXPECT_EQ(pauses_of(500000), 20u) << "20 reads half a second apart";
  EXPECT_EQ(loop_commands(), (std::vector<uint32_t>{20, 21}));

  begin_loop();
  // The link is up but nothing returns. The five attempts share one entry into external loopback,
  // unlike the PHY test, which enters it again for each attempt.
  wire_->loops = false;
  EXPECT_EQ(KQdiagTestLoopBack(&r_, 3), 78u);
  EXPECT_EQ(wire_->sent_frames.size(), 5u);
  EXPECT_EQ(loop_commands(), (std::vector<uint32_t>{20, 21})) << "the first speed ends it";
}

// Frames of others on the wire are logged and waited through for six
// seconds of the clock; then the attempt fails.
TEST_F(LoopbackSelfTest, FramesOfOthersAreWaitedThroughForSixSeconds) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> foreign;
  };
  // Each case spoils one thing in an otherwise valid frame: the last marker byte, the last source
  // byte, the broadcast destination, or the length, cut to 12 bytes so that the marker is missing.
  const std::vector<Case> cases = {
      {"another marker", [](std::vector<uint8_t> f) { f[18] = 'x'; return f; }},
      {"the marker from another source", [](std::vector<uint8_t> f) { f[11] ^= 1; return f; }},
      {"the marker sent to one station", [](std::vector<uint8_t> f) { f[0] = 0x02; return f; }},
      {"a short frame", [](std::vector<uint8_t> f) { f.resize(12); return f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    begin_loop();
    hostfix::LogCapture log(host_);
    wire_->loops = false;
    // Continuing foreign traffic keeps the receive from timing out, so the limit on total time has
    // to end the exchange.
    wire_->busy = true;
    wire_->foreign_frame = c.foreign(own_frame());
    const uint64_t before = host_.clock_us();
    // LoopbackTest() returns 1 for success and 0 for failure, the reverse of KQdiagTestLoopBack(),
    // where 0 is success.
    EXPECT_EQ(LoopbackTest(&r_, mac()), 0);
    EXPECT_EQ(host_.clock_us() - before, 6000000u);
    EXPECT_TRUE(log.contains("LoopbackTest() another frame"));
    EXPECT_TRUE(host_.pauses().empty()) << "the wait is the receive's, not a pause";
    EXPECT_EQ(host_.open_packet_sockets(), 0);
    mgmttest::reset_library();
  }
  // A frame of others ahead of the returned one only delays it.
  begin_loop();
  // LoopbackTest() only exchanges frames. Called directly, it needs the mode set by hand, here to
  // the PHY loopback command number.
  chip().loopback_mode = 14;
  wire_->foreign_first = 2;
  wire_->foreign_frame = std::vector<uint8_t>(60, 0x33);
  EXPECT_EQ(LoopbackTest(&r_, mac()), 1);
}

TEST_F(LoopbackSelfTest, ReceiveTimeoutEndsTheExchange) {
  begin_loop();
  wire_->loops = false;
  const uint64_t before = host_.clock_us();
  EXPECT_EQ(LoopbackTest(&r_, mac()), 0);
  // On a silent wire a single receive timeout ends the exchange, a second sooner than the limit
  // for a busy one.
  EXPECT_EQ(host_.clock_us() - before, 5000000u) << "the 5-second receive timeout";
}

TEST_F(LoopbackSelfTest, SocketFailuresEndTheExchangeWithBothSocketsClosed) {
  struct Case {
    platform::PacketStep step;
    const char* log;
  };
  for (const Case& c : {Case{platform::PacketStep::socket, "LoopbackTest() socket() failed! 1"},
                        Case{platform::PacketStep::index, "ioctl() SIOCGIFINDEX failed! 1"},
                        Case{platform::PacketStep::bind, "LoopbackTest() bind() failed! 1"}}) {
    begin_loop();
    // With loopback on, the exchange could succeed, so a result of 0 comes from the injected
    // failure.
    chip().loopback_mode = 14;
    hostfix::LogCapture log(host_);
    // EPERM is 1 on Linux, which is the number at the end of each expected log line.
    host_.fail_packet_open(c.step, EPERM);
    EXPECT_EQ(LoopbackTest(&r_, mac()), 0);
    EXPECT_TRUE(log.contains(c.log)) << c.log;
    EXPECT_EQ(host_.open_packet_sockets(), 0);
    mgmttest::reset_library();
  }
}

TEST_F(LoopbackSelfTest, NoDriverInformationFailsTheLoopback) {
  begin_loop();
  host_.remove_tree("/proc/net/nicinfo");
  // The code is the same as for lost frames; the empty command list is what tells the two apart.
  EXPECT_EQ(KQdiagTestLoopBack(&r_, 1), 78u);
  EXPECT_TRUE(loop_commands().empty());
}

// ---- ASF ----

class AsfTest : public TsxHost {};

TEST_F(AsfTest, PassesOnTheSimulatedChipReadingTheTimestampCounter) {
  for (uint32_t rev : {kChip2130, kChipDorvik}) {
    SCOPED_TRACE(rev);
    begin_tsx(rev);
    EXPECT_EQ(KQDiagTestASF(&r_), 0u);
    mgmttest::reset_library();
  }
  begin_tsx();
  // A stopped timestamp counter has its own code, apart from the faults in the table below.
  chip().smbus.counter_runs = false;
  EXPECT_EQ(KQDiagTestASF(&r_), 90u) << "a counter that never counted";
}

TEST_F(AsfTest, OnLaterChipsOnlyTheRxLocationsAreTested) {
  begin_tsx(kChipDorvik);
  ASSERT_EQ(KQDiagTestASF(&r_), 0u);
  EXPECT_EQ(chip().registers_touched.count(0x6820), 0u);
  // The later chip triggers locations 8 to 15 only. The 2130 triggers 15 in all and also touches
  // register 0x6820, which the later chip must leave alone.
  EXPECT_EQ(chip().locations_triggered, (std::vector<uint32_t>{8, 9, 10, 11, 12, 13, 14, 15}));
  mgmttest::reset_library();
  begin_tsx(kChip2130);
  ASSERT_EQ(KQDiagTestASF(&r_), 0u);
  EXPECT_EQ(chip().locations_triggered.size(), 15u);
  EXPECT_EQ(chip().registers_touched.count(0x6820), 1u);
}

struct AsfFault {
  const char* what;
  // Runs on a freshly begun chip, before the self-test starts.
  std::function<void(TsxDriver&)> inject;
  uint32_t code;
};

TEST_F(AsfTest, EachInjectedFaultGivesItsCode) {
  // Some codes cover several faults: 81 means a reset that never clears as well as a timer still
  // set after it, and 85 a location that sets nothing or sets its bit too early. Failed register
  // accesses give 98 for reads and 99 for writes, whichever step they interrupt.
  const std::vector<AsfFault> faults = {
      {"not suspended", [](TsxDriver& c) { c.suspended = false; }, 64},
      {"reset never clears", [](TsxDriver& c) { c.smbus.reset_sticks = true; }, 81},
      {"a timer left after the reset",
       [](TsxDriver& c) { c.smbus.after_reset[0x6C18] = 4; }, 81},
      {"RX event bit stuck", [](TsxDriver& c) { c.smbus.rx_stuck = 0x80; }, 82},
      {"TX event bit stuck", [](TsxDriver& c) { c.smbus.tx_stuck = 0x4000; }, 83},
      {"poll-ASF timer never expires", [](TsxDriver& c) { c.smbus.poll_asf_expires = false; }, 84},
      {"a location sets nothing", [](TsxDriver& c) { c.smbus.dead_locations.insert(11); }, 85},
      {"a location's bit set too early", [](TsxDriver& c) { c.smbus.cross_wired[3] = 4; }, 85},
      {"no heartbeat", [](TsxDriver& c) { c.smbus.missing_expiry = 1u << 3; }, 86},
      {"no poll-legacy", [](TsxDriver& c) { c.smbus.missing_expiry = 1u << 5; }, 87},
      {"no retransmission", [](TsxDriver& c) { c.smbus.missing_expiry = 1u << 6; }, 88},
      {"no watchdog", [](TsxDriver& c) { c.smbus.missing_expiry = 1u << 2; }, 89},
      {"a read fails", [](TsxDriver& c) { c.faults.push_back({kPrivRegRead, 0x6C10, 0, 1}); }, 98},
      {"a write fails", [](TsxDriver& c) { c.faults.push_back({kPrivRegWrite, 0x6C1C, 0, 1}); }, 99},
      {"a location read fails",
       [](TsxDriver& c) { c.faults.push_back({kPrivRegRead, 0x6810, 4, 1}); }, 98},
  };
  for (const AsfFault& f : faults) {
    SCOPED_TRACE(f.what);
    begin_tsx(kChip2130);
    f.inject(chip());
    EXPECT_EQ(KQDiagTestASF(&r_), f.code);
    mgmttest::reset_library();
  }
}

TEST_F(AsfTest, ResetIsAwaitedAtMost3000Polls) {
  begin_tsx();
  chip().smbus.reset_sticks = true;
  EXPECT_EQ(KQDiagTestASF(&r_), 81u);
  // 3000 pauses of 1000 microseconds bound the wait to about three seconds.
  EXPECT_EQ(pauses_of(1000), 3000u);
}

}  // namespace
