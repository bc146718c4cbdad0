// The debugfs tests node exchange and the settings that use it.
#include "family483xx/debugfs.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/registers.h"
#include "host/w8_products.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

namespace w8debugfs {

// Bus 4, device 0, function 1 and leaf "tests" give "/sys/kernel/debug/ardo/04:00.1/tests". The
// masks keep the address at seven characters, which leaves 64 for the leaf; a longer one is cut.
std::string node_path(const ADAPTER_INFO* record, const char* leaf) {
  char path[96];
  snprintf(path, sizeof path, "/sys/kernel/debug/ardo/%02x:%02x.%x/%s", record->bus & 0xFF,
           record->device & 0xFF, record->function & 0xF, leaf);
  return path;
}

// A null reply means the command is only written: the read length passed down is 0. The reply
// string is assigned only on success, so after a failure it still holds what the caller had in it.
uint32_t exchange(const ADAPTER_INFO* record, const std::string& command, std::string* reply,
                  size_t reply_max, bool no_wait) {
  platform::Platform& p = platform::current();
  std::string path = tests_node_path(record);
  // The driver answers on the open file that sent the command: one
  // read-write descriptor carries both.
  std::vector<char> buf(reply ? reply_max + 1 : 1, '\0');
  size_t got = 0;
  int rc = p.exchange_at(path, command.data(), command.size(), buf.data(), reply ? reply_max : 0,
                         got, no_wait ? 0 : 10);
  if (rc != 0) {
    LogMsg(kLogError, "debugfs node %s: exchange failed (%s)", path.c_str(), strerror(rc));
    return OVMAPI_E_REQUEST_FAILED;
  }
  // Assigned by count, so the string holds the bytes received and not the zero padding of the
  // buffer.
  if (reply) reply->assign(buf.data(), std::min(got, reply_max));
  return 0;
}

// " 12 ok" gives 12, "ok 12" gives false, and so does 99999999999999999999, which is beyond 64
// bits. *value is written only when true is returned.
bool parse_number(const std::string& reply, int64_t* value) {
  const char* text = reply.c_str();
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '\0') return false;
  char* end = nullptr;
  // strtoll leaves errno alone on success, so an old ERANGE would otherwise make a good number
  // look out of range.
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  // What follows the number (a word of the driver's, or the cut end of a
  // reply longer than the buffer) is not part of it.
  *value = v;
  return true;
}

// A failed exchange and a reply without a number give the same code; only the log tells them
// apart. *value is untouched in both cases.
uint32_t exchange_number(const ADAPTER_INFO* record, const std::string& command, size_t reply_max,
                         int64_t* value, bool no_wait) {
  std::string reply;
  uint32_t rc = exchange(record, command, &reply, reply_max, no_wait);
  if (rc != 0) return rc;
  if (!parse_number(reply, value)) {
    LogMsg(kLogError, "debugfs reply to (%s) holds no number", command.c_str());
    return OVMAPI_E_REQUEST_FAILED;
  }
  return 0;
}

}  // namespace w8debugfs

uint32_t check_debugs_permission(ADAPTER_INFO* record) {
  std::string path = w8debugfs::tests_node_path(record);
  char byte = 0;
  size_t got = 0;
  // A read of zero bytes: the call is made to learn whether the node can be opened, and no command
  // is sent.
  int rc = platform::current().read_at(path, 0, &byte, 0, got);
  if (rc != 0) {
    LogMsg(kLogError, "check_debugs_permission() open() failed");
    if (rc == EPERM) LogMsg(kLogError, "check_debugs_permission() No permission to read debugfs nodes");
    return OVMAPI_E_GENERIC;
  }
  LogMsg(kLogInfo, "check_debugs_permission() Able to read debugfs nodes");
  return 0;
}

uint32_t ov_get_fec_mode_dbgfs(ADAPTER_INFO* record, uint32_t* mode) {
  if (!mode) return OVMAPI_INVALID_PARAMETER;
  int64_t v = 0;
  // The parsed number is narrowed to its low 32 bits for the caller, and *mode stays unchanged if
  // the exchange fails.
  uint32_t rc = w8debugfs::exchange_number(record, "get_fec \n", w8debugfs::kShortReply, &v);
  if (rc != 0) return rc;
  *mode = static_cast<uint32_t>(v);
  return 0;
}

uint32_t ov_set_fec_mode_dbgfs(ADAPTER_INFO* record, uint32_t mode) {
  char cmd[48];
  snprintf(cmd, sizeof cmd, "set_fec %hi \n", static_cast<short>(mode));
  return w8debugfs::exchange(record, cmd, nullptr, 0);
}

uint32_t set_483xx_dynamic_bw(ADAPTER_INFO* record, uint8_t min_bw, uint8_t max_bw) {
  char cmd[48];
  // A minimum of 10 and a maximum of 100 become "set_bw 10 100 \n". No reply is read, so a 0
  // result says only that the command was written.
  snprintf(cmd, sizeof cmd, "set_bw %hhi %hhi \n", static_cast<signed char>(min_bw),
           static_cast<signed char>(max_bw));
  return w8debugfs::exchange(record, cmd, nullptr, 0);
}

uint32_t get_483xx_wol_capability(ADAPTER_INFO* record) {
  if (!record || record->adapter.nic_type != OVMAPI_NIC_483XX) {
    LogMsg(kLogError, "get_483xx_wol_capability(): Invalid device");
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  uint32_t value = 0;
  // If the register cannot be read, supported_flag keeps its earlier state. Otherwise bit 0 alone
  // decides: clear sets the capability bit, set removes it, and the other flags are preserved.
  if (reg_read(record, w8regs::kVauxPresent, &value) != 0) return OVMAPI_E_REG_READ_FAILED;
  constexpr uint32_t kWolCapable = 0x2000;
  if ((value & 1u) == 0)
    record->supported_flag |= kWolCapable;
  else
    record->supported_flag &= ~kWolCapable;
  return 0;
}

uint32_t IsOV483xx4Port1G10GDevice(const ADAPTER_INFO* record) {
  if (!record || record->adapter.nic_type != OVMAPI_NIC_483XX) return 0;
  for (const auto& row : w8products::kFourPortDevices) {
    // A row with vendor 0 ends the table. A match needs all four PCI ids, so a board with the same
    // device but another subsystem is not counted.
    if (row.vendor == 0) break;
    if (row.vendor == record->vendor_id && row.device == record->device_id &&
        row.subsystem_vendor == record->subsystem_vendor_id && row.subsystem == record->subsystem_id)
      return 1;
  }
  return 0;
}
