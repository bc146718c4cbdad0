// What the configuration calls of the family 46020 back-end share: the two
// copies of the fixed NVM blocks each call reads afresh, their words, whole
// block writes with a fresh checksum, configuration images found by type,
// 48-bit MAC arithmetic and the adapter's sibling functions in the registry.
//
// A block is only ever written whole, from a copy that was read (and
// checked) in the same call, so a failed read never becomes a store.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <vector>

#include "family46020/family46020.h"

namespace family46020 {

// Fixed blocks (NVM offsets) of path 0 and path 1, their checksum included.
constexpr uint32_t kHwBlock[2] = {256, 2024};
constexpr uint32_t kFeatBlock[2] = {1104, 2872};
constexpr uint32_t kHwBlockSize = 848;
constexpr uint32_t kFeatBlockSize = 240;
// Words of the hardware block: SR-IOV enable (bit 30), NPAR1.0 marker (bits 8-11).
constexpr uint32_t kHwSharedWord = 20;
constexpr uint32_t kHwMfWord = 28;

constexpr uint32_t port_feature(uint32_t path, uint32_t k) { return kFeatBlock[path] + 4 + 116 * k; }
constexpr uint32_t port_hw_word(uint32_t path, uint32_t k) { return kHwBlock[path] + 384 + 400 * k; }
// MAC pairs (upper, lower word) of the port hardware sections.
constexpr uint32_t port_mac(uint32_t path, uint32_t k) { return kHwBlock[path] + 60 + 400 * k; }
constexpr uint32_t port_iscsi_mac(uint32_t path, uint32_t k) { return port_mac(path, k) + 8; }
constexpr uint32_t port_backup_mac(uint32_t path, uint32_t k) { return kHwBlock[path] + 436 + 400 * k; }

// NVM bytes 0-1343 and 2024-3111 as one call read them.
struct FixedCopies {
  uint8_t path0[kNvmImageSize]{};
  uint8_t path1[kPath1NvmImageSize]{};
  // The bytes of [nvm_offset, nvm_offset + n) in one copy, or null.
  uint8_t* at(uint32_t nvm_offset, uint32_t n);
  const uint8_t* at(uint32_t nvm_offset, uint32_t n) const;
  // Big-endian words; an offset outside both copies reads 0 and is not written.
  uint32_t word(uint32_t nvm_offset) const;
  void set_word(uint32_t nvm_offset, uint32_t value);
  void set_bit(uint32_t nvm_offset, uint32_t bit, bool on);
  // Replaces the bits of mask with value (already in place).
  void set_field(uint32_t nvm_offset, uint32_t mask, uint32_t value);
  uint64_t mac(uint32_t nvm_offset) const;
};

// The bytes one write of a call replaced.
struct Replaced {
  uint32_t offset;
  std::vector<uint8_t> bytes;
};

// Identifies the port and reads and checks the fixed blocks; a failure is
// logged under who and returned.
uint32_t read_fixed(ADAPTER_INFO* r, FixedCopies* c, const char* who);
// Seals the fixed block at offset in the copy and writes it whole in place
// (write_in_place); a failure is logged as "<who>() V46020WriteEeprom() ...".
uint32_t write_fixed_block(ADAPTER_INFO* r, FixedCopies* c, uint32_t offset, uint32_t size,
                           const char* who, std::vector<Replaced>* undo = nullptr);

// n NVM-order bytes written with one call; data is left as it was.
uint32_t write_bytes(ADAPTER_INFO* r, uint32_t offset, const uint8_t* data, uint32_t n,
                     const char* who);
uint32_t read_bytes(ADAPTER_INFO* r, uint32_t offset, uint8_t* data, uint32_t n, const char* who);
// As write_bytes over bytes the NVM already holds in use: after a failed
// write the bytes read before it are written back. With undo, a write that
// went through adds the bytes it replaced, so that a later failure of the
// same call can put them back too (put_back).
uint32_t write_in_place(ADAPTER_INFO* r, uint32_t offset, const uint8_t* data, uint32_t n,
                        const char* who, std::vector<Replaced>* undo = nullptr);
// Writes back, last first, what the writes of undo replaced (best effort:
// the call reports its failure either way).
void put_back(ADAPTER_INFO* r, const std::vector<Replaced>& undo, const char* who);
// The image of type whose directory length must be length (data and CRC):
// 36 for another length ("<who>() <what> is not supported, len(%lu)"),
// the lookup's status when it is absent or the directory is damaged.
uint32_t find_image(ADAPTER_INFO* r, uint32_t type, uint32_t length, uint32_t* offset,
                    const char* who, const char* what);
// Appends the CRC of the n data bytes and writes data and CRC in place
// (write_in_place).
uint32_t write_sealed_image(ADAPTER_INFO* r, uint32_t offset, const uint8_t* data, uint32_t n,
                            const char* who, std::vector<Replaced>* undo = nullptr);

// 48-bit addresses from and to (upper, lower) word pairs.
constexpr uint64_t mac48(uint32_t upper, uint32_t lower) {
  return (uint64_t(upper & 0xFFFF) << 32 | lower) & 0xFFFFFFFFFFFFull;
}
inline void split_mac(uint64_t mac, uint32_t* upper, uint32_t* lower) {
  *upper = uint32_t(mac >> 32) & 0xFFFF;
  *lower = uint32_t(mac);
}
// A configuration image kept in NVM byte order, with eight function
// entries whose address and name fields (word pairs) sit where the map says.
enum class Addr { kMac, kIscsi, kFcoe, kPortName, kNodeName };
struct EntryMap {
  uint32_t first;      // offset of function 0's entry
  uint32_t stride;     // entry size
  uint32_t fields[5];  // offsets in the entry, by Addr
};
constexpr uint32_t kNameMarkPort = 0x10000000, kNameMarkNode = 0x20000000;

class CfgImage {
 public:
  CfgImage(const EntryMap& map, uint32_t size) : map_(&map), bytes_(size) {}
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint32_t size() const { return uint32_t(bytes_.size()); }
  void clear() { std::fill(bytes_.begin(), bytes_.end(), 0); }
  uint32_t get(uint32_t at) const;
  void put(uint32_t at, uint32_t value);
  // Offset of function f's entry word at entry offset.
  uint32_t fn(uint32_t f, uint32_t offset = 0) const { return map_->first + map_->stride * f + offset; }
  uint32_t upper(uint32_t f, Addr a) const { return get(field(f, a)); }
  uint32_t lower(uint32_t f, Addr a) const { return get(field(f, a) + 4); }
  uint64_t mac(uint32_t f, Addr a) const { return mac48(upper(f, a), lower(f, a)); }
  bool zero(uint32_t f, Addr a) const { return !upper(f, a) && !lower(f, a); }
  void set_pair(uint32_t f, Addr a, uint32_t up, uint32_t low);
  void set_mac(uint32_t f, Addr a, uint64_t mac);
  void copy_pair(uint32_t f, Addr to, Addr from) { set_pair(f, to, upper(f, from), lower(f, from)); }
  // A name: 0x10 or 0x20, 0x00 and the six bytes of the FCoE MAC.
  void set_name(uint32_t f, Addr a, uint32_t mark);
  // The FCoE MAC and both names from the iSCSI MAC.
  void storage_from_iscsi(uint32_t f);
  // Missing FCoE MACs take the iSCSI MAC, missing names the marks above.
  void storage_defaults();
  // The field in transmission order, and back.
  void to_record(uint32_t f, Addr a, uint8_t out[8]) const;
  void from_record(uint32_t f, Addr a, const uint8_t in[8]);

