// The driver's debugfs "tests" node of a fourth-generation PCI function: one
// text command written, one text reply read; and the small settings and
// family checks that use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/adapter.h"

namespace w8debugfs {

// "/sys/kernel/debug/ardo/%02x:%02x.%x/<leaf>" (bus, device, function).
std::string node_path(const ADAPTER_INFO* record, const char* leaf);
// The "tests" node.
inline std::string tests_node_path(const ADAPTER_INFO* record) { return node_path(record, "tests"); }

// Reply buffers: 63 characters for numeric replies, 127 for option replies.
constexpr size_t kShortReply = 63;
constexpr size_t kOptionReply = 127;

// Opens the node once for reading and writing, writes the command at
// offset 0; with reply set, waits 10 microseconds (unless no_wait) and
// reads at most reply_max bytes at offset 0. 0 or 28.
uint32_t exchange(const ADAPTER_INFO* record, const std::string& command, std::string* reply,
                  size_t reply_max, bool no_wait = false);
// exchange() and the reply parsed as a decimal integer (what was read of
// it); a reply that does not begin with a number gives 28.
uint32_t exchange_number(const ADAPTER_INFO* record, const std::string& command, size_t reply_max,
                         int64_t* value, bool no_wait = false);
// The decimal integer at the start of the reply (after blanks); false when
// there is none or it does not fit 64 bits.
bool parse_number(const std::string& reply, int64_t* value);

}  // namespace w8debugfs

// 0 when the tests node opens for reading, else 8.
uint32_t check_debugs_permission(ADAPTER_INFO* record);
uint32_t ov_get_fec_mode_dbgfs(ADAPTER_INFO* record, uint32_t* mode);
uint32_t ov_set_fec_mode_dbgfs(ADAPTER_INFO* record, uint32_t mode);
uint32_t set_483xx_dynamic_bw(ADAPTER_INFO* record, uint8_t min_bw, uint8_t max_bw);
// 1 when the adapter is one of the four-port 1G/10G boards.
uint32_t IsOV483xx4Port1G10GDevice(const ADAPTER_INFO* record);
