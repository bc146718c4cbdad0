// The management processor of the 1G line. Every register access maps one
// page of the second memory BAR through the platform's physical-memory
// window and unmaps it again.
#include "family2130/ape.h"

#include <unistd.h>

#include <cstring>

#include "family2130/chip.h"
#include "host/net_interfaces.h"
#include "host/access.h"
#include "host/mgmt_common.h"
#include "platform/platform.h"

using namespace f2130;

namespace {

// Drives the on-chip management processor through its registers: it takes hardware locks, posts
// events, and halts, starts, shuts down or resets the processor. An access runs from ReadAPE or
// WriteAPE through ReadTsxBAR1 or WriteTsxBAR1 to map_bar, and the mapping ends when the returned
// pointer goes out of scope. Success is 1 in the BAR calls but 0 in ReadAPE and WriteAPE.
// SendApeEvent touches the event register only while the firmware runs and the event lock is held.
// ShutdownAPE and ResetAPE ask the firmware first, and force a halt when that brings no result.
long sl(uint32_t v) { return static_cast<long>(v); }
unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

// The 64-bit address wins when it is set. Otherwise the low BAR word is used without its four PCI
// flag bits: 0xF7C0000C gives 0xF7C00000. A result of 0 means no base, which map_bar tests for.
uint64_t bar2_base(const ADAPTER_INFO* r) {
  return r->pci_base_addr2 ? r->pci_base_addr2 : static_cast<uint64_t>(r->mem_base_low2 & ~0xFu);
}

// sysconf gives -1 on failure, hence the fallback. The size must be a power of two, because
// map_bar uses size - 1 as a mask.
uint64_t page_bytes() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<uint64_t>(p) : 4096u;
}

// up stays 0 unless the query sets it, and only then is the power state asked. An interface that
// is down can still be accessed while the device is in D0.
bool bar_reachable(ADAPTER_INFO* r) {
  uint32_t up = 0;
  GetIfconfigInfo(r->service_name, &up);
  return up || IsDeviceInD0State(r);
}

// Maps the page holding [offset, offset+count) of the BAR; the register
// lies at shift within it. Null when the device is down, the BAR has no
// base, the range leaves the page, or the mapping fails.
std::unique_ptr<platform::MemWindow> map_bar(ADAPTER_INFO* r, uint32_t offset, uint32_t count,
                                             bool write, uint64_t& shift) {
  const char* who = write ? "WriteTsxBAR1" : "ReadTsxBAR1";
  // The callers copy four bytes per step, so a count of 6 would run two bytes past their buffer. A
  // count of 0 passes.
  if (count % 4 != 0) return nullptr;
  if (!bar_reachable(r)) {
    LogMsg(kLogInfo, "%s(): device is DOWN, can NOT access register through BAR.\n", who);
    return nullptr;
  }
  const uint64_t base = bar2_base(r);
  if (base == 0) {
    LogMsg(kLogInfo, "%s(): no BAR base address\n", who);
    return nullptr;
  }
  const uint64_t page = page_bytes();
  // Only whole pages can be mapped. With 4096-byte pages, offset 0x8410 gives shift 0x410 and a
  // mapping that starts at base + 0x8000. The base itself must be page aligned for this to hold.
  shift = offset & (page - 1);
  // An access may end exactly at the page end: offset 0xFFC with 4 bytes passes, with 8 bytes it
  // is refused.
  if (shift + count > page) {
    LogMsg(kLogInfo, "%s(): reg_id = 0x%x (%lu bytes) crosses the page\n", who, offset, ul(count));
    return nullptr;
  }
  if (!write)
    LogMsg(kLogInfo, "ReadTsxBAR1(): open /dev/mem device, reg_id = 0x%x, base_addr = 0x%x\n",
           offset, static_cast<unsigned>(base));
  if (r->pci_base_addr2)
    LogMsg(kLogError, "In 64bit system, %s: base_addr is set to %p\n", who,
           reinterpret_cast<void*>(static_cast<uintptr_t>(base)));
  int err = 0;
  auto win = platform::current().map_physical(base + (offset - shift), page, write, err);
  if (!win) {
    LogMsg(kLogInfo, "mmap() return MAP_FAILED\n");
    return nullptr;
  }
  LogMsg(kLogInfo, "mmap_base = %p, base_shift = 0x%x, reg_id = 0x%x, p = %p\n",
         reinterpret_cast<void*>(static_cast<uintptr_t>(base + (offset - shift))),
         static_cast<unsigned>(shift), offset,
         reinterpret_cast<void*>(static_cast<uintptr_t>(base + offset)));
  return win;
}

