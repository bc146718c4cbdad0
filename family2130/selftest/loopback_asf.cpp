// Loopback and ASF self-tests of the 1G line on the old private driver:
// one raw frame sent through a MAC, PHY or external loopback and awaited,
// and the SMBus block's reset, event locations and ASF timers.
#include "family2130/selftest/loopback_asf.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "family2130/chip.h"
#include "family2130/selftest/selftest.h"
#include "family2130/selftest_data.h"
#include "host/access.h"
#include "host/driver_info.h"
#include "host/mgmt_common.h"
#include "host/private_driver.h"
#include "ovmapi_selftest.h"
#include "platform/platform.h"

using namespace f2130;

namespace {

// Runs loopback and SMBus/ASF hardware tests and reports the first failure as a result code.
// KQdiagTestLoopBack picks MAC, PHY or external loopback and leaves it to the driver where
// supported; otherwise it switches the mode itself, has LoopbackTest send a frame and wait for it,
// and switches back. KQDiagTestASF needs diagnostic mode and works on registers in a strict order:
// reset, cleared events, one timer, event locations, then the timers together. Its Asf helper
// keeps the code of a failed register access, so steps can stop and return it.
enum : uint32_t {
  kPassed = 0,
  kBadType = OVMAPI_INVALID_PARAMETER,
  kNoDriverInfo = OVMAPI_E_REQUEST_FAILED,
  kFiberPhy = OVMAPI_NOT_SUPPORTED_NIC,
  kNotInDiag = 64,
  kLoopbackFailed = OVMAPI_E_LOOPBACK_TEST_FAILED,
  kNoReset = 81,
  kRxEventsStuck = 82,
  kTxEventsStuck = 83,
  kNoPollAsf = 84,
  kLocationFailed = 85,
  kNoHeartbeat = 86,
  kNoPollLegacy = 87,
  kNoRetransmission = 88,
  kNoWatchdog = 89,
  kNoTimestamp = 90,
  kReadFailed = OVMAPI_E_REG_READ_FAILED,
  kWriteFailed = OVMAPI_E_REG_WRITE_FAILED,
  kLinkDown = 126,
};

// Commands for SetLoopback, in pairs: after a successful On, the matching Off must be sent on each
// way out, or the adapter stays in loopback.
enum : uint32_t {
  kMacLoopOn = 12,
  kMacLoopOff = 13,
  kPhyLoopOn = 14,
  kPhyLoopOff = 15,
  kExtLoopOn = 20,
  kExtLoopOff = 21,
};

constexpr uint32_t kMediaFiber = 4;
constexpr uint32_t kLinkUp = 4;
constexpr int kAttempts = 5;
// Bounds a wait kept alive by foreign traffic: each received frame starts a new receive, so the
// receive timeout alone would not end the loop.
constexpr uint64_t kForeignWaitUs = 6000000;
constexpr size_t kReceiveBuffer = 260;

void pause_ms(uint64_t ms) { platform::current().sleep_us(ms * 1000); }

bool driver_info(ADAPTER_INFO* r, NICINFO_DRV_INFO* d) {
  // Zeroed first, so a field the driver leaves unfilled reads as 0.
  memset(d, 0, sizeof *d);
  return GetDrvInfo(r, d, sizeof *d) != 0;
}

// Loopback through the driver's mode commands, up to five attempts.
uint32_t mode_loopback(ADAPTER_INFO* r, const uint8_t* mac, uint32_t on, uint32_t off,
                       uint64_t settle_ms, bool reset_phy_on_failure) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    uint32_t rc = SetLoopback(r, on, 0);
    if (rc != 0) return rc;
    pause_ms(settle_ms);
    const int back = LoopbackTest(r, mac);
    // Sent whether or not the frame came back. If leaving the mode fails, that error is returned
    // even after a good frame.
    rc = SetLoopback(r, off, 0);
    if (rc != 0) {
      // Bit 15 of PHY register 0 is the standard reset bit; it takes the PHY out of loopback when
      // the driver command could not.
      if (reset_phy_on_failure) KQPhyWr(r, 0, 0x8000);
      return rc;
    }
    if (back) return kPassed;
    LogMsg(kLogDiag, "KQdiagTestLoopBack() attempt %d: no frame came back", attempt + 1);
  }
  return kLoopbackFailed;
}

