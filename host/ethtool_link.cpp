// The ethtool requests the settings and the family back-ends share: the
// request primitive, the link settings, the speed of a partition's share of
// the bandwidth and the running firmware's version text.
#include "host/ethtool_link.h"

#include <linux/sockios.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/mgmt_log.h"
#include "host/driver_info.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

namespace {

// The settings layer's log levels and statuses, which these requests share.
constexpr uint32_t kTrace = 1;
constexpr uint32_t kFail = 4;
constexpr uint32_t kCannotRead = 8;
constexpr uint32_t kDataNotFound = 235;

// Bit 6 means autonegotiation both in the 32-bit supported word of ETHTOOL_GSET and in the first
// word of the newer link-mode masks, so IsAutoNegSupported can use one number on either path.
constexpr uint32_t kAutonegBit = 6;

// Bytes of a link-settings request: the header and three masks of the
// largest size.
constexpr size_t kLinkRequestSize = sizeof(LinkSettingsHeader) + 3 * 4 * kLinkModeWords;

// Sends the header at the front of the block and copies the answered header back, even after a
// failure. The masks stay in the block behind the header, where the caller picks them up. The
// block must be at least as long as the header.
int link_request(ADAPTER_INFO* r, std::vector<uint8_t>& block, LinkSettingsHeader& hdr) {
  memcpy(block.data(), &hdr, sizeof hdr);
  int rc = EthtoolSend(r, block.data());
  memcpy(&hdr, block.data(), sizeof hdr);
  return rc;
}

}  // namespace

// One ethtool request on an interface by name: 0 or the errno.
int named_request(const char* ifname, void* command) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  // The name is used exactly as given: there is no second attempt under the "p" name here, unlike
  // EthtoolSend.
  set_interface_name(ifr.ifr_name, "", ifname);
  ifr.ifr_data = static_cast<char*>(command);
  return platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr);
}

// prefix + name in an interface-name field, cut to its 15 characters.
void set_interface_name(char* field, const char* prefix, const char* name) {
  // IFNAMSIZ is 16, so 15 characters remain beside the NUL. With the prefix "p" a 15-character
  // name loses its last character. Clearing the whole field first is what terminates the text.
  std::string n = std::string(prefix) + name;
  if (n.size() > IFNAMSIZ - 1) n.resize(IFNAMSIZ - 1);
  memset(field, 0, IFNAMSIZ);
  memcpy(field, n.data(), n.size());
}

// Only the data pointer of the ifreq is used: EthtoolRequest takes the interface from the record.
// The errno goes to the log, and callers get just 0 or -1.
int send_ethtool_ioctl(ADAPTER_INFO* record, struct ifreq* ifr) {
  uint32_t cmd = 0;
  // Read before the request, because the answer is written over the same block.
  memcpy(&cmd, ifr->ifr_data, sizeof cmd);
  // The request, once more under "p" + name when the driver refuses it.
  const int err = EthtoolRequest(record, ifr->ifr_data, nullptr);
  const int rc = err == 0 ? 0 : -1;
  if (err != 0)
    LogMsg(kFail, "send_ethtool_ioctl: ioctl() for %s: cmd = 0x%x! errno = %d, %s, err = %d\n",
           record->service_name, cmd, err, strerror(err), rc);
  else
    LogMsg(kFail, "send_ethtool_ioctl: ioctl() for %s: cmd = 0x%x is successful...",
           record->service_name, cmd);
  LogMsg(kTrace, "send_ethtool_ioctl: exit, err = 0x%x\n", static_cast<unsigned>(rc));
  return rc;
}

// The command block must begin with its 32-bit command word. It is both input and output, so it
// has to outlive the call and be large enough for the driver's answer.
int EthtoolSend(ADAPTER_INFO* record, void* command) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  set_interface_name(ifr.ifr_name, "", record->service_name);
  ifr.ifr_data = static_cast<char*>(command);
  return send_ethtool_ioctl(record, &ifr);
}

