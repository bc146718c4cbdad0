// The host report: one JSON document about the host (name, operating
// system, distribution, NVMe host name) and one port of a family 483XX
// adapter (addresses, VPD identity, versions, speeds, transceiver), written
// line by line with fixed indentation into a file the caller names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "host/host_text.h"
#include "host/net_addresses.h"
#include "host/locks.h"
#include "host/mgmt_common.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "ov_sfp_data.h"
#include "ovmapi.h"
#include "ovmapi_host_report.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace {

// Produces the JSON report in two stages. oem_requested_info() checks the handle and creates the
// file, then create_json_response() gathers the host facts, finds the port again by interface name
// and has write_port() collect and print its data. Text and number lines pass through
// write_line(), which alone handles quoting, escaping and length, while write_raw() prints the
// fixed braces and headings. Facts that cannot be read are mostly logged and left empty instead of
// ending the report. The adapter list is walked only under ApiLockGuard, and the two stages take
// that lock separately.
constexpr size_t kText = OVMAPI_REPORT_TEXT;
constexpr size_t kLineMax = 255;  // characters of a line, without its line feed
// Limit of the escaped key, counted in bytes as append_escaped() counts them.
constexpr size_t kKeyMax = 63;
constexpr uint32_t kFwInfoVersion = 6;
constexpr const char* kMaker = "Quindle";
constexpr const char* kNqnPath = "/etc/nvme/hostnqn";
constexpr const char* kEtc = "/etc";

// VPD block of the firmware record: keyword count at 84, 20 entries of 255
// bytes from 90 (keyword and terminator, length byte, 251 bytes of text).

// Transceiver EEPROM bytes.
constexpr size_t kModuleConnector = 2;
// Both connector offsets index the same page_a0 array; the module's identifier byte decides which
// one applies.
constexpr size_t kQsfpConnector = 130;

// Matches the %lu conversions of the log calls, which need exactly an unsigned long.
unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

// A text field of a record, up to its terminator or its end.
std::string field(const char* text, size_t capacity) {
  // strnlen() stops at the capacity, so a field filled to its last byte without a terminator is
  // still read within its bounds.
  return std::string(text, strnlen(text, capacity));
}
template <size_t N>
std::string field(const char (&text)[N]) {
  // The capacity comes from the array type, so it follows when a record's field changes size.
  // Pointers must use the two-argument form.
  return field(text, N);
}

// Length of a valid UTF-8 sequence at p (n bytes available), else 0.
size_t utf8_sequence(const unsigned char* p, size_t n) {
  // Needs n of at least 1, since the first byte is read unconditionally. Lead bytes C0 and C1
  // could only start overlong forms and F5 and above would exceed U+10FFFF, so both ranges fall
  // through to 0, as do stray continuation bytes.
  const unsigned char c = p[0];
  size_t len;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (len > n) return 0;
  // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC,
  // the euro sign.
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  // Refuses encodings longer than needed, UTF-16 surrogates and values past the Unicode range. E0
  // 80 80 decodes to 0, which is below 0x800, and ED A0 80 decodes to the surrogate 0xD800, so
  // both yield 0.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return len;
}

// The JSON form of a text as whole pieces (a character or an escape), so a
// cut never splits one. Bytes that are not UTF-8 become U+FFFD.
std::vector<std::string> json_pieces(const std::string& text) {
  std::vector<std::string> out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      size_t len = utf8_sequence(p + i, n - i);
      out.push_back(len ? text.substr(i, len) : std::string("\\ufffd"));
      i += len ? len : 1;
      continue;
    }
    switch (c) {
      case '"': out.push_back("\\\""); break;
      case '\\': out.push_back("\\\\"); break;
      case '\b': out.push_back("\\b"); break;
      case '\f': out.push_back("\\f"); break;
      case '\n': out.push_back("\\n"); break;
      case '\r': out.push_back("\\r"); break;
      case '\t': out.push_back("\\t"); break;
      default:
        if (c < 0x20) {
          char esc[8];
          snprintf(esc, sizeof esc, "\\u%04x", c);
          out.push_back(esc);
        } else {
          out.push_back(std::string(1, static_cast<char>(c)));
        }
    }
    ++i;
  }
  return out;
}

