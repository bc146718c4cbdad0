/*
 * Finds tables that firmware left in physical memory and applies them to the adapter records.
 * CheckIscsiBoot maps a window and search_ibft keeps a checked copy of the boot table in tsmapi;
 * SetIscsiBootFlagsForDevice compares the addresses in that copy with an adapter's, so
 * CheckIscsiBoot has to run first. Where memory cannot be opened and no copy exists, the flags
 * come from the family's boot-agent settings through upper_calls. GetSlotNumber scans a second
 * window for the interrupt routing table and numbers the adapters in tsmapi.phy_list.
 */
#include "host/firmware_tables.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/mgmt_log.h"
#include "host/upper_calls.h"
#include "host/tsmapi.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kIbftHeaderSize = 48;
constexpr uint32_t kIbftMinLength = 64;  // header and control structure
// Counted from the start of a NIC structure, not of the table. The six address bytes from 90 end
// at 96, which gives the minimum size below.
constexpr uint32_t kIbftNicMacOffset = 90;
constexpr uint32_t kIbftNicMinSize = 96;  // through the MAC address
// Cleared as a group before new flags are set, so a record never keeps a boot type from an earlier
// pass.
constexpr uint32_t kBootFlags = kBootDeviceFlag | kBootBiftFlag | kBootIbftFlag | kBootFbftFlag;

// Put together byte by byte, so table fields may lie at odd addresses and the host's byte order
// does not matter.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The sum wraps at 256. A table is accepted when all its bytes, its checksum byte included, add up
// to 0: 0xF0 + 0x10 gives 0, for instance.
uint8_t Sum(const uint8_t* p, uint64_t n) {
  uint8_t s = 0;
  for (uint64_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
  return s;
}

// Copies the window, so the callers' scans do not depend on the mapping. A failed read becomes
// EIO, which IsMemDeviceUnavailable does not count as a missing device.
bool ReadWindow(uint64_t base, uint64_t size, std::vector<uint8_t>& bytes, int& err) {
  auto win = platform::current().map_physical(base, size, false, err);
  if (!win) return false;
  bytes.assign(size, 0);
  if (!win->read_bytes(0, bytes.data(), size)) {
    err = EIO;
    return false;
  }
  return true;
}

// Maps a single byte as a probe. Failures other than a missing or forbidden device still count as
// "opens".
bool MemDeviceOpens() {
  int err = 0;
  auto win = platform::current().map_physical(kIbftWindowBase, 1, false, err);
  return win || !IsMemDeviceUnavailable(err);
}

// A family's boot-agent settings through the back-end's call; 1 (not read)
// before the management API handed it down.
uint32_t uba_cfg(uint32_t (*read)(ADAPTER_INFO*, OV_UBA_PARAMS*), ADAPTER_INFO* record,
                 OV_UBA_PARAMS* params) {
  return read ? read(record, params) : 1;
}

// The boot protocol from the family's boot-agent settings (version 3).
uint32_t BootProtocol(ADAPTER_INFO* record) {
  // The back-end gets a zeroed, aligned 256-byte block whose first word names the record version.
  // An unknown family or a failed read yields protocol 0, which sets no boot flag.
  alignas(8) uint8_t params[256] = {};
  uint32_t version = 3;
  std::memcpy(params, &version, sizeof version);
  auto* p = reinterpret_cast<OV_UBA_PARAMS*>(params);
  uint32_t rc = 0;
  switch (record->adapter.nic_type) {
    case OVMAPI_NIC_483XX:
      rc = uba_cfg(upper_calls.uba_cfg_483xx, record, p);
      if (rc) LogMsg(4, "OVmapiGetUBAParams() Get483XXUbaCfg() failed (%lu)\r\n",
                     static_cast<unsigned long>(rc));
      break;
    case OVMAPI_NIC_46020:
      rc = uba_cfg(upper_calls.uba_cfg_46020, record, p);
      if (rc) LogMsg(4, "OVmapiGetUBAParams() Get46020UbaCfg() failed (%lu)\r\n",
                     static_cast<unsigned long>(rc));
      break;
    case OVMAPI_NIC_3410:
      rc = uba_cfg(upper_calls.uba_cfg_3410, record, p);
      if (rc) LogMsg(4, "OVmapiGetUBAParams() Get3410UbaCfg() failed (%lu)\r\n",
                     static_cast<unsigned long>(rc));
      break;
    default:
      return 0;
  }
  // The boot protocol is the record's third word.
  return rc ? 0 : Le32(params + 8);
}

}  // namespace

// These errors mean the device is absent or forbidden. CheckIscsiBoot then reports success without
// a table, while other errors give 28.
bool IsMemDeviceUnavailable(int err) {
  return err == ENOENT || err == EACCES || err == EPERM || err == ENXIO || err == ENODEV;
}

