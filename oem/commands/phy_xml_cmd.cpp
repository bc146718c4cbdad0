// The phy command (an external PHY image written through the management
// API, around the engine) and the xml command (the firmware-information
// export of the selected adapter and optionally of a package).
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "foundation/tsly_debug.h"
#include "oem/commands/command_seams.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/commands/interp.h"
#include "ovmapi.h"

namespace {

// Records the code and returns TCL_ERROR, so a check can leave the command in one statement.
int fail(uint32_t code) {
  error_handler(static_cast<int>(code));
  return TCL_ERROR;
}

constexpr const char* kXmlTitle = "KV FwUpg Library Test Application";

}  // namespace

// The word count is tested twice so that the codes keep an order: a bare "phy" gives 2 on any
// adapter, while a wrong option gives 3 on an unsupported family and 2 only on the two supported
// ones.
int FWUPG_Phy_Cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2) return fail(2);
  const uint32_t family = g_AdapterInfoEx.nic_type;
  if (family != OVMAPI_NIC_46020 && family != OVMAPI_NIC_483XX) return fail(3);
  if (objc != 3 || strcmp(Tcl_GetString(objv[1]), "-upg") != 0) return fail(2);
  const char* file = Tcl_GetString(objv[2]);
  struct stat st;
  if (stat(file, &st) != 0) return fail(63);
  commands::FilterAnswer a = commands::seams().check_image(interp, file, FwupgVm2::FW_FILE_PHY);
  if (!a.loaded || !a.valid) return fail(a.reason);
  // The API takes a 32-bit length, so a larger image is refused before the cast below could cut
  // its size.
  if (a.bytes.size() > UINT32_MAX) return fail(106);
  const std::string key = engine_mgmt::AccessKey();
  const uint32_t rc = engine_mgmt::calls().WritePhyFirmware(
      g_AdapterInfoEx.handle, a.bytes.data(), static_cast<uint32_t>(a.bytes.size()), key.c_str());
  return rc != 0 ? fail(106) : TCL_OK;
}

// A failed export records no code here. ProcessCommand sees the nonzero result and, when no other
// code was left, records 159 for a command named "xml".
int FWUPG_ExportToXml_Cmd(ClientData, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
  TslyDebug::PrintToFile(4, "%s(): objc=%d\n", __func__, objc);
  if (objc < 2) return fail(2);
  const char* xml = Tcl_GetString(objv[1]);
  if (strcmp(xml, "?") == 0 || strcasecmp(xml, "help") == 0) return TCL_OK;
  // Stays 1 for an empty file name, which is then reported as an error without calling the export.
  int status = 1;
  if (*xml) {
    const char* package = objc >= 3 ? Tcl_GetString(objv[2]) : nullptr;
    TslyDebug::PrintToFile(4, "%s(): line=%d\n", __func__, __LINE__);
    status = commands::seams().export_xml(kXmlTitle, xml, package);
    TslyDebug::PrintToFile(4, "%s(): line=%d,status=%d\n", __func__, __LINE__, status);
  }
  if (status == 0) {
    g_VelkHelper.Output(0, "%s is successfully created\n", xml);
    return TCL_OK;
  }
  g_VelkHelper.Output(0, "Error occured while creating %s\n", xml);
  return status;
}
