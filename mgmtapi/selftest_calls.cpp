// Self-tests and driver suspend and resume of an adapter the caller holds in
// diagnostic mode. Ethtool-capable drivers run their own self-test and the
// result is read at the slot where that driver reports the test; the old
// private driver interface of the 1G line runs the family's diagnostics.
#include "mgmtapi/selftest_calls.h"

#include <linux/ethtool.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "family2130/family2130.h"
#include "family46020/family46020.h"
#include "host/access.h"
#include "mgmtapi/diag.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/tsmapi.h"
#include "ovmapi_selftest.h"
#include "platform/platform.h"

namespace {

// Runs adapter self-tests and driver suspend and resume, and reduces each outcome to one status
// code. An exported call passes admit(), which fills a local adapter copy, and then takes the
// ethtool path if the driver allows it, or else a family diagnostic. On the ethtool path
// PerformEthtoolTest() asks the driver for its result count, has choose_slot() pick the result to
// read, and sends the test request. MII and LED tests use their own requests instead of a slot.
// PerformEthtoolTest() tells whether a test ran separately from its result word, where 0 means
// passed.
constexpr size_t kTestHeader = 16;  // command, flags, reserved, count
// Replaces a duration of 0, which the kernel would take as blinking until interrupted.
constexpr uint32_t kDefaultBlinkSeconds = 2;

bool driver_is(const ADAPTER_INFO* r, const char* name) {
  return strcmp(r->driver_name, name) == 0;
}

// The request block is a plain byte array, so its words are copied out rather than read through a
// cast pointer. They are in host byte order, as the kernel expects.
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// One ethtool request to the record's interface, repeated on the "p" name.
int ethtool_request(ADAPTER_INFO* r, void* block) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  CopyText(ifr.ifr_name, IFNAMSIZ, r->service_name);
  // The kernel answers into the same block, so the caller reads its results where it put the
  // request.
  ifr.ifr_data = static_cast<char*>(block);
  int err = 0;
  if (DoNicIOCTL(r, SIOCETHTOOL, &ifr, &err) == 0) return 0;
  // A failure that leaves err at 0 becomes EIO; otherwise it would be returned as success.
  return err != 0 ? err : EIO;
}

// Where each driver reports a test in its self-test answer, and whether
// the test takes the port offline. -1: not run.
struct SlotRow {
  uint32_t kind;
  // Result index per driver. The mf column is for velkx with a nonzero mf_mode; other also serves
  // velkx when mf_mode is 0.
  int ardoe, lynt, mf, other;
  // offline applies to lynt and to the last column, ardoe_offline to ardoe alone. The mf column
  // has no flag, because only online tests run there.
  bool offline, ardoe_offline;
};

// The interrupt test, for example, is result 1 for ardoe and 5 for lynt. Each row with -1 in the
// mf column also has offline set, and choose_slot() relies on that: it refuses such rows before -1
// could become a huge unsigned slot. Both loopback kinds share their slots and are told apart by
// result_word().
const SlotRow kSlots[] = {
    {kTestControlRegisters, 3, 2, -1, 0, true, false}, {kTestNvram, 5, 0, 0, 4, false, false},
    {kTestInternalMemory, 2, 3, -1, 1, true, false},   {kTestInterrupt, 1, 5, 1, 5, false, false},
    {kTestMacLoopback, 0, 4, -1, 2, true, true},       {kTestPhyLoopback, 0, 4, -1, 2, true, true},
};

