// The advanced parameters other than speed/duplex, FEC and RDMA: flow
// control, checksum and segmentation offload, wake on magic packet,
// interrupt moderation, ring sizes, the MTU and VLAN offload, with the
// enumerations that come from the adapter.
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "family483xx/family483xx.h"
#include "foundation/mgmt_log.h"
#include "host/net_interfaces.h"
#include "settings/param_text.h"
#include "platform/platform.h"
#include "settings/adv_param_table.h"
#include "settings/param_contract.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"

using namespace settings;

namespace {

// Reads and changes an adapter's offload, wake, moderation and buffer settings through ethtool
// requests, sysfs attributes and, for the MTU, interface ioctls. Small helpers fill and send one
// request each; the getters wrap them in a reader that they hand to store_backed_get. Most setters
// check the text, store it with save_setting and then apply it, so kRebootRequired stands for a
// stored value that was not applied now. Segmentation offload differs: it first turns on what it
// depends on and stores afterwards. Where a request carries more than the changed field, the
// setter usually reads the structure first so that the rest goes back unchanged.
constexpr uint32_t kKeptFlags = 0x18008180u;
// Returned by EthtoolSetIntModerationCurVal for a family that has no profile; the value has been
// stored by then.
constexpr uint32_t kNoModerationProfile = 0xFFFFFFFFu;

// *out is written only on success, so a caller that set it to 0 beforehand still has 0 after a
// failure.
int value_get(ADAPTER_INFO* r, uint32_t cmd, uint32_t* out) {
  ethtool_value v{cmd, 0};
  int rc = EthtoolSend(r, &v);
  if (rc == 0) *out = v.data;
  return rc;
}

int value_set(ADAPTER_INFO* r, uint32_t cmd, uint32_t data) {
  ethtool_value v{cmd, data};
  return EthtoolSend(r, &v);
}

// The "features" attribute of an old kernel, read as a number in the base
// its prefix gives.
bool feature_bit(const char* ifname, uint32_t bit) {
  // Nineteen characters fit before the terminator, enough for 0x, sixteen hex digits and a line
  // end. An attribute that cannot be read counts as a clear bit.
  char text[20] = {};
  if (get_netdev_features(ifname, "features", text, sizeof text) < 0) return false;
  return (strtoul(text, nullptr, 0) & bit) != 0;
}

uint32_t finish_list(const char* who, TextListBuilder& out, uint32_t* length) {
  out.finish();
  // *length carries the buffer size in and the size needed out, on success as well as on
  // OVMAPI_BUFSHORT. The old number is kept for the log.
  const uint32_t given = *length;
  *length = out.needed();
  if (out.short_buffer()) {
    LogMsg(kFail, "%s: OVMAPI_BUFSHORT, input(%lu) req(%lu)\n", who,
           static_cast<unsigned long>(given), static_cast<unsigned long>(out.needed()));
    return OVMAPI_BUFSHORT;
  }
  return 0;
}

// A one-pair enumeration of the current state.
uint32_t one_pair(const char* who, uint32_t value, const char* name, char* buffer, uint32_t* length) {
  // A null name gives a list without a pair, which GetRoCEMtuEnumFromSysfs uses for a size it has
  // no row for.
  TextListBuilder out(buffer, *length);
  if (name) {
    out.add_number(value);
    out.add(name);
  }
  return finish_list(who, out, length);
}

}  // namespace

