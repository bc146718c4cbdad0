// The old private driver interface of the 1G line: loopback, interrupt,
// suspend and resume requests.
#include "host/private_driver.h"

#include <net/if.h>

#include <cstring>

#include "host/access.h"
#include "host/mgmt_common.h"

namespace {

// memcpy avoids a misaligned 32-bit access into the byte array.
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// The old private driver interface: command at 16 and its data from 24,
// inside the interface request.
constexpr size_t kPrivCommand = 16;
// On 64-bit Linux an ifreq has 40 bytes, so 16 remain for data from here.
constexpr size_t kPrivData = 24;

// The array starts zeroed, so data that a caller leaves unset goes out as 0. The driver's answer
// comes back in the same bytes and is read after send.
struct PrivateRequest {
  uint8_t bytes[sizeof(ifreq)] = {};
  PrivateRequest(const ADAPTER_INFO* r, uint32_t command) {
    CopyText(reinterpret_cast<char*>(bytes), IFNAMSIZ, r->service_name);
    put32(bytes + kPrivCommand, command);
  }
  uint32_t send(ADAPTER_INFO* r, int* err) {
    return DoNicIOCTL(r, kPrivateDriverRequest, bytes, err);
  }
};

}  // namespace

// Kind and argument are each cut to one byte: an argument of 0x101 goes out as 1.
uint32_t DoNicLpbkTest(ADAPTER_INFO* r, uint32_t kind, uint32_t argument) {
  LogMsg(kLogInfo, "Enter DoNicLpbkTest()");
  PrivateRequest rq(r, kPrivLoopbackTest);
  rq.bytes[kPrivData] = static_cast<uint8_t>(kind);
  rq.bytes[kPrivData + 1] = static_cast<uint8_t>(argument);
  LogMsg(kLogInfo, "Sending DoNicLpbkTest\n");
  int err = 0;
  uint32_t rc = rq.send(r, &err);
  if (rc != 0) LogMsg(kLogError, "DoNicLpbkTest(%u) failed! uRet=%u err=%d", kind, rc, err);
  return rc;
}

uint32_t TestDrvInt(ADAPTER_INFO* r) {
  PrivateRequest rq(r, kPrivInterruptTest);
  // The result word is cleared first. Only a 1 found there afterwards counts as a pass, even when
  // the request itself succeeded.
  put32(rq.bytes + kPrivData, 0);
  int err = 0;
  uint32_t rc = rq.send(r, &err);
  if (rc != 0) {
    LogMsg(kLogError, "TestDrvInt() failed %u", rc);
    return rc;
  }
  if (get32(rq.bytes + kPrivData) == 1) {
    LogMsg(kLogInfo, "TestDrvInt() test passed");
    return 0;
  }
  LogMsg(kLogError, "TestDrvInt() test failed");
  return OVMAPI_E_INTERRUPT_TEST_FAILED;
}

uint32_t SetLoopback(ADAPTER_INFO* r, uint32_t mode_command, uint32_t value) {
  PrivateRequest rq(r, mode_command);
  // Other commands go out with a zero data word.
  if (mode_command == kPrivSetLoopback) put32(rq.bytes + kPrivData, value);
  int err = 0;
  uint32_t rc = rq.send(r, &err);
  if (rc != 0) LogMsg(kLogError, "SetLoopback() cmd %u failed %u", mode_command, rc);
  return rc;
}

// An ethtool-capable driver gets no request at all; otherwise the request's status 0 is turned
// into 1 for done.
int SuspendDrv(ADAPTER_INFO* r) {
  if (CanDoEthtool(r)) return 1;
  PrivateRequest rq(r, kPrivSuspend);
  int err = 0;
  return rq.send(r, &err) == 0 ? 1 : 0;
}

int ResumeDrv(ADAPTER_INFO* r) {
  if (CanDoEthtool(r)) return 1;
  PrivateRequest rq(r, kPrivResume);
  int err = 0;
  return rq.send(r, &err) == 0 ? 1 : 0;
}
