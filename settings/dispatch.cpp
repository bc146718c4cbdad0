// The advanced-parameter dispatch: a key's getter and setter, by exact key.
#include <cstring>

#include "family483xx/family483xx.h"
#include "foundation/mgmt_log.h"
#include "settings/param_contract.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"

namespace {

using Getter = int (*)(ADAPTER_INFO*, char*, uint32_t*);
using Setter = uint32_t (*)(ADAPTER_INFO*, const char*);

// One row ties a key to both directions. The getter writes text into the caller's buffer and
// returns an int, while the setter takes text and returns an unsigned status, so a new key needs
// just one row here.
struct KeyRow {
  const char* key;
  Getter get;
  Setter set;
};

// The order keys are compared in; the setter's order only differs in
// where "SpeedDuplex" stands, which no exact comparison can tell.
constexpr KeyRow kKeys[] = {
    {"FlowControl", EthtoolGetFlowControlCurVal, EthtoolSetFlowControlCurVal},
    {"ReceiveBuffer", EthtoolGetReceiveBufferCurVal, EthtoolSetRingBufferRxCurVal},
    {"TransmitBuffer", EthtoolGetTransmitBufferCurVal, EthtoolSetRingBufferTxCurVal},
    {"SpeedDuplex", EthtoolGetSpeedDuplexCurVal, EthtoolSetSpeedDuplexCurVal},
    {"WakeUpCapability", EthtoolGetWOLMagicCurVal, EthtoolSetWOLMagicCurVal},
    {"JumboPacket", IfcfgGetMtuCurVal, IfcfgSetMtuCurVal},
    {"InterruptModeration", EthtoolGetIntModerationCurVal, EthtoolSetIntModerationCurVal},
    {"ChecksumOffload", EthtoolGetChecksumOffloadCurVal, EthtoolSetChecksumOffloadCurVal},
    {"TcpSegOffload", EthtoolGetTcpSegOffloadCurVal, EthtoolSetTcpSegOffloadCurVal},
    {"RDMAMode", GetRoCECurVal, SetRoCECurVal},
    {"RDMACurrMTU", GetRoCECurMtuVal, SetRoCECurMtuVal},
    {"RxVLanOffload", GetRxVlanOffloadCurVal, SetRxVlanOffloadCurVal},
    {"TxVLanOffload", GetTxVlanOffloadCurVal, SetTxVlanOffloadCurVal},
    {"FECMode", GetFECModeCurVal, SetFECModeCurVal},
};

// A linear search with an exact, case-sensitive match: "FECMode" is found, "fecmode" is not. A
// null key gives null, like an unknown one.
const KeyRow* find_key(const char* key) {
  if (!key) return nullptr;
  for (const KeyRow& row : kKeys)
    if (strcmp(row.key, key) == 0) return &row;
  return nullptr;
}

}  // namespace

// An unknown or null key gives -1 and leaves buffer and length untouched. Record, buffer and
// length are not checked here but handed to the getter, which has to deal with nulls itself.
int GetCurrentVal(ADAPTER_INFO* record, const char* key, char* buffer, uint32_t* length) {
  // Null text is replaced before logging because passing null for %s is undefined.
  LogMsg(settings::kTrace, "GetCurrentVal: enter, pParamKey = %s\n", key ? key : "(null)");
  const KeyRow* row = find_key(key);
  const int rc = row ? row->get(record, buffer, length) : -1;
  LogMsg(settings::kTrace, "GetCurrentVal: exit, err = 0x%x\n", static_cast<unsigned>(rc));
  return rc;
}

// An unknown key gives 0xFFFFFFFF, the same bits as the -1 of GetCurrentVal. The value text goes
// to the setter unparsed, so its format and range are that setter's concern.
uint32_t SetCurrentVal(ADAPTER_INFO* record, const char* key, const char* value) {
  LogMsg(settings::kTrace, "SetCurrentVal: enter, pParamKey = %s, pNewVal = %s\n",
         key ? key : "(null)", value ? value : "(null)");
  const KeyRow* row = find_key(key);
  const uint32_t rc = row ? row->set(record, value) : 0xFFFFFFFFu;
  LogMsg(settings::kTrace, "SetCurrentVal: exit, err = 0x%x\n", rc);
  return rc;
}
