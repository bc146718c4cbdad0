// The management-processor calls of the 1G line: key words, processor
// bits, the data and web-data images in NVRAM, shared memory, the
// configuration image, events and the management-enable state. They check
// the handle, the arguments and the adapter, enter diagnostic mode for
// their own duration unless the caller holds it, and leave the device work
// to the family 2130 back-end and the EEPROM path.
#include <cstdlib>
#include <cstring>

#include "family2130/family2130.h"
#include "host/net_interfaces.h"
#include "mgmtapi/diag.h"
#include "mgmtapi/call_shape.h"
#include "mgmtapi/diag_scope.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/nvram_ethtool.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "ovmapi_mgmt_cpu.h"

namespace {

// Entry types of the 1G line's directory. They travel from the exported calls down to DirWrite()
// and image_length(), which tests only for 18 and treats every other value as the data image.
constexpr uint32_t kImageMgmtData = 17;
constexpr uint32_t kImageMgmtWebData = 18;
constexpr uint32_t kApeKeyFirst = 0xC0;
constexpr uint32_t kApeKeySecond = 0xC4;
// Added to the caller's offset for the BAR1 read, so offset 0x10 of the shared memory is read at
// 0x4010.
constexpr uint32_t kSharedMemBase = 0x4000;
// NVRAM directory of the 1G line: 8 entries of 3 big-endian words from
// header byte 0x14; the third word is the image's NVRAM offset.
constexpr uint32_t kDirectory = 0x14;
// Three words of 4 bytes. Entry 2 therefore starts at 0x14 + 24 = 0x2C, and its third word, the
// image offset, lies at 0x34.
constexpr uint32_t kDirEntrySize = 12;
// Eight entries end at byte 20 + 96 = 116, well inside the header area. image_access() checks an
// index against this count before it reads the directory.
constexpr int kDirEntries = 8;
// Size of the header buffers handed to the back-end. Those calls get only a pointer and no size,
// so the buffer must not shrink below what they fill.
constexpr size_t kHeaderArea = 512;

// The log formats use %lu and %lX, which take an unsigned long; a bare uint32_t would not match
// them on 64-bit Linux.
unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

// Each byte is widened before the shift, because a plain byte would be promoted to signed int and
// a top byte of 0x80 would shift into the sign bit. The bytes 00 01 20 00 give 0x12000.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Logs the final status of a call: by name when ovmapi_status_name() knows it, otherwise as a
// number.
void log_result(const char* name, uint32_t rc) {
  if (rc == 0) {
    LogMsg(kLogInfo, "%s() return OVMAPI_OK\r\n", name);
  } else if (const char* text = ovmapi_status_name(rc)) {
    LogMsg(kLogError, "%s() return %s\r\n", name, text);
  } else {
    LogMsg(kLogError, "%s() return %lu\r\n", name, ul(rc));
  }
}

// The configuration shape: the record of the handle and whether this
// process already holds it in diagnostic mode.
uint32_t begin(const char* name, uint32_t handle, uint32_t* held, ADAPTER_INFO* copy) {
  LogMsg(kLogInfo, "Enter %s()\r\n", name);
  // The held flag found here must reach in_diag() unchanged, since EnterDiag() uses it to tell
  // whether the caller already has the adapter in diagnostic mode.
  return LookupForDiag(name, handle, held, copy);
}

// The lookup shape of the two calls that never enter diagnostic mode.
uint32_t lookup(const char* name, uint32_t handle, ADAPTER_INFO* copy) {
  // The API lock covers both the initialized test and the search of the adapter list. It is not
  // recursive, so nothing called in this scope may take it again.
  ApiLockGuard lock;
  if (!lock.initialized()) {
    // The lock is given back before the message is logged, so the logging does not lengthen the
    // time it is held.
    lock.leave();
    LogMsg(kLogError, "%s() return OVMAPI_OVMAPI_NOT_INITIALIZED\r\n", name);
    return OVMAPI_OVMAPI_NOT_INITIALIZED;
  }
  // The record is handed out through copy while the lock is held. The callers go on with that copy
  // after the lock has been released on return.
  if (!FindAdapter(handle, tsmapi.phy_list.head, copy)) {
    lock.leave();
    LogMsg(kLogError, "%s(): invalid adapter handle\r\n", name);
    return OVMAPI_E_INVALID_HANDLE;
  }
  return 0;
}

// Logs the reason and yields the status, so that an argument check fits in one return statement.
uint32_t refuse(const char* name, const char* why) {
  LogMsg(kLogError, "%s() %s\r\n", name, why);
  return OVMAPI_INVALID_PARAMETER;
}

uint32_t not_supported(const char* name) {
  LogMsg(kLogError, "%s() not supported NIC card\r\n", name);
  return OVMAPI_NOT_SUPPORTED_NIC;
}

bool is_2130(const ADAPTER_INFO& r) { return r.adapter.nic_type == OVMAPI_NIC_2130; }
// The family test comes first in this and the next two helpers, so the back-end questions are
// asked only about family 2130 records.
bool branded(ADAPTER_INFO& r) { return is_2130(r) && IsSolvane(&r); }
bool with_ape(ADAPTER_INFO& r) { return is_2130(r) && HasAPE(&r); }
// Wider than with_ape(): either management processor is enough. The configuration and enable-state
// calls use this test, while the image and event calls ask for branded().
bool mgmt_capable(ADAPTER_INFO& r) { return is_2130(r) && (IsASFPossible(&r) || HasAPE(&r)); }

// Runs work in diagnostic mode (entered here unless held, left before the
// result is logged) and returns its status unchanged.
template <typename Work>
uint32_t in_diag(const char* name, uint32_t handle, uint32_t held, Work work) {
  // The scope object exists before the mode is entered, so it spans the whole of work(), including
  // the early returns inside the callable.
  DiagScope diag(handle);
  uint32_t rc = EnterDiag(name, diag, held);
  // A failed entry is returned at once; work() does not run and log_result() is skipped.
  if (rc != 0) return rc;
  rc = work();
  diag.leave();
  log_result(name, rc);
  return rc;
}

// The byte length of a data image (17) or web-data image (18); 0 when
// there is none.
uint32_t image_length(ADAPTER_INFO* r, uint32_t type, uint32_t* length, uint8_t* header,
                      int* index) {
  // Both branches fill header and index along with the length. image_access() needs them to find
  // the directory entry of the same image.
  return type == kImageMgmtWebData ? GetMgmtWebDataLen(r, length, header, index)
                                   : GetMgmtDataLen(r, length, header, index);
}

// Reads or writes length bytes at offset inside a data or web-data image.
uint32_t image_access(const char* name, ADAPTER_INFO* r, uint32_t type, bool write,
                      uint32_t offset, uint8_t* buffer, uint32_t length) {
  uint8_t header[kHeaderArea] = {};
  uint32_t image_len = 0;
  int index = -1;
  // Length, header and index come from one call, so the bounds test and the address below describe
  // the same image. An index left at -1 is caught by the range test further down.
  uint32_t rc = image_length(r, type, &image_len, header, &index);
  if (rc != 0) return rc;
  // A missing image is an error for a write, but a read succeeds with the buffer untouched. A
  // reader that must tell the two cases apart has to ask for the image length.
  if (image_len == 0) {
    LogMsg(write ? kLogError : kLogInfo, "%s() uLen %lu\r\n", name, ul(image_len));
    return write ? OVMAPI_E_MISSING : 0;
  }
  // In 64 bits: a 32-bit sum would wrap past the end of the image.
  const uint64_t end = static_cast<uint64_t>(offset) + length;
  // An access may end exactly at the end of the image. With a 256-byte image, offset 252 and
  // length 4 give 256 and pass; offset 256 and length 4 give 260 and are refused.
  if (end > image_len) {
    LogMsg(kLogError, "%s() uBufLen %lu, last offset 0x%08lX\r\n", name, ul(length), ul(end));
    return write ? OVMAPI_BUFSHORT : OVMAPI_E_READ_PAST_IMAGE;
  }
  // The index is used to address bytes inside header, so a value such as -1 or 8 must be stopped
  // before the directory word is read.
  if (index < 0 || index >= kDirEntries) {
    LogMsg(kLogError, "%s() bad directory index %d\r\n", name, index);
    return OVMAPI_EEPROM_CORRUPTED;
  }
  // With index 2 the word is taken from header byte 0x34. If it holds 0x12000 and offset is 0x10,
  // the access starts at NVRAM address 0x12010.
  const uint64_t address =
      static_cast<uint64_t>(be32(header + kDirectory + kDirEntrySize * index + 8)) + offset;
  // The sum is made in 64 bits, and the test covers the end as well as the start, so the cast to
  // 32 bits below loses nothing.
  if (address + length > UINT32_MAX) {
    LogMsg(kLogError, "%s() image offset 0x%llX is out of range\r\n", name,
           static_cast<unsigned long long>(address));
    return OVMAPI_EEPROM_CORRUPTED;
  }
  const uint32_t at = static_cast<uint32_t>(address);
  if (write) {
    LogMsg(kLogInfo, "%s() writing APE data ...\r\n", name);
    // A failure of the EEPROM path is logged here with its number and then returned unchanged to
    // in_diag().
    rc = KQWriteEeprom(r, at, buffer, length);
    if (rc != 0)
      LogMsg(kLogError, "%s() KQWriteEeprom() failed to write APE data%lu\r\n", name, ul(rc));
  } else {
    LogMsg(kLogInfo, "%s() reading APE data ...\r\n", name);
    rc = KQReadEeprom(r, at, buffer, length);
    if (rc != 0)
      LogMsg(kLogError, "%s() KQReadEeprom() failed to read APE data%lu\r\n", name, ul(rc));
  }
  return rc;
}

// Creates an image by writing length zero bytes under the given directory type. The content is
// filled in later through access_image(), which can only write inside the length chosen here.
uint32_t create_image(const char* name, uint32_t type, uint32_t handle, uint32_t length) {
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = begin(name, handle, &held, &copy);
  if (rc != 0) return rc;
  if (!branded(copy)) return not_supported(name);
  if (length % 4 != 0) {
    LogMsg(kLogError, "%s() length %lu is not aligned\r\n", name, ul(length));
    return OVMAPI_INVALID_PARAMETER;
  }
  // Needed for both image types here, whereas access_image() and image_size() ask for it only when
  // their needs_up argument is set.
  if ((rc = RequireInterfaceUp(name, copy)) != 0) return rc;
  return in_diag(name, handle, held, [&]() -> uint32_t {
    // calloc() may return null for a size of zero, which would look like a lack of memory. One
    // byte is allocated in that case, while DirWrite() is still given the length 0.
    uint8_t* bytes = static_cast<uint8_t*>(calloc(length ? length : 1, 1));
    if (!bytes) {
      LogMsg(kLogError, "%s() calloc() failed, len %lu\r\n", name, ul(length));
      return OVMAPI_MEMALLOC;
    }
    uint32_t status = DirWrite(&copy, type, bytes, length, 0, 0, 0);
    // The buffer is freed before the status is returned, whether or not DirWrite() succeeded.
    free(bytes);
    return status;
  });
}

// A caller buffer for an image or shared-memory access, at a dword offset.
uint32_t check_aligned_buffer(const char* name, const void* buffer, uint32_t offset) {
  // Only the pointer and the offset are judged here. Rules on the length differ between the
  // callers and stay with them.
  if (!buffer) return refuse(name, "pBuf == NULL");
  if (offset % 4 != 0) {
    LogMsg(kLogError, "%s() offset %lu is not aligned\r\n", name, ul(offset));
    return OVMAPI_INVALID_PARAMETER;
  }
  return 0;
}

// Common path of the four calls that read or write the data and web-data images. The arguments and
// the adapter are checked before diagnostic mode; the bounds are checked inside it, because the
// image length has to be read from the device first.
uint32_t access_image(const char* name, uint32_t type, bool write, bool needs_up,
                      uint32_t handle, uint32_t offset, void* buffer, uint32_t length) {
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = begin(name, handle, &held, &copy);
  if (rc != 0) return rc;
  if ((rc = check_aligned_buffer(name, buffer, offset)) != 0) return rc;
  if (!branded(copy)) return not_supported(name);
  // The web-data calls set needs_up and the data calls do not. When it is false the interface
  // state is not asked for at all.
  if (needs_up && (rc = RequireInterfaceUp(name, copy)) != 0) return rc;
  // Capturing by reference is sound because in_diag() runs the callable before it returns, while
  // copy and the arguments are still alive.
  return in_diag(name, handle, held, [&]() {
    return image_access(name, &copy, type, write, offset, static_cast<uint8_t*>(buffer), length);
  });
}

// Reports the length of an image. A missing image is no error: the call succeeds and stores 0.
uint32_t image_size(const char* name, uint32_t type, bool needs_up, uint32_t handle,
                    uint32_t* length) {
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = begin(name, handle, &held, &copy);
  if (rc != 0) return rc;
  if (!length) return refuse(name, "pLen == NULL");
  if (!branded(copy)) return not_supported(name);
  if (needs_up && (rc = RequireInterfaceUp(name, copy)) != 0) return rc;
  return in_diag(name, handle, held, [&]() {
    uint8_t header[kHeaderArea] = {};
    uint32_t found = 0;
    int index = -1;
    uint32_t status = image_length(&copy, type, &found, header, &index);
    // The caller's variable is written only on success, so it keeps its old value after a failure.
    if (status == 0) *length = found;
    return status;
  });
}

// Uses lookup() rather than begin(), as the two key words are read without diagnostic mode.
uint32_t otp_keys(uint32_t handle, uint32_t* first, uint32_t* second) {
  const char* name = "OVmapiGetMgmtOTPKeys";
  LogMsg(kLogInfo, "Enter %s()\r\n", name);
  ADAPTER_INFO copy;
  uint32_t rc = lookup(name, handle, &copy);
  if (rc != 0) return rc;
  // Both pointers are required; a caller that wants one key must still supply room for the other.
  if (!first || !second) return refuse(name, "pKey == NULL");
  if (!branded(copy)) return not_supported(name);
  // The first key goes straight into the caller's variable. If the second read then fails, the
  // first may already have been stored, so neither should be used unless the status is 0.
  rc = ReadAPE(&copy, kApeKeyFirst, first);
  if (rc == 0) rc = ReadAPE(&copy, kApeKeySecond, second);
  log_result(name, rc);
  return rc;
}

uint32_t processors(uint32_t handle, uint32_t* bits) {
  const char* name = "OVmapiGetMgmtProcessors";
  LogMsg(kLogInfo, "Enter %s()\r\n", name);
  // Tested before the handle is looked up, so a null pointer is reported even when the handle is
  // invalid too.
  if (!bits) return refuse(name, "pMgmtProcessors == NULL");
  ADAPTER_INFO copy;
  uint32_t rc = lookup(name, handle, &copy);
  if (rc != 0) return rc;
  *bits = 0;
  // The bits have been cleared by now, so an adapter of another family leaves 0 in the caller's
  // variable along with the error.
  if (!is_2130(copy)) return not_supported(name);
  if (IsASFPossible(&copy)) {
    // An ASF-capable adapter without legacy boot code ends here with success and no bits at all;
    // the ASIC and APE tests below are not reached.
    if (!IsLegacyBootCode(&copy)) {
      LogMsg(kLogInfo, "%s() non legacy NVRAM\r\n", name);
      log_result(name, 0);
      return 0;
    }
    *bits |= OVMAPI_MGMT_CPU_ASF;
  }
  // The shift drops the low 12 bits of the chip id, so 0x2100 gives 2 and sets the bit, while
  // 0x3100 gives 3 and does not.
  const uint32_t asic = copy.chip_rev_id >> 12;
  if (asic == 1 || asic == 2) *bits |= OVMAPI_MGMT_CPU_ASIC_1_2;
  // On this path a non-legacy NVRAM only withholds the APE bit; an ASIC bit set above stays.
  if (HasAPE(&copy)) {
    if (IsLegacyBootCode(&copy))
      *bits |= OVMAPI_MGMT_CPU_APE;
    else
      LogMsg(kLogInfo, "%s() non legacy NVRAM\r\n", name);
  }
  log_result(name, 0);
  return 0;
}

// Reads a dword-aligned window of the shared memory. Offset and length must both be multiples of
// 4, and the interface need not be up.
uint32_t shared_mem(uint32_t handle, uint32_t offset, void* buffer, uint32_t length) {
  const char* name = "OVmapiGetMgmtSharedMem";
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = begin(name, handle, &held, &copy);
  if (rc != 0) return rc;
  if ((rc = check_aligned_buffer(name, buffer, offset)) != 0) return rc;
  if (length % 4 != 0) {
    LogMsg(kLogError, "%s() uBufLen %lu is not aligned\r\n", name, ul(length));
    return OVMAPI_INVALID_PARAMETER;
  }
  // Summed in 64 bits: offset 0xFFFFFFFC with length 8 gives 0x100000004 and is refused, where a
  // 32-bit sum would wrap to 4 and pass.
  const uint64_t end = static_cast<uint64_t>(offset) + length;
  if (end > OVMAPI_MGMT_SHARED_MEM_SIZE) {
    LogMsg(kLogError, "%s() uOffset + uBufLen is out of 4k range, 0x%08lX\r\n", name, ul(end));
    return OVMAPI_INVALID_PARAMETER;
  }
  // Asks for the APE only, not for a branded part, so this call accepts more adapters than the
  // image calls do.
  if (!with_ape(copy)) return not_supported(name);
  return in_diag(name, handle, held, [&]() -> uint32_t {
    int got = ReadTsxBAR1(&copy, kSharedMemBase + offset, static_cast<uint8_t*>(buffer), length);
    // ReadTsxBAR1() signals success with 1, not 0. Its other results are no API status, so they
    // are logged and replaced by OVMAPI_E_QUERY_FAILED.
    if (got != 1) {
      LogMsg(kLogError, "%s() ReadTsxBAR1() failed %lu\r\n", name, ul(static_cast<uint32_t>(got)));
      return OVMAPI_E_QUERY_FAILED;
    }
    return 0;
  });
}

// Writes the configuration in a fixed order: read the NVRAM header, note the enable state, write
// the new image and, on unbranded parts, commit the noted state again.
uint32_t set_config(uint32_t handle, void* buffer, uint32_t length) {
  const char* name = "OVmapiSetMgmtConfig";
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = begin(name, handle, &held, &copy);
  if (rc != 0) return rc;
  if (!buffer) return refuse(name, "pBuf == NULL");
  // A zero length succeeds before the adapter is judged, so it returns 0 even on an unsupported
  // one. A null buffer has already been refused, whatever the length.
  if (length == 0) {
    LogMsg(kLogInfo, "%s() nothing to write, uBufLen %ld\r\n", name, 0L);
    return 0;
  }
  if (!mgmt_capable(copy)) return not_supported(name);
  if ((rc = RequireInterfaceUp(name, copy)) != 0) return rc;
  return in_diag(name, handle, held, [&]() -> uint32_t {
    uint8_t header[kHeaderArea] = {};
    // Fills header, which both GetMgmtEnableState() and CommitMgmtEnableState() work from, so it
    // has to come first.
    uint32_t status = GetNvramAsfReady(&copy, header, 1);
    if (status != 0) {
      LogMsg(kLogError, "%s() GetNvramAsfReady() failed %lu\r\n", name, ul(status));
      return status;
    }
    // The state is taken before the configuration is written, so that the commit below puts back
    // what was in force earlier.
    uint32_t state = 0;
    if ((status = GetMgmtEnableState(&copy, header, &state)) != 0) {
      LogMsg(kLogError, "%s() GetMgmtEnableState() failed %lu\r\n", name, ul(status));
      return status;
    }
    if ((status = SetMgmtCfg(&copy, static_cast<const uint8_t*>(buffer), length)) != 0) {
      LogMsg(kLogError, "%s() SetMgmtCfg() failed %lu\r\n", name, ul(status));
      return status;
    }
    // The branded parts take a new configuration without a restart.
    if (!IsSolvane(&copy)) {
      // A failure here becomes the result of the whole call although SetMgmtCfg() has already
      // succeeded.
      status = CommitMgmtEnableState(&copy, state, header);
      if (status != 0)
        LogMsg(kLogError, "%s() CommitMgmtEnableState() failed %lu\r\n", name, ul(status));
    }
    return status;
  });
}

// Reads the configuration into the caller's buffer. The length goes to GetMgmtCfg() as given, with
// no shortcut for zero and no need for the interface to be up.
uint32_t get_config(uint32_t handle, void* buffer, uint32_t length) {
  const char* name = "OVmapiGetMgmtConfig";
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = begin(name, handle, &held, &copy);
  if (rc != 0) return rc;
  if (!buffer) return refuse(name, "pBuf == NULL");
  if (!mgmt_capable(copy)) return not_supported(name);
  return in_diag(name, handle, held,
                 [&]() { return GetMgmtCfg(&copy, static_cast<uint8_t*>(buffer), length); });
}

uint32_t config_length(uint32_t handle, uint32_t* length) {
  const char* name = "OVmapiGetMgmtConfigLength";
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = begin(name, handle, &held, &copy);
  if (rc != 0) return rc;
  if (!length) return refuse(name, "pLen == NULL");
  if (!mgmt_capable(copy)) return not_supported(name);
  return in_diag(name, handle, held, [&]() {
    uint8_t header[kHeaderArea] = {};
    uint32_t found = 0;
    // GetMgmtCfgLen() also reports where the image was found; only the length is passed on to the
    // caller.
    int index = -1, is_ape = 0;
    uint32_t status = GetMgmtCfgLen(&copy, &found, header, &index, &is_ape);
    if (status == 0) *length = found;
    return status;
  });
}

uint32_t assert_event(uint32_t handle, uint8_t a, uint8_t b, uint8_t c, void* message,
                      uint32_t length) {
  const char* name = "OVmapiAssertMgmtEvent";
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = begin(name, handle, &held, &copy);
  if (rc != 0) return rc;
  // A null message is accepted when the length is 0, which makes an event without a message
  // possible.
  if (length != 0 && !message) return refuse(name, "pMsg == NULL");
  if (!branded(copy)) return not_supported(name);
  // Checked before diagnostic mode is entered, so the adapter is not taken when there is no
  // running firmware to receive the event.
  if (!IsAPERunning(&copy)) {
    LogMsg(kLogError, "%s() mgmt FW not running\r\n", name);
    return OVMAPI_E_MFW_NOT_RUNNING;
  }
  if ((rc = RequireInterfaceUp(name, copy)) != 0) return rc;
  return in_diag(name, handle, held, [&]() -> uint32_t {
    // The length is judged only once diagnostic mode is entered, so the firmware and interface
    // errors take precedence. The status also differs from the OVMAPI_INVALID_PARAMETER that
    // shared_mem() gives for an unaligned length.
    if (length % 4 != 0) {
      LogMsg(kLogError, "%s() message length %lu is not aligned\r\n", name, ul(length));
      return OVMAPI_E_NOT_DWORD_ALIGNED;
    }
    return SendApeEvent(&copy, a, b, c, static_cast<const uint8_t*>(message), length);
  });
}

// The tests both enable-state calls make before diagnostic mode.
uint32_t enable_state_front(const char* name, ADAPTER_INFO& copy) {
  if (!mgmt_capable(copy)) return not_supported(name);
  // A capable adapter is still refused when its boot code is not legacy, with the same status as
  // an unsupported one; only the log tells them apart.
  if (!IsLegacyBootCode(&copy)) {
    LogMsg(kLogError, "%s() non legacy NVRAM\r\n", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  return RequireInterfaceUp(name, copy);
}

uint32_t set_enable_state(uint32_t handle, uint32_t state) {
  const char* name = "OVmapiSetMgmtEnableState";
  uint32_t held = 0;
  ADAPTER_INFO copy;
  uint32_t rc = begin(name, handle, &held, &copy);
  if (rc != 0) return rc;
  if ((rc = enable_state_front(name, copy)) != 0) return rc;
  return in_diag(name, handle, held, [&]() -> uint32_t {
    uint8_t header[kHeaderArea] = {};
    // The commit below needs the header read here, so a failed read ends the call before the state
    // is changed.
    uint32_t status = GetNvramAsfReady(&copy, header, 1);
    if (status != 0) {
      LogMsg(kLogError, "%s() GetNvramAsfReady() failed %lu\r\n", name, ul(status));
      return status;
    }
    status = CommitMgmtEnableState(&copy, state, header);
    if (status != 0)
      LogMsg(kLogError, "%s() CommitMgmtEnableState() failed %lu\r\n", name, ul(status));
    return status;
  });
}

// Keeps its own sequence instead of in_diag(), because the state is worked out from the header
// after the diagnostic scope has ended.
uint32_t get_enable_state(uint32_t handle, uint32_t* state) {
  const char* name = "OVmapiGetMgmtEnableState";
  LogMsg(kLogInfo, "Enter %s()\r\n", name);
  if (!state) return refuse(name, "pState == NULL");
  uint32_t held = 0;
  ADAPTER_INFO copy;
  // Called directly rather than through begin(), which would log the entry line a second time.
  uint32_t rc = LookupForDiag(name, handle, &held, &copy);
  if (rc != 0) return rc;
  if ((rc = enable_state_front(name, copy)) != 0) return rc;
  uint8_t header[kHeaderArea] = {};
  {
    // The inner block limits diagnostic mode to the NVRAM read. The header outlives it because it
    // is declared outside.
    DiagScope diag(handle);
    if ((rc = EnterDiag(name, diag, held)) != 0) return rc;
    rc = GetNvramAsfReady(&copy, header, 1);
  }
  if (rc != 0) {
    LogMsg(kLogError, "%s() GetNvramAsfReady() failed %lu\r\n", name, ul(rc));
    return rc;
  }
  uint32_t found = 0;
  rc = GetMgmtEnableState(&copy, header, &found);
  // Stored only on success, so a failed call leaves the caller's variable alone.
  if (rc == 0) *state = found;
  log_result(name, rc);
  return rc;
}

}  // namespace

// No exception may leave the library.
#define ORVN_GUARDED(body) \
  try {                    \
    return body;           \
  } catch (...) {          \
    return OVMAPI_E_GENERIC; \
  }

uint32_t OVmapiGetMgmtOTPKeys(uint32_t handle, uint32_t* first, uint32_t* second) {
  // The commas stand inside the call's own parentheses, so the macro still sees a single argument.
  // The same holds for the wrappers below.
  ORVN_GUARDED(otp_keys(handle, first, second))
}

uint32_t OVmapiGetMgmtProcessors(uint32_t handle, uint32_t* bits) {
  ORVN_GUARDED(processors(handle, bits))
}

uint32_t OVmapiCreateMgmtWebData(uint32_t handle, uint32_t length) {
  ORVN_GUARDED(create_image("OVmapiCreateMgmtWebData", kImageMgmtWebData, handle, length))
}

uint32_t OVmapiSetMgmtWebData(uint32_t handle, uint32_t offset, void* buffer, uint32_t length) {
  // The two flags are write and needs_up, in that order; swapping them would compile without
  // complaint.
  ORVN_GUARDED(access_image("OVmapiSetMgmtWebData", kImageMgmtWebData, true, true, handle,
                            offset, buffer, length))
}

uint32_t OVmapiGetMgmtWebData(uint32_t handle, uint32_t offset, void* buffer, uint32_t length) {
  ORVN_GUARDED(access_image("OVmapiGetMgmtWebData", kImageMgmtWebData, false, true, handle,
                            offset, buffer, length))
}

uint32_t OVmapiGetMgmtWebDataLength(uint32_t handle, uint32_t* length) {
  ORVN_GUARDED(image_size("OVmapiGetMgmtWebDataLength", kImageMgmtWebData, true, handle, length))
}

uint32_t OVmapiCreateMgmtData(uint32_t handle, uint32_t length) {
  ORVN_GUARDED(create_image("OVmapiCreateMgmtData", kImageMgmtData, handle, length))
}

uint32_t OVmapiSetMgmtData(uint32_t handle, uint32_t offset, void* buffer, uint32_t length) {
  // Passes false for needs_up, so data can be written while the interface is down, although
  // creating the image requires it to be up.
  ORVN_GUARDED(access_image("OVmapiSetMgmtData", kImageMgmtData, true, false, handle, offset,
                            buffer, length))
}

uint32_t OVmapiGetMgmtData(uint32_t handle, uint32_t offset, void* buffer, uint32_t length) {
  ORVN_GUARDED(access_image("OVmapiGetMgmtData", kImageMgmtData, false, false, handle, offset,
                            buffer, length))
}

uint32_t OVmapiGetMgmtDataLength(uint32_t handle, uint32_t* length) {
  ORVN_GUARDED(image_size("OVmapiGetMgmtDataLength", kImageMgmtData, false, handle, length))
}

uint32_t OVmapiGetMgmtSharedMem(uint32_t handle, uint32_t offset, void* buffer, uint32_t length) {
  ORVN_GUARDED(shared_mem(handle, offset, buffer, length))
}

uint32_t OVmapiSetMgmtConfig(uint32_t handle, void* buffer, uint32_t length) {
  ORVN_GUARDED(set_config(handle, buffer, length))
}

uint32_t OVmapiGetMgmtConfig(uint32_t handle, void* buffer, uint32_t length) {
  ORVN_GUARDED(get_config(handle, buffer, length))
}

uint32_t OVmapiGetMgmtConfigLength(uint32_t handle, uint32_t* length) {
  ORVN_GUARDED(config_length(handle, length))
}

uint32_t OVmapiAssertMgmtEvent(uint32_t handle, unsigned char a, unsigned char b,
                               unsigned char c, void* message, uint32_t length) {
  ORVN_GUARDED(assert_event(handle, a, b, c, message, length))
}

uint32_t OVmapiSetMgmtEnableState(uint32_t handle, uint32_t state) {
  ORVN_GUARDED(set_enable_state(handle, state))
}

uint32_t OVmapiGetMgmtEnableState(uint32_t handle, uint32_t* state) {
  ORVN_GUARDED(get_enable_state(handle, state))
}
