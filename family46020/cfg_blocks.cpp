/*
 * Edits configuration blocks of the 10G line in memory and writes them back under a fresh
 * checksum. Fixed blocks are loaded by read_fixed into FixedCopies, changed by NVM offset and
 * stored by write_fixed_block; images found through the directory go through find_image, CfgImage
 * and write_sealed_image. Both routes end in write_in_place, which saves the old bytes, restores
 * them if its write fails, and can add them to an undo list. A caller changing several blocks
 * passes one list throughout and hands it to put_back when a later step fails.
 */
#include "family46020/cfg_blocks.h"

#include <cstring>
#include <vector>

#include "host/family46020_products.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "formats/nvm46020_layout.h"
#include "host/tsmapi.h"

namespace family46020 {

namespace {

uint32_t chip_of(const ADAPTER_INFO* r) { return r->chip_rev_id >> 16; }

uint32_t write_failed(const char* who, uint32_t rc, uint32_t offset) {
  LogMsg(kLogError, "%s() V46020WriteEeprom() return %lu, offset 0x%08lX\r\n", who,
         static_cast<unsigned long>(rc), static_cast<unsigned long>(offset));
  return rc;
}

}  // namespace

uint8_t* FixedCopies::at(uint32_t offset, uint32_t n) {
  return const_cast<uint8_t*>(static_cast<const FixedCopies*>(this)->at(offset, n));
}

// Maps an NVM offset to the copy that holds it, or null when the range is not wholly inside one
// copy. The end is computed in 64 bits: 0xFFFFFFFE plus 4 gives 0x100000002 and fails the test,
// where 32 bits would wrap to 2 and pass.
const uint8_t* FixedCopies::at(uint32_t offset, uint32_t n) const {
  const uint64_t end = uint64_t(offset) + n;
  if (end <= kNvmImageSize) return path0 + offset;
  if (offset >= kPath1NvmImageOffset && end <= uint64_t(kPath1NvmImageOffset) + kPath1NvmImageSize)
    return path1 + (offset - kPath1NvmImageOffset);
  return nullptr;
}

// An offset outside both copies reads as 0, the same as a stored zero, and set_word ignores such
// an offset.
uint32_t FixedCopies::word(uint32_t offset) const {
  const uint8_t* p = at(offset, 4);
  return p ? nvm46020::load_be32(p) : 0;
}

void FixedCopies::set_word(uint32_t offset, uint32_t value) {
  if (uint8_t* p = at(offset, 4)) nvm46020::put_be32(p, value);
}

void FixedCopies::set_bit(uint32_t offset, uint32_t bit, bool on) {
  set_field(offset, 1u << bit, on ? 1u << bit : 0);
}

// The value must already be shifted into the mask's position; bits outside the mask are dropped. A
// word 0x12345678 with mask 0xFF00 and value 0xAB00 becomes 0x1234AB78.
void FixedCopies::set_field(uint32_t offset, uint32_t mask, uint32_t value) {
  set_word(offset, (word(offset) & ~mask) | (value & mask));
}

uint64_t FixedCopies::mac(uint32_t offset) const { return mac48(word(offset), word(offset + 4)); }

uint32_t fail(const char* who, const char* routine, uint32_t rc) {
  LogMsg(kLogError, "%s() %s() failed(%lu)\r\n", who, routine, static_cast<unsigned long>(rc));
  return rc;
}

// Stops at the first port that breaks a limit. One iSCSI and one FCoE function with a weight sum
// of 100 pass; two FCoE functions pass the sum test but fail the second. A weight sum of 0 is
// accepted as well as 100.
uint32_t check_ports(const char* who, const uint32_t iscsi[4], const uint32_t fcoe[4],
                     const uint32_t weight[4], const char* weight_name) {
  for (uint32_t port = 0; port < 4; ++port) {
    // The log numbers ports within a pair, so ports 2 and 3 appear as 0 and 1.
    const unsigned l = port & 1;
    if (iscsi[port] + fcoe[port] > 2) {
      LogMsg(kLogError, "%s() port%u hasmore than 2 iSCSI+FCoE configured (%lu)\r\n", who, l,
             static_cast<unsigned long>(iscsi[port] + fcoe[port]));
    } else if (fcoe[port] > 1) {
      LogMsg(kLogError, "%s() port%u hasmore than 1 FCoE configured (%lu)\r\n", who, l,
             static_cast<unsigned long>(fcoe[port]));
    } else if (weight[port] != 0 && weight[port] != 100) {
      LogMsg(kLogError, "%s() port%u %s is not 100 (%lu)\r\n", who, l, weight_name,
             static_cast<unsigned long>(weight[port]));
    } else {
      continue;
    }
    return OVMAPI_INVALID_PARAMETER;
  }
  return 0;
}

uint32_t w6_or_later(const ADAPTER_INFO* r, const char* who) {
  if (!IsW5(r) && !IsW5_5(r)) return 0;
  LogMsg(kLogError, "%s() only W6 and later chips are supported\r\n", who);
  return OVMAPI_NOT_SUPPORTED_NIC;
}

uint32_t read_fixed(ADAPTER_INFO* r, FixedCopies* c, const char* who) {
  *c = FixedCopies{};
  // Both copies were cleared above, so nothing from an earlier read survives a failure.
  const uint32_t rc = V46020RdTestNVRAM(r, c->path0, c->path1);
  return rc ? fail(who, "V46020RdTestNVRAM", rc) : 0;
}

uint32_t write_bytes(ADAPTER_INFO* r, uint32_t offset, const uint8_t* data, uint32_t n,
                     const char* who) {
  // The write reverses the words of the buffer it is given.
  std::vector<uint8_t> sent(data, data + n);
  const uint32_t rc = V46020WriteEeprom(r, offset, sent.data(), n);
  return rc ? write_failed(who, rc, offset) : 0;
}

// The old bytes are read first, and if that fails nothing is written. Only a successful write
// enters the undo list, since a failed one has already been reversed here.
uint32_t write_in_place(ADAPTER_INFO* r, uint32_t offset, const uint8_t* data, uint32_t n,
                        const char* who, std::vector<Replaced>* undo) {
  std::vector<uint8_t> old(n);
  uint32_t rc = read_bytes(r, offset, old.data(), n, who);
  if (rc != 0) return rc;
  rc = write_bytes(r, offset, data, n, who);
  // A torn write leaves the block part new under its old checksum: the old
  // bytes go back (best effort; the failure is reported either way).
  if (rc != 0)
    write_bytes(r, offset, old.data(), n, who);
  else if (undo)
    undo->push_back({offset, std::move(old)});
  return rc;
}

void put_back(ADAPTER_INFO* r, const std::vector<Replaced>& undo, const char* who) {
  // Newest first matters when one range was written twice: after A, B, C the list holds A then B,
  // and A must be written last. A failed write is logged and the rest still go back.
  for (auto it = undo.rbegin(); it != undo.rend(); ++it)
    write_bytes(r, it->offset, it->bytes.data(), uint32_t(it->bytes.size()), who);
}

uint32_t read_bytes(ADAPTER_INFO* r, uint32_t offset, uint8_t* data, uint32_t n, const char* who) {
  const uint32_t rc = V46020ReadEeprom(r, offset, data, n);
  if (rc != 0)
    LogMsg(kLogError, "%s() V46020ReadEeprom() return %lu, offset 0x%08lX\r\n", who,
           static_cast<unsigned long>(rc), static_cast<unsigned long>(offset));
  return rc;
}

uint32_t write_fixed_block(ADAPTER_INFO* r, FixedCopies* c, uint32_t offset, uint32_t size,
                           const char* who, std::vector<Replaced>* undo) {
  // The pointer leads into c itself, so the new checksum also lands in the caller's copy. The
  // range must lie within one path's copy.
  uint8_t* block = c->at(offset, size);
  if (!block) return OVMAPI_INVALID_PARAMETER;
  nvm46020::seal_block(block, size);
  return write_in_place(r, offset, block, size, who, undo);
}

uint32_t find_image(ADAPTER_INFO* r, uint32_t type, uint32_t length, uint32_t* offset,
                    const char* who, const char* what) {
  uint32_t len = 0;
  const uint32_t rc = Get46020CfgOffsetLen(r, type, offset, &len);
  if (rc != 0) return fail(who, "Get46020CfgOffsetLen", rc);
  // The length must match exactly, so that callers can rely on the fixed field positions of the
  // layout they expect.
  if (len != length) {
    LogMsg(kLogError, "%s() %s is not supported, len(%lu)\r\n", who, what,
           static_cast<unsigned long>(len));
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  return 0;
}

uint32_t write_sealed_image(ADAPTER_INFO* r, uint32_t offset, const uint8_t* data, uint32_t n,
                            const char* who, std::vector<Replaced>* undo) {
  std::vector<uint8_t> image(data, data + n);
  // The data comes without a checksum, and four bytes are added for it: 0x1FC bytes of data write
  // 0x200. The image at the offset must have that room.
  image.resize(uint64_t(n) + 4);
  nvm46020::seal_block(image.data(), image.size());
  return write_in_place(r, offset, image.data(), uint32_t(image.size()), who, undo);
}

uint32_t UpdatePortFeatCfg(ADAPTER_INFO* r, uint8_t* nvm_image, uint8_t* path1_image) {
  // The whole feature block of the path goes in one write: the port's
  // section and the checksum that covers it never part.
  const uint32_t path = r->path_id ? 1 : 0;
  // path1_image begins at kPath1NvmImageOffset, so the NVM address has to be made relative to it;
  // nvm_image begins at 0 and needs no change.
  uint8_t* block = path ? path1_image + (kFeatBlock[1] - kPath1NvmImageOffset)
                        : nvm_image + kFeatBlock[0];
  nvm46020::seal_block(block, kFeatBlockSize);
  return write_in_place(r, kFeatBlock[path], block, kFeatBlockSize, "UpdatePortFeatCfg");
}

// The upper word holds the first two bytes in its low half: 0x0211 and 0x22334455 give 02 11 22 33
// 44 55 and two zero bytes. Higher bits of the upper word are dropped, and mac_words ignores the
// two padding bytes on the way back.
void mac_bytes(uint32_t upper, uint32_t lower, uint8_t out[8]) {
  out[0] = uint8_t(upper >> 8);
  out[1] = uint8_t(upper);
  for (int i = 0; i < 4; ++i) out[2 + i] = uint8_t(lower >> (24 - 8 * i));
  out[6] = out[7] = 0;
}

void mac_words(const uint8_t in[8], uint32_t* upper, uint32_t* lower) {
  *upper = uint32_t(in[0]) << 8 | in[1];
  *lower = uint32_t(in[2]) << 24 | uint32_t(in[3]) << 16 | uint32_t(in[4]) << 8 | in[5];
}

// Unlike a MAC, a name uses all eight bytes, so the high half of the upper word is kept.
void name_bytes(uint32_t upper, uint32_t lower, uint8_t out[8]) {
  nvm46020::put_be32(out, upper);
  nvm46020::put_be32(out + 4, lower);
}

void name_words(const uint8_t in[8], uint32_t* upper, uint32_t* lower) {
  *upper = nvm46020::load_be32(in);
  *lower = nvm46020::load_be32(in + 4);
}

uint32_t CfgImage::get(uint32_t at) const {
  // The sum is done in 64 bits so that an offset near the top of the range cannot wrap past the
  // size test. Outside the image a read gives 0, and put does nothing.
  return uint64_t(at) + 4 <= bytes_.size() ? nvm46020::load_be32(bytes_.data() + at) : 0;
}

void CfgImage::put(uint32_t at, uint32_t value) {
  if (uint64_t(at) + 4 <= bytes_.size()) nvm46020::put_be32(bytes_.data() + at, value);
}

void CfgImage::set_pair(uint32_t f, Addr a, uint32_t up, uint32_t low) {
  put(field(f, a), up);
  put(field(f, a) + 4, low);
}

void CfgImage::set_mac(uint32_t f, Addr a, uint64_t mac) {
  uint32_t up, low;
  split_mac(mac, &up, &low);
  set_pair(f, a, up, low);
}

// Builds a name from the function's storage MAC, which must therefore be set first. For
// 02:11:22:33:44:55 the upper word is the mark combined with 0x0211 and the lower word is
// 0x22334455.
void CfgImage::set_name(uint32_t f, Addr a, uint32_t mark) {
  set_pair(f, a, mark | (upper(f, Addr::kFcoe) & 0xFFFF), lower(f, Addr::kFcoe));
}

void CfgImage::storage_from_iscsi(uint32_t f) {
  // The copy comes first because both names are derived from the pair it fills.
  copy_pair(f, Addr::kFcoe, Addr::kIscsi);
  set_name(f, Addr::kPortName, kNameMarkPort);
  set_name(f, Addr::kNodeName, kNameMarkNode);
}

void CfgImage::storage_defaults() {
  for (uint32_t f = 0; f < 8; ++f) {
    // Only zero fields are filled, so configured addresses survive. A function with its own
    // storage MAC but no names gets names from that MAC, not from the iSCSI one.
    if (zero(f, Addr::kFcoe)) copy_pair(f, Addr::kFcoe, Addr::kIscsi);
    if (zero(f, Addr::kPortName)) set_name(f, Addr::kPortName, kNameMarkPort);
    if (zero(f, Addr::kNodeName)) set_name(f, Addr::kNodeName, kNameMarkNode);
  }
}

void CfgImage::to_record(uint32_t f, Addr a, uint8_t out[8]) const {
  if (a == Addr::kPortName || a == Addr::kNodeName)
    name_bytes(upper(f, a), lower(f, a), out);
  else
    mac_bytes(upper(f, a), lower(f, a), out);
}

void CfgImage::from_record(uint32_t f, Addr a, const uint8_t in[8]) {
  uint32_t up, low;
  if (a == Addr::kPortName || a == Addr::kNodeName)
    name_words(in, &up, &low);
  else
    mac_words(in, &up, &low);
  set_pair(f, a, up, low);
}

// The function number is left out on purpose: functions of one device compare equal.
bool same_device(const ADAPTER_INFO& a, const ADAPTER_INFO& b) {
  return a.domain == b.domain && a.bus == b.bus && a.device == b.device;
}

// Gives the first match in list order as a copy, so changes to out do not reach the list. False
// means either no match or a lock that is not initialized.
bool find_record(const ADAPTER_INFO* r, const std::function<bool(const ADAPTER_INFO&)>& pick,
                 ADAPTER_INFO* out, bool identify) {
  // Copies are taken under the API lock; the port is identified outside it.
  std::vector<ADAPTER_INFO> bus;
  {
    ApiLockGuard lock;
    if (!lock.initialized()) return false;
    for (const ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
      if (a->domain == r->domain && a->bus == r->bus && a->adapter.nic_type == OVMAPI_NIC_46020)
        bus.push_back(*a);
  }
  for (ADAPTER_INFO& a : bus) {
    // Identification runs before pick, which then judges the record as Identify46020Port left it.
    // A record that cannot be identified is passed over.
    if (identify && Identify46020Port(&a) != 0) continue;
    if (!pick(a)) continue;
    memcpy(out, &a, sizeof *out);
    return true;
  }
  return false;
}

// Entries 0 to 3 stay false. On a W7 device with four ports, a slow port p marks function 4 + p:
// port 2 sets skip[6].
void skipped_functions(const ADAPTER_INFO* r, bool (*slow)(uint32_t), bool skip[8]) {
  for (int f = 0; f < 8; ++f) skip[f] = false;
  if (!IsW7(r) || r->uMaxPhyPorts != 4) return;
  for (uint32_t p = 0; p < 4; ++p) {
    ADAPTER_INFO found;
    // Only the yes or no counts; found merely receives the copy. The record must share the device
    // with r, since find_record itself compares just domain and bus.
    skip[4 + p] = find_record(r,
                              [&](const ADAPTER_INFO& a) {
                                return same_device(a, *r) && a.function_id == p &&
                                       slow(a.line_speed);
                              },
                              &found, true);
  }
}

bool is_mixed_speed_chip(const ADAPTER_INFO* r) { return chip_of(r) == kSriovMixedSpeedChip; }
bool is_two_port_10g_chip(const ADAPTER_INFO* r) { return chip_of(r) == kSriovTwoPortChip; }
bool is_four_port_chip(const ADAPTER_INFO* r) { return chip_in(kW7FourPortChips, chip_of(r)); }

}  // namespace family46020
