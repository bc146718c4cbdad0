/*
 * Reads and writes an adapter's EEPROM through its network driver, in requests that carry a
 * 16-byte header and one chunk of data. KQReadEeprom and KQWriteEeprom choose the route:
 * EthtoolGetEeprom or EthtoolSetEeprom when CanDoEthtool agrees, otherwise private_transfer
 * through DoNicIOCTL. GetEepromMaxAccessSize sets the chunk size on both routes, with 0 meaning no
 * access. An ethtool write may first have to lift a write protection held by the partner port,
 * which means entering diagnostic mode there and changing a register, then undoing both in reverse
 * order.
 */
#include "host/nvram_ethtool.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/net_interfaces.h"
#include "host/access.h"
#include "host/upper_calls.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "ovmapi.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kHeader = 16;  // command, magic, offset, length
constexpr uint32_t kFlashRequest = 1024;
constexpr uint32_t kSmallRequest = 16;
constexpr int kBusySends = 10;

// Lays out the front of the kernel's struct ethtool_eeprom, four 32-bit fields in host byte order.
// The block must hold at least 16 bytes; the data follows at kHeader.
void put_header(std::vector<uint8_t>& block, uint32_t cmd, uint32_t magic, uint32_t offset,
                uint32_t len) {
  memcpy(block.data() + 0, &cmd, 4);
  memcpy(block.data() + 4, &magic, 4);
  memcpy(block.data() + 8, &offset, 4);
  memcpy(block.data() + 12, &len, 4);
}

// The partner record of the adapter with this handle, copied under the API lock.
bool copy_partner(uint32_t handle, ADAPTER_INFO* out) {
  ApiLockGuard lock;
  if (!lock.initialized()) return false;
  ADAPTER_INFO self;
  ADAPTER_INFO* live = FindAdapter(handle, tsmapi.phy_list.head, &self);
  // An unknown handle, or an adapter without a partner, returns false and leaves *out unwritten.
  if (!live || !live->partner) return false;
  *out = *live->partner;
  return true;
}

// At most 15, so a copy into a zeroed ifr_name keeps its terminating zero.
size_t name_length(const ADAPTER_INFO* r) { return strnlen(r->service_name, IFNAMSIZ - 1); }

// One EEPROM request on the interface, repeated once on "p" followed by the
// name when the driver does not serve the plain name. A name that leaves
// no room for the prefix gets no repeat. 0 or the errno.
int send_eeprom(const ADAPTER_INFO* r, uint8_t* block) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  size_t n = name_length(r);
  memcpy(ifr.ifr_name, r->service_name, n);
  ifr.ifr_data = reinterpret_cast<char*>(block);
  int rc = platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr);
  // Only EOPNOTSUPP leads to the repeat; other errors are returned as they are. Prefix, name and
  // zero must fit 16 bytes, so 14 characters is the longest name repeated. "eth0" is tried again
  // as "peth0".
  if (rc == EOPNOTSUPP && n + 1 < IFNAMSIZ) {
    ifr.ifr_name[0] = 'p';
    memcpy(ifr.ifr_name + 1, r->service_name, n);
    ifr.ifr_name[n + 1] = '\0';
    rc = platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr);
  }
  return rc;
}

// A transfer must fit the 32-bit offset space of the requests.
bool fits(uint32_t start, uint32_t length) {
  // The sum is taken in 64 bits because in 32 it could wrap and pass. Start 0xFFFFFFF0 with length
  // 16 gives exactly 0x100000000 and fits; length 17 does not.
  return static_cast<uint64_t>(start) + length <= 0x100000000ull;
}