// The lock registers of the chip's layout.
uint32_t lock_request(ADAPTER_INFO* r, uint32_t lock) {
  // Each lock has its own 32-bit register. Lock 4 is requested at 0x8410, or at 0x3C on Gravin.
  return (IsGravin(r) ? kApeLockRequestGravin : kApeLockRequest) + 4 * lock;
}
uint32_t lock_grant(ADAPTER_INFO* r, uint32_t lock) {
  return (IsGravin(r) ? kApeLockGrantGravin : kApeLockGrant) + 4 * lock;
}

bool is_2147_group(ADAPTER_INFO* r) { return IsDorvik(r) || IsFerlo(r) || IsPrennel(r); }

// Writes value up to 1000 times until one write succeeds.
bool write_retrying(ADAPTER_INFO* r, uint32_t offset, uint32_t value) {
  // The tries follow each other without a pause and nothing is read back, so true means that the
  // write call went through, not that the chip acted on it.
  for (int i = 0; i < 1000; ++i)
    if (WriteAPE(r, offset, value) == 0) return true;
  return false;
}

}  // namespace

uint32_t f2130::ApeEventWord(uint8_t a, uint8_t b, uint8_t c) {
  // a lands in bits 8-15, b in 16-23 and c in 24-31. Bit 31 is the pending flag that SendApeEvent
  // tests, so posting the word also marks it pending. For a = 1 and the rest 0 the word is
  // 0x80000112.
  return 0x80000000u | uint32_t{c} << 24 | uint32_t{b} << 16 | uint32_t{a} << 8 | 0x12u;
}

// A null buffer is accepted only with count 0. When a later word fails, the buffer keeps the words
// read before it.
int ReadTsxBAR1(ADAPTER_INFO* r, uint32_t offset, uint8_t* buffer, uint32_t count) {
  if (!r || (!buffer && count)) return 0;
  uint64_t shift = 0;
  auto win = map_bar(r, offset, count, false, shift);
  if (!win) return 0;
  uint32_t first = 0;
  for (uint32_t i = 0; i < count; i += 4) {
    uint32_t w = 0;
    if (!win->read32(shift + i, w)) return 0;
    memcpy(buffer + i, &w, 4);
    if (i == 0) first = w;
  }
  LogMsg(kLogError, "ReadTsxBAR1() %s reg_id=0x%x, uData=%x\n", r->service_name, offset, first);
  return 1;
}

int WriteTsxBAR1(ADAPTER_INFO* r, uint32_t offset, const uint8_t* buffer, uint32_t count) {
  if (!r || (!buffer && count)) return 0;
  uint32_t first = 0;
  // A count below 4 has no whole word to log, and copying one would read past the buffer.
  if (count >= 4) memcpy(&first, buffer, 4);
  LogMsg(kLogError, "WriteTsxBAR1() %s reg_id=0x%x (%lu) uData=%08x\n", r->service_name, offset,
         ul(count), first);
  uint64_t shift = 0;
  auto win = map_bar(r, offset, count, true, shift);
  if (!win) return 0;
  // The words go out one by one, so a failure midway leaves the earlier ones written to the
  // device.
  for (uint32_t i = 0; i < count; i += 4) {
    uint32_t w = 0;
    memcpy(&w, buffer + i, 4);
    if (!win->write32(shift + i, w)) return 0;
  }
  return 1;
}

uint32_t ReadAPE(ADAPTER_INFO* r, uint32_t offset, uint32_t* value) {
  if (!value) return OVMAPI_INVALID_PARAMETER;
  // The low block can read 0 while the processor updates it.
  const int tries = offset <= 0x3FFF ? 10 : 1;
  uint32_t v = 0;
  // A register that really holds 0 is still returned as 0 with success, after ten reads. A failed
  // access ends the loop at once and leaves the caller's value untouched.
  for (int i = 0; i < tries; ++i) {
    if (!ReadTsxBAR1(r, offset, reinterpret_cast<uint8_t*>(&v), 4)) {
      LogMsg(kLogError, "ReadAPE() ReadTsxRegBAR1() failed\r\n");
      return OVMAPI_E_GENERIC;
    }
    if (v != 0) break;
    if (tries > 1) LogMsg(kLogError, "ReadAPE() read 0x%08lX getting 0, retry\r\n", ul(offset));
  }
  *value = v;
  return 0;
}