// Works in two rounds. A request with a word count of 0 makes the kernel answer with the negated
// count it needs, for example -4; the second request carries 4 and brings back the settings and
// masks. A kernel or driver without this request fails the first round, and the result is null.
_LINK_SETTINGS_INFO* get_ethtool_linksettings(ADAPTER_INFO* record) {
  std::vector<uint8_t> block(kLinkRequestSize, 0);
  LinkSettingsHeader hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.cmd = ETHTOOL_GLINKSETTINGS;
  if (link_request(record, block, hdr) != 0 || hdr.cmd != ETHTOOL_GLINKSETTINGS ||
      hdr.link_mode_masks_nwords >= 0)
    return nullptr;
  // The count the driver asked for, checked against what the masks can hold.
  const int words = -static_cast<int>(hdr.link_mode_masks_nwords);
  // The count is an int8_t, so -128 would negate to 128 words, one more than the block and the
  // record's arrays hold.
  if (words > kLinkModeWords) return nullptr;
  std::fill(block.begin(), block.end(), 0);
  memset(&hdr, 0, sizeof hdr);
  hdr.cmd = ETHTOOL_GLINKSETTINGS;
  hdr.link_mode_masks_nwords = static_cast<int8_t>(words);
  // The second answer has to be positive and no larger than the count sent, since it sets the
  // length of the three copies below.
  if (link_request(record, block, hdr) != 0 || hdr.cmd != ETHTOOL_GLINKSETTINGS ||
      hdr.link_mode_masks_nwords <= 0 || hdr.link_mode_masks_nwords > words)
    return nullptr;
  auto* info = static_cast<_LINK_SETTINGS_INFO*>(calloc(1, sizeof(_LINK_SETTINGS_INFO)));
  if (!info) return nullptr;
  // The header keeps ETHTOOL_GLINKSETTINGS as its command, which set_ethtool_linksettings demands
  // of a record it writes back.
  info->base = hdr;
  const int n = hdr.link_mode_masks_nwords;
  const uint8_t* masks = block.data() + sizeof hdr;
  // The masks arrive packed by the answered count, not at the record's fixed spacing: with n = 4
  // they start 0, 16 and 32 bytes behind the header. Words from n upward stay zero from calloc.
  memcpy(info->supported, masks, 4 * n);
  memcpy(info->advertising, masks + 4 * n, 4 * n);
  memcpy(info->lp_advertising, masks + 8 * n, 4 * n);
  return info;
}

// Takes a record obtained from get_ethtool_linksettings, changed as needed. The command is swapped
// in a local copy of the header, so the caller's record stays valid for another write. A record
// that fails the checks gives -1 before anything is sent.
int set_ethtool_linksettings(ADAPTER_INFO* record, const _LINK_SETTINGS_INFO* s) {
  if (!s || s->transceiver != 0 || s->base.cmd != ETHTOOL_GLINKSETTINGS ||
      s->base.link_mode_masks_nwords <= 0)
    return -1;
  const int n = s->base.link_mode_masks_nwords;
  std::vector<uint8_t> block(kLinkRequestSize, 0);
  LinkSettingsHeader hdr = s->base;
  hdr.cmd = ETHTOOL_SLINKSETTINGS;
  memcpy(block.data(), &hdr, sizeof hdr);
  uint8_t* masks = block.data() + sizeof hdr;
  // The masks are packed again to n words each, the layout the kernel expects for that count.
  memcpy(masks, s->supported, 4 * n);
  memcpy(masks + 4 * n, s->advertising, 4 * n);
  memcpy(masks + 8 * n, s->lp_advertising, 4 * n);
  int rc = EthtoolSend(record, block.data());
  LogMsg(kTrace, "set_ethtool_linksettings: exit, err = 0x%x\n", static_cast<unsigned>(rc));
  return rc;
}

// Bit 37, for example, is bit 5 of word 1. A null mask or a bit from 4064 upward, past the 127
// words, reads as not set.
bool ethtool_link_mode_test_bit(uint32_t bit, const uint32_t* mask) {
  if (!mask || bit >= 32u * kLinkModeWords) return false;
  return (mask[bit / 32] >> (bit % 32)) & 1u;
}

int EthtoolGetSettingsInfo(ADAPTER_INFO* record, ethtool_cmd* settings) {
  settings->cmd = ETHTOOL_GSET;
  return EthtoolSend(record, settings);
}

// A failed request also leaves *up at 0, so only the return value tells "down" from "could not
// ask".
int EthtoolGetLinkStatus(ADAPTER_INFO* record, uint32_t* up) {
  *up = 0;
  ethtool_value v{ETHTOOL_GLINK, 0};
  int rc = EthtoolSend(record, &v);
  if (rc == 0 && v.data) *up = 1;
  LogMsg(kTrace, "EthtoolGetLinkStatus: exit, *pLinkStatus = %d, err = 0x%x\n",
         static_cast<int>(*up), static_cast<unsigned>(rc));
  return rc;
}