// The old private driver interface: the request goes through DoNicIOCTL;
// an EFAULT answer means the driver's NVRAM lock is held elsewhere.
uint32_t private_transfer(ADAPTER_INFO* r, uint32_t offset, uint8_t* in, const uint8_t* out,
                          uint32_t length, const char* who) {
  // A non-null in selects reading, and out is then not used; otherwise out supplies the bytes to
  // write.
  const bool read = in != nullptr;
  uint32_t access = GetEepromMaxAccessSize(r, length);
  if (length == 0) return 0;
  if (access == 0 || !fits(offset, length)) {
    LogMsg(kLogError, "%s() no EEPROM access for %s", who, r->service_name);
    return OVMAPI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> block(static_cast<size_t>(access) + kHeader);
  for (uint32_t done = 0; done < length;) {
    // The last chunk takes what is left: 40 bytes at an access size of 16 go as 16, 16 and 8.
    uint32_t chunk = length - done < access ? length - done : access;
    int err = 0;
    uint32_t rc = 0;
    // Only EFAULT is retried, with 1 ms between sends, so a held lock is given up after 10 sends
    // and 9 pauses. The block is built anew for each send, as the one before may have changed it.
    for (int send = 1; send <= kBusySends; ++send) {
      if (read) {
        memset(block.data(), 0xFF, block.size());
        put_header(block, ETHTOOL_GEEPROM, 0, offset + done, chunk);
      } else {
        memset(block.data(), 0, block.size());
        put_header(block, ETHTOOL_SEEPROM, 0, offset + done, chunk);
        memcpy(block.data() + kHeader, out + done, chunk);
      }
      ifreq ifr;
      memset(&ifr, 0, sizeof ifr);
      memcpy(ifr.ifr_name, r->service_name, name_length(r));
      ifr.ifr_data = reinterpret_cast<char*>(block.data());
      rc = DoNicIOCTL(r, SIOCETHTOOL, &ifr, &err);
      if (rc == 0 || err != EFAULT) break;
      if (send == kBusySends) {
        LogMsg(kLogError, "%s() return OVMAPI_LOCK_NIC_FAILED", who);
        return OVMAPI_LOCK_NIC_FAILED;
      }
      platform::current().sleep_us(1000);
    }
    if (rc != 0) {
      LogMsg(kLogError,
             read ? "%s() ioctl() %s ETHTOOL_GEEPROM failed! %s"
                  : "%s() ioctl() %s ETHTOOL_SEEPROM failed! %s",
             who, r->service_name, strerror(err));
      // A read passes on the code from DoNicIOCTL, while a write reports OVMAPI_E_REQUEST_FAILED
      // whatever that code was.
      return read ? rc : static_cast<uint32_t>(OVMAPI_E_REQUEST_FAILED);
    }
    if (read) memcpy(in + done, block.data() + kHeader, chunk);
    done += chunk;
    platform::current().sleep_us(1000);
  }
  return 0;
}

// The partner's diagnostic mode through the management API's calls, which
// answer "not initialised" until it has handed them down.
uint32_t enter_diag(uint32_t handle) {
  return upper_calls.enter_diag ? upper_calls.enter_diag(handle)
                                : uint32_t{OVMAPI_OVMAPI_NOT_INITIALIZED};
}

// Has to follow a successful enter_diag, also when the work in between fails.
uint32_t leave_diag(uint32_t handle) {
  return upper_calls.leave_diag ? upper_calls.leave_diag(handle)
                                : uint32_t{OVMAPI_OVMAPI_NOT_INITIALIZED};
}

}  // namespace

// The result is the number of data bytes per request, header not included. On the 3410 and 46020
// the length decides: 16 bytes use the small size, 17 use 1024. The 2130 ignores the length, and
// while no nvram_is_flash_2130 has been handed down it counts as having no flash and gets 16.
uint32_t GetEepromMaxAccessSize(ADAPTER_INFO* r, uint32_t length) {
  switch (r->adapter.nic_type) {
    case OVMAPI_NIC_2130: {
      bool flash = upper_calls.nvram_is_flash_2130 && upper_calls.nvram_is_flash_2130(r);
      LogMsg(kLogError, "GetEepromMaxAccessSize: bFlashDetected = 0x%x, eeprom_type = 0x%x\n",
             flash ? 1u : 0u, r->nvram_type);
      return flash ? kFlashRequest : kSmallRequest;
    }
    case OVMAPI_NIC_3410:
    case OVMAPI_NIC_46020:
      return length <= kSmallRequest ? kSmallRequest : kFlashRequest;
    default:
      // With 0 the transfer functions refuse every length except zero.
      return 0;
  }
}