uint32_t WriteAPE(ADAPTER_INFO* r, uint32_t offset, uint32_t value) {
  if (!WriteTsxBAR1(r, offset, reinterpret_cast<const uint8_t*>(&value), 4)) {
    LogMsg(kLogError, "WriteAPE() WriteTsxRegBAR1() failed\r\n");
    return OVMAPI_E_GENERIC;
  }
  return 0;
}

// Writes the request bit, then polls the grant register about once per millisecond, for roughly a
// second at least. On Gravin the grant registers lie in the low block, so a poll that sees 0 costs
// ten reads.
uint32_t OBTAIN_APE_MUTEX(ADAPTER_INFO* r, uint32_t lock) {
  if (WriteAPE(r, lock_request(r, lock), kApeLockBit) != 0) return 0;
  for (int i = 0; i < 1000; ++i) {
    uint32_t v = 0;
    if (ReadAPE(r, lock_grant(r, lock), &v) == 0 && (v & kApeLockBit)) return 0xFFFFFFFFu;
    platform::current().sleep_us(1000);
  }
  // After a timeout the request is followed by the same release as a held lock, so a caller that
  // gets 0 has nothing to give back.
  RELEASE_APE_MUTEX(r, lock);
  return 0;
}

// The lock goes back through the grant register, by writing the same bit that reads as granted.
// Callers learn of a failure only from the log.
void RELEASE_APE_MUTEX(ADAPTER_INFO* r, uint32_t lock) {
  if (!write_retrying(r, lock_grant(r, lock), kApeLockBit))
    LogMsg(kLogDiag, "Unable to release mutex on %u\r\n", lock);
}

// Writes all low 16 bits, not just kApeLockBit, to the eight grant registers 0x8420 to 0x843C.
// These addresses are not those of the Gravin layout; HaltAPE calls this only for the
// is_2147_group chips.
void RELEASE_ALL_APE_MUTEX_2148(ADAPTER_INFO* r) {
  for (uint32_t i = 0; i < 8; ++i)
    if (!write_retrying(r, kApeLockGrant + 4 * i, 0xFFFF))
      LogMsg(kLogDiag, "Unable to release mutex on %u\r\n", kApeLockGrant + 4 * i);
}

namespace {

// The mode register's halt bit, logged for who; false also when unreadable.
enum class Mode { unreadable, halted, free };
Mode read_mode(ADAPTER_INFO* r, const char* who) {
  uint32_t v = 0;
  uint32_t rc = ReadAPE(r, kApeMode, &v);
  if (rc != 0) {
    LogMsg(kLogError, "%s() ReadAPE() failed %ld\r\n", who, sl(rc));
    return Mode::unreadable;
  }
  if (v & kApeModeHalt) {
    LogMsg(kLogError, "%s() APE halted (0x%08lX)\r\n", who, ul(v));
    return Mode::halted;
  }
  return Mode::free;
}

bool read_logged(ADAPTER_INFO* r, uint32_t offset, uint32_t& v, const char* who) {
  if (ReadAPE(r, offset, &v) == 0) return true;
  LogMsg(kLogError, "%s() ReadAPE() failed\r\n", who);
  return false;
}

}  // namespace

bool IsAPEHalted(ADAPTER_INFO* r) {
  const Mode m = read_mode(r, "IsAPEHalted");
  // An unreadable mode register counts as not halted here and as not running in IsAPERunning, so
  // false from one does not imply true from the other.
  if (m != Mode::free) return m == Mode::halted;
  uint32_t v = 0;
  if (!read_logged(r, kApeStatus, v, "IsAPEHalted")) return false;
  // Any of the top four status bits counts as halted, even with the halt bit clear.
  if (v & 0xF0000000u) {
    LogMsg(kLogError, "IsAPEHalted() APE FW status 0x%08lX\r\n", ul(v));
    return true;
  }
  return false;
}

bool IsAPERunning(ADAPTER_INFO* r) {
  if (read_mode(r, "IsAPERunning") != Mode::free) return false;
  // For this group the clear halt bit is enough; signature and status are not looked at.
  if (is_2147_group(r)) {
    LogMsg(kLogError, "IsAPERunning() 2147 APE running\r\n");
    return true;
  }
  uint32_t v = 0;
  if (!read_logged(r, kApeSignatureReg, v, "IsAPERunning")) return false;
  if (v != kApeSignature) {
    LogMsg(kLogError, "IsAPERunning() no APE signature\r\n");
    return false;
  }
  if (!read_logged(r, kApeStatus, v, "IsAPERunning")) return false;
  // Bit 8 must be set and the top four bits clear: 0x00000100 passes, while 0x10000100 and 0 do
  // not.
  if ((v & 0xF0000100u) != 0x100u) {
    LogMsg(kLogError, "IsAPERunning() APE FW status 0x%08lX\r\n", ul(v));
    return false;
  }
  return true;
}

