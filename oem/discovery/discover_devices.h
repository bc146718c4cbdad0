// Discovery: the supported adapter functions of the server maker, as
// devices with their firmware items, in the lists of the device model
// (Devices: one per PCI domain and bus; AllDevices: every accepted one).
#pragma once

#include <functional>

class Device;

// True when the adapter count was read and the handle list made (also
// when no device results); false means the entry point reports 102. With
// keep_all false a function is listed only when the firmware directory
// holds a package or PHY image valid for it.
bool DiscoverDevices(const char* path, bool keep_all);

namespace oem_discovery {

// What the image filter says of a device and a directory, and the release
// of the filter's buffers, until the filter is linked in here.
struct ModelCalls {
  std::function<bool(Device& device, const char* dir)> IsValidDeviceForMBIorPHYImgFile;
  std::function<void()> FreeFwUpgBuffers;
};
ModelCalls& model_calls();

}  // namespace oem_discovery
