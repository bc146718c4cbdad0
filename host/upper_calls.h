// The few calls of the layers above host/ that the driver requests need:
// answers of the family back-ends and the management API's diagnostic mode.
// The management API hands them down once, when the library is loaded
// (InstallUpperCalls); until then every entry is null.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "host/family_records.h"

struct UpperCalls {
  // The PCI completion of a record.
  int (*asf_possible)(ADAPTER_INFO* record);    // family 2130: 1 when ASF is possible
  int (*uses_nvram)(ADAPTER_INFO* record);      // family 2130: 0 for a one-time-programmable part
  uint32_t (*reg_read_483xx)(ADAPTER_INFO* record, uint32_t address, uint32_t* value);
  // The boot-agent settings behind the boot-table flags.
  uint32_t (*uba_cfg_483xx)(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
  uint32_t (*uba_cfg_46020)(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
  uint32_t (*uba_cfg_3410)(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
  // The EEPROM requests' transfer size: a family 2130 NVRAM that is flash.
  bool (*nvram_is_flash_2130)(ADAPTER_INFO* record);
  // The partner port's diagnostic mode around a write-protected EEPROM
  // write (OVmapiInitDiag, OVmapiUnInitDiag).
  uint32_t (*enter_diag)(uint32_t handle);
  uint32_t (*leave_diag)(uint32_t handle);
};

extern UpperCalls upper_calls;
