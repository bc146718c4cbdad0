// Start-up restore: the advanced parameters saved in an adapter's settings
// folder are put back where the driver's current value differs (a driver
// reload forgets them).
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/mgmt_log.h"
#include "host/access.h"
#include "host/tsmapi.h"
#include "settings/param_contract.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "settings/store.h"

using namespace settings;

// Keys restored on 483XX adapters, in this order; the null entry ends the walk.
const char* const W8AdvParamKeyList[] = {
    "FlowControl",      "SpeedDuplex",     "JumboPacket",   "ReceiveBuffer", "TransmitBuffer",
    "WakeUpCapability", "ChecksumOffload", "TcpSegOffload", "RDMAMode",      "RDMACurrMTU",
    "TxVLanOffload",    "RxVLanOffload",   "FECMode",       nullptr};
// Keys for the other supported types: the same order without RDMAMode, RDMACurrMTU and FECMode.
const char* const W7AdvParamKeyList[] = {
    "FlowControl",      "SpeedDuplex",     "JumboPacket",   "ReceiveBuffer", "TransmitBuffer",
    "WakeUpCapability", "ChecksumOffload", "TcpSegOffload", "TxVLanOffload", "RxVLanOffload",
    nullptr};

namespace {

// The leading decimal digits as a number; no digits count as 0.
long as_number(const char* text) { return strtol(text, nullptr, 10); }

// Handles one adapter key by key; a key that is absent or unreadable is skipped and the rest still
// run.
void restore_adapter(ADAPTER_INFO* r) {
  // The folder is named after the permanent MAC, so that address must be filled in before the
  // restore.
  const std::string folder = std::string(OptTslyOVmapilnxDir) + "/" + r->adapter.permanent_mac_addr;
  if (!FindDir(folder.c_str())) {
    LogMsg(kTrace, "Device %s does not have persist files\n", r->service_name);
    return;
  }
  if (!IsNicSupported(r)) return;
  const char* const* keys =
      r->adapter.nic_type == OVMAPI_NIC_483XX ? W8AdvParamKeyList : W7AdvParamKeyList;
  LogMsg(kTrace, "Device [%s] Restoring [%s] Parameter\n", r->service_name, keys[0]);
  for (const char* const* k = keys; *k; ++k) {
    char saved[64] = {};
    const int found = ReadAdvKeyInPersistentFile(r, *k, saved, 0);
    if (found == 1) {
      LogMsg(kTrace, "%s can't be found in persistent file\n", *k);
      continue;
    }
    if (found != 0) {
      LogMsg(kFail, "Failed to read %s in persistent file\n", *k);
      continue;
    }
    char current[64] = {};
    uint32_t len = sizeof current;
    GetCurrentVal(r, *k, current, &len);
    // Both texts are compared as numbers, so a saved "01" equals a current "1" and the setter is
    // not called.
    const long now = as_number(current), want = as_number(saved);
    LogMsg(kTrace, "[%s][%s] len %d CurrentValue %d ValuetoBeSet %d\n", r->service_name, *k,
           static_cast<int>(len), static_cast<int>(now), static_cast<int>(want));
    if (now == want) continue;
    LogMsg(kTrace, "Setting[%s]ValuetoBeSet %d\n", *k, static_cast<int>(want));
    uint32_t up = 0;
    // The link state is sampled before the set, because a setting may take the link down and the
    // earlier state would then be lost.
    const int err = EthtoolGetLinkStatus(r, &up);
    LogMsg(kTrace, "Link status[%d] err %d\n", static_cast<int>(up), err);
    // The setter gets the saved text itself, not the parsed number.
    SetCurrentVal(r, *k, saved);
    // Waiting makes sense only if the link was up before; the wait also lets it return before the
    // next key is handled.
    if (up) {
      LogMsg(kTrace, "Wait for link to come UP Setting [%s]\n", *k);
      WaitForLinkUp(r);
    }
  }
}

}  // namespace

// Adapters are restored one after another in list order, so the list must be filled first and link
// waits add up.
void RestoreAdvNicParameters() {
  LogMsg(kTrace, "Entering RestoreAdvNicParameters() function\n");
  for (ADAPTER_INFO* r = tsmapi.phy_list.head; r; r = r->next) restore_adapter(r);
  LogMsg(kTrace, "Exiting RestoreAdvNicParameters() function\n");
}