// false when the test is not run on this record.
bool choose_slot(const ADAPTER_INFO* r, uint32_t kind, uint32_t* slot, bool* offline) {
  for (const SlotRow& row : kSlots) {
    if (row.kind != kind) continue;
    if (driver_is(r, "ardoe")) {
      *slot = static_cast<uint32_t>(row.ardoe);
      *offline = row.ardoe_offline;
      LogMsg(kLogInfo, "PerformEthtoolTest: ardoe test type %u reads slot %u (%s)", kind, *slot,
             *offline ? "offline" : "online");
      return true;
    }
    if (driver_is(r, "lynt")) {
      *slot = static_cast<uint32_t>(row.lynt);
      *offline = row.offline;
      return true;
    }
    // Relies on mf_mode being current, so PerformEthtoolTest() calls Get46020PermMacAddr() for
    // this driver first.
    if (driver_is(r, "velkx") && r->mf_mode != 0) {
      if (row.offline) {
        LogMsg(kLogError,
               "PerformEthtoolTest: Offline diagnostic test is not supported for VM2 10G NIC in "
               "MF mode\n");
        return false;
      }
      *slot = static_cast<uint32_t>(row.mf);
      *offline = false;
      return true;
    }
    *slot = static_cast<uint32_t>(row.other);
    *offline = row.offline;
    return true;
  }
  // No row matches the kind. The switch in PerformEthtoolTest() passes only the six kinds listed
  // in the table.
  return false;
}

// Both loopback results share one word: 1 stands for MAC failed, 2 for PHY failed and 3 for both.
// A word of 2 therefore gives 0 for the MAC test and 1 for the PHY test. Other kinds keep the
// driver's value.
uint64_t result_word(uint32_t kind, uint64_t value) {
  if (kind == kTestMacLoopback) return value == 1 || value == 3 ? 1 : 0;
  if (kind == kTestPhyLoopback) return value == 2 || value == 3 ? 1 : 0;
  return value;
}

// ---- The exported calls ----

uint32_t admit(const char* name, uint32_t handle, ADAPTER_INFO* copy) {
  // A nonzero status means that the copy must not be used; callers return at once.
  LogMsg(kLogInfo, "Enter %s()", name);
  uint32_t rc = ValidateDiag(handle, copy);
  if (rc != 0) LogMsg(kLogError, "%s() return %lu", name, static_cast<unsigned long>(rc));
  return rc;
}

// Logs the outcome and hands rc back, so a call can end with a single return.
uint32_t finish(const char* name, uint32_t rc) {
  if (rc == 0)
    LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  else
    LogMsg(kLogError, "%s() return %lu", name, static_cast<unsigned long>(rc));
  return rc;
}

// A family 2130 diagnostic's status, unchanged.
uint32_t diag_status(const char* routine, uint32_t rc) {
  if (rc != 0) LogMsg(kLogDiag, "%s() return %lu", routine, static_cast<unsigned long>(rc));
  return rc;
}

uint32_t self_test_status(ADAPTER_INFO* copy, uint32_t kind, uint32_t duration, uint32_t failure) {
  // Starts as failed, so a word that was not filled cannot pass.
  uint64_t word = 1;
  int ran = PerformEthtoolTest(copy, kind, duration, &word);
  // Both conditions are needed: a test that did not run gives the failure code too, so the caller
  // cannot tell a failed test from one the driver does not offer.
  return ran && word == 0 ? 0 : failure;
}

// The shape of most test calls: the driver's self-test of kind, or the
// family diagnostic on the private interface.
template <typename Diag>
uint32_t run_test(const char* name, uint32_t handle, uint32_t kind, uint32_t duration,
                  uint32_t failure, const char* routine, Diag&& diag) {
  // The ethtool path is tried first, so an adapter that satisfies both CanDoEthtool() and
  // IsPavlin3() uses the driver's self-test, and diag is not called.
  try {
    ADAPTER_INFO copy;
    uint32_t rc = admit(name, handle, &copy);
    if (rc != 0) return rc;
    if (CanDoEthtool(&copy))
      rc = self_test_status(&copy, kind, duration, failure);
    else if (IsPavlin3(&copy))
      rc = diag_status(routine, diag(&copy));
    else
      rc = OVMAPI_NOT_SUPPORTED_NIC;
    return finish(name, rc);
  } catch (...) {
    // An exception counts as a failed test and gives the code of that test, not a general one.
    return failure;
  }
}

