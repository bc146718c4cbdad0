// The OEM layer's road into the engine: the four command builders
// (upgrade, PHY upgrade, NVM dump, configuration option), the mapping of
// their engine results to OEM result codes, and the device operations that
// choose what to flash or dump.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

#include "oem/commands/adapter_lock.h"
#include "oem/fw_file_type.h"
#include "oem/model/device_model.h"


namespace oem {

// The upgrade option word of a firmware item.
const char* UpgradeOption(const Firmware& item);
// Where the pre-upgrade NVM copy named for a MAC is kept.
std::string UpgradeDumpPath(const char* mac_text);
// The copy of the selected function's adapter: named for the MAC of the
// adapter's lowest listed function, so every function finds the same one.
std::string AdapterDumpPath(const OV_ADAPTER_INFO_EX& selected);
// The OEM code of an upgrade's engine result.
uint32_t MapUpgradeResult(uint32_t engine_code);

int FwUpgVm2(bool noReset, bool force, const char* option, const char* imageFile);
int FwPhyUpgVm2(const char* option, const char* imageFile);
int FwDumpVm2(const char* dumpFile);
int FwCfgVm2(bool noReset, int optionNumber, int value);

// Whether another process holds the adapter in diagnostic mode: this
// process does not, and cannot enter it.
bool HeldElsewhere(uint32_t handle);
// Takes the device's adapter for this run (Kind::write for a flash, read
// for a dump): 0 when held, else the code that refuses the run (4 for a
// flash, 7 for a dump while another run holds the adapter; 7 for a flash
// when the lock cannot be made), logged for who. A dump goes on without
// a lock that cannot be made.
int HoldAdapter(const Device& device, adapter_lock::Kind kind, adapter_lock::Hold& hold,
                const char* who);
// Flashes the device with the first of its items that accepts the file,
// holding its adapter for writing throughout.
int DeviceUpgrade(Device& device, const char* imageFile, bool force);
// Sets one configuration option of the selected device after its flash.
// The flash has landed whatever the write does, so a failure is only
// logged, with the device and the option.
void SetOptionAfterFlash(const Device& device, const char* name, int optionNumber, int value);
int DeviceDumpNVM(Device& device, const char* dumpFile);
// Copies the device's records into the selected-adapter records.
void SelectDevice(const Device& device);

// The catalogue version (wantVersion) or file attribute of a file kind.
std::string GetKVVM2FWType(const std::string& catalogueKey, FwupgVm2::eFwFileType fileKind,
                           bool wantVersion);

// What the device operations ask of the image filter: whether one item
// kind of the device accepts the file. Replaceable for tests.
using CompatibleFn = bool (*)(Device& device, const char* file, eFirmwareType kind);
CompatibleFn& compatible_check();

}  // namespace oem