// Returns 0 whether or not a table was found, and 1 only when the copy cannot be allocated;
// tsmapi.ibft_loc tells the difference. The loop bound keeps 48 bytes readable at each step,
// enough for the signature, length and revision.
uint32_t search_ibft(const uint8_t* window, uint64_t length) {
  if (!window) return 0;
  for (uint64_t p = 0; p + kIbftHeaderSize <= length; p += 4) {
    const uint8_t* t = window + p;
    if (std::memcmp(t, "iBFT", 4) != 0 && std::memcmp(t, "BIFT", 4) != 0 &&
        std::memcmp(t, "fBFT", 4) != 0)
      continue;
    if (t[8] != 1) continue;
    uint64_t tlen = Le32(t + 4);
    // A table must hold its header and control structure, and lie inside
    // the window.
    if (tlen < kIbftMinLength || p + tlen >= length) continue;
    if (Sum(t, tlen) != 0) continue;
    // Allocated with malloc because the global is released with free. The former table is freed
    // only once the new copy is complete.
    auto* copy = static_cast<uint8_t*>(std::malloc(tlen));
    if (!copy) return 1;
    std::memcpy(copy, t, tlen);
    LogMsg(1, "search_ibft: allocated buffer at %p of length 0x%x\n", static_cast<void*>(copy),
           static_cast<unsigned>(tlen));
    std::free(tsmapi.ibft_loc);
    tsmapi.ibft_loc = copy;
    tsmapi.ibft_len = static_cast<uint32_t>(tlen);
    return 0;
  }
  return 0;
}

uint32_t CheckIscsiBoot() {
  LogMsg(1, "CheckIscsiBoot: enter\n");
  // Dropped before the scan, so a failed scan leaves no table from an earlier call.
  std::free(tsmapi.ibft_loc);
  tsmapi.ibft_loc = nullptr;
  tsmapi.ibft_len = 0;
  uint32_t ret = 0;
  try {
    std::vector<uint8_t> low;
    int err = 0;
    if (!ReadWindow(kIbftWindowBase, kIbftWindowSize, low, err)) {
      if (IsMemDeviceUnavailable(err)) {
        LogMsg(1, "CheckIscsiBoot: Unable to open /dev/mem\n");
        LogMsg(1, "CheckIscsiBoot: errno = %d, errmsg = %s\n", err, strerror(err));
        ret = 0;
      } else {
        LogMsg(1, "CheckIscsiBoot: Unable to do mmap()\n");
        ret = 28;
      }
    } else {
      ret = search_ibft(low.data(), low.size());
    }
  } catch (...) {
    ret = 1;
  }
  LogMsg(1, "CheckIscsiBoot: exit, tsmapi.ibft_loc = %p, uRet = 0x%x\n",
         static_cast<void*>(tsmapi.ibft_loc), ret);
  return ret;
}

