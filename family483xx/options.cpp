// Option lists over the driver's option channel, the tests node and the
// nvm_cfg1 image.
#include "family483xx/options.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "family483xx/debugfs.h"
#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/secure_nvm.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

namespace w8options {

// Reads and writes lists of NVM options by two roads. The ov_finchp functions try the ethtool dump
// channel for the whole list and, if that fails, start again from the first row with text commands
// to the debugfs node. The ov_legacy functions load the nvm_cfg1 image, get or set bit fields in
// its port sections and, for a write, store the whole image back. Rows carry both request and
// result: reads fill in value and length, and the legacy road marks a row it cannot serve with
// length 0 while the call itself goes on.
const OptionRow nvm_option_list[31] = {
    {117, 1, 4, 0}, {70, 1, 4, 0},  {9, 1, 4, 0},   {107, 1, 4, 0}, {108, 1, 4, 0},
    {26, 1, 4, 0},  {14, 1, 16, 0}, {59, 2, 4, 0},  {63, 2, 4, 0},  {61, 2, 4, 0},
    {62, 2, 4, 0},  {31, 2, 4, 0},  {22, 2, 4, 0},  {23, 2, 4, 0},  {30, 2, 4, 0},
    {122, 2, 4, 0}, {28, 2, 4, 0},  {99, 2, 8, 0},  {69, 3, 4, 0},  {133, 3, 4, 0},
    {132, 3, 4, 0}, {74, 3, 4, 0},  {95, 3, 4, 0},  {96, 3, 4, 0},  {92, 3, 4, 0},
    {187, 3, 4, 0}, {202, 3, 4, 0}, {213, 3, 4, 0}, {1, 3, 8, 0},   {93, 3, 8, 0},
    {94, 3, 8, 0},
};

}  // namespace w8options

namespace {

using namespace w8options;

int dump_request(const char* ifname, uint8_t* block) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  // The structure was zeroed and at most IFNAMSIZ - 1 characters are copied, so the name is
  // terminated even when it is cut.
  strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  // The request carries only a pointer to block, so replies land in the caller's block and it must
  // stay alive during the call.
  ifr.ifr_data = reinterpret_cast<char*>(block);
  return platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr);
}

// The options the legacy road reads and writes in a port section.
struct LegacyOption {
  uint32_t id;
  nvm_cfg1::Field field;
  // Bytes of value that a read fills, 1 or 2.
  uint32_t length;
  // The write path takes just value[0], so a row may be writable only if its field fits in one
  // byte. The one 2-byte row, id 27, is read-only.
  bool writable;
};
const LegacyOption kLegacy[] = {
    {20, nvm_cfg1::port::kRocePriority, 1, true},
    {26, nvm_cfg1::port::kDcbxMode, 1, true},
    {27, nvm_cfg1::port::kDrvSpeedCap, 2, false},
    {29, nvm_cfg1::port::kDrvLinkSpeed, 1, true},
    {31, nvm_cfg1::port::kMfwLinkSpeed, 1, true},
    {145, nvm_cfg1::port::kFecForceMode, 1, true},
    {212, nvm_cfg1::port::kFecAnMode, 1, true},
    {239, nvm_cfg1::port::kKeenLinkAn, 1, true},
    {272, nvm_cfg1::port::kOption272, 1, true},
};

const LegacyOption* legacy(uint32_t id) {
  for (const LegacyOption& o : kLegacy)
    if (o.id == id) return &o;
  return nullptr;
}

// The legacy row of a value row, or null after marking it unsupported.
const LegacyOption* legacy_row(_OV_NVM_CFG_OPTION& row, bool write, const char* who) {
  const LegacyOption* o = legacy(row.option_id);
  // Three things disqualify a row: an unknown id, a write to a read-only option, or an entity that
  // is not a port index below kPorts. The last check must come before the entity is used to
  // compute a port offset.
  if (o && (!write || o->writable) && row.entity < nvm_cfg1::kPorts) return o;
  row.length = 0;
  LogMsg(kLogError, "%s() unsupported option id %d", who, static_cast<int>(row.option_id));
  return nullptr;
}