// Appends the escaped text while the result stays within budget characters.
void append_escaped(std::string& line, const std::string& text, size_t budget) {
  size_t used = 0;
  for (const std::string& piece : json_pieces(text)) {
    // Stops at the first piece that does not fit and does not try later, shorter ones, so the
    // output is always a prefix of the text. With 62 of 63 bytes used, a quotation mark, two bytes
    // when escaped, ends the copy.
    if (used + piece.size() > budget) break;
    line += piece;
    used += piece.size();
  }
}

// One line: indentation, "key": and the value (quoted and escaped when
// text, else the decimal number), a comma where asked.
void write_line(FILE* f, size_t indent, const char* key, const char* text, uint32_t number,
                bool comma) {
  // A null text is what selects the numeric form, so callers that mean an empty string must pass
  // "" and not null.
  if (!f) return;
  std::string line(indent, ' ');
  line += '"';
  append_escaped(line, key ? key : "", kKeyMax);
  line += "\": ";
  const std::string tail = comma ? "," : "";
  if (text) {
    line += '"';
    // Reserves room for the closing quote and the comma before the value is cut, so a long value
    // never costs the line its syntax. Indent 12 and key "name" make 21 characters with the
    // opening quote; closing quote and comma bring that to 23, leaving 232 for the value. The
    // comparison keeps the unsigned subtraction from wrapping.
    const size_t fixed = line.size() + 1 + tail.size();
    append_escaped(line, text, fixed < kLineMax ? kLineMax - fixed : 0);
    line += '"';
  } else {
    line += std::to_string(number);
  }
  line += tail;
  line += '\n';
  // The result is not tested here; the stream remembers a failure and oem_requested_info() asks
  // for it with ferror() at the end.
  fputs(line.c_str(), f);
}

// The text must already be valid JSON, as nothing is escaped. There is no null test either, so
// callers check the file first.
void write_raw(FILE* f, size_t indent, const char* text) {
  std::string line(indent, ' ');
  line += text;
  line += '\n';
  fputs(line.c_str(), f);
}

// The transceiver's diagnostic lines: eight lane words for a QSFP-type
// module, else value and thresholds of the five quantities.
void write_diagnostics(FILE* f, const char (*diag)[kText], const uint32_t* lanes, uint8_t kind) {
  if (kind == OVMAPI_MODULE_QSFP) {
    char key[32], value[16];
    for (int i = 0; i < 8; ++i) {
      // The first four words are receive power, the last four transmit values, each numbered from
      // lane 0. Index 5 yields Lane1TxBiasTxPower.
      snprintf(key, sizeof key, i < 4 ? "Lane%dRxPower" : "Lane%dTxBiasTxPower", i % 4);
      snprintf(value, sizeof value, "0x%X", lanes[i]);
      add_sfp_info(f, key, value, i < 7);
    }
    return;
  }
  static const char* const kQuantities[5] = {"temperature", "voltage", "current", "txpower",
                                             "rxpower"};
  // Slots of a quantity: value, (unused), high alarm, high warning, low alarm, low warning.
  static const struct {
    const char* suffix;
    int slot;
  } kKeys[5] = {{"", 0}, {"alarmhigh", 2}, {"alarmlow", 4}, {"warninghigh", 3}, {"warninglow", 5}};
  // Six slots belong to each quantity, and the output order differs from the slot order. The high
  // warning of rxpower is slot 4 * 6 + 3 = 27, and the highest slot read is 29. Only the last of
  // the 25 lines goes without a comma.
  for (int q = 0; q < 5; ++q) {
    for (int k = 0; k < 5; ++k) {
      const std::string key = std::string(kQuantities[q]) + kKeys[k].suffix;
      const std::string value = field(diag[q * 6 + kKeys[k].slot], kText);
      add_sfp_info(f, key.c_str(), value.c_str(), !(q == 4 && k == 4));
    }
  }
}

