/*
 * Matches an adapter record against a fixed list of subsystem IDs, searched only once NIC type and
 * vendor ID agree.
 */
#include <algorithm>
#include <iterator>

#include "family46020/family46020.h"
#include "family46020/family46020_ids.h"
#include "ovmapi.h"

bool IsOrvaneVM2(const ADAPTER_INFO* r) {
  if (r->adapter.nic_type != OVMAPI_NIC_46020 || r->vendor_id != kOrvaneVendorId) return false;
  const auto& ids = f46020::kVm2SubsystemIds;
  return std::find(std::begin(ids), std::end(ids), r->subsystem_id) != std::end(ids);
}
