// The debugfs phy node: PHY register reads and the transceiver EEPROM pages.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "family483xx/debugfs.h"
#include "family483xx/family483xx.h"
#include "family483xx/phy_link.h"
#include "family483xx/port.h"
#include "host/mgmt_common.h"
#include "ov_sfp_data.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

namespace {

// Talks to the debugfs phy node in text: a command is written to the node and its reply read back
// from offset 0. node_exchange does this for all callers and sorts the outcome into success,
// request failure or missing module. Register reads pass the reply to phy_value_read, which parses
// one hexadecimal number; EEPROM reads go through sfp_read, which insists on the exact reply
// length, and decode_page, which turns the text into bytes. W8_SFP_Decode_Cmd sits on top and
// fills one or two pages of the caller's structure.
const char* const kUnpluggedTexts[] = {"Transceiver is unplugged.", "Error reading from transceiver."};

// One command and its reply (at most reply_max bytes, into a buffer one
// longer so a full reply still ends in a terminator). 0, 28 or 235; reply
// holds what was read also with 235.
uint32_t node_exchange(const char* node, const std::string& command, size_t reply_max,
                       std::string* reply) {
  LogMsg(kLogInfo, "[%s] Command is [%s]\n", node, command.c_str());
  platform::Platform& p = platform::current();
  int rc = p.write_at(node, 0, command.data(), command.size());
  if (rc != 0) {
    LogMsg(kLogError, "phy node %s: write failed (%s)\n", node, strerror(rc));
    return OVMAPI_E_REQUEST_FAILED;
  }
  std::vector<char> buf(reply_max + 1, '\0');
  size_t got = 0;
  rc = p.read_at(node, 0, buf.data(), reply_max, got);
  // A failed read leaves reply empty, so the text search below finds nothing and the read error is
  // reported instead.
  reply->assign(buf.data(), rc == 0 ? std::min(got, reply_max) : 0);
  for (const char* text : kUnpluggedTexts) {
    if (reply->find(text) != std::string::npos) {
      LogMsg(kLogError, "phy node %s: %s\n", node, text);
      return OVMAPI_E_MISSING;
    }
  }
  if (rc != 0) {
    LogMsg(kLogError, "phy node %s: read failed (%s)\n", node, strerror(rc));
    return OVMAPI_E_REQUEST_FAILED;
  }
  return 0;
}

// A "0x%x" reply. The value is stored also with 235 (0 when the reply holds
// none); a reply that is no value leaves it and gives 28.
uint32_t phy_value_read(const char* node, const std::string& command, uint32_t* value) {
  std::string reply;
  uint32_t rc = node_exchange(node, command, w8phy::kPhyReplyMax, &reply);
  // Only a failed request ends here. With a missing module the reply is still parsed, since it may
  // hold a value as well.
  if (rc == OVMAPI_E_REQUEST_FAILED) return rc;
  const char* text = reply.c_str();
  char* end = nullptr;
  // strtoull reports overflow through errno and does not clear it on success, so an old error
  // would otherwise reject a good value.
  errno = 0;
  unsigned long long v = 0;
  // Requiring a digit after the prefix matters because strtoull alone would accept blanks or a
  // sign, as in "0x-1". Text after the number is ignored: "0x1f" with a line end gives 31.
  bool parsed = strncmp(text, "0x", 2) == 0 && isxdigit(static_cast<unsigned char>(text[2]));
  if (parsed) v = strtoull(text + 2, &end, 16);
  // Numbers wider than a register are refused, not cut: "0x100000000" would otherwise become 0.
  if (!parsed || errno != 0 || v > UINT32_MAX) {
    if (rc != 0) {
      *value = 0;
      return rc;
    }
    LogMsg(kLogError, "phy node %s: reply [%s] is not a register value\n", node, text);
    return OVMAPI_E_REQUEST_FAILED;
  }
  *value = static_cast<uint32_t>(v);
  return rc;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One whole page into page; 0, 28 or 235.
uint32_t read_page(const char* node, uint32_t port, uint32_t i2c_address, uint8_t* page) {
  // 256 bytes at 3 characters each make 768 characters. The text has no terminator, so it is
  // decoded by count.
  std::vector<char> text(w8phy::kPageSize * w8phy::kCharsPerByte);
  uint32_t rc = sfp_read(node, port, i2c_address, 0, w8phy::kPageSize, text.data(), text.size());
  if (rc != 0) return rc;
  if (!w8phy::decode_page(text.data(), w8phy::kPageSize, page)) {
    LogMsg(kLogError, "phy node %s: page 0x%X is not hexadecimal text\n", node, i2c_address);
    return OVMAPI_E_REQUEST_FAILED;
  }
  return 0;
}

// This bit of page A0 decides whether page A2 is read: a byte of 0x68 has it set, 0x28 does not.
constexpr uint32_t kDiagnosticsByte = 92, kDiagnosticsBit = 0x40;

}  // namespace

namespace w8phy {

std::string phy_node_path(const ADAPTER_INFO* record) { return w8debugfs::node_path(record, "phy"); }

uint32_t port_of(const ADAPTER_INFO* record) {
  // With 2 ports, function 5 gives port 1. The test for zero prevents a division by zero.
  return record->uMaxPhyPorts == 0 ? 0 : record->function % record->uMaxPhyPorts;
}

bool decode_page(const char* text, uint32_t count, uint8_t* bytes) {
  for (uint32_t i = 0; i < count; ++i) {
    // Byte 2 comes from characters 6 and 7; the separator at 8 is not checked. Bytes decoded
    // before a bad pair have already been stored when false is returned.
    int hi = hex_digit(text[kCharsPerByte * i]), lo = hex_digit(text[kCharsPerByte * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace w8phy

uint32_t ovmapi_phy_raw_read_internal(const char* node, uint32_t port, uint32_t lane,
                                      uint32_t reg, uint32_t* value) {
  char command[80];
  snprintf(command, sizeof command, "raw_read 0x%x 0x%x 0x%x\n", port, lane, reg);
  return phy_value_read(node, command, value);
}

uint32_t ovmapi_phy_core_read_internal(const char* node, uint32_t port, uint32_t, uint32_t reg,
                                       uint32_t* value) {
  char command[64];
  // The lane argument is accepted but not sent; this command addresses a register by port alone.
  snprintf(command, sizeof command, "core_read 0x%x 0x%x\n", port, reg);
  return phy_value_read(node, command, value);
}

uint32_t sfp_read(const char* node, uint32_t port, uint32_t i2c_address, uint32_t offset,
                  uint32_t count, char* buffer, size_t capacity) {
  // The product is formed in 64 bits. In 32 bits a count of 0x55555556 would wrap to 2 characters
  // and pass the capacity test.
  const uint64_t chars = uint64_t{count} * w8phy::kCharsPerByte;
  if (!buffer || chars > capacity) return OVMAPI_BUFSHORT;
  char command[80];
  snprintf(command, sizeof command, "sfp_read %i %i %i %i \n", static_cast<int>(port),
           static_cast<int>(i2c_address), static_cast<int>(offset), static_cast<int>(count));
  std::string reply;
  // The reply limit equals the expected size, so a longer reply is cut to fit and only a shorter
  // one fails the size test below.
  uint32_t rc = node_exchange(node, command, static_cast<size_t>(chars), &reply);
  if (rc != 0) return rc;
  // A short reply would leave bytes of the page unread.
  if (reply.size() != chars) {
    LogMsg(kLogError, "phy node %s: %zu of %llu reply characters\n", node, reply.size(),
           static_cast<unsigned long long>(chars));
    return OVMAPI_E_REQUEST_FAILED;
  }
  memcpy(buffer, reply.data(), reply.size());
  return 0;
}

uint32_t W8_SFP_Decode_Cmd(ADAPTER_INFO* record, _OV_SFP_DATA* data) {
  if (!record) return OVMAPI_INVALID_PARAMETER;
  // Building strings and buffers can throw, and the catch below turns any exception into a status
  // so that none reaches the caller.
  try {
    const std::string node = w8phy::phy_node_path(record);
    LogMsg(kLogInfo, "debugfs device [%s]\n", node.c_str());
    LogMsg(kLogInfo, "W8_SFP_Decode_Cmd() Entered\r\n");
    if (!data) {
      LogMsg(kLogError, "W8_SFP_Decode_Cmd() data is null\r\n");
      return OVMAPI_BUFSHORT;
    }
    uint32_t rc = Identify483XXPort(record, nullptr, nullptr);
    if (rc != 0) {
      LogMsg(kLogError, "W8_SFP_Decode_Cmd() Identify483XXPort() failed(%lu)\r\n",
             static_cast<unsigned long>(rc));
      return rc;
    }
    if (data->version != 1) {
      LogMsg(kLogError, "W8_SFP_Decode_Cmd() unsupported version %lu\r\n",
             static_cast<unsigned long>(data->version));
      return OVMAPI_UNSUPPORTED_VERSION;
    }
    const uint32_t p = w8phy::port_of(record);
    uint8_t page[w8phy::kPageSize];
    // Each page is read into a local buffer first, so a failed read leaves the caller's page as it
    // was.
    if ((rc = read_page(node.c_str(), p, w8phy::kPageA0, page)) != 0) return rc;
    memcpy(data->page_a0, page, sizeof page);
    // Without the bit the call succeeds with page_a2 untouched. If the second page is then read
    // and fails, page_a0 is already filled although an error is returned.
    if ((data->page_a0[kDiagnosticsByte] & kDiagnosticsBit) == 0) return 0;
    if ((rc = read_page(node.c_str(), p, w8phy::kPageA2, page)) != 0) return rc;
    memcpy(data->page_a2, page, sizeof page);
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}
