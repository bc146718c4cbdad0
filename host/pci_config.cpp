/*
 * Keeps a table of configuration-space paths and hands out small integers as descriptors for its
 * slots. open_device picks a path and a slot, the read and write calls look the path up again and
 * go through the platform layer by path, and close_device empties the slot for the next open. No
 * file is held open in between.
 */
#include "host/pci_config.h"

#include <cstdio>
#include <string>
#include <vector>

#include "ovmapi_status.h"
#include "platform/platform.h"

namespace {

// Descriptors handed out by open_device: the configuration-space path.
std::vector<std::string>& open_configs() {
  static std::vector<std::string> paths;
  return paths;
}
constexpr int kFirstDescriptor = 3;

// Null for a number below 3, past the table or already closed. The pointer goes into the table, so
// it must not be kept across an open or close.
const std::string* config_path(int fd) {
  auto& t = open_configs();
  if (fd < kFirstDescriptor || static_cast<size_t>(fd - kFirstDescriptor) >= t.size()) return nullptr;
  const std::string& p = t[static_cast<size_t>(fd - kFirstDescriptor)];
  return p.empty() ? nullptr : &p;
}

}  // namespace

int open_device(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function, int /*mode*/) {
  char sys[128], proc[128];
  snprintf(sys, sizeof sys, "%s/%04x:%02x:%02x.%x/config", "/sys/bus/pci/devices", domain, bus,
           device, function);
  snprintf(proc, sizeof proc, "%s/%02x/%02x.%x", "/proc/bus/pci", bus, device, function);
  platform::FileInfo info;
  std::string path;
  if (platform::current().stat(sys, info, true) == 0)
    path = sys;
  else if (platform::current().stat(proc, info, true) == 0)
    path = proc;
  else
    return -1;
  auto& t = open_configs();
  // A closed slot is an empty string and is reused first: with 3, 4 and 5 open, closing 4 makes
  // the next open return 4.
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].empty()) {
      t[i] = path;
      return static_cast<int>(i) + kFirstDescriptor;
    }
  }
  t.push_back(path);
  return static_cast<int>(t.size() - 1) + kFirstDescriptor;
}

uint32_t ov_read_pci_config(int descriptor, uint32_t offset, uint32_t* value) {
  const std::string* path = config_path(descriptor);
  uint8_t b[4] = {};
  size_t got = 0;
  // A short read is a failure too, and *value is then left as it was.
  if (!path || !value || platform::current().read_at(*path, offset, b, 4, got) != 0 || got != 4)
    return OVMAPI_E_PCI_CFG_READ_FAILED;
  *value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return 0;
}

uint32_t ov_write_pci_config(int descriptor, uint32_t offset, uint32_t value) {
  const std::string* path = config_path(descriptor);
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  if (!path || platform::current().write_at(*path, offset, b, 4) != 0) return OVMAPI_E_REG_WRITE_FAILED;
  return 0;
}

void close_device(int descriptor) {
  // The slot is emptied, not erased, so higher descriptors keep their numbers.
  if (config_path(descriptor)) open_configs()[static_cast<size_t>(descriptor - kFirstDescriptor)].clear();
}