// The image type 10 as stored: 0 or the read's code.
uint32_t read_cfg_image(ADAPTER_INFO* r, std::vector<uint8_t>& image) {
  uint32_t offset = 0, length = 0;
  if (nvm_find_image(r->service_name, w8dir::kTypeNvmCfg1, &offset, &length, nullptr) != 0)
    return 1;
  // The buffer gets its full size before the read fills it. The size is the fixed kImageSize, not
  // the length found in the directory.
  image.assign(nvm_cfg1::kImageSize, 0);
  return secure_nvm_read(r->service_name, offset, nvm_cfg1::kImageSize, image.data(), 1);
}

// A negative reply becomes 0 and a large one is capped while still 64 bits wide, so 4294967297
// ends as OV_NVM_CFG_VALUE_SIZE and not as 1. On failure *length is left alone.
uint32_t debugfs_length(ADAPTER_INFO* r, uint32_t option, uint32_t* length) {
  char cmd[64];
  snprintf(cmd, sizeof cmd, "nvm_get_cfg_len %d \n", static_cast<int>(option));
  int64_t v = 0;
  uint32_t rc = w8debugfs::exchange_number(r, cmd, w8debugfs::kShortReply, &v);
  if (rc != 0) return rc;
  // What the driver says is bounded by the row's value field.
  *length = v < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(v, OV_NVM_CFG_VALUE_SIZE));
  return 0;
}

// Ends a series of debugfs reads with "nvm_get_cfg 9 0 8 0". The reply and the status are dropped
// so that the caller's own result stands.
void close_read(ADAPTER_INFO* r) {
  char cmd[64];
  snprintf(cmd, sizeof cmd, "nvm_get_cfg %d %d %d %d \n", kCloseOption, 0, kFlagsClose, 0);
  std::string reply;
  w8debugfs::exchange(r, cmd, &reply, w8debugfs::kOptionReply);
}

// Run before a write sends anything, so an oversized row rejects the whole list up front and later
// copies cannot read past a row's value field.
bool rows_fit(uint32_t count, const _OV_NVM_CFG_OPTION* rows) {
  for (uint32_t i = 0; i < count; ++i)
    if (rows[i].length > OV_NVM_CFG_VALUE_SIZE) return false;
  return true;
}

}  // namespace

uint32_t os_if_push_data_cmd_ethtool(const char* ifname, uint32_t value) {
  ethtool_dump d;
  memset(&d, 0, sizeof d);
  d.cmd = ETHTOOL_SET_DUMP;
  // The dump flag field serves as a carrier for one 32-bit word. The word has no tag, so its
  // meaning depends on its place in the sequence of pushes.
  d.flag = value;
  return dump_request(ifname, reinterpret_cast<uint8_t*>(&d)) == 0 ? 0 : OVMAPI_E_REQUEST_FAILED;
}

uint32_t os_if_pull_data_cmd_ethtool(const char* ifname, uint8_t* buffer, uint32_t capacity,
                                     uint32_t* length, bool data) {
  ethtool_dump d;
  memset(&d, 0, sizeof d);
  d.cmd = ETHTOOL_GET_DUMP_FLAG;
  if (dump_request(ifname, reinterpret_cast<uint8_t*>(&d)) != 0) return OVMAPI_E_REQUEST_FAILED;
  *length = d.len;
  // A length-only call ends here, which is why buffer may be null when data is false.
  if (!data) return 0;
  uint32_t pending = std::min(d.len, capacity);
  // The kernel writes the dump bytes directly behind the ethtool_dump header, so both must sit in
  // one contiguous block.
  std::vector<uint8_t> block(sizeof(ethtool_dump) + pending, 0);
  ethtool_dump head;
  memset(&head, 0, sizeof head);
  head.cmd = ETHTOOL_GET_DUMP_DATA;
  head.len = pending;
  memcpy(block.data(), &head, sizeof head);
  if (dump_request(ifname, block.data()) != 0) return OVMAPI_E_REQUEST_FAILED;
  memcpy(&head, block.data(), sizeof head);
  // The length is taken again from the reply and bounded by what was asked for. With 300 bytes
  // pending and a capacity of 256, 256 are requested; if the reply then says 8, only 8 are copied
  // and reported.
  uint32_t got = std::min(head.len, pending);
  if (got) memcpy(buffer, block.data() + sizeof head, got);
  *length = got;
  return 0;
}

