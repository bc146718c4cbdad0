// Where the simulated host puts the sysfs and procfs view of its adapters
// and interfaces. The layout follows Linux: the device folder under
// /sys/devices, reached through /sys/bus/pci/devices/<dddd:bb:dd.f> and
// /sys/class/net/<if> links with the kernel's relative targets.
#pragma once

#include <string>

#include "sim/interface.h"
#include "sim/pci.h"

namespace sim::sysfs {

// "/sys/devices/pci0000:00/0000:03:00.0"
std::string device_dir(const PciAddress& pci);
// The real folder behind /sys/class/net/<name>.
std::string net_dir(const Interface& iface);
// "/proc/bus/pci/03/00.0" (a domain other than 0 adds "dddd:" before the bus).
std::string proc_config_path(const PciAddress& pci);

}  // namespace sim::sysfs