// Calls that the ethtool path does not offer.
template <typename Diag>
uint32_t run_private_only(const char* name, uint32_t handle, const char* routine, Diag&& diag) {
  try {
    ADAPTER_INFO copy;
    uint32_t rc = admit(name, handle, &copy);
    if (rc != 0) return rc;
    // The ethtool test is negated here, so a Pavlin3 adapter with an ethtool-capable driver is
    // refused.
    if (!CanDoEthtool(&copy) && IsPavlin3(&copy))
      rc = diag_status(routine, diag(&copy));
    else
      rc = OVMAPI_NOT_SUPPORTED_NIC;
    return finish(name, rc);
  } catch (...) {
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
}

}  // namespace

// Returns 1 when the test ran and 0 when it did not; the verdict is in *result. It is set to 1
// before anything can fail, so every early return leaves a failed verdict. A null result is
// replaced by a local word.
int PerformEthtoolTest(ADAPTER_INFO* r, uint32_t kind, uint32_t duration, uint64_t* result) {
  uint64_t scratch = 1;
  if (!result) result = &scratch;
  *result = 1;
  if (!r) return 0;
  // For velkx this has to succeed before mf_mode is read, as the LED branch and choose_slot() both
  // depend on that field.
  if (driver_is(r, "velkx") && Get46020PermMacAddr(r) != 0) {
    LogMsg(kLogError, "PerformEthtoolTest: Failed to get mf_mode\n");
    return 0;
  }
  ethtool_drvinfo info;
  memset(&info, 0, sizeof info);
  info.cmd = ETHTOOL_GDRVINFO;
  int err = ethtool_request(r, &info);
  if (err != 0) {
    LogMsg(kLogError, "PerformEthtoolTest: ioctl() %s ETHTOOL_GDRVINFO failed! %d ",
           r->service_name, err);
    return 0;
  }
  // ETHTOOL_GDRVINFO reports here how many results the driver's self-test gives. The request comes
  // before the switch, so its failure also stops the MII and LED tests.
  const uint32_t tests = info.testinfo_len;
  LogMsg(kLogInfo, "PerformEthtoolTest: ioctl() %s num_tests = %d type: %d", r->service_name,
         static_cast<int>(tests), static_cast<int>(kind));

  uint32_t slot = 0;
  bool offline = false;
  switch (kind) {
    case kTestMiiRegisters:
      if (driver_is(r, "ardoe")) return 0;
      // A failed check leaves *result at 1 and still returns 1: the test ran and did not pass.
      if (EthtoolTestThinMIIReg(r)) *result = 0;
      return 1;
    case kTestLed:
      if (r->mf_mode != 0) {
        // Several functions share the port: the first one whose driver
        // blinks shows it.
        RegistryPin pin;
        // The walk uses the registry's own records, not copies, so the pin has to stay in scope
        // for the whole loop. Records match on domain, bus, device and function_id; if none of
        // them blinks, *result stays 1.
        for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next) {
          if (a->domain != r->domain || a->bus != r->bus || a->device != r->device ||
              a->function_id != r->function_id)
            continue;
          if (EthtoolTestLED(a, duration, r->diag_socket)) {
            *result = 0;
            break;
          }
        }
      } else if (EthtoolTestLED(r, duration, r->diag_socket)) {
        *result = 0;
      }
      return 1;
    case kTestControlRegisters:
    case kTestNvram:
    case kTestInternalMemory:
    case kTestInterrupt:
    case kTestMacLoopback:
    case kTestPhyLoopback:
      if (!choose_slot(r, kind, &slot, &offline)) return 0;
      break;
    default:
      return 0;
  }
  // Placed after the switch, so it does not concern the MII and LED tests. It keeps the expected
  // result count within the room reserved below.
  if (tests > kMaxDriverTests) {
    LogMsg(kLogError, "PerformEthtoolTest: %s num_tests = %u is out of range", r->service_name,
           tests);
    return 0;
  }

  // The kernel writes the driver's current count of results whatever count
  // the request gives: room for the most taken at all.
  std::vector<uint8_t> block(kTestHeader + 8u * size_t{kMaxDriverTests}, 0);
  // The words lie at byte 0 for the command, 4 for the flags, 8 for the reserved word, left at 0,
  // and 12 for the count.
  put32(block.data(), ETHTOOL_TEST);
  put32(block.data() + 4, offline ? ETH_TEST_FL_OFFLINE : 0);
  put32(block.data() + 12, tests);
  err = ethtool_request(r, block.data());
  if (err != 0) {
    LogMsg(kLogError, "PerformEthtoolTest() ioctl() %s ETHTOOL_TEST failed! %s ", r->service_name,
           strerror(err));
    return 0;
  }
  // The answer's own count says how many results it holds; a set that
  // changed since it was counted is not believed.
  uint32_t answered = get32(block.data() + 12);
  // This also bounds the read below: answered is at most tests, which is at most kMaxDriverTests,
  // so a slot below answered lies inside the block.
  if (answered > tests) {
    LogMsg(kLogError, "PerformEthtoolTest: %s answered %u results for %u tests", r->service_name,
           answered, tests);
    return 0;
  }
  // A driver with fewer results does not offer the test. With 5 results, slots 0 to 4 exist and
  // slot 5 counts as not run.
  if (slot >= answered) return 0;
  uint64_t value;
  // Results are 64-bit words after the header; slot 3 starts at 16 + 8 * 3 = 40.
  memcpy(&value, block.data() + kTestHeader + 8u * slot, 8);
  LogMsg(kLogInfo, "PerformEthtoolTest: TestType = 0x%x, uData = 0x%x\n", kind,
         static_cast<unsigned>(value));
  *result = result_word(kind, value);
  return 1;
}

