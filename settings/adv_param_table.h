// The static tables of the advanced parameters: one record per parameter
// (description, type, default and bounds), the fixed enumerations, the
// parameter list of each driver and the chip table that picks a list.
// Current values and the enumerations that depend on the adapter come
// from the settings layer (settings.h).
#pragma once

#include <cstdint>

// One value/name pair of an enumeration. A table ends with its "Invalid" row.
struct EnumMapping {
  uint64_t value;
  const char* name;
};

// Which description entries a parameter has, in the order they are written.
enum : uint32_t {
  kParamValidDesc = 0x01,
  kParamValidType = 0x02,
  kParamValidDefault = 0x04,
  kParamValidOptional = 0x08,
  kParamValidMin = 0x10,
  kParamValidMax = 0x20,
  kParamValidStep = 0x40,
  kParamValidBase = 0x80,
};

struct PARAM_INFO {
  uint32_t valid;
  const char* key;
  const char* description;
  const char* type;  // "enum" or "int"
  uint32_t default_value;
  uint32_t optional;
  uint32_t min;
  uint32_t max;
  uint32_t step;
  uint32_t base;
  // Null when the pairs come from the adapter.
  const EnumMapping* enumeration;
};

// One row of the chip table; the last row has key kParamChipKeyEnd and no list.
struct DEVICE_PARAM_ENTRY {
  uint64_t chip_key;
  const PARAM_INFO* const* list;  // null-terminated
};

constexpr uint64_t kParamChipKeyEnd = 0xFFFF;
// The one chip key of every family 483XX adapter and of every flumen adapter.
constexpr uint64_t kParamChipKey483XX = 0x100000483ull;
constexpr uint64_t kParamChipKeyFlumen = 0x100000007ull;

// The text of the last row of every enumeration.
constexpr const char* kEnumInvalidName = "Invalid";

extern const EnumMapping EnumMapping_FlowControl_default[];
extern const EnumMapping EnumMapping_FlowControl_No_Autoneg_default[];
extern const EnumMapping EnumMapping_InterruptModeration_default[];
extern const EnumMapping EnumMapping_WakeUpCap_default[];
extern const EnumMapping EnumMapping_ChecksumOffload_default[];
extern const EnumMapping EnumMapping_ChecksumOffload_ardoe[];
extern const EnumMapping EnumMapping_TcpSegOffload_default[];
extern const EnumMapping EnumMapping_RoCE_default[];
extern const EnumMapping EnumMapping_RoCECurrMTU_ardoe[];
extern const EnumMapping EnumMapping_RxVlanOffload_default[];
extern const EnumMapping EnumMapping_TxVlanOffload_default[];
extern const EnumMapping EnumMapping_FECMode_default[];
extern const EnumMapping EnumMapping_SpeedDuplex_default[];

extern const PARAM_INFO FlowControl_default;
extern const PARAM_INFO InterruptModeration_default;
extern const PARAM_INFO JumboPacket_default;
extern const PARAM_INFO SpeedDuplex_default;
extern const PARAM_INFO ReceiveBuffer_lynt;
extern const PARAM_INFO ReceiveBuffer_velk;
extern const PARAM_INFO ReceiveBuffer_velkx;
extern const PARAM_INFO ReceiveBuffer_ardoe;
extern const PARAM_INFO ReceiveBuffer_flm;
extern const PARAM_INFO TransmitBuffer_lynt;
extern const PARAM_INFO TransmitBuffer_velk;
extern const PARAM_INFO TransmitBuffer_velkx;
extern const PARAM_INFO TransmitBuffer_ardoe;
extern const PARAM_INFO TransmitBuffer_flm;
extern const PARAM_INFO WakeUpCapability_default;
extern const PARAM_INFO ChecksumOffload_default;
extern const PARAM_INFO ChecksumOffload_ardoe;
extern const PARAM_INFO TcpSegOffload_default;
extern const PARAM_INFO RoCE_default;
extern const PARAM_INFO RoCECurrMTU_ardoe;
extern const PARAM_INFO RxVlanOffload_default;
extern const PARAM_INFO TxVlanOffload_default;
extern const PARAM_INFO FECMode_default;

extern const PARAM_INFO* const ParamInfoList_lynt[];
extern const PARAM_INFO* const ParamInfoList_velk[];
extern const PARAM_INFO* const ParamInfoList_velkx[];
extern const PARAM_INFO* const ParamInfoList_ardoe[];
extern const PARAM_INFO* const ParamInfoList_flumen[];

extern const DEVICE_PARAM_ENTRY DeviceParamList[];

// The list of the first row with this key; null when no row has it.
const PARAM_INFO* const* FindDeviceParamList(uint64_t chip_key);