uint32_t external_loopback(ADAPTER_INFO* r, const uint8_t* mac) {
  // The driver runs the test itself, in three calls numbered 1 to 3; the first failure ends it.
  if (IsDriverSupportingLpBk(r)) {
    for (uint32_t s = 1; s <= 3; ++s) {
      uint32_t rc = DoNicLpbkTest(r, 4, s);
      if (rc != 0) return rc;
    }
    return kPassed;
  }
  const bool fiber = r->media_type == kMediaFiber;
  const bool fast_only = IsNICfe(r);
  // Stays a failure until some speed has passed, so an adapter for which both filters below rule
  // out all speeds does not count as passed.
  uint32_t result = kLoopbackFailed;
  for (uint32_t speed : {10u, 100u, 1000u}) {
    if ((fiber && speed != 1000) || (fast_only && speed == 1000)) continue;
    uint32_t rc = SetLoopback(r, kExtLoopOn, speed);
    if (rc != 0) return rc;
    bool up = false;
    // Waits for the link by asking 20 times, 500 ms apart, about 10 seconds in all. Both failure
    // exits switch loopback off first.
    for (int i = 0; i < 20; ++i) {
      NICINFO_DRV_INFO d;
      if (!driver_info(r, &d)) {
        SetLoopback(r, kExtLoopOff, 0);
        return kNoDriverInfo;
      }
      if (d.link == kLinkUp) {
        up = true;
        break;
      }
      pause_ms(500);
    }
    if (!up) {
      SetLoopback(r, kExtLoopOff, 0);
      return kLinkDown;
    }
    pause_ms(500);
    bool back = false;
    // Retries the frame without leaving loopback, unlike mode_loopback, since a new switch would
    // mean waiting for the link again.
    for (int a = 0; a < kAttempts && !back; ++a) back = LoopbackTest(r, mac) != 0;
    rc = SetLoopback(r, kExtLoopOff, 0);
    if (rc != 0) return rc;
    if (!back) return kLoopbackFailed;
    result = kPassed;
  }
  return result;
}

// The result is always false, so callers can log and leave in one statement; LoopbackTest returns
// it as 0.
bool socket_failed(const char* what, int err) {
  LogMsg(kLogError, "LoopbackTest() %s failed! %d %s", what, err, strerror(err));
  return false;
}

bool open_socket(ADAPTER_INFO* r, std::unique_ptr<platform::PacketSocket>& s) {
  // Filled in by the open call to tell which stage failed; it serves the log text.
  platform::PacketStep step = platform::PacketStep::socket;
  int err = platform::current().open_packet_socket(r->service_name, kLoopbackEtherType, s, step);
  if (err == 0) return true;
  return socket_failed(step == platform::PacketStep::socket  ? "socket()"
                       : step == platform::PacketStep::index ? "ioctl() SIOCGIFINDEX"
                                                             : "bind()",
                       err);
}

}  // namespace

