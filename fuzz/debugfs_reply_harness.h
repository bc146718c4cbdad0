// One input through the readers of the driver's debugfs "tests" node: the
// input is the node's reply to every command (a number, an error text, any
// bytes), read as a number, a FEC mode, a register value and the words of
// a configuration option.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "family483xx/debugfs.h"
#include "family483xx/options.h"
#include "family483xx/registers.h"
#include "platform/platform.h"
#include "sim/host.h"

namespace debugfs_reply_fuzz {

// The host is made once: building one per input would cost more than the
// readers themselves.
struct NodeHost {
  sim::Host host;
  std::string reply;
  ADAPTER_INFO record;
  NodeHost() {
    memset(&record, 0, sizeof record);
    record.bus = 0x3B;
    record.adapter.nic_type = OVMAPI_NIC_483XX;
    sim::ActiveNode node;
    node.on_write = [](const std::string&) { return 0; };
    node.on_read = [this](std::string& out) {
      out = reply;
      return 0;
    };
    host.add_node(w8debugfs::tests_node_path(&record), node);
  }
};

inline void run(const uint8_t* data, size_t size) {
  static NodeHost host;
  NodeHost* const shared = &host;
  if (size > 4096) return;
  shared->reply.assign(reinterpret_cast<const char*>(data), size);
  platform::ScopedPlatform use(shared->host);
  ADAPTER_INFO* r = &shared->record;

  int64_t value = 0;
  (void)w8debugfs::exchange_number(r, "get_fec \n", w8debugfs::kShortReply, &value);
  (void)w8debugfs::exchange_number(r, "nvm_get_cfg 1 0 0 0 \n", w8debugfs::kOptionReply, &value,
                                   true);
  std::string text;
  (void)w8debugfs::exchange(r, "get_bw \n", &text, w8debugfs::kOptionReply);
  if (text.size() > w8debugfs::kOptionReply) std::abort();
  uint32_t mode = 0;
  (void)ov_get_fec_mode_dbgfs(r, &mode);
  uint32_t reg = 0;
  (void)check_regread_dbgfs_support(r);
  (void)reg_read_dbgfs(r, 0x2000, &reg);
  // Option words land only within the buffer asked for.
  uint8_t buffer[16];
  memset(buffer, 0xAB, sizeof buffer);
  (void)ov_finchp_get_nvm_cfg_option(r, 1, 0, 0, buffer, 6);
  for (size_t i = 6; i < sizeof buffer; ++i)
    if (buffer[i] != 0xAB) std::abort();
}

}  // namespace debugfs_reply_fuzz