uint32_t get_nvm_cfg_option_ethtool(const char* ifname, uint32_t command, uint32_t option,
                                    uint32_t entity, uint32_t* length, uint8_t* buffer) {
  uint32_t pending = 0;
  // The order is fixed: command, option, length query, entity, data. Each step runs only if the
  // one before succeeded, and the first failure is returned. The queried length is not used, as
  // the final pull asks for it again; buffer must hold kMaxReply bytes.
  uint32_t rc = os_if_push_data_cmd_ethtool(ifname, command);
  if (rc == 0) rc = os_if_push_data_cmd_ethtool(ifname, option);
  if (rc == 0) rc = os_if_pull_data_cmd_ethtool(ifname, nullptr, 0, &pending, false);
  if (rc == 0) rc = os_if_push_data_cmd_ethtool(ifname, entity);
  if (rc == 0) rc = os_if_pull_data_cmd_ethtool(ifname, buffer, kMaxReply, length, true);
  return rc;
}

uint32_t ov_finchp_get_nvm_cfg_option_length_list(ADAPTER_INFO* record, uint32_t count,
                                                  _OV_NVM_CFG_OPTION_LEN* rows) {
  if (!rows) return OVMAPI_INVALID_PARAMETER;
  bool ethtool_ok = true;
  for (uint32_t i = 0; i < count && ethtool_ok; ++i) {
    uint8_t reply[kMaxReply];
    uint32_t got = 0;
    uint32_t rc = get_nvm_cfg_option_ethtool(record->service_name, kReadOption, rows[i].option_id,
                                             0, &got, reply);
    // One failed row ends the ethtool attempt for the whole list. The debugfs loop below then
    // starts at row 0 and overwrites lengths already set, so a successful result comes from one
    // road only.
    if (rc != 0) ethtool_ok = false;
    else rows[i].length = std::min<uint32_t>(got, OV_NVM_CFG_VALUE_SIZE);
  }
  if (ethtool_ok) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t rc = debugfs_length(record, rows[i].option_id, &rows[i].length);
    if (rc != 0) return rc;
  }
  return 0;
}

uint32_t ov_finchp_get_nvm_cfg_option(ADAPTER_INFO* record, uint32_t option, int flags,
                                      uint32_t entity, uint8_t* buffer, uint32_t length) {
  if (!buffer) return OVMAPI_INVALID_PARAMETER;
  if (length > OV_NVM_CFG_VALUE_SIZE) length = OV_NVM_CFG_VALUE_SIZE;
  // Values travel as 4-byte words, so the length is rounded up: 6 bytes need two commands, at
  // offsets 0 and 4. A length of 0 sends none and succeeds.
  uint32_t pieces = (length + 3) / 4;
  uint8_t words[OV_NVM_CFG_VALUE_SIZE] = {};
  for (uint32_t i = 0; i < pieces; ++i) {
    // From the second word on, flag bit 2 is removed, turning kFlagsFirstRead (18) into kFlagsRead
    // (16). Only the first command of a series carries it.
    int f = i >= 1 && length > 4 ? (flags & ~2) : flags;
    char cmd[80];
    snprintf(cmd, sizeof cmd, "nvm_get_cfg %d %d %d %d \n", static_cast<int>(option),
             static_cast<int>(entity), f, static_cast<int>(4 * i));
    int64_t v = 0;
    uint32_t rc = w8debugfs::exchange_number(record, cmd, w8debugfs::kOptionReply, &v);
    if (rc != 0) return rc;
    nvm_cfg1::store_word(words, 4 * i, static_cast<uint32_t>(v));
  }
  // The copy waits until every word has arrived, so buffer is untouched on failure. It takes just
  // length bytes; for 6, the last two bytes of the second word are dropped.
  memcpy(buffer, words, length);
  return 0;
}