// Returns the number of bytes stored, or -1 for a refused name or a failed read. Text longer than
// size - 1 is cut to that length, so the buffer ends in a zero byte in either case.
int get_netdev_features(const char* ifname, const char* attribute, char* buffer, uint32_t size) {
  if (!ifname || !attribute || !buffer || size == 0) return -1;
  // Only a plain interface name may pick a folder under /sys/class/net.
  if (!*ifname || strchr(ifname, '/') || !strcmp(ifname, ".") || !strcmp(ifname, "..") ||
      strchr(attribute, '/'))
    return -1;
  std::string path = std::string("/sys/class/net/") + ifname + "/" + attribute;
  if (path.size() > 255) path.resize(255);
  std::string text;
  if (platform::current().read_file(path, text) != 0) return -1;
  const size_t n = std::min<size_t>(text.size(), size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int EthtoolGetFlowControlInfo(ADAPTER_INFO* r, ethtool_pauseparam* pause) {
  memset(pause, 0, sizeof *pause);
  pause->cmd = ETHTOOL_GPAUSEPARAM;
  return EthtoolSend(r, pause);
}

int EthtoolGetChecksumOffloadInfo(ADAPTER_INFO* r, uint32_t* rx, uint32_t* tx) {
  *rx = 0;
  *tx = 0;
  // Success needs both answers. When the first request fails the second is not sent, and *tx stays
  // at 0.
  if (value_get(r, ETHTOOL_GRXCSUM, rx) != 0 || value_get(r, ETHTOOL_GTXCSUM, tx) != 0) return -1;
  LogMsg(kTrace, "*pRxChksum = 0x%x\n", *rx);
  LogMsg(kTrace, "*pTxChksum = 0x%x\n", *tx);
  return 0;
}

int EthtoolGetScatterGatherInfo(ADAPTER_INFO* r, uint32_t* on) {
  return value_get(r, ETHTOOL_GSG, on) == 0 ? 0 : -1;
}

int EthtoolGetTcpSegOffloadInfo(ADAPTER_INFO* r, uint32_t* on) {
  return value_get(r, ETHTOOL_GTSO, on) == 0 ? 0 : -1;
}

int EthtoolGetWolInfo(ADAPTER_INFO* r, ethtool_wolinfo* wol) {
  memset(wol, 0, sizeof *wol);
  wol->cmd = ETHTOOL_GWOL;
  return EthtoolSend(r, wol);
}

int NicSupportedWolMagic(ADAPTER_INFO* r, uint32_t* supported) {
  *supported = 0;
  ethtool_wolinfo wol;
  int rc = EthtoolGetWolInfo(r, &wol);
  // *supported also stays 0 when the request fails, so the return code is needed to tell a port
  // without magic packet wake from one that gave no answer.
  if (rc == 0 && (wol.supported & WAKE_MAGIC)) *supported = 1;
  LogMsg(kTrace, "NicSupportedWolMagic: exit, err = 0x%x, *pSupportedWolMagic = 0x%x\n",
         static_cast<unsigned>(rc), *supported);
  return rc;
}

int EthtoolGetIntCoalesceInfo(ADAPTER_INFO* r, ethtool_coalesce* c) {
  memset(c, 0, sizeof *c);
  c->cmd = ETHTOOL_GCOALESCE;
  return EthtoolSend(r, c);
}

int EthtoolGetRingBufferInfo(ADAPTER_INFO* r, ethtool_ringparam* ring) {
  memset(ring, 0, sizeof *ring);
  ring->cmd = ETHTOOL_GRINGPARAM;
  int rc = EthtoolSend(r, ring);
  // Logged before rc is looked at, so a failed request leaves a line as well.
  LogMsg(kTrace, "EthtoolGetRingBufferInfo: rx_max_pending = %u, tx_max_pending = %u, "
         "rx_pending = %u, tx_pending = %u\n", ring->rx_max_pending, ring->tx_max_pending,
         ring->rx_pending, ring->tx_pending);
  return rc;
}

int EthtoolSetRingBufferInfo(ADAPTER_INFO* r, ethtool_ringparam* ring) {
  ring->cmd = ETHTOOL_SRINGPARAM;
  return EthtoolSend(r, ring);
}

// The caller must pass zeroed flags: LRO, NTUPLE and RXHASH are only ever set to 1 here, while the
// two VLAN flags are written either way. When the request fails, nothing in the structure is
// written.
int EthtoolGetOffloadFlags(ADAPTER_INFO* r, _ETH_OFFLOAD_FLAGS* flags) {
  ethtool_value v{ETHTOOL_GFLAGS, 0};
  if (EthtoolSend(r, &v) != 0) return -1;
  // The mask is made of the five flags tested below, so the second number in the log shows just
  // those.
  const uint32_t bits = v.data & kKeptFlags;
  LogMsg(kTrace, "%s eval.data 0x%X flags 0x%X\n", r->service_name, v.data, bits);
  if (bits & ETH_FLAG_LRO) {
    flags->eth_flag_LRO = 1;
    LogMsg(kTrace, "ETH_FLAG_LRO enabled\n");
  }
  if (bits & ETH_FLAG_RXVLAN) {
    flags->eth_flag_RXvlan = 1;
    LogMsg(kTrace, "ETH_FLAG_RXVLAN enabled\n");
  } else {
    // A clear bit is not yet taken as off: an older kernel may not report it through this request,
    // so the features attribute in sysfs has the last word. The transmit flag below is handled in
    // the same way.
    flags->eth_flag_RXvlan = feature_bit(r->service_name, ETH_FLAG_RXVLAN) ? 1 : 0;
    LogMsg(kTrace, "OLD kernel pflags->eth_flag_RXvlan %d\n", static_cast<int>(flags->eth_flag_RXvlan));
  }
  if (bits & ETH_FLAG_TXVLAN) {
    flags->eth_flag_TXvlan = 1;
    LogMsg(kTrace, "ETH_FLAG_TXVLAN enabled\n");
  } else {
    flags->eth_flag_TXvlan = feature_bit(r->service_name, ETH_FLAG_TXVLAN) ? 1 : 0;
    LogMsg(kTrace, "OLD kernel pflags->eth_flag_TXvlan %d\n", static_cast<int>(flags->eth_flag_TXvlan));
  }
  if (bits & ETH_FLAG_NTUPLE) {
    flags->eth_flag_NTUPLE = 1;
    LogMsg(kTrace, "ETH_FLAG_NTUPLE enabled\n");
  }
  if (bits & ETH_FLAG_RXHASH) {
    flags->eth_flag_RXHASH = 1;
    LogMsg(kTrace, "ETH_FLAG_RXHASH enabled\n");
  }
  return 0;
}

// Enumerations built from the adapter.

uint32_t GetFlowControlEnumFromEthtool(ADAPTER_INFO* r, char* buffer, uint32_t* length) {
  if (!r || !length) return OVMAPI_INVALID_PARAMETER;
  uint32_t autoneg = 0;
  OV_ETHTOOL_LINK_INFO link;
  // Two sources are tried in turn: the autoneg field of the link information and, if that request
  // fails, bit 6 of the supported mask, which marks autonegotiation support. The result picks the
  // table with or without the autonegotiation values.
  if (GetEthtoolLinkInfo(r, &link) == 0) {
    autoneg = link.autoneg;
  } else {
    ethtool_cmd e;
    memset(&e, 0, sizeof e);
    if (EthtoolGetSettingsInfo(r, &e) != 0) return kCannotRead;
    autoneg = (e.supported >> 6) & 1u;
  }
  return GetNicParamEnumInfo(
      autoneg ? EnumMapping_FlowControl_default : EnumMapping_FlowControl_No_Autoneg_default,
      buffer, length);
}

uint32_t GetRoCEStatusEnumFromSysfs(ADAPTER_INFO* r, char* buffer, uint32_t* length) {
  if (!r || !length) return OVMAPI_INVALID_PARAMETER;
  uint32_t mode = 0;
  if (get_current_roce_status(r, &mode) != 0) return kCannotRead;
  // Only the mode in force is listed, as a single pair. A mode other than 1 and 2 is shown as
  // disabled.
  if (mode == 1) return one_pair("GetRoCEStatusEnumFromSysfs", 1, "RoCE", buffer, length);
  if (mode == 2) return one_pair("GetRoCEStatusEnumFromSysfs", 2, "iWARP", buffer, length);
  return one_pair("GetRoCEStatusEnumFromSysfs", 0, "Disabled", buffer, length);
}

uint32_t GetRoCEMtuEnumFromSysfs(ADAPTER_INFO* r, char* buffer, uint32_t* length) {
  if (!r || !length) return OVMAPI_INVALID_PARAMETER;
  uint32_t mtu = 0;
  if (get_current_roce_mtu(r, &mtu) != 0) return kCannotRead;
  // Turns a size in bytes into its parameter value: 1024 gives the pair 3 and "1024".
  static const struct {
    uint32_t mtu;
    uint32_t value;
    const char* name;
  } rows[] = {{0, 0, "0"}, {256, 1, "256"}, {512, 2, "512"}, {1024, 3, "1024"},
              {2048, 4, "2048"}, {4096, 5, "4096"}};
  for (const auto& row : rows)
    if (row.mtu == mtu) return one_pair("GetRoCEMtuEnumFromSysfs", row.value, row.name, buffer, length);
  // A size without a row gives a list without a pair, not kCannotRead.
  return one_pair("GetRoCEMtuEnumFromSysfs", 0, nullptr, buffer, length);
}

namespace {

// Lists only the state in force and not both choices, which agrees with the two VLAN setters, as
// they accept no change.
uint32_t vlan_enum(ADAPTER_INFO* r, bool rx, char* buffer, uint32_t* length) {
  if (!r || !length) return OVMAPI_INVALID_PARAMETER;
  // Has to start zeroed, because EthtoolGetOffloadFlags leaves some of the flags untouched when
  // they are off.
  _ETH_OFFLOAD_FLAGS f{};
  if (EthtoolGetOffloadFlags(r, &f) != 0) return kCannotRead;
  const bool on = rx ? f.eth_flag_RXvlan : f.eth_flag_TXvlan;
  return one_pair(rx ? "GetRxVlanOffloadEnum" : "GetTxVlanOffloadEnum", on ? 1 : 0,
                  on ? "Enabled" : "Disabled", buffer, length);
}

}  // namespace

uint32_t GetRxVlanOffloadEnum(ADAPTER_INFO* r, char* b, uint32_t* l) {
  return vlan_enum(r, true, b, l);
}

uint32_t GetTxVlanOffloadEnum(ADAPTER_INFO* r, char* b, uint32_t* l) {
  return vlan_enum(r, false, b, l);
}

// Getters.

int EthtoolGetFlowControlCurVal(ADAPTER_INFO* r, char* value, uint32_t* length) {
  return store_backed_get(r, "FlowControl", "EthtoolGetFlowControlCurVal", value, length,
                          [r](int64_t* v) {
                            ethtool_pauseparam p;
                            if (EthtoolGetFlowControlInfo(r, &p) != 0) return -1;
                            LogMsg(kDetail, "autoneg = %u, rx_pause = %u, tx_pause = %u\n",
                                   p.autoneg, p.rx_pause, p.tx_pause);
                            // Values 0 to 3 are used with pause autonegotiation and 4 to 7
                            // without. Within each group 0 is both directions, 1 transmit only, 2
                            // receive only and 3 neither. Example: autoneg off with receive pause
                            // alone gives 4 + 2 = 6, which EthtoolSetFlowControlCurVal turns back
                            // into the same three fields.
                            const int64_t base = p.autoneg ? 0 : 4;
                            const int64_t kind = p.rx_pause && p.tx_pause ? 0
                                                 : p.tx_pause             ? 1
                                                 : p.rx_pause             ? 2
                                                                          : 3;
                            *v = base + kind;
                            return 0;
                          });
}

// Receive counts 2 and transmit 1, so receive alone reads as 2 and both together as 3. The setter
// takes the two bits apart in the same way.
int EthtoolGetChecksumOffloadCurVal(ADAPTER_INFO* r, char* value, uint32_t* length) {
  return store_backed_get(r, "ChecksumOffload", "EthtoolGetChecksumOffloadCurVal", value, length,
                          [r](int64_t* v) {
                            // These need no start value, because EthtoolGetChecksumOffloadInfo
                            // clears both before its first request.
                            uint32_t rx, tx;
                            if (EthtoolGetChecksumOffloadInfo(r, &rx, &tx) != 0) return -1;
                            *v = (rx ? 2 : 0) + (tx ? 1 : 0);
                            return 0;
                          });
}

int EthtoolGetTcpSegOffloadCurVal(ADAPTER_INFO* r, char* value, uint32_t* length) {
  return store_backed_get(r, "TcpSegOffload", "EthtoolGetTcpSegOffloadCurVal", value, length,
                          [r](int64_t* v) {
                            uint32_t on = 0;
                            if (EthtoolGetTcpSegOffloadInfo(r, &on) != 0) return -1;
                            *v = on ? 1 : 0;
                            return 0;
                          });
}

int EthtoolGetWOLMagicCurVal(ADAPTER_INFO* r, char* value, uint32_t* length) {
  return store_backed_get(r, "WakeUpCapability", "EthtoolGetWOLMagicCurVal", value, length,
                          [r](int64_t* v) {
                            ethtool_wolinfo w;
                            // Only the magic packet bit counts; a port that wakes on other events
                            // alone reads as 0.
                            if (EthtoolGetWolInfo(r, &w) != 0) return -1;
                            // The SecureOn password stays out of the log.
                            LogMsg(kDetail, "wol supported = 0x%x, wolopts = 0x%x\n", w.supported,
                                   w.wolopts);
                            *v = (w.wolopts & WAKE_MAGIC) ? 1 : 0;
                            return 0;
                          });
}

int EthtoolGetIntModerationCurVal(ADAPTER_INFO* r, char* value, uint32_t* length) {
  return store_backed_get(r, "InterruptModeration", "EthtoolGetIntModerationCurVal", value, length,
                          [r](int64_t* v) {
                            ethtool_coalesce c;
                            if (EthtoolGetIntCoalesceInfo(r, &c) != 0) return -1;
                            // Off means that all eight fields match: no delay and one frame per
                            // interrupt, the numbers the setter writes to turn moderation off for
                            // families 2130 and 3410. A single field that differs, such as a
                            // tx_max_coalesced_frames of 20, reads as on.
                            const bool off = c.rx_coalesce_usecs == 0 && c.tx_coalesce_usecs == 0 &&
                                             c.rx_coalesce_usecs_irq == 0 &&
                                             c.tx_coalesce_usecs_irq == 0 &&
                                             c.rx_max_coalesced_frames == 1 &&
                                             c.tx_max_coalesced_frames == 1 &&
                                             c.rx_max_coalesced_frames_irq == 1 &&
                                             c.tx_max_coalesced_frames_irq == 1;
                            *v = off ? 0 : 1;
                            return 0;
                          });
}

namespace {

// The rx argument picks the stored name, the name for messages and the ring field together, so the
// three must be kept in step. The value is the current ring size, not the maximum.
int ring_get(ADAPTER_INFO* r, bool rx, char* value, uint32_t* length) {
  return store_backed_get(r, rx ? "ReceiveBuffer" : "TransmitBuffer",
                          rx ? "EthtoolGetReceiveBufferCurVal" : "EthtoolGetTransmitBufferCurVal",
                          value, length, [r, rx](int64_t* v) {
                            ethtool_ringparam ring;
                            if (EthtoolGetRingBufferInfo(r, &ring) != 0) return -1;
                            *v = rx ? ring.rx_pending : ring.tx_pending;
                            return 0;
                          });
}

int vlan_get(ADAPTER_INFO* r, bool rx, char* value, uint32_t* length) {
  const char* who = rx ? "GetRxVlanOffloadCurVal" : "GetTxVlanOffloadCurVal";
  return store_backed_get(
      r, rx ? "RxVLanOffload" : "TxVLanOffload", who, value, length,
      [r, rx, who](int64_t* v) {
        // A failed request returns before it touches f, so the zeroed structure makes *v and the
        // logged state 0 in that case.
        _ETH_OFFLOAD_FLAGS f{};
        const int rc = EthtoolGetOffloadFlags(r, &f);
        *v = (rx ? f.eth_flag_RXvlan : f.eth_flag_TXvlan) ? 1 : 0;
        if (rc != 0)
          LogMsg(kFail, "%s EthtoolGetOffloadFlags() returns err %d %s %d\n", who, rc,
                 rx ? "RxVlanOffLoad" : "TxVlanOffLoad", static_cast<int>(*v));
        return rc;
      },
      true);
}

}  // namespace

int EthtoolGetReceiveBufferCurVal(ADAPTER_INFO* r, char* v, uint32_t* l) { return ring_get(r, true, v, l); }
int EthtoolGetTransmitBufferCurVal(ADAPTER_INFO* r, char* v, uint32_t* l) { return ring_get(r, false, v, l); }
int GetRxVlanOffloadCurVal(ADAPTER_INFO* r, char* v, uint32_t* l) { return vlan_get(r, true, v, l); }
int GetTxVlanOffloadCurVal(ADAPTER_INFO* r, char* v, uint32_t* l) { return vlan_get(r, false, v, l); }

int IfcfgGetMtuCurVal(ADAPTER_INFO* r, char* value, uint32_t* length) {
  return store_backed_get(r, "JumboPacket", "IfcfgGetMtuCurVal", value, length, [r](int64_t* v) {
    ifreq ifr;
    // Cleared before the name goes in, so the kernel sees no leftover bytes; the interface is
    // picked by that name alone.
    memset(&ifr, 0, sizeof ifr);
    set_interface_name(ifr.ifr_name, "", r->service_name);
    if (Ioctl(-1, SIOCGIFMTU, &ifr, "IfcfgGetMtuCurVal") != 0) return -1;
    LogMsg(kTrace, "IfcfgGetMtuCurVal: service_name = %s, MTU = %d\n", r->service_name, ifr.ifr_mtu);
    *v = ifr.ifr_mtu;
    return 0;
  });
}

// Setters.

namespace {

// The value when it is all digits and at most max, else false.
bool in_range(const char* text, uint32_t max, uint32_t* value) {
  return settings::parse_digits(text, value) && *value <= max;
}

}  // namespace

uint32_t EthtoolSetFlowControlCurVal(ADAPTER_INFO* r, const char* text) {
  uint32_t v = 0;
  if (!r || !text || !in_range(text, 7, &v)) return kRefused;
  if (save_setting(r, "FlowControl", text) != 0) return kRefused;
  // Read only so that a failure can be logged. The request below is built from the value alone, so
  // it is sent even if this read fails.
  ethtool_pauseparam old;
  if (EthtoolGetFlowControlInfo(r, &old) != 0)
    LogMsg(kFail, "EthtoolSetFlowControlCurVal: failed to get epause data\n");
  // Undoes the sum made by the getter. Value 5 gives kind 1 with autoneg 0, so transmit pause
  // alone is forced; value 2 gives autoneg 1 with receive pause alone. The initialiser below
  // follows the field order command, autoneg, receive, transmit.
  const uint32_t kind = v % 4;
  ethtool_pauseparam p{ETHTOOL_SPAUSEPARAM, v < 4 ? 1u : 0u, kind == 0 || kind == 2 ? 1u : 0u,
                       kind == 0 || kind == 1 ? 1u : 0u};
  return EthtoolSend(r, &p) == 0 ? 0 : kRebootRequired;
}

uint32_t EthtoolSetChecksumOffloadCurVal(ADAPTER_INFO* r, const char* text) {
  uint32_t v = 0;
  if (!r || !text || !in_range(text, 3, &v)) return kRefused;
  if (save_setting(r, "ChecksumOffload", text, true) != 0) return kRefused;
  uint32_t rx = 0, tx = 0;
  // The text is already stored here, so a failed read is answered with kRebootRequired and not
  // with kRefused.
  if (EthtoolGetChecksumOffloadInfo(r, &rx, &tx) != 0) return kRebootRequired;
  const uint32_t want_rx = (v & 2) ? 1 : 0, want_tx = (v & 1) ? 1 : 0;
  // Only a side that differs is sent. Example: with receive on and transmit off, value 1 sends
  // receive off and then transmit on.
  const bool rx_changed = (rx ? 1u : 0u) != want_rx;
  if (rx_changed && value_set(r, ETHTOOL_SRXCSUM, want_rx) != 0) {
    LogMsg(kFail, "failed to set rx_chksum = 0x%x\n", want_rx);
    return kRebootRequired;
  }
  if ((tx ? 1u : 0u) != want_tx && value_set(r, ETHTOOL_STXCSUM, want_tx) != 0) {
    LogMsg(kFail, "failed to set tx_chksum = 0x%x\n", want_tx);
    // Asks for the old receive setting again, so that a failure on the transmit side does not
    // leave half of the change in place. The stored text keeps the new value.
    if (rx_changed) value_set(r, ETHTOOL_SRXCSUM, rx);
    return kRebootRequired;
  }
  return 0;
}

uint32_t EthtoolSetTcpSegOffloadCurVal(ADAPTER_INFO* r, const char* text) {
  uint32_t v = 0;
  if (!r || !text || !in_range(text, 1, &v)) return kRefused;
  // The state is read before anything is stored or sent, so a failure here refuses the value
  // without a change.
  uint32_t rx = 0, tx = 0, sg = 0;
  if (EthtoolGetChecksumOffloadInfo(r, &rx, &tx) != 0 || EthtoolGetScatterGatherInfo(r, &sg) != 0)
    return kRefused;
  // Segmentation offload needs transmit checksums and scatter-gather.
  if (v && !tx && value_set(r, ETHTOOL_STXCSUM, 1) != 0) return kRefused;
  // Each of the two is requested only when it is off and the offload is being turned on. Turning
  // the offload off leaves both as they are.
  if (v && !sg && value_set(r, ETHTOOL_SSG, 1) != 0) return kRefused;
  // Comes after the two requests above, so a value whose conditions could not be met is not
  // stored. Moving it up would leave a refused value in the store.
  if (save_setting(r, "TcpSegOffload", text, true) != 0) return kRefused;
  return value_set(r, ETHTOOL_STSO, v) == 0 ? 0 : kRebootRequired;
}

uint32_t EthtoolSetWOLMagicCurVal(ADAPTER_INFO* r, const char* text) {
  uint32_t v = 0;
  if (!r || !text || !in_range(text, 1, &v)) return kRefused;
  if (save_setting(r, "WakeUpCapability", text) != 0) return kRefused;
  ethtool_wolinfo w;
  if (EthtoolGetWolInfo(r, &w) != 0) return kRebootRequired;
  // The structure just read becomes the request. Only the magic packet bit changes in wolopts, so
  // other wake events that were enabled stay enabled.
  w.cmd = ETHTOOL_SWOL;
  if (v) w.wolopts |= WAKE_MAGIC;
  else w.wolopts &= ~static_cast<uint32_t>(WAKE_MAGIC);
  return EthtoolSend(r, &w) == 0 ? 0 : kRebootRequired;
}

uint32_t EthtoolSetIntModerationCurVal(ADAPTER_INFO* r, const char* text) {
  uint32_t v = 0;
  if (!r || !text || !in_range(text, 1, &v)) return kRefused;
  if (save_setting(r, "InterruptModeration", text) != 0) return kRefused;
  const uint32_t family = r->adapter.nic_type;
  // The value is stored whatever the family is, but only these three have numbers to send.
  if (family != OVMAPI_NIC_2130 && family != OVMAPI_NIC_3410 && family != OVMAPI_NIC_46020)
    return kNoModerationProfile;
  ethtool_coalesce c;
  // Fields that a profile below does not name go back to the adapter as read here.
  if (EthtoolGetIntCoalesceInfo(r, &c) != 0) return kRebootRequired;
  c.cmd = ETHTOOL_SCOALESCE;
  if (family == OVMAPI_NIC_46020) {
    if (v == 0) {
      c.rx_coalesce_usecs = 1;
      c.tx_coalesce_usecs = 1;
    } else {
      // This profile works by time alone: 24 microseconds for receive and 48 for transmit, with
      // the frame limits and the values used during an interrupt cleared.
      c.rx_coalesce_usecs = 24;
      c.tx_coalesce_usecs = 48;
      c.rx_max_coalesced_frames = 0;
      c.rx_coalesce_usecs_irq = 0;
      c.rx_max_coalesced_frames_irq = 0;
      c.tx_max_coalesced_frames = 0;
      c.tx_coalesce_usecs_irq = 0;
      c.tx_max_coalesced_frames_irq = 0;
      c.stats_block_coalesce_usecs = 0;
    }
  } else if (v == 0) {
    // Zero delay with a limit of one frame asks for an interrupt per frame.
    // EthtoolGetIntModerationCurVal compares with these same eight numbers, so change both places
    // together.
    c.rx_coalesce_usecs = 0;
    c.tx_coalesce_usecs = 0;
    c.rx_max_coalesced_frames = 1;
    c.tx_max_coalesced_frames = 1;
    c.rx_coalesce_usecs_irq = 0;
    c.tx_coalesce_usecs_irq = 0;
    c.rx_max_coalesced_frames_irq = 1;
    c.tx_max_coalesced_frames_irq = 1;
  } else if (family == OVMAPI_NIC_2130) {
    // Sets six fields; the two delays ending in _irq are not part of this profile and keep the
    // values read.
    c.rx_coalesce_usecs = 20;
    c.rx_max_coalesced_frames = 5;
    c.rx_max_coalesced_frames_irq = 5;
    c.tx_coalesce_usecs = 72;
    c.tx_max_coalesced_frames = 53;
    c.tx_max_coalesced_frames_irq = 5;
  } else {
    c.rx_coalesce_usecs = 18;
    c.rx_max_coalesced_frames = 12;
    c.rx_coalesce_usecs_irq = 18;
    c.rx_max_coalesced_frames_irq = 2;
    c.tx_coalesce_usecs = 80;
    c.tx_max_coalesced_frames = 20;
    c.tx_coalesce_usecs_irq = 18;
    c.tx_max_coalesced_frames_irq = 2;
    // The field is in microseconds, so this is one second.
    c.stats_block_coalesce_usecs = 1000000;
  }
  const uint32_t rc = EthtoolSend(r, &c) == 0 ? 0 : kRebootRequired;
  LogMsg(kTrace, "EthtoolSetIntModerationCurVal: exit, retCode = 0x%x\n", rc);
  return rc;
}

namespace {

uint32_t ring_set(ADAPTER_INFO* r, bool rx, const char* text) {
  uint32_t v = 0;
  if (!r || !text || !settings::parse_digits(text, &v)) return kRefused;
  if (save_setting(r, rx ? "ReceiveBuffer" : "TransmitBuffer", text) != 0) return kRefused;
  // The request carries both directions, so the current sizes are read first. Example: a receive
  // size of 2048 changes rx_pending and sends tx_pending back as read.
  ethtool_ringparam ring;
  if (EthtoolGetRingBufferInfo(r, &ring) != 0) return kRebootRequired;
  (rx ? ring.rx_pending : ring.tx_pending) = v;
  return EthtoolSetRingBufferInfo(r, &ring) == 0 ? 0 : kRebootRequired;
}

}  // namespace

uint32_t EthtoolSetRingBufferRxCurVal(ADAPTER_INFO* r, const char* t) { return ring_set(r, true, t); }
uint32_t EthtoolSetRingBufferTxCurVal(ADAPTER_INFO* r, const char* t) { return ring_set(r, false, t); }

uint32_t IfcfgSetMtuCurVal(ADAPTER_INFO* r, const char* text) {
  uint32_t v = 0;
  // Accepts 1500 to 9000 in steps of 500: 4000 passes, while 4050 and 9500 are refused before
  // anything is stored.
  if (!r || !text || !settings::parse_digits(text, &v) || v < 1500 || v > 9000 || v % 500 != 0)
    return kRefused;
  if (save_setting(r, "JumboPacket", text) != 0) return kRefused;
  // Starts at 0, so the wait at the end is skipped when the link status cannot be read.
  uint32_t was_up = 0;
  // Has to be asked before the MTU changes, since the link may drop during the change and a later
  // answer would not show that it had been up.
  if (EthtoolGetLinkStatus(r, &was_up) == 0)
    LogMsg(kTrace, "IfcfgSetMtuCurVal: PrevLink %d\n", static_cast<int>(was_up));
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  set_interface_name(ifr.ifr_name, "", r->service_name);
  ifr.ifr_mtu = static_cast<int>(v);
  const uint32_t rc = Ioctl(-1, SIOCSIFMTU, &ifr, "IfcfgSetMtuCurVal") == 0 ? 0 : kRebootRequired;
  // The wait depends only on the earlier link state. It also follows a failed request, and it does
  // not alter rc.
  if (was_up) {
    LogMsg(kTrace, "Setting MTU [%d], Polling for Link UP\n", static_cast<int>(v));
    WaitForLinkUp(r);
  }
  return rc;
}

// The VLAN offload flags cannot be changed through these requests: a
// setter that did nothing and answered success would mislead the caller.
uint32_t SetRxVlanOffloadCurVal(ADAPTER_INFO*, const char*) { return OVMAPI_NOT_SUPPORTED_NIC; }
// Both arguments are ignored and nothing is stored, so a refused value leaves no trace for a later
// read.
uint32_t SetTxVlanOffloadCurVal(ADAPTER_INFO*, const char*) { return OVMAPI_NOT_SUPPORTED_NIC; }
