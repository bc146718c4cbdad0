// The discovery road's model: one Device per adapter function with the
// firmware items it runs or could be given, the kind table, the identity
// predicates and the process-wide lists of the last discovery.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <tcl.h>

#include "oem/fw_file_type.h"
#include "oem/file_utils.h"
#include "ovmapi_info.h"

enum eFirmwareType : int32_t {
  FW_BOOTCODE = 0,
  FW_PXE = 1,
  FW_ISCSI = 2,
  FW_OMX = 3,
  FW_IPMI = 4,
  FW_NCSI = 5,
  FW_ASF = 6,
  FW_DASH = 7,
  FW_L2 = 8,
  FW_FCOE = 9,
  FW_MFW = 10,
  FW_SMASH = 11,
  FW_KCF = 12,
  FW_MBI = 13,
  FW_PHY = 14,
};

// The kind name; empty above 14.
const char* FirmwareTypeName(eFirmwareType kind);
FwupgVm2::eFwFileType GetVm2FwType(eFirmwareType kind);
uint32_t GetVm1FwType(eFirmwareType kind);

class Firmware {
 public:
  Firmware(eFirmwareType kind, const std::string& active_version, const char* file,
           const char* image_version, const char* action);

  // The discovery file's fw_item element, and the adapter record's entry.
  std::string ToXml() const;
  int fillFirmwareInfo(void* entry) const;

  eFirmwareType m_type;
  std::string m_typeName;
  std::string m_reserved;  // never set
  std::string m_file;
  std::string m_imageVersion;
  std::string m_activeVersion;
  std::string m_action;
};

class Device {
 public:
  Device(uint32_t handle, const OV_ADAPTER_INFO_EX& info, const OV_TSLY_ADAPTER_INFO_EX& details,
         const char* firmware_dir);

  // What the entry points make of a device: the log line, the discovery
  // file's device element, the adapter record and the firmware exports.
  void PrintAdapterInfoInLogs() const;
  std::string ToXml() const;
  int fillVendorAdaptInfo(void* record) const;
  uint32_t ExportMBIFwInfo(const char* xml_file, const char* package_file);
  uint32_t ExportNVMFwInfo(const char* xml_file);

  bool IsDevice(int segment, int bus, int device, int function) const;
  bool IsDevice(const std::string& id) const;
  std::string NicType() const;
  bool IsRebootRequiredForFwupg() const;
  // Builds the firmware items from the adapter and the firmware directory.
  void InitFws(const char* firmware_dir);
  // Appends at most one item: the image file (or the first compatible
  // candidate, which leaves the list), its version and the action.
  void AddFirmware(eFirmwareType kind, const std::string& active,
                   std::vector<TslyString>& candidates, std::string image_file);
  // The image filter's verdict on the file for this device. Paths longer
  // than 519 characters are refused.
  bool IsCompatible(const char* file, eFirmwareType kind);
  // Compatible for the kind of some item of the device, in item order.
  bool IsCompatible(const char* file);
  // The first file of the directory compatible for the kind, into found.
  bool HasCompatibleImageForDevice(const char* dir, eFirmwareType kind, std::string& found);
  // The directory holds a package or PHY image for this device.
  bool IsValidDeviceForMBIorPHYImgFile(const char* dir);
  bool GetImageVersion(eFirmwareType kind, const char* file, std::string& version);

  uint32_t m_handle;
  OV_ADAPTER_INFO_EX m_adapterInfo;
  OV_TSLY_ADAPTER_INFO_EX m_adapterDetails;
  std::string m_serviceName;
  std::vector<Firmware> m_firmwares;
  bool m_kcfAllowed = false;
};

// The interpreter of the entry-point call in progress (null outside one);
// without it no file is compatible and no version can be read.
extern Tcl_Interp* g_TclInterp;
// Forces the next computed action, of any device, to "upgrade".
extern bool setActionStatusUpg;
// What a discovery does first: empties the lists and the bus map and drops
// a forced upgrade left pending by an earlier discovery.
void ResetDiscoveryModel();
// The package version of a file ("%d.%d.%d"), empty when none.
std::string ExtractMBIVersionFromFwFile(uint32_t family, const char* file, eFirmwareType kind);

extern std::vector<Device> Devices;
extern std::vector<Device> AllDevices;
extern std::map<uint32_t, std::string> kvDevicesMap;

bool IsKV_Adapter(const OV_TSLY_ADAPTER_INFO_EX& details);
std::string GetKVDeviceBrandingName(const OV_TSLY_ADAPTER_INFO_EX& details);
// (domain << 16) | bus, both as 16-bit values.
uint32_t KvBusKey(uint16_t domain, uint16_t bus);
bool is_Unique_Adapter_Entry(uint16_t domain, uint16_t bus, uint16_t device, const char* mac);
bool Is1960(const OV_ADAPTER_INFO_EX& info);
