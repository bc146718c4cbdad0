/*
 * Two packet sockets opened through the Linux platform on loopback under one EtherType carry a
 * hand-built Ethernet frame from one to the other. The other tests check the step reported for a
 * failed open and the clock's advance over a sleep. Where raw sockets are refused, the socket
 * tests skip instead of failing.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"

namespace {

// A frame sent on the loopback interface reaches a packet socket bound to
// its EtherType there. Needs the right to open raw packet sockets.
TEST(LinuxPacketSocket, FrameSentOnLoopbackComesBackToTheBoundSocket) {
  platform::Platform& p = platform::linux_platform();
  constexpr uint16_t kType = 0x88B5;  // local experimental EtherType
  std::unique_ptr<platform::PacketSocket> rx, tx;
  platform::PacketStep step = platform::PacketStep::bind;
  int err = p.open_packet_socket("lo", kType, rx, step);
  if (err == EPERM || err == EACCES || err == EAFNOSUPPORT)
    GTEST_SKIP() << "no raw packet sockets here: " << strerror(err);
  ASSERT_EQ(err, 0);
  ASSERT_EQ(p.open_packet_socket("lo", kType, tx, step), 0);
  ASSERT_EQ(rx->set_receive_timeout(2000000), 0);
  ASSERT_EQ(tx->set_send_timeout(1000000), 0);

  // 60 bytes is the shortest Ethernet frame without its checksum. Bytes 0 to 11 hold the two
  // addresses, left zero; the EtherType follows high byte first, 0x88 then 0xB5, and the payload
  // starts at 14.
  std::vector<uint8_t> frame(60, 0);
  frame[12] = kType >> 8;
  frame[13] = kType & 0xFF;
  const char marker[] = "packet road";
  memcpy(frame.data() + 14, marker, sizeof marker);
  ASSERT_EQ(tx->send(frame.data(), frame.size()), 0);
  uint8_t buffer[260];
  size_t got = 0;
  bool seen = false;
  // Up to four frames are looked at, so a foreign one of the same type does not fail the test; a
  // receive error ends it at once.
  for (int i = 0; i < 4 && !seen; ++i) {
    ASSERT_EQ(rx->receive(buffer, sizeof buffer, got), 0);
    seen = got >= frame.size() && memcmp(buffer + 14, marker, sizeof marker) == 0;
  }
  EXPECT_TRUE(seen);
}

TEST(LinuxPacketSocket, UnknownInterfaceFailsAtTheIndexStep) {
  std::unique_ptr<platform::PacketSocket> s;
  // Starts at another step than the expected one, so the check below proves the call set it.
  platform::PacketStep step = platform::PacketStep::socket;
  int err = platform::linux_platform().open_packet_socket("nosuchif0", 0x88B5, s, step);
  if (err == EPERM || err == EACCES || err == EAFNOSUPPORT) GTEST_SKIP() << strerror(err);
  EXPECT_EQ(err, ENODEV);
  EXPECT_EQ(step, platform::PacketStep::index);
  EXPECT_EQ(s, nullptr);
}

TEST(LinuxPacketSocket, ClockIsMonotonic) {
  platform::Platform& p = platform::linux_platform();
  const uint64_t a = p.monotonic_us();
  p.sleep_us(2000);
  EXPECT_GE(p.monotonic_us() - a, 2000u);
}

}  // namespace