 private:
  uint32_t field(uint32_t f, Addr a) const { return fn(f, map_->fields[int(a)]); }
  const EntryMap* map_;
  std::vector<uint8_t> bytes_;
};

// Writes the current port's feature block, its path's checksum renewed.
uint32_t UpdatePortFeatCfg(ADAPTER_INFO* r, uint8_t* nvm_image, uint8_t* path1_image);

// Six bytes in transmission order from a word pair and back.
void mac_bytes(uint32_t upper, uint32_t lower, uint8_t out[8]);
void mac_words(const uint8_t in[8], uint32_t* upper, uint32_t* lower);
// Eight name bytes in order from a word pair and back.
void name_bytes(uint32_t upper, uint32_t lower, uint8_t out[8]);
void name_words(const uint8_t in[8], uint32_t* upper, uint32_t* lower);

// The partition function f of a P-port adapter: its path and its port
// within the path.
inline uint32_t ports_of(const ADAPTER_INFO* r) { return r->uMaxPhyPorts > 2 ? 4 : 2; }
inline uint32_t func_path(uint32_t f, uint32_t ports) { return (f % ports) & 1; }
inline uint32_t func_port(uint32_t f, uint32_t ports) { return (f % ports) >> 1; }

// A copy of the first registry record of the adapter's PCI bus that pick
// accepts, taken under the API lock; false when none. With identify, each
// copy's port is identified (outside the lock) before pick sees it.
bool find_record(const ADAPTER_INFO* r, const std::function<bool(const ADAPTER_INFO&)>& pick,
                 ADAPTER_INFO* out, bool identify = false);
bool same_device(const ADAPTER_INFO& a, const ADAPTER_INFO& b);
// Functions 4 + p of a four-port W7 adapter whose port p runs at a speed
// that slow accepts; the list is walked once per port.
void skipped_functions(const ADAPTER_INFO* r, bool (*slow)(uint32_t line_speed), bool skip[8]);

// The chips the SR-IOV limits tell apart.
bool is_mixed_speed_chip(const ADAPTER_INFO* r);
bool is_two_port_10g_chip(const ADAPTER_INFO* r);
bool is_four_port_chip(const ADAPTER_INFO* r);

// The storage and bandwidth rules of the ports (index 2 path + port): at
// most two iSCSI and FCoE functions, one FCoE, weights adding up to 0 or
// 100. 5 with the rule's line logged (the port within its path printed).
uint32_t check_ports(const char* who, const uint32_t iscsi[4], const uint32_t fcoe[4],
                     const uint32_t weight[4], const char* weight_name);

// Logs "<who>() <routine>() failed(<rc>)" and returns rc.
uint32_t fail(const char* who, const char* routine, uint32_t rc);
// The "only W6 and later chips" refusal (36) of W5 and W5.5 adapters, else 0.
uint32_t w6_or_later(const ADAPTER_INFO* r, const char* who);

}  // namespace family46020