// Sleeps at most 40 x 50 ms, about two seconds. A failed request uses up a poll without sleeping,
// so an interface that keeps failing ends the wait early. Nothing is returned: a caller that needs
// the outcome must ask for the link status again.
void WaitForLinkUp(ADAPTER_INFO* record) {
  constexpr int kPolls = 40;
  constexpr uint64_t kPollPauseUs = 50000;
  for (int i = 0; i < kPolls; ++i) {
    uint32_t up = 0;
    if (EthtoolGetLinkStatus(record, &up) != 0) continue;  // asked again at once
    if (up) return;
    platform::current().sleep_us(kPollPauseUs);
  }
}

// On failure *supported is left as the caller had it.
uint32_t GetSpeedDuplexEnumInformation(ADAPTER_INFO* record, uint32_t* supported) {
  ethtool_cmd e;
  memset(&e, 0, sizeof e);
  if (EthtoolGetSettingsInfo(record, &e) != 0) return kCannotRead;
  *supported = e.supported;
  return 0;
}

uint32_t GetEthtoolLinkInfo(ADAPTER_INFO* record, OV_ETHTOOL_LINK_INFO* info) {
  if (!record || !info) return OVMAPI_INVALID_PARAMETER;
  _LINK_SETTINGS_INFO* s = get_ethtool_linksettings(record);
  if (!s) {
    LogMsg(kTrace, "GetEthtoolLinkInfo: exit DATA_NOT_FOUND\n");
    return kDataNotFound;
  }
  info->speed = s->base.speed;
  info->duplex = s->base.duplex;
  info->port = s->base.port;
  // Taken from the supported mask, so it tells whether the port can autonegotiate, not whether
  // autonegotiation is switched on.
  info->autoneg = ethtool_link_mode_test_bit(kAutonegBit, s->supported) ? 1 : 0;
  LogMsg(kTrace, "V2speed %d duplex %d media %d autoneg %d\n", static_cast<int>(info->speed),
         static_cast<int>(info->duplex), static_cast<int>(info->port),
         static_cast<int>(info->autoneg));
  free(s);
  return 0;
}

// The newer link settings are tried first. If they give nothing, the older request's supported
// word is used: a word of 0x40 has bit 6 set and yields 1.
uint32_t IsAutoNegSupported(ADAPTER_INFO* record, uint32_t* supported) {
  if (!record || !supported) return OVMAPI_INVALID_PARAMETER;
  *supported = 0;
  OV_ETHTOOL_LINK_INFO link;
  if (GetEthtoolLinkInfo(record, &link) == 0) {
    *supported = link.autoneg;
    return 0;
  }
  uint32_t mask = 0;
  if (GetSpeedDuplexEnumInformation(record, &mask) != 0) return kCannotRead;
  *supported = (mask >> kAutonegBit) & 1u;
  return 0;
}

uint32_t ov_get_active_fw_version(const char* ifname, char* version) {
  if (!ifname || !version) return 1;
  ethtool_drvinfo info;
  memset(&info, 0, sizeof info);
  info.cmd = ETHTOOL_GDRVINFO;
  // An answer that reports no statistics counts as a failure too, and the caller's buffer is then
  // left untouched.
  if (named_request(ifname, &info) != 0 || info.n_stats == 0) return 1;
  // The caller's 32 bytes hold the text and its NUL.
  const size_t n = strnlen(info.fw_version, sizeof info.fw_version - 1);
  memcpy(version, info.fw_version, n);
  version[n] = '\0';
  return 0;
}

int EthtoolSetSpeedWithBW(ADAPTER_INFO* record, uint16_t max_bandwidth) {
  LogMsg(kTrace, "EthtoolSetSpeedWithBW: enter, maxBW = %d percent\n", max_bandwidth);
  ethtool_cmd e;
  memset(&e, 0, sizeof e);
  int rc = EthtoolGetSettingsInfo(record, &e);
  if (rc != 0) return rc;
  // The speed is split over two 16-bit fields. 200000 at 50 percent becomes 100000, stored as high
  // word 1 and low word 34464. The product is formed in 64 bits so that it cannot overflow before
  // the division. The base is the speed reported now, not a nominal maximum.
  const uint64_t speed = static_cast<uint64_t>(e.speed | (static_cast<uint32_t>(e.speed_hi) << 16));
  const uint32_t scaled = static_cast<uint32_t>(speed * max_bandwidth / 100);
  e.speed = static_cast<uint16_t>(scaled & 0xFFFF);
  e.speed_hi = static_cast<uint16_t>(scaled >> 16);
  // The block just read is sent back with only the speed and the command changed, so the other
  // settings keep their reported values.
  e.cmd = ETHTOOL_SSET;
  return EthtoolSend(record, &e);
}
