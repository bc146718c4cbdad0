// One input through the fourth-generation phy node readers: the input is
// what the driver's node answers to every command (a register value, a
// transceiver page, an error text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "family483xx/phy_link.h"
#include "platform/platform.h"
#include "sim/host.h"

namespace w8_phy_fuzz {

// The host is made once: building one per input would cost more than the
// readers themselves.
struct PhyHost {
  sim::Host host;
  std::string reply;
  PhyHost() {
    sim::ActiveNode node;
    node.on_write = [](const std::string&) { return 0; };
    node.on_read = [this](std::string& out) {
      out = reply;
      return 0;
    };
    host.add_node(kNode, node);
  }
  static constexpr const char* kNode = "/sys/kernel/debug/ardo/3b:00.0/phy";
};

inline void run(const uint8_t* data, size_t size) {
  static PhyHost* const shared = new PhyHost;
  const char* const kNode = PhyHost::kNode;
  shared->reply.assign(reinterpret_cast<const char*>(data), size);
  platform::ScopedPlatform use(shared->host);

  uint32_t value = 0;
  ovmapi_phy_raw_read_internal(kNode, 0, 0, 0x800D147, &value);
  ovmapi_phy_core_read_internal(kNode, 1, 0, 0x10, &value);
  std::string text(w8phy::kPageSize * w8phy::kCharsPerByte, '\0');
  uint8_t page[w8phy::kPageSize];
  if (sfp_read(kNode, 0, w8phy::kPageA0, 0, w8phy::kPageSize, &text[0], text.size()) == 0)
    w8phy::decode_page(text.data(), w8phy::kPageSize, page);
  sfp_read(kNode, 0, w8phy::kPageA2, 4, 10, &text[0], 30);
}

}  // namespace w8_phy_fuzz
