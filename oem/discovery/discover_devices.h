// Discovery: the supported adapter functions of the server maker, as
// devices with their firmware items, in the lists of the device model
// (Devices: one per PCI domain and bus; AllDevices: every accepted one).
#pragma once

// True when the adapter count was read and the handle list made (also
// when no device results); false means the entry point reports 102. With
// keep_all false a function is listed only when the firmware directory
// holds a package or PHY image valid for it.
bool DiscoverDevices(const char* path, bool keep_all);
