// A PCI function's configuration space as a file (sysfs, else /proc/bus/pci),
// read and written a little-endian word at a time through a descriptor.
#pragma once

#include <cstdint>

// A descriptor of the configuration space, negative on failure.
int open_device(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function, int mode);
// 0, or 105.
uint32_t ov_read_pci_config(int descriptor, uint32_t offset, uint32_t* value);
// 0, or 99.
uint32_t ov_write_pci_config(int descriptor, uint32_t offset, uint32_t value);
// Gives back what open_device opened.
void close_device(int descriptor);