// Returns 1 when the frame sent on one socket is received on the other. The receiving socket is
// opened first, so it is already listening when the frame goes out.
int LoopbackTest(ADAPTER_INFO* r, const uint8_t* mac) {
  std::unique_ptr<platform::PacketSocket> rx, tx;
  if (!open_socket(r, rx)) return 0;
  // Without this timeout a receive could block for good, so failure ends the test. A failed send
  // timeout below is merely logged.
  if (int err = rx->set_receive_timeout(5000000)) return socket_failed("setsockopt() SO_RCVTIMEO", err);
  if (!open_socket(r, tx)) return 0;
  if (int err = tx->set_send_timeout(1000000))
    LogMsg(kLogError, "LoopbackTest() setsockopt() SO_SNDTIMEO failed! %d %s", err, strerror(err));

  uint8_t frame[kLoopbackFrameSize];
  BuildLoopbackFrame(mac, frame);
  platform::Platform& p = platform::current();
  const uint64_t start = p.monotonic_us();
  if (int err = tx->send(frame, sizeof frame)) return socket_failed("send()", err);
  for (;;) {
    uint8_t buffer[kReceiveBuffer];
    size_t got = 0;
    if (int err = rx->receive(buffer, sizeof buffer, got)) {
      LogMsg(kLogDiag, "LoopbackTest() recv() failed or timed out! %d %s", err, strerror(err));
      return 0;
    }
    // Foreign frames of the same type can arrive first; they are logged and skipped rather than
    // counted as failure.
    if (IsLoopbackFrame(buffer, got, mac)) return 1;
    LogMsg(kLogDiag, "LoopbackTest() another frame of %u bytes:", static_cast<unsigned>(got));
    std::string lines[2];
    LoopbackFrameLines(buffer, got, lines);
    for (const std::string& line : lines) LogMsg(kLogDiag, "%s", line.c_str());
    // Checked after a foreign frame, so a receive begun just before the limit may still run its
    // full timeout.
    if (p.monotonic_us() - start >= kForeignWaitUs) return 0;
  }
}

uint32_t KQdiagTestLoopBack(ADAPTER_INFO* r, uint32_t type) {
  if (type != OVMAPI_LOOPBACK_MAC && type != OVMAPI_LOOPBACK_PHY && type != OVMAPI_LOOPBACK_EXTERNAL) return kBadType;
  NICINFO_DRV_INFO d;
  // Failure here gives the general loopback code; the same failure during the external link wait
  // gives kNoDriverInfo.
  if (!driver_info(r, &d)) return kLoopbackFailed;
  uint8_t mac[6];
  memcpy(mac, d.permanent_mac, 6);
  switch (type) {
    case OVMAPI_LOOPBACK_PHY:
      // Tested ahead of the driver path, so fiber adapters are refused even where the driver could
      // run loopback.
      if (r->media_type == kMediaFiber) return kFiberPhy;
      if (IsDriverSupportingLpBk(r)) return DoNicLpbkTest(r, 2, 0);
      // PHY loopback gets one second to settle and a PHY reset if it cannot be left; MAC loopback
      // gets two seconds and no reset.
      return mode_loopback(r, mac, kPhyLoopOn, kPhyLoopOff, 1000, true);
    case OVMAPI_LOOPBACK_MAC:
      if (IsDriverSupportingLpBk(r)) return DoNicLpbkTest(r, 1, 0);
      return mode_loopback(r, mac, kMacLoopOn, kMacLoopOff, 2000, false);
    default:
      return external_loopback(r, mac);
  }
}

// ---- ASF ----