uint32_t ov_finchp_get_nvm_cfg_list(ADAPTER_INFO* record, uint32_t count,
                                    _OV_NVM_CFG_OPTION* rows) {
  if (!rows) return OVMAPI_INVALID_PARAMETER;
  bool ethtool_ok = true;
  for (uint32_t i = 0; i < count && ethtool_ok; ++i) {
    uint8_t reply[kMaxReply] = {};
    uint32_t got = 0;
    if (get_nvm_cfg_option_ethtool(record->service_name, kReadOption, rows[i].option_id,
                                   rows[i].entity, &got, reply) != 0) {
      ethtool_ok = false;
      break;
    }
    // Clearing the whole field first leaves zeros behind a short reply instead of bytes from an
    // earlier use of the row.
    memset(rows[i].value, 0, sizeof rows[i].value);
    uint32_t n = std::min<uint32_t>(got, OV_NVM_CFG_VALUE_SIZE);
    memcpy(rows[i].value, reply, n);
    rows[i].length = n;
  }
  if (ethtool_ok) return 0;

  // All lengths are fetched before the first value, since the value reads need them and run as one
  // series from first read to close. A failure here returns without a close because no value read
  // has been sent yet.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t rc = debugfs_length(record, rows[i].option_id, &rows[i].length);
    if (rc != 0) return rc;
  }
  for (uint32_t i = 0; i < count; ++i) {
    memset(rows[i].value, 0, sizeof rows[i].value);
    uint32_t rc = ov_finchp_get_nvm_cfg_option(record, rows[i].option_id,
                                               i == 0 ? kFlagsFirstRead : kFlagsRead,
                                               rows[i].entity, rows[i].value, rows[i].length);
    // The series is closed on this exit too, and the read's status, not the close's, is returned.
    if (rc != 0) {
      close_read(record);
      return rc;
    }
  }
  close_read(record);
  return 0;
}

uint32_t ov_finchp_set_nvm_cfg_option_internal(ADAPTER_INFO* record, uint32_t option, uint32_t,
                                               uint32_t entity, uint32_t piece, uint32_t,
                                               uint32_t offset) {
  char cmd[96];
  // The two unnamed parameters are ignored: kFlagsWrite is sent whatever flags the caller passes.
  // The word is printed as a signed number, so 0xFFFFFFFF goes out as -1.
  snprintf(cmd, sizeof cmd, "nvm_set_cfg %d %d %d %d %d \n", static_cast<int>(option),
           static_cast<int>(entity), kFlagsWrite, static_cast<int32_t>(piece),
           static_cast<int>(offset));
  return w8debugfs::exchange(record, cmd, nullptr, 0);
}

uint32_t ov_finchp_set_nvm_cfg_list_ethtool(ADAPTER_INFO* record, uint32_t count,
                                            _OV_NVM_CFG_OPTION* rows) {
  return ethtool_file_upload_nvmcfg(record->service_name, count, rows);
}

uint32_t ov_finchp_set_nvm_cfg_list(ADAPTER_INFO* record, uint32_t count,
                                    _OV_NVM_CFG_OPTION* rows) {
  if (!rows || !rows_fit(count, rows)) return OVMAPI_INVALID_PARAMETER;
  // If ethtool fails, the debugfs road sends every row again from the first, whatever ethtool may
  // have done by then.
  if (ov_finchp_set_nvm_cfg_list_ethtool(record, count, rows) == 0) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = rows[i].length;
    for (uint32_t at = 0; at < len; at += 4) {
      uint8_t piece[4] = {};
      // The last piece is padded with zeros: a 6-byte value goes out as bytes 0 to 3 at offset 0,
      // then bytes 4 and 5 plus two zeros at offset 4.
      memcpy(piece, rows[i].value + at, std::min<uint32_t>(4, len - at));
      uint32_t rc = ov_finchp_set_nvm_cfg_option_internal(
          record, rows[i].option_id, kFlagsWrite, rows[i].entity, nvm_cfg1::load_word(piece, 0),
          4, at);
      // Stops at the first failure; pieces sent before it are not rolled back.
      if (rc != 0) return rc;
    }
  }
  return 0;
}

