// Pieces shared by the filter's file checks and device checks: the engine
// result codes it stores and the ::toe values it reads.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

namespace FwupgVm2 {
namespace filter_detail {

enum : uint32_t {
  kErrFileRead = 13,
  kErrNotSupported = 16,
  kErrDumpSize = 19,
  kErrDumpIds = 22,
  kErrFormat = 26,
  kErrNoEntry = 30,
  kErrNoMemory = 34,
  kErrBootVersion = 35,
  kErrMedium = 48,
  kErrFamily = 60,
  kErrNoFile = 63,
  kErrIscsi = 67,
  kErrOmx = 68,
  kErrUba = 69,
  kErrBootCode = 75,
  kErrIpmi = 76,
  kErrDump = 77,
  kErrKind = 78,  // also: no directory type found for the image
  kErrUbaMatch = 81,
  kErrOmxMatch = 82,
  kErrIpmiMatch = 83,
  kErrIscsiMatch = 84,
  kErrNcsi = 96,
  kErrPhy = 98,
  kErrL2t = 104,
  kErrIoModule = 113,
  kErrNcsiMatch = 114,
  kErrFcoe = 115,
  kErrFcoeMatch = 116,
  kErrKcf = 121,
  kErrKcfMatch = 123,
  kErrMbi = 126,
  kErrHwInit = 137,
};

// ::toe(name) as the bridge published it; empty or 0 when unset.
inline std::string toe_text(Tcl_Interp* interp, const char* name) {
  if (!interp) return {};
  const char* v = Tcl_GetVar2(interp, "::toe", name, TCL_GLOBAL_ONLY);
  return v ? v : "";
}

inline uint32_t toe_u32(Tcl_Interp* interp, const char* name) {
  if (!interp) return 0;
  Tcl_Obj* v = Tcl_GetVar2Ex(interp, "::toe", name, TCL_GLOBAL_ONLY);
  Tcl_WideInt n = 0;
  if (!v || Tcl_GetWideIntFromObj(nullptr, v, &n) != TCL_OK) return 0;
  return static_cast<uint32_t>(n);
}

}  // namespace filter_detail
}  // namespace FwupgVm2