// Model and serial number from the firmware record's VPD keywords.
void vpd_identity(const OV_FW_INFO_483XX_EX& fw, char* model, char* serial) {
  // The count comes from the record, so it is clamped to the size of the tag array before it is
  // used as a loop bound.
  uint32_t count = fw.vpd.no_tags;
  if (count == 0) LogMsg(kLogInfo, "get_sfp_fw_info_per_func() VPD Tags Zero\n");
  count = std::min<uint32_t>(count, OV_VPD_483XX_TAGS);
  for (uint32_t i = 0; i < count; ++i) {
    const OV_VPD_TAG_483XX& e = fw.vpd.tags[i];
    const std::string data = field(e.data, sizeof e.data);
    // Only keywords of at most two characters pass, which makes the two-character comparisons
    // below full matches, in either letter case. When a keyword occurs twice the later entry wins;
    // when it is absent the caller's buffer keeps its content.
    if (e.tag[2] != '\0') continue;
    if (strncasecmp(e.tag, "PN", 2) == 0) CopyText(model, kText, data.c_str());
    if (strncasecmp(e.tag, "SN", 2) == 0) CopyText(serial, kText, data.c_str());
  }
}

// What the report gathers for one port.
struct PortFacts {
  // The members must stay plain data, because write_port() clears the whole object with memset().
  // A member with a constructor, such as std::string, would be destroyed by that.
  char identity[OVMAPI_REPORT_IDENTITY_SLOTS][kText];
  char diagnostics[OVMAPI_REPORT_DIAG_SLOTS][kText];
  uint32_t lanes[OVMAPI_REPORT_LANES];
  OV_FW_INFO_483XX_EX firmware;
  char model[kText];
  char serial[kText];
  char media[kText];
  char ipv6[kText];
  uint8_t kind;
  uint8_t connector;
};

void write_port(FILE* f, ADAPTER_INFO* port) {
  std::unique_ptr<PortFacts> p(new PortFacts);
  memset(p.get(), 0, sizeof *p);
  // Must follow the memset(), which would wipe it, and precede the call that hands the record to
  // Get483XXFwInfoEx().
  p->firmware.version = kFwInfoVersion;
  // Stays in force when the transceiver cannot be decoded, since get_sfp_fw_info_per_func() sets
  // the kind only on success. The report then shows transceiver type 0.
  p->kind = OVMAPI_MODULE_NONE;
  // The result is not used: facts that could not be read keep the zeros from above and appear as
  // empty strings or 0.
  get_sfp_fw_info_per_func(port, p->identity, p->diagnostics, &p->firmware, p->model, p->serial,
                           p->media, p->lanes, &p->kind, &p->connector);
  // Reduces the link state to a flag: the value 4 gives 1, everything else 0.
  const uint32_t status = port->link_status == 4 ? 1 : 0;
  uint32_t supported = 0, current = 0;
  port_speed_info(port->speed_cap_mask, port->line_speed, &supported, &current);
  uint32_t rc = get_ipv6_address(port, p->ipv6);
  if (rc != 0) LogMsg(kLogInfo, "create_json_response() get_ipv6_address() Failed %d", rc);
  add_adapter_port_entry_json(f, port, p->model, p->serial, status, supported, p->identity,
                              p->diagnostics, &p->firmware, current, p->media, p->lanes, p->kind,
                              p->ipv6, p->connector);
}

