#include "oem/model/device_model.h"

// The firmware items and the upgrade decision are not built yet: a device
// carries no items until they are.
void Device::InitFws(const char*) {}
