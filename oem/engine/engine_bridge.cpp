// Adapter selection, upgrade admission and the status mapping of the
// engine bridge.
#include "oem/engine/engine_bridge.h"
#include "oem/version_rules.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/pci_caps.h"
#include "oem/engine/engine_facade.h"
#include "oem/engine/engine_mgmt.h"
#include "ovmapi.h"
#include "platform/platform.h"

// These two records describe the selected adapter. The table lookups, GetAsicRev,
// GetActiveMfwBundle, UpdateNPARMAC and SetSelectedNIC read them instead of taking an adapter as
// argument, so both must be filled for the same adapter before those calls.
OV_ADAPTER_INFO_EX g_AdapterInfoEx;
OV_TSLY_ADAPTER_INFO_EX g_TslyAdapterInfoEx;

// Constructed during static initialization, so the version check in the constructor runs before
// main and engine_mgmt::calls() has to work that early.
VelkHelper g_VelkHelper;
VelkHelper* gpToolHlp = &g_VelkHelper;

namespace {

struct StatusToEngine {
  uint32_t status;
  uint32_t engine;
};

// Statuses without a row take the fallback the caller passes. For example, status 5 becomes engine
// code 2.
constexpr StatusToEngine kStatusMap[] = {
    {1, 34},    {2, 148},   {5, 2},     {8, 161},   {15, 149},  {20, 41},   {21, 158},
    {28, 99},   {36, 16},   {55, 157},  {58, 29},   {59, 150},  {63, 8},    {79, 154},
    {80, 151},  {91, 153},  {93, 152},  {97, 49},   {98, 156},  {106, 159}, {131, 40},
    {200, 60},  {229, 98},  {230, 160}, {235, 155}, {239, 25},  {240, 26},  {241, 27},
    {250, 30},  {253, 163}, {255, 162}, {257, 147},
};
// Adding or removing a row means changing this count as well.
static_assert(sizeof kStatusMap / sizeof kStatusMap[0] == 32, "status map");

// Board ids: device ids of one chip group map to one board id. The family
// 3410 engine compares the board with its chip numbers as decimal numbers
// (3410, 3412, 3414, 3418, 46052), so that family's groups map to those;
// the later groups map to the group's first device id.
struct BoardGroup {
  uint32_t board;
  // A zero ends the list, so a group holds at most two ids and its terminator.
  uint32_t members[3];
};
// For example, 0x3411 gives board 3410 and 0x341A gives 46052, both decimal, while 0x46A1 gives
// 0x46A0.
constexpr BoardGroup kBoards[] = {
    {3410, {0x3410, 0x3411, 0}},    {3412, {0x3412, 0x3413, 0}},
    {3414, {0x3414, 0x3415, 0}},    {3416, {0x3416, 0x3417, 0}},
    {3418, {0x3418, 0}},            {46052, {0x341A, 0}},
    {0x46A0, {0x46A0, 0x46A1, 0}},  {0x46A2, {0x46A2, 0x46A3, 0}},
    {0x46A4, {0x46A4, 0}},          {0x46A6, {0x46A6, 0x46A7, 0}},
    {0x46A8, {0x46A8, 0}},          {0x46AA, {0x46AA, 0x46AB, 0}},
    {0x46AC, {0x46AC, 0}},          {0x46AE, {0x46AE, 0}},
    {0x46B0, {0x46B0, 0x46B1, 0}},  {0x46B2, {0x46B2, 0}},
    {0x46B4, {0x46B4, 0}},          {0x46B6, {0x46B6, 0x46B7, 0}},
    {0x46B8, {0x46B8, 0}},
};

// Adapters of the server maker whose partition MACs are repaired, and the
// adapters that may carry an iSCSI boot image: vendor, device, subsystem
// vendor, subsystem.
struct PciIds {
  uint32_t vendor, device, subvendor, subsystem;
};
constexpr PciIds kUpdateNparMacAdapters[] = {
    {0x1F5B, 0x46A0, 0x1F6A, 0x0A01}, {0x1F5B, 0x46A0, 0x1F6A, 0x0A02},
    {0x1F5B, 0x46A2, 0x1F6A, 0x0A03}, {0x1F5B, 0x46A2, 0x1F6A, 0x0A04},
    {0x1F5B, 0x46A6, 0x1F6A, 0x0A05}, {0x1F5B, 0x46A6, 0x1F6A, 0x0A06},
    {0x1F5B, 0x46AA, 0x1F6A, 0x0A07}, {0x1F5B, 0x46AA, 0x1F6B, 0x0A08},
    {0x1F5B, 0x46B0, 0x1F6B, 0x0A09},
};
constexpr PciIds kIbDeviceList[] = {
    {0x1F5B, 0x3410, 0x1F6A, 0x0B01}, {0x1F5B, 0x3412, 0x1F6A, 0x0B02},
    {0x1F5B, 0x3414, 0x1F6A, 0x0B03}, {0x1F5B, 0x3416, 0x1F6A, 0x0B04},
    {0x1F5B, 0x46A0, 0x1F6A, 0x0B05}, {0x1F5B, 0x46A2, 0x1F6A, 0x0B06},
    {0x1F5B, 0x46A6, 0x1F6A, 0x0B07}, {0x1F5B, 0x46AA, 0x1F6A, 0x0B08},
    {0x1F5B, 0x46B0, 0x1F6B, 0x0B09}, {0x1F5B, 0x46B6, 0x1F6B, 0x0B0A},
};

// True when one row equals the selected adapter in all four ids; a match on device id alone is not
// enough. The array size is deduced, so rows can be added without touching this code.
template <size_t N>
bool selected_in(const PciIds (&rows)[N]) {
  for (const PciIds& r : rows)
    if (r.vendor == g_AdapterInfoEx.vendor_id && r.device == g_AdapterInfoEx.device_id &&
        r.subvendor == g_AdapterInfoEx.subsystem_vendor_id &&
        r.subsystem == g_AdapterInfoEx.subsystem_id)
      return true;
  return false;
}

// Writes one element of the global Tcl array ::toe, whatever namespace or procedure is current.
// The variable takes over the new object, so nothing is released here.
void set_int(Tcl_Interp* interp, const char* name, Tcl_WideInt value) {
  Tcl_SetVar2Ex(interp, "::toe", name, Tcl_NewWideIntObj(value), TCL_GLOBAL_ONLY);
}

void set_text(Tcl_Interp* interp, const char* name, const char* value) {
  Tcl_SetVar2Ex(interp, "::toe", name, Tcl_NewStringObj(value, -1), TCL_GLOBAL_ONLY);
}

// Stores the number as decimal text. The largest 32-bit value has ten digits, which fit the
// buffer.
void set_decimal(Tcl_Interp* interp, const char* name, uint32_t value) {
  char buf[16];
  snprintf(buf, sizeof buf, "%u", value);
  set_text(interp, name, buf);
}

// The first three dotted numbers, missing parts 0.
void parse_version(const char* text, uint32_t v[3]) {
  oem_model::Version4 parsed = oem_model::ParseVersion4(text);
  for (int i = 0; i < 3; ++i) v[i] = parsed.part[i];
}

// The first part that differs decides: 1.10.0 passes against 1.4.41 because 10 is above 4,
// whatever follows. Equal versions pass.
bool version_at_least(const uint32_t have[3], const uint32_t want[3]) {
  for (int i = 0; i < 3; ++i)
    if (have[i] != want[i]) return have[i] > want[i];
  return true;
}

// A text field of a record, which the record may not terminate.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

// The outcome is only recorded in mbApiVersionOk; a version that is too old does not stop
// construction.
VelkHelper::VelkHelper() : muDevSelector(0) { mbApiVersionOk = OVmapiVersionCheck(); }

VelkHelper::~VelkHelper() = default;

bool VelkHelper::OVmapiVersionCheck() {
  uint32_t major = 0, minor = 0, build = 0;
  engine_mgmt::calls().GetVersion(&major, &minor, &build);
  // 6.4.3, 6.5.0 and 7.0.0 pass, 6.4.2 does not. Numbers the call leaves unfilled stay 0 and fail
  // the check.
  bool ok = major > 6 || (major == 6 && (minor > 4 || (minor == 4 && build >= 3)));
  if (!ok)
    Output(0, "TSMAPI version: current = %u.%u.%u, required = %d.%d.%d or later\n", major, minor,
           build, 6, 4, 3);
  return ok;
}

// Translates an OVMAPI status to an engine code and also reports it through internal_error_handler
// unless the code is 0. Status 0 has no row, so passing it with a nonzero fallback reports an
// error.
uint32_t VelkHelper::ovmapi_to_fwupg_error_code_map(uint32_t status, uint32_t fallback) {
  uint32_t code = fallback;
  for (const StatusToEngine& row : kStatusMap)
    if (row.status == status) {
      code = row.engine;
      break;
    }
  if (code != 0) internal_error_handler(code);
  return code;
}

uint32_t VelkHelper::GetChipNumber(uint32_t device_id) {
  for (const BoardGroup& g : kBoards)
    for (uint32_t m : g.members) {
      // Stops at the padding, so device id 0 comes back as 0 instead of matching the first group's
      // terminator.
      if (m == 0) break;
      if (m == device_id) return g.board;
    }
  // An id outside the groups serves as its own board number.
  return device_id;
}

// Ignores the selector argument and decodes the chip id of the selected adapter: bits 8 to 11
// choose the letter and the low byte the digit. Low bits 0x102 give B2. The buffer must hold three
// characters.
void VelkHelper::GetAsicRev(uint32_t, char out[3]) {
  uint32_t chip = g_AdapterInfoEx.chip_id;
  uint32_t r = (chip >> 8) & 0xF;
  char first = static_cast<char>('A' + r);
  if (g_AdapterInfoEx.nic_type == OVMAPI_NIC_3410) {
    // In this family 15 and 14 would give P and O; they become F and I, which SetSelectedNIC turns
    // into the FPGA and IKOS build names.
    if (r == 15) first = 'F';
    if (r == 14) first = 'I';
  }
  out[0] = first;
  out[1] = static_cast<char>('0' + (chip & 0xFF));
  out[2] = '\0';
}

bool VelkHelper::IsDeviceInLockDownMode(const OV_ADAPTER_INFO_EX* info) {
  // Both fields must be nonzero, so an adapter with the state set but no capability is not locked
  // down. A null record gives false.
  return info && info->ksl_capability != 0 && info->ksl_state != 0;
}

// Reads the power state from the PCI configuration space in sysfs, so it needs no loaded driver. A
// null record, another family, a failed read or a missing power management capability all give
// false.
bool VelkHelper::IsDeviceInD0State(const OV_ADAPTER_INFO_EX* info) {
  if (!info) return false;
  uint32_t family = info->nic_type;
  if (family != OVMAPI_NIC_3410 && family != OVMAPI_NIC_46020 && family != OVMAPI_NIC_483XX)
    return false;
  char path[96];
  // Domain 0, bus 3, device 0, function 1 gives the directory 0000:03:00.1.
  snprintf(path, sizeof path, "%s/%04x:%02x:%02x.%d/config", "/sys/bus/pci/devices",
           info->domain, info->bus, info->device, static_cast<int>(info->function));
  uint8_t cfg[256];
  size_t got = 0;
  // A short read counts as failure. Linux gives unprivileged readers only the first 64 bytes of
  // this file, so they get false here.
  if (platform::current().read_at(path, 0, cfg, sizeof cfg, got) != 0 || got < sizeof cfg)
    return false;
  // The capability's id, next pointer and power state must lie inside the
  // 256 bytes; a list that loops ends once it could have seen them all.
  bool d0 = false;
  WalkPciCapabilities(cfg, sizeof cfg, 5, 256, [&](uint32_t at) {
    // Capability id 1 is PCI power management. The low two bits of its control register, at offset
    // 4, are 0 in D0 and 3 in D3hot.
    if (cfg[at] != 1) return false;
    d0 = (cfg[at + 4] & 3) == 0;
    return true;
  });
  return d0;
}

// Admits an adapter for upgrade by its power state, driver name and driver version, in that order.
// It may write to the record it is given.
bool VelkHelper::CanUpgradeFW(OV_ADAPTER_INFO_EX* info) {
  if (!info) return false;
  // A loaded driver is enough; the configuration space is read only without one.
  if (!info->driver_loaded && !IsDeviceInD0State(info)) return false;
  const std::string driver = field_text(info->driver_name);
  if (driver != "velk" && driver != "velkx" && driver != "ardoe") {
    // A wrong driver has no minimum version to name, so the message shows 0.0.0.
    Output(0, "Driver version %u.%u.%u or greater is required to use this utility!\r\n", 0u, 0u,
           0u);
    return false;
  }
  // An empty version is replaced in the caller's record. The assumed value just meets the 46020
  // minimum but fails the 1.4.41 asked of the 3410 family.
  if (info->driver_version[0] == '\0') {
    static const char kAssumed[] = "0.40.14";
    memcpy(info->driver_version, kAssumed, sizeof kAssumed);
  }
  // This family has no minimum version, only the driver name check above.
  if (info->nic_type == OVMAPI_NIC_483XX) return true;
  uint32_t have[3];
  parse_version(field_text(info->driver_version).c_str(), have);
  static const uint32_t k46020[3] = {0, 40, 14};
  static const uint32_t kOther[3] = {1, 4, 41};
  const uint32_t* want = info->nic_type == OVMAPI_NIC_46020 ? k46020 : kOther;
  if (version_at_least(have, want)) return true;
  Output(0, "Driver version %u.%u.%u or greater is required to use this utility!\r\n", want[0],
         want[1], want[2]);
  return false;
}

// Gets the active bundle and the running firmware version of the selected adapter. Either pointer
// may be null, and on failure neither target is written.
uint32_t VelkHelper::GetActiveMfwBundle(uint32_t* bundle, uint32_t* running_version) {
  OV_FW_INFO_483XX_EX info;
  memset(&info, 0, sizeof info);
  info.version = 3;
  uint32_t rc = engine_mgmt::calls().Get483XXFwInfoEx(g_AdapterInfoEx.handle, &info);
  if (rc != 0) return rc;
  // Parts missing from the text stay 0.
  int part[4] = {0, 0, 0, 0};
  std::string text = field_text(info.mfw_ver);
  sscanf(text.c_str(), "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]);
  uint32_t packed = 0;
  for (int p : part) packed = (packed << 8) | (static_cast<uint32_t>(p) & 0xFF);
  if (bundle) *bundle = info.active_bundle;
  if (running_version) *running_version = packed;
  return 0;
}

bool VelkHelper::CanUpdateNPARMAC() { return selected_in(kUpdateNparMacAdapters); }

bool VelkHelper::CanIbAddedForThisDevice() { return selected_in(kIbDeviceList); }

// The result is only printed, never returned. An adapter outside the table gets the heading line
// and no change, and a required reboot counts as success.
void VelkHelper::UpdateNPARMAC() {
  Output(0, "Checking and Correcting NPAR Block MACs\r\n");
  if (!CanUpdateNPARMAC()) return;
  uint32_t rc = engine_mgmt::calls().ConfigNicPartMAC(g_AdapterInfoEx.handle);
  if (rc == 0)
    Output(0, "Successful!\r\n");
  else if (rc == OVMAPI_REBOOT_REQUIRED)
    Output(0, "Successful! Reboot Required !!\r\n");
  else
    Output(0, "NPAR-Config Failed ... :Ret Value:%d\r\n", static_cast<int>(rc));
}

// Overrides two defaults of SetSelectedNIC, so it must run after they are set: NVM_TYPE always,
// PORT0 only on port 1. The other two families start from it as well.
uint32_t VelkHelper::Set3414EnvVars(Tcl_Interp* interp, uint32_t port) {
  set_text(interp, "NVM_TYPE", "NONBUFFERED");
  if (port == 1) set_text(interp, "PORT0", "0");
  return 0;
}

uint32_t VelkHelper::Set46020EnvVars(Tcl_Interp* interp, uint32_t port) {
  Set3414EnvVars(interp, port);
  set_text(interp, "PHY_TYPE", "SERDES");
  set_decimal(interp, "PORT_CNT", g_TslyAdapterInfoEx.max_phy_ports);
  set_int(interp, "NIC_TYPE", g_AdapterInfoEx.nic_type);
  set_int(interp, "CHIP_TYPE", g_AdapterInfoEx.flags);
  return 0;
}

uint32_t VelkHelper::Set483XXEnvVars(Tcl_Interp* interp, uint32_t port) {
  Set3414EnvVars(interp, port);
  set_text(interp, "PHY_TYPE", "SERDES");
  set_decimal(interp, "PORT_CNT", g_TslyAdapterInfoEx.max_phy_ports);
  uint32_t bundle = 0, running = 0;
  // If the query fails, both variables keep whatever the interpreter held before.
  if (GetActiveMfwBundle(&bundle, &running) == 0) {
    set_int(interp, "ACTIVE_BUNDLE", bundle);
    set_int(interp, "RUNNING_MFW_VER", running);
  }
  set_int(interp, "NIC_TYPE", g_AdapterInfoEx.nic_type);
  set_int(interp, "CHIP_TYPE", g_AdapterInfoEx.flags);
  char name[520] = {};
  // A failed call may leave partial text, so the name is emptied; the last byte is then cleared to
  // guarantee termination.
  if (engine_mgmt::calls().GetServiceName(g_AdapterInfoEx.handle, name, sizeof name) != 0)
    name[0] = '\0';
  name[sizeof name - 1] = '\0';
  set_text(interp, "SERVICE_NAME", name);
  return 0;
}

// Publishes the selected adapter to the engine's Tcl scripts: common values first, then those of
// its family, then the chip revision. Returns 0 on success, 16 for a missing interpreter, an
// unknown family or an unknown media type, or the code of a failed register read. An error after
// the first assignment leaves the variables partly updated.
uint32_t VelkHelper::SetSelectedNIC(NVM_INTERFACE rec, uint32_t) {
  Tcl_Interp* interp = rec.interp;
  if (!interp) return 16;
  const OV_ADAPTER_INFO_EX& a = g_AdapterInfoEx;

  set_int(interp, "DEV", 0);
  uint32_t size = GetNvmSize(muDevSelector);
  // The low 12 bits are not part of the size, and bit 0 marks buffered memory: 0x80001 gives size
  // 0x80000 and BUFFERED.
  set_int(interp, "NVM_SIZE", size & ~0xFFFu);
  uint32_t board = GetChipNumber(a.device_id);
  set_decimal(interp, "FUNC_NUM", a.function);
  set_decimal(interp, "PCI_DEV_NUM", a.device);
  set_decimal(interp, "BUS", a.bus);
  set_decimal(interp, "DOMAIN_NUM", a.domain);
  set_decimal(interp, "OVMAPI_HANDLE", a.handle);
  // The 12 bits dropped here are the revision that GetAsicRev decodes.
  set_int(interp, "CHIP_NUM", a.chip_id >> 12);
  set_text(interp, "NVM_TYPE", (size & 1u) ? "BUFFERED" : "NONBUFFERED");
  set_int(interp, "VID", a.vendor_id);
  set_int(interp, "DID", a.device_id);
  set_int(interp, "SVID", a.subsystem_vendor_id);
  set_int(interp, "SSID", a.subsystem_id);
  // A default for the family code below, which changes it to 0 on port 1.
  set_text(interp, "PORT0", "1");
  Tcl_SetVar2Ex(interp, "::sys", "DISP_BYTE", Tcl_NewStringObj("0", -1), TCL_GLOBAL_ONLY);
  set_int(interp, "BOARD", board);

  const uint32_t port = g_TslyAdapterInfoEx.function_id;
  switch (a.nic_type) {
    case OVMAPI_NIC_3410: {
      if ((a.chip_id >> 12) == kChip3414) Set3414EnvVars(interp, port);
      // An adapter that is not reachable gets no PHY_TYPE from this branch.
      if (IsReachable()) {
        uint32_t v = 0, m = 0;
        uint32_t rc = td_read_reg32(muDevSelector, 0x808, &v);
        if (rc == 0) rc = td_read_reg32(muDevSelector, 0x8EC, &m);
        if (rc != 0) return rc;
        const char* phy = nullptr;
        // The upper half of the first register holds the chip number. Only this chip needs the
        // second register; the others tell the PHY from bit 0.
        if ((v >> 16) == kChip3414) {
          switch (m & 0xF) {
            case 0: {
              // Bit 25 chooses between two strap fields, bits 21 to 23 or bits 8 to 10. With m =
              // 0x02400000 the upper one is used and t is 2.
              uint32_t t = (m & (1u << 25)) ? (m >> 21) & 7 : (m >> 8) & 7;
              if (t == 7) {
                Output(0, "Unknown media_type = %u\n", 255u);
                return 16;
              }
              // The same strap means different things per port: t = 2 is COPPER on port 0, where
              // only 4 to 6 are SERDES, but SERDES on the other port.
              bool serdes = port != 0 ? (t == 1 || t == 2 || t == 4) : (t & 4) != 0;
              phy = serdes ? "SERDES" : "COPPER";
              break;
            }
            case 3:
            case 8:
              phy = "COPPER";
              break;
            case 9:
            case 12:
              phy = "SERDES";
              break;
            default:
              Output(0, "Unknown media_type = %u\n", 255u);
              return 16;
          }
        } else {
          phy = (v & 1u) ? "SERDES" : "COPPER";
        }
        set_text(interp, "PHY_TYPE", phy);
      }
      uint32_t value = 0;
      uint32_t rc = td_read_reg32(muDevSelector, 0x40C, &value);
      if (rc != 0) return rc;
      // Bit 30 of the register, as 0 or 1.
      set_int(interp, "VAUX_PRESET", (value >> 30) & 1u);
      break;
    }
    case OVMAPI_NIC_46020: {
      Set46020EnvVars(interp, port);
      // The selector is changed in a copy, so the caller's record keeps its own.
      NVM_INTERFACE copy = rec;
      copy.dev_selector = muDevSelector;
      uint32_t index = 0;
      bool found = gpIFwUpgVm2->nvm_find_dir_entry_46020(copy, 0xA0000001u, &index) == 0;
      // A plain global variable, not an element of ::toe. A failed lookup of any kind reads as no
      // image.
      Tcl_SetVar2Ex(interp, "IS_VPD_IMAGE", nullptr, Tcl_NewStringObj(found ? "1" : "0", -1),
                    TCL_GLOBAL_ONLY);
      break;
    }
    case OVMAPI_NIC_483XX:
      Set483XXEnvVars(interp, port);
      Tcl_SetVar2Ex(interp, "IS_VPD_IMAGE", nullptr, Tcl_NewStringObj("1", -1),
                    TCL_GLOBAL_ONLY);
      break;
    default:
      return 16;
  }

  char rev[3];
  GetAsicRev(muDevSelector, rev);
  set_text(interp, "CHIP_REV", rev);
  // Relies on the letter substitutions made in GetAsicRev.
  set_text(interp, "CHIP_BUILD", rev[0] == 'F' ? "FPGA" : rev[0] == 'I' ? "IKOS" : "ASIC");
  return 0;
}

// Ignores its first argument and flushes after each message, so progress shows at once even when
// stdout is a pipe.
void VelkHelper::Output(uint32_t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  fflush(stdout);
}

// Discards its arguments, so calls to it print nothing.
void VelkHelper::DebugPrint(const char*, ...) {}

// Nothing is left to flush, as Output already does so on each call.
void VelkHelper::toe_flush() {}
