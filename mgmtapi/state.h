// The management API's lifetime: building and releasing the registry.
#pragma once

#include <cstdint>

// Builds the registry from scratch; API lock held.
uint32_t InitInternalData();
// The discovery sequence; API lock held.
uint32_t ReadConfigLinux();
// Releases the PCI and interface lists, every record and the iBFT copy. 0.
uint32_t FreeInternalData();
// Hands the family back-ends' calls and the diagnostic mode down to host/
// and the 1G line's self-test the device switch of the management API. Runs when the library
// is loaded; a test that uses those paths on their own may run it again.
void InstallUpperCalls();
