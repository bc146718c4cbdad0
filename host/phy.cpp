/*
 * Reads and writes PHY registers through the Linux MII requests. The OVmapi entry points pick a
 * route: the Ethtool functions call the platform's net_request directly, and the KQ functions go
 * through DoNicIOCTL. Either way a transfer takes two steps, SIOCGMIIPHY to learn the PHY's
 * address and then a register request that carries it. The ethtool route first makes sure that the
 * device can be reached.
 */
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "host/net_interfaces.h"
#include "host/access.h"
#include "host/mgmt_common.h"
#include "platform/platform.h"

namespace {

// The MII data sits in the request's data area.
mii_ioctl_data* mii_of(ifreq& ifr) { return reinterpret_cast<mii_ioctl_data*>(&ifr.ifr_ifru); }

// Clearing the whole request keeps the register number and data of an earlier transfer out of the
// next one.
void fresh_request(ifreq& ifr, const char* name) {
  memset(&ifr, 0, sizeof ifr);
  CopyText(ifr.ifr_name, IFNAMSIZ, name);
}

// An interface that is up passes without a power check; a down one passes only while its device is
// in D0. The flag starts at 0, so a query that leaves it unset counts as down.
bool may_touch(ADAPTER_INFO* r, const char* down_text) {
  uint32_t up = 0;
  GetIfconfigInfo(r->service_name, &up);
  if (!up && !IsDeviceInD0State(r)) {
    LogMsg(kLogInfo, "%s", down_text);
    return false;
  }
  return true;
}

// One MII request, once more on the "p" name when the driver does not
// support it on the plain one.
int mii_request_with_retry(ifreq& ifr, unsigned long request, const char* what) {
  int rc = platform::current().net_request(ifr.ifr_name, request, &ifr);
  if (rc == EOPNOTSUPP) {
    char pname[IFNAMSIZ];
    PrefixedIfName(ifr.ifr_name, pname);
    // The prefixed name stays in the caller's request, so a later failure message shows the name
    // tried last.
    memcpy(ifr.ifr_name, pname, IFNAMSIZ);
    rc = platform::current().net_request(ifr.ifr_name, request, &ifr);
    // The text names the first failure, while err is the retry's result and is 0 when the retry
    // worked.
    LogMsg(kLogError, "EthtoolPhyRd() %s with %s IOCTL!! - %s, err = %d", ifr.ifr_name, what,
           strerror(EOPNOTSUPP), rc);
  }
  return rc;
}

}  // namespace

uint32_t EthtoolPhyWr(ADAPTER_INFO* r, uint32_t reg, uint32_t value) {
  if (!CanDoEthtool(r)) return 0;
  if (!may_touch(r, "EthtoolPhyWr(): device is DOWN, can NOT access register through BAR.\n"))
    return 0;
  ifreq ifr;
  fresh_request(ifr, r->service_name);
  int rc = platform::current().net_request(ifr.ifr_name, SIOCGMIIPHY, &ifr);
  if (rc != 0) {
    LogMsg(kLogError, "EthtoolPhyWr() %s ioctl() SIOCGMIIPHY failed! %s", ifr.ifr_name,
           strerror(rc));
    return 0;
  }
  // The request is reused without clearing, because SIOCGMIIPHY has left the PHY address in phy_id
  // and the write needs it.
  mii_of(ifr)->reg_num = static_cast<uint16_t>(reg);
  mii_of(ifr)->val_in = static_cast<uint16_t>(value);
  rc = platform::current().net_request(ifr.ifr_name, SIOCSMIIREG, &ifr);
  if (rc != 0) {
    LogMsg(kLogError, "EthtoolPhyWr() %s ioctl() SIOCSMIIREG failed! %s", ifr.ifr_name,
           strerror(rc));
    return 0;
  }
  return 1;
}