// When a later chunk fails, the earlier ones have already been copied to buffer, so its content is
// partial on error.
uint32_t EthtoolGetEeprom(ADAPTER_INFO* r, uint32_t start, uint8_t* buffer, uint32_t length) {
  uint32_t access = GetEepromMaxAccessSize(r, length);
  if (length == 0) return 0;
  if (access == 0 || !buffer || !fits(start, length)) {
    LogMsg(kLogError, "EthtoolGetEeprom() no EEPROM access for %s", r->service_name);
    return OVMAPI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> block(static_cast<size_t>(access) + kHeader);
  for (uint32_t done = 0; done < length;) {
    uint32_t chunk = length - done < access ? length - done : access;
    // Bytes the driver does not fill in reach the caller as 0xFF, not as leftovers of the chunk
    // before.
    memset(block.data(), 0xFF, block.size());
    put_header(block, ETHTOOL_GEEPROM, 0, start + done, chunk);
    int rc = send_eeprom(r, block.data());
    if (rc != 0) {
      LogMsg(kLogError,
             "EthtoolGetEeprom() ioctl() %s failed to readat StartAddr=%x offset=%x! %s (%d) ",
             r->service_name, start, start + done, strerror(rc), -1);
      return OVMAPI_E_REQUEST_FAILED;
    }
    memcpy(buffer + done, block.data() + kHeader, chunk);
    done += chunk;
    platform::current().sleep_us(1000);
  }
  return 0;
}

uint32_t EthtoolSetEeprom(ADAPTER_INFO* r, uint32_t start, const uint8_t* data, uint32_t length,
                          uint32_t magic) {
  uint32_t up = 0;
  GetIfconfigInfo(r->service_name, &up);
  // Refused only when both tests fail; a successful interface query or a device in D0 is enough to
  // go on.
  if (!up && !IsDeviceInD0State(r)) {
    LogMsg(kLogError,
           "EthtoolSetEeprom: The device is not up and running, can't access NVRAM through "
           "Ethtool.\r\n");
    return OVMAPI_E_INTERFACE_NOT_UP;
  }
  uint32_t access = GetEepromMaxAccessSize(r, length);
  LogMsg(kLogError, "EthtoolSetEeprom() ioctl() %s,  uStartAddr=%x, len=%u\n", r->service_name,
         start, length);
  if (length != 0 && (access == 0 || !data || !fits(start, length))) {
    LogMsg(kLogError, "EthtoolSetEeprom() no EEPROM access for %s", r->service_name);
    return OVMAPI_INVALID_PARAMETER;
  }

  // The partner port holds the write protection of this EEPROM: lift it
  // for the transfer and put it back whatever happens.
  // A copy of the partner's record, taken under the API lock: r may be a
  // copy whose partner pointer another thread's refresh has freed.
  ADAPTER_INFO partner_copy;
  ADAPTER_INFO* partner = nullptr;
  if (r->nvram_wp_flags == kPartnerWriteProtect && copy_partner(r->handle, &partner_copy))
    partner = &partner_copy;
  uint32_t saved_ctrl = 0;
  if (partner) {
    uint32_t rc = enter_diag(partner->handle);
    if (rc != 0) {
      LogMsg(kLogError, "EthtoolSetEeprom(): OVmapiInitDiag() failed %lu.",
             static_cast<unsigned long>(rc));
      return rc;
    }
    // Read before any change, since the restore after the transfer writes this value back. If the
    // read fails the register is still untouched, and leaving diagnostic mode is all there is to
    // undo.
    if (!KQRegRd(partner, kGrcMiscLocalCtrl, &saved_ctrl)) {
      LogMsg(kLogError, "EthtoolSetEeprom() read GRC_MISC_LOCAL_CTRL failed.");
      leave_diag(partner->handle);
      return OVMAPI_E_REG_READ_FAILED;
    }
    // Clears bit 15, sets bit 12 and keeps the others: 0x8801 becomes 0x1801.
    util_write_LocalCtrl(partner, (saved_ctrl & ~0x8000u) | 0x1000u);
  }

  uint32_t status = 0;
  std::vector<uint8_t> block(static_cast<size_t>(access) + kHeader);
  for (uint32_t done = 0; done < length;) {
    uint32_t chunk = length - done < access ? length - done : access;
    memset(block.data(), 0, block.size());
    put_header(block, ETHTOOL_SEEPROM, magic, start + done, chunk);
    memcpy(block.data() + kHeader, data + done, chunk);
    // Logs only the first and the last chunk, to keep long writes from flooding the log. 3000
    // bytes in chunks of 1024 are logged at offsets 0 and 2048 from the start.
    if (done == 0 || chunk == length - done)
      LogMsg(kLogError, "EthtoolSetEeprom() ioctl() %s offset=%x, uStartAddr=%x, uWriteSize=%u\n",
             r->service_name, start + done, start, chunk);
    int rc = send_eeprom(r, block.data());
    if (rc != 0) {
      LogMsg(kLogError,
             "EthtoolSetEeprom() ioctl() %s failed to writeto StartAddr=%x offset=%x! %s (%d) ",
             r->service_name, start, start + done, strerror(rc), -1);
      // Leaves the loop instead of returning, so that the partner's register and mode are still
      // restored below. Chunks already written stay written.
      status = OVMAPI_E_REQUEST_FAILED;
      break;
    }
    done += chunk;
    platform::current().sleep_us(1000);
  }

  if (partner) {
    // The register goes back while the partner is still in diagnostic mode, so this has to come
    // before leave_diag.
    util_write_LocalCtrl(partner, saved_ctrl);
    uint32_t rc = leave_diag(partner->handle);
    if (rc != 0)
      LogMsg(kLogError, "EthtoolSetEeprom(): OVmapiUnInitDiag() failed %lu.",
             static_cast<unsigned long>(rc));
    // The first failure wins: an error on leaving diagnostic mode is returned only when the
    // transfer itself succeeded.
    if (status == 0) status = rc;
  }
  return status;
}

uint32_t KQReadEeprom(ADAPTER_INFO* r, uint32_t offset, uint8_t* buffer, uint32_t length) {
  if (length != 0 && !buffer) return OVMAPI_INVALID_PARAMETER;
  if (CanDoEthtool(r)) return EthtoolGetEeprom(r, offset, buffer, length);
  // Takes the place of a null buffer, which is allowed only with length 0, because
  // private_transfer recognises a read by a non-null pointer. It returns before touching this
  // byte.
  uint8_t none = 0;
  return private_transfer(r, offset, buffer ? buffer : &none, nullptr, length, "KQReadEeprom");
}

uint32_t KQWriteEeprom(ADAPTER_INFO* r, uint32_t offset, const uint8_t* data, uint32_t length) {
  if (length != 0 && !data) return OVMAPI_INVALID_PARAMETER;
  // The ethtool route sends kEepromWriteMagic in the request header, whereas the private route
  // sends 0.
  if (CanDoEthtool(r)) return EthtoolSetEeprom(r, offset, data, length, kEepromWriteMagic);
  return private_transfer(r, offset, nullptr, data, length, "KQWriteEeprom");
}

uint32_t util_write_LocalCtrl(ADAPTER_INFO* r, uint32_t value) {
  if (!KQRegWr(r, kGrcMiscLocalCtrl, value)) {
    LogMsg(kLogDiag, "util_write_LocalCtrl() write GRC_MISC_LOCAL_CTRL failed");
    return OVMAPI_E_REG_WRITE_FAILED;
  }
  // Gives the register 50 microseconds after a successful write before the caller goes on, for
  // example to the first EEPROM request. A failed write returns without the pause.
  platform::current().sleep_us(50);
  return 0;
}