namespace {

constexpr uint32_t kCtrlReset = 1u << 0;
constexpr uint32_t kCtrlTscEnable = 1u << 1;
constexpr uint32_t kCtrlWatchdog = 1u << 2;
constexpr uint32_t kCtrlHeartbeat = 1u << 3;
constexpr uint32_t kCtrlPollAsf = 1u << 4;
constexpr uint32_t kCtrlPollLegacy = 1u << 5;
constexpr uint32_t kCtrlRetransmission = 1u << 6;
// Masks of the event bits that must read 0 after clearing; other bits in the registers are
// ignored.
constexpr uint32_t kRxEventBits = 0x150AB;
constexpr uint32_t kRxEventBits2138 = 0x15AB;
constexpr uint32_t kTxEventBits = 0x50AE;

// Register steps of the ASF test: every failed read is 98, every failed write 99.
struct Asf {
  ADAPTER_INFO* r;
  // Changes only when an access fails, so it is the right result to return after read, write or
  // poll_ctrl reports failure, and not for a failed check.
  uint32_t rc = kPassed;
  bool read(uint32_t reg, uint32_t& v) {
    if (KQRegRd(r, reg, &v)) return true;
    LogMsg(kLogDiag, "KQDiagTestASF() read of 0x%x failed", reg);
    rc = kReadFailed;
    return false;
  }
  bool write(uint32_t reg, uint32_t v) {
    if (KQRegWr(r, reg, v)) return true;
    LogMsg(kLogDiag, "KQDiagTestASF() write of 0x%x failed", reg);
    rc = kWriteFailed;
    return false;
  }
  // Polls the control register every 1 ms, at most 3000 times, until
  // (value & bit) == want; 1 when it got there, 0 not, -1 failed read.
  int poll_ctrl(uint32_t bit, bool want) {
    for (int i = 0; i < 3000; ++i) {
      uint32_t v = 0;
      if (!read(kSmbusCtrl, v)) return -1;
      if (((v & bit) != 0) == want) return 1;
      pause_ms(1);
    }
    return 0;
  }
  // Clears the event bits and checks they stay clear.
  uint32_t clear_events() {
    const bool only_rx = Is2138(r);
    uint32_t v = 0;
    // Writes 0 and reads back, so a bit that cannot be cleared or is raised again at once is
    // caught.
    if (!write(kRxCpuEvent, 0) || !read(kRxCpuEvent, v)) return rc;
    if (v & (only_rx ? kRxEventBits2138 : kRxEventBits)) {
      LogMsg(kLogDiag, "KQDiagTestASF() RX CPU event bits 0x%x not cleared", v);
      return kRxEventsStuck;
    }
    // The Is2138 chip is tested on the RX register alone, which is also why its location loop
    // starts at 8.
    if (only_rx) return kPassed;
    if (!write(kTxCpuEvent, 0) || !read(kTxCpuEvent, v)) return rc;
    if (v & kTxEventBits) {
      LogMsg(kLogDiag, "KQDiagTestASF() TX CPU event bits 0x%x not cleared", v);
      return kTxEventsStuck;
    }
    return kPassed;
  }
};

}  // namespace

// Bit 3 of the location picks the register: 0 to 7 use TX, 8 to 15 use RX. Location 9 writes 0x900
// to the control register and expects its bit in the RX register.
uint32_t AsfTestLoc(ADAPTER_INFO* r, uint32_t location, uint32_t bit) {
  const uint32_t reg = (location & 8) ? kRxCpuEvent : kTxCpuEvent;
  uint32_t v = 0;
  if (!KQRegRd(r, reg, &v)) return kReadFailed;
  // The bit must be clear beforehand, or finding it set afterwards would prove nothing.
  if (v & (1u << bit)) {
    LogMsg(kLogDiag, "AsfTestLoc() location %u: bit %u set too early", location, bit);
    return kLocationFailed;
  }
  // This replaces the whole control register, so its enable and status bits are written as 0.
  if (!KQRegWr(r, kSmbusCtrl, location << 8)) return kWriteFailed;
  if (!KQRegRd(r, reg, &v)) return kReadFailed;
  if (v & (1u << bit)) return kPassed;
  LogMsg(kLogDiag, "AsfTestLoc() location %u: bit %u not set", location, bit);
  return kLocationFailed;
}