// Returns 1 when the PHY's control register can be read and its reset bit is clear. Nothing is
// written to the PHY.
int EthtoolTestThinMIIReg(ADAPTER_INFO* r) {
  if (!r) return 0;
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  CopyText(ifr.ifr_name, IFNAMSIZ, r->service_name);
  // The MII requests keep their data inside the ifreq union itself, not behind a pointer as the
  // ethtool requests do.
  auto* mii = reinterpret_cast<mii_ioctl_data*>(&ifr.ifr_ifru);
  // Fills in phy_id, which stays in the structure and addresses the register read that follows, so
  // the order matters. An error comes back as an error number, not through errno.
  int rc = platform::current().net_request(ifr.ifr_name, SIOCGMIIPHY, &ifr);
  if (rc != 0) {
    LogMsg(kLogError, "EthtoolTestThinMIIReg() ioctl() %s SIOCGMIIPHYfailed! %s ", ifr.ifr_name,
           strerror(rc));
    return 0;
  }
  LogMsg(kLogInfo, "EthtoolTestThinMIIReg() uPhyId=%d phy_id=%d\n", static_cast<int>(mii->phy_id),
         static_cast<int>(r->phy_id));
  mii->reg_num = MII_BMCR;
  rc = platform::current().net_request(ifr.ifr_name, SIOCGMIIREG, &ifr);
  if (rc != 0) {
    LogMsg(kLogError, "EthtoolTestThinMIIReg() ioctl() %s SIOCGMIIREGfailed! %s ", ifr.ifr_name,
           strerror(rc));
    return 0;
  }
  // The bit clears itself once a reset is done, so it should read 0 on a working PHY. A read of
  // 0xFFFF has the bit set and fails as well.
  if (mii->val_out & BMCR_RESET) {
    LogMsg(kLogError, "EthtoolTestThinMIIReg() %s invalid reset bit.", ifr.ifr_name);
    return 0;
  }
  return 1;
}

// Returns 1 if the driver accepted the blink request; whether the light was seen is not known
// here.
int EthtoolTestLED(ADAPTER_INFO* r, uint32_t duration, int socket) {
  (void)socket;  // requests go by interface name
  if (!r) return 0;
  LogMsg(kLogInfo, "LED Test Duration = %d\n", static_cast<int>(duration));
  ethtool_value blink;
  blink.cmd = ETHTOOL_PHYS_ID;
  blink.data = duration != 0 ? duration : kDefaultBlinkSeconds;
  int err = ethtool_request(r, &blink);
  if (err != 0) {
    LogMsg(kLogError, "PerformEthLEDTest() ioctl() %s ETHTOOL_PHYS_IDfailed! %s ", r->service_name,
           strerror(err));
    return 0;
  }
  return 1;
}

