/*
 * Describes, as constant tables, which advanced settings each chip line offers and what values
 * they take. FindDeviceParamList turns a chip key into a null-terminated list of pointers to
 * PARAM_INFO records; a record holds the key, default and range, and may point to an EnumMapping
 * that names its values. Lists share records, so editing a shared one changes every chip line that
 * lists it. Everything has static lifetime, so callers free nothing.
 */
#include "settings/adv_param_table.h"

namespace {

// Min, max, step and base are left out, so the zeros and the 10 that enum_param stores there do
// not count as valid.
constexpr uint32_t kEnumValid = kParamValidDesc | kParamValidType | kParamValidDefault;
constexpr uint32_t kIntValid = kParamValidDesc | kParamValidType | kParamValidDefault |
                               kParamValidMin | kParamValidMax | kParamValidStep | kParamValidBase;
// Value of the closing row in the mappings below, except the speed one. It must stay clear of real
// values, which reach at most 7 in the tables that use it.
constexpr uint64_t kInvalidValue = 100;

// The initialiser is positional, so its order has to follow the members of PARAM_INFO. A null
// enumeration leaves the valid mask unchanged, so a reader has to test the pointer itself.
constexpr PARAM_INFO enum_param(const char* key, const char* description, uint32_t def,
                                const EnumMapping* enumeration) {
  return PARAM_INFO{kEnumValid, key, description, "enum", def, 0, 0, 0, 0, 10, enumeration};
}

constexpr PARAM_INFO int_param(const char* key, const char* description, uint32_t def,
                               uint32_t min, uint32_t max, uint32_t step) {
  return PARAM_INFO{kIntValid, key, description, "int", def, 0, min, max, step, 10, nullptr};
}

}  // namespace

// Values 4 to 7 are the forced forms of 0 to 3 in the same order: adding 4 turns 1, Autoneg Tx
// Enable, into 5, Forced Tx Enable.
const EnumMapping EnumMapping_FlowControl_default[] = {
    {0, "Autoneg Tx/Rx Enable"}, {1, "Autoneg Tx Enable"},   {2, "Autoneg Rx Enable"},
    {3, "Autoneg Tx/Rx Disable"}, {4, "Forced Tx/Rx Enable"}, {5, "Forced Tx Enable"},
    {6, "Forced Rx Enable"},     {7, "Forced Tx/Rx Disable"}, {kInvalidValue, kEnumInvalidName}};

// Keeps the numbers of the full table, so a stored value means the same in both. Value 4 sits at
// index 0 here: search by value, do not index by it.
const EnumMapping EnumMapping_FlowControl_No_Autoneg_default[] = {
    {4, "Forced Tx/Rx Enable"}, {5, "Forced Tx Enable"}, {6, "Forced Rx Enable"},
    {7, "Forced Tx/Rx Disable"}, {kInvalidValue, kEnumInvalidName}};

const EnumMapping EnumMapping_InterruptModeration_default[] = {
    {0, "Disabled"}, {1, "Enabled"}, {kInvalidValue, kEnumInvalidName}};

const EnumMapping EnumMapping_WakeUpCap_default[] = {
    {0, "None"}, {1, "Magic Packet"}, {kInvalidValue, kEnumInvalidName}};

const EnumMapping EnumMapping_ChecksumOffload_default[] = {
    {0, "TxRxChecksumDisabled"}, {1, "TxChecksumEnabled"}, {2, "RxChecksumEnabled"},
    {3, "TxRxChecksumEnabled"},  {kInvalidValue, kEnumInvalidName}};

// Leaves out values 0 and 1, the two without receive checksum. The default of
// ChecksumOffload_ardoe, 3, has to stay among the rows kept.
const EnumMapping EnumMapping_ChecksumOffload_ardoe[] = {
    {2, "RxChecksumEnabled"}, {3, "TxRxChecksumEnabled"}, {kInvalidValue, kEnumInvalidName}};

