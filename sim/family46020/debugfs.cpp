/*
 * Adds a debugfs node that reads and writes device registers by text command: writing to the node
 * runs the command, and reading it returns the latest register answer.
 */
#include "sim/family46020/debugfs.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace sim::family46020 {

void add_tests_node(Host& host, Adapter& adapter) {
  Adapter* a = &adapter;
  // Shared by both callbacks, which keep it alive; a reg_write or a failed command leaves the
  // earlier answer in place.
  auto reply = std::make_shared<std::string>();
  ActiveNode node;
  node.on_write = [a, reply](const std::string& data) {
    unsigned reg = 0, value = 0;
    if (sscanf(data.c_str(), "reg_write 0x%X 0x%X", &reg, &value) == 2) {
      if (!a->registers || uint64_t{reg} + 4 > a->registers->bytes.size()) return EINVAL;
      a->registers->set_reg32(reg, value);
      return 0;
    }
    if (sscanf(data.c_str(), "reg_read 0x%X", &reg) == 1) {
      if (!a->registers || uint64_t{reg} + 4 > a->registers->bytes.size()) return EINVAL;
      // Runs before the value is fetched, so a register the hook updates is answered with its new
      // content.
      if (a->registers->on_read) a->registers->on_read(*a->registers, reg, 4);
      *reply = std::to_string(a->registers->reg32(reg)) + "\n";
      return 0;
    }
    return EINVAL;
  };
  node.on_read = [reply](std::string& content) {
    content = *reply;
    return 0;
  };
  host.add_node("/sys/kernel/debug/velkx/" + adapter.pci_name() + "/tests", node);
}

}  // namespace sim::family46020
