// The RDMA advanced parameters of family 483XX interfaces: the store's value,
// else the live one from the back-end.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "family483xx/family483xx.h"
#include "family483xx/rdma.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"
#include "settings/settings_internal.h"
#include "settings/store.h"

namespace {

bool is_483xx(const ADAPTER_INFO* a) { return a && a->adapter.nic_type == OVMAPI_NIC_483XX; }

// Value text of an RDMA key: the store's answer, else the live one.
template <typename Live>
int roce_value(ADAPTER_INFO* adapter, const char* key, char* value, uint32_t* length,
               Live&& live) {
  if (value) value[0] = '\0';
  if (!is_483xx(adapter)) return static_cast<int>(OVMAPI_NOT_SUPPORTED_NIC);
  if (!length) return static_cast<int>(OVMAPI_INVALID_PARAMETER);
  char text[64] = {};
  int status = GetAdvKeyInPersistentFile(adapter, key, text);
  if (status == 1) {
    status = static_cast<int>(live(text));
    if (SetAdvKeyInPersistentFile(adapter, key, text) != 0)
      LogMsg(kLogError, "SetAdvKeyInPersistentFile() failed for %s", key);
  } else if (status != 0) {
    LogMsg(kLogError, "Error encountered when trying to get value of %s from persistent file\n", key);
    text[0] = '\0';
  }
  uint32_t required = static_cast<uint32_t>(strlen(text)) + 1;
  if (value) {
    if (*length < required)
      status = -2;
    else
      memcpy(value, text, required);
  }
  *length = required;
  return status;
}

// The live value texts, as the driver gives them now.
uint32_t live_mode(ADAPTER_INFO* adapter, char* text) {
  uint32_t mode = 0;
  uint32_t rc = get_current_roce_status(adapter, &mode);
  snprintf(text, 64, "%d", rc == 0 ? static_cast<int>(mode) : 0);
  return rc;
}

uint32_t live_mtu(ADAPTER_INFO* adapter, char* text) {
  uint32_t mtu = 0;
  uint32_t rc = get_current_roce_mtu(adapter, &mtu);
  if (rc != 0) mtu = 0;
  static const uint32_t kMtus[] = {0, 256, 512, 1024, 2048, 4096};
  text[0] = '\0';
  for (int code = 0; code < 6; ++code)
    if (kMtus[code] == mtu) snprintf(text, 64, "%d", code);
  return rc;
}

// The mode for a setter: the getter's walk reads a bound device whose node
// cannot be read as mode 0, but "unknown" must not pass for "disabled".
// The text is as live_mode gives it.
uint32_t known_mode(ADAPTER_INFO* adapter, char* text) {
  uint32_t mode = 0, rc = 0, count = 0;
  get_orvn_roce_interface_count(&count);
  std::unique_ptr<RoceDevice[]> records;
  if (count) records.reset(new (std::nothrow) RoceDevice[count]);
  if (count && !records) rc = OVMAPI_MEMALLOC;
  if (records) populate_roce_data_sysfs(records.get(), &count);
  for (uint32_t i = 0; records && i < count; ++i)
    if (strcmp(records[i].l2_name, adapter->service_name) == 0)
      rc = get_rdma_type(records[i].rdma_name, &mode);
  snprintf(text, 64, "%d", rc == 0 ? static_cast<int>(mode) : 0);
  return rc;
}

// The RDMA mode and MTU are the RDMA driver's: no request here changes
// them, nor the settings store. Asking for the value in force succeeds
// with nothing to do; asking for another, or any value while the one in
// force cannot be read, is refused rather than answered with a success
// that did nothing.
uint32_t keep_current(ADAPTER_INFO* adapter, const char* value,
                      uint32_t (*live)(ADAPTER_INFO*, char*)) {
  if (!is_483xx(adapter)) return OVMAPI_NOT_SUPPORTED_NIC;
  char current[64] = {};
  if (value && live(adapter, current) == 0 && strcmp(current, value) == 0) return 0;
  return OVMAPI_NOT_SUPPORTED_NIC;
}

}  // namespace

int GetRoCECurVal(ADAPTER_INFO* adapter, char* value, uint32_t* length) {
  return roce_value(adapter, "RDMAMode", value, length,
                    [adapter](char* text) { return live_mode(adapter, text); });
}

int GetRoCECurMtuVal(ADAPTER_INFO* adapter, char* value, uint32_t* length) {
  return roce_value(adapter, "RDMACurrMTU", value, length,
                    [adapter](char* text) { return live_mtu(adapter, text); });
}

uint32_t SetRoCECurVal(ADAPTER_INFO* adapter, const char* value) {
  return keep_current(adapter, value, known_mode);
}

uint32_t SetRoCECurMtuVal(ADAPTER_INFO* adapter, const char* value) {
  return keep_current(adapter, value, live_mtu);
}