uint32_t EthtoolPhyRd(ADAPTER_INFO* r, uint32_t reg, uint32_t* value) {
  if (!value || !CanDoEthtool(r)) return 0;
  if (!may_touch(r, "EthtoolPhyRd(): device is DOWN, can NOT access register through BAR.\n"))
    return 0;
  ifreq ifr;
  fresh_request(ifr, r->service_name);
  int rc = mii_request_with_retry(ifr, SIOCGMIIPHY, "SIOCGMIIPHY");
  if (rc != 0) {
    LogMsg(kLogError, "EthtoolPhyRd() %s ioctl() SIOCGMIIPHY failed! %s", ifr.ifr_name,
           strerror(rc));
    return 0;
  }
  // The address is saved before fresh_request wipes it. The new request also returns to the plain
  // name, which the retry may have replaced.
  uint16_t phy = mii_of(ifr)->phy_id;
  r->phy_addr = phy;
  LogMsg(kLogError, "EthtoolPhyRd: phy_addr = 0x%x\n", phy);

  fresh_request(ifr, r->service_name);
  mii_of(ifr)->phy_id = phy;
  mii_of(ifr)->reg_num = static_cast<uint16_t>(reg);
  LogMsg(kLogError, "- Issue SIOCGMIIREG IOCTL: phy_id = 0x%x, reg_num = 0x%x\n", phy, reg);
  rc = mii_request_with_retry(ifr, SIOCGMIIREG, "SIOCGMIIREG");
  if (rc != 0) {
    LogMsg(kLogError, "EthtoolPhyRd() %s ioctl() SIOCGMIIREG failed! %s", ifr.ifr_name,
           strerror(rc));
    return 0;
  }
  *value = mii_of(ifr)->val_out;
  return 1;
}

uint32_t KQPhyWr(ADAPTER_INFO* r, uint32_t reg, uint32_t value) {
  ifreq ifr;
  fresh_request(ifr, r->service_name);
  int err = 0;
  if (DoNicIOCTL(r, SIOCGMIIPHY, &ifr, &err) != 0) return 0;
  mii_of(ifr)->reg_num = static_cast<uint16_t>(reg);
  mii_of(ifr)->val_in = static_cast<uint16_t>(value);
  return DoNicIOCTL(r, SIOCSMIIREG, &ifr, &err) == 0 ? 1 : 0;
}

// *value changes only after both requests have succeeded.
uint32_t KQPhyRd(ADAPTER_INFO* r, uint32_t reg, uint32_t* value) {
  if (!value) return 0;
  ifreq ifr;
  fresh_request(ifr, r->service_name);
  int err = 0;
  if (DoNicIOCTL(r, SIOCGMIIPHY, &ifr, &err) != 0) return 0;
  mii_of(ifr)->reg_num = static_cast<uint16_t>(reg);
  if (DoNicIOCTL(r, SIOCGMIIREG, &ifr, &err) != 0) return 0;
  *value = mii_of(ifr)->val_out;
  return 1;
}

// The ethtool test comes first, so a 2130 adapter whose driver can do ethtool does not reach
// KQPhyWr.
uint32_t OVmapiPhyWr(ADAPTER_INFO* r, uint32_t reg, uint32_t value) {
  try {
    if (!r) return OVMAPI_INVALID_PARAMETER;
    if (CanDoEthtool(r)) return EthtoolPhyWr(r, reg, value);
    if (r->adapter.nic_type == OVMAPI_NIC_2130) return KQPhyWr(r, reg, value);
    return OVMAPI_NOT_SUPPORTED_NIC;
  } catch (...) {
    return 0;
  }
}

// A null value is left to the chosen route, which answers 0; only a null record gives
// OVMAPI_INVALID_PARAMETER.
uint32_t OVmapiPhyRd(ADAPTER_INFO* r, uint32_t reg, uint32_t* value) {
  try {
    if (!r) return OVMAPI_INVALID_PARAMETER;
    if (CanDoEthtool(r)) return EthtoolPhyRd(r, reg, value);
    if (r->adapter.nic_type == OVMAPI_NIC_2130) return KQPhyRd(r, reg, value);
    return OVMAPI_NOT_SUPPORTED_NIC;
  } catch (...) {
    return 0;
  }
}