const EnumMapping EnumMapping_TcpSegOffload_default[] = {
    {0, "Disabled"}, {1, "Enabled"}, {kInvalidValue, kEnumInvalidName}};

const EnumMapping EnumMapping_RoCE_default[] = {
    {0, "Disabled"}, {1, "RoCE"}, {2, "iWARP"}, {kInvalidValue, kEnumInvalidName}};

// The value is a code, not a byte count: from 1 to 5 the name is 128 shifted left by it, so 3
// gives 1024.
const EnumMapping EnumMapping_RoCECurrMTU_ardoe[] = {
    {0, "0"},    {1, "256"},  {2, "512"}, {3, "1024"},
    {4, "2048"}, {5, "4096"}, {kInvalidValue, kEnumInvalidName}};

const EnumMapping EnumMapping_RxVlanOffload_default[] = {
    {0, "Disabled"}, {1, "Enabled"}, {kInvalidValue, kEnumInvalidName}};

const EnumMapping EnumMapping_TxVlanOffload_default[] = {
    {0, "Disabled"}, {1, "Enabled"}, {kInvalidValue, kEnumInvalidName}};

const EnumMapping EnumMapping_FECMode_default[] = {
    {0, "FEC_None"}, {1, "FEC_Firecode"},    {2, "FEC_RS"},
    {3, "FEC_Auto"}, {4, "FEC_Unsupported"}, {kInvalidValue, kEnumInvalidName}};

// The values have gaps, so 12 is at index 7 and 19 at index 8. The closing row holds 0xFFFFFFFF
// instead of kInvalidValue, so a walk over the mappings cannot rely on 100 as the end;
// kEnumInvalidName is the mark they all share.
const EnumMapping EnumMapping_SpeedDuplex_default[] = {
    {0, "10BaseT/Half"},       {1, "10BaseT/Full"},       {2, "100BaseT/Half"},
    {3, "100BaseT/Full"},      {4, "1000BaseT/Half"},     {5, "1000BaseT/Full"},
    {6, "AutoNeg"},            {12, "10000BaseT/Full"},   {19, "10000baseKR_Full"},
    {23, "40000baseKR4_Full"}, {24, "40000baseCR4_Full"}, {25, "40000baseSR4_Full"},
    {26, "40000baseLR4_Full"}, {27, "25000baseKR_Full"},  {28, "50000baseKR2_Full"},
    {29, "100000baseKR4_Full"}, {30, "100000baseCR_Full"}, {0xFFFFFFFFu, kEnumInvalidName}};

// Carries no mapping of its own. Of the two flow control mappings above, only the one with autoneg
// rows has a name for the default 0.
const PARAM_INFO FlowControl_default = enum_param("FlowControl", "Flow Control", 0, nullptr);
const PARAM_INFO InterruptModeration_default = enum_param(
    "InterruptModeration", "Interrupt Moderation", 0, EnumMapping_InterruptModeration_default);
// From 1500 to 9000 in steps of 500 makes 16 values, both ends included.
const PARAM_INFO JumboPacket_default = int_param("JumboPacket", "Jumbo Packet", 1500, 1500, 9000, 500);
const PARAM_INFO SpeedDuplex_default = enum_param("SpeedDuplex", "Speed & Duplex", 6, nullptr);

// The five receive records share one key and differ in default and range, so a chip list should
// hold just one of them; a search by key then finds that line's limits.
const PARAM_INFO ReceiveBuffer_lynt = int_param("ReceiveBuffer", "Receive Buffers", 200, 16, 255, 1);
const PARAM_INFO ReceiveBuffer_velk = int_param("ReceiveBuffer", "Receive Buffers", 255, 32, 4080, 1);
const PARAM_INFO ReceiveBuffer_velkx = int_param("ReceiveBuffer", "Receive Buffers", 4078, 128, 4078, 1);
const PARAM_INFO ReceiveBuffer_ardoe = int_param("ReceiveBuffer", "Receive Buffers", 8191, 128, 8191, 1);
const PARAM_INFO ReceiveBuffer_flm = int_param("ReceiveBuffer", "Receive Buffers", 512, 128, 2048, 1);