// Writes the document from top to bottom, so every line must come in its final order. The count is
// only tested for zero; the port itself is chosen by ifname.
uint32_t json_response(FILE* f, uint32_t count, const char* ifname) {
  if (!f || count == 0 || !ifname) return OVMAPI_INVALID_PARAMETER;
  char os[kText] = {}, host[kText + 1] = {}, distro[kText] = {}, version[kText] = {};
  char nqn[OVMAPI_REPORT_NQN] = {};
  struct utsname u;
  if (uname(&u) == 0)
    CopyText(os, u.sysname);
  else
    LogMsg(kLogError, "create_json_response() uname() Failed %d", errno);
  // POSIX does not promise a terminator when the name is cut, hence the explicit one below. On
  // failure the name becomes empty.
  if (gethostname(host, kText - 1) != 0) {
    LogMsg(kLogError, "create_json_response() gethostname() Failed %d", errno);
    host[0] = '\0';
  }
  host[kText - 1] = '\0';
  const uint32_t type = GetDistroTypeInternal(distro);
  // The version is appended directly to the name, RedHat and 8.6 giving RedHat8.6. Without a
  // version the name stands alone.
  if (GetOSDistroVersion(type, version) == 0) {
    const std::string joined = field(distro) + field(version);
    CopyText(distro, joined.c_str());
  }
  // A missing NVMe host name is no reason to stop: the buffer stays empty and the line is written
  // with an empty value.
  uint32_t rc = get_host_nqn(nqn);
  if (rc != 0) LogMsg(kLogError, "create_json_response() get_host_nqn Failed %d", rc);

  write_raw(f, 0, "{");
  write_raw(f, 3, "\"jsonrpc\": \"1.0\",");
  write_raw(f, 3, "\"result\": {");
  write_raw(f, 8, "\"host\": {");
  add_host_info(f, "name", host);
  add_host_info(f, "os", os);
  add_host_info(f, "osversion", distro);

  // The list may have changed since oem_requested_info() released the lock, so the port is looked
  // up again by name; no pointer from the first stage is kept.
  ApiLockGuard lock;
  if (!lock.initialized()) {
    lock.leave();
    LogMsg(kLogError, "create_json_response() return OVMAPI_OVMAPI_NOT_INITIALIZED");
    return OVMAPI_OVMAPI_NOT_INITIALIZED;
  }
  ADAPTER_INFO* match = nullptr;
  for (ADAPTER_INFO* a = tsmapi.phy_list.head; a && ifname; a = a->next) {
    if (a->adapter.nic_type == OVMAPI_NIC_483XX &&
        strncmp(a->service_name, ifname, sizeof a->service_name) == 0) {
      match = a;
      break;
    }
  }
  // The last host line takes a comma only when the port object follows.
  write_line(f, 12, "nqn", nqn, 0, match != nullptr);
  if (match) {
    // write_port() gets a copy, so whatever it changes in the record does not reach the shared
    // list. The lock is nevertheless held until the port is written.
    std::unique_ptr<ADAPTER_INFO> copy(new ADAPTER_INFO(*match));
    write_port(f, copy.get());
  }
  lock.leave();
  write_raw(f, 8, "}");
  write_raw(f, 4, "}");
  write_raw(f, 0, "}");
  return 0;
}

// Checks everything that can be refused before touching the path, so a bad handle or an adapter of
// another family leaves an existing report in place.
uint32_t oem_requested_info(uint32_t handle, const char* path) {
  const char* name = "OVmapiGetOEMRequestedInfo";
  LogMsg(kLogInfo, "Enter %s()", name);
  if (!path) {
    LogMsg(kLogError, "%s() return OVMAPI_INVALID_PARAMETER\r\n", name);
    return OVMAPI_INVALID_PARAMETER;
  }
  std::unique_ptr<ADAPTER_INFO> copy(new ADAPTER_INFO);
  uint32_t count = 0;
  {
    // The inner block limits the lock to the lookup and the count. It ends before the file is
    // created and before create_json_response() takes the lock again.
    ApiLockGuard lock;
    if (!lock.initialized()) {
      lock.leave();
      LogMsg(kLogError, "%s() return OVMAPI_OVMAPI_NOT_INITIALIZED", name);
      return OVMAPI_OVMAPI_NOT_INITIALIZED;
    }
    if (!FindAdapter(handle, tsmapi.phy_list.head, copy.get())) {
      lock.leave();
      LogMsg(kLogError, "%s(): invalid adapter handle", name);
      return OVMAPI_E_INVALID_HANDLE;
    }
    for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
      if (a->adapter.nic_type == OVMAPI_NIC_483XX) ++count;
  }
  // The name is used as a C string from here on, so it is terminated in the copy first.
  copy->service_name[sizeof copy->service_name - 1] = '\0';
  LogMsg(kLogInfo, "483xx func  count %d %s\n", count, copy->service_name);
  if (copy->adapter.nic_type != OVMAPI_NIC_483XX) {
    LogMsg(kLogError, "%s(): OVMAPI_NOT_SUPPORTED_NIC ", name);
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // A fresh file every time: an old one (or a link put in its place) is
  // removed, never followed, and the new one must not exist when created.
  if (unlink(path) != 0 && errno != ENOENT)
    LogMsg(kLogError, "%s() cannot remove the old report: %s", name, strerror(errno));
  // When the old file could not be removed, O_EXCL makes this call fail and the result is
  // OVMAPI_E_OPEN_FAILED. Mode 0600 leaves the report readable by its owner only, and O_CLOEXEC
  // keeps the descriptor out of programs started meanwhile.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogMsg(kLogError, "%s() cannot create the report: %s", name, strerror(errno));
    return OVMAPI_E_OPEN_FAILED;
  }
  // On failure the descriptor still belongs to this function and must be closed; on success the
  // stream owns it and fclose() closes both.
  FILE* f = fdopen(fd, "a");
  if (!f) {
    close(fd);
    LogMsg(kLogError, "%s() cannot create the report: %s", name, strerror(errno));
    return OVMAPI_E_OPEN_FAILED;
  }
  // Goes through the exported function, which turns exceptions into a status, so the fclose()
  // below is reached. A nonzero status is logged but not returned; from here only file errors
  // change the result.
  uint32_t rc = create_json_response(f, count, copy->service_name);
  if (rc != 0) LogMsg(kLogError, "%s() create_json_response() returned %lu", name, ul(rc));
  // Must be read before fclose(), after which the stream may not be touched. fclose() is tested
  // too, because buffered data is flushed there and a full disk may show up only then.
  const bool write_failed = ferror(f) != 0;
  if (fclose(f) != 0 || write_failed) {
    LogMsg(kLogError, "%s() writing the report failed", name);
    return OVMAPI_E_WRITE_FAILED;
  }
  LogMsg(kLogInfo, "%s() return OVMAPI_OK", name);
  return 0;
}