void SetIscsiBootFlagsForDevice(ADAPTER_INFO* record) {
  if (!record) return;
  const uint8_t* ibft = tsmapi.ibft_loc;
  // A copy already held is enough, even if memory cannot be opened now.
  if (!MemDeviceOpens() && !ibft) {
    LogMsg(1, "SetIscsiBootFlagsForDevice: /dev/mem access not allowed\n");
    record->supported_flag &= ~kBootFlags;
    uint32_t protocol = BootProtocol(record);
    // Protocol 4 selects the iBFT flag and 5 the fBFT flag; other values leave all the boot flags
    // clear.
    if (protocol == 4) record->supported_flag |= kBootDeviceFlag | kBootIbftFlag;
    else if (protocol == 5) record->supported_flag |= kBootDeviceFlag | kBootFbftFlag;
    LogMsg(1, "SetIscsiBootFlagsForDevice: /dev/mem access not allowed RETURN\n");
    return;
  }
  // The six bytes compared start at the third byte of the field.
  const uint8_t* mac = record->iscsi_mac_addr + 2;
  LogMsg(1, "SetIscsiBootFlagsForDevice: /dev/mem access allowed\n");
  LogMsg(1,
         "SetIscsiBootFlagsForDevice: Adapter iSCSI MAC address = 0x%2.2x, 0x%2.2x, 0x%2.2x, "
         "0x%2.2x, 0x%2.2x, 0x%2.2x\n",
         mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  record->supported_flag &= ~kBootFlags;
  uint32_t len = tsmapi.ibft_len;
  if (!ibft || len < kIbftMinLength) {
    LogMsg(1, "Unable to locate iBFT region\n");
    return;
  }
  LogMsg(1, "locate ibft_loc = 0x%x\n",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(ibft)));
  LogMsg(1, "signature = 0x%2.2x, 0x%2.2x, 0x%2.2x, 0x%2.2x\n", ibft[0], ibft[1], ibft[2],
         ibft[3]);
  LogMsg(1, "Length = 0x%x, Revision = 0x%x\n", Le32(ibft + 4), ibft[8]);
  const uint8_t* control = ibft + kIbftHeaderSize;
  LogMsg(1, "Control: Structure ID = 0x%x, Version = 0x%x, Length = 0x%x, Index = 0x%x\n",
         control[0], control[1], Le16(control + 2), control[4]);
  // These are bytes 58-59 and 62-63 of the table, which is why 64 is the smallest length accepted
  // above. Both offsets count from the start of the table.
  uint16_t offsets[2] = {Le16(control + 10), Le16(control + 14)};
  LogMsg(1, "nic0_offset = 0x%x, nic1_offset = 0x%x\n", offsets[0], offsets[1]);
  bool matched = false;
  for (int i = 0; i < 2; ++i) {
    // Offset 0 marks an absent NIC. An offset of 200 needs a table of at least 296 bytes.
    uint32_t off = offsets[i];
    // A NIC structure must lie inside the table, up to its MAC address.
    if (off == 0 || static_cast<uint64_t>(off) + kIbftNicMinSize > len) continue;
    const uint8_t* nic = ibft + off;
    const uint8_t* nmac = nic + kIbftNicMacOffset;
    LogMsg(1, "NIC%d: Structure ID = 0x%x, Version = 0x%x, Length = 0x%x, Index = 0x%x\n", i,
           nic[0], nic[1], Le16(nic + 2), nic[4]);
    LogMsg(1,
           "NIC%d: MAC address = 0x%2.2x, 0x%2.2x, 0x%2.2x, 0x%2.2x, 0x%2.2x, 0x%2.2x\n", i,
           nmac[0], nmac[1], nmac[2], nmac[3], nmac[4], nmac[5]);
    if (std::memcmp(nmac, mac, 6) == 0) matched = true;
  }
  if (!matched) return;
  record->supported_flag |= kBootDeviceFlag;
  // The signature of the copied table decides which type flag joins the general boot flag.
  if (std::memcmp(ibft, "iBFT", 4) == 0) record->supported_flag |= kBootIbftFlag;
  else if (std::memcmp(ibft, "BIFT", 4) == 0) record->supported_flag |= kBootBiftFlag;
  else if (std::memcmp(ibft, "fBFT", 4) == 0) record->supported_flag |= kBootFbftFlag;
}

// Returns 1 once a valid routing table was found, even if no adapter matches an entry. On 0 the
// slot numbers are left unchanged.
int GetSlotNumber() {
  std::vector<uint8_t> bios;
  int err = 0;
  try {
    if (!ReadWindow(kPirWindowBase, kPirWindowSize, bios, err)) {
      LogMsg(4, "GetSlotNumber() fopen() failed %d %s\n", err, strerror(err));
      return 0;
    }
  } catch (...) {
    return 0;
  }
  const uint8_t* table = nullptr;
  uint32_t size = 0;
  // The table starts on a 16-byte boundary, and its header takes 32 bytes.
  for (uint64_t off = 0; off + 32 <= bios.size(); off += 16) {
    const uint8_t* t = bios.data() + off;
    if (Le32(t) != 0x52495024u || Le16(t + 4) != 0x0100) continue;  // "$PIR", version 1.0
    uint32_t sz = Le16(t + 6);
    // Behind the header come 16-byte entries: a size of 128 holds (128 - 32) / 16 = 6 of them.
    if (sz < 32 || sz % 16 != 0) continue;
    if (off + sz > bios.size()) {
      LogMsg(4, "GetSlotNumber() fread() failed %d %s\n", EIO, strerror(EIO));
      return 0;
    }
    if (Sum(t, sz) != 0) continue;
    table = t;
    size = sz;
    LogMsg(1, "Interrupt Routing Table found at %p\n",
           reinterpret_cast<void*>(static_cast<uintptr_t>(kPirWindowBase + off)));
    break;
  }
  if (!table) {
    LogMsg(4, "GetSlotNumber() Can't find the IRQ table in /proc/kcore\n");
    return 0;
  }
  for (ADAPTER_INFO* rec = tsmapi.phy_list.head; rec; rec = rec->next) {
    rec->slot_number = -1;
    for (uint32_t e = 32; e + 16 <= size; e += 16) {
      const uint8_t* entry = table + e;
      // The device number is in the upper five bits and the function in the lower three: 0xE8 is
      // device 29. The function is not compared, so all ports of one card get the same slot.
      if (entry[0] != rec->bus || static_cast<uint32_t>(entry[1] >> 3) != rec->device) continue;
      // Slot byte 0 stands for a device that is not in a slot, and is stored as -1. The loop goes
      // on, so the last matching entry counts.
      rec->slot_number = entry[14] ? entry[14] : -1;
      LogMsg(1, "%s: slot %d\n", rec->service_name, rec->slot_number);
    }
  }
  return 1;
}