// The default lies above the maximum; it is the value the product lists.
const PARAM_INFO TransmitBuffer_lynt = int_param("TransmitBuffer", "Transmit Buffers", 511, 16, 255, 1);
const PARAM_INFO TransmitBuffer_velk = int_param("TransmitBuffer", "Transmit Buffers", 255, 32, 255, 1);
const PARAM_INFO TransmitBuffer_velkx = int_param("TransmitBuffer", "Transmit Buffers", 4078, 22, 4078, 1);
const PARAM_INFO TransmitBuffer_ardoe = int_param("TransmitBuffer", "Transmit Buffers", 8191, 128, 8191, 1);
const PARAM_INFO TransmitBuffer_flm = int_param("TransmitBuffer", "Transmit Buffers", 512, 128, 2048, 1);

const PARAM_INFO WakeUpCapability_default =
    enum_param("WakeUpCapability", "Wake Up Capability", 1, EnumMapping_WakeUpCap_default);
const PARAM_INFO ChecksumOffload_default =
    enum_param("ChecksumOffload", "Checksum Offload", 3, EnumMapping_ChecksumOffload_default);
const PARAM_INFO ChecksumOffload_ardoe =
    enum_param("ChecksumOffload", "Checksum Offload", 3, EnumMapping_ChecksumOffload_ardoe);
const PARAM_INFO TcpSegOffload_default =
    enum_param("TcpSegOffload", "Tcp Segmentation Offload", 1, EnumMapping_TcpSegOffload_default);
// The key string is RDMAMode, unlike the object's name, and a search by key must use that
// spelling.
const PARAM_INFO RoCE_default = enum_param("RDMAMode", "RDMA Mode", 0, nullptr);
const PARAM_INFO RoCECurrMTU_ardoe = enum_param("RDMACurrMTU", "RDMA Current MTU", 0, nullptr);
const PARAM_INFO RxVlanOffload_default = enum_param("RxVLanOffload", "Rx VLAN Offload", 1, nullptr);
const PARAM_INFO TxVlanOffload_default = enum_param("TxVLanOffload", "Tx VLAN Offload", 1, nullptr);
const PARAM_INFO FECMode_default = enum_param("FECMode", "FEC Mode", 0, EnumMapping_FECMode_default);

// The null at the end is the only length mark, so new entries go before it.
const PARAM_INFO* const ParamInfoList_lynt[] = {
    &FlowControl_default,      &InterruptModeration_default, &JumboPacket_default,
    &SpeedDuplex_default,      &ReceiveBuffer_lynt,          &TransmitBuffer_lynt,
    &WakeUpCapability_default, &ChecksumOffload_default,     &TcpSegOffload_default,
    nullptr};

const PARAM_INFO* const ParamInfoList_velk[] = {
    &FlowControl_default,      &InterruptModeration_default, &JumboPacket_default,
    &SpeedDuplex_default,      &ReceiveBuffer_velk,          &TransmitBuffer_velk,
    &WakeUpCapability_default, &ChecksumOffload_default,     &TcpSegOffload_default,
    nullptr};

const PARAM_INFO* const ParamInfoList_velkx[] = {
    &FlowControl_default,     &JumboPacket_default,      &SpeedDuplex_default,
    &ReceiveBuffer_velkx,     &TransmitBuffer_velkx,     &WakeUpCapability_default,
    &ChecksumOffload_default, &TcpSegOffload_default,    &RxVlanOffload_default,
    &TxVlanOffload_default,   nullptr};

const PARAM_INFO* const ParamInfoList_ardoe[] = {
    &FlowControl_default,   &JumboPacket_default,   &SpeedDuplex_default,
    &ReceiveBuffer_ardoe,   &TransmitBuffer_ardoe,  &WakeUpCapability_default,
    &ChecksumOffload_ardoe, &TcpSegOffload_default, &RoCE_default,
    &RoCECurrMTU_ardoe,     &RxVlanOffload_default, &TxVlanOffload_default,
    &FECMode_default,       nullptr};