uint32_t ov_finchp_restore_nvm_cfg_default(ADAPTER_INFO* record) {
  char cmd[64];
  snprintf(cmd, sizeof cmd, "nvm_set_cfg %d %d %d %d %d \n", 0, 0, kFlagsRestore, 0, 0);
  int64_t v = 0;
  if (w8debugfs::exchange_number(record, cmd, w8debugfs::kOptionReply, &v, true) != 0)
    return OVMAPI_E_REQUEST_FAILED;
  if (v == 0) return 0;
  // This reply is kept apart from other nonzero ones, so a caller can tell a missing feature from
  // a restore that failed.
  if (v == -95) return OVMAPI_FEATURE_NOT_AVAILABLE;
  return OVMAPI_E_REQUEST_FAILED;
}

uint32_t ov_legacy_get_nvm_cfg_length_list(ADAPTER_INFO* /*record*/, uint32_t count,
                                           _OV_NVM_CFG_OPTION_LEN* rows) {
  if (!rows) return OVMAPI_INVALID_PARAMETER;
  for (uint32_t i = 0; i < count; ++i) {
    const LegacyOption* o = legacy(rows[i].option_id);
    // An unknown id gets length 0 and a log line, but the call still returns 0, so callers must
    // look at each row.
    rows[i].length = o ? o->length : 0;
    if (!o)
      LogMsg(kLogError, "ov_legacy_get_nvm_cfg_length_list unsupported option id %d",
             static_cast<int>(rows[i].option_id));
  }
  return 0;
}

uint32_t ov_legacy_get_nvm_cfg_list(ADAPTER_INFO* record, uint32_t count, _OV_NVM_CFG_OPTION* rows) {
  if (!rows) return OVMAPI_INVALID_PARAMETER;
  std::vector<uint8_t> image;
  uint32_t rc = read_cfg_image(record, image);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    const LegacyOption* o = legacy_row(rows[i], false, "ov_legacy_get_nvm_cfg_list");
    // The row already has length 0; the remaining rows are still served and the call returns 0.
    if (!o) continue;
    uint32_t v = nvm_cfg1::get(image.data(), nvm_cfg1::port_offset(rows[i].entity), o->field);
    memset(rows[i].value, 0, sizeof rows[i].value);
    // Low byte first: a 2-byte field of 0x1234 is returned as 0x34, 0x12.
    rows[i].value[0] = static_cast<uint8_t>(v);
    if (o->length == 2) rows[i].value[1] = static_cast<uint8_t>(v >> 8);
    rows[i].length = o->length;
  }
  return 0;
}

uint32_t ov_legacy_set_nvm_cfg_list(ADAPTER_INFO* record, uint32_t count, _OV_NVM_CFG_OPTION* rows) {
  if (!rows) return OVMAPI_INVALID_PARAMETER;
  std::vector<uint8_t> image;
  uint32_t rc = read_cfg_image(record, image);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    const LegacyOption* o = legacy_row(rows[i], true, "ov_legacy_set_nvm_cfg_list");
    if (!o) continue;
    // Changes only the copy in memory. The row's length is not consulted, and unsupported rows are
    // skipped without stopping the others.
    nvm_cfg1::set(image.data(), nvm_cfg1::port_offset(rows[i].entity), o->field, rows[i].value[0]);
  }
  // One store after the loop writes all edits together. It also runs when every row was skipped.
  rc = nvm_store_cfg(record->service_name, "-cfg", image.data(), nvm_cfg1::kImageSize);
  if (rc != 0) LogMsg(kLogError, "ov_legacy_set_nvm_cfg_list() nvm_store_cfg() failed");
  return rc;
}