// The duration is 0 because only the LED test uses it.
uint32_t OVmapiTestControlRegistersEx(uint32_t handle) {
  return run_test("OVmapiTestControlRegistersEx", handle, kTestControlRegisters, 0,
                  OVMAPI_E_CONTROL_REG_TEST_FAILED, "KQdiagTestRegisters",
                  [](ADAPTER_INFO* c) { return KQdiagTestRegisters(c); });
}

// On the ethtool path this is a direct register read, not a self-test slot. It is not run for
// ardoe, which therefore gets OVMAPI_E_MII_REG_TEST_FAILED.
uint32_t OVmapiTestMIIRegistersEx(uint32_t handle) {
  return run_test("OVmapiTestMIIRegistersEx", handle, kTestMiiRegisters, 0,
                  OVMAPI_E_MII_REG_TEST_FAILED, "KQdiagTestMii",
                  [](ADAPTER_INFO* c) { return KQdiagTestMii(c); });
}

// An offline test for drivers on the ethtool path; velkx with a nonzero mf_mode refuses it, which
// gives the failure code.
uint32_t OVmapiTestInternalMemoryEx(uint32_t handle) {
  return run_test("OVmapiTestInternalMemoryEx", handle, kTestInternalMemory, 0,
                  OVMAPI_E_MEMORY_TEST_FAILED, "KQdiagTestIntMemory",
                  [](ADAPTER_INFO* c) { return KQdiagTestIntMemory(c); });
}

// Runs online for each driver in the table, so it is also available to velkx with a nonzero
// mf_mode.
uint32_t OVmapiTestInterruptEx(uint32_t handle) {
  return run_test("OVmapiTestInterruptEx", handle, kTestInterrupt, 0,
                  OVMAPI_E_INTERRUPT_TEST_FAILED, "KQdiagTestInterrupt",
                  [](ADAPTER_INFO* c) { return KQdiagTestInterrupt(c); });
}

uint32_t OVmapiTestEEPROMEx(uint32_t handle) {
  return run_test("OVmapiTestEEPROMEx", handle, kTestNvram, 0, OVMAPI_E_NVRAM_TEST_FAILED,
                  "KQdiagTestEEPROM", [](ADAPTER_INFO* c) { return KQdiagTestEEPROM(c); });
}

// On the ethtool path 0 seconds becomes 2; the private diagnostic gets the caller's value
// unchanged.
uint32_t OVmapiTestLEDsEx(uint32_t handle, uint32_t seconds) {
  return run_test("OVmapiTestLEDsEx", handle, kTestLed, seconds, OVMAPI_E_LED_TEST_FAILED,
                  "KQdiagTestLEDs",
                  [seconds](ADAPTER_INFO* c) { return KQdiagTestLEDs(c, seconds); });
}

// Written out instead of using run_test(), because kind selects the test and the VNTE refusal
// comes before the choice of path.
uint32_t OVmapiTestLoopBackEx(uint32_t handle, uint32_t kind) {
  static const char* const kName = "OVmapiTestLoopBackEx";
  try {
    ADAPTER_INFO copy;
    uint32_t rc = admit(kName, handle, &copy);
    if (rc != 0) return rc;
    if (kind == OVMAPI_LOOPBACK_MAC && IsVNTE(&copy)) {
      LogMsg(kLogDiag, "OVmapiTestLoopBackEx() VNTE does not support MAC loopback");
      return finish(kName, OVMAPI_NOT_SUPPORTED_NIC);
    }
    if (CanDoEthtool(&copy)) {
      // Each constant maps to its own self-test kind. Another value gives OVMAPI_NOT_SUPPORTED_NIC
      // without any request to the driver.
      if (kind == OVMAPI_LOOPBACK_MAC)
        rc = self_test_status(&copy, kTestMacLoopback, 0, OVMAPI_E_LOOPBACK_TEST_FAILED);
      else if (kind == OVMAPI_LOOPBACK_PHY)
        rc = self_test_status(&copy, kTestPhyLoopback, 0, OVMAPI_E_LOOPBACK_TEST_FAILED);
      else
        rc = OVMAPI_NOT_SUPPORTED_NIC;
    } else if (IsPavlin3(&copy)) {
      // The diagnostic gets the caller's kind as it is; no value is refused here on this path.
      rc = diag_status("KQdiagTestLoopBack", KQdiagTestLoopBack(&copy, kind));
    } else {
      rc = OVMAPI_NOT_SUPPORTED_NIC;
    }
    return finish(kName, rc);
  } catch (...) {
    return OVMAPI_E_LOOPBACK_TEST_FAILED;
  }
}