// Shares the checksum record of the ardoe list, so a change to it or its mapping reaches both
// lines.
const PARAM_INFO* const ParamInfoList_flumen[] = {
    &FlowControl_default,   &JumboPacket_default,   &SpeedDuplex_default,
    &ReceiveBuffer_flm,     &TransmitBuffer_flm,    &ChecksumOffload_ardoe,
    &TcpSegOffload_default, &RxVlanOffload_default, &TxVlanOffload_default,
    nullptr};

// Keys: the ASIC code of a 1G-line chip (chip_rev_id >> 12), the chip
// number of a 3410 or 46020 chip (chip_rev_id >> 16), one key for each of
// the two newest lines.
const DEVICE_PARAM_ENTRY DeviceParamList[] = {
    // Family 2130.
    {0x1960, ParamInfoList_lynt}, {0x1965, ParamInfoList_lynt}, {0x2130, ParamInfoList_lynt},
    {0x2131, ParamInfoList_lynt}, {0x2132, ParamInfoList_lynt}, {0x2133, ParamInfoList_lynt},
    {0x2135, ParamInfoList_lynt}, {0x2138, ParamInfoList_lynt}, {0x2140, ParamInfoList_lynt},
    {0x2141, ParamInfoList_lynt}, {0x2145, ParamInfoList_lynt}, {0x2150, ParamInfoList_lynt},
    {0x2151, ParamInfoList_lynt}, {0x2153, ParamInfoList_lynt}, {0x2155, ParamInfoList_lynt},
    {0x2160, ParamInfoList_lynt}, {0x2161, ParamInfoList_lynt}, {0x2165, ParamInfoList_lynt},
    {0x2168, ParamInfoList_lynt}, {0x2170, ParamInfoList_lynt}, {0x2171, ParamInfoList_lynt},
    {0x2175, ParamInfoList_lynt}, {0x2180, ParamInfoList_lynt}, {0x2181, ParamInfoList_lynt},
    // Family 3410.
    {0x3410, ParamInfoList_velk}, {0x3412, ParamInfoList_velk}, {0x3414, ParamInfoList_velk},
    // Family 46020.
    {0x4620, ParamInfoList_velkx}, {0x4621, ParamInfoList_velkx}, {0x4622, ParamInfoList_velkx},
    {0x4630, ParamInfoList_velkx}, {0x4631, ParamInfoList_velkx}, {0x4632, ParamInfoList_velkx},
    {0x4633, ParamInfoList_velkx}, {0x4640, ParamInfoList_velkx}, {0x4641, ParamInfoList_velkx},
    {0x4642, ParamInfoList_velkx}, {0x4643, ParamInfoList_velkx}, {0x4644, ParamInfoList_velkx},
    {0x4645, ParamInfoList_velkx}, {0x4646, ParamInfoList_velkx}, {0x4647, ParamInfoList_velkx},
    {0x4648, ParamInfoList_velkx}, {0x4649, ParamInfoList_velkx}, {0x464A, ParamInfoList_velkx},
    // Family 483XX and the flumen line.
    {kParamChipKey483XX, ParamInfoList_ardoe},
    {kParamChipKeyFlumen, ParamInfoList_flumen},
    {kParamChipKeyEnd, nullptr},
};

// Returns the list of the first matching row, so a repeated key would be hidden by the earlier
// one. The caller must already have shifted the chip id as its family needs: 0x34120000 >> 16
// gives 0x3412 and the velk list. An unknown key gives null, to be tested before walking the
// result.
const PARAM_INFO* const* FindDeviceParamList(uint64_t chip_key) {
  // The null list ends the scan, not the key beside it, so a row with a null list placed earlier
  // would cut off the rows after it.
  for (const DEVICE_PARAM_ENTRY* row = DeviceParamList; row->list; ++row)
    if (row->chip_key == chip_key) return row->list;
  return nullptr;
}
