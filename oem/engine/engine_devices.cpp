/*
 * Keeps the list of adapters that one engine command can work on and switches the engine's global
 * adapter records between them. Begin puts the adapter already in the globals at index 0 and
 * appends the others, the device command moves the selection through select, and End goes back to
 * index 0 and empties the list. A non-empty list is therefore the mark of a command in progress,
 * which is how a nested command is told from the outermost one. The nvm command runs its
 * subcommand between Begin and End.
 */
#include "oem/engine/engine_devices.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_facade.h"
#include "oem/engine/engine_mgmt.h"
#include "ovmapi.h"

namespace {

struct EngineDevice {
  OV_ADAPTER_INFO_EX info;
  OV_TSLY_ADAPTER_INFO_EX details;
  // Cleared only when UnInitDiag returns 0. An adapter that was already held keeps false here, so
  // select does not release it.
  bool entered_diag;  // this command put it into diagnostic mode
};

std::vector<EngineDevice> g_devices;
// Index into g_devices; select uses it without a range check, so it must stay below the size while
// the list is filled.
size_t g_current = 0;

// ::toe(TOTAL_DEV) and each device's ::toe(DEV_SLOT,n): a command can tell
// the functions of one adapter without selecting (and so holding) the
// others.
void publish_total(Tcl_Interp* interp) {
  if (!interp) return;
  Tcl_SetVar2Ex(interp, "::toe", "TOTAL_DEV",
                Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(g_devices.size())), TCL_GLOBAL_ONLY);
  for (size_t n = 0; n < g_devices.size(); ++n) {
    const OV_ADAPTER_INFO_EX& a = g_devices[n].info;
    char slot[32];
    // Domain 0, bus 3, device 0 gives "0000:03:00". The function number is left out, so functions
    // of one adapter get equal text.
    snprintf(slot, sizeof slot, "%04x:%02x:%02x", a.domain, a.bus, a.device);
    const std::string name = "DEV_SLOT," + std::to_string(n);
    Tcl_SetVar2Ex(interp, "::toe", name.c_str(), Tcl_NewStringObj(slot, -1), TCL_GLOBAL_ONLY);
  }
}

// The other family 3410 adapters, in handle order.
void list_others(uint32_t self) {
  uint32_t count = 0;
  // On an error, a zero count or a count above 4096 the list keeps device 0 alone. The bound is
  // tested before the count sizes the vector.
  if (OVmapiGetNumPhyNicEx(&count) != 0 || count == 0 || count > 4096) return;
  std::vector<uint32_t> handles(count);
  if (OVmapiGetAllPhyNicHandles(handles.data(), count) != 0) return;
  for (uint32_t handle : handles) {
    if (handle == self) continue;
    EngineDevice d{};
    d.info.version = 16;
    d.details.version = 13;
    // An adapter that cannot be read or is of another type is skipped and the scan goes on, so
    // device numbers count only the adapters kept.
    if (OVmapiGetPhyNic(handle, &d.info) != 0 || d.info.nic_type != OVMAPI_NIC_3410) continue;
    if (OVmapiGetTSLYNicInfoEx(handle, &d.details) != 0) continue;
    g_devices.push_back(d);
  }
}

// Leaves the current device (its diagnostic mode, when this command
// entered it) and makes device n the selected adapter; when n cannot be
// entered, device 0 is selected instead and the answer is false.
bool select(Tcl_Interp* interp, size_t n) {
  if (n >= g_devices.size()) return false;
  if (n == g_current) return true;
  const engine_mgmt::Calls& api = engine_mgmt::calls();
  EngineDevice& was = g_devices[g_current];
  // The old device is released before the new one is entered. If the release fails the flag stays
  // set, so leaving that device another time tries again.
  if (was.entered_diag && api.UnInitDiag(was.info.handle) == 0) was.entered_diag = false;
  bool ok = true;
  if (n != 0) {
    EngineDevice& d = g_devices[n];
    bool held = false;
    // A failed query counts as not held, so InitDiag is still tried.
    if (!(api.HeldInDiag(d.info.handle, &held) == 0 && held)) {
      if (api.InitDiag(d.info.handle) == 0) {
        d.entered_diag = true;
      } else {
        ok = false;
        // With n at 0 the switch below still runs in full, so the globals match device 0 although
        // the answer is false.
        n = 0;
      }
    }
  }
  g_current = n;
  g_AdapterInfoEx = g_devices[n].info;
  g_TslyAdapterInfoEx = g_devices[n].details;
  // Data cached from the previous adapter must not answer reads meant for the new one.
  VelkHelper::InvalidateReadCache();
  if (g_VelkHelper.SetSelectedNIC(nvm_interface_internal(interp, nullptr), 0) != 0) ok = false;
  publish_total(interp);
  return ok;
}

}  // namespace