uint32_t KQDiagTestASF(ADAPTER_INFO* r) {
  if (!InDiagMode(r)) return kNotInDiag;
  Asf a{r};
  uint32_t v = 0;

  // Reset the block; every register must then read 0.
  if (!a.read(kSmbusCtrl, v) || !a.write(kSmbusCtrl, v | kCtrlReset)) return a.rc;
  // The reset bit is set by the write and must clear by itself when the block is done.
  int got = a.poll_ctrl(kCtrlReset, false);
  if (got < 0) return a.rc;
  if (got == 0) return kNoReset;
  for (uint32_t reg : {static_cast<uint32_t>(kSmbusCtrl), static_cast<uint32_t>(kSmbusIn),
                       static_cast<uint32_t>(kSmbusOut), static_cast<uint32_t>(kWatchdogTimer),
                       static_cast<uint32_t>(kHeartbeatTimer), static_cast<uint32_t>(kPollAsfTimer),
                       static_cast<uint32_t>(kPollLegacyTimer),
                       static_cast<uint32_t>(kRetransmissionTimer),
                       static_cast<uint32_t>(kTimestampCounter)}) {
    if (!a.read(reg, v)) return a.rc;
    if (v != 0) {
      LogMsg(kLogDiag, "KQDiagTestASF() register 0x%x is 0x%x after the reset", reg, v);
      return kNoReset;
    }
  }

  uint32_t rc = a.clear_events();
  if (rc != kPassed) return rc;

  // One timer is tried alone first: loaded with 1, it must raise its control bit within the
  // polling time.
  if (!a.write(kPollAsfTimer, 1)) return a.rc;
  got = a.poll_ctrl(kCtrlPollAsf, true);
  if (got < 0) return a.rc;
  if (got == 0) return kNoPollAsf;
  // Events raised by the timer step would make AsfTestLoc report a bit set too early.
  if ((rc = a.clear_events()) != kPassed) return rc;

  for (uint32_t n = Is2138(r) ? 8 : 1; n <= 15; ++n) {
    rc = AsfTestLoc(r, n, kEventLocationBit[n]);
    if (rc != kPassed) return rc;
  }

  // Starts the timestamp counter that is read at the end, and clears the location left by the last
  // AsfTestLoc.
  if (!a.write(kSmbusCtrl, kCtrlTscEnable)) return a.rc;
  for (uint32_t reg : {static_cast<uint32_t>(kWatchdogTimer), static_cast<uint32_t>(kHeartbeatTimer),
                       static_cast<uint32_t>(kRetransmissionTimer),
                       static_cast<uint32_t>(kPollLegacyTimer), static_cast<uint32_t>(kPollAsfTimer)})
    if (!a.write(reg, 1)) return a.rc;

  // Up to 200 rounds, each polling for about 3 seconds or more if the bit stays clear. Running out
  // is not a failure in itself; the checks that follow decide.
  for (int attempt = 0; attempt < 200; ++attempt) {
    got = a.poll_ctrl(kCtrlPollAsf, true);
    if (got < 0) return a.rc;
    if (got == 1) break;
    // Loads the timer again for another round. The counter's enable bit is written too, since a
    // value without it would switch the counter off.
    if (!a.write(kSmbusCtrl, kCtrlPollAsf | kCtrlTscEnable) || !a.write(kPollAsfTimer, 1))
      return a.rc;
  }

  // Gives the remaining timers time to set their bits before the single look at them.
  pause_ms(1000);
  uint32_t flags = 0;
  // The flags are kept in a copy because the register is cleared before they are judged, so the
  // block is left idle even when a check fails.
  if (!a.read(kSmbusCtrl, flags) || !a.write(kSmbusCtrl, 0)) return a.rc;
  // If several timers failed, this order decides which code is returned.
  if (!(flags & kCtrlHeartbeat)) return kNoHeartbeat;
  if (!(flags & kCtrlPollLegacy)) return kNoPollLegacy;
  if (!(flags & kCtrlRetransmission)) return kNoRetransmission;
  if (!(flags & kCtrlWatchdog)) return kNoWatchdog;

  // The counter enabled above has counted; the control register was just cleared.
  uint32_t stamp = 0;
  if (!a.read(kTimestampCounter, stamp)) return a.rc;
  if (stamp == 0) {
    LogMsg(kLogDiag, "KQDiagTestASF() no timestamp");
    return kNoTimestamp;
  }
  return kPassed;
}
