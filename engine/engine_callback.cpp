#include "engine/engine_callback.h"

uint32_t g_uUpgRetCode = 0;

NVM_INTERFACE* gpIVm2Nvm = nullptr;

IVm2NvmMgr::IVm2NvmMgr(NVM_INTERFACE* rec) : previous_(gpIVm2Nvm) { gpIVm2Nvm = rec; }
IVm2NvmMgr::~IVm2NvmMgr() { gpIVm2Nvm = previous_; }

namespace {
FreshRecordBuilder g_fresh_record = nullptr;
}  // namespace

void set_fresh_record_builder(FreshRecordBuilder builder) { g_fresh_record = builder; }

NVM_INTERFACE nvm_interface(Tcl_Interp*) {
  if (gpIVm2Nvm) return *gpIVm2Nvm;
  // Outside a facade call there is no current record; a fresh one at
  // least keeps every operation callable.
  return g_fresh_record ? g_fresh_record(nullptr, nullptr) : NVM_INTERFACE{};
}

extern "C" void error_handler(int code) { g_uUpgRetCode = static_cast<uint32_t>(code); }

extern "C" uint32_t* internal_error_handler(uint32_t code) {
  g_uUpgRetCode = code;
  return &g_uUpgRetCode;
}