namespace engine_devices {

bool Begin(Tcl_Interp* interp) {
  // A nested engine command keeps the list it runs in.
  if (!g_devices.empty()) {
    publish_total(interp);
    return false;
  }
  // The false keeps a switch away from device 0 from ending a diagnostic mode that was not entered
  // here.
  g_devices.push_back({g_AdapterInfoEx, g_TslyAdapterInfoEx, false});
  g_current = 0;
  list_others(g_AdapterInfoEx.handle);
  publish_total(interp);
  return true;
}

bool End(Tcl_Interp* interp) {
  if (g_devices.empty()) return true;
  // select needs the list, so it is cleared only after the switch back.
  const bool back = g_current == 0 || select(interp, 0);
  g_devices.clear();
  g_current = 0;
  return back;
}

}  // namespace engine_devices

int FWUPG_Device_Cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Exceptions stop here because they must not unwind through the Tcl library's C code.
  try {
    int n = -1;
    const bool display_flag =
        objc == 3 && strcmp(Tcl_GetString(objv[2]), "-no_display") == 0;
    if ((objc != 2 && !display_flag) || Tcl_GetIntFromObj(nullptr, objv[1], &n) != TCL_OK) {
      error_handler(2);
      if (interp) Tcl_WrongNumArgs(interp, 1, objv, "device_number ?-no_display?");
      return TCL_ERROR;
    }
    // The sign is tested before the cast, which would turn -1 into a huge index. Without a list
    // the size is 0 and every number is refused.
    if (n < 0 || static_cast<size_t>(n) >= g_devices.size() ||
        !select(interp, static_cast<size_t>(n))) {
      error_handler(7);
      if (interp) Tcl_SetObjResult(interp, Tcl_NewStringObj("Failed to select device.", -1));
      return TCL_ERROR;
    }
    return TCL_OK;
  } catch (...) {
    error_handler(34);
    return TCL_ERROR;
  }
}

int FWUPG_Nvm_Cmd(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  using Sub = int (IFwUpgVm2::*)(NVM_INTERFACE, int, Tcl_Obj* const[]);
  // These are pointers to interface members, so the call through gpIFwUpgVm2 stays virtual.
  static const struct {
    const char* name;
    Sub run;
  } kSubcommands[] = {
      {"read", &IFwUpgVm2::toe_nvm_read_cmd},       {"write", &IFwUpgVm2::toe_nvm_write_cmd},
      {"show", &IFwUpgVm2::toe_nvm_show_cmd},       {"fill", &IFwUpgVm2::toe_nvm_fill_cmd},
      {"upgrade", &IFwUpgVm2::toe_nvm_upgrade_cmd}, {"cfg", &IFwUpgVm2::toe_nvm_cfg_cmd},
      {"rescfg", &IFwUpgVm2::toe_nvm_rescfg_cmd},   {"prg", &IFwUpgVm2::toe_nvm_prg_cmd},
      {"dump", &IFwUpgVm2::toe_nvm_dump_cmd},       {"dir", &IFwUpgVm2::toe_nvm_dir_cmd},
      {"crc", &IFwUpgVm2::toe_nvm_crc_cmd},         {"usrblk", &IFwUpgVm2::toe_nvm_usrblk_cmd},
  };
  try {
    if (g_AdapterInfoEx.nic_type != OVMAPI_NIC_3410) {
      error_handler(3);
      return TCL_ERROR;
    }
    const char* sub = objc >= 2 ? Tcl_GetString(objv[1]) : "";
    for (const auto& s : kSubcommands) {
      if (strcmp(sub, s.name) != 0) continue;
      const bool outer = engine_devices::Begin(interp);
      NVM_INTERFACE rec = nvm_interface_internal(interp, client_data);
      // The subcommand sees its own word first, as the engine expects.
      int rc = (gpIFwUpgVm2->*s.run)(rec, objc - 1, objv + 1);
      // Only the outermost command restores device 0, and a failed restore turns a successful run
      // into an error.
      if (outer && !engine_devices::End(interp)) rc = 1;
      return rc == 0 ? TCL_OK : TCL_ERROR;
    }
    error_handler(2);
    if (interp) Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
    return TCL_ERROR;
  } catch (...) {
    error_handler(34);
    return TCL_ERROR;
  }
}