uint32_t OVmapiTestCPUEx(uint32_t handle) {
  return run_private_only("OVmapiTestCPUEx", handle, "KQdiagTestCPU",
                          [](ADAPTER_INFO* c) { return KQdiagTestCPU(c); });
}

uint32_t OVmapiTestExternalMemoryEx(uint32_t handle, uint32_t size) {
  return run_private_only("OVmapiTestExternalMemoryEx", handle, "KQdiagTestExtMemory",
                          [size](ADAPTER_INFO* c) { return KQdiagTestExtMemory(c, size); });
}

// Asks IsASFPossible() in place of IsPavlin3(), which is why run_private_only() does not fit.
uint32_t OVmapiTestASF(uint32_t handle) {
  static const char* const kName = "OVmapiTestASF";
  try {
    ADAPTER_INFO copy;
    uint32_t rc = admit(kName, handle, &copy);
    if (rc != 0) return rc;
    if (!CanDoEthtool(&copy) && IsASFPossible(&copy))
      rc = diag_status("KQDiagTestASF", KQDiagTestASF(&copy));
    else
      rc = OVMAPI_NOT_SUPPORTED_NIC;
    return finish(kName, rc);
  } catch (...) {
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
}

uint32_t OVmapiSuspendDriverEx(uint32_t handle) {
  static const char* const kName = "OVmapiSuspendDriverEx";
  try {
    ADAPTER_INFO copy;
    uint32_t rc = admit(kName, handle, &copy);
    if (rc != 0) return rc;
    // With an ethtool-capable driver the driver itself is not suspended. An adapter without an APE
    // needs no step, and the call returns 0.
    if (CanDoEthtool(&copy)) {
      // Only the 1G line's management processor has to stop.
      if (IsPavlin3(&copy) && HasAPE(&copy) && ShutdownAPE(&copy) != 0) {
        LogMsg(kLogError, "OVmapiSuspendDriverEx(): Unable to stop APE.");
        rc = OVMAPI_E_APE_STOP_FAILED;
      }
    } else if (IsPavlin3(&copy)) {
      // Only this private path suspends the driver; its status is passed on unchanged.
      rc = diag_status("KQdiagSuspendDrv", KQdiagSuspendDrv(&copy));
    } else {
      rc = OVMAPI_NOT_SUPPORTED_NIC;
    }
    return finish(kName, rc);
  } catch (...) {
    return OVMAPI_E_APE_STOP_FAILED;
  }
}

uint32_t OVmapiResumeDriverEx(uint32_t handle) {
  static const char* const kName = "OVmapiResumeDriverEx";
  try {
    ADAPTER_INFO copy;
    uint32_t rc = admit(kName, handle, &copy);
    if (rc != 0) return rc;
    if (CanDoEthtool(&copy)) {
      // The second ResetAPE() runs only if the first returned nonzero, which gives one retry. The
      // error is reported only when both attempts fail, so the two calls must not be merged.
      if (IsPavlin3(&copy) && HasAPE(&copy) && ResetAPE(&copy) != 0 && ResetAPE(&copy) != 0) {
        LogMsg(kLogError, "OVmapiResumeDriverEx: Unable to start APE.\n");
        rc = OVMAPI_E_APE_START_FAILED;
      }
    } else if (IsPavlin3(&copy)) {
      rc = diag_status("KQdiagResumeDriver", KQdiagResumeDriver(&copy));
    } else {
      rc = OVMAPI_NOT_SUPPORTED_NIC;
    }
    return finish(kName, rc);
  } catch (...) {
    return OVMAPI_E_APE_START_FAILED;
  }
}