// The first run of digits and dots of a line, at most 15 characters.
bool version_run(const char* line, char* text) {
  // The caller's buffer needs 16 bytes, 15 for the run and one for the terminator, and is left
  // alone when the line has no digit. "release 8.6 (x)" gives 8.6.
  const char* p = line;
  while (*p && !isdigit(static_cast<unsigned char>(*p))) ++p;
  if (!*p) return false;
  size_t n = 0;
  while (n < 15 && (isdigit(static_cast<unsigned char>(p[n])) || p[n] == '.')) ++n;
  memcpy(text, p, n);
  text[n] = '\0';
  return true;
}

}  // namespace

uint32_t OVmapiGetOEMRequestedInfo(uint32_t handle, const char* path) {
  try {
    return oem_requested_info(handle, path);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t create_json_response(FILE* file, uint32_t count, const char* ifname) {
  try {
    return json_response(file, count, ifname);
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

void add_host_info(FILE* file, const char* key, const char* value) {
  try {
    // Replacing null by "" matters: write_line() would otherwise print the number 0 in place of an
    // empty string. The comma is fixed, so the last line of the host object is written with
    // write_line() directly.
    write_line(file, 12, key, value ? value : "", 0, true);
  } catch (...) {
  }
}

void add_adapter_port_info(FILE* file, const char* key, const char* value) {
  try {
    // Always adds a comma, which is right because the sfpdata object follows the last of these
    // lines.
    write_line(file, 16, key, value ? value : "", 0, true);
  } catch (...) {
  }
}

void add_adapter_port_info_bin(FILE* file, const char* key, uint32_t value) {
  try {
    // The null text makes write_line() print the value as an unquoted decimal number.
    write_line(file, 16, key, nullptr, value, true);
  } catch (...) {
  }
}

void add_sfp_info(FILE* file, const char* key, const char* value, int comma) {
  try {
    write_line(file, 20, key, value ? value : "", 0, comma != 0);
  } catch (...) {
  }
}

void add_sfp_info_bin(FILE* file, const char* key, uint32_t value, int comma) {
  try {
    write_line(file, 20, key, nullptr, value, comma != 0);
  } catch (...) {
  }
}

void add_sfp_lane_diag_info(FILE* file, const char* key, const char* value, int comma) {
  try {
    write_line(file, 24, key, value ? value : "", 0, comma != 0);
  } catch (...) {
  }
}

void add_adapter_port_entry_json(FILE* file, const ADAPTER_INFO* port, const char* model,
                                 const char* serial, uint32_t status, uint32_t supported,
                                 const char (*identity)[OVMAPI_REPORT_TEXT],
                                 const char (*diagnostics)[OVMAPI_REPORT_TEXT],
                                 const OV_FW_INFO_483XX_EX* firmware, uint32_t current,
                                 const char* media, const uint32_t* lanes, uint8_t module_kind,
                                 const char* ipv6, uint8_t connector) {
  try {
    // Returns before the first line is written, so missing data cannot leave a half-open object.
    // The remaining text pointers may be null and print as empty strings.
    if (!file || !port || !identity || !diagnostics || !firmware || !lanes) return;
    auto text = [](const char* t) { return t ? field(t, kText) : std::string(); };
    write_raw(file, 12, "\"adapterport\": {");
    const std::string ipv4 = field(port->adapter.ip_addr);
    add_adapter_port_info(file, "interfacename", field(port->service_name).c_str());
    // The all-zero address means that none is assigned and is reported as an empty string, like a
    // missing IPv6 address.
    add_adapter_port_info(file, "ipv4", ipv4 == "0.0.0.0" ? "" : ipv4.c_str());
    add_adapter_port_info(file, "ipv6", text(ipv6).c_str());
    add_adapter_port_info(file, "vendor", kMaker);
    add_adapter_port_info(file, "manufacturer", kMaker);
    add_adapter_port_info(file, "model", text(model).c_str());
    add_adapter_port_info(file, "serialnumber", text(serial).c_str());
    add_adapter_port_info(file, "transporttype", text(media).c_str());
    add_adapter_port_info(file, "driverversion", field(port->adapter.driver_version).c_str());
    add_adapter_port_info(file, "firmwareversion", field(firmware->mbi_ver).c_str());
    add_adapter_port_info(file, "bootbiosversion", field(firmware->uba_ver).c_str());
    add_adapter_port_info_bin(file, "status", status);
    add_adapter_port_info_bin(file, "supportedspeed", supported);
    add_adapter_port_info_bin(file, "currentspeed", current);

    write_raw(file, 16, "\"sfpdata\": {");
    // The module kind sits above the connector byte: an SFP with connector 0x07 gives 0x107,
    // printed as 263, and a QSFP with 0x0C gives 0x20C, printed as 524. Any other kind stays 0.
    uint32_t type = 0;
    if (module_kind == OVMAPI_MODULE_SFP) type = 0x100u | connector;
    if (module_kind == OVMAPI_MODULE_QSFP) type = 0x200u | connector;
    add_sfp_info_bin(file, "transceivertype", type, 1);
    static const char* const kIdentity[5] = {"vendor", "partnumber", "serialnumber",
                                             "revisionnumber", "manufacturedate"};
    // Identity slot 0 is not reported; the five keys take slots 1 to 5 in this order.
    for (int i = 0; i < 5; ++i)
      add_sfp_info(file, kIdentity[i], field(identity[i + 1], kText).c_str(), i < 4);
    write_raw(file, 16, "},");
    write_raw(file, 16, "\"sfpdiagnostics\": {");
    write_diagnostics(file, diagnostics, lanes, module_kind);
    write_raw(file, 16, "}");
    // Closes the port object without a comma, as it is the last member of the host object that
    // json_response() closes next.
    write_raw(file, 12, "}");
  } catch (...) {
  }
}

uint32_t get_sfp_fw_info_per_func(ADAPTER_INFO* port, char (*identity)[OVMAPI_REPORT_TEXT],
                                  char (*diagnostics)[OVMAPI_REPORT_TEXT],
                                  OV_FW_INFO_483XX_EX* firmware, char* model, char* serial,
                                  char* media, uint32_t* lanes, uint8_t* module_kind,
                                  uint8_t* connector) {
  try {
    if (!port || !identity || !diagnostics || !firmware || !model || !serial || !media ||
        !lanes || !module_kind || !connector)
      return OVMAPI_INVALID_PARAMETER;
    // The parameters are pointers, so sizeof applied to them would give a pointer's size. The
    // array types spell out the full areas, which callers must provide in these dimensions.
    memset(identity, 0, sizeof(char[OVMAPI_REPORT_IDENTITY_SLOTS][kText]));
    memset(diagnostics, 0, sizeof(char[OVMAPI_REPORT_DIAG_SLOTS][kText]));
    memset(lanes, 0, sizeof(uint32_t) * OVMAPI_REPORT_LANES);
    uint32_t rc = Get483XXFwInfoEx(port, firmware);
    // The VPD is also used when the status is OVMAPI_NO_DRVR_NVRAM_ACCESS. With any other error
    // model and serial keep what the caller put there.
    if (rc == 0 || rc == OVMAPI_NO_DRVR_NVRAM_ACCESS) vpd_identity(*firmware, model, serial);

    std::unique_ptr<OV_SFP_DATA> sfp(new OV_SFP_DATA);
    memset(sfp.get(), 0, sizeof *sfp);
    sfp->version = 1;
    // Overwrites the firmware status, so the function's result tells only whether the transceiver
    // was decoded.
    rc = W8_SFP_Decode_Cmd(port, sfp.get());
    if (rc != 0) {
      LogMsg(kLogError, "get_sfp_fw_info_per_func() W8_SFP_Decode_Cmd() Failed %d\r\n", rc);
    } else {
      GetSFPDataJSON(identity, diagnostics, lanes, *sfp);  // always 1
      // The decoder's texts are untrusted: every slot ends inside its area.
      for (size_t i = 0; i < OVMAPI_REPORT_IDENTITY_SLOTS; ++i) identity[i][kText - 1] = '\0';
      for (size_t i = 0; i < OVMAPI_REPORT_DIAG_SLOTS; ++i) diagnostics[i][kText - 1] = '\0';
      // The identifier byte decides the EEPROM layout, and with it the connector offset and the
      // set of diagnostic lines. Identifiers outside these four are handled as SFP.
      const uint8_t id = sfp->page_a0[0];
      if (id == 0x0C || id == 0x0D || id == 0x11 || id == 0x12) {
        *module_kind = OVMAPI_MODULE_QSFP;
        *connector = sfp->page_a0[kQsfpConnector];
      } else {
        *module_kind = OVMAPI_MODULE_SFP;
        *connector = sfp->page_a0[kModuleConnector];
      }
    }
    // Runs even after a failed decode, since the media type comes from the adapter record and not
    // from the module.
    get_media_type(static_cast<uint32_t>(port->media_type), media);
    return rc;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t get_media_type(uint32_t media, char* text) {
  if (!text) return OVMAPI_INVALID_PARAMETER;
  static const char* const kMedia[11] = {"Auto", "UTP",  "BNC",        "AUI", "Fiber", "DAC",
                                         "SGMII", "XGXS", "XGXS_SGMII", "DAC", "KR"};
  // The bound must match the table's length. A negative media type becomes a large unsigned value
  // through the caller's cast and ends as Unknown.
  CopyText(text, kText, media < 11 ? kMedia[media] : "Unknown");
  return 0;
}

uint32_t port_speed_info(uint32_t speed_cap_mask, uint32_t line_speed, uint32_t* supported,
                         uint32_t* current) {
  if (!supported || !current) return OVMAPI_INVALID_PARAMETER;
  // Translates capability bits into the report's own speed bits, the same ones the switch below
  // uses for the current speed. Only the low 16 bits of the mask count: 0x22 gives 0x40000000 |
  // 0x04000000 = 0x44000000. Capabilities without an entry are dropped.
  static const struct {
    uint32_t cap;
    uint32_t bit;
  } kCaps[] = {{0x1, 0x80000000u}, {0x2, 0x40000000u},  {0x8, 0x08000000u},
               {0x10, 0x20000000u}, {0x20, 0x04000000u}, {0x40, 0x10000000u}};
  uint32_t bits = 0;
  for (const auto& c : kCaps)
    if (speed_cap_mask & 0xFFFF & c.cap) bits |= c.bit;
  *supported = bits;
  switch (line_speed) {
    case 3: *current = 0x80000000u; break;   // 1 Gb/s
    case 5: *current = 0x40000000u; break;   // 10 Gb/s
    case 7: *current = 0x08000000u; break;   // 25 Gb/s
    case 8: *current = 0x20000000u; break;   // 40 Gb/s
    case 9: *current = 0x04000000u; break;   // 50 Gb/s
    case 10: *current = 0x10000000u; break;  // 100 Gb/s
    default: *current = 0; break;
  }
  return 0;
}

uint32_t get_host_nqn(char* buffer) {
  try {
    if (!buffer) return OVMAPI_INVALID_PARAMETER;
    std::string content;
    if (platform::current().read_file(kNqnPath, content) != 0) return OVMAPI_E_OPEN_FAILED;
    // Takes at most 256 bytes and ends at an embedded null byte. One trailing line feed is
    // removed, as it would otherwise appear in the report as an escape.
    std::string nqn = field(content.data(), std::min<size_t>(content.size(), 256));
    if (!nqn.empty() && nqn.back() == '\n') nqn.pop_back();
    CopyText(buffer, OVMAPI_REPORT_NQN, nqn.c_str());
    return 0;
  } catch (...) {
    return OVMAPI_E_GENERIC;
  }
}

uint32_t get_ipv6_address(const ADAPTER_INFO* port, char* text) {
  if (!port || !text) return OVMAPI_INVALID_PARAMETER;
  IPV6_ADDR_INFO info;
  static_assert(sizeof info == sizeof port->ipv6_addr, "IPv6 block");
  // Copied into a typed object instead of being read through a cast pointer, which avoids
  // alignment and aliasing trouble. The assertion stops the build if the two sizes drift apart.
  memcpy(&info, port->ipv6_addr, sizeof info);
  char buf[kText] = {};
  // The unspecified address :: counts as no address. The caller's text is not touched in that
  // case.
  if (!inet_ntop(AF_INET6, &info.address.sin6_addr, buf, sizeof buf) || strcmp(buf, "::") == 0)
    return OVMAPI_E_MISSING;
  CopyText(text, kText, buf);
  return 0;
}

uint32_t GetDistroTypeInternal(char* name) {
  try {
    if (!name) return OVMAPI_INVALID_PARAMETER;
    struct Named {
      const char* text;
      uint32_t type;
    };
    auto set = [&](Named n) {
      CopyText(name, kText, n.text);
      return n.type;
    };
    // Must come before the redhat-release test, because Oracle Linux ships that file as well and
    // would be taken for RedHat.
    if (DoesPathFileExists(kEtc, "oracle-release")) return set({"OracleLinux", 6});
    if (DoesPathFileExists(kEtc, "redhat-release")) return set({"RedHat", 1});
    if (DoesPathFileExists(kEtc, "SuSE-release")) return set({"SuSE", 2});
    char line[kText] = {};
    // Only the one line read here is searched for the names below. An unreadable file gives
    // Unknown, while a line without a known name gives an empty string; both have type 0.
    if (!ReadLineInternal(kEtc, "os-release", line, sizeof line)) return set({"Unknown", 0});
    if (strstr(line, "Ubuntu")) return set({"Ubuntu", 4});
    if (strstr(line, "PowerKVM")) return set({"PowerKVM", 5});
    if (strstr(line, "SLES")) return set({"SuSE", 2});
    if (strstr(line, "Citrix")) return set({"Citrix", 8});
    return set({"", 0});
  } catch (...) {
    return 0;
  }
}

// Depends on the type numbers of GetDistroTypeInternal(): 1 and 6 read their release file, 2 reads
// the SuSE files, and the others have no version, so json_response() shows their name alone.
uint32_t GetOSDistroVersion(uint32_t type, char* text) {
  try {
    if (!text) return OVMAPI_INVALID_PARAMETER;
    char line[kText] = {};
    if (type == 1 || type == 6) {
      const char* file = type == 1 ? "redhat-release" : "oracle-release";
      if (!ReadLineInternal(kEtc, file, line, sizeof line) || !version_run(line, text))
        return OVMAPI_E_MISSING;
      return 0;
    }
    if (type != 2) return OVMAPI_E_MISSING;
    char value[kText] = {};
    if (ReadLineInternal(kEtc, "SuSE-release", line, sizeof line)) {
      char patch[kText] = {};
      read_key_value("/etc/SuSE-release", "VERSION", value, sizeof value, '=');
      read_key_value("/etc/SuSE-release", "PATCHLEVEL", patch, sizeof patch, '=');
      // VERSION 12 with PATCHLEVEL 5 gives 12-SP5.
      const std::string joined = field(value) + "-SP" + field(patch);
      CopyText(text, kText, joined.c_str());
      return 0;
    }
    if (read_key_value("/etc/os-release", "VERSION", value, sizeof value, '=') != 1)
      return OVMAPI_E_MISSING;
    std::string v = field(value);
    // The opening quote becomes a space and is not removed, which separates name and version once
    // json_response() joins them: a quoted 15-SP4 is reported as SuSE 15-SP4.
    if (!v.empty() && v.front() == '"') v.front() = ' ';
    if (!v.empty() && v.back() == '"') v.pop_back();
    CopyText(text, kText, v.c_str());
    return 0;
  } catch (...) {
    return OVMAPI_E_MISSING;
  }
}