uint32_t HaltAPE(ADAPTER_INFO* r) {
  uint32_t mode = 0;
  uint32_t rc = ReadAPE(r, kApeMode, &mode);
  if (rc != 0) {
    LogMsg(kLogError, "HaltAPE() ReadAPE() failed %ld\r\n", sl(rc));
    return rc;
  }
  // The mode word is read first so that its other bits survive the write.
  rc = WriteAPE(r, kApeMode, mode | kApeModeHalt);
  if (rc != 0) {
    LogMsg(kLogError, "HaltAPE() WriteAPE() failed %ld\r\n", sl(rc));
    return rc;
  }
  if (is_2147_group(r)) {
    RELEASE_ALL_APE_MUTEX_2148(r);
  } else {
    rc = WriteAPE(r, kApeMode, mode | kApeModeHalt | kApeModeHaltExtra);
    if (rc != 0) LogMsg(kLogError, "HaltAPE() WriteAPE() failed %ld\r\n", sl(rc));
  }
  return 0;
}

uint32_t RunAPE(ADAPTER_INFO* r) {
  uint32_t mode = 0;
  uint32_t rc = ReadAPE(r, kApeMode, &mode);
  if (rc != 0) {
    LogMsg(kLogError, "RunAPE() ReadAPE() failed %ld\r\n", sl(rc));
    return rc;
  }
  mode &= ~kApeModeHalt;
  // The halt bit is cleared in one write and the run bit set in the next. A mode of 0x2 is thus
  // written as 0x0, then as 0x1.
  for (uint32_t value : {mode, mode | kApeModeRun}) {
    rc = WriteAPE(r, kApeMode, value);
    if (rc != 0) {
      LogMsg(kLogError, "RunAPE() WriteAPE() failed %ld\r\n", sl(rc));
      return rc;
    }
  }
  uint32_t word = 0;
  // Without this word it is unknown whether firmware will come up, so the call waits a flat three
  // seconds and reports 1.
  if (!KQMemRd(r, kApeMgmtWord, &word)) {
    LogMsg(kLogError, "RunAPE() KQMemRd() failed");
    platform::current().sleep_us(3000000);
    return 1;
  }
  // With management firmware disabled the poll below would have nothing to wait for, so this
  // counts as success after 0.3 seconds.
  if (!(word & 0x80)) {
    platform::current().sleep_us(300000);
    LogMsg(kLogError, "RunAPE() Mgmt FW disabled\r\n");
    return 0;
  }
  // 150 polls 200 ms apart allow the firmware about 30 seconds.
  for (int i = 0; i < 150; ++i) {
    if (IsAPERunning(r)) return 0;
    platform::current().sleep_us(200000);
  }
  LogMsg(kLogError, "RunAPE() run APE timeout\r\n");
  return OVMAPI_E_MGMT_CPU_TIMEOUT;
}

