// Driver, bus and host facts of one adapter: small readers that each learn
// one fact from the operating system or the driver and put it into the
// adapter record or into the caller's details record. The discovery, the
// link-status calls and the adapter information and details calls use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/adapter.h"
#include "mgmtapi/discovery.h"
#include "settings/settings.h"
#include "ovmapi_info.h"

// Interrupt facts of one function (24 bytes), zeroed by GetMsiInfo.
typedef struct _OV_MSI_INFO {
  uint32_t enabled;     // MSI or MSI-X enabled
  uint8_t mode_or_pin;  // 1 MSI, 2 MSI-X; else the interrupt pin
  uint8_t line;         // the interrupt line
  uint16_t msi_data;    // family 2130 only
  uint32_t msi_addr_low;
  uint32_t msi_addr_high;
  uint32_t msgs_enabled;
  uint32_t msgs_capable;
} OV_MSI_INFO;
static_assert(sizeof(OV_MSI_INFO) == 24, "interrupt facts");

// 1 PCI Express, 0 not.
ORVN_C_EXPORT int IsPCIE(ADAPTER_INFO* record);
// Bus kind, speed and width of a parallel-bus 1G function into the details
// record from its bus field on (offsets 40 to 48). Always 0.
ORVN_C_EXPORT uint32_t Get2130PciBusInfo(ADAPTER_INFO* record, OV_TSLY_ADAPTER_INFO_EX* info);
// Offsets 4 to 115 of the details record from the 1G driver's file.
ORVN_C_EXPORT void FillTSLYAdapterInfo(ADAPTER_INFO* record, OV_TSLY_ADAPTER_INFO_EX* info,
                                       const NICINFO_DRV_INFO* details);
// VLAN and Wake-on-LAN from the 1G driver's file: 1 read, 0 not.
ORVN_C_EXPORT int GetTslyInfo(ADAPTER_INFO* record, OV_TSLY_ADAPTER_INFO_EX* info);
// Wake-on-LAN (offset 148) from the driver.
ORVN_C_EXPORT void GetInfoExFromEthtool(ADAPTER_INFO* record, OV_TSLY_ADAPTER_INFO_EX* info);
// The record's facts into the details record (the fields of its ethtool step).
ORVN_C_EXPORT void UpdateTslyInfoEx(ADAPTER_INFO* record, OV_TSLY_ADAPTER_INFO_EX* info);
// 0, or 98 without configuration data or when /proc/interrupts cannot be
// read for an MSI-X function.
ORVN_C_EXPORT uint32_t GetMsiInfo(ADAPTER_INFO* record, OV_MSI_INFO* info);
// /proc/interrupts as one NUL-terminated malloc'ed text (the caller frees
// it): 1, or 0 with *text null.
ORVN_EXPORT int readProcInterruptsFile(char** text);
// PHY address into phy_addr: 1 found, 0 not.
int GetPhyAddr(ADAPTER_INFO* record);
// 1 when the interface or offload child is usable.
ORVN_C_EXPORT int IsNICEnabled(ADAPTER_INFO* record);
// IPv4 and IPv6 facts of the record: 1 all read, 0 some failed.
ORVN_C_EXPORT int ReadTcpipInfoNET(ADAPTER_INFO* record);
// 1 when the distribution's interface file asks for DHCP.
ORVN_C_EXPORT int IsDHCP(ADAPTER_INFO* record);

// Media type of a family 483XX function from the driver's port: 0, or 21.
ORVN_EXPORT uint32_t ov_get_media_type(ADAPTER_INFO* record);
// The family 483XX media kind to the media type code of the records.
int32_t MediaTypeOf483xx(uint32_t kind);
// The line speed code of a speed in Mbit/s (10 to 100000), else 0.
uint32_t LineSpeedCode(uint32_t mbps);

// kbit/s of a line speed code; 0 for a code without a speed (25 Gbit/s
// only with with_25g).
uint32_t LineSpeedKbps(uint32_t code, bool with_25g);

// The lines of the 1G driver's text file "/proc/net/nicinfo/<name>.info",
// each split at its first tab into a name and a value, cut to cap bytes.
// false (with the errno in *err) when it cannot be read.
bool ReadNicInfoFile(
    const ADAPTER_INFO* record, size_t cap,
    const std::function<void(const std::string& name, const std::string& value)>& fn, int* err);

// The front of the information calls: enters the API lock, checks the
// initialisation (39) and finds the handle in the physical list, then in
// the offload-child lists when children is set (4). A copy of the
// registry's record comes back in *copy; the lock is released on return.
// Its family links stay valid while the caller pins the registry.
uint32_t FindInfoRecord(const char* call, const char* invalid_text, uint32_t handle, bool children,
                        ADAPTER_INFO* copy);