uint32_t SendApeEvent(ADAPTER_INFO* r, uint8_t a, uint8_t b, uint8_t c, const uint8_t* data,
                      uint32_t length) {
  const uint32_t word = ApeEventWord(a, b, c);
  // The shared buffer takes whole words: no retry can make such data fit.
  if (data && length % 4 != 0) {
    LogMsg(kLogError, "SendApeEvent() data length %u is not a multiple of 4\r\n", length);
    return OVMAPI_INVALID_PARAMETER;
  }
  // Each passing obstacle costs one attempt, with 250 ms between attempts. Once the lock is held,
  // every way out of an attempt must release it.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt) platform::current().sleep_us(250000);
    if (!IsAPERunning(r)) {
      LogMsg(kLogInfo, "SendApeEvent() mgmt FW not running\r\n");
      continue;
    }
    if (!OBTAIN_APE_MUTEX(r, kApeEventLock)) {
      LogMsg(kLogError, "SendApeEvent() unable to obtain mutex\r\n");
      continue;
    }
    uint32_t previous = 0;
    if (ReadAPE(r, kApeEvent, &previous) != 0) {
      LogMsg(kLogError, "ReadAPE() failure\r\n");
      RELEASE_APE_MUTEX(r, kApeEventLock);
      continue;
    }
    // The last event has not been taken yet, and writing now would overwrite it.
    if (previous & kApeEventPending) {
      LogMsg(kLogError, "SendApeEvent() other event already pending\r\n");
      RELEASE_APE_MUTEX(r, kApeEventLock);
      continue;
    }
    if (WriteAPE(r, kApeEvent, word) != 0) {
      RELEASE_APE_MUTEX(r, kApeEventLock);
      LogMsg(kLogError, "WriteAPE() failure\r\n");
      continue;
    }
    if (data && length) {
      // Takes the event back before the lock goes.
      auto undo = [&] {
        WriteAPE(r, kApeEvent, previous);
        RELEASE_APE_MUTEX(r, kApeEventLock);
      };
      uint32_t off = 0, cap = 0;
      if (ReadAPE(r, kApeBufferOffset, &off) != 0 || ReadAPE(r, kApeBufferLength, &cap) != 0) {
        undo();
        continue;
      }
      // A buffer that is too small will not grow, so this returns at once instead of retrying.
      if (cap < length) {
        undo();
        return OVMAPI_E_MGMT_BUFFER_SHORT;
      }
      // The buffer's place comes from the device: keep it inside the BAR's 32-bit range.
      const uint64_t at = uint64_t{kApeSignatureReg} + off;
      // The sum is 64 bits wide so that it cannot wrap: off 0xFFFFF000 gives 0x100003000 and is
      // refused. WriteTsxBAR1 also refuses data that crosses a page.
      if (at + length > 0xFFFFFFFFull ||
          !WriteTsxBAR1(r, static_cast<uint32_t>(at), data, length) ||
          WriteAPE(r, kApeEventLength, length) != 0) {
        undo();
        continue;
      }
    }
    RELEASE_APE_MUTEX(r, kApeEventLock);
    uint32_t bell = 0;
    // The doorbell is rung only after event, data and length are in place. A failed read leaves
    // bell at 0, and bit 0 is still written.
    ReadAPE(r, kApeDoorbell, &bell);
    WriteAPE(r, kApeDoorbell, bell | 1u);
    return 0;
  }
  return OVMAPI_E_MGMT_CPU_TIMEOUT;
}

uint32_t ShutdownAPE(ADAPTER_INFO* r) {
  Identify2130Port(r);
  // Only function 0 controls the processor; the other ports report success without touching it.
  if (r->function_id != 0) return 0;
  if (HasAPE(r) && IsAPERunning(r)) {
    uint32_t rc = SendApeEvent(r, 1, 0, 0, nullptr, 0);
    LogMsg(kLogError, "ShutdownAPE: Send a SHUTDOWN event, uRet = 0x%x\r\n", rc);
    if (rc == 0) {
      // A posted event only asks for the shutdown. The firmware gets 150 polls of 20 ms, about 3
      // seconds, to halt before HaltAPE forces it.
      for (int i = 0; i < 150; ++i) {
        bool halted = IsAPEHalted(r);
        if (halted) {
          LogMsg(kLogError, "ShutdownAPE: uIdx = %d, bApeEvent = 0x%x\r\n", i, 1u);
          return 0;
        }
        platform::current().sleep_us(20000);
      }
    }
  }
  uint32_t rc = HaltAPE(r);
  LogMsg(kLogError, "ShutdownAPE: Call HaltAPE(), uRet = 0x%x\r\n", rc);
  if (rc != 0) LogMsg(kLogError, "ShutdownAPE() HaltAPE() failed %ld\r\n", sl(rc));
  return rc;
}

uint32_t ResetAPE(ADAPTER_INFO* r) {
  Identify2130Port(r);
  if (r->function_id != 0) return 0;
  if (HasAPE(r) && IsAPERunning(r)) {
    // Success here means that the reset event was posted; the restart itself is not awaited.
    if (SendApeEvent(r, 2, 0, 0, nullptr, 0) == 0) return 0;
    LogMsg(kLogError, "ResetAPE() reset APE timeout\r\n");
  }
  uint32_t rc = HaltAPE(r);
  if (rc != 0) {
    LogMsg(kLogError, "ResetAPE() HaltAPE() failed\r\n");
    return rc;
  }
  rc = RunAPE(r);
  if (rc != 0) {
    LogMsg(kLogError, "ResetAPE() RunAPE() failed\r\n");
    return rc;
  }
  return 0;
}
